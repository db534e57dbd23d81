// Identifiers beside libuuid's time-based ones: time per identifier made,
// per text written and per text read, each the median of several runs.
//
//   uuid_bench [count]     (default 200000)
#include "vequuuid.h"

#ifdef VEQ_HAVE_LIBUUID
#include <uuid/uuid.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each figure is the median of seven runs: perCall partly sorts them and takes the middle one,
// index 3, so one run slowed by a page fault or preemption does not move it.
constexpr int kRuns = 7;
// Every parse result is added here and main's exit status depends on it, so the results of the
// from-text calls are used.
unsigned g_sink = 0;

// Median nanoseconds per call of body(i) for i below count.
template <typename Body>
double perCall(size_t count, Body body) {
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < count; ++i)
            body(i);
        auto t1 = std::chrono::steady_clock::now();
        // The time of one run is spread over its calls, for example 4,000,000 ns over 200000 calls
        // gives 20 ns per call.
        runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(count));
    }
    std::nth_element(runs.begin(), runs.begin() + kRuns / 2, runs.end());
    return runs[kRuns / 2];
}

} // namespace

int main(int argc, char **argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    // Each identifier takes 16 bytes and each text 37 bytes: 36 characters and the terminating
    // zero.
    std::vector<unsigned char> ids(count * 16);
    std::vector<char> texts(count * 37);

    double make = perCall(count, [&](size_t i) { veqCreateUUID(&ids[i * 16]); });
    double toText = perCall(count, [&](size_t i) { veqUUIDToString(&ids[i * 16], &texts[i * 37]); });
    // Reads the texts written by the to-text pass just before it, so the three passes must run in
    // this order.
    double fromText = perCall(count, [&](size_t i) { g_sink += veqStringToUUID(&texts[i * 37], &ids[i * 16]); });

    std::printf("identifiers, %zu per run (ns per call)\n", count);
    std::printf("  %-28s %9s %9s %9s\n", "", "make", "to text", "from text");
    std::printf("  %-28s %9.1f %9.1f %9.1f\n", "veqCreateUUID & co.", make, toText, fromText);
#ifdef VEQ_HAVE_LIBUUID
    std::vector<uuid_t> peer(count);
    double peerMake = perCall(count, [&](size_t i) { uuid_generate_time(peer[i]); });
    // libuuid writes its texts over the same buffers, and its parse then reads back its own texts.
    double peerToText = perCall(count, [&](size_t i) { uuid_unparse_lower(peer[i], &texts[i * 37]); });
    double peerFromText = perCall(count, [&](size_t i) { g_sink += uuid_parse(&texts[i * 37], peer[i]); });
    std::printf("  %-28s %9.1f %9.1f %9.1f\n", "libuuid (time-based)", peerMake, peerToText, peerFromText);
#else
    std::printf("(built without libuuid: no peer figures)\n");
#endif
    // Exit status 1 when any parse call answered non-zero.
    return g_sink == 0 ? 0 : 1;
}
