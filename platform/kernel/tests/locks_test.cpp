// Mutex semaphores, the thread identifier, the process-wide critical
// section and one-time initialisation, with real threads.
#include "capture.h"

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is not excluded to get in.
constexpr auto kSettle = 50ms;

TEST(MutexSemThreads, ReentrantForItsOwnerAndRefusedToStrangers) {
    // The handle starts at 0, so the non-zero check after creation shows that one was written.
    veqMutexSem sem = 0;
    ASSERT_EQ(VEQCreateMutexSem(&sem), 0);
    ASSERT_NE(sem, 0u);

    EXPECT_EQ(VEQRequestMutexSem(sem), 0);
    // A second request from the holding thread succeeds at once, so it is now held two deep.
    EXPECT_EQ(VEQRequestMutexSem(sem), 0);

    int strangerRelease = -1, strangerDestroy = -1;
    // A thread that does not own the mutex is refused both release and destruction, and the
    // owner's depth stays at two, as the two releases needed below show.
    std::thread stranger([&] {
        strangerRelease = VEQReleaseMutexSem(sem);
        strangerDestroy = VEQDestroyMutexSem(sem);
    });
    stranger.join();
    EXPECT_EQ(strangerRelease, VEQERROR_MutexNotOwner);
    EXPECT_EQ(strangerDestroy, VEQERROR_MutexBusy);

    // Held once more after one release: still the owner's.
    EXPECT_EQ(VEQReleaseMutexSem(sem), 0);
    EXPECT_EQ(VEQDestroyMutexSem(sem), VEQERROR_MutexBusy);
    EXPECT_EQ(VEQReleaseMutexSem(sem), 0);
    // Once fully released the thread is no longer the owner, so a third release is refused; only
    // then may the mutex be destroyed.
    EXPECT_EQ(VEQReleaseMutexSem(sem), VEQERROR_MutexNotOwner);
    EXPECT_EQ(VEQDestroyMutexSem(sem), 0);
}

TEST(MutexSemThreads, ExcludesOtherThreadsUntilFullyReleased) {
    veqMutexSem sem = 0;
    ASSERT_EQ(VEQCreateMutexSem(&sem), 0);
    VEQRequestMutexSem(sem);
    VEQRequestMutexSem(sem);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        VEQRequestMutexSem(sem);
        entered = true;
        VEQReleaseMutexSem(sem);
    });
    // One of the two levels is released; the other thread must still be kept out for the whole
    // settle time.
    VEQReleaseMutexSem(sem);
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(entered);
    // The last release lets the waiting thread in; it is joined before entered is read.
    VEQReleaseMutexSem(sem);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(VEQDestroyMutexSem(sem), 0);
}

// Every round reads the counter, sometimes yields, then writes it back; any lost update would
// leave the total short of 6 × 5000 = 30000.
TEST(MutexSemThreads, ThreadsThatContendLoseNoUpdateAndAllWakeUp) {
    // Enough rounds that threads find the mutex taken and sleep on it, with
    // a plain counter that only the mutex keeps whole (and the thread
    // sanitizer watches).
    constexpr int kThreads = 6, kRounds = 5000;
    veqMutexSem sem = 0;
    ASSERT_EQ(VEQCreateMutexSem(&sem), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // Taken twice and released twice, so nested holding is exercised under contention,
                // and the mutex is free only after the second release.
                VEQRequestMutexSem(sem);
                VEQRequestMutexSem(sem);
                long seen = counter;
                if (round % 512 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                VEQReleaseMutexSem(sem);
                VEQReleaseMutexSem(sem);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(VEQDestroyMutexSem(sem), 0);
}

// A null out-pointer and the handle 0 are refused by every call with the same error.
TEST(MutexSemThreads, NullHandlesAreRefused) {
    EXPECT_EQ(VEQCreateMutexSem(nullptr), VEQERROR_BadArgument);
    EXPECT_EQ(VEQRequestMutexSem(0), VEQERROR_BadArgument);
    EXPECT_EQ(VEQReleaseMutexSem(0), VEQERROR_BadArgument);
    EXPECT_EQ(VEQDestroyMutexSem(0), VEQERROR_BadArgument);
}

TEST(ThreadIdThreads, IsTheLinuxThreadIdAlsoInAForkedChild) {
    // The kernel's identifier equals the Linux thread id and is stable within a thread.
    EXPECT_EQ(VEQGetThreadId(), static_cast<uintptr_t>(gettid()));
    EXPECT_EQ(VEQGetThreadId(), VEQGetThreadId());
    uintptr_t other = 0;
    std::thread([&] { other = VEQGetThreadId(); }).join();
    // Another thread gets a different, non-zero identifier.
    EXPECT_NE(other, VEQGetThreadId());
    EXPECT_NE(other, 0u);

    // The child's only thread has the child's process id as its thread id.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffered output the child inherited; status 0 means its
    // thread id equals its process id.
    if (child == 0)
        _exit(VEQGetThreadId() == static_cast<uintptr_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have exited normally, not by a signal, and with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CriticalSectionThreads, NestsInItsHolderAndExcludesOthers) {
    veqStartCriticalSection();
    // Entered twice by this thread, so two ends are needed before the other thread may enter.
    veqStartCriticalSection();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        veqStartCriticalSection();
        entered = true;
        veqEndCriticalSection();
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(entered);
    // After one end one entry is still open, so the other thread must stay out for a second settle
    // period.
    veqEndCriticalSection();
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(entered) << "one nested entry is still open";
    veqEndCriticalSection();
    other.join();
    EXPECT_TRUE(entered);
}

using CriticalSectionMisuse = KernelCapture;

// KernelCapture collects the kernel's error reports; ending a section never started must give
// exactly one, with the not-in-critical-section code.
TEST_F(CriticalSectionMisuse, EndingWithoutHoldingIsReported) {
    veqEndCriticalSection();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, VEQERROR_NotInCriticalSection);
}

std::atomic<int> g_onceRuns{0};
std::atomic<bool> g_onceFinished{false};

// The 20 ms sleep keeps the routine running while the racing threads call veqInitOnce; the flag
// set at its end lets them check that they did not return early.
void VEQLINK slowOnce(void) {
    ++g_onceRuns;
    std::this_thread::sleep_for(20ms);
    g_onceFinished = true;
}

TEST(InitOnceThreads, RacedBySixteenThreadsRunsOnceAndTheOthersWait) {
    static veqOnce once = VEQ_ONCE_INIT;
    std::atomic<int> sawUnfinished{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            // Every thread spins until go, so all 16 reach veqInitOnce together instead of one
            // finishing first.
            while (!go)
                std::this_thread::yield();
            veqInitOnce(&once, slowOnce);
            // A thread that returns from veqInitOnce before slowOnce has finished is counted; none
            // may.
            if (!g_onceFinished)
                ++sawUnfinished;
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(g_onceRuns, 1);
    EXPECT_EQ(sawUnfinished, 0);

    // A call after completion returns without running the routine again.
    veqInitOnce(&once, slowOnce);
    EXPECT_EQ(g_onceRuns, 1);
}

} // namespace
