// The journal beside the file: after a process dies between syncs, the next
// opener finds the file as the last sync left it; a torn tail or another
// file's journal does no harm; journal failures fail the call.
#include "support.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace bttest;

namespace {

namespace fs = std::filesystem;

// A file of records, synced and closed; its records.
std::map<std::string, std::string> syncedFile(const std::string &path, bool otherOrder) {
    writeRecords(path, 300, 10, 3000, 80);
    if (otherOrder)
        toOtherByteOrder(path);
    bdb_handle *h = openDb(path, BDB_READONLY);
    std::map<std::string, std::string> records = scan(h);
    bdb_close(h);
    return records;
}

// A process that changes the file far beyond what its small cache holds
// (pages evicted over synced ones, values in pages freed since the sync) and
// dies before it syncs.
void dieMidChange(const std::string &path) {
    int status = inChild([&] {
        bdb_handle *h = openDb(path);
        if (h == nullptr)
            return 1;
        for (int i = 0; i < 300; i += 2)
            del(h, "key" + std::to_string(1000 + i));
        for (int i = 0; i < 200; ++i)
            put(h, "new" + std::to_string(i), bytes(i % 4 == 0 ? 5000 : 150, 'n'));
        for (int i = 1; i < 300; i += 6)
            put(h, "key" + std::to_string(1000 + i), "");
        raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(status, -1);
}

bool changedOnDisk(const std::vector<uint8_t> &before, const std::string &path) {
    std::vector<uint8_t> after = readFile(path);
    size_t common = std::min(before.size(), after.size());
    return !std::equal(before.begin(), before.begin() + long(common), after.begin());
}

} // namespace

TEST(Journal, ProcessDyingBetweenSyncsLeavesTheLastSyncForEveryOpener) {
    struct Case {
        const char *what;
        bool otherOrder;
        std::function<bdb_handle *(const std::string &)> open;
    } cases[] = {
        {"read-write", false, [](const std::string &p) { return openDb(p); }},
        {"read-only", false, [](const std::string &p) { return openDb(p, BDB_READONLY); }},
        {"shared", false, [](const std::string &p) { return openShared(p); }},
        {"other byte order", true, [](const std::string &p) { return openDb(p); }},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string path = dir.file("j.db");
        std::map<std::string, std::string> synced = syncedFile(path, c.otherOrder);
        std::vector<uint8_t> before = readFile(path);
        dieMidChange(path);
        // Without the journal the file would be damaged or hold half the changes.
        ASSERT_TRUE(changedOnDisk(before, path)) << c.what;
        ASSERT_GT(fs::file_size(path + "-journal"), 0u) << c.what;

        bdb_handle *h = c.open(path);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_TRUE(scan(h) == synced) << c.what;
        EXPECT_EQ(faults(h), "") << c.what;
        std::vector<uint8_t> after = readFile(path);
        EXPECT_EQ(after.size(), before.size()) << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4096, after.begin())) << c.what;
        ASSERT_EQ(bdb_close(h), 0);
        EXPECT_FALSE(fs::exists(path + "-journal")) << c.what;
    }
}

TEST(Journal, TornTailAndJournalsOfOtherFilesDoNoHarm) {
    ScratchDir dir;
    std::string path = dir.file("t.db");
    std::map<std::string, std::string> synced = syncedFile(path, false);
    dieMidChange(path);
    // Half an image after the last whole one: a write the crash cut short.
    std::vector<uint8_t> journal = readFile(path + "-journal");
    journal.insert(journal.end(), 3000, 0x5a);
    writeFile(path + "-journal", journal);
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(scan(h) == synced);
    EXPECT_EQ(faults(h), "");
    ASSERT_EQ(bdb_close(h), 0);

    // A journal beside a file that is not the one it was written for: the
    // file was replaced by a copy since.
    std::string copy = dir.file("copy.db");
    dieMidChange(path);
    fs::copy_file(path, copy);
    fs::rename(copy, path);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(fs::exists(path + "-journal"));
    EXPECT_TRUE(scan(h) != synced);
    bdb_close(h);
}

TEST(Journal, LiveWritersJournalIsNotPlayedBackByAReader) {
    ScratchDir dir;
    std::string path = dir.file("live.db");
    std::map<std::string, std::string> synced = syncedFile(path, false);
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(put(h, "new" + std::to_string(i), bytes(300, 'w')), 0);
    ASSERT_GT(fs::file_size(path + "-journal"), 0u);
    EXPECT_EQ(inChild([&] {
                  int error = 0;
                  bdb_handle *reader = openDb(path, BDB_READONLY, 0, &error);
                  return reader == nullptr && error == BDB_ERR_CANNOT_OPEN ? 0 : 1;
              }),
              0);
    ASSERT_EQ(bdb_close(h), 0);
    h = openDb(path, BDB_READONLY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(scan(h).size(), synced.size() + 200);
    EXPECT_EQ(faults(h), "");
    bdb_close(h);
}

TEST(Journal, CreateAndDestroyLeaveNoJournal) {
    ScratchDir dir;
    std::string path = dir.file("c.db");
    writeFile(path + "-journal", std::vector<uint8_t>(9000, 1));
    ASSERT_EQ(bdb_create(path.c_str(), BDB_PRIVATE, nullptr), 0);
    EXPECT_FALSE(fs::exists(path + "-journal"));
    writeRecords(dir.file("d.db"), 200, 10, 2000, 100);
    bdb_handle *h = openDb(dir.file("d.db"), BDB_READWRITE, 4096);
    ASSERT_NE(h, nullptr);
    // Changes all over the file, so that changed pages are evicted.
    std::string other = bytes(90, 'o');
    for (int i = 0; i < 200; ++i) {
        std::string key = "key" + std::to_string(1000 + i * 7 % 200);
        bdb_datum k = datum(key), v = datum(other);
        ASSERT_EQ(bdb_replace(h, &k, &v), 0);
    }
    EXPECT_GT(fs::file_size(dir.file("d.db-journal")), 0u);
    ASSERT_EQ(bdb_destroy(h), 0);
    EXPECT_FALSE(fs::exists(dir.file("d.db")));
    EXPECT_FALSE(fs::exists(dir.file("d.db-journal")));
}

namespace {

int gDatabaseFd = -1;
bool gFailJournal = false;
ssize_t failingJournalWrite(int fd, const void *data, size_t size, off_t offset) {
    if (gFailJournal && fd != gDatabaseFd) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, data, size, offset);
}

} // namespace

TEST(Journal, JournalFailuresFailTheCallAndLoseNoSyncedRecord) {
    ScratchDir dir;
    std::string path = dir.file("f.db");
    std::map<std::string, std::string> synced = syncedFile(path, false);
    bdb::fileCalls.pwrite = failingJournalWrite;
    struct Restore {
        ~Restore() {
            bdb::fileCalls.pwrite = ::pwrite;
            gFailJournal = false;
        }
    } restore;

    // Changes kept in the cache reach the journal at the sync, which fails
    // before it overwrites anything and can be tried again.
    bdb_handle *h = openDb(path, BDB_READWRITE, 1 << 20);
    ASSERT_NE(h, nullptr);
    gDatabaseFd = h->fd;
    gFailJournal = true;
    std::string key = "key1001", value = "changed";
    bdb_datum k = datum(key), v = datum(value);
    ASSERT_EQ(bdb_replace(h, &k, &v), 0);
    gFailures.clear();
    EXPECT_EQ(bdb_sync(h), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_TRANSACTION_LOG);
    ASSERT_FALSE(gFailures.empty());
    EXPECT_EQ(gFailures.back().step, "db journal write");
    gFailJournal = false;
    EXPECT_EQ(bdb_sync(h), 0);
    EXPECT_EQ(get(h, "key1001"), "changed");
    ASSERT_EQ(bdb_close(h), 0);
    synced["key1001"] = "changed";

    // An eviction for a change whose page's image cannot be saved: the call
    // fails before it changed anything, and the handle goes on.
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    gDatabaseFd = h->fd;
    gFailJournal = true;
    int done = 0;
    std::string other = bytes(80, 'o');
    auto spread = [](int i) { return "key" + std::to_string(1000 + i * 7 % 300); };
    for (; done < 300; ++done) {
        std::string key = spread(done);
        bdb_datum sk = datum(key), sv = datum(other);
        if (bdb_replace(h, &sk, &sv) != 0)
            break;
    }
    ASSERT_LT(done, 300);
    EXPECT_EQ(bdb_error(h), BDB_ERR_TRANSACTION_LOG);
    gFailJournal = false;
    EXPECT_EQ(get(h, spread(0)), other);
    ASSERT_EQ(bdb_close(h), 0);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 300; ++i)
        synced[spread(i)] = i < done ? other : synced[spread(i)];
    EXPECT_TRUE(scan(h) == synced);
    EXPECT_EQ(faults(h), "");
    bdb_close(h);
}
