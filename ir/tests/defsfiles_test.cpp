// A file object over one IR file: opening and its codes, files created and
// removed again, the stale-index warning, creations while another process
// holds the allocator lock, processes opening one new file at once, the
// dump of a tree, ircheck and irdump over definitions, and the library's
// classes made when it is loaded.
#include "irdeftest.h"

#include "irsys.h"
#include "veqtc.h"

#include <algorithm>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Files : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("file.ir");
    Environment ev{};

    // Each test starts with the stale-index warning reset, because the library remembers which
    // stale file it last reported across opens, and a report left over from another test would
    // change which open gets the code.
    void SetUp() override { veqir::irResetStaleWarning(); }
    // Frees any exception the test left in ev, so a raised error does not carry into the next
    // test.
    void TearDown() override { veqExceptionFree(&ev); }
};

// Changes only the version word of a valid header, so each case differs from a good file in that
// one field.
Image withVersion(uint32_t version) {
    Image image = Image::header();
    image.setWord(IR_HDR_VERSION, version);
    return image;
}

TEST_F(Files, OpeningValidatesTheHeader) {
    Image badMagic = Image::header();
    // Word 0 is overwritten, so only the magic differs from a valid header.
    badMagic.setWord(0, 0x05179978);
    const struct {
        const char *what;
        std::vector<char> bytes;
        int32_t code;
    } cases[] = {
        {"a wrong magic", badMagic.bytes, IR_OPEN_NOT_IR},
        {"version 199", withVersion(199).bytes, IR_OPEN_VERSION},
        {"version 201", withVersion(201).bytes, IR_OPEN_VERSION},
        {"version 300", withVersion(300).bytes, IR_OPEN_VERSION},
        {"a magic without a version", Image().words({IR_MAGIC}).bytes, IR_OPEN_UNREADABLE},
        {"version 200", Image::header().bytes, 0},
        {"three bytes", {'\x05', '\x17', '\x99'}, 0},
        {"no byte", {}, 0},
    };
    // For each case the bytes are written, the file is opened, and the raised code is checked. A
    // file object exists exactly when the code is 0. The empty and three-byte files open with no
    // error and no contents.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.bytes);
        {
            // The inner scope closes the file before readFile runs, so the check at 67 sees what
            // closing left behind.
            OpenedFile file(path);
            EXPECT_EQ(file.raised(), c.code);
            EXPECT_EQ(file.get() != nullptr, c.code == 0);
            if (file.get()) {
                // Asks for every kind, including inherited ones (TRUE), so a zero length shows the
                // file holds no definitions at all.
                _IDL_SEQUENCE_Contained none = file.container()->contents(file.ev(), const_cast<char *>("all"), TRUE);
                EXPECT_EQ(none._length, 0u);
            }
        }
        EXPECT_EQ(readFile(path), c.bytes) << "an existing file is left as it was, and stays";
    }
}

TEST_F(Files, NamesThatCannotBeOpenedGiveCodeOne) {
    // dir.path("") is the directory prefix, so padding with 'n' up to the limit makes the whole
    // path exactly IR_MAX_FILE_NAME long. For example, a 20-character prefix gets IR_MAX_FILE_NAME
    // - 20 letters.
    std::string longest = dir.path(std::string(IR_MAX_FILE_NAME - dir.path("").size(), 'n'));
    ASSERT_EQ(longest.size(), IR_MAX_FILE_NAME);
    // A path inside a missing directory and a path one character over the limit both fail in the
    // same way.
    for (const std::string &name : {dir.path("missing/file.ir"), longest + "n"}) {
        SCOPED_TRACE(name);
        OpenedFile file(name);
        EXPECT_EQ(file.get(), nullptr);
        ASSERT_EQ(file.raised(), IR_OPEN_NOT_OPENED);
        // The exception parameters of an open error carry the name that failed, as given.
        EXPECT_EQ(static_cast<IROpenError *>(file.ev()->exception._params)->fileName, name);
        // A failed open creates nothing.
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    OpenedFile file(longest);
    EXPECT_TRUE(file.get()) << "253 characters open";
    EXPECT_STREQ(file->_get_filename(file.ev()), longest.c_str());
}

TEST_F(Files, AMissingFileIsCreatedAndGoesWhenNothingWasSaved) {
    {
        OpenedFile file(path);
        ASSERT_TRUE(file.get());
        EXPECT_EQ(file.raised(), 0);
        EXPECT_EQ(readFile(path), Image::header().bytes);
        // irCreatedHere reports whether this process made the file, and sets length to its size at
        // creation: 32 here, the size of the bare header.
        long length = 0;
        EXPECT_TRUE(veqir::irCreatedHere(file.get(), &length));
        EXPECT_EQ(length, 32);
        // A definition created in memory changes nothing in a file that
        // takes no updates.
        EXPECT_TRUE(ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>("M"), nullptr));
    }
    // The file was created here and nothing was saved into it, so closing removes it.
    EXPECT_FALSE(std::filesystem::exists(path));

    // Appends of its own still leave it this process's file.
    {
        OpenedFile file(path);
        file->_set_allowUpdates(&ev, TRUE);
        EXPECT_TRUE(ModuleDef::createModuleDef(&ev, file.container(), const_cast<char *>("M"), nullptr));
        // 32 header bytes plus a 34-byte module record, appended by this process.
        EXPECT_EQ(readFile(path).size(), 32u + 34u);
    }
    // Its own appends do not count as another process filling it, so it is still removed.
    EXPECT_FALSE(std::filesystem::exists(path));
}

using E2EFilesFilled = Files;

// Each case lets a child process change the file this process just created. Closing then must
// leave the file in place.
TEST_F(E2EFilesFilled, ACreatedFileThatAnotherProcessFilledStays) {
    const struct {
        const char *what;
        std::function<void(TestFile &)> fill;
    } cases[] = {
        {"a block appended",
         [](TestFile &other) { ASSERT_NE(irMalloc(&other, other.ev(), 40), 0u); }},
        {"a root directory",
         [](TestFile &other) { ASSERT_EQ(irSetRootIID(&other, other.ev(), 32), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removing first makes each case's open create the file anew in this process.
        std::filesystem::remove(path);
        {
            OpenedFile file(path);
            ASSERT_TRUE(file.get());
            // The fill runs in a child so the change comes from a process other than the creator.
            // The lambda's return value becomes the child's exit status, and 1 means an
            // expectation failed there.
            EXPECT_EQ(inChild([&] {
                          TestFile other(path);
                          c.fill(other);
                          return ::testing::Test::HasFailure() ? 1 : 0;
                      }),
                      0);
        }
        // Another process wrote to it, so the creator's close keeps it.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    // A file this process did not create is never removed.
    writeFile(path, Image::header().bytes);
    { OpenedFile file(path); }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(Files, TheStaleWarningComesOncePerFileInARow) {
    // Writes a one-module file with an index made by freshIndex with the given skew, and returns
    // its path.
    auto fileWithIndex = [&](const std::string &name, int64_t skew) {
        std::string p = dir.path(name);
        DefWriter(p).tree({{KindModule, "M"}});
        freshIndex(p, skew);
        return p;
    };
    std::string fresh = fileWithIndex("fresh.ir", 0);
    // The skews 3605 and 3610 sit on either side of the staleness limit this test expects: 3605 is
    // not reported, 3610 is.
    std::string nearHour = fileWithIndex("hour.ir", 3605);
    std::string a = fileWithIndex("a.ir", 3610);
    std::string b = fileWithIndex("b.ir", 24 * 3600);
    std::string plain = dir.path("plain.ir");
    DefWriter(plain).tree({{KindModule, "M"}});
    const struct {
        const std::string &file;
        int32_t code;
    } opens[] = {
        {fresh, 0}, {nearHour, 0}, {a, IR_OPEN_STALE_INDEX}, {a, 0},
        {b, IR_OPEN_STALE_INDEX}, {a, IR_OPEN_STALE_INDEX}, {plain, 0}, {a, IR_OPEN_STALE_INDEX},
        {a, 0},
    };
    // The expected codes show the rule. A stale file reports on its first open, and again after
    // any other file has been opened in between, even plain, which has no index. A repeat open
    // straight after is quiet.
    int step = 0;
    for (const auto &o : opens) {
        SCOPED_TRACE(std::to_string(step++) + ": " + o.file);
        OpenedFile file(o.file);
        ASSERT_TRUE(file.get()) << "a stale index leaves the file open";
        EXPECT_EQ(file.raised(), o.code);
        // Addresses are compared because opens holds references to the named strings. Only plain
        // has no index handle.
        EXPECT_EQ(file->_get_hashhandle(file.ev()) != nullptr, &o.file != &plain) << "and its index too";
    }
}

// A file that takes updates, with a module to create definitions in.
class E2ECreations : public Files {
protected:
    // Before each test, path holds module M, which the tests look up as "::M".
    void SetUp() override {
        Files::SetUp();
        DefWriter(path).tree({{KindModule, "M"}});
    }
};

// Each creation runs while a Holder holds the allocator lock range, with a hold time of 100. Every
// creation still succeeds, so all three modules appear.
TEST_F(E2ECreations, ABrieflyHeldAllocatorLockFailsNoCreation) {
    OpenedFile file(path);
    file->_set_allowUpdates(&ev, TRUE);
    auto *m = irAs<Container>(file->locallookup_id(&ev, const_cast<char *>("::M")));
    ASSERT_TRUE(m);
    for (int i = 0; i < 3; ++i) {
        Holder holder(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH, 100);
        ASSERT_TRUE(holder.holding());
        std::string name = "N" + std::to_string(i);
        EXPECT_TRUE(ModuleDef::createModuleDef(&ev, m, name.data(), nullptr));
    }
    EXPECT_EQ(m->_get_mycontents(&ev)->_length, 3u);
    // Releases the definition returned by locallookup_id.
    irAs<Contained>(m)->veqFree();
}

// Here the Holder keeps the lock for its whole scope. The creation fails, and the file bytes, the
// use list, M's use count, its contents and its dirty bit must all be as they were before.
TEST_F(E2ECreations, ALongHeldAllocatorLockMakesTheCreationLeaveNothing) {
    OpenedFile file(path);
    file->_set_allowUpdates(&ev, TRUE);
    auto *m = irAs<Container>(file->locallookup_id(&ev, const_cast<char *>("::M")));
    ASSERT_TRUE(m);
    // These snapshots are taken before the lock is held, so anything the failed creation left
    // behind shows as a difference.
    std::vector<char> before = readFile(path);
    void *useList = file->_get_uselist(&ev);
    unsigned long uses = stateOf(irAs<Contained>(m)).useCount;
    {
        Holder holder(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(ModuleDef::createModuleDef(&ev, m, const_cast<char *>("N"), nullptr), nullptr);
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(file->_get_uselist(&ev), useList);
    EXPECT_EQ(stateOf(irAs<Contained>(m)).useCount, uses);
    EXPECT_EQ(m->_get_mycontents(&ev)->_length, 0u);
    EXPECT_FALSE(m->_get_dirdirtybit(&ev));
    // The same name is accepted afterwards, which shows the failed attempt registered nothing
    // under "N".
    EXPECT_TRUE(ModuleDef::createModuleDef(&ev, m, const_cast<char *>("N"), nullptr)) << "once the lock is free";
    irAs<Contained>(m)->veqFree();
}

TEST_F(E2ECreations, AFileThatCannotBeReopenedForUpdateTakesNoUpdates) {
    OpenedFile file(path);
    file->_set_allowUpdates(&ev, TRUE);
    // Removing the file underneath makes the reopen for update fail.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    file->establishUpdateMode(&ev);
    EXPECT_EQ(takeOpenError(&ev), IR_OPEN_UNREADABLE);
    // A failed switch turns allowUpdates off, so later creations stay in memory.
    EXPECT_FALSE(file->_get_allowUpdates(&ev));
    file->establishUpdateMode(&ev);
    EXPECT_EQ(takeOpenError(&ev), 0) << "the switch is not tried again";
}

// A file this process may read but not write: the switch fails and the file
// stays as it was opened, at the same position, with its index.
TEST_F(E2ECreations, AFailedSwitchToUpdateModeKeepsTheFileReadable) {
    // The file becomes read-only, its index stays writable, and the directory is 0755. The process
    // running as nobody therefore cannot replace the file either.
    std::string index = freshIndex(path);
    std::vector<char> before = readFile(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(index.c_str(), 0666), 0);
    ASSERT_EQ(chmod(std::filesystem::path(path).parent_path().c_str(), 0755), 0);
    // Return values 2 to 4 mark a setup step that failed, kept apart from 1, which means an
    // expectation failed.
    int status = inChild([&] {
        // Root writes any file: the child reads it as nobody instead.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 2;
        OpenedFile file(path);
        EXPECT_EQ(file.raised(), 0);
        if (!file.get())
            return 3;
        file->_set_allowUpdates(&ev, TRUE);
        auto *stream = static_cast<FILE *>(file->_get_filehandle(&ev));
        // An arbitrary position, checked after the switch to show the stream was neither replaced
        // nor moved.
        std::fseek(stream, 17, SEEK_SET);
        stream = static_cast<FILE *>(file->establishUpdateMode(&ev));
        EXPECT_EQ(takeOpenError(&ev), IR_OPEN_UNREADABLE);
        EXPECT_FALSE(file->_get_allowUpdates(&ev));
        if (!stream)
            return 4;
        EXPECT_EQ(stream, file->_get_filehandle(&ev));
        EXPECT_EQ(std::ftell(stream), 17);
        EXPECT_NE(file->_get_hashhandle(&ev), nullptr) << "the index stays open";
        Contained *m = file->locallookup_id(&ev, const_cast<char *>("::M"));
        EXPECT_TRUE(m) << "the file is still read";
        if (m) {
            EXPECT_TRUE(ModuleDef::createModuleDef(&ev, irAs<Container>(m), const_cast<char *>("N"), nullptr));
            m->veqFree();
        }
        file->establishUpdateMode(&ev);
        EXPECT_EQ(takeOpenError(&ev), 0) << "the switch is not tried again";
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), before) << "nothing was written";
}

// Children that open one new file at the same moment: each reports whether
// it created the file, then waits for the parent before it lets go.
TEST(E2EFiles, ProcessesOpeningOneNewFileAtOnceShareItWhole) {
    TempDir dir;
    // Twenty rounds give the race between the two children many chances to interleave badly.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string path = dir.path("new" + std::to_string(round) + ".ir");
        int start[2], report[2], finish[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(finish), 0);
        // Flushes pending stdio output, so it is not copied into both children.
        std::fflush(nullptr);
        pid_t children[2];
        for (pid_t &child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            // The parent goes on to fork the next child. Only the child runs the body below.
            if (child != 0)
                continue;
            close(start[1]);
            close(report[0]);
            close(finish[1]);
            char ignored;
            (void)!read(start[0], &ignored, 1);
            // Answer 'e' remains if the open fails or raises a code.
            char answer = 'e';
            {
                OpenedFile file(path);
                long length;
                if (file.get() && file.raised() == 0)
                    answer = veqir::irCreatedHere(file.get(), &length) ? 'c' : 'o';
                (void)!write(report[1], &answer, 1);
                (void)!read(finish[0], &ignored, 1);
            }
            // _exit ends the child without running exit handlers or flushing stdio inherited from
            // the test process.
            _exit(0);
        }
        close(start[0]);
        close(report[1]);
        close(finish[0]);
        // Closing the last write end of start releases both waiting children.
        close(start[1]);
        std::string answers(2, '?');
        ASSERT_EQ(read(report[0], &answers[0], 1), 1);
        ASSERT_EQ(read(report[0], &answers[1], 1), 1);
        // Sorting makes the check independent of which child reported first.
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, "co") << "one created it, the other opened it";
        EXPECT_EQ(readFile(path), Image::header().bytes);
        // Closing the write end of finish lets both children close the file and exit.
        close(finish[1]);
        close(report[0]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Neither child saved anything, so the creator removed the file even though the other
        // child had it open.
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing was saved into it";
    }
}

// Returns the whole golden file as text. A missing file gives an empty string, which then fails
// the comparison.
std::string golden(const std::string &name) {
    std::ifstream in(std::string(VEQIR_GOLDEN_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Files, TheDumpOfATree) {
    DefWriter(path).tree({{KindModule,
                           "Top",
                           {{"version", "1.2"}, {"flag", std::nullopt}},
                           {{KindModule, "Inner", {{"x", "1"}}},
                            {KindModule, "Hidden", {{"veqsuppress", std::nullopt}, {"y", "2"}},
                             {{KindModule, "Secret"}}}}},
                          {KindModule, "Empty"}});
    OpenedFile file(path);
    ASSERT_TRUE(file.get());
    // VEQIR_DUMPALL is set only around the dump and unset at 353, so no other test sees it.
    ASSERT_EQ(setenv("VEQIR_DUMPALL", "1", 1), 0);
    std::string text;
    {
        PrintCapture capture;
        file->veqDumpSelf(0);
        text = capture.text();
    }
    unsetenv("VEQIR_DUMPALL");
    // The temporary path varies from run to run, so it is replaced with FILE before comparing. The
    // dump must contain the path, or replace throws.
    text.replace(text.find(path), path.size(), "FILE");
    EXPECT_EQ(text, golden("tree.dump"));
}

// ircheck and irdump -t over definitions as built.
class E2EDefinitionTools : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("tree.ir");
};

TEST_F(E2EDefinitionTools, ASoundTreeChecksCleanAndDumps) {
    DefWriter(path).tree({{KindModule,
                           "M",
                           {{"a", "1"}, {"b", std::nullopt}},
                           {{KindInterface, "I", {}, {{KindOperation, "op", {}, {{KindParameter, "p"}}}}, {"::X"}},
                            {KindAttribute, "x"}}},
                          {KindModule, "N"}});
    std::string output;
    // A sound tree makes ircheck exit 0 and print nothing.
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0);
    EXPECT_EQ(output, "");
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, &output), 0);
    EXPECT_EQ(output, golden("tree.txt"));
}

TEST_F(E2EDefinitionTools, IrcheckReportsEachDamageOfTheDefinitions) {
    // Each case writes a module M in the root and damages what it names.
    struct Case {
        const char *what;
        std::function<void(DefWriter &)> damage;
        int status;
        const char *line;
    };
    // Makes a root directory with a single entry naming iid, with the given kind and name.
    auto rootOf = [](DefWriter &w, uint32_t iid, int32_t kind = KindModule, const char *name = "M") {
        w.setRoot(w.directory({{iid, kind, name}}));
    };
    const Case cases[] = {
        {"an entry naming a free block",
         [&](DefWriter &w) {
             // The expected messages show the argument order of fixed: kind, name, containing
             // definition, reference list, variable record, directory. The records are placed one
             // after another from 32. For example, an empty reference list takes 12 bytes at 32,
             // which puts the module at 44.
             uint32_t m = w.fixed(KindModule, "M", 0, 0, 0, 0);
             irFree(&w.file(), w.file().ev(), m);
             rootOf(w, m);
         },
         1, "error: entry \"M\" of the root directory names block 32, a free block"},
        {"an entry naming a record of another kind",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindAttribute, "M", 0, 0, 0), KindModule); }, 1,
         "error: entry \"M\" of the root directory of kind 4 names block 32 of tag 5"},
        {"an entry naming a block not written yet",
         [&](DefWriter &w) { rootOf(w, irMalloc(&w.file(), w.file().ev(), 34)); }, 0,
         "warning: entry \"M\" of the root directory names block 32, not written yet"},
        {"a definition of another container",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindModule, "M", 77, 0, 0, 0)); }, 1,
         "error: definition 32 is defined in 77, not in 0 that lists it"},
        {"a directory naming its own container",
         [&](DefWriter &w) {
             uint32_t m = w.fixed(KindModule, "M", 0, 0, 0, 0);
             // Per the expected message, the word at m + 30 is M's directory. It is pointed at a
             // directory that lists M itself, so the walk reaches M twice.
             w.setWord(m + 30, w.directory({{m, KindModule, "M"}}));
             rootOf(w, m);
         },
         1, "error: entry \"M\" of definition 32 names definition 32, reached before"},
        {"a variable record of another tag",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindModule, "M", 0, 0, w.references({}), 0)); }, 1,
         "error: variable record 32 of definition 44 has tag 9, not 11"},
        {"a module's variable record with bytes to spare",
         [&](DefWriter &w) {
             // The owner 66 is where the module will land: after the 34-byte variable record at
             // 32.
             uint32_t v = w.variable(66, {}, {"spare"});
             rootOf(w, w.fixed(KindModule, "M", 0, 0, v, 0));
         },
         1, "error: variable record 32 of definition 66 is 34 bytes, its modifiers need 20"},
        {"a variable record of another owner",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindModule, "M", 0, 0, w.variable(5, {{"a", "1"}}), 0)); }, 0,
         "warning: variable record 32 of definition 64 is owned by 5"},
        {"a reference list of the wrong size",
         [&](DefWriter &w) {
             uint32_t r = w.references({32, 32});
             // The word at r + 8 is the count. Two IIDs make the 20-byte list, so a count of 3
             // disagrees with the size.
             w.setWord(r + 8, 3);
             rootOf(w, w.fixed(KindModule, "M", 0, r, 0, 0));
         },
         1, "error: reference list 32 of definition 52 is 20 bytes for 3 IIDs"},
        {"a reference list of another tag",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindModule, "M", 0, w.variable(0, {}), 0, 0)); }, 1,
         "error: reference list 32 of definition 52 has tag 11, not 9"},
        {"a directory of the wrong size",
         [&](DefWriter &w) {
             uint32_t d = w.directory({{0, KindModule, "abc"}});
             // Setting the entry count to 0 leaves the 28-byte directory longer than its entries
             // need.
             w.setWord(d + 8, 0);
             uint32_t m = w.fixed(KindModule, "M", 0, 0, 0, d);
             rootOf(w, m);
         },
         1, "error: directory 32 of definition 60 is 28 bytes, its 0 entries need 12"},
        {"an entry whose name differs",
         [&](DefWriter &w) { rootOf(w, w.fixed(KindModule, "Q", 0, 0, 0, 0)); }, 0,
         "warning: entry \"M\" of the root directory names definition 32 whose name is \"Q\""},
        {"a record reached from nowhere",
         [&](DefWriter &w) { w.fixed(KindModule, "M", 0, 0, 0, 0); }, 0,
         "leak: block at 32 (34 bytes): tag 4, reached from no definition"},
    };
    // Each case starts from a removed file. Errors make ircheck exit 1, while warnings and leaks
    // still exit 0. Every reported line is prefixed with the path, and irdump -t must still
    // succeed on the damaged file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        {
            // The writer's scope ends before ircheck runs, so everything it wrote is closed first.
            DefWriter writer(path);
            c.damage(writer);
        }
        std::string output;
        EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), c.status) << output;
        EXPECT_NE(output.find(path + ": " + c.line + "\n"), std::string::npos) << output;
        EXPECT_EQ(runProgram({IRDUMP_PROGRAM, "-t", path}, nullptr), 0);
    }
}

// Loading the library creates its classes; the file object's class stays
// inside it.
TEST(E2ELibrary, CreatesItsClassesWhenLoaded) {
    // Loading happens in a child, so the library's classes are created only there. Each return
    // value from 1 to 4 names the step that failed.
    int status = inChild([&] {
        void *library = dlopen(VEQIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return 1;
        for (const char *name : {"ContainedClassData", "ContainerClassData", "ModuleDefClassData"}) {
            auto *classData = static_cast<void **>(dlsym(library, name));
            // A ClassData symbol that exists but still points to null means its class was not
            // created at load.
            if (!classData || !*classData)
                return 2;
        }
        if (!dlsym(library, "ModuleDefNewClass"))
            return 3;
        // These two names must not be exported from the library.
        if (dlsym(library, "SubRepositoryClassData") || dlsym(library, "SubRepositoryNewClass"))
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
