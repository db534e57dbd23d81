// Conditions: the sleep of a thread that waits on a waitpoint in threaded
// operation. Waiters sleep on the waitpoint's raised flag itself and a
// raise wakes them all: no waiter resets anything, so none can sleep
// through a raise that another waiter saw. A sleeper waits on a count that
// every raise moves (a futex), so that it wakes into no lock the raiser
// still holds.
//
// A condition's lock is one of a few locks picked by the address of its
// slot, so that waits of different waitpoints seldom meet on one. It pins
// the condition for the threads inside a wait, so the registry can take it
// away at any time without giving it up under a sleeper. A raise takes no
// lock: conditions given up are kept for the next ones made, never freed,
// so a raise that read a condition just taken away moves a count that
// wakes nobody, or only sleepers who look at their flag and sleep again.
// A slot without a condition (unthreaded operation) is seen without any
// lock.
#include "itc.h"

#include "enginestate.h"

#include <climits>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

struct emCondition {
    veqMutexSem mutex;
    const unsigned char *raised;
    std::atomic<uint32_t> moves{0};    // moved by each raise and the drop
    std::atomic<uint32_t> sleepers{0}; // threads about to sleep or asleep
    std::atomic<bool> dropped{false};  // set with the lock held
    unsigned pins = 0;                 // the lock held
    bool mutexGoes = false;            // the lock held
    emCondition *spare = nullptr;      // the kept conditions' chain
};

namespace {

constexpr size_t kLocks = 64;

// Apart by a cache line each, so that threads on different locks do not
// share one.
struct alignas(64) SlotLock {
    std::mutex mutex;
};

SlotLock slotLocks[kLocks];
std::atomic<long> live{0};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word");

uint32_t *wordOf(std::atomic<uint32_t> &moves) {
    return reinterpret_cast<uint32_t *>(&moves);
}

// Sleeps while the count is still seen; a move before the sleep ends it at
// once.
void sleepOn(std::atomic<uint32_t> &moves, uint32_t seen) {
    ::syscall(SYS_futex, wordOf(moves), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Moves the count and wakes the sleepers. A sleeper counts itself before
// it looks at its flag, and the mover sets the flag before it looks at the
// count of sleepers: one of the two sees the other.
void wakeAll(emCondition *c) {
    c->moves.fetch_add(1);
    if (c->sleepers.load() != 0)
        ::syscall(SYS_futex, wordOf(c->moves), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool mayGo(const emCondition *c) {
    return __atomic_load_n(c->raised, __ATOMIC_ACQUIRE) != 0 || c->dropped.load();
}

std::mutex &lockOf(void **slot) {
    auto at = reinterpret_cast<uintptr_t>(slot);
    return slotLocks[((at >> 3) * 0x9E3779B97F4A7C15ull) >> 58].mutex;
}

emCondition *inSlot(void **slot) {
    return static_cast<emCondition *>(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
}

// Conditions given up, for the next ones made.
std::mutex keptLock;
emCondition *kept = nullptr;

emCondition *make(uintptr_t mutex, const unsigned char *raised) {
    emCondition *c = nullptr;
    {
        std::lock_guard<std::mutex> hold(keptLock);
        if (kept != nullptr) {
            c = kept;
            kept = c->spare;
        }
    }
    if (c == nullptr)
        c = new (std::nothrow) emCondition;
    if (c == nullptr)
        return nullptr;
    c->mutex = mutex;
    c->raised = raised;
    c->dropped.store(false);
    c->pins = 0;
    c->mutexGoes = false;
    ++live;
    return c;
}

void destroy(emCondition *c) {
    if (c->mutexGoes)
        VEQDestroyMutexSem(c->mutex);
    --live;
    std::lock_guard<std::mutex> hold(keptLock);
    c->spare = kept;
    kept = c;
}

} // namespace

static_assert(kLocks == 64, "the hash keeps the top six bits");

bool emCondCreate(void **slot, uintptr_t mutex, const unsigned char *raised) {
    emCondition *c = make(mutex, raised);
    if (c == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(lockOf(slot));
    __atomic_store_n(slot, static_cast<void *>(c), __ATOMIC_RELEASE);
    return true;
}

bool emCondDrop(void **slot, bool mutexGoes) {
    emCondition *c;
    bool unused;
    {
        std::lock_guard<std::mutex> hold(lockOf(slot));
        c = inSlot(slot);
        if (c == nullptr)
            return false;
        __atomic_store_n(slot, static_cast<void *>(nullptr), __ATOMIC_RELEASE);
        c->mutexGoes = mutexGoes;
        c->dropped.store(true);
        wakeAll(c);
        unused = c->pins == 0;
    }
    if (unused)
        destroy(c);
    return true;
}

bool emCondWait(void **slot) {
    if (inSlot(slot) == nullptr)
        return false;
    std::mutex &lock = lockOf(slot);
    emCondition *c;
    {
        std::lock_guard<std::mutex> hold(lock);
        c = inSlot(slot);
        if (c == nullptr)
            return false;
        ++c->pins;
    }
    bool released = VEQReleaseMutexSem(c->mutex) == 0;
    for (;;) {
        uint32_t seen = c->moves.load();
        c->sleepers.fetch_add(1);
        bool go = mayGo(c);
        if (!go)
            sleepOn(c->moves, seen);
        c->sleepers.fetch_sub(1);
        if (go)
            break;
    }
    // Still pinned: the mutex lives until the last waiter is out.
    if (released)
        VEQRequestMutexSem(c->mutex);
    bool last;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Dropped while this thread took the mutex back: it goes again.
        if (released && c->dropped && c->mutexGoes)
            VEQReleaseMutexSem(c->mutex);
        last = --c->pins == 0 && c->dropped;
    }
    if (last)
        destroy(c);
    return true;
}

// The flag was set before.
bool emCondSignal(void **slot) {
    emCondition *c = inSlot(slot);
    if (c == nullptr)
        return false;
    wakeAll(c);
    return true;
}

void emCondReset(void **slot) {
    if (inSlot(slot) == nullptr)
        return;
    std::lock_guard<std::mutex> hold(lockOf(slot));
    if (emCondition *c = inSlot(slot))
        VEQReleaseMutexSem(c->mutex);
}

long emCondCount() {
    return live.load();
}

// A thread that runs the loop (a callback that waits, or the dispatcher
// itself) would sleep on a raise that only its own loop can bring: it runs
// a cycle inside its own instead. Without a condition (unthreaded) there
// is nothing to sleep on, whichever thread this is.
void emWaitOrPump(void **conditionSlot) {
    if (inSlot(conditionSlot) != nullptr && !emInLoop() && emCondWait(conditionSlot))
        return;
    if (!emEngineReady())
        emEngineInit();
    emProcessEvents();
}
