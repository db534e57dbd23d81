// Remote-call latency of this toolkit's client: iiop_bench IOR-FILE CALLS
// times the first call (which binds: connection and LocateRequest) apart,
// then CALLS calls of nop, and prints the first call, the median and 99th
// percentile round trip in microseconds and the calls per second, in the
// form the other ORB's echo client prints with "-repeat".
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "echo.xh"
#include "echo_impl.h"

#include "veqd.h"

#include "echoargs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    long calls = argc == 3 ? std::atol(argv[2]) : 0;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: iiop_bench IOR-FILE CALLS\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string reference;
    if (!echoargs::readReference(argv[1], reference)) {
        std::perror(argv[1]);
        return 2;
    }
    Environment ev{};
    if (!echoStart(&ev)) {
        std::fprintf(stderr, "iiop_bench: cannot start\n");
        return 1;
    }
    VEQObject *object =
        static_cast<VEQDORB *>(VEQD_ORBObject)->string_to_object(&ev, const_cast<char *>(reference.c_str()));
    if (object == nullptr || !object->veqIsA(_EchoTest_Echo)) {
        std::fprintf(stderr, "iiop_bench: %s holds no EchoTest::Echo reference\n", argv[1]);
        return 1;
    }
    auto *echo = reinterpret_cast<EchoTest_Echo *>(object);
    using Clock = std::chrono::steady_clock;
    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    auto first = Clock::now();
    echo->nop(&ev);
    double firstCall = micros(Clock::now() - first);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls));
    auto start = Clock::now();
    for (long i = 0; i < calls && ev._major == NO_EXCEPTION; ++i) {
        auto before = Clock::now();
        echo->nop(&ev);
        times.push_back(micros(Clock::now() - before));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ev._major != NO_EXCEPTION) {
        std::fprintf(stderr, "iiop_bench: %s\n", veqExceptionId(&ev));
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("first_call_us %.1f\np50_us %.1f\np99_us %.1f\ncalls_per_s %.0f\n", firstCall,
                times[times.size() / 2], times[times.size() * 99 / 100], static_cast<double>(calls) / seconds);
    reinterpret_cast<VEQDObject *>(object)->release(&ev);
    return 0;
}
