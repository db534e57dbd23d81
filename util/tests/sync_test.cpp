// Counting events and reader-writer locks: scripted scenarios in which each
// actor is a thread, cancelled waits, and stress runs. A thread is known to
// sleep in a wait once the record's counts, read under its mutex, say so;
// nothing here depends on timing, and a lost wake-up shows as a hang.
#include "vequsync.h"
#include "vequthrd.h"
#include "syncrecords.h"
#include "veq.h"

#include "kernelallocfaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The record's own mutex guards its counts, so a value read here is consistent with the updates
// the sync code makes under that mutex. The answer is a copy.
template <typename Record, typename Read> auto readUnderMutex(Record *record, Read read) {
    pthread_mutex_lock(&record->mutex);
    auto value = read(*record);
    pthread_mutex_unlock(&record->mutex);
    return value;
}

// Spins with yield and no timeout. A condition that never becomes true hangs the test.
template <typename Condition> void waitUntil(Condition condition) {
    while (!condition())
        std::this_thread::yield();
}

// One thread that takes the lock (or waits on the event) and, for a lock,
// holds it until told to let go. Started through the thread service, so that
// it can be killed.
struct Actor {
    enum Kind { kReader, kWriter, kWaiter } kind;
    veqRWLockHandle lock = nullptr;
    veqEventHandle event = nullptr;
    // holding goes true after the lock call returns, even when that call failed. letGo is the only
    // way the actor leaves its hold, and result stays -99 until run stores a code.
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> finished{false};
    std::atomic<int> result{-99};
    // A handle of 0 means the thread was never started or has already been joined.
    veqThreadHandle handle = 0;

    static void run(void *raw) {
        auto *actor = static_cast<Actor *>(raw);
        if (actor->kind == kWaiter) {
            actor->result = veqWaitEvent(actor->event);
        } else {
            // On a failed lock call, result takes that call's code and no unlock is attempted.
            int rc = actor->kind == kReader ? veqRwReaderLock(actor->lock) : veqRwWriterLock(actor->lock);
            actor->holding = true;
            waitUntil([&] { return actor->letGo.load(); });
            actor->holding = false;
            actor->result = rc == 0 ? veqRwUnLock(actor->lock) : rc;
        }
        actor->finished = true;
    }
    void start() { ASSERT_EQ(VEQStartThread(&handle, run, this, 0, 0), 0); }
    void join() {
        if (handle != 0) {
            // std::exchange zeroes the handle, so a second join does nothing; expectReleased and
            // kill rely on this.
            EXPECT_EQ(VEQThreadJoin(std::exchange(handle, 0), nullptr), 0);
        }
    }
    void release() {
        letGo = true;
        join();
        EXPECT_EQ(result, 0);
    }
    // A killed thread never reaches the end of run, so finished is set here to stop TearDown from
    // reporting it as asleep.
    void kill() {
        ASSERT_EQ(VEQKillThread(handle), 0);
        join();
        finished = true;
    }
};

class EventThreads : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(veqCreateEvent(&event_), 0); }
    void TearDown() override {
        // Every waiter must have finished by then, whether woken or killed.
        for (auto &actor : waiters_)
            if (!actor->finished)
                ADD_FAILURE() << "a waiter is still asleep";
        EXPECT_EQ(veqDestroyEvent(event_), 0);
    }
    int32_t sleepers() { return readUnderMutex(event_, [](veqEvent &e) { return e.sleepers; }); }
    int32_t pending() { return readUnderMutex(event_, [](veqEvent &e) { return e.pending; }); }
    // A waiter that is asleep in veqWaitEvent when this returns.
    Actor &sleepingWaiter() {
        // The count is taken before start and this waiter is awaited as the next sleeper. That
        // holds only while no other waiter starts at the same moment.
        int32_t before = sleepers();
        waiters_.push_back(std::make_unique<Actor>());
        Actor &actor = *waiters_.back();
        actor.kind = Actor::kWaiter;
        actor.event = event_;
        actor.start();
        waitUntil([&] { return sleepers() == before + 1; });
        return actor;
    }
    int finishedWaiters() {
        int count = 0;
        for (auto &actor : waiters_)
            count += actor->finished ? 1 : 0;
        return count;
    }
    // Waits until `count` more waiters have returned, then sees that the
    // others still sleep.
    void expectReleased(int count, int &released) {
        // released is cumulative within a case. Finished waiters are joined, and the rest must
        // still be counted as sleepers in the record.
        released += count;
        waitUntil([&] { return finishedWaiters() >= released; });
        for (auto &actor : waiters_)
            if (actor->finished)
                actor->join();
        EXPECT_EQ(sleepers(), static_cast<int32_t>(waiters_.size()) - released);
        EXPECT_EQ(finishedWaiters(), released);
    }

    veqEventHandle event_ = nullptr;
    std::vector<std::unique_ptr<Actor>> waiters_;
};

// Steps: S signal, B broadcast, R reset, W a wait that must return at once,
// Z a waiter that must fall asleep, a digit: that many sleeping waiters wake,
// p and a digit: the signals pending.
TEST_F(EventThreads, ScriptedSignalsBroadcastsAndResets) {
    struct Case {
        const char *name;
        const char *steps;
    } cases[] = {
        {"two signals serve two later waits; a third sleeps until the next signal", "SSWWZS1"},
        {"one signal wakes one of two sleepers", "ZZS1S1"},
        {"a broadcast wakes every sleeper and lets later waits through until reset", "ZZB2WWRZS1"},
        {"a broadcast consumes no pending signal", "SBWWWp1RZS1"},
        {"a reset drops pending signals", "SSRZS1"},
        {"signals given during a broadcast are dropped by the reset", "BSSRZZS1S1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset event with no waiters, so pending signals and broadcast
        // state from the last case cannot leak in. For example, "SSWWZS1" leaves 2 pending, which
        // the two waits take; Z then sleeps until the last S wakes one waiter.
        ASSERT_EQ(veqResetEvent(event_), 0);
        int released = 0;
        for (const char *step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 'S': EXPECT_EQ(veqSignalEvent(event_), 0); break;
            case 'B': EXPECT_EQ(veqBroadcastEvent(event_), 0); break;
            case 'R': EXPECT_EQ(veqResetEvent(event_), 0); break;
            case 'W': EXPECT_EQ(veqWaitEvent(event_), 0); break;
            case 'Z': sleepingWaiter(); break;
            // The 'p' step consumes the digit that follows it.
            case 'p': EXPECT_EQ(pending(), *++step - '0'); break;
            default: expectReleased(*step - '0', released); break;
            }
        }
        EXPECT_EQ(pending(), 0);
        // Destroying the actors is safe only because each was joined by expectReleased.
        waiters_.clear();
    }
}

TEST_F(EventThreads, StressEverySignalIsConsumedOnce) {
    // Four waiting and four signalling threads each run 3000 times. A signal lost or merged with
    // another leaves a waiter asleep and the join hangs; a signal handed out twice leaves pending
    // above 0.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                // An ASSERT inside a lambda returns only from that lambda, not from the test.
                ASSERT_EQ(veqWaitEvent(event_), 0);
                ++consumed;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_EQ(veqSignalEvent(event_), 0);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(consumed, kThreads * kPerThread);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(sleepers(), 0);
}

TEST(EventCreationThreads, ExhaustedMemoryGivesCode8AndNoEvent) {
    // The handle starts non-null so that the test shows creation writes nullptr on failure.
    veqEventHandle event = reinterpret_cast<veqEventHandle>(1);
    int rc = 0;
    {
        veqtest::KernelAllocations kernel;
        kernel.failAll();
        rc = veqCreateEvent(&event);
    }
    // Failure gives code 8, both as the return value and as the per-thread error.
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(veqGetPerThreadError(), 8);
    EXPECT_EQ(event, nullptr);
}

class RWLockThreads : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(veqCreateRWLock(&lock_), 0); }
    void TearDown() override { EXPECT_EQ(veqDestroyRWLock(lock_), 0); }

    // Copies the whole record under its mutex, so state and every count come from one moment.
    veqRWLock counts() { return readUnderMutex(lock_, [](veqRWLock &l) { return l; }); }

    Actor &actor(const std::string &name) {
        for (auto &[n, a] : actors_)
            if (n == name)
                return *a;
        ADD_FAILURE() << "no actor " << name;
        return *actors_.front().second;
    }
    // The first letter of the name picks the kind: R for a reader, anything else for a writer.
    void request(const std::string &name) {
        actors_.emplace_back(name, std::make_unique<Actor>());
        Actor &a = *actors_.back().second;
        a.kind = name[0] == 'R' ? Actor::kReader : Actor::kWriter;
        a.lock = lock_;
        a.start();
    }
    // Waits until the expected actors hold the lock and every other live one
    // holds it or sleeps in its wait; then no other may hold it.
    void expectHolders(const std::string &expected) {
        // The hold is settled once the expected actors hold the lock and each live actor either
        // holds it or is counted in the record as a sleeping reader or a waiting writer. Only then
        // does the exact holder check follow.
        waitUntil([&] {
            veqRWLock l = counts();
            int live = 0;
            int held = 0;
            bool expectedHold = true;
            for (auto &[name, a] : actors_) {
                if (a->finished)
                    continue;
                ++live;
                held += a->holding ? 1 : 0;
                if (expected.find(name) != std::string::npos && !a->holding)
                    expectedHold = false;
            }
            return expectedHold && held + l.sleepingReaders + l.waitingWriters == live;
        });
        for (auto &[name, a] : actors_)
            EXPECT_EQ(a->holding.load(), expected.find(name) != std::string::npos) << name;
    }

    veqRWLockHandle lock_ = nullptr;
    std::vector<std::pair<std::string, std::unique_ptr<Actor>>> actors_;
};

// Each step: "+X" actor X requests (R... read, W... write), "-X" X lets go;
// then the actors that must hold the lock.
TEST_F(RWLockThreads, ScriptedHandOver) {
    struct Step {
        const char *action;
        const char *holders;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"readers share; a writer waits for the last of them, and readers after it wait too",
         {{"+R1", "R1"}, {"+R2", "R1 R2"}, {"+W1", "R1 R2"}, {"+R3", "R1 R2"}, {"-R1", "R2"}, {"-R2", "W1"},
          {"-W1", "R3"}, {"-R3", ""}}},
        {"a leaving writer hands over to a waiting writer before waiting readers",
         {{"+W1", "W1"}, {"+R1", "W1"}, {"+W2", "W1"}, {"+R2", "W1"}, {"-W1", "W2"}, {"-W2", "R1 R2"},
          {"-R1", "R2"}, {"-R2", ""}}},
        {"a writer waits for a writer, readers for both",
         {{"+W1", "W1"}, {"+W2", "W1"}, {"+R1", "W1"}, {"-W1", "W2"}, {"+W3", "W2"}, {"-W2", "W3"},
          {"-W3", "R1"}, {"-R1", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.action);
            // Drops the leading '+' or '-' to get the actor's name.
            std::string name = step.action + 1;
            if (step.action[0] == '+')
                request(name);
            else
                actor(name).release();
            expectHolders(step.holders);
        }
        veqRWLock l = counts();
        // Every case ends with all actors released, so the lock must be free with no active
        // readers before the next case.
        EXPECT_EQ(l.state, kLockFree);
        EXPECT_EQ(l.activeReaders, 0);
        actors_.clear();
    }
}

// Readers and writers at random: no writer overlaps anyone, and a writer
// that leaves while writers wait is followed by a writer.
TEST_F(RWLockThreads, StressExclusionAndHandOver) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 1500;
    struct Entry {
        bool writer;
        bool writersWaitedAtRelease;
    };
    // Each round of each thread writes one slot, taken through next, so kThreads * kRounds slots
    // are exactly filled.
    std::vector<Entry> log(kThreads * kRounds);
    std::atomic<int> next{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned seed = 12345u + static_cast<unsigned>(t);
            for (int i = 0; i < kRounds; ++i) {
                // A linear congruential step per thread. Bits 16 and up pick a writer in about one
                // round of four.
                seed = seed * 1103515245u + 12345u;
                bool writer = (seed >> 16) % 4 == 0;
                if (writer) {
                    ASSERT_EQ(veqRwWriterLock(lock_), 0);
                    // fetch_add answers the previous count, so any value other than 0, or a reader
                    // inside, means two threads are inside at once.
                    if (writersInside.fetch_add(1) != 0 || readersInside != 0)
                        ++overlaps;
                    int at = next.fetch_add(1);
                    // Read while the write lock is held: whether writers were queued as this
                    // writer leaves. In that case the next entry in the log must be a writer.
                    bool waited = readUnderMutex(lock_, [](veqRWLock &l) { return l.waitingWriters > 0; });
                    log[at] = {true, waited};
                    --writersInside;
                } else {
                    ASSERT_EQ(veqRwReaderLock(lock_), 0);
                    ++readersInside;
                    if (writersInside != 0)
                        ++overlaps;
                    log[next.fetch_add(1)] = {false, false};
                    --readersInside;
                }
                ASSERT_EQ(veqRwUnLock(lock_), 0);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps, 0);
    int handOvers = 0;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].writer && log[i].writersWaitedAtRelease) {
            ++handOvers;
            EXPECT_TRUE(log[i + 1].writer) << "a reader came in at " << i + 1;
        }
    }
    // Records how many hand-overs occurred, which shows whether the check at the end of the log
    // ever ran.
    RecordProperty("handOvers", handOvers);
    veqRWLock l = counts();
    EXPECT_EQ(l.state, kLockFree);
    EXPECT_EQ(l.waitingWriters + l.sleepingReaders + l.activeReaders, 0);
}

TEST(RWLockCreationThreads, ExhaustedMemoryGivesCode1AndNoLock) {
    veqRWLockHandle lock = reinterpret_cast<veqRWLockHandle>(1);
    int rc = 0;
    {
        veqtest::KernelAllocations kernel;
        kernel.failAll();
        rc = veqCreateRWLock(&lock);
    }
    // Lock creation reports code 1 for the same exhaustion that gives events code 8.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(veqGetPerThreadError(), 1);
    EXPECT_EQ(lock, nullptr);
}

// A destroy that the system refuses says so, and leaves a lock that works.
TEST(RWLockCreationThreads, RefusedDestroyKeepsTheLock) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "destroying a held mutex is what ThreadSanitizer reports";
#endif
    veqRWLockHandle lock = nullptr;
    ASSERT_EQ(veqCreateRWLock(&lock), 0);
    // Holding the record's mutex makes the system refuse the destroy with EBUSY. Once it is
    // unlocked, the same lock still takes a writer and is then destroyed.
    pthread_mutex_lock(&lock->mutex);
    int rc = veqDestroyRWLock(lock);
    pthread_mutex_unlock(&lock->mutex);
    EXPECT_EQ(rc, EBUSY);
    EXPECT_EQ(veqGetPerThreadError(), EBUSY);
    EXPECT_EQ(veqRwWriterLock(lock), 0);
    EXPECT_EQ(veqRwUnLock(lock), 0);
    EXPECT_EQ(veqDestroyRWLock(lock), 0);
}

// A killed waiter leaves the record as if it had never waited.
TEST_F(EventThreads, KilledWaiterLeavesTheEventWorking) {
    Actor &doomed = sleepingWaiter();
    doomed.kill();
    EXPECT_EQ(sleepers(), 0);
    EXPECT_EQ(veqSignalEvent(event_), 0);
    EXPECT_EQ(veqWaitEvent(event_), 0);
    // released starts at 1 because the killed waiter already counts as finished. After the second
    // waiter wakes, the record must show 0 sleepers.
    int released = 1;
    sleepingWaiter();
    EXPECT_EQ(veqSignalEvent(event_), 0);
    expectReleased(1, released);
}

TEST_F(RWLockThreads, KilledReaderLeavesTheLockWorking) {
    request("W1");
    expectHolders("W1");
    request("R1");
    expectHolders("W1");
    Actor &doomed = actor("R1");
    doomed.kill();
    // R1 was sleeping behind W1, and killing it must remove it from the sleeping readers count.
    EXPECT_EQ(counts().sleepingReaders, 0);
    actor("W1").release();
    request("R2");
    expectHolders("R2");
    actor("R2").release();
    request("W2");
    expectHolders("W2");
    actor("W2").release();
}

// A killed writer no longer keeps readers out, nor the next writer waiting.
TEST_F(RWLockThreads, KilledWriterLeavesTheLockWorking) {
    request("R1");
    expectHolders("R1");
    request("W1");
    expectHolders("R1");
    // R2 waits behind the waiting writer W1 even while R1 reads. Killing W1 must let R2 join R1
    // and clear the waiting writer count.
    request("R2");
    expectHolders("R1");
    Actor &doomed = actor("W1");
    doomed.kill();
    expectHolders("R1 R2");
    EXPECT_EQ(counts().waitingWriters, 0);
    request("W2");
    expectHolders("R1 R2");
    actor("R1").release();
    actor("R2").release();
    expectHolders("W2");
    actor("W2").release();
}

} // namespace
