// The timers mode: many one-shot timer events with intervals spread over a
// range, and how late each fired after the moment it was due.
#include "demo.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace emdemo {

namespace {

// due is the absolute microsecond time the timer should fire; fired stays -1 until the handler
// runs; left points at a countdown that every timer shares.
struct Timer {
    Owned<VEQDTimerEvent> event;
    int64_t due = 0;
    int64_t fired = -1;
    long *left = nullptr;
};

void onFire(void *argument) {
    auto *t = static_cast<Timer *>(argument);
    t->fired = nowMicros();
    // timersMode's loop stops when this shared count reaches zero.
    --*t->left;
}

// Nearest rank on a sorted, non-empty vector, in milliseconds. For example, with 1000 values and p
// 0.99, 0.99 × 999 + 0.5 = 989.51 gives index 989.
double percentile(const std::vector<int64_t> &sorted, double p) {
    size_t at = size_t(p * double(sorted.size() - 1) + 0.5);
    return double(sorted[std::min(at, sorted.size() - 1)]) / 1000.0;
}

} // namespace

int timersMode(const Options &options) {
    long count = options.number("count", 1000);
    long maxMs = options.number("max-ms", 500);
    if (count < 1 || maxMs < 1)
        fail("--count and --max-ms must be at least 1");
    Environment ev{};
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    std::vector<Timer> timers(static_cast<size_t>(count));
    // A fixed seed draws the same intervals on every run.
    std::mt19937 random(20240);
    long left = count;
    for (Timer &t : timers) {
        // The interval falls in 1..maxMs ms; with maxMs 500 a draw of 999 gives 1 + 999 % 500 =
        // 500.
        long interval = 1 + long(random() % unsigned(maxMs));
        t.event = make<VEQDTimerEvent>(_VEQDTimerEvent);
        t.left = &left;
        t.event->RegisterHandlerFcn(&ev, callback(onFire), &t);
        // due is stamped just before SetInterval, so the time registration takes counts as
        // lateness.
        t.due = nowMicros() + interval * 1000;
        t.event->SetInterval(&ev, interval, TRUE);
        if (ev._major != NO_EXCEPTION)
            fail("the loop refused a timer");
    }
    while (left > 0)
        cycle(manager.get(), &ev);
    std::vector<int64_t> lateness;
    for (const Timer &t : timers)
        lateness.push_back(t.fired - t.due);
    std::sort(lateness.begin(), lateness.end());
    std::printf("timers: %ld fired over %ld ms, lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", count, maxMs,
                percentile(lateness, 0.50), percentile(lateness, 0.99), double(lateness.back()) / 1000.0);
    return 0;
}

} // namespace emdemo
