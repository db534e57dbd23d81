// The repository between processes: one process adds definitions and
// saves them through the name index, again and again, while another looks
// names up through the index; every lookup finds every definition that was
// there before either began.
#include "irdeftest.h"
#include "savetest.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "moduledf.xh"
#include "operatdf.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "veqtc.h"

namespace {

M_Repository *repositoryClass() {
    return irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion));
}

pid_t spawn(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    return child;
}

int statusOf(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The identifiers of the TypeDefs named x that a lookup through the whole
// repository finds.
std::set<std::string> typesNamedX(Environment *ev, Repository *repository) {
    std::set<std::string> ids;
    _IDL_SEQUENCE_Contained found = irAs<Container>(repository)->lookup_name(
        ev, const_cast<char *>("x"), -1, const_cast<char *>("TypeDef"), FALSE);
    for (Contained *d : objects(found)) {
        ids.insert(d->_get_id(ev));
        d->veqFree();
    }
    return ids;
}

TEST(E2ERepositoryProcesses, LookupsThroughTheIndexFindEverythingWhileAnotherProcessSaves) {
    constexpr int kBefore = 12;
    constexpr int kAdded = 150;
    TempDir dir;
    std::string path = dir.path("shared.ir");
    std::string done = dir.path("done");
    std::vector<DefNode> modules;
    std::set<std::string> before;
    for (int i = 0; i < kBefore; ++i) {
        std::string name = "m" + std::to_string(i);
        modules.push_back({KindModule, name, {}, {{.kind = KindType, .name = "x", .type = TC_long}}});
        before.insert("::" + name + "::x");
    }
    DefWriter(path).tree(modules);
    freshIndex(path);

    // The writer opens the repository for each addition, so that each save
    // finds the index open and fresh and goes through it.
    pid_t writer = spawn([&] {
        Environment ev{};
        int failures = 0;
        for (int i = 0; i < kAdded; ++i) {
            Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
            if (!r)
                return 2;
            std::string name = "n" + std::to_string(i);
            ModuleDef *module = ModuleDef::createModuleDef(&ev, irAs<Container>(r), name.data(), nullptr);
            if (!module || !TypeDef::createTypeDef(&ev, irAs<Container>(module), const_cast<char *>("x"), TC_long,
                                                   nullptr))
                return 3;
            r->saveIR(&ev);
            failures += ev._major != NO_EXCEPTION;
            veqExceptionFree(&ev);
            r->veqFree();
        }
        writeFile(done, {});
        return failures ? 4 : 0;
    });
    pid_t reader = spawn([&] {
        Environment ev{};
        Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
        if (!r)
            return 2;
        // Opened in the middle of a save, the file may find its index out of
        // step: the warning says so and is no failure.
        if (ev._major != NO_EXCEPTION) {
            auto *error = static_cast<IROpenError *>(veqExceptionValue(&ev));
            if (std::strcmp(veqExceptionId(&ev), IR_OPEN_ERROR) != 0 || !error || error->code != IR_OPEN_STALE_INDEX)
                return 5;
            veqExceptionFree(&ev);
        }
        // A scan sees only the modules that were there when the file
        // opened: a lookup that finds an added one went through the index.
        int lookups = 0, throughIndex = 0;
        bool complete = true;
        while (complete && (lookups < 20 || !std::filesystem::exists(done))) {
            std::set<std::string> found = typesNamedX(&ev, r);
            complete = std::includes(found.begin(), found.end(), before.begin(), before.end());
            if (!complete)
                fprintf(stderr, "DBG lookup %d found %zu major %d id %s\n", lookups, found.size(), (int)ev._major,
                        ev._major ? veqExceptionId(&ev) : "-");
            throughIndex += found.size() > before.size();
            ++lookups;
        }
        r->veqFree();
        if (!complete)
            return 1;
        return throughIndex > 0 ? 0 : 3;
    });
    EXPECT_EQ(statusOf(writer), 0);
    EXPECT_EQ(statusOf(reader), 0);

    // At the end the index holds every definition, the old and the added.
    Environment ev{};
    Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
    ASSERT_TRUE(r);
    EXPECT_EQ(typesNamedX(&ev, r).size(), static_cast<size_t>(kBefore + kAdded));
    r->veqFree();
    // Every save went through the index, which is fresh and whole.
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
    EXPECT_NE(joined(check.lines).find(": fresh"), std::string::npos) << joined(check.lines);
}

// Whether a lookup by scoped identifier finds a definition.
bool foundById(Environment *ev, Repository *repository, const char *id) {
    Contained *found = repository->lookup_id(ev, const_cast<char *>(id));
    if (found)
        found->veqFree();
    return found != nullptr;
}

// The identifiers of the operations a lookup by simple name finds.
std::set<std::string> operationsNamed(Environment *ev, Repository *repository, const char *name) {
    std::set<std::string> ids;
    _IDL_SEQUENCE_Contained found = irAs<Container>(repository)->lookup_name(
        ev, const_cast<char *>(name), -1, const_cast<char *>("OperationDef"), FALSE);
    for (Contained *d : objects(found)) {
        ids.insert(d->_get_id(ev));
        d->veqFree();
    }
    return ids;
}

// A process that has looked definitions up sees, at its next lookups, an
// operation another process added and one it deleted meanwhile: by scoped
// identifier and by simple name, through the name index and without one.
TEST(E2ERepositoryProcesses, AReaderSeesWhatAnotherProcessAddedAndDeletedSinceItsLastLookups) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with a name index" : "without a name index");
        TempDir dir;
        std::string path = dir.path("shared.ir");
        DefNode operation{.kind = KindOperation, .name = "keep", .type = TC_long};
        DefNode interface{.kind = KindInterface, .name = "I", .members = {operation}};
        interface.members.push_back({.kind = KindOperation, .name = "gone", .type = TC_long});
        DefWriter(path).tree({{KindModule, "M", {}, {interface}}});
        if (indexed)
            freshIndex(path);
        int toWriter[2], toReader[2];
        ASSERT_EQ(pipe(toWriter), 0);
        ASSERT_EQ(pipe(toReader), 0);
        auto signal = [](int fd) { return write(fd, "x", 1) == 1; };
        auto await = [](int fd) {
            char byte;
            return read(fd, &byte, 1) == 1;
        };

        pid_t reader = spawn([&] {
            Environment ev{};
            Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
            if (!r)
                return 2;
            veqExceptionFree(&ev);
            using Ids = std::set<std::string>;
            // Twice before, so that the second round is served from what the
            // first one read.
            for (int round = 0; round < 2; ++round)
                if (!foundById(&ev, r, "::M::I::keep") || !foundById(&ev, r, "::M::I::gone") ||
                    foundById(&ev, r, "::M::I::added") || operationsNamed(&ev, r, "gone") != Ids{"::M::I::gone"} ||
                    !operationsNamed(&ev, r, "added").empty())
                    return 10 + round;
            if (!signal(toWriter[1]) || !await(toReader[0]))
                return 3;
            if (!foundById(&ev, r, "::M::I::added"))
                return 20;
            if (foundById(&ev, r, "::M::I::gone"))
                return 21;
            if (!foundById(&ev, r, "::M::I::keep"))
                return 22;
            if (operationsNamed(&ev, r, "added") != Ids{"::M::I::added"})
                return 23;
            if (!operationsNamed(&ev, r, "gone").empty())
                return 24;
            r->veqFree();
            return 0;
        });
        pid_t writer = spawn([&] {
            if (!await(toWriter[0]))
                return 2;
            Environment ev{};
            Repository *r = repositoryClass()->createRepositoryFromPathname(&ev, path.data());
            if (!r)
                return 3;
            veqExceptionFree(&ev);
            Contained *holder = r->lookup_id(&ev, const_cast<char *>("::M::I"));
            Contained *gone = r->lookup_id(&ev, const_cast<char *>("::M::I::gone"));
            if (!holder || !gone)
                return 4;
            if (!OperationDef::createOperationDef(&ev, irAs<Container>(holder), const_cast<char *>("added"), TC_long,
                                                  OperationDef_NORMAL, nullptr, nullptr, nullptr))
                return 5;
            r->saveIR(&ev);
            gone->deleteFromIR(&ev);
            int failures = ev._major != NO_EXCEPTION;
            veqExceptionFree(&ev);
            gone->veqFree();
            holder->veqFree();
            r->veqFree();
            return signal(toReader[1]) && !failures ? 0 : 6;
        });
        EXPECT_EQ(statusOf(writer), 0);
        EXPECT_EQ(statusOf(reader), 0);
        for (int fd : {toWriter[0], toWriter[1], toReader[0], toReader[1]})
            close(fd);
    }
}

} // namespace
