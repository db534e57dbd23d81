// The thread service's own routines, called through their variables as
// every caller does.
#include "vequthrd.h"
#include "veq.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>

namespace {

// Shared between a test and the thread it starts: the thread fills every field, then sets done
// last.
struct Probe {
    std::atomic<bool> done{false};
    // Left at -1 and 0 when the thread cannot read its own attributes, so a failed read makes the
    // detach and stack checks fail instead of passing by chance.
    int detachState = -1;
    size_t stackSize = 0;
    int printed = 0;
    veqThreadHandle serviceId = 0;
    veqThreadHandle kernelId = 0;
};

// Reads the calling thread's actual attributes through pthread_getattr_np, which shows how the
// service really created it rather than what was requested.
void inspectSelf(Probe *probe) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &probe->detachState);
        pthread_attr_getstacksize(&attr, &probe->stackSize);
        pthread_attr_destroy(&attr);
    }
}

// The thread body that the tests start. The printf count shows that formatted output ran on the
// thread's stack.
void recordThread(void *raw) {
    auto *probe = static_cast<Probe *>(raw);
    inspectSelf(probe);
    VEQGetThreadHandle(&probe->serviceId);
    probe->kernelId = static_cast<veqThreadHandle>(VEQGetThreadId());
    probe->printed = std::printf("thread on a small stack: %s %.3f\n", "printf", 2.5);
    std::fflush(stdout);
    // Stored last: a sequentially consistent atomic store, so once waitDone sees true, all the
    // fields written above are visible too.
    probe->done = true;
}

// Polls the thread's done flag for a detached thread, which cannot be joined.
void waitDone(const Probe &probe) {
    while (!probe.done)
        VEQYieldThread();
}

TEST(ThreadServiceThreads, JoinableThreadRunsToTheEndBeforeJoinReturns) {
    Probe probe;
    veqThreadHandle handle = 0;
    // A non-null handle pointer asks for a joinable thread.
    ASSERT_EQ(VEQStartThread(&handle, recordThread, &probe, 0, 0), 0);
    EXPECT_EQ(VEQThreadJoin(handle, nullptr), 0);
    EXPECT_TRUE(probe.done);
    EXPECT_EQ(probe.detachState, PTHREAD_CREATE_JOINABLE);
}

TEST(ThreadServiceThreads, NullHandlePointerLeavesADetachedThread) {
    Probe probe;
    // With no handle to join, the only way to know the thread has finished is to wait on done.
    ASSERT_EQ(VEQStartThread(nullptr, recordThread, &probe, 0, 0), 0);
    waitDone(probe);
    EXPECT_EQ(probe.detachState, PTHREAD_CREATE_DETACHED);
}

TEST(ThreadServiceThreads, SmallStackRequestIsRaisedSoPrintfRuns) {
    Probe probe;
    veqThreadHandle handle = 0;
    // A request of 8192 bytes for the stack; the thread's real stack must still be at least
    // PTHREAD_STACK_MIN.
    ASSERT_EQ(VEQBeginThread(&handle, recordThread, &probe, 0, 8192), 0);
    ASSERT_EQ(VEQThreadJoin(handle, nullptr), 0);
    EXPECT_GT(probe.printed, 0);
    EXPECT_GE(probe.stackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
}

TEST(ThreadServiceThreads, ThreadHandleIsTheKernelsIdentifier) {
    Probe probe;
    veqThreadHandle handle = 0;
    ASSERT_EQ(VEQStartThread(&handle, recordThread, &probe, 0, 0), 0);
    ASSERT_EQ(VEQThreadJoin(handle, nullptr), 0);
    EXPECT_EQ(probe.serviceId, probe.kernelId);
    veqThreadHandle mine = 0;
    EXPECT_EQ(VEQGetThreadHandle(&mine), 0);
    EXPECT_EQ(mine, static_cast<veqThreadHandle>(VEQGetThreadId()));
    // The main thread's identifier must differ from the worker's, so the two equalities above are
    // not trivially true.
    EXPECT_NE(mine, probe.serviceId);
}

// VEQEndThread must not return, so the store below never happens. The join still reports 0.
void endEarly(void *raw) {
    VEQEndThread();
    static_cast<Probe *>(raw)->done = true;
}

TEST(ThreadServiceThreads, EndThreadLeavesTheProcedureAtOnce) {
    Probe probe;
    veqThreadHandle handle = 0;
    ASSERT_EQ(VEQStartThread(&handle, endEarly, &probe, 0, 0), 0);
    EXPECT_EQ(VEQThreadJoin(handle, nullptr), 0);
    EXPECT_FALSE(probe.done);
}

struct StartCall {
    veqThreadProc *procedure = nullptr;
    void *argument = nullptr;
    size_t stackSize = 0;
};
StartCall g_lastStart;

// Starts no thread. It only records what it was given and hands back handle 77; the flags argument
// is ignored.
int recordingStart(veqThreadHandle *handle, veqThreadProc *procedure, void *argument, uintptr_t, size_t stackSize) {
    g_lastStart = {procedure, argument, stackSize};
    *handle = 77;
    return 0;
}

TEST(ThreadServiceThreads, ReplacementInTheVariableServesCallers) {
    // At the start both entry names hold the same routine.
    veqTP_StartThread *own = VEQStartThread;
    EXPECT_EQ(VEQBeginThread, own);
    VEQStartThread = recordingStart;
    Probe probe;
    veqThreadHandle handle = 0;
    int rc = VEQStartThread(&handle, recordThread, &probe, 0, 4096);
    // Restored before the checks so that later tests use the real routine.
    VEQStartThread = own;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(g_lastStart.procedure, recordThread);
    EXPECT_EQ(g_lastStart.argument, &probe);
    EXPECT_EQ(g_lastStart.stackSize, 4096u);
    // No thread ran, so the probe was never touched.
    EXPECT_FALSE(probe.done);
}

TEST(ThreadServiceThreads, EmptyEntriesSucceedAndWriteNothing) {
    // A value the entries must neither overwrite through out nor fail on when passed as a handle.
    constexpr veqSemHandle kUntouched = 0x5A5A;
    veqSemHandle out = kUntouched;
    veqTP_SemCreate *creators[] = {VEQCreateEventSem};
    for (veqTP_SemCreate *entry : creators)
        EXPECT_EQ(entry(&out), 0);
    veqTP_SharedSemOpen *openers[] = {VEQCreateSharedEventSem, VEQOpenSharedEventSem, VEQCreateSharedMutexSem,
                                      VEQOpenSharedMutexSem};
    for (veqTP_SharedSemOpen *entry : openers)
        EXPECT_EQ(entry(&out, "name"), 0);
    EXPECT_EQ(out, kUntouched);
    veqTP_SemOp *operations[] = {VEQGetMutexOwner,       VEQDestroyEventSem,       VEQPostEventSem,
                                 VEQWaitEventSem,        VEQCloseSharedEventSem,   VEQDestroySharedEventSem,
                                 VEQPostSharedEventSem,  VEQWaitSharedEventSem,    VEQCloseSharedMutexSem,
                                 VEQDestroySharedMutexSem, VEQRequestSharedMutexSem, VEQReleaseSharedMutexSem};
    for (veqTP_SemOp *entry : operations)
        EXPECT_EQ(entry(kUntouched), 0);
    EXPECT_EQ(VEQThreadDetach(kUntouched), 0);
}

} // namespace
