// The engine's state, shared by the engine's own sources: the wait table,
// the locks, the cycle gate, the wait set, the socket lists and the timer
// heap. One instance, in static storage.
#ifndef VEQDEM_ENGINESTATE_H
#define VEQDEM_ENGINESTATE_H

#include "engine.h"

#include "veq.xh"
#include "vequsync.h"
#include "vequthrd.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <sys/epoll.h>
#include <vector>

namespace veqdem {

// The calling thread's identifier, as the kernel gives it.
inline uintptr_t self() {
    return VEQGetThreadId();
}

// The engine lock: a lock word taken once by its holder, which counts its
// own nested holds, so that the loop can give every hold up while it waits
// and take them all back after. The word is 0 free, 1 held, 2 held with a
// thread asleep on it: taking a free lock and giving up one nobody waits
// for is one atomic operation each, which every cycle of the loop does
// twice even when no other thread exists.
class EngineLock {
public:
    bool create();
    void destroy();
    void lock() { lock(self()); }
    // The same, for a caller that knows its own thread identifier.
    void lock(uintptr_t me) {
        if (heldBy(me)) {
            ++depth_;
            return;
        }
        take();
        holder_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    // Takes the lock only when nobody holds it; the caller does not.
    bool tryLock(uintptr_t me);
    void unlock() {
        assert(heldBySelf() && depth_ > 0);
        if (--depth_ > 0)
            return;
        holder_.store(0, std::memory_order_relaxed);
        give();
    }
    bool heldBySelf() const { return heldBy(self()); }
    bool heldBy(uintptr_t me) const { return holder_.load(std::memory_order_relaxed) == me; }
    uintptr_t holder() const { return holder_.load(std::memory_order_relaxed); }
    // Gives up every hold of the calling thread, which holds the lock, and
    // answers how many there were.
    unsigned releaseAll();
    void reacquire(unsigned holds, uintptr_t me);

private:
    void take() {
        int was = 0;
        if (!word_.compare_exchange_strong(was, 1, std::memory_order_acquire))
            contend(was);
    }
    void give() {
        if (word_.exchange(0, std::memory_order_release) == 2)
            wakeOne();
    }
    void contend(int was);
    void wakeOne();

    std::atomic<int> word_{0};
    std::atomic<uintptr_t> holder_{0};
    unsigned depth_ = 0;
};

// Cycles of the loop run one at a time. The thread that runs one owns the
// gate (and may nest cycles); another that asks for a cycle sleeps until
// a cycle ends, and a poll from another thread gives up at once. In
// threaded operation the dispatcher owns the gate for as long as it runs,
// so no other thread runs a cycle (and takes the quit event meant for the
// dispatcher): one that asks sleeps until the dispatcher's cycle ends.
// Sleepers also wake when the mode changes, and for emWakeSleepers.
//
// The owner is taken and given back by atomic operations alone; the mutex
// serves only threads that sleep. A sleeper counts itself before it looks
// at what it waits for, and whoever ends a cycle moves the count of ends
// before it looks for sleepers: one of the two sees the other.
class CycleGate {
public:
    enum Entry { Run, Skip };
    Entry enter(bool sleepWhileBusy, uintptr_t me);
    // Waits, holding no engine lock, until no cycle runs, and takes the
    // gate until leave.
    void enterForLife();
    void leave();
    uintptr_t owner() const { return owner_.load(std::memory_order_relaxed); }
    // Wakes every sleeper, to look again at what it waits for.
    void wakeAll();
    // Sleeps until *flag is set (before a wakeAll) or the engine leaves
    // threaded operation.
    void sleepUntilSet(const unsigned char *flag);
    // How many threads sleep until the running cycle ends.
    unsigned sleepers() const { return sleepers_.load(); }

private:
    // Runs wait with the mutex held, counted among the threads asleep.
    template <typename Ready> void sleepUntil(Ready ready);

    std::mutex mutex_;
    std::condition_variable news_;
    std::atomic<uintptr_t> owner_{0};
    unsigned depth_ = 0;                      // the owner's
    std::atomic<unsigned long> ends_{0};      // cycles ended, at any depth
    std::atomic<unsigned long> wakes_{0};     // wakeAll calls
    std::atomic<unsigned> sleepers_{0};       // asleep until a cycle ends
    std::atomic<unsigned> asleep_{0};         // every thread asleep here
};

// An entry of the wait table.
struct WaitEntry {
    emHandle handle;
    emCallback callback;
    void *object;
};

// A record of a socket list. Records live in blocks that never move and
// are ordered by the order of their registration. A record removed while
// a dispatch may still call it stays allocated, dead, until no dispatch is
// under way.
struct SocketRecord {
    Sockets *sockets;
    long socket;
    emCallback callback;
    void *argument;
    uint64_t order;
    // The socket's next record in the same list; the free chain, or the
    // pending chain while dead.
    SocketRecord *next;
    bool live;
};

struct RecordBlock;

struct SocketList {
    long count; // live records
    SocketRecord *freeRecords;
    SocketRecord *pending;
    RecordBlock *blocks;
    // Records of numbers that cannot be descriptors: listed, never ready.
    SocketRecord *unwatched;
};

// What the wait set watches on one descriptor: the socket lists' records
// of it, in order, whether it is a registered handle or an internal event,
// and the readiness it is in the set for (0: not in the set).
struct FdWatch {
    SocketRecord *records[3];
    uint32_t events;
    bool handle;
    bool internal;
};

// A socket the wait reported ready, with what it is ready for and its
// watch (good until a callback runs).
struct ReadySocket {
    FdWatch *watch;
    uint32_t events;
};

// One dispatch's own copy of what a wait found: a callback may run a cycle
// inside it, whose wait finds anew.
struct Dispatch {
    std::vector<ReadySocket> sockets;
    std::vector<SocketRecord *> records;
};

// An armed timer in the heap, with the keys it is ordered by beside it so
// that sifting reads no record.
struct TimerSlot {
    uint32_t due;
    uint64_t sequence; // arming order, for timers of one tick
    emTimer *timer;
};

struct Engine {
    std::atomic<bool> initialised{false};
    veqMutexSem initMutex = 0;

    // The wait table.
    emHandle handles[emTableSize];
    WaitEntry entries[emTableSize];
    int count = 0;
    unsigned long tableChanges = 0; // moves whenever a handle comes or goes
    // The internal events that are set, a bit each by position (see
    // setEvent): the loop sees whether any is set in one look.
    std::atomic<unsigned> eventsSet{0};

    EngineLock engineLock;
    veqMutexSem threadingLock = 0;
    // Threads that hold or wait for the threading lock: while there are
    // none, the loop takes the engine lock without passing through it.
    std::atomic<unsigned> threadingUsers{0};
    CycleGate gate;
    std::atomic<bool> threaded{false};
    std::atomic<uintptr_t> dispatcher{0};
    // A cycle is blocked in its wait, or about to block: a signal must
    // write its event to reach it (see setEvent).
    std::atomic<bool> waiting{false};

    // The wait set (waitset.cpp): one epoll instance over the internal
    // events, the registered handles and the listed sockets, and what it
    // watches on each descriptor (engine lock held).
    int waitSet = -1;
    std::vector<FdWatch> watches;
    size_t watched = 0;          // descriptors in the set
    bool waitSetStale = false;   // a forked child shares its parent's set
    std::vector<epoll_event> reported; // a wait's reports (the waiting cycle's)

    // The socket lists (socklists.cpp).
    SocketList lists[3];
    uint64_t nextOrder = 1;      // the next registration's place in order
    unsigned dispatching = 0;    // dispatches under way
    Dispatch dispatches[4];      // per nesting level
    bool socketsStarted = false; // since the engine was made
    std::atomic<long> socketStarts{0};

    // Armed timers (timers.cpp): a run of them in firing order and a heap
    // of the rest, the next arming's place in the order of timers due at
    // one tick, and how many are armed (the most ever, too).
    emTimer *runHead = nullptr;
    emTimer *runTail = nullptr;
    std::vector<TimerSlot> timerHeap;
    uint64_t timerSequence = 0;
    size_t timersArmed = 0;
    size_t timersPeak = 0;
    // Records of cancelled timers, chained for the next armings.
    emTimer *spareTimers = nullptr;
    size_t spareCount = 0;

    // The engine's own calls report here (engine lock held).
    Environment env{};
};

extern Engine engine;

// Sets and resets the internal event at a position from 0 to 3. The flag
// is the event: the loop reads the flags, and an event's descriptor is
// written only for a cycle blocked in its wait, so that a signal to a busy
// loop costs no system call. Setting answers false when the write failed.
bool setEvent(int position);
void resetEvent(int position);
// The lowest position of an internal event that is set, or -1.
int lowestEventSet();

// The wait set (engine lock held). Open makes it with the internal events
// in it; close drops it. watchFor answers the watch of a descriptor, made
// when asked (null for a number that is no descriptor, or without memory).
// applyWatch brings the set in step with a watch: 0, or emRefusedNoMemory
// or emRefusedNoLoop when the set cannot take the descriptor (the watch is
// then as it was before the caller changed it, see rollback).
bool openWaitSet();
void closeWaitSet();
FdWatch *watchFor(long fd, bool make);
int applyWatch(int fd);
// Waits, with the engine lock given up, until the set reports or limit
// nanoseconds pass (-1: no limit): the number of reports in
// engine.reported, 0 after the limit, -1 when the wait failed. Internal
// events that ended it are drained, and the listed sockets it reports are
// kept in found for dispatch.
int waitForReports(int64_t limit, Dispatch &found);
// Whether a registered handle is ready now, for the poll: the lowest ready
// position from emFirstRegistration on, or -1.
int readyHandleNow();

// The socket lists (engine lock held). dispatchSockets calls the records
// that the sockets a wait kept name, read list, then write, then
// exception, each in the order of registration; records listed from order
// on were not watched by that wait.
void dispatchSockets(Dispatch &d, uint64_t order);
void clearSocketLists();

// The timers (engine lock held). fireDueTimers runs the due ones as
// emTimerFireDue does and tells whether one fired, and how far the first
// armed one is from being due: in ticks (0 when due at this tick, which
// passes first) and in nanoseconds until it fires; -1 for both with none.
struct DueTimers {
    bool fired;
    long ticks;
    int64_t nanos;
};
DueTimers fireDueTimers();
void clearTimers();
// The monotonic clock in nanoseconds.
uint64_t monotonicNanos();

// The user-event slots, when the engine is made again.
bool userSlotsExist();

// The loop's own hold of the engine lock: taken behind any waiting
// borrower (through the threading lock), or counted once more when held.
void acquireForLoop(uintptr_t me);
void reacquireForLoop(unsigned holds, uintptr_t me);

// The threading lock (a kernel mutex, re-entrant for its holder). It comes
// before the engine lock: a thread that may hold the engine lock (a
// callback) takes it in order, giving the engine lock up meanwhile.
void lockThreading();
void lockThreadingInOrder();
void unlockThreading();

// The initialisation mutex, made on first use: it guards the engine's
// creation and shutdown, and the waitpoints' and queues' registry. It
// comes after the engine lock.
void lockInit();
void unlockInit();

// Shutdown's part of the dispatcher: stops it and waits for every
// dispatcher thread that has not been waited for, unless the caller runs
// the loop itself.
void stopDispatcherForShutdown();

} // namespace veqdem

#endif // VEQDEM_ENGINESTATE_H
