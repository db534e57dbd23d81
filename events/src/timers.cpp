// One-shot timers on a 32-bit millisecond tick, fired in the order of a
// list kept sorted by due tick with later arrivals behind earlier ones of
// the same tick. Ticks compare by the sign of their 32-bit difference,
// which orders every two timers armed within 2^31 milliseconds of each
// other across the wrap.
//
// An arming due no earlier than the last of the run (a list already in
// firing order) joins the run's end; any other goes into a heap ordered by
// due tick, then by arming order. Timers armed one after another with one
// interval, the common case, so cost O(1) to arm, cancel and fire; the
// others O(log n). The next to fire is the earlier of the run's first and
// the heap's.
#include "enginestate.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <new>

namespace {

enum Where : uint8_t { kIdle, kInRun, kInHeap };

} // namespace

struct emTimer {
    uint32_t due;
    Where where;
    uint64_t sequence; // arming order
    union {
        size_t slot;    // the timer's place in the heap while there
        emTimer *spare; // the next spare record while kept for reuse
    };
    emTimer *prev; // the run's neighbours while in it
    emTimer *next;
    emCallback callback;
    void *argument;
    void *(*madeBy)(size_t); // the kernel's allocation routine that made it
};

namespace {

std::atomic<uint32_t> tickOffset{0};

// Negative when a is due before b.
int32_t compareTicks(uint32_t a, uint32_t b) {
    return int32_t(a - b);
}

using veqdem::engine;
using veqdem::TimerSlot;

// Without branches: which of two children fires first is a coin toss to
// the processor's branch predictor.
bool firesBefore(uint32_t aDue, uint64_t aSequence, uint32_t bDue, uint64_t bSequence) {
    int32_t c = compareTicks(aDue, bDue);
    return (c < 0) | ((c == 0) & (aSequence < bSequence));
}

bool firesBefore(const TimerSlot &a, const TimerSlot &b) {
    return firesBefore(a.due, a.sequence, b.due, b.sequence);
}

// ---- The heap ----------------------------------------------------------

void place(TimerSlot *heap, size_t slot, const TimerSlot &entry) {
    heap[slot] = entry;
    entry.timer->slot = slot;
}

// The heap has four children a place: half the levels of a binary heap,
// and so half the records written when an entry moves (each moved entry's
// record learns its place), for comparisons within one or two cache lines.
constexpr size_t kChildren = 4;
static_assert(kChildren == 4, "earliestChild plays a tournament of four");

// Puts entry at slot and moves it up past every parent due after it.
void siftUp(TimerSlot *heap, size_t slot, TimerSlot entry) {
    while (slot > 0) {
        size_t parent = (slot - 1) / kChildren;
        if (!firesBefore(entry, heap[parent]))
            break;
        place(heap, slot, heap[parent]);
        slot = parent;
    }
    place(heap, slot, entry);
}

// The earliest of the children from first on: a full set by a tournament
// of pairs, the last, partial one in turn.
size_t earliestChild(const TimerSlot *heap, size_t first, size_t size) {
    if (first + kChildren <= size) {
        size_t a = firesBefore(heap[first + 1], heap[first]) ? first + 1 : first;
        size_t b = firesBefore(heap[first + 3], heap[first + 2]) ? first + 3 : first + 2;
        return firesBefore(heap[b], heap[a]) ? b : a;
    }
    size_t earliest = first;
    for (size_t child = first + 1; child < size; ++child)
        earliest = firesBefore(heap[child], heap[earliest]) ? child : earliest;
    return earliest;
}

// Takes the timer out of the heap. Its place goes down to a leaf, the
// earliest child moving up each step, and the heap's last entry fills the
// leaf and moves up as far as it must: it seldom has far to go, and the
// way down compares only children.
void leaveHeap(emTimer *timer) {
    auto &all = engine.timerHeap;
    TimerSlot last = all.back();
    all.pop_back();
    if (last.timer == timer)
        return;
    TimerSlot *heap = all.data();
    size_t size = all.size();
    size_t hole = timer->slot;
    for (size_t first = kChildren * hole + 1; first < size; first = kChildren * hole + 1) {
        size_t earliest = earliestChild(heap, first, size);
        place(heap, hole, heap[earliest]);
        hole = earliest;
    }
    siftUp(heap, hole, last);
}

// ---- The run -------------------------------------------------------------

// Whether a timer due then joins the run's end: the run is empty, or its
// last is due no later (an arming comes after every armed one).
bool joinsRun(uint32_t due) {
    return engine.runTail == nullptr || compareTicks(due, engine.runTail->due) >= 0;
}

void joinRun(emTimer *timer) {
    timer->prev = engine.runTail;
    timer->next = nullptr;
    (engine.runTail != nullptr ? engine.runTail->next : engine.runHead) = timer;
    engine.runTail = timer;
}

void leaveRun(emTimer *timer) {
    (timer->prev != nullptr ? timer->prev->next : engine.runHead) = timer->next;
    (timer->next != nullptr ? timer->next->prev : engine.runTail) = timer->prev;
}

// ---- Both ----------------------------------------------------------------

// The armed timer that fires first, or null.
emTimer *earliest() {
    emTimer *run = engine.runHead;
    if (engine.timerHeap.empty())
        return run;
    const TimerSlot &top = engine.timerHeap.front();
    if (run == nullptr)
        return top.timer;
    return firesBefore(run->due, run->sequence, top.due, top.sequence) ? run : top.timer;
}

// Takes an armed timer out; it is no longer armed.
void unlink(emTimer *timer) {
    if (timer->where == kInRun)
        leaveRun(timer);
    else
        leaveHeap(timer);
    timer->where = kIdle;
    --engine.timersArmed;
}

} // namespace

namespace veqdem {

void clearTimers() {
    for (const TimerSlot &entry : engine.timerHeap)
        entry.timer->where = kIdle;
    for (emTimer *t = engine.runHead; t != nullptr; t = t->next)
        t->where = kIdle;
    engine.timerHeap.clear();
    engine.runHead = engine.runTail = nullptr;
    engine.timersArmed = 0;
    while (emTimer *spare = engine.spareTimers) {
        engine.spareTimers = spare->spare;
        VEQFree(spare);
    }
    engine.spareCount = 0;
}

uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace veqdem

namespace {

// A reading of the monotonic clock: nanoseconds, and the tick they make.
struct Reading {
    uint64_t nanos;
    uint32_t tick;
};

constexpr uint64_t kNanosPerTick = 1000000;

Reading readClock() {
    uint64_t nanos = veqdem::monotonicNanos();
    return Reading{nanos, uint32_t(nanos / kNanosPerTick) + tickOffset.load(std::memory_order_relaxed)};
}

} // namespace

uint32_t emTick() {
    return readClock().tick;
}

void emSetTickOffset(uint32_t offset) {
    tickOffset.store(offset, std::memory_order_relaxed);
}

// An interval beyond half the tick's range would read as past. The heap
// grows before the record is made, so a refusal leaves nothing behind.
emTimer *emTimerAdd(long interval, emCallback callback, void *argument) {
    if (callback == nullptr)
        return nullptr;
    interval = std::clamp(interval, 0L, long(INT32_MAX));
    uint32_t due = uint32_t(interval) + emTick();
    bool toRun = joinsRun(due);
    auto &heap = engine.timerHeap;
    if (!toRun && heap.size() == heap.capacity()) {
        try {
            heap.reserve(heap.empty() ? 64 : 2 * heap.size());
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    emTimer *timer = engine.spareTimers;
    if (timer != nullptr && timer->madeBy == VEQMalloc) {
        engine.spareTimers = timer->spare;
        --engine.spareCount;
    } else {
        timer = static_cast<emTimer *>(VEQMalloc(sizeof(emTimer)));
        if (timer == nullptr)
            return nullptr;
        timer->madeBy = VEQMalloc;
    }
    timer->due = due;
    timer->sequence = engine.timerSequence++;
    timer->callback = callback;
    timer->argument = argument;
    if (toRun) {
        timer->where = kInRun;
        joinRun(timer);
    } else {
        timer->where = kInHeap;
        heap.push_back(TimerSlot{due, timer->sequence, timer});
        siftUp(heap.data(), heap.size() - 1, heap.back());
    }
    engine.timersPeak = std::max(engine.timersPeak, ++engine.timersArmed);
    return timer;
}

// A cancelled record is kept for the next arming, which then costs no
// allocation: at most as many as the most timers ever armed at once.
// Records serve only while the kernel's allocation routine that made them
// is the one in effect, so that a program that puts its own routines in
// place sees every arming reach them from then on. Without the engine lock
// (the engine is gone) there is nowhere to keep a record.
void emTimerCancel(emTimer *timer) {
    if (timer == nullptr)
        return;
    if (timer->where != kIdle)
        unlink(timer);
    if (!engine.engineLock.heldBySelf() || timer->madeBy != VEQMalloc || engine.spareCount >= engine.timersPeak) {
        VEQFree(timer);
        return;
    }
    timer->callback = nullptr;
    timer->argument = nullptr;
    timer->spare = engine.spareTimers;
    engine.spareTimers = timer;
    ++engine.spareCount;
}

namespace {

// How far the first armed timer is from being due at a reading of the
// clock at which it is not: it fires once its tick has passed, at the
// start of the next.
veqdem::DueTimers untilDue(const emTimer *next, Reading now, bool fired) {
    long ticks = compareTicks(next->due, now.tick);
    uint64_t start = (now.nanos / kNanosPerTick + uint64_t(ticks) + 1) * kNanosPerTick;
    return veqdem::DueTimers{fired, ticks, int64_t(start - now.nanos)};
}

// The fired record is out of the run or heap before its callback runs,
// which may arm, cancel or free it. The timers due by one reading of the
// clock fire one after the other; the clock is read again after them, for
// those that fell due while their callbacks ran.
__attribute__((noinline)) veqdem::DueTimers fireFrom(emTimer *next, Reading now) {
    while (next != nullptr && compareTicks(next->due, now.tick) < 0) {
        do {
            unlink(next);
            emCallback callback = next->callback;
            callback(next->argument);
            next = earliest();
        } while (next != nullptr && compareTicks(next->due, now.tick) < 0);
        now = readClock();
    }
    return next != nullptr ? untilDue(next, now, true) : veqdem::DueTimers{true, -1, -1};
}

} // namespace

namespace veqdem {

// A timer due at exactly the current tick waits until the tick has moved
// on.
DueTimers fireDueTimers() {
    emTimer *next = earliest();
    if (next == nullptr)
        return DueTimers{false, -1, -1};
    Reading now = readClock();
    if (compareTicks(next->due, now.tick) < 0)
        return fireFrom(next, now);
    return untilDue(next, now, false);
}

} // namespace veqdem

long emTimerFireDue() {
    veqdem::DueTimers due = veqdem::fireDueTimers();
    return due.fired ? 0 : due.ticks;
}
