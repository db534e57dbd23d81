// The event engine through its own operations: timers across the wrap of
// the tick, the wait table's limit and removal, the socket lists and the
// wait set that watches them, the order of a cycle, the lending of the
// engine lock to a thread that stands in for the dispatcher, and cycles
// run one at a time.
#include "support.h"

#include "veq.xh"
#include "veqwait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace veqdemtest;

namespace {

class EventEngineThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(emEngineInit(), 0);
        emSetTickOffset(0);
    }
    void TearDown() override { emSetTickOffset(0); }
};

// ---- Timers ------------------------------------------------------------

struct Fired {
    std::vector<std::string> *log;
    std::string name;
};

void logFired(void *argument) {
    auto *f = static_cast<Fired *>(argument);
    f->log->push_back(f->name);
}

// Runs the due timers until count have fired.
void fireUntil(const std::vector<std::string> &log, size_t count) {
    veqtest::eventually([&] {
        EngineHold hold;
        emTimerFireDue();
        return log.size() >= count;
    });
}

struct Arming {
    uint32_t ticksBeforeWrap; // 0: the clock as it is
    long interval;
    const char *name;
};

struct TimerOrderCase {
    const char *what;
    std::vector<Arming> armings;
    std::vector<std::string> order;
};

// The offset that puts the tick ticksBeforeWrap milliseconds before 2^32.
uint32_t offsetBeforeWrap(uint32_t ticksBeforeWrap) {
    emSetTickOffset(0);
    return uint32_t(0) - ticksBeforeWrap - emTick();
}

// The timers of a case are due a few milliseconds apart: arming them must
// take less, or a stalled thread (a loaded machine) arms the later ones
// late and the case shows nothing. Such an arming is undone and repeated.
constexpr auto kArmingTime = std::chrono::milliseconds(4);

TEST_F(EventEngineThreads, TimersFireInDueOrderAcrossTheWrapAndAtEqualTicks) {
    const TimerOrderCase cases[] = {
        {"equal ticks fire in the order armed", {{0, 40, "a"}, {0, 40, "b"}, {0, 40, "c"}}, {"a", "b", "c"}},
        {"earlier due first", {{0, 60, "late"}, {0, 20, "early"}}, {"early", "late"}},
        {"due before the wrap fires before due after it",
         {{30, 50, "after"}, {30, 10, "before"}},
         {"before", "after"}},
        {"armed before the wrap fires before one armed after it",
         {{50, 40, "first"}, {0, 5, "second"}},
         {"first", "second"}},
    };
    for (const TimerOrderCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        std::vector<Fired> fired;
        fired.reserve(c.armings.size());
        std::vector<emTimer *> timers;
        auto cancel = [&] {
            EngineHold hold;
            for (emTimer *t : timers)
                emTimerCancel(t);
            timers.clear();
            fired.clear();
            emSetTickOffset(0);
        };
        bool inTime = veqtest::eventually(
            [&] {
                cancel();
                auto start = std::chrono::steady_clock::now();
                for (const Arming &a : c.armings) {
                    // A case that steps over the wrap arms its first timers
                    // just before it and the later ones on the clock moved
                    // past it.
                    if (a.ticksBeforeWrap != 0)
                        emSetTickOffset(offsetBeforeWrap(a.ticksBeforeWrap));
                    else if (c.armings.front().ticksBeforeWrap != 0)
                        emSetTickOffset(offsetBeforeWrap(0) + 2);
                    fired.push_back(Fired{&log, a.name});
                    EngineHold hold;
                    timers.push_back(emTimerAdd(a.interval, logFired, &fired.back()));
                }
                return std::chrono::steady_clock::now() - start < kArmingTime;
            },
            std::chrono::microseconds(0));
        ASSERT_TRUE(inTime);
        for (emTimer *t : timers)
            ASSERT_NE(t, nullptr);
        fireUntil(log, c.order.size());
        EXPECT_EQ(log, c.order);
        cancel();
    }
}

// Many timers over a few due ticks, some cancelled: they fire as a list
// kept sorted by due tick, arrivals behind those of their tick, would fire
// them. Each timer's due tick is known: one armed as the tick moved is
// armed again, so the arming may take any number of ticks (a slow build
// takes several).
TEST_F(EventEngineThreads, ManyTimersFireInTheOrderOfASortedList) {
    constexpr int kCount = 300;
    const long intervals[] = {30, 10, 20, 10, 30, 20, 20};
    std::vector<std::string> log;
    std::vector<Fired> fired(kCount);
    std::vector<emTimer *> timers;
    std::vector<std::pair<uint32_t, int>> expected;
    {
        EngineHold hold;
        for (int i = 0; i < kCount; ++i) {
            fired[size_t(i)] = Fired{&log, std::to_string(i)};
            for (;;) {
                uint32_t tick = emTick();
                emTimer *t = emTimerAdd(intervals[i % 7], logFired, &fired[size_t(i)]);
                ASSERT_NE(t, nullptr);
                if (emTick() == tick) {
                    timers.push_back(t);
                    expected.emplace_back(tick + uint32_t(intervals[i % 7]), i);
                    break;
                }
                emTimerCancel(t);
            }
        }
        for (int i = 5; i < kCount; i += 11) {
            emTimerCancel(timers[size_t(i)]);
            timers[size_t(i)] = nullptr;
        }
    }
    expected.erase(std::remove_if(expected.begin(), expected.end(), [](const auto &e) { return e.second % 11 == 5; }),
                   expected.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> order;
    for (const auto &e : expected)
        order.push_back(std::to_string(e.second));
    fireUntil(log, order.size());
    EXPECT_EQ(log, order);
    EngineHold hold;
    for (emTimer *t : timers)
        emTimerCancel(t);
}

// Records of cancelled timers serve the next armings: a reused record goes
// behind the timers of its tick armed before it, and none of those still
// armed is disturbed. All are armed within one tick.
TEST_F(EventEngineThreads, ReusedTimerRecordsFireInArmingOrder) {
    constexpr int kCount = 40;
    std::vector<std::string> log;
    std::vector<Fired> fired(3 * kCount);
    std::vector<emTimer *> first;
    std::vector<emTimer *> second;
    bool reused = false;
    auto cancelAll = [&] {
        EngineHold hold;
        for (emTimer *t : first)
            emTimerCancel(t);
        for (emTimer *t : second)
            emTimerCancel(t);
        first.clear();
        second.clear();
    };
    for (int attempt = 0; attempt < 50 && second.empty(); ++attempt) {
        EngineHold hold;
        uint32_t before = emTick();
        for (int i = 0; i < kCount; ++i) {
            fired[size_t(i)] = Fired{&log, "a" + std::to_string(i)};
            first.push_back(emTimerAdd(20, logFired, &fired[size_t(i)]));
        }
        std::vector<emTimer *> cancelled;
        for (int i = 0; i < kCount; i += 2) {
            emTimerCancel(first[size_t(i)]);
            cancelled.push_back(first[size_t(i)]);
            first[size_t(i)] = nullptr;
        }
        // Half due at the same tick as the survivors, half before them.
        for (int i = 0; i < kCount; ++i) {
            Fired &f = fired[size_t(kCount + i)];
            f = Fired{&log, (i % 2 ? "b" : "c") + std::to_string(i)};
            second.push_back(emTimerAdd(i % 2 ? 20 : 10, logFired, &f));
            reused = reused || std::find(cancelled.begin(), cancelled.end(), second.back()) != cancelled.end();
        }
        if (emTick() != before)
            cancelAll();
    }
    ASSERT_FALSE(second.empty()) << "the tick never held still";
    EXPECT_TRUE(reused);
    std::vector<std::string> order;
    for (int i = 0; i < kCount; i += 2)
        order.push_back("c" + std::to_string(i));
    for (int i = 1; i < kCount; i += 2)
        order.push_back("a" + std::to_string(i));
    for (int i = 1; i < kCount; i += 2)
        order.push_back("b" + std::to_string(i));
    fireUntil(log, order.size());
    EXPECT_EQ(log, order);
    cancelAll();
}

// Armings that come in firing order and those that do not are kept apart
// (a run and a heap) but fire as one sorted list: a timer of the run and
// one of the heap due at the same tick fire in the order they were armed.
// All are armed within one tick.
TEST_F(EventEngineThreads, InOrderAndOutOfOrderArmingsFireAsOneSortedList) {
    const std::pair<long, const char *> armings[] = {{20, "p"}, {30, "q"}, {20, "r"}, {10, "s"},
                                                     {20, "t"}, {30, "u"}, {40, "v"}, {30, "w"}};
    std::vector<std::string> log;
    std::vector<Fired> fired;
    std::vector<emTimer *> timers;
    for (int attempt = 0; attempt < 50 && timers.empty(); ++attempt) {
        EngineHold hold;
        uint32_t before = emTick();
        fired.clear();
        fired.reserve(std::size(armings));
        for (const auto &[interval, name] : armings) {
            fired.push_back(Fired{&log, name});
            timers.push_back(emTimerAdd(interval, logFired, &fired.back()));
        }
        if (emTick() != before) {
            for (emTimer *t : timers)
                emTimerCancel(t);
            timers.clear();
        }
    }
    ASSERT_FALSE(timers.empty()) << "the tick never held still";
    fireUntil(log, std::size(armings));
    EXPECT_EQ(log, (std::vector<std::string>{"s", "p", "r", "t", "q", "u", "w", "v"}));
    EngineHold hold;
    for (emTimer *t : timers)
        emTimerCancel(t);
}

TEST_F(EventEngineThreads, ATimerDueAtTheCurrentTickWaitsForTheNextTick) {
    std::vector<std::string> log;
    Fired f{&log, "now"};
    for (int attempt = 0; attempt < 20; ++attempt) {
        EngineHold hold;
        uint32_t before = emTick();
        emTimer *t = emTimerAdd(0, logFired, &f);
        long due = emTimerFireDue();
        uint32_t after = emTick();
        emTimerCancel(t);
        if (before != after) {
            log.clear(); // the tick moved under the test, which may have fired: try again
            continue;
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(due, 0);
        return;
    }
    GTEST_SKIP() << "the tick never held still";
}

TEST_F(EventEngineThreads, TimerRefusalsAndCancellation) {
    EngineHold hold;
    EXPECT_EQ(emTimerAdd(10, nullptr, nullptr), nullptr);
    {
        veqtest::KernelAllocations fail(veqtest::Failing::onward, 1, veqtest::kAllocate);
        EXPECT_EQ(emTimerAdd(10, logFired, nullptr), nullptr);
    }
    std::vector<std::string> log;
    Fired f{&log, "x"};
    emTimer *t = emTimerAdd(100000, logFired, &f);
    ASSERT_NE(t, nullptr);
    long due = emTimerFireDue();
    EXPECT_GT(due, 99000);
    EXPECT_LE(due, 100000);
    emTimerCancel(t);
    EXPECT_EQ(emTimerFireDue(), -1);
    // A far interval stays in the future instead of wrapping into the past.
    t = emTimerAdd(long(1) << 40, logFired, &f);
    EXPECT_GT(emTimerFireDue(), 0x7f000000L);
    emTimerCancel(t);
}

// ---- The wait table ----------------------------------------------------------

struct Hit {
    int count = 0;
    const Handle *handle = nullptr;
};

void hitAndReset(void *argument) {
    auto *h = static_cast<Hit *>(argument);
    ++h->count;
    h->handle->reset();
}

TEST_F(EventEngineThreads, TheSixtiethRegistrationIsRefusedAndMiddleRemovalShiftsTheRest) {
    constexpr int kRoom = emTableSize - 1 - emFirstRegistration; // 59
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<Hit> hits(kRoom + 1);
    for (int i = 0; i <= kRoom; ++i) {
        handles.push_back(std::make_unique<Handle>());
        hits[i].handle = handles.back().get();
    }
    {
        EngineHold hold;
        ASSERT_EQ(emHandleCount(), emFirstRegistration);
        for (int i = 0; i < kRoom; ++i)
            ASSERT_EQ(emRegisterHandle(handles[i]->fd(), hitAndReset, &hits[i]), 0) << i;
        EXPECT_EQ(emHandleCount(), emTableSize - 1);
        EXPECT_EQ(emRegisterHandle(handles[kRoom]->fd(), hitAndReset, &hits[kRoom]), -1);
        EXPECT_EQ(emHandleCount(), emTableSize - 1);
        EXPECT_EQ(emHandleAt(emTableSize - 1), emInvalidHandle);
        // A registered handle may still change its callback in a full table.
        EXPECT_EQ(emRegisterHandle(handles[0]->fd(), hitAndReset, &hits[0]), 0);

        const int middle = 20;
        ASSERT_EQ(emRegisterHandle(handles[middle]->fd(), nullptr, nullptr), 0);
        EXPECT_EQ(emHandleCount(), emTableSize - 2);
        EXPECT_EQ(emHandleAt(emFirstRegistration + middle), handles[middle + 1]->fd());
        EXPECT_EQ(emHandleAt(emTableSize - 2), emInvalidHandle);
        EXPECT_EQ(emRegisterHandle(handles[middle]->fd(), nullptr, nullptr), -1);
        ASSERT_EQ(emRegisterHandle(handles[kRoom]->fd(), hitAndReset, &hits[kRoom]), 0);
        EXPECT_EQ(emHandleAt(emTableSize - 2), handles[kRoom]->fd());
    }
    // Every handle after the removed one still reaches its own callback.
    emPoll(emKindAll);
    for (int i : {0, 19, 21, 40, kRoom - 1, kRoom}) {
        handles[i]->set();
        EXPECT_EQ(emPoll(emKindAll), emPollHandled) << i;
        EXPECT_EQ(hits[i].count, 1) << i;
    }
    handles[20]->set();
    EXPECT_EQ(emPoll(emKindAll), emPollNothing);
    EXPECT_EQ(hits[20].count, 0);
    EngineHold hold;
    for (int i = 0; i <= kRoom; ++i)
        emRegisterHandle(handles[i]->fd(), nullptr, nullptr);
    EXPECT_EQ(emHandleCount(), emFirstRegistration);
}

// ---- Socket lists and the wait set ----------------------------------------

struct SocketHit {
    std::vector<std::string> *log;
    std::string name;
};

void logSocket(void *argument) {
    auto *s = static_cast<SocketHit *>(argument);
    s->log->push_back(s->name);
}

TEST_F(EventEngineThreads, ASocketRegisteredTwiceRunsTwiceAndOneRemovalTakesOneRecord) {
    SocketPair pair;
    std::vector<std::string> log;
    SocketHit first{&log, "first"}, second{&log, "second"};
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), logSocket, &first, emReadList), 0);
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), logSocket, &second, emReadList), 0);
    }
    pair.poke();
    ASSERT_TRUE(cycleUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    log.clear();
    {
        EngineHold hold;
        emSocketListUpdate(nullptr, pair.left(), nullptr, nullptr, emReadList);
    }
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log.front(), "second");
    pair.drain();
    EngineHold hold;
    emSocketListUpdate(nullptr, pair.left(), nullptr, nullptr, emReadList);
}

TEST_F(EventEngineThreads, SocketWatchingStartsOnceWithNoCapOnAList) {
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::string> log;
    std::vector<SocketHit> hits(150);
    long starts = 0;
    {
        EngineHold hold;
        long listed = emSocketCount(emReadList);
        for (int i = 0; i < 150; ++i) {
            pairs.push_back(std::make_unique<SocketPair>());
            hits[i] = SocketHit{&log, std::to_string(i)};
            ASSERT_EQ(emSocketListUpdate(nullptr, pairs[i]->left(), logSocket, &hits[i], emReadList), 0);
            if (i == 0)
                starts = emSocketWatchStarts();
        }
        EXPECT_EQ(emSocketCount(emReadList), listed + 150);
    }
    EXPECT_GE(starts, 1);
    EXPECT_EQ(emSocketWatchStarts(), starts);
    // The last socket of a list far past 64 is watched too.
    pairs[149]->poke();
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"149"});
    pairs[149]->drain();
    // Many ready at once are each found, and run in the list's order.
    log.clear();
    std::vector<std::string> poked;
    for (int i = 148; i >= 0; i -= 3) {
        pairs[size_t(i)]->poke();
        poked.insert(poked.begin(), std::to_string(i));
    }
    ASSERT_TRUE(cycleUntil([&] { return log.size() >= poked.size(); }));
    EXPECT_EQ(log, poked);
    for (int i = 148; i >= 0; i -= 3)
        pairs[size_t(i)]->drain();
    EngineHold hold;
    for (auto &p : pairs)
        emSocketListUpdate(nullptr, p->left(), nullptr, nullptr, emReadList);
    EXPECT_EQ(emSocketWatchStarts(), starts);
}

// A thousand watched sockets, most of them idle: the few that are ready
// run in the order they were listed, the idle ones never.
TEST_F(EventEngineThreads, AThousandWatchedSocketsRunOnlyTheReadyOnesInListOrder) {
    constexpr int kPairs = 500;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4 * kPairs && files.rlim_max >= 4 * kPairs) {
        files.rlim_cur = 4 * kPairs;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 4 * kPairs)
        GTEST_SKIP() << "too few descriptors";
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::string> log;
    std::vector<SocketHit> hits(2 * kPairs);
    {
        EngineHold hold;
        for (int i = 0; i < kPairs; ++i) {
            pairs.push_back(std::make_unique<SocketPair>());
            hits[2 * i] = SocketHit{&log, std::to_string(i) + "l"};
            hits[2 * i + 1] = SocketHit{&log, std::to_string(i) + "r"};
            ASSERT_EQ(emSocketListUpdate(nullptr, pairs[i]->left(), logSocket, &hits[2 * i], emReadList), 0);
            ASSERT_EQ(emSocketListUpdate(nullptr, pairs[i]->right(), logSocket, &hits[2 * i + 1], emReadList), 0);
        }
    }
    // Poked out of order; they run in the order they were listed.
    for (int i : {kPairs - 1, 377, 5, 64, 250})
        pairs[size_t(i)]->poke();
    const std::vector<std::string> poked{"5l", "64l", "250l", "377l", std::to_string(kPairs - 1) + "l"};
    ASSERT_TRUE(cycleUntil([&] { return log.size() >= poked.size(); }));
    EXPECT_EQ(log, poked);
    for (auto &p : pairs)
        p->drain();
    // With none ready, a cycle waits for its timer and runs nothing else.
    log.clear();
    Fired timer{&log, "timer"};
    emTimer *t;
    {
        EngineHold hold;
        t = emTimerAdd(20, logFired, &timer);
    }
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"timer"});
    EngineHold hold;
    emTimerCancel(t);
    for (auto &p : pairs) {
        emSocketListUpdate(nullptr, p->left(), nullptr, nullptr, emReadList);
        emSocketListUpdate(nullptr, p->right(), nullptr, nullptr, emReadList);
    }
}

// Numbers that can be no descriptor are listed and removed like any socket,
// and never ready; a socket listed among them is served.
TEST_F(EventEngineThreads, NumbersThatAreNoDescriptorsAreListedButNeverReady) {
    SocketPair pair;
    std::vector<std::string> log;
    SocketHit odd{&log, "odd"}, real{&log, "real"};
    const long numbers[] = {-7, long(1) << 40, -9};
    long before;
    {
        EngineHold hold;
        before = emSocketCount(emReadList);
        for (long n : numbers)
            ASSERT_EQ(emSocketListUpdate(nullptr, n, logSocket, &odd, emReadList), 0);
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), logSocket, &real, emReadList), 0);
        EXPECT_EQ(emSocketCount(emReadList), before + 4);
        // Removing the second number leaves the others listed: removing it
        // again finds nothing.
        for (int i = 0; i < 2; ++i) {
            emSocketListUpdate(nullptr, numbers[1], nullptr, nullptr, emReadList);
            EXPECT_EQ(emSocketCount(emReadList), before + 3);
        }
    }
    pair.poke();
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"real"});
    pair.drain();
    EngineHold hold;
    for (long n : {numbers[0], numbers[2], pair.left()})
        emSocketListUpdate(nullptr, n, nullptr, nullptr, emReadList);
    EXPECT_EQ(emSocketCount(emReadList), before);
}

// Whether the wait ends on the handle or on the socket, the cycle in
// which both are ready dispatches the socket first. A cycle that the loop
// began before both were ready may see the handle alone: such a round is
// run again.
TEST_F(EventEngineThreads, SocketsAreDispatchedBeforeTheHandleInOneCycle) {
    SocketPair pair;
    Handle handle;
    struct Log {
        std::vector<std::pair<std::string, long>> entries;
        long cycle = 0;
        const Handle *handle;
        const SocketPair *pair;
    } log;
    log.handle = &handle;
    log.pair = &pair;
    auto onSocket = [](void *argument) {
        auto *l = static_cast<Log *>(argument);
        l->entries.emplace_back("socket", l->cycle);
        l->pair->drain();
    };
    auto onHandle = [](void *argument) {
        auto *l = static_cast<Log *>(argument);
        l->entries.emplace_back("handle", l->cycle);
        l->handle->reset();
    };
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), onSocket, &log, emReadList), 0);
        ASSERT_EQ(emRegisterHandle(handle.fd(), onHandle, &log), 0);
    }
    // Both become ready in one wait only when the loop's thread does not
    // wake between them: rounds are run until three did.
    int together = 0;
    veqtest::eventually([&] {
        log.entries.clear();
        std::thread loop([&] {
            for (; log.cycle < 1000000 && log.entries.size() < 2; ++log.cycle)
                emProcessEvents();
        });
        while (!emLoopWaiting())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pair.poke();
        handle.set();
        loop.join();
        EXPECT_EQ(log.entries.size(), 2u);
        if (log.entries.size() != 2u)
            return true;
        if (log.entries[0].second == log.entries[1].second) {
            ++together;
            EXPECT_EQ(log.entries[0].first, "socket");
            EXPECT_EQ(log.entries[1].first, "handle");
        }
        return together == 3;
    });
    EXPECT_GT(together, 0);
    EngineHold hold;
    emRegisterHandle(handle.fd(), nullptr, nullptr);
    emSocketListUpdate(nullptr, pair.left(), nullptr, nullptr, emReadList);
}

// After a handle has ended a wait, a socket that becomes ready is served by
// the next, and so is a socket that a later handle callback lists while
// the loop does not wait.
TEST_F(EventEngineThreads, AHandleWakeLeavesTheSocketsWatched) {
    SocketPair listed, added;
    Handle handle;
    std::vector<std::string> log;
    SocketHit listedHit{&log, "listed"}, addedHit{&log, "added"};
    struct Waker {
        std::vector<std::string> *log;
        const Handle *handle;
        const SocketPair *added;
        SocketHit *addedHit;
        int calls = 0;
    } waker{&log, &handle, &added, &addedHit};
    auto onHandle = [](void *argument) {
        auto *w = static_cast<Waker *>(argument);
        w->log->push_back("handle");
        w->handle->reset();
        if (++w->calls == 2)
            emSocketListUpdate(nullptr, w->added->left(), logSocket, w->addedHit, emReadList);
    };
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, listed.left(), logSocket, &listedHit, emReadList), 0);
        ASSERT_EQ(emRegisterHandle(handle.fd(), onHandle, &waker), 0);
    }
    auto seen = [&](const char *name) { return std::find(log.begin(), log.end(), name) != log.end(); };
    handle.set();
    ASSERT_TRUE(cycleUntil([&] { return waker.calls == 1; }));
    listed.poke();
    ASSERT_TRUE(cycleUntil([&] { return seen("listed"); }));
    listed.drain();
    // The handle is set once the loop has had time to begin its wait.
    added.poke();
    std::thread setter([&] {
        while (!emLoopWaiting())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handle.set();
    });
    bool served = cycleUntil([&] { return seen("added"); });
    setter.join();
    ASSERT_TRUE(served);
    added.drain();
    EXPECT_EQ(waker.calls, 2);
    EngineHold hold;
    emRegisterHandle(handle.fd(), nullptr, nullptr);
    emSocketListUpdate(nullptr, listed.left(), nullptr, nullptr, emReadList);
    emSocketListUpdate(nullptr, added.left(), nullptr, nullptr, emReadList);
}

// Each callback of the walk edits the list: the first removes the second's
// record and adds a new ready socket; the second's callback must not run,
// the new one not before the next walk.
TEST_F(EventEngineThreads, CallbacksThatAddAndRemoveSocketsDuringTheirDispatch) {
    SocketPair a, b, c, d;
    std::vector<std::string> log;
    struct Editor {
        std::vector<std::string> *log;
        const SocketPair *self;
        const SocketPair *victim;
        const SocketPair *added;
        SocketHit *addedHit;
        bool removeSelf;
    };
    SocketHit bHit{&log, "b"}, cHit{&log, "c"};
    auto edit = [](void *argument) {
        auto *e = static_cast<Editor *>(argument);
        e->log->push_back("a");
        e->self->drain();
        if (e->victim != nullptr)
            emSocketListUpdate(nullptr, e->victim->left(), nullptr, nullptr, emReadList);
        if (e->added != nullptr)
            emSocketListUpdate(nullptr, e->added->left(), logSocket, e->addedHit, emReadList);
        if (e->removeSelf)
            emSocketListUpdate(nullptr, e->self->left(), nullptr, nullptr, emReadList);
        e->victim = nullptr;
        e->added = nullptr;
    };
    Editor editor{&log, &a, &b, &c, &cHit, true};
    SocketHit dHit{&log, "d"};
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, a.left(), edit, &editor, emReadList), 0);
        ASSERT_EQ(emSocketListUpdate(nullptr, b.left(), logSocket, &bHit, emReadList), 0);
        ASSERT_EQ(emSocketListUpdate(nullptr, d.left(), logSocket, &dHit, emReadList), 0);
    }
    a.poke();
    b.poke();
    c.poke();
    d.poke();
    ASSERT_TRUE(cycleUntil([&] { return std::find(log.begin(), log.end(), "d") != log.end(); }));
    ASSERT_TRUE(cycleUntil([&] { return std::find(log.begin(), log.end(), "c") != log.end(); }));
    EXPECT_EQ(std::count(log.begin(), log.end(), "a"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "b"), 0);
    auto firstD = std::find(log.begin(), log.end(), "d");
    auto firstC = std::find(log.begin(), log.end(), "c");
    EXPECT_LT(firstD - log.begin(), firstC - log.begin());
    EngineHold hold;
    for (const SocketPair *p : {&c, &d})
        emSocketListUpdate(nullptr, p->left(), nullptr, nullptr, emReadList);
}

// ---- Cycles --------------------------------------------------------------

TEST_F(EventEngineThreads, ACycleBlocksUntilATimerIsDueAndFiresIt) {
    std::vector<std::string> log;
    Fired f{&log, "timer"};
    emTimer *t;
    {
        EngineHold hold;
        t = emTimerAdd(50, logFired, &f);
    }
    while (emPoll(emKindAll) != emPollNothing) {
    }
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }, 100));
    EngineHold hold;
    emTimerCancel(t);
}

// A cycle waits for a timer due at its own tick until the tick has passed,
// and fires it, instead of returning at once to be asked again and again
// meanwhile. (The arming's signal to the loop may take a cycle of its
// own.)
TEST_F(EventEngineThreads, ACycleFiresATimerDueAtItsOwnTick) {
    std::vector<std::string> log;
    Fired f{&log, "now"};
    emTimer *t;
    {
        EngineHold hold;
        t = emTimerAdd(0, logFired, &f);
    }
    int cycles = 0;
    while (log.empty() && cycles < 1000) {
        emProcessEvents();
        ++cycles;
    }
    EXPECT_EQ(log, std::vector<std::string>{"now"});
    EXPECT_LE(cycles, 2);
    EngineHold hold;
    emTimerCancel(t);
}

TEST_F(EventEngineThreads, CyclesRunOneAtATimeAndNest) {
    // A callback holds the loop thread inside its cycle.
    Handle block, other;
    struct Block {
        const Handle *handle;
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
    } blocker{&block};
    struct Other {
        const Handle *handle;
        std::atomic<int> runs{0};
    } otherRuns{&other};
    auto onBlock = [](void *argument) {
        auto *b = static_cast<Block *>(argument);
        b->handle->reset();
        b->inside = true;
        while (!b->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto onOther = [](void *argument) {
        auto *o = static_cast<Other *>(argument);
        o->handle->reset();
        ++o->runs;
    };
    {
        EngineHold hold;
        ASSERT_EQ(emRegisterHandle(block.fd(), onBlock, &blocker), 0);
        ASSERT_EQ(emRegisterHandle(other.fd(), onOther, &otherRuns), 0);
    }
    block.set();
    std::thread loop([&] { cycleUntil([&] { return blocker.inside.load(); }); });
    while (!blocker.inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A poll gives up at once and runs nothing; a cycle asked for waits
    // until the running one has ended, and runs none itself.
    other.set();
    EXPECT_EQ(emPoll(emKindAll), emPollNothing);
    EXPECT_EQ(otherRuns.runs.load(), 0);
    std::atomic<int> asked{-1};
    std::atomic<bool> releasedFirst{false};
    std::thread asker([&] {
        asked = emProcessEvents();
        releasedFirst = blocker.release.load();
    });
    EXPECT_TRUE(veqtest::eventually([] { return emCycleSleepers() == 1; })) << "the asker sleeps";
    blocker.release = true;
    loop.join();
    asker.join();
    EXPECT_EQ(asked.load(), 0);
    EXPECT_TRUE(releasedFirst.load());
    ASSERT_TRUE(cycleUntil([&] { return otherRuns.runs.load() > 0; }));
    {
        EngineHold hold;
        emRegisterHandle(block.fd(), nullptr, nullptr);
        emRegisterHandle(other.fd(), nullptr, nullptr);
    }

    // A callback may run a cycle inside its own.
    Handle outer, inner;
    struct Nest {
        const Handle *outer;
        const Handle *inner;
        int innerRuns = 0;
        int outerRuns = 0;
    } nest{&outer, &inner};
    auto onInner = [](void *argument) {
        auto *n = static_cast<Nest *>(argument);
        ++n->innerRuns;
        n->inner->reset();
    };
    auto onOuter = [](void *argument) {
        auto *n = static_cast<Nest *>(argument);
        ++n->outerRuns;
        n->outer->reset();
        n->inner->set();
        for (int i = 0; i < 100 && n->innerRuns == 0; ++i)
            emProcessEvents();
    };
    {
        EngineHold hold;
        ASSERT_EQ(emRegisterHandle(outer.fd(), onOuter, &nest), 0);
        ASSERT_EQ(emRegisterHandle(inner.fd(), onInner, &nest), 0);
    }
    outer.set();
    ASSERT_TRUE(cycleUntil([&] { return nest.outerRuns > 0; }));
    EXPECT_EQ(nest.innerRuns, 1);
    EngineHold hold;
    emRegisterHandle(outer.fd(), nullptr, nullptr);
    emRegisterHandle(inner.fd(), nullptr, nullptr);
}

// Threads that ask for cycles at once run them one at a time, and one
// that finds a cycle running sleeps only until that cycle ends: with a
// handle that stays ready every cycle ends at once, so each asker gets
// through all its cycles unless it slept through the end it waited for,
// while a borrower takes the engine lock over and over meanwhile.
TEST_F(EventEngineThreads, ThreadsAskingForCyclesTogetherEachGetThrough) {
    Handle ready;
    struct Runs {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<long> count{0};
    } runs;
    auto onReady = [](void *argument) {
        auto *r = static_cast<Runs *>(argument);
        if (r->inside.fetch_add(1) != 0)
            ++r->overlaps;
        ++r->count;
        r->inside.fetch_sub(1);
    };
    {
        EngineHold hold;
        ASSERT_EQ(emRegisterHandle(ready.fd(), onReady, &runs), 0);
    }
    ready.set();
    constexpr int kAskers = 4;
    constexpr int kCycles = 300;
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < kAskers; ++i)
        askers.emplace_back([&] {
            for (int n = 0; n < kCycles; ++n)
                emProcessEvents();
            ++finished;
        });
    std::thread borrower([&] {
        while (!stop) {
            EngineHold hold;
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(veqtest::eventually([&] { return finished.load() == kAskers; })) << "an asker sleeps on";
    // A cycle run here wakes any such sleeper, so that the test can end.
    while (finished.load() != kAskers)
        emProcessEvents();
    stop = true;
    borrower.join();
    for (std::thread &asker : askers)
        asker.join();
    EXPECT_EQ(runs.overlaps.load(), 0);
    EXPECT_GT(runs.count.load(), 0);
    EngineHold hold;
    emRegisterHandle(ready.fd(), nullptr, nullptr);
}

// A test thread stands in for the dispatcher: it holds the engine lock
// between its cycles, and a registration from here completes while it is
// blocked in its wait; its next wait includes the new handle; the quit
// event ends it.
TEST_F(EventEngineThreads, TheEngineLockIsLentToABorrowerInThreadedOperation) {
    std::atomic<bool> entered{false};
    std::atomic<int> calls{0};
    std::atomic<int> cycles{0};
    std::thread dispatcher([&] {
        emSetThreaded(true, VEQGetThreadId());
        emDispatcherEnter();
        entered = true;
        while (emProcessEvents() != 1)
            ++cycles;
        emDispatcherLeave();
    });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Handle handle;
    struct Count {
        std::atomic<int> *calls;
        const Handle *handle;
    } count{&calls, &handle};
    auto onHandle = [](void *argument) {
        auto *c = static_cast<Count *>(argument);
        c->handle->reset();
        ++*c->calls;
    };
    for (int round = 0; round < 20; ++round) {
        EngineHold hold;
        ASSERT_EQ(emRegisterHandle(handle.fd(), onHandle, &count), 0);
        emRegisterHandle(handle.fd(), nullptr, nullptr);
    }
    {
        EngineHold hold;
        ASSERT_EQ(emRegisterHandle(handle.fd(), onHandle, &count), 0);
    }
    handle.set();
    ASSERT_TRUE(veqtest::eventually([&] { return calls.load() > 0; }));
    EXPECT_EQ(calls.load(), 1);
    // Only the dispatcher runs cycles and polls now.
    EXPECT_EQ(emPoll(emKindAll), emPollNothing);
    EXPECT_EQ(emSignalQuit(), 0);
    dispatcher.join();
    emSetThreaded(false, 0);
    EXPECT_EQ(emSignalQuit(), 0); // unthreaded: nothing to quit
    EngineHold hold;
    emRegisterHandle(handle.fd(), nullptr, nullptr);
}

// A user-event slot whose callback counts its calls in calls.
emUserSlot *countingSlot(std::atomic<int> *calls) {
    auto count = [](void *argument) { ++*static_cast<std::atomic<int> *>(argument); };
    EngineHold hold;
    emUserSlot *slot = emUserEventSlot();
    if (slot != nullptr)
        emUserSlotSetCallback(slot, count, calls);
    return slot;
}

// A signal writes its event only for a loop blocked in its wait: a raise
// while no loop runs leaves the wake event's descriptor unwritten and is
// served by the next poll, and none of many raises to a loop thread, half
// of them while it sleeps, is lost.
TEST_F(EventEngineThreads, ASignalWritesItsEventOnlyForALoopBlockedInItsWait) {
    std::atomic<int> calls{0};
    emUserSlot *slot = countingSlot(&calls);
    ASSERT_NE(slot, nullptr);
    while (emPoll(emKindAll) != emPollNothing) {
    }
    // A write an earlier loop was woken by may wait to be drained.
    uint64_t stale;
    (void)!::read(emHandleAt(emWakePosition), &stale, sizeof stale);
    emUserSlotRaise(slot);
    pollfd wake{emHandleAt(emWakePosition), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
    EXPECT_EQ(emPoll(emKindAll), emPollHandled);
    EXPECT_EQ(calls.load(), 1);

    LoopThread loop;
    for (int i = 0; i < 2000; ++i) {
        int before = calls.load();
        if (i % 2 == 0) {
            ASSERT_TRUE(veqtest::eventually([] { return emLoopWaiting(); }, std::chrono::microseconds(0)));
        }
        emUserSlotRaise(slot);
        ASSERT_TRUE(veqtest::eventually([&] { return calls.load() > before; }, std::chrono::microseconds(0)))
            << "raise " << i << " was lost";
    }
    loop.stop();
    EngineHold hold;
    emUserEventRelease(slot);
}

// A loop whose events came close together looks for the next before it
// sleeps, but only for a moment: once they stop coming it sleeps, and a
// process that waits costs next to nothing.
TEST_F(EventEngineThreads, ALoopThatLooksBeforeItSleepsStillSleepsOnceEventsStop) {
    std::atomic<int> calls{0};
    emUserSlot *slot = countingSlot(&calls);
    ASSERT_NE(slot, nullptr);
    LoopThread loop;
    for (int i = 0; i < 200; ++i) {
        int before = calls.load();
        emUserSlotRaise(slot);
        ASSERT_TRUE(veqtest::eventually([&] { return calls.load() > before; }, std::chrono::microseconds(0)));
    }
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    int64_t before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu() - before, 30000000) << "the loop kept looking while nothing came";
    loop.stop();
    EngineHold hold;
    emUserEventRelease(slot);
}

// A forked child watches with a set of its own: the socket it takes out
// of its lists stays watched for the parent, and the one it adds is not.
TEST_F(EventEngineThreads, AForkedChildLeavesItsParentsWatchAsItWas) {
    SocketPair kept, own;
    std::vector<std::string> log;
    SocketHit keptHit{&log, "kept"}, ownHit{&log, "own"};
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, kept.left(), logSocket, &keptHit, emReadList), 0);
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            EngineHold hold;
            emSocketListUpdate(nullptr, kept.left(), nullptr, nullptr, emReadList);
            emSocketListUpdate(nullptr, own.left(), logSocket, &ownHit, emReadList);
        }
        own.poke();
        bool served = cycleUntil([&] { return !log.empty(); }, 100);
        ::_exit(served && log == std::vector<std::string>{"own"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's socket is ready, the parent's too: only the parent's runs.
    kept.poke();
    Fired late{&log, "late"};
    emTimer *bound;
    {
        EngineHold hold;
        bound = emTimerAdd(5000, logFired, &late);
    }
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"kept"});
    kept.drain();
    own.drain();
    EngineHold hold;
    emTimerCancel(bound);
    emSocketListUpdate(nullptr, kept.left(), nullptr, nullptr, emReadList);
}

// Shutdown closes the wait set and empties the lists; the engine can be
// made again afterwards, and watches sockets again.
TEST_F(EventEngineThreads, ShutdownClosesTheWaitSetAndTheEngineComesBack) {
    SocketPair pair;
    {
        EngineHold hold;
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), logSocket, nullptr, emReadList), 0);
    }
    long starts = emSocketWatchStarts();
    emEngineTerm();
    EXPECT_FALSE(emEngineReady());
    EXPECT_EQ(emLockEngine(), -1);
    ASSERT_EQ(emEngineInit(), 0);
    std::vector<std::string> log;
    SocketHit hit{&log, "again"};
    {
        EngineHold hold;
        EXPECT_EQ(emHandleCount(), emFirstRegistration);
        EXPECT_EQ(emSocketCount(emReadList), 0);
        ASSERT_EQ(emSocketListUpdate(nullptr, pair.left(), logSocket, &hit, emReadList), 0);
    }
    EXPECT_EQ(emSocketWatchStarts(), starts + 1);
    pair.poke();
    ASSERT_TRUE(cycleUntil([&] { return !log.empty(); }));
    EngineHold hold;
    emSocketListUpdate(nullptr, pair.left(), nullptr, nullptr, emReadList);
}

} // namespace
