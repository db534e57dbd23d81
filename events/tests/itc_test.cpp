// Waitpoints, queues and the switch between unthreaded and threaded
// operation, through the classes' usage bindings: waits in both modes and
// the raises that end them, several waiters on one raise, the dispatcher
// thread's start, stop and stack size, the registry's conditions and
// mutexes, queue order and notification, and the trace lines.
#include "support.h"

#include "itc.h"
#include "trigger.xh"
#include "veqdemdef.h"
#include "veqdevt.xh"
#include "vequtenv.h"
#include "vequthrd.h"
#include "veqwait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace veqdemtest;

namespace {

using std::chrono::milliseconds;

// Long enough for a waiter that would return wrongly to have returned.
void settle() {
    std::this_thread::sleep_for(milliseconds(20));
}

using veqtest::eventually;

// Each test leaves the engine unthreaded, as it found it.
class Itc : public ::testing::Test {
protected:
    void SetUp() override {
        ev = veqEnvironmentNew();
        manager = make<VEQDEventMgr>(_VEQDEventMgr);
    }
    void TearDown() override {
        manager->BecomeUnthreaded(ev);
        EXPECT_FALSE(emIsThreaded());
        veqExceptionFree(ev);
        VEQFree(ev);
    }
    void becomeThreaded() {
        manager->BecomeThreaded(ev);
        ASSERT_EQ(raisedIn(ev).name, "");
        ASSERT_TRUE(emIsThreaded());
    }
    Environment *ev = nullptr;
    Owned<VEQDEventMgr> manager;
};

class WaitpointsThreads : public Itc {};
class ThreadedOperationThreads : public Itc {};
class QueuesThreads : public Itc {};
class ItcTraceThreads : public Itc {};

// A routine of the thread service, replaced for a scope.
template <class Routine> class Replaced {
public:
    Replaced(Routine *&entry, Routine *replacement) : entry_(entry), saved_(entry) { entry_ = replacement; }
    ~Replaced() { entry_ = saved_; }
    Replaced(const Replaced &) = delete;
    Replaced &operator=(const Replaced &) = delete;
    Routine *saved() const { return saved_; }

private:
    Routine *&entry_;
    Routine *saved_;
};

// ---- Waitpoints ----------------------------------------------------------

struct RaiseOnSet {
    const Handle *handle;
    VEQDWaitpoint *waitpoint;
};

void raiseOnSet(void *argument) {
    auto *r = static_cast<RaiseOnSet *>(argument);
    r->handle->reset();
    Environment local{};
    r->waitpoint->Raise(&local);
}

// Unthreaded the waiter runs the loop itself, threaded it sleeps; either
// way a raise from another thread or from a handler ends its wait.
TEST_F(WaitpointsThreads, ARaisedWaitpointReturnsAtOnceAndAfterResetBlocksAgain) {
    struct Case {
        bool threaded;
        bool fromHandler;
    };
    for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.threaded ? "threaded" : "unthreaded") +
                     (c.fromHandler ? ", raised by a handler" : ", raised by another thread"));
        if (c.threaded)
            becomeThreaded();
        auto waitpoint = make<VEQDWaitpoint>(_VEQDWaitpoint);
        Handle handle;
        RaiseOnSet context{&handle, waitpoint.get()};
        auto event = make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent);
        event->SetSemaphoreAffinity(ev, handle.fd());
        event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(raiseOnSet), &context);

        waitpoint->Raise(ev);
        waitpoint->Wait(ev);
        waitpoint->Wait(ev);
        waitpoint->Reset(ev);
        std::atomic<bool> back{false};
        std::thread waiter([&] {
            Environment local{};
            waitpoint->Wait(&local);
            back = true;
        });
        settle();
        EXPECT_FALSE(back.load());
        if (c.fromHandler)
            handle.set();
        else
            waitpoint->Raise(ev);
        waiter.join();
        EXPECT_TRUE(back.load());
        manager->BecomeUnthreaded(ev);
    }
}

// No waiter resets anything: each raise reaches every waiter, also one
// that found the waitpoint clear and has not yet begun to sleep.
TEST_F(WaitpointsThreads, ThreeThreadedWaitersAllReturnAfterEachRaise) {
    becomeThreaded();
    auto waitpoint = make<VEQDWaitpoint>(_VEQDWaitpoint);
    constexpr int kRounds = 3000;
    std::barrier sync(4);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            Environment local{};
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                waitpoint->Wait(&local);
                sync.arrive_and_wait();
            }
        });
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        if (round % 3 == 1)
            std::this_thread::yield();
        waitpoint->Raise(ev);
        sync.arrive_and_wait();
        waitpoint->Reset(ev);
    }
    for (std::thread &t : waiters)
        t.join();
}

// A waitpoint gets its condition when it is made in threaded operation or
// when the registry becomes threaded, and loses it when the registry leaves
// threaded operation; every condition and every mutex the registry made is
// destroyed once (a second destruction shows under AddressSanitizer).
TEST_F(WaitpointsThreads, ConditionsAndMutexesComeAndGoOnceEach) {
    auto itc = make<VEQDITCMgr>(_VEQDITCMgr);
    long base = emCondCount();
    auto before = make<VEQDWaitpoint>(_VEQDWaitpoint);
    EXPECT_EQ(emCondCount(), base);
    itc->BecomeThreaded(ev);
    itc->BecomeThreaded(ev);
    EXPECT_EQ(emCondCount(), base + 1);
    auto during = make<VEQDWaitpoint>(_VEQDWaitpoint);
    EXPECT_EQ(emCondCount(), base + 2);
    veqMutexSem supplied = 0;
    ASSERT_EQ(VEQCreateMutexSem(&supplied), 0);
    during->SetMutex(ev, &supplied);
    EXPECT_EQ(emCondCount(), base + 2);
    during.reset();
    EXPECT_EQ(emCondCount(), base + 1);
    auto another = make<VEQDWaitpoint>(_VEQDWaitpoint);
    another->SetMutex(ev, &supplied);
    itc->BecomeUnthreaded(ev);
    itc->BecomeUnthreaded(ev);
    EXPECT_EQ(emCondCount(), base);
    another.reset();
    before.reset();
    // The registry never destroys a mutex it did not make.
    EXPECT_EQ(VEQDestroyMutexSem(supplied), 0);
}

// Leaving threaded operation wakes the waiters that sleep on conditions:
// they go on running the loop, and the mutex they gave up while sleeping
// is theirs again unless the registry made it.
TEST_F(WaitpointsThreads, LeavingThreadedOperationWakesTheSleepersWhoGoOnUnthreaded) {
    becomeThreaded();
    long base = emCondCount();
    auto own = make<VEQDWaitpoint>(_VEQDWaitpoint);
    auto supplied = make<VEQDWaitpoint>(_VEQDWaitpoint);
    veqMutexSem mutex = 0;
    ASSERT_EQ(VEQCreateMutexSem(&mutex), 0);
    supplied->SetMutex(ev, &mutex);
    EXPECT_EQ(emCondCount(), base + 2);
    std::atomic<int> back{0};
    std::atomic<int> heldAfter{-1};
    std::thread first([&] {
        Environment local{};
        own->Wait(&local);
        ++back;
    });
    std::thread second([&] {
        Environment local{};
        VEQRequestMutexSem(mutex);
        supplied->Wait(&local);
        heldAfter = VEQReleaseMutexSem(mutex);
        ++back;
    });
    settle();
    manager->BecomeUnthreaded(ev);
    settle();
    EXPECT_EQ(back.load(), 0);
    own->Raise(ev);
    supplied->Raise(ev);
    first.join();
    second.join();
    EXPECT_EQ(back.load(), 2);
    EXPECT_EQ(heldAfter.load(), 0);
    EXPECT_EQ(emCondCount(), base);
    supplied.reset();
    EXPECT_EQ(VEQDestroyMutexSem(mutex), 0);
}

// ---- Threaded operation ----------------------------------------------------

std::atomic<int> joins{0};
veqTP_ThreadJoin *realJoin = nullptr;

int countingJoin(veqThreadHandle thread, void *status) {
    ++joins;
    return realJoin(thread, status);
}

std::atomic<size_t> startedWith{0};
veqTP_StartThread *realStart = nullptr;

int recordingStart(veqThreadHandle *handle, veqThreadProc *procedure, void *argument, uintptr_t unused,
                   size_t stackSize) {
    startedWith = stackSize;
    return realStart(handle, procedure, argument, unused, stackSize);
}

int failingStart(veqThreadHandle *, veqThreadProc *, void *, uintptr_t, size_t) {
    return 1;
}

// The threads of this process, once any helper thread that the first
// start of a thread brings (a sanitizer's, say) is there.
int settledThreadCount() {
    std::thread([] {}).join();
    return threadCount();
}

TEST_F(ThreadedOperationThreads, BecomeThreadedTwiceStartsOneDispatcherJoinedOnce) {
    Replaced<veqTP_ThreadJoin> join(VEQThreadJoin, countingJoin);
    realJoin = join.saved();
    joins = 0;
    int before = settledThreadCount();
    becomeThreaded();
    becomeThreaded();
    EXPECT_EQ(threadCount(), before + 1);
    manager->BecomeUnthreaded(ev);
    EXPECT_EQ(joins.load(), 1);
    // A joined thread may still be listed until the kernel has let it go.
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
    manager->BecomeUnthreaded(ev);
    EXPECT_EQ(joins.load(), 1);
}

// From inside its own loop the dispatcher cannot wait for itself: it only
// quits, and the next start waits for it.
TEST_F(ThreadedOperationThreads, BecomeUnthreadedOnTheDispatcherQuitsWithoutAJoin) {
    Replaced<veqTP_ThreadJoin> join(VEQThreadJoin, countingJoin);
    realJoin = join.saved();
    joins = 0;
    int before = settledThreadCount();
    becomeThreaded();
    struct Context {
        VEQDEventMgr *manager;
        std::atomic<uintptr_t> thread{0};
        std::atomic<bool> done{false};
    } context{manager.get()};
    auto stopHere = [](void *argument) {
        auto *c = static_cast<Context *>(argument);
        Environment local{};
        c->manager->BecomeUnthreaded(&local);
        c->thread = VEQGetThreadId();
        c->done = true;
    };
    auto user = make<VEQDUserEvent>(_VEQDUserEvent);
    user->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+stopHere), &context);
    user->Raise(ev);
    ASSERT_TRUE(eventually([&] { return context.done.load(); }));
    EXPECT_NE(context.thread.load(), VEQGetThreadId());
    EXPECT_FALSE(emIsThreaded());
    EXPECT_EQ(joins.load(), 0);
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
    becomeThreaded();
    EXPECT_EQ(joins.load(), 1);
    manager->BecomeUnthreaded(ev);
    EXPECT_EQ(joins.load(), 2);
}

// A configuration file of the test's own, made the process's.
class Configuration {
public:
    Configuration() {
        char name[] = "/tmp/veqdem-itc-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path_ = name;
    }
    ~Configuration() {
        std::remove(path_.c_str());
        unsetenv("VEQENV");
        vequtresetenv(nullptr);
    }
    void use(const std::string &text) {
        FILE *f = std::fopen(path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        vequtresetenv(path_.c_str());
    }

private:
    std::string path_;
};

// The stack size is read at each start; a value found stays for later
// starts, and one that is no size changes nothing.
TEST_F(ThreadedOperationThreads, TheDispatcherStackSizeComesFromTheSetting) {
    Replaced<veqTP_StartThread> start(VEQStartThread, recordingStart);
    realStart = start.saved();
    Configuration configuration;
    struct Step {
        const char *text;
        size_t stack;
    };
    const Step steps[] = {
        {"[veqd]\nVEQEMSTACKSIZE=4096\n", 32768},
        {"[veqeman]\nVEQEMSTACKSIZE=65536\n", 65536},
        {"[veqeman]\n", 65536},
        {"[veqeman]\nVEQEMSTACKSIZE=64k\n", 65536},
        {"[veqeman]\nVEQEMSTACKSIZE=0\n", 65536},
        {"[veqeman]\nVEQEMSTACKSIZE = 131072\n", 131072},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.text);
        configuration.use(step.text);
        startedWith = 0;
        becomeThreaded();
        EXPECT_EQ(startedWith.load(), step.stack);
        manager->BecomeUnthreaded(ev);
    }
}

TEST_F(ThreadedOperationThreads, AFailedStartLeavesTheEngineUnthreadedWithTheException) {
    auto waitpoint = make<VEQDWaitpoint>(_VEQDWaitpoint);
    long base = emCondCount();
    {
        Replaced<veqTP_StartThread> start(VEQStartThread, failingStart);
        manager->BecomeThreaded(ev);
    }
    Raised r = raisedIn(ev);
    EXPECT_EQ(r.name, VEQDEM_EX_NO_RESOURCES);
    EXPECT_EQ(r.minor, unsigned(VEQDEM_MINOR_NO_DISPATCHER));
    EXPECT_EQ(r.completed, unsigned(VEQDEM_COMPLETED_NO));
    EXPECT_FALSE(emIsThreaded());
    EXPECT_FALSE(itcIsThreaded());
    EXPECT_EQ(emCondCount(), base);
    // The waiter runs the loop, which sees a raise from here.
    std::thread waiter([&] {
        Environment local{};
        waitpoint->Wait(&local);
    });
    settle();
    waitpoint->Raise(ev);
    waiter.join();
}

// Another thread that asks for a cycle in threaded operation runs none: it
// sleeps until the dispatcher's cycle ends, so the quit event stays the
// dispatcher's and the stop's wait for it ends.
TEST_F(ThreadedOperationThreads, AnotherThreadsCycleLeavesTheLoopToTheDispatcher) {
    becomeThreaded();
    struct Context {
        std::atomic<int> calls{0};
        std::atomic<uintptr_t> thread{0};
    } context;
    auto record = [](void *argument) {
        auto *c = static_cast<Context *>(argument);
        c->thread = VEQGetThreadId();
        ++c->calls;
    };
    auto user = make<VEQDUserEvent>(_VEQDUserEvent);
    user->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+record), &context);
    std::atomic<bool> stop{false};
    std::atomic<bool> quitSeen{false};
    std::atomic<uintptr_t> asker{0};
    std::thread other([&] {
        Environment local{};
        auto mine = make<VEQDEventMgr>(_VEQDEventMgr);
        asker = VEQGetThreadId();
        while (!stop.load())
            if (mine->ProcessSomeEvents(&local))
                quitSeen = true;
    });
    for (int i = 1; i <= 20; ++i) {
        user->Raise(ev);
        ASSERT_TRUE(eventually([&] { return context.calls.load() == i; }));
    }
    EXPECT_NE(context.thread.load(), asker.load());
    EXPECT_NE(context.thread.load(), VEQGetThreadId());
    manager->BecomeUnthreaded(ev);
    stop = true;
    emRaiseWake();
    other.join();
    EXPECT_FALSE(quitSeen.load());
}

TEST_F(ThreadedOperationThreads, AnEventWaiterSleepsUntilItsHandlerHasRun) {
    becomeThreaded();
    auto waiter = make<VEQDEventWaiter>(_VEQDEventWaiter);
    auto user = make<VEQDUserEvent>(_VEQDUserEvent);
    user->RegisterHandlerObject(ev, waiter.get(), 5);
    std::thread raiser([&] {
        settle();
        Environment local{};
        user->Raise(&local);
    });
    EXPECT_EQ(waiter->WaitEvent(ev), 5);
    raiser.join();
    // Leaving threaded operation wakes a sleeping waiter, which then runs
    // the loop itself.
    waiter->ResetEvent(ev);
    std::thread leaver([&] {
        settle();
        Environment local{};
        auto mine = make<VEQDEventMgr>(_VEQDEventMgr);
        mine->BecomeUnthreaded(&local);
        user->Raise(&local);
    });
    EXPECT_EQ(waiter->WaitEvent(ev), 5);
    leaver.join();
}

// ---- Queues ------------------------------------------------------------------

struct Item {
    void *link;
    int number;
};

TEST_F(QueuesThreads, ItemsLeaveInTheOrderTheyCame) {
    auto queue = make<VEQDQueue>(_VEQDQueue);
    Item items[4] = {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}, {nullptr, 4}};
    auto next = [&] {
        auto *item = static_cast<Item *>(queue->Dequeue(ev, nullptr));
        return item != nullptr ? item->number : 0;
    };
    EXPECT_TRUE(queue->IsEmpty(ev, nullptr));
    for (int i = 0; i < 3; ++i)
        queue->Enqueue(ev, &items[i]);
    EXPECT_FALSE(queue->IsEmpty(ev, nullptr));
    EXPECT_EQ(next(), 1);
    queue->Enqueue(ev, &items[3]);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(next(), 4);
    EXPECT_EQ(next(), 0);
    EXPECT_TRUE(queue->IsEmpty(ev, nullptr));
    // Items still queued when the mutex changes are dropped, not freed.
    queue->Enqueue(ev, &items[0]);
    veqMutexSem mutex = 0;
    ASSERT_EQ(VEQCreateMutexSem(&mutex), 0);
    queue->SetMutex(ev, &mutex);
    EXPECT_EQ(next(), 0);
    queue.reset();
    EXPECT_EQ(VEQDestroyMutexSem(mutex), 0);
}

// Operations, one letter each: T Dequeue with the trigger, D Dequeue
// without, I IsEmpty with the trigger, E Enqueue, C CancelNotify.
TEST_F(QueuesThreads, AnEmptyQueueArmsItsTriggerForOneItem) {
    struct Case {
        const char *what;
        bool threaded;
        const char *operations;
        long raises;
    };
    const Case cases[] = {
        {"an empty Dequeue with a trigger, then two items", true, "TEE", 1},
        {"raised again after the next empty Dequeue", true, "TEDTEE", 2},
        {"IsEmpty with a trigger on an empty queue", true, "IE", 1},
        {"IsEmpty with a trigger on a queue with an item", true, "EIE", 0},
        {"an empty Dequeue without a trigger disarms", true, "TDE", 0},
        {"CancelNotify disarms", true, "TCE", 0},
        {"unthreaded an item raises nothing", false, "TE", 0},
    };
    auto itc = make<VEQDITCMgr>(_VEQDITCMgr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.threaded)
            itc->BecomeThreaded(ev);
        auto queue = make<VEQDQueue>(_VEQDQueue);
        auto trigger = make<TestTrigger>(TestTriggerNewClass(0, 0));
        std::deque<Item> items;
        long queued = 0;
        for (const char *op = c.operations; *op != '\0'; ++op) {
            switch (*op) {
            case 'T':
            case 'D': {
                void *item = queue->Dequeue(ev, *op == 'T' ? trigger.get() : nullptr);
                EXPECT_EQ(item != nullptr, queued > 0) << *op;
                queued -= item != nullptr ? 1 : 0;
                break;
            }
            case 'I':
                EXPECT_EQ(bool(queue->IsEmpty(ev, trigger.get())), queued == 0);
                break;
            case 'E':
                items.push_back(Item{nullptr, int(items.size())});
                queue->Enqueue(ev, &items.back());
                ++queued;
                break;
            case 'C':
                queue->CancelNotify(ev);
                break;
            }
        }
        EXPECT_EQ(trigger->Raises(ev), c.raises);
        queue.reset();
        itc->BecomeUnthreaded(ev);
    }
}

// A producer and a consumer on two threads, holding the queue's mutex as
// callers do, with the consumer sleeping on a waitpoint as its trigger.
TEST_F(QueuesThreads, AThreadedConsumerSleepsUntilTheProducerHasAnItem) {
    becomeThreaded();
    auto queue = make<VEQDQueue>(_VEQDQueue);
    auto ready = make<VEQDWaitpoint>(_VEQDWaitpoint);
    veqMutexSem mutex = 0;
    ASSERT_EQ(VEQCreateMutexSem(&mutex), 0);
    queue->SetMutex(ev, &mutex);
    constexpr int kItems = 2000;
    std::vector<Item> items(kItems);
    std::thread producer([&] {
        Environment local{};
        for (int i = 0; i < kItems; ++i) {
            items[size_t(i)].number = i;
            VEQRequestMutexSem(mutex);
            queue->Enqueue(&local, &items[size_t(i)]);
            VEQReleaseMutexSem(mutex);
        }
    });
    int expected = 0;
    while (expected < kItems) {
        VEQRequestMutexSem(mutex);
        ready->Reset(ev);
        auto *item = static_cast<Item *>(queue->Dequeue(ev, ready.get()));
        VEQReleaseMutexSem(mutex);
        if (item == nullptr) {
            ready->Wait(ev);
            continue;
        }
        ASSERT_EQ(item->number, expected);
        ++expected;
    }
    producer.join();
    queue.reset();
    EXPECT_EQ(VEQDestroyMutexSem(mutex), 0);
}

// ---- Trace lines ---------------------------------------------------------------

std::string printed;

int VEQLINK capture(const char *text, size_t length) {
    printed.append(text, length);
    return int(length);
}

TEST_F(ItcTraceThreads, EachOperationPrintsItsLine) {
    veqPrintSink *savedSink = VEQPrintSink;
    VEQPrintSink = capture;
    VEQ_TraceLevel = 1;
    Owned<VEQDWaitpoint> waitpoint;
    Owned<VEQDQueue> queue;
    auto itc = make<VEQDITCMgr>(_VEQDITCMgr);
    veqMutexSem mutex = 0;
    VEQCreateMutexSem(&mutex);
    Item item{nullptr, 1};
    struct Step {
        std::function<void()> action;
        const char *line;
    };
    const Step steps[] = {
        {[&] { waitpoint = make<VEQDWaitpoint>(_VEQDWaitpoint); }, "VEQDWaitpoint:veqDefaultInit"},
        {[&] { waitpoint->Raise(ev); }, "VEQDWaitpoint:waitpointRaise"},
        {[&] { waitpoint->Wait(ev); }, "VEQDWaitpoint:waitpointWait"},
        {[&] { waitpoint->Reset(ev); }, "VEQDWaitpoint:waitpointReset"},
        {[&] { waitpoint->SetMutex(ev, &mutex); }, "VEQDWaitpoint:waitpointSetMutex"},
        {[&] { waitpoint.reset(); }, "VEQDWaitpoint:waitpointveqDestruct"},
        {[&] { queue = make<VEQDQueue>(_VEQDQueue); }, "VEQDQueue:veqDefaultInit"},
        {[&] { queue->Enqueue(ev, &item); }, "VEQDQueue:queueEnqueue"},
        {[&] { queue->Dequeue(ev, nullptr); }, "VEQDQueue:queueDequeue"},
        {[&] { queue->IsEmpty(ev, nullptr); }, "VEQDQueue:queueIsEmpty"},
        {[&] { queue->CancelNotify(ev); }, "VEQDQueue:queueCancelNotify"},
        {[&] { queue->SetMutex(ev, &mutex); }, "VEQDQueue:queueSetMutex"},
        {[&] { queue.reset(); }, "VEQDQueue:queueveqDestruct"},
        {[&] { itc->BecomeThreaded(ev); }, "VEQDITCMgr:itcmgrBecomeThreaded"},
        {[&] { itc->BecomeUnthreaded(ev); }, "VEQDITCMgr:itcmgrBecomeUnthreaded"},
    };
    std::vector<std::string> seen;
    for (const Step &step : steps) {
        printed.clear();
        step.action();
        seen.push_back(printed);
    }
    VEQ_TraceLevel = 0;
    VEQPrintSink = savedSink;
    // The root classes print theirs too: only the lines of "itc" count.
    for (size_t i = 0; i < std::size(steps); ++i) {
        std::vector<std::string> ours;
        std::istringstream lines(seen[i]);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("\"itc\": ", 0) == 0)
                ours.push_back(line.substr(line.find(":\tIn ") + 5));
        EXPECT_EQ(ours, std::vector<std::string>{std::string(steps[i].line) + " "}) << seen[i];
    }
    VEQDestroyMutexSem(mutex);
}

} // namespace
