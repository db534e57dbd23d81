// One-shot timers on a 32-bit millisecond tick: a heap ordered by
// due tick, then by arming order, so that arming and cancelling cost
// O(log n) and timers fire exactly in the order of a list kept sorted by
// due tick with later arrivals behind earlier ones of the same tick. Ticks
// compare by the sign of their 32-bit difference, which orders every two
// timers armed within 2^31 milliseconds of each other across the wrap.
#include "enginestate.h"

#include <climits>
#include <ctime>
#include <new>

struct emTimer {
    uint32_t due;
    bool armed;
    union {
        size_t slot;    // the timer's place in the heap while armed
        emTimer *spare; // the next spare record while kept for reuse
    };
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

bool firesBefore(const TimerSlot &a, const TimerSlot &b) {
    int32_t c = compareTicks(a.due, b.due);
    return c < 0 || (c == 0 && a.sequence < b.sequence);
}

void place(TimerSlot *heap, size_t slot, const TimerSlot &entry) {
    heap[slot] = entry;
    entry.timer->slot = slot;
}

// The heap has four children a place: half the levels of a binary heap,
// and so half the records written when an entry moves (each moved entry's
// record learns its place), for comparisons within one or two cache lines.
constexpr size_t kChildren = 4;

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

// Takes the timer out of the heap; it is no longer armed. Its place goes
// down to a leaf, the earliest child moving up each step, and the heap's
// last entry fills the leaf and moves up as far as it must: it seldom
// has far to go, and the way down compares only children.
void unlink(emTimer *timer) {
    auto &all = engine.timerHeap;
    TimerSlot last = all.back();
    all.pop_back();
    timer->armed = false;
    if (last.timer == timer)
        return;
    TimerSlot *heap = all.data();
    size_t size = all.size();
    size_t hole = timer->slot;
    for (size_t first = kChildren * hole + 1; first < size; first = kChildren * hole + 1) {
        size_t earliest = first;
        for (size_t child = first + 1; child < first + kChildren && child < size; ++child)
            if (firesBefore(heap[child], heap[earliest]))
                earliest = child;
        place(heap, hole, heap[earliest]);
        hole = earliest;
    }
    siftUp(heap, hole, last);
}

} // namespace

namespace veqdem {

void clearTimers() {
    for (const TimerSlot &entry : engine.timerHeap)
        entry.timer->armed = false;
    engine.timerHeap.clear();
    while (emTimer *spare = engine.spareTimers) {
        engine.spareTimers = spare->spare;
        VEQFree(spare);
    }
    engine.spareCount = 0;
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
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t nanos = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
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
    auto &heap = engine.timerHeap;
    if (heap.size() == heap.capacity()) {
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
    if (interval < 0)
        interval = 0;
    if (interval > INT32_MAX)
        interval = INT32_MAX;
    timer->due = uint32_t(interval) + emTick();
    timer->armed = true;
    timer->callback = callback;
    timer->argument = argument;
    heap.push_back(TimerSlot{timer->due, engine.timerSequence++, timer});
    siftUp(heap.data(), heap.size() - 1, heap.back());
    return timer;
}

// A cancelled record is kept for the next arming, which then costs no
// allocation: at most as many as the heap has room for, which is what the
// most timers ever armed at once needed. Records serve only while the
// kernel's allocation routine that made them is the one in effect, so that
// a program that puts its own routines in place sees every arming reach
// them from then on. Without the engine lock (the engine is gone) there is
// nowhere to keep a record.
void emTimerCancel(emTimer *timer) {
    if (timer == nullptr)
        return;
    if (timer->armed)
        unlink(timer);
    if (!engine.engineLock.heldBySelf() || timer->madeBy != VEQMalloc ||
        engine.spareCount >= engine.timerHeap.capacity()) {
        VEQFree(timer);
        return;
    }
    timer->callback = nullptr;
    timer->argument = nullptr;
    timer->spare = engine.spareTimers;
    engine.spareTimers = timer;
    ++engine.spareCount;
}

namespace veqdem {

// A timer due at exactly the current tick waits until the tick has moved
// on. The fired record is out of the heap before its callback runs, which
// may arm, cancel or free it. The timers due by one reading of the clock
// fire one after the other; the clock is read again after them, for those
// that fell due while their callbacks ran.
DueTimers fireDueTimers() {
    auto &heap = engine.timerHeap;
    DueTimers due{false, -1, -1};
    if (heap.empty())
        return due;
    Reading now = readClock();
    while (!heap.empty() && compareTicks(heap.front().due, now.tick) < 0) {
        do {
            emTimer *timer = heap.front().timer;
            unlink(timer);
            timer->callback(timer->argument);
        } while (!heap.empty() && compareTicks(heap.front().due, now.tick) < 0);
        due.fired = true;
        now = readClock();
    }
    if (heap.empty())
        return due;
    due.ticks = compareTicks(heap.front().due, now.tick);
    // The head fires once its tick has passed: at the start of the next.
    uint64_t next = (now.nanos / kNanosPerTick + uint64_t(due.ticks) + 1) * kNanosPerTick;
    due.nanos = int64_t(next - now.nanos);
    return due;
}

} // namespace veqdem

long emTimerFireDue() {
    veqdem::DueTimers due = veqdem::fireDueTimers();
    return due.fired ? 0 : due.ticks;
}
