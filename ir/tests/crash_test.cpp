// Every prefix of the writes an allocation or a free makes, as a process
// killed between two writes leaves it: the blocks still tile the file, the
// free list holds only free blocks, and no block another caller holds is
// free or damaged. Each operation is run once for every count of writes that
// succeed before the rest fail, on a copy of the file, then for real.
#include "irtest.h"

#include <cerrno>
#include <random>
#include <unistd.h>

namespace {

int g_writesLeft = -1; // -1: no failure planned
bool g_cut = false;    // a write was refused: the "process" is gone

ssize_t cutPwrite(int fd, const void *buffer, size_t count, off_t offset) {
    if (g_cut || g_writesLeft == 0) {
        g_cut = true;
        errno = EIO;
        return -1;
    }
    if (g_writesLeft > 0)
        --g_writesLeft;
    return ::pwrite(fd, buffer, count, offset);
}

int cutFtruncate(int fd, off_t length) {
    if (g_cut) {
        errno = EIO;
        return -1;
    }
    return ::ftruncate(fd, length);
}

struct Held {
    uint32_t iid;
    uint32_t length;
};

// The record a caller writes into a block it holds.
std::vector<char> recordFor(const Held &held) {
    Image record;
    record.words({held.length, static_cast<uint32_t>(IR_TAG_VARIABLE), held.iid, 0});
    record.zeros(held.length - 16);
    return record.bytes;
}

TEST(CrashPoints, EveryPrefixOfAnOperationsWritesLeavesASoundFile) {
    TempDir dir;
    std::string path = dir.path("crash.ir");
    writeFile(path, Image::header().bytes);
    TestFile file(path);
    std::mt19937 random(20240611);
    std::vector<Held> held;
    unsigned crashes = 0;

    for (int op = 0; op < 300; ++op) {
        bool allocate = held.empty() || (held.size() < 24 && random() % 3 != 0);
        // Now and then a block over several pages, appended a page at a time.
        uint32_t length = 16 + static_cast<uint32_t>(random() % 10 ? random() % 120 : random() % 9000);
        size_t victim = held.empty() ? 0 : random() % held.size();
        for (int writes = 0;; ++writes) {
            std::vector<char> before = readFile(path);
            g_writesLeft = writes;
            g_cut = false;
            veqir::irIoHooks.pwrite = cutPwrite;
            veqir::irIoHooks.ftruncate = cutFtruncate;
            uint32_t iid = 0;
            boolean freed = 1;
            if (allocate)
                iid = irMalloc(&file, file.ev(), length);
            else
                freed = irFree(&file, file.ev(), held[victim].iid);
            veqir::irIoHooks.pwrite = ::pwrite;
            veqir::irIoHooks.ftruncate = ::ftruncate;

            if (!g_cut) {
                // Every write went through: the operation is done.
                if (allocate) {
                    ASSERT_NE(iid, 0u);
                    held.push_back({iid, length});
                    ASSERT_EQ(irWrite(&file, file.ev(), iid, recordFor(held.back()).data()), 0);
                } else {
                    ASSERT_EQ(freed, 0);
                    held.erase(held.begin() + static_cast<long>(victim));
                }
                break;
            }
            ++crashes;
            EXPECT_TRUE(allocate ? iid == 0 : freed == 1);
            std::vector<char> after = readFile(path);
            CheckResult check = checkImage(after);
            ASSERT_EQ(check.counts.errors, 0u) << "op " << op << " cut after " << writes << " writes\n"
                                               << joined(check.lines);
            for (size_t i = 0; i < held.size(); ++i) {
                if (!allocate && i == victim)
                    continue;
                std::vector<char> record = recordFor(held[i]);
                ASSERT_TRUE(std::equal(record.begin(), record.end(), after.begin() + held[i].iid))
                    << "op " << op << " cut after " << writes << " writes damaged the block at " << held[i].iid;
            }
            writeFile(path, before);
        }
    }
    EXPECT_GT(crashes, 300u);
    CheckResult check = checkFile(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

} // namespace
