// Files shared between processes: one cache and meta page for all of them,
// private and shared openers kept apart, the segment and mutex objects and
// their names, a holder of the mutex killed half-way through a change, and
// segments whose processes all died.
#include "support.h"

#include "veq.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bttest;

namespace {

std::string shmName(bdb_handle *h) { return bdb::objectName(h->pathHash, ".shm"); }
std::string semName(bdb_handle *h) { return bdb::objectName(h->pathHash, ".sem"); }

// The code a private or shared open in another process gets (0 when it opens).
int openElsewhere(const std::string &path, int mode) {
    return inChild([&] {
        int error = 0;
        bdb_handle *h = mode == BDB_SHARED ? openShared(path, &error) : openDb(path, BDB_READWRITE, 0, &error);
        return h != nullptr ? 0 : error - BDB_ERR_UNDEFINED;
    });
}

} // namespace

TEST(Shared, TwoProcessesShareOneCacheAndKeepPrivateOpenersOut) {
    ScratchDir dir;
    std::string path = dir.file("s.db");
    ASSERT_EQ(bdb_create(path.c_str(), BDB_SHARED, nullptr), 0);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "parent", "1"), 0);
    // The other process reads what this one put, and puts in turn; neither syncs.
    EXPECT_EQ(inChild([&] {
                  bdb_handle *other = openShared(path);
                  if (other == nullptr || get(other, "parent") != "1" || put(other, "child", "2") != 0)
                      return 1;
                  return bdb_close(other) == 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(get(h, "child"), "2");

    gFailures.clear();
    EXPECT_EQ(openElsewhere(path, BDB_PRIVATE), BDB_ERR_SHARE_VIOLATION - BDB_ERR_UNDEFINED);
    unsigned mode = 0;
    EXPECT_TRUE(objectExists(shmName(h), &mode));
    EXPECT_EQ(mode, 0600u);
    EXPECT_TRUE(objectExists(semName(h), &mode));
    EXPECT_EQ(mode, 0600u);
    // This process's word 2 says shared, so the file cannot be destroyed under the others.
    EXPECT_EQ(bdb_destroy(h), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_SHARE_VIOLATION);

    std::string shm = shmName(h), sem = semName(h);
    ASSERT_EQ(bdb_close(h), 0);
    EXPECT_FALSE(objectExists(shm));
    EXPECT_FALSE(objectExists(sem));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

    // Held privately, the file is refused to a shared opener elsewhere.
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "child"), "2");
    EXPECT_EQ(openElsewhere(path, BDB_SHARED), BDB_ERR_CANNOT_OPEN - BDB_ERR_UNDEFINED);
    EXPECT_FALSE(objectExists(shm));
    ASSERT_EQ(bdb_close(h), 0);
}

TEST(Shared, ReaderEvictsPagesAnotherProcessChanged) {
    ScratchDir dir;
    std::string path = dir.file("reader.db");
    writeRecords(path, 300, 10, 2000, 60);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    // Far more changed pages than the segment's cache holds, none synced.
    for (int i = 0; i < 300; i += 3)
        ASSERT_EQ(put(h, "new" + std::to_string(i), bytes(500, 'n')), 0);
    // A read-only handle's reads evict them: it writes them, journal first.
    EXPECT_EQ(inChild([&] {
                  bdb_handle *reader = openShared(path, nullptr, 0, BDB_READONLY);
                  if (reader == nullptr || put(reader, "x", "y") == 0)
                      return 1;
                  for (int i = 0; i < 300; i += 3)
                      if (get(reader, "new" + std::to_string(i)) != bytes(500, 'n') ||
                          get(reader, "key" + std::to_string(1000 + i)) == "<missing>")
                          return 2;
                  return bdb_close(reader) == 0 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(faults(h), "");
    ASSERT_EQ(bdb_close(h), 0);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(scan(h).size(), 400u);
    bdb_close(h);
}

TEST(Shared, OperationsOfAllProcessesAreSerialised) {
    ScratchDir dir;
    std::string path = dir.file("count.db");
    ASSERT_EQ(bdb_create(path.c_str(), BDB_SHARED, nullptr), 0);
    // Each process reads the counter, lets the others run, and writes it
    // back, under the lock: no increment may be lost.
    std::vector<pid_t> pids;
    for (int p = 0; p < 3; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            bdb_handle *h = openShared(path);
            for (int i = 0; h != nullptr && i < 100; ++i) {
                bdb_lock(h, 1, 0);
                std::string n = get(h, "n");
                usleep(50);
                std::string key = "n", next = std::to_string(n == "<missing>" ? 1 : std::stoi(n) + 1);
                bdb_datum k = datum(key), v = datum(next);
                bdb_replace(h, &k, &v);
                bdb_lock(h, 0, 0);
            }
            _exit(h != nullptr && bdb_close(h) == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "n"), "300");
    bdb_close(h);
}

TEST(Shared, PathsThatHashAlikeNeverShareASegment) {
    ScratchDir dir;
    // "ba" and "aj" give the same hash: 98 × 9 + 97 = 97 × 9 + 106.
    std::string ba = dir.file("ba.db"), aj = dir.file("aj.db");
    ASSERT_EQ(bdb_create(ba.c_str(), BDB_SHARED, nullptr), 0);
    ASSERT_EQ(bdb_create(aj.c_str(), BDB_SHARED, nullptr), 0);
    bdb_handle *h = openShared(ba);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "in ba", "1"), 0);
    EXPECT_EQ(openElsewhere(aj, BDB_SHARED), BDB_ERR_SHARE_VIOLATION - BDB_ERR_UNDEFINED);
    // A private opener of the other file has nothing to fear from the segment.
    EXPECT_EQ(openElsewhere(aj, BDB_PRIVATE), 0);
    EXPECT_EQ(get(h, "in ba"), "1");
    ASSERT_EQ(bdb_close(h), 0);
    for (const std::string &path : {ba, aj}) {
        h = openDb(path);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(scan(h).size(), path == ba ? 1u : 0u) << path;
        EXPECT_EQ(faults(h), "");
        bdb_close(h);
    }
}

TEST(Shared, RelativeAndAbsolutePathsShareOneSegment) {
    ScratchDir dir;
    std::string path = dir.file("Rel.db");
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(bdb_create(path.c_str(), BDB_SHARED, nullptr), 0);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "k", "absolute"), 0);
    uint32_t hash = h->pathHash;
    EXPECT_EQ(inChild([&] {
                  if (chdir(dir.file("sub").c_str()) != 0)
                      return 1;
                  bdb_handle *other = openShared("../sub/../Rel.db");
                  if (other == nullptr || other->pathHash != hash || get(other, "k") != "absolute")
                      return 2;
                  return bdb_close(other) == 0 ? 0 : 3;
              }),
              0);
    // The name in other letters gives the same names, but here it is another
    // file: refused rather than served from this one's cache.
    std::string upper = dir.file("REL.db");
    std::filesystem::copy_file(path, upper);
    EXPECT_EQ(openElsewhere(upper, BDB_SHARED), BDB_ERR_SHARE_VIOLATION - BDB_ERR_UNDEFINED);
    bdb_close(h);
}

TEST(Shared, FileOfTheOtherByteOrderStaysInItsOrder) {
    ScratchDir dir;
    std::string path = dir.file("other.db");
    writeRecords(path, 300, 7, 3000, 40);
    toOtherByteOrder(path);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->otherByteOrder);
    EXPECT_EQ(inChild([&] {
                  bdb_handle *other = openShared(path);
                  if (other == nullptr || !other->otherByteOrder || get(other, "key1005") != bytes(40, 'r'))
                      return 1;
                  for (int i = 0; i < 200; ++i)
                      if (put(other, "new" + std::to_string(i), bytes(i % 9 == 0 ? 2000 : 30, 'n')) != 0)
                          return 2;
                  return bdb_close(other) == 0 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(get(h, "new7"), bytes(30, 'n'));
    ASSERT_EQ(bdb_close(h), 0);
    EXPECT_EQ(word(readFile(path), 0, 0), 0xcefa0df0u);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->otherByteOrder);
    EXPECT_EQ(scan(h).size(), 500u);
    EXPECT_EQ(faults(h), "");
    bdb_close(h);
}

namespace {

// A write of the file's pages that never returns, so a process stops in the
// middle of a change; it says so on a pipe first.
int gStopFd = -1, gStopSignal = -1;
ssize_t stoppingWrite(int fd, const void *data, size_t size, off_t offset) {
    if (fd == gStopFd) {
        char c = 1;
        if (write(gStopSignal, &c, 1) == 1)
            pause();
    }
    return ::pwrite(fd, data, size, offset);
}

} // namespace

TEST(Shared, HolderKilledInTheMiddleOfAChangeIsRolledBack) {
    ScratchDir dir;
    std::string path = dir.file("killed.db");
    writeRecords(path, 200, 10, 2000, 60);
    bdb_handle *h = openShared(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "unsynced", "lost"), 0);

    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    pid_t pid = fork();
    if (pid == 0) {
        bdb_handle *other = openShared(path);
        if (other == nullptr)
            _exit(1);
        // Changes pages of the cache, then stops while it writes a value.
        for (int i = 0; i < 50; ++i)
            put(other, "half" + std::to_string(i), "x");
        gStopFd = other->fd;
        gStopSignal = pipes[1];
        bdb::fileCalls.pwrite = stoppingWrite;
        put(other, "big", bytes(9000, 'b'));
        _exit(2);
    }
    char c;
    ASSERT_EQ(read(pipes[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipes[0]);
    close(pipes[1]);

    // The next call takes over the dead holder's mutex and finds its change
    // half-done; it does not wait for the holder, however slow the machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(h, "key1003"), bytes(60, 'r'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(get(h, "half3"), "<missing>");
    EXPECT_EQ(get(h, "big"), "<missing>");
    // This handle's own unsynced change went with the rest, and its next sync says so, once.
    EXPECT_EQ(get(h, "unsynced"), "<missing>");
    EXPECT_EQ(bdb_sync(h), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_TRANSACTION_LOG);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(bdb::checkTree(h).records, 200u);
    ASSERT_EQ(put(h, "after", "kept"), 0);
    EXPECT_EQ(bdb_sync(h), 0);
    std::string shm = shmName(h);
    ASSERT_EQ(bdb_close(h), 0);
    EXPECT_FALSE(objectExists(shm));
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "after"), "kept");
    EXPECT_EQ(scan(h).size(), 201u);
    bdb_close(h);
}

TEST(Shared, SegmentOfDeadProcessesIsTakenOverOrRemoved) {
    for (int mode : {BDB_SHARED, BDB_PRIVATE}) {
        ScratchDir dir;
        std::string path = dir.file("stale.db");
        writeRecords(path, 100, 10, 3000, 50);
        // Syncs, then changes far more than the segment's cache holds and dies.
        EXPECT_EQ(inChild([&] {
                      bdb_handle *h = openShared(path);
                      if (h == nullptr || put(h, "synced", "yes") != 0 || bdb_sync(h) != 0)
                          return 1;
                      for (int i = 0; i < 100; ++i)
                          del(h, "key" + std::to_string(1000 + i));
                      for (int i = 0; i < 300; ++i)
                          put(h, "later" + std::to_string(i), bytes(i % 5 == 0 ? 1500 : 100, 'l'));
                      raise(SIGKILL);
                      return 2;
                  }),
                  -1);
        bdb_handle *h = mode == BDB_SHARED ? openShared(path) : openDb(path);
        ASSERT_NE(h, nullptr) << mode;
        std::string shm = shmName(h), sem = semName(h);
        EXPECT_EQ(get(h, "synced"), "yes");
        EXPECT_EQ(get(h, "later7"), "<missing>");
        EXPECT_EQ(scan(h).size(), 101u);
        EXPECT_EQ(faults(h), "");
        // A private opener removed the dead segment; a shared one filled it afresh.
        EXPECT_EQ(objectExists(shm), mode == BDB_SHARED);
        EXPECT_EQ(objectExists(sem), mode == BDB_SHARED);
        ASSERT_EQ(bdb_close(h), 0);
        EXPECT_FALSE(objectExists(shm));
        EXPECT_FALSE(objectExists(sem));
    }
}

TEST(Shared, ObjectsOfAnotherOwnerAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to make objects of another owner";
    ScratchDir dir;
    std::string path = dir.file("owner.db");
    ASSERT_EQ(bdb_create(path.c_str(), BDB_SHARED, nullptr), 0);
    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    uint32_t hash = h->pathHash;
    bdb_close(h);
    struct Case {
        const char *suffix;
        int code;
    } cases[] = {{".sem", BDB_ERR_SEM_ACCESS}, {".shm", BDB_ERR_SHM_ACCESS}};
    for (const Case &c : cases) {
        std::string name = bdb::objectName(hash, c.suffix);
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, 1, 1), 0);
        close(fd);
        gFailures.clear();
        int error = 0;
        EXPECT_EQ(openShared(path, &error), nullptr) << c.suffix;
        EXPECT_EQ(error, c.code) << c.suffix;
        bool mapped = false;
        for (const Failure &f : gFailures)
            mapped = mapped || f.step.rfind("Mapped system error: 13 to bdb error:", 0) == 0;
        EXPECT_TRUE(mapped) << c.suffix;
        ASSERT_FALSE(gFailures.empty());
        EXPECT_EQ(gFailures.back().step, "Failed to attach shared memory resource");
        shm_unlink(bdb::objectName(hash, ".shm").c_str());
        shm_unlink(bdb::objectName(hash, ".sem").c_str());
    }
}
