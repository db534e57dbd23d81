// One-shot timers on a 32-bit millisecond tick: a binary heap ordered by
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

void place(size_t slot, const TimerSlot &entry) {
    engine.timerHeap[slot] = entry;
    entry.timer->slot = slot;
}

void siftUp(size_t slot) {
    auto &heap = engine.timerHeap;
    TimerSlot entry = heap[slot];
    while (slot > 0) {
        size_t parent = (slot - 1) / 2;
        if (!firesBefore(entry, heap[parent]))
            break;
        place(slot, heap[parent]);
        slot = parent;
    }
    place(slot, entry);
}

void siftDown(size_t slot) {
    auto &heap = engine.timerHeap;
    TimerSlot entry = heap[slot];
    for (;;) {
        size_t child = 2 * slot + 1;
        if (child >= heap.size())
            break;
        if (child + 1 < heap.size() && firesBefore(heap[child + 1], heap[child]))
            ++child;
        if (!firesBefore(heap[child], entry))
            break;
        place(slot, heap[child]);
        slot = child;
    }
    place(slot, entry);
}

// Takes the timer out of the heap; it is no longer armed.
void unlink(emTimer *timer) {
    auto &heap = engine.timerHeap;
    size_t slot = timer->slot;
    TimerSlot last = heap.back();
    heap.pop_back();
    timer->armed = false;
    if (last.timer == timer)
        return;
    place(slot, last);
    if (slot > 0 && firesBefore(last, heap[(slot - 1) / 2]))
        siftUp(slot);
    else
        siftDown(slot);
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

uint32_t emTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return uint32_t(ms) + tickOffset.load(std::memory_order_relaxed);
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
    siftUp(heap.size() - 1);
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

// A timer due at exactly the current tick waits until the tick has moved
// on. The fired record is out of the heap before its callback runs, which
// may arm, cancel or free it.
long emTimerFireDue() {
    auto &heap = engine.timerHeap;
    if (heap.empty())
        return -1;
    bool fired = false;
    uint32_t now = emTick();
    while (!heap.empty() && compareTicks(heap.front().due, now) < 0) {
        emTimer *timer = heap.front().timer;
        unlink(timer);
        timer->callback(timer->argument);
        fired = true;
        now = emTick();
    }
    if (fired)
        return 0;
    return long(compareTicks(heap.front().due, now));
}
