// One-shot timers on a 32-bit millisecond tick: a list ordered by due tick,
// compared by the sign of the 32-bit difference so that the order holds
// across the wrap of the tick.
#include "enginestate.h"

#include <climits>
#include <ctime>

struct emTimer {
    emTimer *next;
    uint32_t due;
    bool armed;
    emCallback callback;
    void *argument;
};

namespace {

std::atomic<uint32_t> tickOffset{0};

// Negative when a is due before b.
int32_t compareTicks(uint32_t a, uint32_t b) {
    return int32_t(a - b);
}

} // namespace

namespace veqdem {

void clearTimers() {
    for (emTimer *t = engine.timers; t != nullptr; t = t->next)
        t->armed = false;
    engine.timers = nullptr;
}

} // namespace veqdem

using namespace veqdem;

uint32_t emTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return uint32_t(ms) + tickOffset.load(std::memory_order_relaxed);
}

void emSetTickOffset(uint32_t offset) {
    tickOffset.store(offset, std::memory_order_relaxed);
}

// An interval beyond half the tick's range would read as past.
emTimer *emTimerAdd(long interval, emCallback callback, void *argument) {
    if (callback == nullptr)
        return nullptr;
    auto *timer = static_cast<emTimer *>(VEQMalloc(sizeof(emTimer)));
    if (timer == nullptr)
        return nullptr;
    if (interval < 0)
        interval = 0;
    if (interval > INT32_MAX)
        interval = INT32_MAX;
    timer->due = uint32_t(interval) + emTick();
    timer->armed = true;
    timer->callback = callback;
    timer->argument = argument;
    emTimer **place = &engine.timers;
    while (*place != nullptr && compareTicks(timer->due, (*place)->due) >= 0)
        place = &(*place)->next;
    timer->next = *place;
    *place = timer;
    return timer;
}

void emTimerCancel(emTimer *timer) {
    if (timer == nullptr)
        return;
    if (timer->armed) {
        for (emTimer **place = &engine.timers; *place != nullptr; place = &(*place)->next)
            if (*place == timer) {
                *place = timer->next;
                break;
            }
    }
    VEQFree(timer);
}

// A timer due at exactly the current tick waits until the tick has moved
// on. The fired record is off the list before its callback runs, which may
// arm, cancel or free it.
long emTimerFireDue() {
    if (engine.timers == nullptr)
        return -1;
    bool fired = false;
    uint32_t now = emTick();
    while (engine.timers != nullptr && compareTicks(engine.timers->due, now) < 0) {
        emTimer *timer = engine.timers;
        engine.timers = timer->next;
        timer->next = nullptr;
        timer->armed = false;
        timer->callback(timer->argument);
        fired = true;
        now = emTick();
    }
    if (fired)
        return 0;
    return long(compareTicks(engine.timers->due, now));
}
