// The engine's core: creation and shutdown, the engine and threading
// locks with the lending rule, the cycle gate, the wait table, and the
// poll and the cycle of the loop.
#include "enginestate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veqdem {

Engine engine;

// ---- Locks ------------------------------------------------------------

bool EngineLock::create() {
    holder_.store(0, std::memory_order_relaxed);
    depth_ = 0;
    return true;
}

void EngineLock::destroy() {}

bool EngineLock::tryLock(uintptr_t me) {
    int was = 0;
    if (!word_.compare_exchange_strong(was, 1, std::memory_order_acquire))
        return false;
    holder_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

// Marks the word as slept on and sleeps until a release finds it so;
// whoever takes it that way keeps the mark, as others may still sleep.
void EngineLock::contend(int was) {
    if (was != 2)
        was = word_.exchange(2, std::memory_order_acquire);
    while (was != 0) {
        ::syscall(SYS_futex, reinterpret_cast<int *>(&word_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
        was = word_.exchange(2, std::memory_order_acquire);
    }
}

void EngineLock::wakeOne() {
    ::syscall(SYS_futex, reinterpret_cast<int *>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

unsigned EngineLock::releaseAll() {
    assert(heldBySelf());
    unsigned holds = depth_;
    depth_ = 0;
    holder_.store(0, std::memory_order_relaxed);
    give();
    return holds;
}

void EngineLock::reacquire(unsigned holds, uintptr_t me) {
    take();
    holder_.store(me, std::memory_order_relaxed);
    depth_ = holds;
}

template <typename Ready> void CycleGate::sleepUntil(Ready ready) {
    std::unique_lock<std::mutex> hold(mutex_);
    ++asleep_;
    news_.wait(hold, ready);
    --asleep_;
}

// The counts of ends and wakes are read before the owner: a cycle that
// ends after the look at the owner moves them past what the sleeper saw.
CycleGate::Entry CycleGate::enter(bool sleepWhileBusy, uintptr_t me) {
    uintptr_t running = owner_.load(std::memory_order_relaxed);
    if (running == me) {
        ++depth_;
        return Run;
    }
    unsigned long ends = ends_.load();
    unsigned long wakes = wakes_.load();
    // In threaded operation only the dispatcher runs cycles.
    bool foreign = engine.threaded.load() && me != engine.dispatcher.load();
    uintptr_t free = 0;
    if (!foreign && owner_.compare_exchange_strong(free, me)) {
        depth_ = 1;
        return Run;
    }
    // A thread holding the engine lock would keep the running cycle from
    // ever ending: it gives up at once.
    if (!sleepWhileBusy || engine.engineLock.heldBy(me))
        return Skip;
    ++sleepers_;
    sleepUntil([&] { return ends_.load() != ends || wakes_.load() != wakes; });
    --sleepers_;
    return Skip;
}

void CycleGate::enterForLife() {
    uintptr_t me = self();
    sleepUntil([&] {
        uintptr_t free = 0;
        return owner_.compare_exchange_strong(free, me);
    });
    depth_ = 1;
}

void CycleGate::leave() {
    assert(owner_.load(std::memory_order_relaxed) == self() && depth_ > 0);
    if (--depth_ == 0)
        owner_.store(0);
    ++ends_;
    if (asleep_.load() == 0)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    news_.notify_all();
}

void CycleGate::wakeAll() {
    ++wakes_;
    std::lock_guard<std::mutex> hold(mutex_);
    news_.notify_all();
}

void CycleGate::sleepUntilSet(const unsigned char *flag) {
    sleepUntil([&] { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0 || !engine.threaded.load(); });
}

namespace {

bool isLoopThread(uintptr_t me) {
    return me == engine.gate.owner() || (engine.threaded.load() && me == engine.dispatcher.load());
}

} // namespace

void lockThreading() {
    engine.threadingUsers.fetch_add(1);
    VEQRequestMutexSem(engine.threadingLock);
}

void unlockThreading() {
    VEQReleaseMutexSem(engine.threadingLock);
    engine.threadingUsers.fetch_sub(1);
}

// The engine lock is given up while the threading lock is taken, as the
// loop does after its wait.
void lockThreadingInOrder() {
    if (!engine.engineLock.heldBySelf()) {
        lockThreading();
        return;
    }
    uintptr_t me = engine.engineLock.holder();
    unsigned holds = engine.engineLock.releaseAll();
    lockThreading();
    engine.engineLock.reacquire(holds, me);
}

// A borrower that waits for the engine lock holds the threading lock, so
// the loop, which goes through the threading lock before it takes the
// engine lock back, lets the borrower in first. With nobody at the
// threading lock there is nobody to let in: a thread that comes to it
// later finds the engine lock taken, as it would after the loop's pass.
void acquireForLoop(uintptr_t me) {
    if (engine.engineLock.heldBy(me) || engine.threadingUsers.load() == 0) {
        engine.engineLock.lock(me);
        return;
    }
    lockThreading();
    engine.engineLock.lock(me);
    unlockThreading();
}

void reacquireForLoop(unsigned holds, uintptr_t me) {
    if (engine.threadingUsers.load() == 0) {
        engine.engineLock.reacquire(holds, me);
        return;
    }
    lockThreading();
    engine.engineLock.reacquire(holds, me);
    unlockThreading();
}

// ---- Internal events ----------------------------------------------------

namespace {

bool writeOne(emHandle event) {
    uint64_t one = 1;
    ssize_t written;
    while ((written = ::write(event, &one, sizeof one)) < 0 && errno == EINTR) {
    }
    return written == sizeof one;
}

} // namespace

// A cycle announces its wait before it looks at the flags one last time
// and blocks; a setter sets the flag before it looks whether a cycle
// waits. Of the two, at least one sees the other: either the cycle does
// not block, or the setter writes the event, which ends the wait. The
// cycle drains what was written when its wait reports it.
bool setEvent(int position) {
    unsigned bit = 1u << position;
    if ((engine.eventsSet.fetch_or(bit) & bit) != 0)
        return true;
    if (!engine.waiting.load())
        return true;
    return writeOne(engine.handles[position]);
}

void resetEvent(int position) {
    engine.eventsSet.fetch_and(~(1u << position));
}

int lowestEventSet() {
    unsigned set = engine.eventsSet.load();
    return set != 0 ? std::countr_zero(set) : -1;
}

namespace {

emHandle newEvent() {
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void closeEvent(emHandle &event) {
    if (event >= 0)
        ::close(event);
    event = emInvalidHandle;
}

// ---- The wait table ----------------------------------------------------

void clearTable() {
    engine.eventsSet.store(0);
    engine.count = 0;
    for (int i = 0; i < emTableSize; ++i) {
        engine.handles[i] = emInvalidHandle;
        engine.entries[i] = WaitEntry{emInvalidHandle, nullptr, nullptr};
    }
    ++engine.tableChanges;
}

int appendHandle(emHandle handle) {
    if (engine.count + 1 >= emTableSize || engine.handles[engine.count] != emInvalidHandle)
        return -1;
    engine.handles[engine.count] = handle;
    ++engine.tableChanges;
    return engine.count++;
}

// Later handles and their entries move down one place.
int removeHandle(emHandle handle) {
    int position = -1;
    for (int i = 0; i < engine.count; ++i)
        if (engine.handles[i] == handle) {
            position = i;
            break;
        }
    if (position < 0)
        return -1;
    for (int i = position; i + 1 < engine.count; ++i) {
        engine.handles[i] = engine.handles[i + 1];
        engine.entries[i] = engine.entries[i + 1];
    }
    --engine.count;
    engine.handles[engine.count] = emInvalidHandle;
    engine.entries[engine.count] = WaitEntry{emInvalidHandle, nullptr, nullptr};
    ++engine.tableChanges;
    return position;
}

// The wait set watches a registered handle; a number that is no
// descriptor stays in the table, never ready. False when the set cannot
// take it.
bool watchHandle(emHandle handle) {
    FdWatch *w = watchFor(handle, true);
    if (w == nullptr)
        return handle < 0;
    w->handle = true;
    if (applyWatch(handle) == 0)
        return true;
    w->handle = false;
    return false;
}

void dropLastHandle() {
    --engine.count;
    engine.handles[engine.count] = emInvalidHandle;
    engine.entries[engine.count] = WaitEntry{emInvalidHandle, nullptr, nullptr};
    ++engine.tableChanges;
}

int unwatchHandle(emHandle handle) {
    int position = removeHandle(handle);
    if (FdWatch *w = watchFor(handle, false)) {
        w->handle = false;
        applyWatch(handle);
    }
    return position;
}

// ---- Waiting -------------------------------------------------------------

// What ended a wait besides a position of the table: its time limit, or
// sockets only (or a failure, which ends the cycle as they do).
constexpr int kTimedOut = -2;
constexpr int kNoPosition = -3;

// Who polls: a caller (emPoll), or a cycle before and after its wait.
// A cycle leaves the registered handles to its wait, which reports them
// with the sockets, and a timer due at the current tick to the wait for
// that tick's end; a caller's poll looks at the handles and passes again
// until such a timer has fired.
enum class PollBy { Caller, Cycle };

// The lowest position the wait table has ready now: the internal events
// by their flags, the registered handles by a look that does not block.
int lowestReady(PollBy by) {
    int position = lowestEventSet();
    if (position >= 0)
        return position;
    return by == PollBy::Caller ? readyHandleNow() : -1;
}

// What a wait's reports make of the wait table: the lowest position ready,
// kTimedOut or kNoPosition. A registered handle counts only while the table
// stands as the wait saw it: once it changed, the handle the wait found
// ready may have been removed and closed, and its number taken by another
// registration whose handle is not ready at all; the next wait finds again
// whatever is still ready (handles stay ready until their owners reset
// them).
int positionOf(int reports, unsigned long changes) {
    int set = lowestEventSet();
    if (set >= 0)
        return set;
    if (reports < 0)
        return kNoPosition;
    int lowest = emTableSize;
    if (changes == engine.tableChanges && engine.count > emFirstRegistration) {
        for (int i = 0; i < reports; ++i) {
            int fd = engine.reported[size_t(i)].data.fd;
            FdWatch *w = watchFor(fd, false);
            if (w == nullptr || !w->handle)
                continue;
            for (int p = emFirstRegistration; p < std::min(lowest, engine.count); ++p)
                if (engine.handles[p] == fd)
                    lowest = p;
        }
    }
    if (lowest < emTableSize)
        return lowest;
    return reports == 0 ? kTimedOut : kNoPosition;
}

void callEntry(const WaitEntry &entry) {
    if (entry.callback == nullptr)
        return;
    emCallback callback = entry.callback;
    void *object = entry.object;
    callback(object);
}

// Gives the engine lock to the borrower that signalled, then takes it back.
void lend() {
    uintptr_t me = engine.engineLock.holder();
    unsigned holds = engine.engineLock.releaseAll();
    reacquireForLoop(holds, me);
}

constexpr DueTimers kNoTimers{false, -1, -1};

// The poll's body, with the engine lock held by the loop's thread.
// *last gets the timers' last look, which fired nothing where the poll
// found nothing. A first look at the timers already taken stands for the
// first pass's.
__attribute__((noinline)) int pollEverything(bool timers, PollBy by, DueTimers *last,
                                             const DueTimers *first = nullptr) {
    int result = emPollNothing;
    bool again = true;
    while (again) {
        again = false;
        DueTimers due = first != nullptr ? *first : timers ? fireDueTimers() : kNoTimers;
        first = nullptr;
        if (last != nullptr)
            *last = due;
        if (due.fired || (due.ticks == 0 && by == PollBy::Caller)) {
            again = true;
            result = emPollHandled;
        }
        int position = lowestReady(by);
        if (position == emQuitPosition) {
            resetEvent(emQuitPosition);
            return emPollQuit;
        }
        if (position == emHandOffPosition) {
            again = true;
            result = emPollHandled;
            resetEvent(emHandOffPosition);
            lend();
            continue;
        }
        if (position < 0)
            continue;
        // The wake event is reset before the runner, so that a raise landing
        // while a callback runs sets it again for the next pass; a wake
        // without a runner hides nothing else that is ready.
        if (position == emWakePosition) {
            resetEvent(emWakePosition);
            again = true;
        }
        const WaitEntry &entry = engine.entries[position];
        if (entry.callback != nullptr) {
            again = true;
            result = emPollHandled;
            callEntry(entry);
        }
    }
    return result;
}

// A cycle's poll with timers armed and no internal event set: when the
// timers' look fires none and no event came meanwhile, that look was the
// whole poll.
__attribute__((noinline)) int pollTimers(PollBy by, DueTimers *last) {
    DueTimers due = fireDueTimers();
    if (due.fired || lowestEventSet() >= 0)
        return pollEverything(true, by, last, &due);
    if (last != nullptr)
        *last = due;
    return emPollNothing;
}

// A cycle's poll finds nothing without a timer armed or an internal event
// set (the handles are its wait's), and then costs no more than that look.
__attribute__((always_inline)) inline int pollLocked(long kinds, PollBy by, DueTimers *last = nullptr) {
    if (kinds == emKindAll)
        kinds = 15;
    bool timers = (kinds & emKindTimers) != 0;
    if (by == PollBy::Caller || lowestEventSet() >= 0)
        return pollEverything(timers, by, last);
    if (timers && engine.timersArmed != 0)
        return pollTimers(by, last);
    if (last != nullptr)
        *last = kNoTimers;
    return emPollNothing;
}

// A dispatch's copy of what its wait found, one per nesting level of
// cycles: a callback may run a cycle inside its own.
class DispatchLevel {
public:
    DispatchLevel() : level_(levels_++) {}
    ~DispatchLevel() { --levels_; }
    DispatchLevel(const DispatchLevel &) = delete;
    DispatchLevel &operator=(const DispatchLevel &) = delete;
    Dispatch &get() {
        constexpr unsigned kKept = sizeof engine.dispatches / sizeof engine.dispatches[0];
        return level_ < kKept ? engine.dispatches[level_] : deeper_;
    }

private:
    static inline unsigned levels_ = 0; // engine lock held
    unsigned level_;
    Dispatch deeper_;
};

// One cycle, with the engine lock held by the loop's thread.
int cycleLocked() {
    for (;;) {
        if (engine.env._major != NO_EXCEPTION)
            veqExceptionFree(&engine.env);
        // A timer due at this very tick is waited for until the tick has
        // passed, rather than looked at again and again meanwhile. The
        // poll's reading of the clock, which found nothing due, sets the
        // wait's limit: read earlier, it ends the wait no sooner.
        DueTimers due{false, -1, -1};
        int polled = pollLocked(emKindAll, PollBy::Cycle, &due);
        if (polled != emPollNothing)
            return polled == emPollQuit ? 1 : 0;
        DispatchLevel level;
        Dispatch &found = level.get();
        // Registrations made while the lock is given up were not watched
        // by this wait.
        uint64_t order = engine.nextOrder;
        unsigned long changes = engine.tableChanges;
        int reports = waitForReports(due.nanos, found);
        int position = positionOf(reports, changes);

        if (position == emQuitPosition) {
            resetEvent(emQuitPosition);
            return 1;
        }
        // The borrower had the lock before this thread took it back.
        bool handOff = position == emHandOffPosition;
        if (handOff)
            resetEvent(emHandOffPosition);
        // Sockets first, then the handle that ended the wait.
        dispatchSockets(found, order);
        if (position == kTimedOut)
            emTimerFireDue();
        else if (position >= emFirstRegistration && engine.tableChanges == changes)
            callEntry(engine.entries[position]);
        if (!handOff)
            break;
    }
    return pollLocked(emKindAll, PollBy::Cycle) == emPollQuit ? 1 : 0;
}

// Threads look for the mutex without the critical section.
void createInitMutex() {
    veqStartCriticalSection();
    if (__atomic_load_n(&engine.initMutex, __ATOMIC_ACQUIRE) == 0) {
        veqMutexSem made = 0;
        VEQCreateMutexSem(&made);
        __atomic_store_n(&engine.initMutex, made, __ATOMIC_RELEASE);
    }
    veqEndCriticalSection();
}

// The wait set sits at position 1 of the table.
void closeInternalEvents() {
    for (int i : {emWakePosition, emHandOffPosition, emQuitPosition}) {
        emHandle event = engine.handles[i];
        closeEvent(event);
    }
    closeWaitSet();
    clearTable();
}

} // namespace

void lockInit() {
    if (__atomic_load_n(&engine.initMutex, __ATOMIC_ACQUIRE) == 0)
        createInitMutex();
    VEQRequestMutexSem(engine.initMutex);
}

void unlockInit() {
    VEQReleaseMutexSem(engine.initMutex);
}

} // namespace veqdem

using namespace veqdem;

int emEngineInit() {
    if (engine.initialised.load())
        return 0;
    lockInit();
    if (engine.initialised.load()) {
        unlockInit();
        return 0;
    }
    clearTable();
    clearSocketLists();
    clearTimers();
    bool made = true;
    for (int i = emWakePosition; i <= emQuitPosition; ++i) {
        emHandle event = i == emWaitSetPosition ? ::epoll_create1(EPOLL_CLOEXEC) : newEvent();
        made = made && event >= 0 && appendHandle(event) == i;
        if (event >= 0 && engine.handles[i] != event)
            ::close(event);
    }
    engine.entries[emWakePosition].handle = engine.handles[emWakePosition];
    engine.waitSet = engine.handles[emWaitSetPosition];
    made = made && openWaitSet();
    made = made && VEQCreateMutexSem(&engine.threadingLock) == 0;
    made = made && engine.engineLock.create();
    if (!made) {
        closeInternalEvents();
        if (engine.threadingLock != 0)
            VEQDestroyMutexSem(engine.threadingLock);
        engine.threadingLock = 0;
        engine.engineLock.destroy();
        VEQReleaseMutexSem(engine.initMutex);
        return -1;
    }
    engine.threaded.store(false);
    engine.dispatcher.store(0);
    // User events made before a shutdown keep their slots: the runner
    // serves them again.
    if (userSlotsExist())
        engine.entries[emWakePosition].callback = emRunUserEvents;
    engine.initialised.store(true);
    VEQReleaseMutexSem(engine.initMutex);
    return 0;
}

void emEngineTerm() {
    if (!engine.initialised.load() || engine.initMutex == 0)
        return;
    stopDispatcherForShutdown();
    // Callbacks enter waitpoints into the registry under the engine lock:
    // the engine lock comes before the initialisation mutex.
    emLockEngine();
    VEQRequestMutexSem(engine.initMutex);
    if (!engine.initialised.load()) {
        VEQReleaseMutexSem(engine.initMutex);
        emUnlockEngine();
        return;
    }
    closeInternalEvents();
    clearSocketLists();
    clearTimers();
    engine.initialised.store(false);
    engine.engineLock.unlock();
    VEQDestroyMutexSem(engine.threadingLock);
    engine.threadingLock = 0;
    engine.engineLock.destroy();
    veqExceptionFree(&engine.env);
    VEQReleaseMutexSem(engine.initMutex);
}

bool emEngineReady() {
    return engine.initialised.load();
}

int emLockEngine() {
    if (!engine.initialised.load())
        return -1;
    // The thread's identifier is asked for once: each asking is a call
    // into the kernel, and this runs for every change of the tables.
    uintptr_t me = self();
    if (engine.engineLock.heldBy(me)) {
        engine.engineLock.lock(me);
        return 0;
    }
    // What a borrower changes the loop reads under the engine lock, so the
    // signal needs no ordering of its own: a signal still pending is left
    // as it is, without the locked exchange of setting it again.
    int signal = engine.threaded.load() ? emHandOffPosition : emWakePosition;
    bool pending = (engine.eventsSet.load(std::memory_order_relaxed) & (1u << signal)) != 0;
    // A lock nobody holds is taken at once: the loop, if it waits, gave it
    // up for its wait, and the signal ends the wait.
    if (engine.engineLock.tryLock(me)) {
        if (!pending)
            setEvent(signal);
        return 0;
    }
    bool loop = isLoopThread(me);
    if (!loop)
        lockThreading();
    if (!pending)
        setEvent(signal);
    engine.engineLock.lock(me);
    if (!loop)
        unlockThreading();
    return 0;
}

int emUnlockEngine() {
    if (!engine.initialised.load())
        return -1;
    engine.engineLock.unlock();
    return 0;
}

int emSignalLoop() {
    return setEvent(engine.threaded.load() ? emHandOffPosition : emWakePosition) ? 0 : -1;
}

int emSignalQuit() {
    if (!engine.threaded.load())
        return 0;
    return setEvent(emQuitPosition) ? 0 : -1;
}

int emRegisterHandle(emHandle handle, emCallback callback, void *object) {
    int position = -1;
    for (int i = emFirstRegistration; i < engine.count; ++i)
        if (engine.handles[i] == handle && engine.entries[i].callback != nullptr) {
            position = i;
            break;
        }
    if (position >= 0) {
        if (callback == nullptr)
            return unwatchHandle(handle) == position ? 0 : -1;
        engine.entries[position].callback = callback;
        engine.entries[position].object = object;
        return 0;
    }
    if (callback == nullptr || handle == emInvalidHandle)
        return -1;
    position = appendHandle(handle);
    if (position < 0)
        return -1;
    if (!watchHandle(handle)) {
        dropLastHandle();
        return -1;
    }
    engine.entries[position] = WaitEntry{handle, callback, object};
    return 0;
}

int emPoll(long kinds) {
    if (!engine.initialised.load())
        return emPollNothing;
    uintptr_t me = self();
    if (engine.gate.enter(false, me) == CycleGate::Skip)
        return emPollNothing;
    acquireForLoop(me);
    int result = pollLocked(kinds, PollBy::Caller);
    engine.engineLock.unlock();
    engine.gate.leave();
    return result;
}

int emProcessEvents() {
    if (!engine.initialised.load())
        return 0;
    uintptr_t me = self();
    if (engine.gate.enter(true, me) == CycleGate::Skip)
        return 0;
    acquireForLoop(me);
    int result = cycleLocked();
    engine.engineLock.unlock();
    engine.gate.leave();
    return result;
}

int emSetWakeHandler(emCallback callback, void *object) {
    engine.entries[emWakePosition].callback = callback;
    engine.entries[emWakePosition].object = object;
    return 0;
}

void emRaiseWake() {
    if (engine.initialised.load())
        setEvent(emWakePosition);
}

bool emIsThreaded() {
    return engine.threaded.load();
}

void emSetThreaded(bool threaded, uintptr_t dispatcher) {
    lockThreading();
    engine.dispatcher.store(threaded ? dispatcher : 0);
    engine.threaded.store(threaded);
    unlockThreading();
    engine.gate.wakeAll();
}

void emDispatcherEnter() {
    engine.gate.enterForLife();
    acquireForLoop(self());
}

void emDispatcherLeave() {
    engine.engineLock.unlock();
    engine.gate.leave();
}

bool emInLoop() {
    return engine.gate.owner() == self();
}

void emSleepUntilSet(const unsigned char *flag) {
    engine.gate.sleepUntilSet(flag);
}

void emWakeSleepers() {
    engine.gate.wakeAll();
}

int emHandleCount() {
    return engine.count;
}

emHandle emHandleAt(int position) {
    return position >= 0 && position < emTableSize ? engine.handles[position] : emInvalidHandle;
}

emCallback emCallbackAt(int position) {
    return position >= 0 && position < emTableSize ? engine.entries[position].callback : nullptr;
}

bool emLoopWaiting() {
    return engine.waiting.load();
}

unsigned emCycleSleepers() {
    return engine.gate.sleepers();
}
