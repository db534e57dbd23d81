// Processes sharing one file: two that allocate and free at once never get
// the same bytes, and a process killed at any moment leaves a file whose
// allocator lock is free at once and whose store is sound.
#include "irtest.h"

#include "irsys.h"
#include "veqwait.h"

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct HeldBlock {
    uint32_t iid;
    uint32_t length;
    uint32_t stamp;
};

// The record a worker writes into a block it holds: a head, then bytes
// that only this block of this worker carries.
std::vector<char> pattern(const HeldBlock &b) {
    Image record;
    record.words({b.length, static_cast<uint32_t>(IR_TAG_VARIABLE), b.iid, b.stamp});
    for (uint32_t i = 16; i < b.length; ++i)
        record.bytes.push_back(static_cast<char>((b.stamp * 131 + i * 7) >> 3));
    return record.bytes;
}

// Runs an operation until it succeeds: an allocator lock that another
// worker holds longer than the operation waits for makes it fail.
template <typename Op> bool retry(Op op) {
    return veqtest::eventually(op, std::chrono::microseconds(0));
}
// Allocates and frees random sizes for a number of rounds (forever when
// rounds is negative), checking every block's pattern before freeing it;
// at the end frees what it holds. 0, or the number of the failed check.
int worker(const std::string &path, uint32_t seed, int rounds, int readyFd) {
    TestFile file(path);
    std::mt19937 random(seed);
    std::vector<HeldBlock> held;
    uint32_t stamp = seed << 20;
    if (readyFd >= 0) {
        (void)!write(readyFd, "r", 1);
        close(readyFd);
    }
    auto release = [&](size_t i) {
        HeldBlock b = held[i];
        std::vector<char> buffer(b.length);
        uint32_t length = b.length;
        if (irRead(file.stream(), b.iid, buffer.data(), &length) != 0 || buffer != pattern(b))
            return 13;
        if (!retry([&] { return irFree(&file, file.ev(), b.iid) == 0; }))
            return 14;
        held.erase(held.begin() + static_cast<long>(i));
        return 0;
    };
    for (int round = 0; rounds < 0 || round < rounds; ++round) {
        if (held.empty() || (held.size() < 16 && random() % 2)) {
            HeldBlock b{0, 16 + static_cast<uint32_t>(random() % 240), ++stamp};
            if (!retry([&] { return (b.iid = irMalloc(&file, file.ev(), b.length)) != 0; }))
                return 10;
            for (const HeldBlock &h : held)
                if (b.iid < h.iid + h.length && h.iid < b.iid + b.length)
                    return 11;
            held.push_back(b);
            if (irWrite(&file, file.ev(), b.iid, pattern(b).data()) != 0)
                return 12;
        } else if (int rc = release(random() % held.size())) {
            return rc;
        }
    }
    while (!held.empty())
        if (int rc = release(held.size() - 1))
            return rc;
    return 0;
}

int ircheck(const std::string &path, std::string *output) { return runProgram({IRCHECK_PROGRAM, path}, output); }

TEST(E2EStress, TwoProcessesNeverGetTheSameBytes) {
    TempDir dir;
    std::string path = dir.path("shared.ir");
    writeFile(path, Image::header().bytes);
    std::fflush(nullptr);
    pid_t children[2];
    for (uint32_t i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0)
            _exit(worker(path, i + 1, 3000, -1));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a worker's check failed";
    }
    std::string output;
    EXPECT_EQ(ircheck(path, &output), 0) << output;
    EXPECT_EQ(output, "") << "everything was freed: no leak either";
}

TEST(E2EStress, AProcessKilledAtAnyMomentLeavesASoundFile) {
    TempDir dir;
    std::string path = dir.path("killed.ir");
    writeFile(path, Image::header().bytes);
    int kills = 200;
    if (const char *setting = std::getenv("VEQ_IR_KILLS"))
        kills = std::atoi(setting);
    std::mt19937 random(7);
    for (int i = 0; i < kills; ++i) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            _exit(worker(path, static_cast<uint32_t>(i + 1), -1, ready[1]));
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(random() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself with " << WEXITSTATUS(status);

        TestFile file(path);
        ASSERT_EQ(irLockAllocator(file.stream()), 0) << "kill " << i << ": the lock outlived its process";
        ASSERT_EQ(irUnlockAllocator(file.stream()), 0);
        std::string output;
        ASSERT_EQ(ircheck(path, &output), 0) << "kill " << i << ":\n" << output;
    }
}

} // namespace
