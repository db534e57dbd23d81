// What both ORBs' benchmark clients measure and print, in one form for
// bench/iiop_bench.sh to read: the first call (connection and bind), CALLS
// null calls (median and 99th percentile round trip in microseconds, calls
// per second), then echoOctets of 1 KiB, 64 KiB and 1 MiB, each for about
// SECONDS after one call to warm up, as megabytes (10^6 bytes) of the
// sequence sent per second.
#ifndef BENCH_IIOP_TIMING_H
#define BENCH_IIOP_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace iiopbench {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kSizes[] = {1024, 64 * 1024, 1024 * 1024};

inline double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// nop() and echo(size) make one call each and answer whether it
// succeeded; a failed call ends the run with status 1.
template <typename Nop, typename Echo> int measure(long calls, double seconds, Nop nop, Echo echo) {
    auto first = Clock::now();
    if (!nop())
        return 1;
    std::printf("first_call_us %.1f\n", micros(Clock::now() - first));
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls));
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        auto before = Clock::now();
        if (!nop())
            return 1;
        times.push_back(micros(Clock::now() - before));
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(times.begin(), times.end());
    std::printf("p50_us %.1f\np99_us %.1f\ncalls_per_s %.0f\n", times[times.size() / 2],
                times[times.size() * 99 / 100], static_cast<double>(calls) / took);
    for (unsigned long size : kSizes) {
        if (!echo(size))
            return 1;
        long made = 0;
        auto from = Clock::now();
        double elapsed = 0;
        do {
            if (!echo(size))
                return 1;
            ++made;
            elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        } while (elapsed < seconds);
        std::printf("octets_%lu_MBps %.1f\n", size, static_cast<double>(size) * static_cast<double>(made) / elapsed / 1e6);
    }
    return 0;
}

} // namespace iiopbench

#endif
