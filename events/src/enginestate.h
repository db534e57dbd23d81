// The engine's state, shared by the engine's own sources: the wait table,
// the locks, the cycle gate, the socket lists with the select machinery
// and the timer heap. One instance, in static storage.
#ifndef VEQDEM_ENGINESTATE_H
#define VEQDEM_ENGINESTATE_H

#include "engine.h"

#include "veq.xh"
#include "vequsync.h"
#include "vequthrd.h"
#include "wsock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace veqdem {

// The calling thread's identifier, as the kernel gives it.
inline uintptr_t self() {
    return VEQGetThreadId();
}

// The engine lock: a kernel mutex taken once by its holder, which counts
// its own nested holds, so that the loop can give every hold up while it
// waits and take them all back after.
class EngineLock {
public:
    bool create();
    void destroy();
    void lock() { lock(self()); }
    // The same, for a caller that knows its own thread identifier.
    void lock(uintptr_t me);
    void unlock();
    bool heldBySelf() const { return heldBy(self()); }
    bool heldBy(uintptr_t me) const { return holder_.load(std::memory_order_relaxed) == me; }
    // Gives up every hold of the calling thread, which holds the lock, and
    // answers how many there were.
    unsigned releaseAll();
    void reacquire(unsigned holds);

private:
    veqMutexSem sem_ = 0;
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
class CycleGate {
public:
    enum Entry { Run, Skip };
    Entry enter(bool sleepWhileBusy);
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
    std::mutex mutex_;
    std::condition_variable news_;
    std::atomic<uintptr_t> owner_{0};
    unsigned depth_ = 0;
    unsigned long ends_ = 0;  // cycles ended, at any depth
    unsigned long wakes_ = 0; // wakeAll calls
    std::atomic<unsigned> sleepers_{0};
};

// An entry of the wait table.
struct WaitEntry {
    emHandle handle;
    emCallback callback;
    void *object;
};

// A record of a socket list. Records live in blocks that never move; a
// record stays linked (and is never reused) while a dispatch walks the
// list, even once removed: it is then dead and waits on the pending chain.
struct SocketRecord {
    Sockets *sockets;
    long socket;
    emCallback callback;
    void *argument;
    SocketRecord *prev;
    SocketRecord *next;
    SocketRecord *spare; // the free chain, or the pending chain while dead
    bool live;
};

struct RecordBlock;

struct SocketList {
    SocketRecord *head;
    SocketRecord *tail;
    long count; // live records
    SocketRecord *freeRecords;
    SocketRecord *pending;
    RecordBlock *blocks;
};

// A select set with room that grows, outside the kernel's allocator.
class SocketSet {
public:
    SocketSet() = default;
    SocketSet(const SocketSet &) = delete;
    SocketSet &operator=(const SocketSet &) = delete;
    ~SocketSet();
    bool reserve(size_t room);
    void clear() {
        if (set_ != nullptr)
            set_->count = 0;
    }
    WSockSet *get() { return set_; }
    unsigned long count() const { return set_ != nullptr ? set_->count : 0; }
    void swap(SocketSet &other) {
        std::swap(set_, other.set_);
        std::swap(room_, other.room_);
    }
    // Makes this set a copy of other; false (this set empty) without room.
    bool copyFrom(const SocketSet &other);

private:
    WSockSet *set_ = nullptr;
    size_t room_ = 0;
};

struct SetTriple {
    SocketSet sets[3];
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
    // Whether each internal event is set (see setEvent).
    std::atomic<bool> eventSet[emFirstRegistration] = {};

    EngineLock engineLock;
    veqMutexSem threadingLock = 0;
    CycleGate gate;
    std::atomic<bool> threaded{false};
    std::atomic<uintptr_t> dispatcher{0};
    std::atomic<bool> waiting{false};

    // Socket lists, select machinery. The sets lock guards the lists'
    // chains against the select thread and the ready sets; it is never
    // held across a select.
    std::mutex setsLock;
    SocketList lists[3];
    unsigned dispatching = 0; // walks of the lists under way
    SetTriple ready;          // written by the select thread
    SetTriple scratch[4];     // a dispatch's copy of ready, per nesting level
    SetTriple polled;         // the loop's own select without waiting
    Sockets *sockets = nullptr;
    long wakeReceive = -1;
    long wakeSend = -1;
    veqThreadHandle selectThread = 0;
    veqEventHandle selectRequest = nullptr;
    std::atomic<bool> selectStop{false};
    bool selectNotStarted = true;
    std::atomic<long> selectStarts{0};
    // A select was requested and has not been seen to end (engine lock).
    bool selectOutstanding = false;

    // Armed timers in a binary heap (timers.cpp), and the next arming's
    // place in the order of timers due at one tick.
    std::vector<TimerSlot> timerHeap;
    uint64_t timerSequence = 0;
    // Records of cancelled timers, chained for the next armings.
    emTimer *spareTimers = nullptr;
    size_t spareCount = 0;

    // The engine's own socket calls report here (engine lock held).
    Environment env{};
};

extern Engine engine;

// Sets and resets the internal event at a position from 0 to 3. A flag
// per event spares the write while the event is set already, so that a
// burst of signals to a busy loop costs one system call; setting answers
// false when the write failed.
bool setEvent(int position);
void resetEvent(int position);

// Socket machinery for the loop (engine lock held): starts no select
// without machinery; stops a running one (the wake datagram) and waits for
// its end; walks the lists over the ready sets.
bool selectMachineryExists();
void requestSelect();
// A select without waiting, on the loop's thread while no select runs:
// whether sockets are ready, which then stand in the ready sets.
bool socketsReadyNow();
void stopSelect();
// Ends the select requested and still outstanding, if there is one.
void endOutstandingSelect();
void emDispatchSockets();
void stopSelectThread();
void clearSocketLists();

// The timers (engine lock held).
void clearTimers();

// The user-event slots, when the engine is made again.
bool userSlotsExist();

// The loop's own hold of the engine lock: taken behind any waiting
// borrower (through the threading lock), or counted once more when held.
void acquireForLoop();
void reacquireForLoop(unsigned holds);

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
