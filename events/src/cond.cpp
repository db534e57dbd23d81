// Conditions: the sleep of a thread that waits on a waitpoint in threaded
// operation. Waiters sleep on the waitpoint's raised flag itself, checked
// under the condition's own lock, and a raise wakes them all: no waiter
// resets anything, so none can sleep through a raise that another waiter
// saw. The slots' lock pins a condition for the thread inside a wait, so
// the registry can take it away at any time without freeing it under a
// sleeper.
#include "itc.h"

#include "enginestate.h"

#include <condition_variable>
#include <mutex>
#include <new>

struct emCondition {
    std::mutex lock;
    std::condition_variable wake;
    veqMutexSem mutex;
    const unsigned char *raised;
    bool dropped = false;   // set under both locks
    unsigned pins = 0;      // slots lock
    bool mutexGoes = false; // slots lock
};

namespace {

std::mutex slotsLock;
std::atomic<long> live{0};

emCondition *inSlot(void **slot) {
    return static_cast<emCondition *>(*slot);
}

void destroy(emCondition *c) {
    if (c->mutexGoes)
        VEQDestroyMutexSem(c->mutex);
    delete c;
    --live;
}

} // namespace

bool emCondCreate(void **slot, uintptr_t mutex, const unsigned char *raised) {
    auto *c = new (std::nothrow) emCondition;
    if (c == nullptr)
        return false;
    c->mutex = mutex;
    c->raised = raised;
    ++live;
    std::lock_guard<std::mutex> hold(slotsLock);
    *slot = c;
    return true;
}

bool emCondDrop(void **slot, bool mutexGoes) {
    emCondition *c;
    bool unused;
    {
        std::lock_guard<std::mutex> hold(slotsLock);
        c = inSlot(slot);
        if (c == nullptr)
            return false;
        *slot = nullptr;
        c->mutexGoes = mutexGoes;
        {
            std::lock_guard<std::mutex> inside(c->lock);
            c->dropped = true;
        }
        c->wake.notify_all();
        unused = c->pins == 0;
    }
    if (unused)
        destroy(c);
    return true;
}

bool emCondWait(void **slot) {
    emCondition *c;
    {
        std::lock_guard<std::mutex> hold(slotsLock);
        c = inSlot(slot);
        if (c == nullptr)
            return false;
        ++c->pins;
    }
    bool released = VEQReleaseMutexSem(c->mutex) == 0;
    {
        std::unique_lock<std::mutex> inside(c->lock);
        c->wake.wait(inside, [c] { return __atomic_load_n(c->raised, __ATOMIC_ACQUIRE) != 0 || c->dropped; });
    }
    // Still pinned: the mutex lives until the last waiter is out.
    if (released)
        VEQRequestMutexSem(c->mutex);
    bool last;
    {
        std::lock_guard<std::mutex> hold(slotsLock);
        // A mutex on its way out is not handed back: the waitpoint has none
        // in unthreaded operation.
        if (released && c->dropped && c->mutexGoes)
            VEQReleaseMutexSem(c->mutex);
        last = --c->pins == 0 && c->dropped;
    }
    if (last)
        destroy(c);
    return true;
}

bool emCondSignal(void **slot) {
    std::lock_guard<std::mutex> hold(slotsLock);
    emCondition *c = inSlot(slot);
    if (c == nullptr)
        return false;
    // Taking the lock orders the flag, set before, with a waiter that has
    // checked it and not yet begun to sleep.
    { std::lock_guard<std::mutex> inside(c->lock); }
    c->wake.notify_all();
    return true;
}

void emCondReset(void **slot) {
    std::lock_guard<std::mutex> hold(slotsLock);
    if (emCondition *c = inSlot(slot))
        VEQReleaseMutexSem(c->mutex);
}

long emCondCount() {
    return live.load();
}

// A thread that runs the loop (a callback that waits, or the dispatcher
// itself) would sleep on a raise that only its own loop can bring: it runs
// a cycle inside its own instead.
void emWaitOrPump(void **conditionSlot) {
    if (!emInLoop() && emCondWait(conditionSlot))
        return;
    if (!emEngineReady())
        emEngineInit();
    emProcessEvents();
}
