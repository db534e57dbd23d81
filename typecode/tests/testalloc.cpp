// Counting allocators for the tests.
#include "testalloc.h"

#include "vabufslots.h"

#include <cstdlib>
#include <cstring>

// The sizes and counters are cleared, but live is kept, so blocks left by an earlier attempt in
// forEachFailingAllocation stay visible as live.
void HeapLog::reset(long failingCall) {
    sizes.clear();
    calls = 0;
    frees = 0;
    failures = 0;
    failAt = failingCall;
}

// Every request is logged, the failing one too. The failing call returns NULL without touching
// malloc.
void *HeapLog::allocate(size_t size, bool zero) {
    ++calls;
    sizes.push_back(size);
    if (failAt != 0 && calls == failAt) {
        ++failures;
        return nullptr;
    }
    // A size of 0 is raised to 1, so even an empty request yields a distinct block that release
    // can match.
    void *block = std::malloc(size ? size : 1);
    if (zero)
        std::memset(block, 0, size);
    live.insert(block);
    return block;
}

// NULL is ignored and is not counted among the frees.
void HeapLog::release(void *block) {
    if (!block)
        return;
    ++frees;
    live.erase(block);
    std::free(block);
}

namespace {
// One file-scope log per heap, so the plain function-pointer hooks below, which carry no state,
// can reach them.
HeapLog typeCodeLog;
HeapLog builderLog;

void *tcMalloc(size_t size) { return typeCodeLog.allocate(size, false); }
void *tcCalloc(size_t count, size_t size) { return typeCodeLog.allocate(count * size, true); }
void tcFreeBlock(void *block) { typeCodeLog.release(block); }
void *builderMalloc(size_t size) { return builderLog.allocate(size, false); }
void builderFree(void *block) { builderLog.release(block); }
} // namespace

// The current hooks are saved before the counting ones are installed. Assigning HeapLog{} clears
// even the live set. Nested heaps must be destroyed in reverse order to restore the hooks
// correctly.
CountingTypeCodeHeap::CountingTypeCodeHeap()
    : log(typeCodeLog), savedMalloc_(TCMalloc), savedCalloc_(TCCalloc), savedFree_(TCFree) {
    log = HeapLog{};
    TCMalloc = tcMalloc;
    TCCalloc = tcCalloc;
    TCFree = tcFreeBlock;
}

CountingTypeCodeHeap::~CountingTypeCodeHeap() {
    TCMalloc = savedMalloc_;
    TCCalloc = savedCalloc_;
    TCFree = savedFree_;
}

CountingBuilderHeap::CountingBuilderHeap()
    : log(builderLog), savedMalloc_(tciVaBufMalloc), savedFree_(tciVaBufFree) {
    log = HeapLog{};
    tciVaBufMalloc = builderMalloc;
    tciVaBufFree = builderFree;
}

CountingBuilderHeap::~CountingBuilderHeap() {
    tciVaBufMalloc = savedMalloc_;
    tciVaBufFree = savedFree_;
}

void forEachFailingAllocation(HeapLog &log, const std::function<void *()> &op,
                              const std::function<void(void *result, bool failed)> &check) {
    // Attempt k fails only the k-th allocation. The loop ends after the first attempt that sees no
    // failure, so check always runs last with failed false. An op that allocates nothing runs
    // exactly once.
    for (long k = 1;; ++k) {
        log.reset(k);
        void *result = op();
        bool failed = log.failures > 0;
        check(result, failed);
        if (!failed)
            return;
    }
}
