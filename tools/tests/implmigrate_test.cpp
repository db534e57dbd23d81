// implmigrate as built, over old implementation files that the tests write
// big endian into a core directory of their own: the registrations it
// takes in, leaves alone or replaces, their class associations, and every
// file it cannot read.
#include "impltest.h"

#include "veqbt.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using impltest::ImplDir;
using impltest::Outcome;

using Args = std::vector<std::string>;

void putText(std::string &bytes, size_t offset, const std::string &text) { bytes.replace(offset, text.size(), text); }

void putBig(std::string &bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (24 - 8 * i));
}

struct OldImpl {
    std::string id, alias, host;
    uint32_t flags = 0x1;
    std::string program = "oldsrv";
};

std::string implRecord(const OldImpl &r) {
    std::string bytes(1012, '\0');
    putText(bytes, 0, r.id);
    putText(bytes, 51, r.alias);
    putText(bytes, 102, r.program);
    putBig(bytes, 360, r.flags);
    putText(bytes, 364, "VEQDServer");
    putText(bytes, 466, "/tmp/ref");
    putText(bytes, 978, r.host);
    return bytes;
}

struct OldClass {
    std::string name;
    std::vector<uint32_t> records; // indexes into veqdimpl.dat
};

std::string localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    name[32] = '\0';
    return name;
}

class E2EImplmigrate : public ImplDir {
protected:
    void write(const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    // The three old files: the registrations, and classes whose entries
    // name them by index.
    void writeOld(const std::vector<OldImpl> &impls, const std::vector<OldClass> &classes = {}) {
        std::string implBytes, toc(4, '\0'), cls;
        for (const OldImpl &r : impls)
            implBytes += implRecord(r);
        for (const OldClass &c : classes) {
            std::string entry(60, '\0');
            putText(entry, 0, c.name);
            putBig(entry, 52, uint32_t(c.records.size()));
            putBig(entry, 56, uint32_t(cls.size()));
            toc += entry;
            for (uint32_t index : c.records) {
                std::string clsEntry(56, '\0');
                putBig(clsEntry, 52, index * 1012);
                cls += clsEntry;
            }
        }
        write("veqdimpl.dat", implBytes);
        write("veqdcls.toc", toc);
        write("veqdcls.dat", cls);
    }

    std::string listed(const Args &args) { return implreg(args).out; }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(E2EImplmigrate, RecordsOfTheHostAreAddedWithTheirClasses) {
    writeOld({{"id-1", "one", "testhost"}, {"id-2", "two", "otherhost"}, {"id-3", "three", "testhost"}},
             {{"ClassA", {0, 2}}, {"ClassB", {0, 1}}});
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, " add alias one \n") && has(run.out, " add alias three \n")) << run.out;
    EXPECT_FALSE(has(run.out, "two")) << run.out; // another host: skipped silently

    std::string shown = listed({"-L", "-i", "one"});
    EXPECT_TRUE(has(shown, "Implementation id: id-1\n")) << shown;
    EXPECT_TRUE(has(shown, "Server program: oldsrv\n"));
    EXPECT_TRUE(has(shown, "Multi-threaded server: Yes\n"));
    EXPECT_TRUE(has(shown, "Implementation class: ImplementationDef\n"));
    EXPECT_TRUE(has(shown, "Reference data file: /tmp/ref\n"));
    EXPECT_TRUE(has(shown, "VEQD0455: ")); // no protocols
    std::string classes = listed({"-l"});
    EXPECT_TRUE(has(classes, "one                   ClassA\nVEQD0496:                       ClassB\n")) << classes;
    EXPECT_TRUE(has(classes, "three                 ClassA\n")) << classes;

    // Again: every registration exists (490 and 491), nothing changes.
    run = implmigrate({});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.printed(490) && run.printed(491) && !run.printed(111)) << run.out;

    // -U replaces a registration of the same alias and id, with its classes
    // associated again (447: they stayed with the id).
    run = implmigrate({"-U", "-i", "one"});
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<long> numbers = run.numbers();
    EXPECT_EQ(numbers, (std::vector<long>{112, 111, 428, 447, 428, 447, 440})) << run.out;
    EXPECT_FALSE(has(run.out, "add alias")); // -i adds silently
}

TEST_F(E2EImplmigrate, TheLocalNameIsTakenWithLAndAnotherIdIsLeftAlone) {
    writeOld({{"id-1", "mine", localHostName()}});
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.printed(111)) << run.out;
    run = implmigrate({"-l"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.printed(111)) << run.out;

    // The same alias under another id is neither replaced nor added.
    writeOld({{"id-9", "mine", "testhost"}});
    run = implmigrate({"-U"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.printed(489) && !run.printed(111)) << run.out;
    EXPECT_TRUE(has(listed({"-L", "-i", "mine"}), "Implementation id: id-1\n"));
}

TEST_F(E2EImplmigrate, FilesThatCannotBeReadEndWithStatusOne) {
    struct Case {
        const char *what;
        std::string impl, toc, cls;
        Args args;
        long message;
    };
    std::string one = implRecord({"id-1", "one", "testhost"});
    std::string toc(4, '\0'), entry(60, '\0'), clsEntry(56, '\0');
    putText(entry, 0, "C");
    putBig(entry, 52, 1);
    std::string tocFar = toc + entry;
    putBig(tocFar, 4 + 56, 4096); // past the end of veqdcls.dat
    std::string tocOne = toc + entry;
    std::string clsFar = clsEntry;
    putBig(clsFar, 52, 5000); // past the end of veqdimpl.dat
    const Case cases[] = {
        {"an absent alias", one, toc, "", {"-i", "nosuch"}, 487},
        {"a record cut short", one.substr(0, 600), toc, "", {}, 487},
        {"a toc without its header", one, "ab", "", {}, 486},
        {"a toc entry cut short", one, toc + entry.substr(0, 30), "", {}, 487},
        {"a class entry past the end", one, tocFar, clsEntry, {}, 486},
        {"class entries cut short", one, tocOne, clsEntry.substr(0, 20), {}, 487},
        {"a record past the end", one, tocOne, clsFar, {}, 486},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(dir / "veqdimpl.db");
        write("veqdimpl.dat", c.impl);
        write("veqdcls.toc", c.toc);
        write("veqdcls.dat", c.cls);
        Outcome run = implmigrate(c.args);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
        EXPECT_TRUE(run.printed(c.message)) << c.what << "\n" << run.out;
    }

    // An alias of -i that is absent stops before the class files are read.
    std::filesystem::remove(dir / "veqdcls.toc");
    std::filesystem::remove(dir / "veqdcls.dat");
    write("veqdimpl.dat", one);
    Outcome run = implmigrate({"-i", "one", "-i", "nosuch"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(487) && !run.printed(329)) << run.out;
    run = implmigrate({"-i", "one"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(329)) << run.out;

    std::filesystem::remove(dir / "veqdimpl.dat");
    run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(326) && has(run.out, "(version 2.1)")) << run.out;
}

TEST_F(E2EImplmigrate, EmptyFilesMigrateNothing) {
    writeOld({});
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.numbers(), (std::vector<long>{440}));
}

TEST_F(E2EImplmigrate, FailedAddsEndWithStatusOne) {
    // A registration whose alias the repository holds without its record:
    // the add is refused as existing, and the class pass is left out.
    {
        int error = 0;
        ASSERT_EQ(bdb_create((dir / "veqdimpl.db").c_str(), BDB_PRIVATE, &error), 0);
        bdb_handle *h = bdb_open((dir / "veqdimpl.db").c_str(), 0, BDB_READWRITE, BDB_PRIVATE, nullptr, 0, &error);
        ASSERT_NE(h, nullptr);
        std::string key = "a:ghost", value = "id-gone";
        bdb_datum k{key.data(), int32_t(key.size())}, v{value.data(), int32_t(value.size())};
        ASSERT_EQ(bdb_put(h, &k, &v), 0);
        ASSERT_EQ(bdb_close(h), 0);
    }
    writeOld({{"id-new", "ghost", "testhost"}}, {{"C", {0}}});
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(428) && run.printed(402) && !run.printed(69)) << run.out;

    // Any other failed add still counts the record as migrated, but the run
    // has failed.
    std::filesystem::remove(dir / "veqdimpl.db");
    write("veqdimpl.db", std::string(8192, 'x'));
    run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(420) && run.printed(63)) << run.out;

    // A text wider than its field is not stored: the record is left out.
    std::filesystem::remove(dir / "veqdimpl.db");
    OldImpl wide{std::string(40, 'i'), "wide", "testhost"};
    writeOld({wide, {"id-ok", "fine", "testhost"}});
    run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(900) && run.printed(111)) << run.out;
    EXPECT_TRUE(listed({"-L", "-i", "wide"}).find("VEQD0092") != std::string::npos);
}

TEST_F(E2EImplmigrate, SettingsAndOptions) {
    writeOld({{"id-1", "one", "testhost"}});
    settings["HOSTNAME"] = std::nullopt;
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(475) && run.printed(358)) << run.out;
    settings["HOSTNAME"] = "testhost";

    // Without VEQDDIR the core's directory is the default one, with a warning
    // before each pass.
    std::filesystem::path ravo = dir / "base" / "etc" / "ravo";
    std::filesystem::create_directories(ravo);
    for (const char *name : {"veqdimpl.dat", "veqdcls.toc", "veqdcls.dat"})
        std::filesystem::copy_file(dir / name, ravo / name);
    settings["VEQDDIR"] = std::nullopt;
    settings["VEQBASE"] = (dir / "base").string();
    run = implmigrate({});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.numbers(), (std::vector<long>{287, 111, 287, 440})) << run.out;
    EXPECT_TRUE(std::filesystem::exists(ravo / "veqdimpl.db"));

    const std::vector<long> usage{471, 131, 472, 473, 474, 475, 473, 476, 480, 481,
                                  477, 478, 479, 482, 483, 484, 485, 440};
    run = implmigrate({"-?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.numbers(), usage); // 41 and 457 are blank lines
    Args seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.insert(seventeen.end(), {"-i", "a" + std::to_string(i)});
    const std::pair<Args, long> refused[] = {
        {{"-x"}, 133}, {{"-U", "word"}, 89}, {{"-U", "-U"}, 149}, {{"-i"}, 148}, {seventeen, 169},
    };
    for (const auto &[args, message] : refused) {
        run = implmigrate(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_TRUE(run.printed(message)) << args[0] << "\n" << run.out;
    }
}

} // namespace
