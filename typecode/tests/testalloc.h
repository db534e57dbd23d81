// Counting allocators for the tests: they stand in for the TypeCode memory
// hooks or for the builder's C heap, log block sizes, count live blocks and
// can make the k-th allocation fail.
#ifndef TESTALLOC_H
#define TESTALLOC_H

#include "veqtc.h"

#include <cstddef>
#include <functional>
#include <set>
#include <vector>

struct HeapLog {
    std::vector<size_t> sizes; // every allocation asked for, in order
    std::set<void *> live;
    long calls = 0;
    long frees = 0;
    long failAt = 0; // the failAt-th call from the last reset fails; 0: none
    long failures = 0;

    void reset(long failingCall = 0);
    void *allocate(size_t size, bool zero);
    void release(void *block);
};

// Replaces TCMalloc, TCCalloc and TCFree while it lives.
class CountingTypeCodeHeap {
public:
    CountingTypeCodeHeap();
    ~CountingTypeCodeHeap();
    HeapLog &log;

private:
    void *(*savedMalloc_)(size_t);
    void *(*savedCalloc_)(size_t, size_t);
    void (*savedFree_)(void *);
};

// Replaces the builder's C heap while it lives.
class CountingBuilderHeap {
public:
    CountingBuilderHeap();
    ~CountingBuilderHeap();
    HeapLog &log;

private:
    void *(*savedMalloc_)(size_t);
    void (*savedFree_)(void *);
};

// Runs op with the k-th allocation failing, for k = 1, 2, ... until op gets
// through without a failure; check(result, failed) runs after each attempt,
// with every block op left behind still live in the log.
void forEachFailingAllocation(HeapLog &log, const std::function<void *()> &op,
                              const std::function<void(void *result, bool failed)> &check);

#endif // TESTALLOC_H
