// What both ORBs' benchmark clients measure and print, in one form for
// bench/iiop_bench.sh to read: the first call (connection and bind), CALLS
// null calls (median and 99th percentile round trip in microseconds, calls
// per second, and the CPU time per call, all of it and its user-space part,
// of the client process and of the server process, whose id
// IIOP_BENCH_SERVER_PID gives), then echoOctets of
// 1 KiB, 64 KiB and 1 MiB, each for about SECONDS after one call to warm
// up, as megabytes (10^6 bytes) of the sequence sent per second; last,
// CALLS null calls shared by 8 and then 32 threads on the one reference,
// as calls per second.
#ifndef BENCH_IIOP_TIMING_H
#define BENCH_IIOP_TIMING_H

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace iiopbench {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kSizes[] = {1024, 64 * 1024, 1024 * 1024};
constexpr int kThreads[] = {8, 32};

inline double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time in microseconds, all of it and the part spent in user space.
// Kernel time (mostly waking threads on this kind of host) weighs the same
// for both ORBs; the user part shows what each ORB's own code costs.
struct CpuTime {
    double total = -1;
    double user = -1;
};

// The CPU time the calling process has used.
inline CpuTime ownCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(usage.ru_utime) + us(usage.ru_stime), us(usage.ru_utime)};
}

// The CPU time that the server process has used, from its /proc stat (in
// clock ticks); negative when the benchmark names no server or it cannot be
// read.
inline CpuTime serverCpuMicros() {
    const char *pid = std::getenv("IIOP_BENCH_SERVER_PID");
    if (pid == nullptr || *pid == '\0')
        return {};
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return {};
    // Fields from the third on follow the command's closing parenthesis;
    // user and system time are the 14th and 15th.
    size_t at = line.rfind(')');
    if (at == std::string::npos)
        return {};
    std::istringstream fields(line.substr(at + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    double user = 0, system = 0;
    if (!(fields >> user >> system))
        return {};
    double perTick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return {(user + system) * perTick, user * perTick};
}

// calls null calls shared by threads threads, each after a call of its own
// to warm up, all started together; prints calls per second, or answers
// false when a call failed.
template <typename Nop> bool measureThreads(long calls, int threads, Nop nop) {
    std::atomic<bool> failed{false};
    // The threads that warmed up sleep until the clock starts.
    std::latch ready(threads + 1);
    long each = std::max(1L, calls / threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            if (!nop())
                failed = true;
            ready.arrive_and_wait();
            for (long i = 0; i < each && !failed.load(); ++i)
                if (!nop())
                    failed = true;
        });
    ready.arrive_and_wait();
    auto start = Clock::now();
    for (std::thread &t : running)
        t.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed.load())
        return false;
    std::printf("threads_%d_calls_per_s %.0f\n", threads, static_cast<double>(each * threads) / took);
    return true;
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
    CpuTime ownBefore = ownCpuMicros(), serverBefore = serverCpuMicros();
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        auto before = Clock::now();
        if (!nop())
            return 1;
        times.push_back(micros(Clock::now() - before));
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    CpuTime ownAfter = ownCpuMicros(), serverAfter = serverCpuMicros();
    std::sort(times.begin(), times.end());
    std::printf("p50_us %.1f\np99_us %.1f\ncalls_per_s %.0f\n", times[times.size() / 2],
                times[times.size() * 99 / 100], static_cast<double>(calls) / took);
    auto perCall = [calls](double before, double after) { return (after - before) / static_cast<double>(calls); };
    std::printf("client_cpu_us %.2f\nclient_user_us %.2f\n", perCall(ownBefore.total, ownAfter.total),
                perCall(ownBefore.user, ownAfter.user));
    if (serverBefore.total >= 0 && serverAfter.total >= 0)
        std::printf("server_cpu_us %.2f\nserver_user_us %.2f\n", perCall(serverBefore.total, serverAfter.total),
                    perCall(serverBefore.user, serverAfter.user));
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
