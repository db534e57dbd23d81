// The memory stream beside its peers: write_long and read_long per second,
// write_bytes in MB/s at 1 KB, 64 KB and 1 MB (appended into one stream up
// to 64 MB), and 10 million longs into one stream. Peers: msgpack-c (when
// the build found it: bench/stream_bench.sh installs libmsgpack-dev), whose
// integers take 1 to 5 bytes, and a plain std::vector append of 4-byte
// values. Each figure is the median of several runs.
#include "veqestrm.h"
#include "veqstrm.xh"

#ifdef VEQ_HAVE_MSGPACK
#include <msgpack.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Five runs give a median at index 2.
constexpr int kRuns = 5;
constexpr long kLongs = 1000000;
// Each byte run writes 64 MiB in total: 65536 values of 1 KB, 1024 of 64 KB, or 64 of 1 MB.
constexpr size_t kBytesPerRun = 64u << 20;
constexpr long kManyLongs = 10000000;

using Clock = std::chrono::steady_clock;

// Every read and buffer size is added here, and main's exit code depends on the sum, so the
// measured work cannot be dropped.
uint64_t g_sink = 0; // keeps results alive

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// v is taken by value because nth_element reorders it. For an even size, the upper of the two
// middle elements is returned.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A peer: writes n longs, then reads them back; answers seconds of each.
struct Pair {
    double write, read;
};

// The write and read medians are taken separately, so they may come from different runs.
Pair medianOf(const std::function<Pair()> &run) {
    std::vector<double> w, r;
    for (int i = 0; i < kRuns; ++i) {
        Pair p = run();
        w.push_back(p.write);
        r.push_back(p.read);
    }
    return {median(w), median(r)};
}

// ---- the memory stream ----

Pair streamLongs(long n) {
    Environment ev{};
    // Each call uses a fresh stream. The n read_long calls run on that same stream after all n
    // writes are done.
    auto *s = new veqStream_MemoryStreamIO();
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        s->write_long(&ev, i);
    auto t1 = Clock::now();
    for (long i = 0; i < n; ++i)
        g_sink += static_cast<uint64_t>(s->read_long(&ev));
    auto t2 = Clock::now();
    delete s;
    return {seconds(t0, t1), seconds(t1, t2)};
}

double streamBytes(const std::vector<octet> &value) {
    Environment ev{};
    auto *s = new veqStream_MemoryStreamIO();
    size_t count = kBytesPerRun / value.size();
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; ++i)
        s->write_bytes(&ev, const_cast<octet *>(value.data()), static_cast<long>(value.size()));
    auto t1 = Clock::now();
    // The clock stops before delete, so releasing the stream is not counted.
    delete s;
    return seconds(t0, t1);
}

// ---- a plain vector of bytes ----

Pair vectorLongs(long n) {
    std::vector<uint8_t> v;
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        // Each value is stored as 4 raw bytes in host order, the fixed-width floor against
        // msgpack's 1 to 5 bytes.
        int32_t x = static_cast<int32_t>(i);
        const auto *p = reinterpret_cast<const uint8_t *>(&x);
        v.insert(v.end(), p, p + sizeof x);
    }
    auto t1 = Clock::now();
    // The vector is read in 4-byte steps until fewer than 4 bytes remain; 1000000 values take
    // 1000000 steps.
    for (size_t at = 0; at + 4 <= v.size(); at += 4) {
        int32_t x;
        std::memcpy(&x, v.data() + at, sizeof x);
        g_sink += static_cast<uint64_t>(x);
    }
    auto t2 = Clock::now();
    return {seconds(t0, t1), seconds(t1, t2)};
}

double vectorBytes(const std::vector<octet> &value) {
    std::vector<uint8_t> v;
    size_t count = kBytesPerRun / value.size();
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        // Each value gets a 4-byte length prefix, like a sized write, so 1 KB values add 4 bytes
        // per 1024.
        int32_t length = static_cast<int32_t>(value.size());
        const auto *p = reinterpret_cast<const uint8_t *>(&length);
        v.insert(v.end(), p, p + sizeof length);
        v.insert(v.end(), value.begin(), value.end());
    }
    auto t1 = Clock::now();
    g_sink += v.size();
    return seconds(t0, t1);
}

#ifdef VEQ_HAVE_MSGPACK
// ---- msgpack-c ----

Pair msgpackLongs(long n) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        msgpack_pack_int32(&packer, static_cast<int32_t>(i));
    auto t1 = Clock::now();
    msgpack_unpacked value;
    msgpack_unpacked_init(&value);
    size_t offset = 0;
    // Unpacking continues until the buffer yields no further complete object. Values read through
    // via.u64 are the packed non-negative integers.
    while (msgpack_unpack_next(&value, buffer.data, buffer.size, &offset) == MSGPACK_UNPACK_SUCCESS)
        g_sink += value.data.via.u64;
    auto t2 = Clock::now();
    msgpack_unpacked_destroy(&value);
    msgpack_sbuffer_destroy(&buffer);
    return {seconds(t0, t1), seconds(t1, t2)};
}

double msgpackBytes(const std::vector<octet> &value) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    size_t count = kBytesPerRun / value.size();
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        // The bin header and then the body are written separately for each value.
        msgpack_pack_bin(&packer, value.size());
        msgpack_pack_bin_body(&packer, value.data(), value.size());
    }
    auto t1 = Clock::now();
    g_sink += buffer.size;
    msgpack_sbuffer_destroy(&buffer);
    return seconds(t0, t1);
}
#endif

void printLongs(const char *name, long n, const Pair &p) {
    // The rate is n / seconds / 1e6 and the cost per value is seconds * 1e9 / n: 1000000 writes in
    // 0.01 s print 100.0 M/s and 10.00 ns.
    std::printf("  %-22s %10.1f %10.1f %9.2f %9.2f\n", name, n / p.write / 1e6, n / p.read / 1e6,
                p.write * 1e9 / n, p.read * 1e9 / n);
}

void printBytes(const char *name, const std::vector<size_t> &sizes, const std::function<double(size_t)> &run) {
    std::printf("  %-22s", name);
    for (size_t size : sizes) {
        std::vector<double> t;
        for (int i = 0; i < kRuns; ++i)
            t.push_back(run(size));
        // The rate divides the 64 MiB by the median seconds and reports decimal megabytes:
        // 67108864 bytes in 0.1 s print 671.
        std::printf(" %10.0f", static_cast<double>(kBytesPerRun) / median(t) / 1e6);
    }
    std::printf("\n");
}

} // namespace

int main() {
    std::printf("longs, %ld per run: M writes/s, M reads/s, ns per write, ns per read\n", kLongs);
    printLongs("memory stream", kLongs, medianOf([] { return streamLongs(kLongs); }));
#ifdef VEQ_HAVE_MSGPACK
    printLongs("msgpack-c", kLongs, medianOf([] { return msgpackLongs(kLongs); }));
#endif
    printLongs("std::vector append", kLongs, medianOf([] { return vectorLongs(kLongs); }));

    // The three sizes are 1024, 65536 and 1048576 bytes.
    const std::vector<size_t> sizes = {1 << 10, 64 << 10, 1 << 20};
    std::printf("\nwrite_bytes, appended into one stream up to %zu MB: MB/s at 1 KB, 64 KB, 1 MB\n",
                kBytesPerRun >> 20);
    auto value = [](size_t size) { return std::vector<octet>(size, 0x5A); };
    printBytes("memory stream", sizes, [&](size_t size) { return streamBytes(value(size)); });
#ifdef VEQ_HAVE_MSGPACK
    printBytes("msgpack-c (bin)", sizes, [&](size_t size) { return msgpackBytes(value(size)); });
#endif
    printBytes("std::vector append", sizes, [&](size_t size) { return vectorBytes(value(size)); });

    std::printf("\n%ld longs into one stream: seconds to write, to read, ns per write\n", kManyLongs);
    // This table prints the total seconds of one 10 million-value run rather than a rate, plus the
    // cost per write.
    auto many = [](const char *name, Pair p) {
        std::printf("  %-22s %10.3f %10.3f %9.2f\n", name, p.write, p.read, p.write * 1e9 / kManyLongs);
    };
    many("memory stream", medianOf([] { return streamLongs(kManyLongs); }));
#ifdef VEQ_HAVE_MSGPACK
    many("msgpack-c", medianOf([] { return msgpackLongs(kManyLongs); }));
#endif
    many("std::vector append", medianOf([] { return vectorLongs(kManyLongs); }));
    // The exit code depends on g_sink only to keep the sum observable.
    return g_sink == 42 ? 1 : 0;
}
