// Thread groups: the handles that threads of one process open on one file
// with thread values share one descriptor, one segment and one mutex, in
// private and in shared mode.
#include "support.h"

#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace bttest;

namespace {

// Every member opens read-write in the same mode; the thread value is what ties handles of one
// process together, so callers pass a distinct nonzero value for each thread.
bdb_handle *openMember(const std::string &path, int mode, uintptr_t thread) {
    bdb_options options = {0, nullptr, recordFailure};
    return bdb_open(path.c_str(), 0, BDB_READWRITE, mode, &options, thread, nullptr);
}

// F_GETFD fails with -1 once fd names no open descriptor, so this tells whether the group's shared
// descriptor is still open after a member closes.
bool fdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

} // namespace

TEST(GroupsThreads, ThreadsShareOneDescriptorUntilTheLastCloses) {
    for (int mode : {BDB_PRIVATE, BDB_SHARED}) {
        ScratchDir dir;
        std::string path = dir.file("group.db");
        // The file is created before any thread starts, so every member opens a file that already
        // exists.
        ASSERT_EQ(bdb_create(path.c_str(), mode, nullptr), 0);
        // More members than one step of the group's table holds.
        constexpr int kThreads = 7, kKeys = 300;
        std::vector<bdb_handle *> handles(kThreads, nullptr);
        std::vector<int> failures(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread writes only its own slots of handles and failures, and the main thread
            // reads them only after the joins, so no lock guards them.
            threads.emplace_back([&, t] {
                bdb_handle *h = openMember(path, mode, uintptr_t(t + 1));
                handles[size_t(t)] = h;
                // One key in 40 (i = 0, 40, …, 280: eight per thread) gets a 1200-byte value and
                // the rest get 20 bytes; each nonzero put result counts as one failure.
                for (int i = 0; h != nullptr && i < kKeys; ++i)
                    failures[size_t(t)] += put(h, "t" + std::to_string(t) + "-" + std::to_string(i), bytes(i % 40 == 0 ? 1200 : 20, 'g')) != 0;
                failures[size_t(t)] += h != nullptr && bdb_sync(h) != 0;
            });
        }
        for (std::thread &t : threads)
            t.join();
        int fd = -1;
        for (int t = 0; t < kThreads; ++t) {
            bdb_handle *h = handles[size_t(t)];
            ASSERT_NE(h, nullptr) << mode << " " << t;
            EXPECT_EQ(failures[size_t(t)], 0) << mode << " " << t;
            // The first handle's descriptor becomes the one that every other member must show.
            if (fd < 0)
                fd = h->fd;
            EXPECT_EQ(h->fd, fd) << mode << " " << t;
            EXPECT_NE(bdb_get_threadid(h), 0u);
            if (t > 0) {
                EXPECT_NE(bdb_get_threadid(h), bdb_get_threadid(handles[size_t(t - 1)]));
            }
        }
        // Each member sees every member's records.
        EXPECT_EQ(scan(handles[0]).size(), size_t(kThreads * kKeys)) << mode;
        // "t0-7" has i = 7, which is not a multiple of 40, so its value is the 20-byte one.
        EXPECT_EQ(get(handles[kThreads - 1], "t0-7"), bytes(20, 'g'));
        EXPECT_EQ(faults(handles[0]), "");
        // Closing every member but the last must leave the shared descriptor open after each
        // close.
        for (int t = 0; t + 1 < kThreads; ++t) {
            ASSERT_EQ(bdb_close(handles[size_t(t)]), 0) << mode << " " << t;
            EXPECT_TRUE(fdOpen(fd)) << mode << " " << t;
        }
        EXPECT_EQ(get(handles[kThreads - 1], "t3-100"), bytes(20, 'g'));
        ASSERT_EQ(bdb_close(handles[kThreads - 1]), 0);
        EXPECT_FALSE(fdOpen(fd)) << mode;

        // A handle opened outside the group sees all 7 × 300 = 2100 records, so the members'
        // writes reached the file.
        bdb_handle *h = openDb(path);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(scan(h).size(), size_t(kThreads * kKeys));
        EXPECT_EQ(faults(h), "");
        bdb_close(h);
    }
}

TEST(GroupsThreads, DestroyedFileGoesWithItsLastMember) {
    ScratchDir dir;
    std::string path = dir.file("gone.db");
    ASSERT_EQ(bdb_create(path.c_str(), BDB_PRIVATE, nullptr), 0);
    bdb_handle *first = nullptr, *second = nullptr;
    std::thread([&] { first = openMember(path, BDB_PRIVATE, 1); }).join();
    std::thread([&] { second = openMember(path, BDB_PRIVATE, 2); }).join();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(put(first, "a", "1"), 0);
    ASSERT_EQ(bdb_destroy(first), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(get(second, "a"), "1");
    ASSERT_EQ(bdb_close(second), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}
