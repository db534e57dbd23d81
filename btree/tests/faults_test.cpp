// Failures: a file filled to the end of its bitmap, writes that fail half-way
// through a change, and damaged pages.
#include "support.h"

#include "veq.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace bttest;

TEST(Faults, FillingTheFileLosesNoAcceptedRecord) {
    ScratchDir dir;
    std::string path = dir.file("full.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    // Each accepted value by its length and fill byte.
    std::map<std::string, std::pair<size_t, char>> accepted;
    // Large values first, then ever smaller ones, until even tiny records
    // that need a split are refused; each size runs until it fails.
    int refused = 0, n = 0;
    for (size_t length : {size_t(8 << 20), size_t(1 << 20), size_t(100000), size_t(5000), size_t(1500),
                          size_t(500), size_t(40)}) {
        for (int failures = 0; failures < 3; ++n) {
            std::string key = "k" + std::to_string(n) + bytes(size_t(n % 3) * 300, 'p');
            char fill = char('a' + n % 26);
            if (put(h, key, bytes(length, fill)) == 0) {
                accepted[key] = {length, fill};
                continue;
            }
            ASSERT_EQ(bdb_error(h), BDB_ERR_DATABASE_FULL) << length;
            ASSERT_EQ(errno, ENOSPC);
            ++failures;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(faults(h), "");
    ASSERT_EQ(bdb_close(h), 0);

    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(faults(h), "");
    EXPECT_GT(*h->lengthPages, bdb::kMaxPages - 100);
    for (const auto &[key, value] : accepted)
        ASSERT_EQ(get(h, key), bytes(value.first, value.second)) << key;
    EXPECT_EQ(bdb::checkTree(h).records, accepted.size());
    // Deleting works in a full file and gives room back.
    ASSERT_EQ(del(h, accepted.begin()->first), 0);
    EXPECT_EQ(put(h, "after", bytes(5000, 'z')), 0);
    EXPECT_EQ(faults(h), "");
    ASSERT_EQ(bdb_close(h), 0);
}

namespace {

bool gFailWrites = false;
int gFailFd = -1; // the database's own descriptor: its journal's writes go through
ssize_t failingWrite(int fd, const void *data, size_t size, off_t offset) {
    if (gFailWrites && size >= 4096 && fd == gFailFd) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, data, size, offset);
}

struct InjectedWrites {
    InjectedWrites() { bdb::fileCalls.pwrite = failingWrite; }
    ~InjectedWrites() {
        bdb::fileCalls.pwrite = ::pwrite;
        gFailWrites = false;
    }
};

} // namespace

TEST(Faults, WriteFailingMidChangeBreaksTheHandleAndNothingIsWritten) {
    ScratchDir dir;
    std::string path = dir.file("broken.db");
    InjectedWrites injected;
    std::map<std::string, std::string> synced;
    struct Case {
        const char *what;
        std::function<int(bdb_handle *)> change;
    } cases[] = {
        // A value page is written at once, after its pages were allocated.
        {"value page", [](bdb_handle *h) { return put(h, "big", bytes(5000, 'b')); }},
        // Ascending keys stay in cached pages until a split needs a new
        // page and the small cache must evict a changed one.
        {"eviction",
         [](bdb_handle *h) {
             for (int i = 0; i < 2000; ++i) {
                 char key[16];
                 std::snprintf(key, sizeof key, "z%05d", i);
                 if (put(h, key, bytes(200, 'm')) < 0)
                     return -1;
             }
             return 0;
         }},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(path);
        bdb_handle *h = createDb(path);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(put(h, "k" + std::to_string(i), bytes(300, 'v')), 0);
        ASSERT_EQ(bdb_sync(h), 0);
        gFailWrites = true;
        gFailFd = h->fd;
        gFailures.clear();
        ASSERT_EQ(c.change(h), -1) << c.what;
        EXPECT_EQ(bdb_error(h), BDB_ERR_WRITE_IO) << c.what;
        ASSERT_FALSE(gFailures.empty());
        EXPECT_EQ(gFailures.back().step, "db write");
        gFailWrites = false;
        // Every later call fails with the same code, and closing writes nothing.
        bdb_seterror(h, 0);
        EXPECT_EQ(get(h, "k1"), "<missing>") << c.what;
        EXPECT_EQ(bdb_error(h), BDB_ERR_WRITE_IO);
        EXPECT_EQ(bdb_sync(h), -1);
        EXPECT_EQ(bdb_close(h), -1);

        h = openDb(path);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(faults(h), "") << c.what;
        EXPECT_EQ(bdb::checkTree(h).records, 100u) << c.what;
        EXPECT_EQ(get(h, "k99"), bytes(300, 'v'));
        ASSERT_EQ(bdb_close(h), 0);
    }
}

TEST(Faults, FailedWriteBeforeAnyChangeLeavesTheHandleUsable) {
    ScratchDir dir;
    std::string path = dir.file("usable.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "a", "1"), 0);
    InjectedWrites injected;
    gFailWrites = true;
    gFailFd = h->fd;
    EXPECT_EQ(bdb_sync(h), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_WRITE_IO);
    EXPECT_EQ(bdb_close(h), -1); // the sync fails again; the handle stays open
    gFailWrites = false;
    EXPECT_EQ(get(h, "a"), "1");
    EXPECT_EQ(bdb_close(h), 0);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "a"), "1");
    bdb_close(h);
}

TEST(Faults, DamagedPagesFailTheirPageCheck) {
    ScratchDir dir;
    std::string path = dir.file("damaged.db");
    writeRecords(path, 200, 5, 1200, 60);
    const std::vector<uint8_t> good = readFile(path);
    uint32_t root = word(good, 0, 5);
    uint32_t pages = uint32_t(good.size() / 4096);
    struct Case {
        const char *what;
        size_t word;
        uint32_t value;
    } cases[] = {
        {"own page number", 0, root + 1},
        {"count past the page", 4, 200},
        {"data offset past the page", 3, 5000},
        {"data offset inside the slots", 3, 40},
        {"leftmost child past the file", 1, pages},
        {"right child past the file", 5 + 1, pages + 7},
        {"key length 0", 5 + 2, 0},
        {"key length past 1024", 5 + 2, 1025},
        {"key offset", 5 + 4, 100},
        {"a child that leads back to the root", 1, root},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + root * 4096 + c.word * 4, &c.value, 4);
        writeFile(path, bad);
        bdb_handle *h = openDb(path);
        ASSERT_NE(h, nullptr) << c.what;
        gFailures.clear();
        // Some key leads through the damage; every failure is the page check's.
        int failed = 0;
        for (int i = 0; i < 200; ++i) {
            bdb_seterror(h, 0);
            if (get(h, "key" + std::to_string(1000 + i)) == "<missing>") {
                ++failed;
                EXPECT_EQ(bdb_error(h), BDB_ERR_NOT_A_DATABASE) << c.what;
            }
        }
        EXPECT_GT(failed, 0) << c.what;
        ASSERT_FALSE(gFailures.empty()) << c.what;
        EXPECT_EQ(gFailures.back().step, "page check") << c.what;
        EXPECT_NE(faults(h), "") << c.what;
        // Nothing changed: the handle still closes cleanly.
        EXPECT_EQ(bdb_close(h), 0) << c.what;
    }
    // The count is checked before the slots of a file in the other byte order are reversed.
    writeFile(path, good);
    toOtherByteOrder(path);
    std::vector<uint8_t> bad = readFile(path);
    uint32_t huge = 0xffffff7f;
    std::memcpy(bad.data() + root * 4096 + 16, &huge, 4);
    writeFile(path, bad);
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "key1000"), "<missing>");
    EXPECT_EQ(bdb_error(h), BDB_ERR_NOT_A_DATABASE);
    bdb_close(h);
}
