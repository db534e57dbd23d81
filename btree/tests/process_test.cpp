// Real processes: a second private opener in another process, and btctl as
// users run it, also with several processes at once and writers killed at
// random moments.
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace bttest;

// Each child open ends with an exit code. 0 means the open succeeded. 1 means it was refused with
// BDB_ERR_CANNOT_OPEN and the "already opened by another process" step. 2 means any other failure,
// and -1 means the child did not exit normally.
TEST(Processes, SecondPrivateOpenFromAnotherProcessFails) {
    ScratchDir dir;
    std::string path = dir.file("p.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "a", "1"), 0);

    auto childOpen = [&](int access) {
        pid_t pid = fork();
        if (pid == 0) {
            // The forked child starts with a copy of the parent's failure list, so it is cleared
            // to make back() describe only this open.
            gFailures.clear();
            int error = 0;
            bdb_handle *other = openDb(path, access, 0, &error);
            // _exit ends the child without running atexit handlers or flushing stdio buffers
            // copied from the parent.
            if (other != nullptr)
                _exit(0);
            bool step = !gFailures.empty() && gFailures.back().step == "Database already opened by another process";
            _exit(error == BDB_ERR_CANNOT_OPEN && step ? 1 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childOpen(BDB_READWRITE), 1);
    // A read-only opener is kept out just as a read-write one is.
    EXPECT_EQ(childOpen(BDB_READONLY), 1);
    // Letting go of the lock lets another process in; taking it back keeps it out.
    ASSERT_EQ(bdb_lock(h, 0, 0), 0);
    EXPECT_EQ(childOpen(BDB_READWRITE), 0);
    ASSERT_EQ(bdb_lock(h, 1, 0), 0);
    EXPECT_EQ(childOpen(BDB_READWRITE), 1);
    // Once the handle is closed, nothing holds the file, so the next child opens it.
    ASSERT_EQ(bdb_close(h), 0);
    EXPECT_EQ(childOpen(BDB_READWRITE), 0);
}

TEST(Processes, FileCutShortWhileUnlockedIsNeverReadPastItsEnd) {
    ScratchDir dir;
    std::string path = dir.file("cut.db");
    writeRecords(path, 400, 10, 3000, 100);
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    // This read runs while the handle still holds the lock and the file still has every record.
    EXPECT_EQ(get(h, "key1001"), bytes(100, 'r'));
    ASSERT_EQ(bdb_lock(h, 0, 0), 0);
    // Another process empties the file, which its sync cuts to one page.
    pid_t pid = fork();
    if (pid == 0) {
        bdb_handle *other = openDb(path);
        // If the open failed, the loop does no deletes and the child exits with 1.
        for (int i = 0; other != nullptr && i < 400; ++i)
            del(other, "key" + std::to_string(1000 + i));
        _exit(other != nullptr && bdb_close(other) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file is down to 4096 bytes, which is one page, so any read the stale handle makes beyond
    // that offset would pass the file's end.
    ASSERT_EQ(readFile(path).size(), 4096u);
    // The handle's pages are stale now; reading them fails or answers, and
    // never reads past the file's end, before and after the lock is back.
    for (int locked = 0; locked < 2; ++locked) {
        if (locked) {
            ASSERT_EQ(bdb_lock(h, 1, 0), 0);
        }
        for (int i = 0; i < 400; ++i)
            get(h, "key" + std::to_string(1000 + i));
    }
    bdb_close(h);
}

namespace {

// status is -1 when popen fails or btctl does not exit normally; out holds stdout and stderr
// together.
struct Outcome {
    int status;
    std::string out;
};

Outcome btctl(const std::string &arguments) {
    // The arguments go through the shell unquoted, and 2>&1 folds error messages into the captured
    // text so steps can search them.
    std::string command = std::string(BTCTL_PATH) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    Outcome run{-1, ""};
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    // All output is read before pclose, which waits for btctl to exit and returns its wait status.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// out only has to occur somewhere in the output, and an empty out matches any output.
struct Step {
    std::string arguments;
    int status;
    std::string out; // a text the output holds
};

void runSteps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        Outcome r = btctl(s.arguments);
        // A failure message shows the command and its whole output.
        EXPECT_EQ(r.status, s.status) << s.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(s.out), std::string::npos) << s.arguments << "\n" << r.out;
    }
}

} // namespace

TEST(Btctl, RecordCommandsDumpAndCheck) {
    ScratchDir dir;
    std::string db = dir.file("t.db");
    runSteps({
        {"create " + db, 0, ""},
        {"create " + db, 1, "Database already exists"},
        {"put " + db + " beta 2", 0, ""},
        {"put " + db + " alpha 1", 0, ""},
        {"put " + db + " alpha 9", 1, "Duplicate key found (0x8000002)"},
        {"replace " + db + " gamma 3", 0, ""},
        {"update " + db + " alpha one", 0, ""},
        {"update " + db + " delta 4", 1, "Key not found"},
        {"get " + db + " alpha", 0, "one\n"},
        {"first " + db, 0, "alpha\tone\n"},
        {"next " + db + " beta", 0, "gamma\t3\n"},
        {"next " + db + " gamma", 1, "End of database reached"},
        {"delete " + db + " beta", 0, ""},
        {"get " + db + " beta", 1, "Key not found"},
        {"check " + db, 0, "2 records, 1 node pages, 0 value pages, depth 1: no damage found"},
        {"frobnicate " + db, 2, "usage"},
        {"get " + dir.file("none.db") + " x", 1, "Database named does not exist in path specified (0x800000c): Creating database hash"},
    });
    Outcome dump = btctl("dump " + db);
    EXPECT_EQ(dump.status, 0);
    for (const char *part : {"meta page: magic f00dface (this host's byte order)", "root 1", "bitmap: pages in use: 0-1",
                             "page 1: leftmost 0, flags 0, data offset 4082, 2 records", "slot 0: flags 0, right 0",
                             ": alpha"})
        EXPECT_NE(dump.out.find(part), std::string::npos) << part << "\n" << dump.out;
}

TEST(Btctl, CheckFindsDamage) {
    ScratchDir dir;
    std::string db = dir.file("d.db");
    writeRecords(db, 300, 9, 2000, 80);
    EXPECT_EQ(btctl("check " + db).status, 0);
    std::vector<uint8_t> good = readFile(db);
    // root is used below as a page number, whose page begins at byte root × 4096.
    uint32_t root = word(good, 0, 5);
    // Each spoil starts from a fresh copy of the good image, so only one fault is present in each
    // check run.
    auto damaged = [&](const std::function<void(std::vector<uint8_t> &)> &spoil) {
        std::vector<uint8_t> bad = good;
        spoil(bad);
        writeFile(db, bad);
        return btctl("check " + db);
    };
    // The keys of the root's first two records swapped (all keys are 7 bytes).
    Outcome r = damaged([&](std::vector<uint8_t> &f) {
        // Each record's key offset is read 16 bytes into its 24-byte slot, with slots beginning at
        // byte 20. Seven bytes are then swapped at both offsets.
        uint8_t *page = f.data() + root * 4096;
        uint32_t first, second;
        std::memcpy(&first, page + 20 + 16, 4);
        std::memcpy(&second, page + 20 + 24 + 16, 4);
        std::swap_ranges(page + first, page + first + 7, page + second);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("key out of order in its page"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DAMAGED"), std::string::npos) << r.out;
    // A page the tree uses marked free.
    r = damaged([&](std::vector<uint8_t> &f) { f[24 + root / 8] &= uint8_t(~(1u << (root % 8))); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("in the tree but free in the bitmap"), std::string::npos) << r.out;
    // A free page marked in use.
    r = damaged([&](std::vector<uint8_t> &f) { f[4095] = 0x80; });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("in use in the bitmap but not in the tree"), std::string::npos) << r.out;
    // A page that fails its page check.
    r = damaged([&](std::vector<uint8_t> &f) { f[root * 4096 + 16] = 0xff; });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("count or data offset"), std::string::npos) << r.out;
    // Not a database at all.
    r = damaged([&](std::vector<uint8_t> &f) { f[0] = 0; });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Bad magic number in meta data"), std::string::npos) << r.out;
}

TEST(Btctl, SharedStressEndsWithEveryKeyAndACleanCheck) {
    // What is under test is the processes' sharing, not the disk's speed.
    ScratchDir dir(true);
    Outcome r = btctl("--shared stress " + dir.file("s.db"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The defaults are 4 processes of 10000 keys each, so the file should end with 40000.
    EXPECT_NE(r.out.find("4 processes, 10000 keys"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("40000 keys in the file, check clean"), std::string::npos) << r.out;
    // Taking over the mutex of a holder that died is a matter of
    // milliseconds: nothing waits for it to time out.
    r = btctl("--shared stress " + dir.file("k.db") + " --keys 3000 --kill-holder");
    EXPECT_EQ(r.status, 0) << r.out;
    // The text "the others went on after " is 25 characters long, so atol reads the number that
    // follows it. That number must be below 2000.
    size_t at = r.out.find("the others went on after ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::atol(r.out.c_str() + at + 25), 2000) << r.out;
    // Without --shared, 3 processes of 2000 keys give 6000.
    r = btctl("stress " + dir.file("p.db") + " --processes 3 --keys 2000");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("6000 keys in the file, check clean"), std::string::npos) << r.out;
}

TEST(Btctl, WritersKilledAtRandomLeaveTheFileAsASyncLeftIt) {
    // 300 rounds of each; 100 under the sanitizers, which slow every round
    // down. VEQBT_CRASH_ROUNDS sets the number.
#ifdef __SANITIZE_ADDRESS__
    std::string count = "100";
#else
    std::string count = "300";
#endif
    // The environment value wins even under the sanitizers. It is used verbatim, so the same text
    // is looked for in the output.
    if (const char *rounds = std::getenv("VEQBT_CRASH_ROUNDS"))
        count = rounds;
    // The empty mode runs the private variant first. Each mode gets its own directory and
    // database.
    for (const char *mode : {"", "--shared "}) {
        ScratchDir dir;
        Outcome r = btctl(std::string(mode) + "crash " + dir.file("c.db") + " --rounds " + count);
        EXPECT_EQ(r.status, 0) << mode << r.out;
        EXPECT_NE(r.out.find(count + " rounds"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("every round opened, checked clean and held a synced state"), std::string::npos)
            << r.out;
    }
}

TEST(Btctl, ObjectCommands) {
    ScratchDir dir;
    std::string db = dir.file("o.db");
    runSteps({
        {"obj mk " + db + " srv#key record", 0, ""},
        {"obj mk " + db + " srv", 1, "Duplicate key found"},
        {"obj additem " + db + " srv ik k1", 0, ""},
        {"obj additem " + db + " srv ik k2 two", 0, ""},
        {"obj additem " + db + " srv ok o1", 0, ""},
        {"obj additem " + db + " none ik k1", 1, "Key not found"},
        {"obj replaceitem " + db + " srv ik k1 one", 0, ""},
        {"obj getitem " + db + " srv ik k1", 0, "one\n"},
        {"obj items " + db + " srv ik", 0, "k1\nk2\n"},
        {"obj items " + db + " srv", 0, "ikk1\nikk2\noko1\n"},
        {"obj clone " + db + " srv copy -d fresh", 0, ""},
        {"obj get " + db + " copy", 0, "fresh\n"},
        {"obj items " + db + " copy ok", 0, "o1\n"},
        {"obj clone " + db + " srv copy", 1, "Duplicate key found"},
        {"obj rmitem " + db + " copy ok o1", 0, ""},
        {"obj rm " + db + " srv", 0, ""},
        {"obj get " + db + " srv", 1, "Key not found"},
        {"obj put " + db + " srv again", 0, ""},
        {"obj get " + db + " srv#x", 0, "again\n"},
        {"obj items " + db + " copy", 0, "ikk1\nikk2\n"},
        {"check " + db, 0, "no damage found"},
        {"obj frobnicate " + db, 2, "usage: btctl obj"},
        {"obj get " + dir.file("none.db") + " x", 1, "Database named does not exist"},
    });
}
