// The dispatcher thread: in threaded operation it runs the loop while the
// waiting threads sleep. Each dispatcher thread is waited for exactly once:
// by the stop, or, when the stop came from inside the loop (the dispatcher
// itself, say), by the next start or the engine's shutdown.
#include "itc.h"

#include "classes.h"
#include "enginestate.h"

#include "veqdevt.xh"
#include "vequtenv.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace veqdem {

namespace {

constexpr size_t kDefaultStackSize = 32768;

// One dispatcher thread. The stop flag ends its loop at the next cycle
// boundary, so a quit event that another thread took before this one
// began still stops it.
struct DispatcherRun {
    veqThreadHandle handle = 0;
    std::atomic<bool> stop{false};
    DispatcherRun *next = nullptr; // on the unjoined list
};

// Under the threading lock.
DispatcherRun *current = nullptr;
DispatcherRun *unjoined = nullptr;
std::atomic<size_t> stackSize{kDefaultStackSize};

// Only a full positive decimal number changes the stack size; anything else
// leaves the one that was in force.
void readStackSize() {
    const char *text = vequtgetenv("VEQEMSTACKSIZE", "[veqeman]");
    if (text == nullptr)
        return;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && value > 0)
        stackSize.store(size_t(value));
}

void runDispatcher(void *argument) {
    auto *run = static_cast<DispatcherRun *>(argument);
    auto *ev = static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
    if (ev == nullptr)
        ev = veqGetGlobalEnvironment();
    VEQClass *cls = VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion);
    auto *manager = cls != nullptr ? static_cast<VEQDEventMgr *>(cls->veqNew()) : nullptr;
    // The threading lock comes before the engine lock, never after it.
    lockThreading();
    if (current == run && emIsThreaded())
        emSetThreaded(true, self());
    unlockThreading();
    emDispatcherEnter();
    while (!run->stop.load()) {
        bool quit = manager != nullptr ? manager->ProcessSomeEvents(ev) : emProcessEvents() == 1;
        if (quit)
            break;
    }
    // A quit meant for this thread and not seen by it must not end the next
    // dispatcher.
    resetEvent(emQuitPosition);
    emDispatcherLeave();
    if (manager != nullptr)
        manager->veqFree();
    veqExceptionFree(ev);
    if (ev != veqGetGlobalEnvironment())
        VEQFree(ev);
    VEQEndThread();
}

// A thread that runs the loop cannot wait for a dispatcher, which needs the
// loop to end.
bool mayJoin() {
    return !emInLoop() && !engine.engineLock.heldBySelf();
}

void join(DispatcherRun *run) {
    VEQThreadJoin(run->handle, nullptr);
    delete run;
}

void joinUnjoined() {
    if (!mayJoin())
        return;
    lockThreading();
    DispatcherRun *runs = unjoined;
    unjoined = nullptr;
    unlockThreading();
    while (runs != nullptr) {
        DispatcherRun *next = runs->next;
        join(runs);
        runs = next;
    }
}

} // namespace

void stopDispatcherForShutdown() {
    emStopDispatcher();
    joinUnjoined();
}

} // namespace veqdem

using namespace veqdem;

int emStartDispatcher(Environment *ev) {
    if (emEngineInit() != 0) {
        raiseNoResources(ev, VEQDEM_MINOR_NO_LOOP);
        return -1;
    }
    joinUnjoined();
    lockThreadingInOrder();
    if (emIsThreaded()) {
        unlockThreading();
        return 0;
    }
    // A loop running unthreaded on another thread leaves its wait and ends
    // its cycle; the dispatcher waits for that before it runs.
    emLockEngine();
    readStackSize();
    auto *run = new (std::nothrow) DispatcherRun;
    if (run == nullptr || VEQStartThread(&run->handle, runDispatcher, run, 0, stackSize.load()) != 0) {
        delete run;
        unlockThreading();
        emUnlockEngine();
        raiseNoResources(ev, VEQDEM_MINOR_NO_DISPATCHER);
        return -1;
    }
    current = run;
    emSetThreaded(true, 0);
    unlockThreading();
    emUnlockEngine();
    return 0;
}

void emStopDispatcher() {
    if (!emEngineReady())
        return;
    lockThreadingInOrder();
    DispatcherRun *run = nullptr;
    if (emIsThreaded()) {
        run = current;
        current = nullptr;
        if (run != nullptr)
            run->stop.store(true);
        emSignalQuit();
        emSetThreaded(false, 0);
    }
    if (run != nullptr && !mayJoin()) {
        run->next = unjoined;
        unjoined = run;
        run = nullptr;
    }
    unlockThreading();
    if (run != nullptr)
        join(run);
}
