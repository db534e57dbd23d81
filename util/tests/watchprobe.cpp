// A program that starts the memory watcher and runs one scenario against it,
// printing what it sees; the tests compare its output and exit status.
//   vequ_watchprobe settings [args...]   veqWatchInit over the args
//   vequ_watchprobe <scenario>           one of the table below
// VEQError prints its arguments, so that its calls show among the texts.
#include "vequlkup.h"
#include "vequwtch.h"
#include "veq.h"
#include "veqtc.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void printError(int code, const char *unit, int line) {
    std::printf("VEQError(%d, %s, %d)\n", code, unit, line);
    std::fflush(stdout);
}

void printStats() {
    long s[6];
    veqWatchGetStats(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
    std::printf("stats %ld %ld %ld %ld %ld %ld\n", s[0], s[1], s[2], s[3], s[4], s[5]);
    std::fflush(stdout);
}

void note(const char *text) {
    std::printf("-> %s\n", text);
    std::fflush(stdout);
}

int settings(int argc, char **argv) {
    veqWatchInit(argc, argv);
    std::printf("frequency=%ld level=%ld trace=%ld\n", VEQ_WatchFrequency, VEQ_WatchLevel, veqwatchTrace);
    return 0;
}

// Level 2 and no periodic checks: a corrupted block goes unreported through
// many calls, until a check is asked for.
int startLevel5() {
    veqWatchStart(0, 5);
    std::printf("frequency=%ld level=%ld\n", VEQ_WatchFrequency, VEQ_WatchLevel);
    char *block = static_cast<char *>(VEQMalloc(4));
    block[4] = '!';
    for (int i = 0; i < 50; ++i)
        VEQFree(VEQMalloc(8));
    note("check");
    veqCheckHeap("probe");
    return 0;
}

// A second start changes the settings and keeps the kernel's routines as
// they were saved the first time.
int restart() {
    veqWatchStart(0, 1);
    veqWatchStart(5, 2);
    VEQFree(VEQMalloc(4));
    printStats();
    return 0;
}

int zeroSizes() {
    veqWatchStart(0, 2);
    std::printf("malloc(0) %s\n", VEQMalloc(0) == nullptr ? "NULL" : "block");
    std::printf("calloc(0, 5) %s\n", VEQCalloc(0, 5) == nullptr ? "NULL" : "block");
    void *block = VEQMalloc(6);
    std::printf("realloc(p, 0) %s\n", VEQRealloc(block, 0) == nullptr ? "NULL" : "block");
    VEQFree(nullptr);
    printStats();
    return 0;
}

int overrun() {
    veqWatchStart(0, 1);
    char *block = static_cast<char *>(VEQMalloc(10));
    block[10] = '!';
    note("check");
    veqCheckHeap("probe");
    return 0;
}

// A write into a released block is content, seen only at level 2.
int freedWrite() {
    veqWatchStart(0, 1);
    char *block = static_cast<char *>(VEQMalloc(8));
    VEQFree(block);
    block[3] = 'Z';
    note("level 1");
    veqCheckHeap("probe");
    note("all");
    veqCheckHeapAll("probe");
    return 0;
}

int doubleRelease() {
    veqWatchStart(0, 2);
    void *block = VEQMalloc(16);
    VEQFree(block);
    note("again");
    VEQFree(block);
    note("check");
    veqCheckHeap("probe");
    printStats();
    return 0;
}

int statistics() {
    veqWatchStart(0, 2);
    void *first = VEQMalloc(10);
    void *second = VEQMalloc(20);
    VEQFree(first);
    printStats();
    veqShowHeap("probe");
    VEQFree(second);
    return 0;
}

int overflow() {
    veqWatchStart(0, 2);
    std::printf("malloc(max) %s\n", VEQMalloc(SIZE_MAX) == nullptr ? "NULL" : "block");
    std::printf("malloc(max - 50) %s\n", VEQMalloc(SIZE_MAX - 50) == nullptr ? "NULL" : "block");
    std::printf("calloc(max / 2, 3) %s\n", VEQCalloc(SIZE_MAX / 2, 3) == nullptr ? "NULL" : "block");
    char *block = static_cast<char *>(VEQMalloc(3));
    std::memcpy(block, "ab", 3);
    std::printf("realloc(p, max) %s\n", VEQRealloc(block, SIZE_MAX) == nullptr ? "NULL" : "block");
    std::printf("old block kept %d \"%s\"\n", veqCheckMemBlock(block), block);
    printStats();
    return 0;
}

// Pointers the watcher never handed out, and a block whose header was
// overwritten: reported, and neither the lists nor the blocks change.
int foreign() {
    veqWatchStart(0, 2);
    alignas(16) static unsigned char arena[256];
    void *stranger = arena + 121; // not even aligned for a header
    note("free stranger");
    VEQFree(stranger);
    note("realloc stranger");
    std::printf("realloc %s\n", VEQRealloc(stranger, 10) == nullptr ? "NULL" : "block");
    char *block = static_cast<char *>(VEQMalloc(5));
    block[-1] = '?';
    note("free underrun");
    VEQFree(block);
    block[-1] = '\0';
    std::printf("block still active %d\n", veqCheckMemBlock(block));
    char *overrun = static_cast<char *>(VEQMalloc(4));
    overrun[4] = '!';
    note("free overrun");
    VEQFree(overrun);
    printStats();
    note("check");
    veqCheckHeap("probe");
    return 0;
}

int reallocation() {
    veqWatchStart(0, 2);
    char *block = static_cast<char *>(VEQRealloc(nullptr, 4));
    std::memcpy(block, "abc", 4);
    char *grown = static_cast<char *>(VEQRealloc(block, 30));
    std::printf("grown \"%s\" %d, old %d\n", grown, veqCheckMemBlock(grown), veqCheckMemBlock(block));
    char *shrunk = static_cast<char *>(VEQRealloc(grown, 2));
    std::printf("shrunk \"%.2s\"\n", shrunk);
    VEQFree(shrunk);
    printStats();
    veqCheckHeapAll("probe");
    return 0;
}

int trace() {
    veqwatchTrace = 1;
    veqWatchStart(0, 2);
    void *block = VEQMalloc(3);
    VEQFree(block);
    veqwatchTrace = 2;
    block = VEQCalloc(2, 3);
    VEQFree(block);
    return 0;
}

int periodic() {
    veqWatchStart(3, 2);
    char *block = static_cast<char *>(VEQMalloc(1));
    block[1] = '!';
    note("second call");
    VEQFree(VEQMalloc(2));
    note("fourth call");
    VEQFree(VEQMalloc(2));
    return 0;
}

int typeCode() {
    veqWatchStart(0, 2);
    Environment ev = {};
    TypeCode tc = tcNew(tk_sequence, TC_long, 5);
    long active, bytes, unused;
    veqWatchGetStats(&active, &bytes, &unused, &unused, &unused, &unused);
    std::printf("watched %d, active %s\n", veqCheckMemBlock(tc), active > 0 ? "yes" : "no");
    tcFree(tc, &ev);
    veqWatchGetStats(&active, &bytes, &unused, &unused, &unused, &unused);
    std::printf("after release active %ld\n", active);
    return 0;
}

// A VEQError routine that allocates through the watcher while a report is
// being delivered: the watcher must not be waiting on itself.
void allocatingError(int code, const char *unit, int line) {
    void *block = VEQMalloc(32);
    printError(code, unit, line);
    VEQFree(block);
}

int reentry() {
    veqWatchStart(0, 2);
    VEQError = allocatingError;
    char *block = static_cast<char *>(VEQMalloc(2));
    block[2] = '!';
    veqCheckHeap("probe");
    printStats();
    return 0;
}

// Threads allocating, growing and releasing through the watcher while
// another checks the lists: no report, and the counters add up.
int threads() {
    veqWatchStart(7, 2);
    std::atomic<bool> stop{false};
    std::thread checker([&] {
        while (!stop.load())
            veqCheckHeapAll("checker");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            std::vector<void *> held;
            for (int i = 0; i < 400; ++i) {
                held.push_back(VEQMalloc(static_cast<size_t>(1 + (i * 7 + t) % 50)));
                if (i % 3 == 0)
                    held.back() = VEQRealloc(held.back(), 64);
                if (held.size() > 8) {
                    VEQFree(held.front());
                    held.erase(held.begin());
                }
            }
            for (void *block : held)
                VEQFree(block);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    stop = true;
    checker.join();
    long s[6];
    veqWatchGetStats(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
    std::printf("active %ld %ld, allocated %ld, freed %ld\n", s[0], s[1], s[2], s[4]);
    return 0;
}

// The lookup tables hand out their dumps as kernel blocks: callers free them
// with VEQFree, which under the watcher reports any block it did not hand out.
int lookupDumps() {
    veqWatchStart(0, 2);
    auto compare = [](uintptr_t a, uintptr_t b) { return a < b ? -1 : a > b ? 1 : 0; };
    for (unsigned long cacheSize : {0UL, 8UL}) {
        veqLookupTable *table = veqCreateLookupTable(compare, nullptr, 0, nullptr, 0, 0, cacheSize, 0);
        for (uintptr_t key = 1; key <= 3; ++key)
            veqInsertIntoLookupTable(table, key, key);
        unsigned long count = 0;
        VEQFree(veqLookupTableDumpAll(table, &count));
        VEQFree(veqLookupTableDumpKeys(table, &count));
        VEQFree(veqLookupTableDumpElements(table, &count));
        veqDeleteLookupTable(table);
    }
    veqCheckHeapAll("dumps");
    long s[6];
    veqWatchGetStats(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
    std::printf("active %ld\n", s[0]);
    return 0;
}

struct Scenario {
    const char *name;
    int (*run)();
};

const Scenario kScenarios[] = {
    {"start5", startLevel5}, {"restart", restart}, {"zero", zeroSizes},  {"overrun", overrun},   {"freedwrite", freedWrite},
    {"double", doubleRelease}, {"stats", statistics}, {"overflow", overflow}, {"foreign", foreign},
    {"realloc", reallocation},   {"trace", trace},      {"periodic", periodic}, {"typecode", typeCode},
    {"reentry", reentry},   {"threads", threads}, {"lookupdumps", lookupDumps},
};

} // namespace

int main(int argc, char **argv) {
    VEQError = printError;
    if (argc >= 2 && std::strcmp(argv[1], "settings") == 0)
        return settings(argc - 1, argv + 1);
    for (const Scenario &scenario : kScenarios)
        if (argc == 2 && std::strcmp(argv[1], scenario.name) == 0)
            return scenario.run();
    std::fprintf(stderr, "usage: vequ_watchprobe settings [args...] | <scenario>\n");
    return 2;
}
