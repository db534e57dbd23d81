// The interpreter benchmark's two halves meet here: the other ORB's side
// lives in a file of its own, so that neither binding sees the other's
// names.
#ifndef BENCH_INTERP_BENCH_H
#define BENCH_INTERP_BENCH_H

#include <chrono>

// The values every case moves: 64 KiB of octets; 1,000 records whose
// string is the record's number; an any holding a long.
constexpr unsigned long kOctets = 64 * 1024;
constexpr unsigned long kRecords = 1000;
constexpr long kAnyValue = 1234;

// Nanoseconds per run of work, over at least the given seconds of runs.
template <typename Work> double nsPer(Work work, double seconds) {
    using Clock = std::chrono::steady_clock;
    long rounds = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i)
            work();
        rounds += 16;
        elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    } while (elapsed < seconds * 1e9);
    return elapsed / double(rounds);
}

enum BenchCase { kNull, kOctetCase, kRecordCase, kAnyCase, kCaseCount };

// The other ORB's generated code moving a case's arguments into and out of
// its memory stream, set up once so that its rounds can alternate with
// ours. peerOpen answers NULL when the other ORB is not built in.
struct PeerCase;
PeerCase *peerOpen(BenchCase which);
double peerMarshalNs(PeerCase *peer, double seconds);
double peerDemarshalNs(PeerCase *peer, double seconds);
void peerClose(PeerCase *peer);

#endif
