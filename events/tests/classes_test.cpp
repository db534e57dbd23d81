// The event classes through their C++ usage bindings: the library's
// classes made at load, socket, timer, user and semaphore events with
// functions and handler objects, the event manager, and the refusals of
// registrations that the loop cannot honour.
#include "support.h"

#include "veqdemdef.h"
#include "veqdevt.xh"
#include "veqs.xh"
#include "veqwait.h"
#include "recorder.xh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace veqdemtest;

namespace {

// Read while the program is set up, before any test asks for a class.
const bool kMadeAtLoad =
    VEQDEventHandlerClassData.classObject != nullptr && VEQDEventWaiterClassData.classObject != nullptr &&
    VEQDEventClassData.classObject != nullptr && VEQDEventMgrClassData.classObject != nullptr &&
    VEQDSocketEventClassData.classObject != nullptr && VEQDMsgQEventClassData.classObject != nullptr &&
    VEQDTimerEventClassData.classObject != nullptr && VEQDEventTriggerClassData.classObject != nullptr &&
    VEQDUserEventClassData.classObject != nullptr && VEQDFDEventClassData.classObject != nullptr &&
    VEQDSemaphoreEventClassData.classObject != nullptr && VEQDWaitpointClassData.classObject != nullptr &&
    VEQDITCMgrClassData.classObject != nullptr && VEQDQueueClassData.classObject != nullptr;

// Gives each test its own Environment. TearDown releases any exception left in it before freeing
// the Environment itself.
class EventClassesThreads : public ::testing::Test {
protected:
    void SetUp() override { ev = veqEnvironmentNew(); }
    void TearDown() override {
        veqExceptionFree(ev);
        VEQFree(ev);
    }
    Environment *ev = nullptr;
};

// kMadeAtLoad was computed during static initialisation, so it holds only if loading the library
// created every listed class before any test asked for one.
TEST(EventLibraryThreads, LoadingMadeEveryClassInVersionThreeZero) {
    EXPECT_TRUE(kMadeAtLoad);
    EXPECT_TRUE(_VEQDUserEvent->veqDescendedFrom(_VEQDEvent));
    EXPECT_TRUE(_VEQDUserEvent->veqDescendedFrom(_VEQDEventTrigger));
    EXPECT_TRUE(_VEQDEventWaiter->veqDescendedFrom(_VEQDEventHandler));
    EXPECT_TRUE(_VEQDWaitpoint->veqDescendedFrom(_VEQDEventTrigger));
    // Each class in this list must report version 3.0 through veqCheckVersion.
    for (VEQClass *cls : std::initializer_list<VEQClass *>{_VEQDEventHandler, _VEQDEventMgr, _VEQDSocketEvent,
                                                           _VEQDSemaphoreEvent, _VEQDWaitpoint, _VEQDITCMgr,
                                                           _VEQDQueue})
        EXPECT_TRUE(cls->veqCheckVersion(3, 0));
    EXPECT_EQ(productVersionMaj, 3);
    EXPECT_EQ(productVersionMin, 0);
    EXPECT_EQ(productVersionFix, 0);
    EXPECT_TRUE(emEngineReady());
}

// Every creation of a manager answers its one instance, which the library
// holds: a user's release leaves it, and the engine, alive.
TEST(EventLibraryThreads, EachManagerHasOneInstance) {
    // Two creations of the manager class must return the same pointer, and the same holds for the
    // ITC manager.
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    auto again = make<VEQDEventMgr>(_VEQDEventMgr);
    EXPECT_EQ(manager.get(), again.get());
    auto itc = make<VEQDITCMgr>(_VEQDITCMgr);
    auto itcAgain = make<VEQDITCMgr>(_VEQDITCMgr);
    EXPECT_EQ(itc.get(), itcAgain.get());
    // After the test's four references are released, the engine must still be ready and a new
    // creation must still return a manager.
    manager.reset();
    itc.reset();
    again.reset();
    itcAgain.reset();
    EXPECT_TRUE(emEngineReady());
    auto later = make<VEQDEventMgr>(_VEQDEventMgr);
    EXPECT_NE(later.get(), nullptr);
}

// Shared between a test and a function callback. The counter is atomic so the test thread can read
// it while a callback updates it.
struct Seen {
    std::atomic<int> calls{0};
};

// The callback has the void(void *) form that RegisterHandlerFcn takes through a cast to void *.
// Its argument must point to a Seen.
void countCall(void *argument) {
    ++static_cast<Seen *>(argument)->calls;
}

TEST_F(EventClassesThreads, AWritableSocketCallsItsHandlerWithTagAndEnvironment) {
    auto sockets = make<Sockets>(SocketsNewClass(2, 1));
    SocketPair pair;
    auto event = make<VEQDSocketEvent>(_VEQDSocketEvent);
    auto recorder = make<TestRecorder>(TestRecorderNewClass(0, 0));
    // A separate Environment lets LastEnvironment show that the handler received the registering
    // call's Environment and not the fixture's ev.
    Environment *handlerEv = veqEnvironmentNew();
    // The write list is used because the test never sends anything on the pair before waiting: the
    // handler must run on writability alone.
    event->SetSocketAffinity(ev, sockets.get(), pair.left(), emWriteList);
    event->RegisterHandlerObject(handlerEv, recorder.get(), 42);
    EXPECT_EQ(handlerEv->_major, NO_EXCEPTION);
    ASSERT_TRUE(cycleUntil([&] { return recorder->Calls(ev) > 0; }));
    EXPECT_EQ(recorder->LastTag(ev), 42);
    EXPECT_EQ(recorder->LastEnvironment(ev), handlerEv);
    // The event is unregistered before handlerEv is freed, so no later dispatch can receive a
    // freed Environment.
    event->Unregister(ev);
    VEQFree(handlerEv);

    // A waiter's WaitEvent runs cycles until its handler has run.
    auto waiter = make<VEQDEventWaiter>(_VEQDEventWaiter);
    event->RegisterHandlerObject(ev, waiter.get(), 7);
    // WaitEvent returns the tag the waiter was registered with, 7 here.
    EXPECT_EQ(waiter->WaitEvent(ev), 7);
    event->Unregister(ev);
}

// Runs cycles of the loop for about ms milliseconds, however idle.
void runLoopFor(long ms) {
    // Both the flag and the timer live on this stack frame. The timer's callback only sets the
    // flag.
    std::atomic<bool> over{false};
    emTimer *timer;
    {
        EngineHold hold;
        timer = emTimerAdd(ms, [](void *argument) { *static_cast<std::atomic<bool> *>(argument) = true; }, &over);
    }
    // Whatever cycleUntil returns, the timer is cancelled below, so its callback cannot later
    // write into this frame's flag.
    cycleUntil([&] { return over.load(); });
    EngineHold hold;
    emTimerCancel(timer);
}

// Each kind of event calls the handler object's own HandleEvent with the
// registered tag and the registering call's Environment, and calls it no
// more once unregistered.
TEST_F(EventClassesThreads, EveryKindOfEventCallsItsHandlerObjectUntilUnregistered) {
    auto sockets = make<Sockets>(SocketsNewClass(2, 1));
    SocketPair pair;
    Handle handle;
    // bind prepares the event before registration, fire makes it ready, and quiet clears the
    // source after each wait, so a second fire starts from an idle source.
    struct Case {
        const char *kind;
        VEQClass *cls;
        std::function<void(VEQDEvent *, TestRecorder *)> bind; // before the registration
        std::function<void(VEQDEvent *)> fire;
        std::function<void()> quiet; // after the handler ran
    };
    // The four cases fire differently. The socket is poked and later drained. The timer is armed
    // for 5 ms with restart. The user event is raised. The semaphore handle is set, and the
    // recorder resets it itself through ResetsHandle, so its quiet step is empty.
    const Case cases[] = {
        {"socket",
         _VEQDSocketEvent,
         [&](VEQDEvent *e, TestRecorder *) {
             static_cast<VEQDSocketEvent *>(e)->SetSocketAffinity(ev, sockets.get(), pair.left(), emReadList);
         },
         [&](VEQDEvent *) { pair.poke(); },
         [&] { pair.drain(); }},
        {"timer",
         _VEQDTimerEvent,
         [](VEQDEvent *, TestRecorder *) {},
         [&](VEQDEvent *e) { static_cast<VEQDTimerEvent *>(e)->SetInterval(ev, 5, TRUE); },
         [] {}},
        {"user",
         _VEQDUserEvent,
         [](VEQDEvent *, TestRecorder *) {},
         [&](VEQDEvent *e) { static_cast<VEQDUserEvent *>(e)->Raise(ev); },
         [] {}},
        {"semaphore",
         _VEQDSemaphoreEvent,
         [&](VEQDEvent *e, TestRecorder *r) {
             static_cast<VEQDSemaphoreEvent *>(e)->SetSemaphoreAffinity(ev, handle.fd());
             r->ResetsHandle(ev, handle.fd());
         },
         [&](VEQDEvent *) { handle.set(); },
         [] {}},
    };
    // The tag is incremented before each registration, so the four cases register with 101, 102,
    // 103 and 104. LastTag is compared with the incremented value.
    long tag = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        auto event = make<VEQDEvent>(c.cls);
        auto recorder = make<TestRecorder>(TestRecorderNewClass(0, 0));
        Environment *handlerEv = veqEnvironmentNew();
        c.bind(event.get(), recorder.get());
        event->RegisterHandlerObject(handlerEv, recorder.get(), ++tag);
        EXPECT_EQ(handlerEv->_major, NO_EXCEPTION);
        c.fire(event.get());
        ASSERT_TRUE(cycleUntil([&] { return recorder->Calls(ev) > 0; }));
        c.quiet();
        EXPECT_EQ(recorder->LastTag(ev), tag);
        EXPECT_EQ(recorder->LastEnvironment(ev), handlerEv);

        // After Unregister, the same fire and about 20 ms of loop cycles must leave the call count
        // unchanged.
        event->Unregister(ev);
        long calls = recorder->Calls(ev);
        c.fire(event.get());
        runLoopFor(20);
        EXPECT_EQ(recorder->Calls(ev), calls);
        c.quiet();
        // The event is released before handlerEv is freed, as in the first test.
        event.reset();
        VEQFree(handlerEv);
    }
}

TEST_F(EventClassesThreads, ANewAffinityTakesTheSocketOutOfItsOldList) {
    auto sockets = make<Sockets>(SocketsNewClass(2, 1));
    SocketPair pair;
    auto event = make<VEQDSocketEvent>(_VEQDSocketEvent);
    Seen seen;
    event->SetSocketAffinity(ev, sockets.get(), pair.left(), emReadList);
    event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    // Both list counts are read before the affinity changes, so the expectations below are
    // relative to the lists as they stand.
    long reads, writes;
    {
        EngineHold hold;
        reads = emSocketCount(emReadList);
        writes = emSocketCount(emWriteList);
    }
    // Moving the socket from the read list to the write list must shrink the read list by one and
    // leave the write list at its old count: the new affinity removes the old record without
    // adding a new one.
    event->SetSocketAffinity(ev, sockets.get(), pair.left(), emWriteList);
    EngineHold hold;
    EXPECT_EQ(emSocketCount(emReadList), reads - 1);
    EXPECT_EQ(emSocketCount(emWriteList), writes);
}

TEST_F(EventClassesThreads, TimerEvents) {
    auto timer = make<VEQDTimerEvent>(_VEQDTimerEvent);
    Seen seen;
    // No callback, or no interval: Start does nothing.
    timer->SetInterval(ev, 10, TRUE);
    timer->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    // With the interval set to 0, nothing may be armed. An emTimerFireDue of -1 is what this test
    // reads as "no armed timer".
    timer->SetInterval(ev, 0, TRUE);
    {
        EngineHold hold;
        EXPECT_EQ(emTimerFireDue(), -1);
    }
    // Armed by SetInterval with restart; fires once, then waits for Start.
    timer->SetInterval(ev, 30, TRUE);
    // After one call, emTimerFireDue must again be -1: the timer does not re-arm itself after
    // firing.
    ASSERT_TRUE(cycleUntil([&] { return seen.calls.load() == 1; }));
    {
        EngineHold hold;
        EXPECT_EQ(emTimerFireDue(), -1);
    }
    // Start twice leaves one armed timer; Cancel after it fired arms nothing.
    timer->Start(ev);
    // Two Starts in a row must arm a single timer.
    timer->Start(ev);
    ASSERT_TRUE(cycleUntil([&] { return seen.calls.load() == 2; }));
    // Twenty polls, a 40 ms sleep longer than the 30 ms interval, and one more poll give a second
    // armed timer a chance to fire. A count that stays at 2 shows there was none.
    for (int i = 0; i < 20; ++i)
        emPoll(emKindAll);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    emPoll(emKindAll);
    EXPECT_EQ(seen.calls.load(), 2);
    // Cancel after the timer has fired must leave nothing armed.
    timer->Cancel(ev);
    EngineHold hold;
    EXPECT_EQ(emTimerFireDue(), -1);
}

TEST_F(EventClassesThreads, UserEventsRaisedSeveralTimesRunOnceAndPassOnTheirSlot) {
    auto first = make<VEQDUserEvent>(_VEQDUserEvent);
    Seen seen;
    first->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    // Three raises before any poll must produce a single call.
    for (int i = 0; i < 3; ++i)
        first->Raise(ev);
    ASSERT_TRUE(cycleUntil([&] { return seen.calls.load() > 0; }));
    // Polling until emPoll returns emPollNothing empties the queue, so no pending dispatch could
    // raise the count after the check.
    while (emPoll(emKindAll) != emPollNothing) {
    }
    EXPECT_EQ(seen.calls.load(), 1);

    long slots;
    {
        EngineHold hold;
        slots = emUserSlotCount();
    }
    // Releasing the first event and registering a second must leave the slot count unchanged, so
    // the second reuses the freed slot.
    first.reset();
    auto second = make<VEQDUserEvent>(_VEQDUserEvent);
    Seen again;
    second->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &again);
    {
        EngineHold hold;
        EXPECT_EQ(emUserSlotCount(), slots);
    }
    // Unregistered, a raise stays pending until a handler comes.
    second->Unregister(ev);
    // A raise made while the event is unregistered must produce no call until the re-registration
    // below, which delivers it exactly once.
    second->Raise(ev);
    while (emPoll(emKindAll) != emPollNothing) {
    }
    EXPECT_EQ(again.calls.load(), 0);
    second->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &again);
    ASSERT_TRUE(cycleUntil([&] { return again.calls.load() == 1; }));
    // A user event that never registered ignores Raise.
    auto never = make<VEQDUserEvent>(_VEQDUserEvent);
    // Nothing is checked afterwards: the raise on an event that never registered only has to
    // return.
    never->Raise(ev);
}

// A raise that lands while the event's own callback runs is not lost.
TEST_F(EventClassesThreads, ARaiseDuringTheCallbackRunsItAgain) {
    auto event = make<VEQDUserEvent>(_VEQDUserEvent);
    struct Context {
        VEQDUserEvent *event;
        Environment *ev;
        int calls = 0;
    } context{event.get(), ev};
    // On its first call the callback raises its own event, and pollUntil requires a second call.
    auto raiseOnFirst = [](void *argument) {
        auto *c = static_cast<Context *>(argument);
        if (++c->calls == 1)
            c->event->Raise(c->ev);
    };
    // The unary plus turns the captureless lambda into a function pointer, which is then cast to
    // void *. The same is done for every lambda callback in this file.
    event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+raiseOnFirst), &context);
    event->Raise(ev);
    ASSERT_TRUE(pollUntil([&] { return context.calls == 2; }));

    // The same from another thread, while the callback is inside.
    struct Crossing {
        std::atomic<bool> inside{false};
        std::atomic<bool> raised{false};
        std::atomic<int> calls{0};
    } crossing;
    auto waitForRaise = [](void *argument) {
        auto *c = static_cast<Crossing *>(argument);
        if (++c->calls == 1) {
            c->inside = true;
            // The first call spins until the raiser thread has raised, so that raise lands while
            // the callback is still running.
            while (!c->raised)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+waitForRaise), &crossing);
    std::thread raiser([&] {
        while (!crossing.inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The raiser uses its own zero-initialised Environment rather than the fixture's ev.
        Environment local{};
        event->Raise(&local);
        crossing.raised = true;
    });
    event->Raise(ev);
    // The join comes after the wait, because the raiser only finishes once the first call has let
    // it in.
    ASSERT_TRUE(pollUntil([&] { return crossing.calls.load() == 2; }));
    raiser.join();
}

TEST_F(EventClassesThreads, ASemaphoreHandleRegisteredTwiceKeepsOneEntryWithTheNewestCallback) {
    Handle handle;
    auto event = make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent);
    Seen first, second;
    // Each registration carries its own counter and the shared handle. onSet resets the handle
    // before counting, so the handle does not stay set after the call.
    struct Reset {
        Seen *seen;
        const Handle *handle;
    } resetFirst{&first, &handle}, resetSecond{&second, &handle};
    auto onSet = [](void *argument) {
        auto *r = static_cast<Reset *>(argument);
        r->handle->reset();
        ++r->seen->calls;
    };
    int before;
    {
        EngineHold hold;
        before = emHandleCount();
    }
    event->SetSemaphoreAffinity(ev, handle.fd());
    event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+onSet), &resetFirst);
    // The second registration on the same handle must add no second entry (count before + 1), and
    // only the newest callback may run.
    event->RegisterHandlerFcn(ev, reinterpret_cast<void *>(+onSet), &resetSecond);
    {
        EngineHold hold;
        EXPECT_EQ(emHandleCount(), before + 1);
    }
    handle.set();
    ASSERT_TRUE(cycleUntil([&] { return second.calls.load() == 1; }));
    EXPECT_EQ(first.calls.load(), 0);
    // Releasing the event must remove its entry, bringing the count back to before.
    event.reset();
    EngineHold hold;
    EXPECT_EQ(emHandleCount(), before);
}

// A registration the loop cannot honour registers nothing and says so.
TEST_F(EventClassesThreads, RefusedRegistrationsRaiseAndRegisterNothing) {
    // The wait table's 60th registration.
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<Owned<VEQDSemaphoreEvent>> events;
    Seen seen;
    int room;
    {
        EngineHold hold;
        // room is the number of registrations the table still accepts. The loop makes room + 1
        // registrations, so only the last index is expected to be refused. For example, with room
        // 3, indexes 0 to 2 pass and index 3 is refused.
        room = emTableSize - 1 - emHandleCount();
    }
    for (int i = 0; i <= room; ++i) {
        handles.push_back(std::make_unique<Handle>());
        events.push_back(make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent));
        events.back()->SetSemaphoreAffinity(ev, handles.back()->fd());
        events.back()->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
        // raisedIn reads the exception left in ev. An empty name means nothing was raised.
        Raised r = raisedIn(ev);
        if (i < room) {
            ASSERT_EQ(r.name, "") << i;
            continue;
        }
        EXPECT_EQ(r.name, VEQDEM_EX_NO_RESOURCES);
        EXPECT_EQ(r.minor, unsigned(VEQDEM_MINOR_TABLE_FULL));
        EXPECT_EQ(r.completed, unsigned(VEQDEM_COMPLETED_NO));
    }
    // Setting the refused event's handle and polling twice must produce no call, which shows the
    // refused registration left no entry.
    handles.back()->set();
    emPoll(emKindAll);
    emPoll(emKindAll);
    EXPECT_EQ(seen.calls.load(), 0);
    // After a removal the next registration is accepted.
    events.front().reset();
    // Releasing the first event frees one place, so the event that was refused is now accepted.
    events.back()->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    EXPECT_EQ(raisedIn(ev).name, "");
    events.clear();

    // A timer without memory for its record keeps what was armed.
    auto timer = make<VEQDTimerEvent>(_VEQDTimerEvent);
    timer->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    // A 100000 ms interval with restart arms a timer that will not fire during the test. armed
    // holds its time until due.
    timer->SetInterval(ev, 100000, TRUE);
    long armed;
    {
        EngineHold hold;
        armed = emTimerFireDue();
    }
    {
        // Start runs while the KernelAllocations scope is in force, and the refusal is read after
        // the scope ends.
        veqtest::KernelAllocations fail(veqtest::Failing::only, 1, veqtest::kAllocate);
        timer->Start(ev);
    }
    Raised r = raisedIn(ev);
    EXPECT_EQ(r.name, VEQDEM_EX_NO_MEMORY);
    EXPECT_EQ(r.minor, unsigned(VEQDEM_MINOR_TIMER_MEMORY));
    {
        EngineHold hold;
        long left = emTimerFireDue();
        // The remaining time must stay positive and no greater than before, so the timer armed
        // earlier is still armed.
        EXPECT_GT(left, 0);
        EXPECT_LE(left, armed);
    }
    timer->Cancel(ev);

    // A user event without memory for a slot, when every slot is taken.
    std::vector<Owned<VEQDUserEvent>> users;
    long slots;
    {
        EngineHold hold;
        slots = emUserSlotCount();
    }
    // One user event is registered for each existing slot, so every slot is taken and the next
    // registration needs a new one.
    for (long i = 0; i < slots; ++i) {
        users.push_back(make<VEQDUserEvent>(_VEQDUserEvent));
        users.back()->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    }
    auto user = make<VEQDUserEvent>(_VEQDUserEvent);
    {
        veqtest::KernelAllocations fail(veqtest::Failing::only, 1, veqtest::kAllocate);
        user->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    }
    r = raisedIn(ev);
    EXPECT_EQ(r.name, VEQDEM_EX_NO_MEMORY);
    EXPECT_EQ(r.minor, unsigned(VEQDEM_MINOR_SLOT_MEMORY));
    // The refused user event must not dispatch when raised.
    user->Raise(ev);
    emPoll(emKindAll);
    EXPECT_EQ(seen.calls.load(), 0);
    users.clear();

    // A socket without memory for a record: the list stays as it was.
    auto sockets = make<Sockets>(SocketsNewClass(2, 1));
    SocketPair pair;
    std::vector<Owned<VEQDSocketEvent>> sockEvents;
    sockEvents.push_back(make<VEQDSocketEvent>(_VEQDSocketEvent));
    sockEvents.back()->SetSocketAffinity(ev, sockets.get(), pair.left(), emExceptList);
    sockEvents.back()->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    ASSERT_EQ(raisedIn(ev).name, "");
    bool refused = false;
    // A registration may be accepted without any allocation failing. Records are therefore added
    // one at a time, up to 200, until one registration is refused. The list count is read just
    // before each attempt, so it can be compared with the count after the refusal.
    for (int i = 0; i < 200 && !refused; ++i) {
        sockEvents.push_back(make<VEQDSocketEvent>(_VEQDSocketEvent));
        sockEvents.back()->SetSocketAffinity(ev, sockets.get(), pair.left(), emExceptList);
        long before;
        {
            EngineHold hold;
            before = emSocketCount(emExceptList);
        }
        {
            veqtest::KernelAllocations fail(veqtest::Failing::only, 1, veqtest::kAllocate);
            sockEvents.back()->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
        }
        r = raisedIn(ev);
        if (r.name.empty())
            continue;
        refused = true;
        EXPECT_EQ(r.name, VEQDEM_EX_NO_MEMORY);
        EXPECT_EQ(r.minor, unsigned(VEQDEM_MINOR_SOCKET_MEMORY));
        EngineHold hold;
        // After the refusal the except list must hold as many records as before the attempt.
        EXPECT_EQ(emSocketCount(emExceptList), before);
    }
    // The loop must have met a refusal within its 200 attempts.
    EXPECT_TRUE(refused);

    // Registered again and again with a handler object until refused: the
    // records already listed still call the handler with the last tag
    // that was accepted.
    auto recorder = make<TestRecorder>(TestRecorderNewClass(0, 0));
    auto again = make<VEQDSocketEvent>(_VEQDSocketEvent);
    again->SetSocketAffinity(ev, sockets.get(), pair.left(), emReadList);
    long accepted = 0;
    // The same event is registered again with tags 1, 2, 3, and so on. accepted counts the
    // accepted registrations, so it also equals the last tag accepted.
    for (refused = false; accepted < 200 && !refused;) {
        {
            veqtest::KernelAllocations fail(veqtest::Failing::only, 1, veqtest::kAllocate);
            again->RegisterHandlerObject(ev, recorder.get(), accepted + 1);
        }
        refused = !raisedIn(ev).name.empty();
        accepted += refused ? 0 : 1;
    }
    ASSERT_TRUE(refused);
    pair.poke();
    ASSERT_TRUE(cycleUntil([&] { return recorder->Calls(ev) > 0; }));
    // If, for example, the third registration is refused, accepted is 2 and the listed records
    // call the handler with tag 2.
    EXPECT_EQ(recorder->LastTag(ev), accepted);
    pair.drain();
    // The event is unregistered once per accepted registration.
    for (long i = 0; i < accepted; ++i)
        again->Unregister(ev);
}

TEST_F(EventClassesThreads, TheEventManagerRunsTheLoop) {
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    auto user = make<VEQDUserEvent>(_VEQDUserEvent);
    Seen seen;
    user->RegisterHandlerFcn(ev, reinterpret_cast<void *>(countCall), &seen);
    user->Raise(ev);
    // A pending raise makes ProcessSomeEventsIfAny return emPollHandled after the dispatch. The
    // next call finds nothing.
    EXPECT_EQ(manager->ProcessSomeEventsIfAny(ev, emKindAll), emPollHandled);
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(manager->ProcessSomeEventsIfAny(ev, emKindAll), emPollNothing);
    user->Raise(ev);
    // ProcessSomeEvents returns FALSE even though it dispatched, as the count of 2 shows.
    EXPECT_FALSE(manager->ProcessSomeEvents(ev));
    EXPECT_EQ(seen.calls.load(), 2);
    // In threaded operation the poll answers FALSE without touching anything.
    user->Raise(ev);
    emSetThreaded(true, 0);
    // The raise made before switching to threaded mode stays pending: the count stays at 2 here.
    EXPECT_FALSE(manager->ProcessSomeEventsIfAny(ev, emKindAll));
    emSetThreaded(false, 0);
    EXPECT_EQ(seen.calls.load(), 2);
    // A manager released by its user leaves the engine running.
    manager.reset();
    EXPECT_TRUE(emEngineReady());
    // Back in unthreaded mode, with the manager released, the loop must still deliver that pending
    // raise as the third call.
    ASSERT_TRUE(cycleUntil([&] { return seen.calls.load() == 3; }));
}

// Other threads register, remove and raise while a thread runs the loop:
// a callback never runs for an event that was removed, whose context is
// gone once its removal returns.
TEST_F(EventClassesThreads, EditsFromOtherThreadsDuringARunningLoop) {
    // alive turns false only after the event's release has returned, so a callback that runs with
    // alive false marks a callback after removal. The handle check rejects a call made without a
    // set handle.
    struct Context {
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
        const Handle *handle;
    };
    auto onSet = [](void *argument) {
        auto *c = static_cast<Context *>(argument);
        if (!c->alive)
            ADD_FAILURE() << "callback of a removed event";
        if (!c->handle->isSet())
            ADD_FAILURE() << "callback of a handle that is not set";
        c->handle->reset();
        ++c->calls;
    };
    // The loop runs on its own thread for the whole test, and four editor threads each make 150
    // rounds against it.
    LoopThread loop;
    std::atomic<int> userCalls{0};
    auto countUser = [](void *argument) { ++*static_cast<std::atomic<int> *>(argument); };
    std::vector<std::thread> editors;
    for (int t = 0; t < 4; ++t) {
        editors.emplace_back([&] {
            Environment *local = veqEnvironmentNew();
            auto user = make<VEQDUserEvent>(_VEQDUserEvent);
            user->RegisterHandlerFcn(local, reinterpret_cast<void *>(+countUser), &userCalls);
            for (int round = 0; round < 150; ++round) {
                Handle handle;
                // The context is heap-allocated per round and destroyed at the end of that round,
                // right after alive is cleared.
                auto context = std::make_unique<Context>();
                context->handle = &handle;
                auto event = make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent);
                event->SetSemaphoreAffinity(local, handle.fd());
                event->RegisterHandlerFcn(local, reinterpret_cast<void *>(+onSet), context.get());
                handle.set();
                // Each round also raises the thread's user event, so raises come from several
                // threads while registrations and removals go on.
                user->Raise(local);
                if (round % 2 == 0)
                    std::this_thread::yield();
                // The event is released before alive is cleared, so a callback that runs before
                // the release returns still sees alive true.
                event.reset();
                context->alive = false;
            }
            // On a busy machine the editors may be through before the loop
            // ran at all: the user event lives until it has run once.
            veqtest::eventually([&] {
                // Raising on every try keeps the user event live until the loop has run it at
                // least once.
                user->Raise(local);
                return userCalls.load() > 0;
            });
            // The thread's Environment has any exception released and is then freed, as in the
            // fixture's TearDown.
            veqExceptionFree(local);
            VEQFree(local);
        });
    }
    for (std::thread &t : editors)
        t.join();
    // The loop is stopped only after every editor has joined, so it runs through all the edits.
    loop.stop();
    EXPECT_GT(userCalls.load(), 0);
}

} // namespace
