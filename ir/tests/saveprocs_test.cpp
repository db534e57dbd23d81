// Saves and deletions between real processes: a save lock held by another
// process, a file that may not grow, two processes adding modules in turn,
// a deletion racing a save of the same module, and a writer killed at
// random moments.
#include "irdeftest.h"
#include "savetest.h"

#include "ircommon.h"
#include "irindex.h"
#include "irindexfmt.h"
#include "veqtc.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using E2ESaves = SaveTest;

// A pipe whose ends close with it.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void closeWrite() {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
    bool send(const std::string &text) const {
        return write(fd[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool wait() const {
        char byte;
        return read(fd[0], &byte, 1) == 1;
    }
    // Everything until every writer closed.
    std::string drain() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

int finish(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each stored definition's identifier and its value of "v" ("" for none),
// read from the file's bytes.
std::map<std::string, std::string> storedValues(const std::string &path) {
    std::vector<char> image = readFile(path);
    std::map<uint32_t, std::string> ids;
    std::map<std::string, std::string> values;
    irWalkDefinitions(image.data(), image.size(), [&](const IRDefinitionRecord &d) {
        std::string id = (d.container ? ids[d.container] : "") + "::" + (d.name ? d.name : "");
        ids[d.iid] = id;
        uint32_t variable = wordAt(image, d.iid + 8 + 5 + wordAt(image, d.iid + 8) + 12);
        std::string value;
        if (variable) {
            IRModifierList modifiers{};
            irGetModifiers(image.data() + variable + 16, image.data() + variable + wordAt(image, variable),
                           &modifiers);
            for (unsigned long i = 0; i < modifiers._length; ++i)
                if (std::strcmp(modifiers._buffer[i].name, "v") == 0 && modifiers._buffer[i].value)
                    value = modifiers._buffer[i].value;
            VEQFree(modifiers._buffer);
        }
        values[id] = value;
    });
    return values;
}

TEST_F(E2ESaves, ASaveLockHeldElsewhereRefusesSavesAndDeletionsUntilItGoes) {
    DefWriter(path).tree({{KindModule, "M", {{"v", "1"}}}, {KindModule, "N"}});
    Updating file(path);
    Contained *m = file->locallookup_id(&ev, const_cast<char *>("::M"));
    ASSERT_TRUE(m);
    setModifiers(m, {{"v", "2"}});
    module(file.container(), "P");
    {
        Holder holder(path, 0, 4);
        ASSERT_TRUE(holder.holding());
        std::vector<char> image = readFile(path);
        file->saveIRFile(&ev);
        EXPECT_EQ(codeOf(&ev), IR_OPEN_SAVE_LOCKED);
        m->deleteFromIR(&ev);
        EXPECT_EQ(codeOf(&ev), IR_OPEN_SAVE_LOCKED);
        EXPECT_NE(m->_get_iid(&ev), 0) << "nothing is deleted";
        EXPECT_EQ(file.container()->_get_mycontents(&ev)->_length, 3u);
        EXPECT_EQ(readFile(path), image);
    }
    // A briefly held allocator lock is waited for.
    Holder allocator(path, 12, 4, 50);
    ASSERT_TRUE(allocator.holding());
    file->saveIRFile(&ev);
    EXPECT_EQ(codeOf(&ev), 0);
    m->veqFree();
    EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4 v=2", "::N 4", "::P 4"}));
}

TEST_F(E2ESaves, ASaveThatMustGrowTheFileBeyondItsLimitRaisesTenAndTheNextStoresEverything) {
    DefWriter(path).tree({{KindModule, "M"}});
    int rc = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        Updating file(path);
        Environment local{};
        for (int i = 0; i < 5; ++i) {
            std::string name = "module" + std::to_string(i);
            if (!module(file.container(), name.c_str(), {{"v", std::string(40, 'a' + i)}}))
                return 1;
        }
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = readFile(path).size();
        setrlimit(RLIMIT_FSIZE, &limit);
        file->saveIRFile(&local);
        if (codeOf(&local) != IR_OPEN_NOT_SAVED)
            return 2;
        if (checkAll(path).counts.errors != 0)
            return 3;
        limit.rlim_cur = unlimited;
        setrlimit(RLIMIT_FSIZE, &limit);
        file->saveIRFile(&local);
        return codeOf(&local) == 0 ? 0 : 4;
    });
    ASSERT_EQ(rc, 0);
    std::vector<std::string> expected = {"::M 4"};
    for (int i = 0; i < 5; ++i)
        expected.push_back("::module" + std::to_string(i) + " 4 v=" + std::string(40, 'a' + i));
    EXPECT_EQ(treeOf(path), expected);
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

// Each process adds a module and saves in its turn; a save refused because
// the other saved meanwhile must have written nothing, and lands once the
// process reopened the file and added the module again.
TEST_F(E2ESaves, TwoProcessesAddingModulesInTurnLoseNothing) {
    constexpr int kModules = 200;
    DefWriter(path).tree({});
    Pipe toFirst, toSecond;
    auto writer = [&](const char *prefix, const Pipe &mine, const Pipe &other) {
        auto file = std::make_unique<Updating>(path);
        Environment local{};
        int refused = 0;
        for (int i = 0; i < kModules; ++i) {
            if (!mine.wait())
                return 10;
            std::string name = prefix + std::to_string(i);
            for (;;) {
                if (!module(file->container(), name.c_str()))
                    return 11;
                std::vector<char> image = readFile(path);
                file->get()->saveIRFile(&local);
                int32_t code = codeOf(&local);
                if (code == 0)
                    break;
                if (code != IR_OPEN_CHANGED || readFile(path) != image || ++refused > kModules)
                    return 12;
                file = std::make_unique<Updating>(path);
            }
            if (!other.send("t"))
                return 13;
        }
        return 0;
    };
    pid_t first = fork();
    if (first == 0)
        _exit(writer("a", toFirst, toSecond));
    pid_t second = fork();
    if (second == 0)
        _exit(writer("b", toSecond, toFirst));
    ASSERT_TRUE(toFirst.send("t"));
    EXPECT_EQ(finish(first), 0);
    EXPECT_EQ(finish(second), 0);

    std::vector<std::string> tree = treeOf(path);
    std::set<std::string> found(tree.begin(), tree.end());
    EXPECT_EQ(tree.size(), 2u * kModules);
    for (int i = 0; i < kModules; ++i)
        for (const char *prefix : {"a", "b"})
            EXPECT_TRUE(found.count("::" + std::string(prefix) + std::to_string(i) + " 4")) << prefix << i;
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

// One process holds module M while another changes it: whichever comes
// second of the save and the deletion is refused and writes nothing.
TEST_F(E2ESaves, ADeletionRacingASaveOfTheSameModuleIsRefusedByOne) {
    for (bool deletionFirst : {false, true}) {
        SCOPED_TRACE(deletionFirst ? "the deletion first" : "the save first");
        std::filesystem::remove(path);
        DefWriter(path).tree({{KindModule, "M", {{"v", "1"}}, {{KindModule, "A"}}}, {KindModule, "N"}});
        Updating file(path);
        Contained *m = file->locallookup_id(&ev, const_cast<char *>("::M"));
        ASSERT_TRUE(m);
        Pipe ready, go;
        pid_t saver = fork();
        if (saver == 0) {
            Updating other(path);
            Environment local{};
            Contained *held = other->locallookup_id(&local, const_cast<char *>("::M"));
            if (!held || !ready.send("r") || !go.wait())
                _exit(10);
            setModifiers(held, {{"v", "2"}});
            other->saveIRFile(&local);
            _exit(codeOf(&local));
        }
        ASSERT_TRUE(ready.wait());
        if (deletionFirst) {
            m->deleteFromIR(&ev);
            EXPECT_EQ(codeOf(&ev), 0);
            ASSERT_TRUE(go.send("g"));
            EXPECT_EQ(finish(saver), IR_OPEN_CHANGED);
            EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::N 4"}));
        } else {
            ASSERT_TRUE(go.send("g"));
            EXPECT_EQ(finish(saver), 0);
            std::vector<char> image = readFile(path);
            m->deleteFromIR(&ev);
            EXPECT_EQ(codeOf(&ev), IR_OPEN_CHANGED);
            EXPECT_EQ(readFile(path), image);
            EXPECT_EQ(treeOf(path), (std::vector<std::string>{"::M 4 v=2", "::M::A 4", "::N 4"}));
        }
        m->veqFree();
        CheckResult check = checkAll(path);
        EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
    }
}

// A process that dies after any number of a save's or a deletion's writes
// leaves a sound file that holds all it held before, with the change
// either made or not, and an index that is fresh only when it is whole.
// (The writes of a move of a container with members are the one exception
// the file format leaves, and the change here moves none.)
TEST_F(E2ESaves, EveryPrefixOfASavesOrADeletionsWritesLeavesASoundFile) {
    DefWriter(path).tree({{KindModule, "R", {}, {{KindModule, "A", {}, {{KindModule, "B"}}}, {KindModule, "C"}}},
                          {KindModule, "D"},
                          {KindModule, "E", {{"v", "1"}}}});
    std::string indexPath = freshIndex(path);
    const std::vector<char> image = readFile(path), index = readFile(indexPath);
    auto has = [](const std::map<std::string, std::string> &values, const char *id) { return values.count(id) != 0; };
    const struct {
        const char *what;
        std::function<void(Updating &)> change;
        std::function<bool(const std::map<std::string, std::string> &)> sound;
    } cases[] = {
        {"a save",
         [&](Updating &file) {
             Environment *env = &ev;
             Contained *r = file->locallookup_id(env, const_cast<char *>("::R"));
             Contained *a = file->locallookup_id(env, const_cast<char *>("::R::A"));
             Contained *d = file->locallookup_id(env, const_cast<char *>("::D"));
             Contained *e = file->locallookup_id(env, const_cast<char *>("::E"));
             module(irAs<Container>(r), "N1");
             module(irAs<Container>(a), "N2", {{"w", "2"}});
             setModifiers(e, {{"v", std::string(60, 'v')}});
             d->_set_name(env, const_cast<char *>("Dlonger"));
             d->fixedDirty(env);
             file->saveIRFile(env);
         },
         [&](const std::map<std::string, std::string> &values) {
             return has(values, "::R::A::B") && has(values, "::R::C") && has(values, "::E") &&
                    has(values, "::D") != has(values, "::Dlonger");
         }},
        {"a deletion",
         [&](Updating &file) {
             if (Contained *a = file->locallookup_id(&ev, const_cast<char *>("::R::A")))
                 a->deleteFromIR(&ev);
         },
         [&](const std::map<std::string, std::string> &values) {
             return has(values, "::R::C") && has(values, "::D") && has(values, "::E") &&
                    has(values, "::R::A") == has(values, "::R::A::B");
         }},
    };
    constexpr int kCut = 42;
    for (const auto &c : cases) {
        bool whole = false;
        for (int writes = 0; !whole && writes < 500; ++writes) {
            SCOPED_TRACE(std::string(c.what) + " cut after " + std::to_string(writes) + " writes");
            writeFile(path, image);
            writeFile(indexPath, index);
            static int left;
            left = writes;
            int rc = inChild([&] {
                veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
                    if (left-- == 0)
                        _exit(kCut);
                    return ::pwrite(fd, buffer, count, offset);
                };
                Updating file(path);
                c.change(file);
                return codeOf(&ev) == 0 ? 0 : 1;
            });
            ASSERT_TRUE(rc == kCut || rc == 0) << rc;
            whole = rc == 0;
            CheckResult check = checkAll(path);
            ASSERT_EQ(check.counts.errors, 0u) << joined(check.lines);
            EXPECT_TRUE(c.sound(storedValues(path)));
        }
        EXPECT_TRUE(whole);
    }
}

// The definitions whose saves returned, as the writer reported them: each
// module's identifier and the value of its modifier "v" ("" for none).
struct SavedModel {
    std::map<std::string, std::string> saved;
    // Values a save stored that the writer died before reporting as
    // returned: allowed until a reported save stores another.
    std::multimap<std::string, std::string> unreported;

    // Lines of the writer: "c ID" a creation and "v ID VALUE" a modifier of
    // the save to come, "d" its return. Only whole lines count.
    void read(const std::string &text) {
        std::vector<std::pair<std::string, std::optional<std::string>>> pending;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            if (line == "d") {
                for (auto &[id, value] : pending) {
                    if (value) {
                        saved[id] = *value;
                        unreported.erase(id);
                    } else {
                        saved.emplace(id, "");
                    }
                }
                pending.clear();
            } else if (line.size() > 2 && line[0] == 'c') {
                pending.emplace_back(line.substr(2), std::nullopt);
            } else if (line.size() > 2 && line[0] == 'v') {
                size_t space = line.find(' ', 2);
                pending.emplace_back(line.substr(2, space - 2), line.substr(space + 1));
            }
        }
        for (auto &[id, value] : pending)
            if (value)
                unreported.emplace(id, *value);
    }

    bool allows(const std::string &id, const std::string &found) const {
        auto at = saved.find(id);
        if (at != saved.end() && at->second == found)
            return true;
        auto [first, last] = unreported.equal_range(id);
        return std::any_of(first, last, [&](const auto &entry) { return entry.second == found; });
    }
};

// The writer: reopens the file for every save (so that each save goes
// through the name index while it is fresh), creates modules and changes
// modifiers (values of random length, so that variable records move), and
// reports each save before and after it.
int killedWriter(const std::string &path, unsigned seed, const std::vector<std::string> &ids, int out) {
    std::mt19937 random(seed);
    std::vector<std::string> known = ids;
    Environment ev{};
    for (int save = 0;; ++save) {
        Updating file(path);
        if (!file.get())
            return 20;
        std::string report;
        std::vector<Contained *> held;
        int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
            bool create = known.empty() || random() % 3 == 0;
            std::string target = known.empty() ? "" : known[random() % known.size()];
            Contained *definition = nullptr;
            // Most modules go into others, so that no directory grows long.
            if (!target.empty() && (!create || random() % 8 != 0)) {
                definition = file->locallookup_id(&ev, const_cast<char *>(target.c_str()));
                if (!definition)
                    return 21;
                held.push_back(definition);
            } else {
                target.clear();
            }
            if (create) {
                std::string name =
                    "m" + std::to_string(seed) + "_" + std::to_string(save) + "_" + std::to_string(c);
                Container *container = definition ? irAs<Container>(definition) : file.container();
                ModuleDef *made =
                    ModuleDef::createModuleDef(&ev, container, const_cast<char *>(name.c_str()), nullptr);
                if (!made)
                    return 22;
                known.push_back(target + "::" + name);
                report += "c " + known.back() + "\n";
            } else {
                std::string value(1 + random() % 30, static_cast<char>('a' + random() % 26));
                std::vector<Contained_veqModifier> entries = {
                    {const_cast<char *>("v"), const_cast<char *>(value.c_str())}};
                Contained_veqModifierList list = {1, 1, entries.data()};
                definition->_set_veqModifiers(&ev, &list);
                report += "v " + target + " " + value + "\n";
            }
        }
        if (write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
            return 23;
        file->saveIRFile(&ev);
        if (codeOf(&ev) != 0)
            return 24;
        if (write(out, "d\n", 2) != 2)
            return 25;
        for (Contained *definition : held)
            definition->veqFree();
    }
}

TEST_F(E2ESaves, AWriterKilledAtRandomMomentsLosesNoSavedDefinition) {
    int rounds = 200;
    if (const char *more = std::getenv("VEQIR_KILL_ROUNDS"))
        rounds = std::atoi(more);
    DefWriter(path).tree({{KindModule, "R"}});
    freshIndex(path);
    SavedModel model;
    model.saved["::R"] = "";
    std::mt19937 random(20240611);
    int freshSaves = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> ids;
        for (const auto &entry : model.saved)
            ids.push_back(entry.first);
        Pipe reports;
        std::fflush(nullptr);
        pid_t writer = fork();
        if (writer == 0) {
            reports.closeRead();
            _exit(killedWriter(path, static_cast<unsigned>(round), ids, reports.fd[1]));
        }
        reports.closeWrite();
        usleep(static_cast<useconds_t>(random() % 10000));
        kill(writer, SIGKILL);
        ASSERT_EQ(finish(writer), 128 + SIGKILL) << "round " << round;
        model.read(reports.drain());

        SCOPED_TRACE("round " + std::to_string(round));
        CheckResult check = checkAll(path);
        ASSERT_EQ(check.counts.errors, 0u) << joined(check.lines);
        // Every round the stored records, every twentieth (and the last) a
        // file object of this process, find every module with its "v".
        std::map<std::string, std::string> found = storedValues(path);
        if (round % 20 == 19 || round + 1 == rounds) {
            OpenedFile file(path);
            ASSERT_TRUE(file.get());
            std::map<std::string, std::string> read;
            for (const std::string &line : treeIn(file)) {
                size_t value = line.find(" v=");
                read[line.substr(0, line.find(' '))] =
                    value == std::string::npos ? "" : line.substr(value + 3);
            }
            ASSERT_EQ(read, found);
        }
        for (const auto &[id, value] : model.saved) {
            auto at = found.find(id);
            ASSERT_NE(at, found.end()) << id;
            EXPECT_TRUE(model.allows(id, at->second))
                << id << " holds v=" << at->second << ", saved " << value;
        }
        // Once the index went out of step, a new one keeps the saves
        // going through one.
        bool fresh = std::any_of(check.lines.begin(), check.lines.end(), [](const std::string &line) {
            return line.find(": fresh") != std::string::npos;
        });
        freshSaves += fresh;
        if (!fresh)
            freshIndex(path);
    }
    RecordProperty("fresh", freshSaves);
}

} // namespace
