// The compile's allocator: one pair of routines that, in the in-process
// form, records every block so veqtfreeWorld releases a whole compile, and
// in the program form allocates plainly.
#include "internal.h"
#include "smallblocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

void *(*veqtmalloc)(size_t size) = std::malloc;
void (*veqtfree)(void *block) = std::free;
void *(*veqtcalloc)(size_t count, size_t size) = std::calloc;
void *(*veqtrealloc)(void *block, size_t size) = std::realloc;

namespace {

using veqcimpl::BlockSet;
using veqcimpl::SmallBlocks;

// The compile's recorded memory; nullptr until the first recorded
// allocation. Small blocks come from the pool, except under the address
// sanitizer, which checks each block only when it comes from malloc.
struct Recorded {
    BlockSet large;
    SmallBlocks small;
};
Recorded *g_recorded = nullptr;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kPooledUpTo = 0;
#else
constexpr size_t kPooledUpTo = SmallBlocks::kLargest;
#endif

// Bounds of the compile's string arena, whose texts veqtvqfree leaves alone.
bool g_boundsTaken = false;
const char *g_arenaLow = nullptr;
const char *g_arenaHigh = nullptr;

Recorded *recorded() {
    if (g_recorded == nullptr)
        g_recorded = new (std::nothrow) Recorded();
    return g_recorded;
}

bool pooled(const void *block) { return g_recorded != nullptr && g_recorded->small.owns(block); }

// A recorded block, cleared when asked. The C library's calloc leaves fresh
// pages untouched: the large arenas of a compile cost only the pages it writes.
void *recordedBlock(size_t size, bool cleared) {
    Recorded *r = recorded();
    if (r == nullptr)
        return nullptr;
    if (size != 0 && size <= kPooledUpTo) {
        void *block = r->small.allocate(size);
        if (block != nullptr && cleared)
            std::memset(block, 0, size);
        return block;
    }
    void *block = cleared ? std::calloc(1, size) : std::malloc(size);
    if (block != nullptr && !r->large.insert(reinterpret_cast<uintptr_t>(block))) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void *recordingMalloc(size_t size) {
    return recordedBlock(size, false);
}

void *recordingCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return recordedBlock(count * size, true);
}

void recordingFree(void *block) {
    if (block == nullptr)
        return;
    if (pooled(block)) {
        g_recorded->small.release(block);
        return;
    }
    if (g_recorded != nullptr)
        g_recorded->large.erase(reinterpret_cast<uintptr_t>(block));
    std::free(block);
}

void *recordingRealloc(void *block, size_t size) {
    if (block == nullptr)
        return recordingMalloc(size);
    if (pooled(block)) {
        size_t capacity = g_recorded->small.capacityOf(block);
        if (size <= capacity && size != 0)
            return block;
        void *moved = recordingMalloc(size);
        if (moved == nullptr)
            return nullptr;
        std::memcpy(moved, block, capacity < size ? capacity : size);
        g_recorded->small.release(block);
        return moved;
    }
    auto old = reinterpret_cast<uintptr_t>(block);
    bool isRecorded = g_recorded != nullptr && g_recorded->large.contains(old);
    void *moved = std::realloc(block, size);
    if (moved == nullptr || !isRecorded || reinterpret_cast<uintptr_t>(moved) == old)
        return moved;
    g_recorded->large.erase(old);
    g_recorded->large.insert(reinterpret_cast<uintptr_t>(moved)); // when this fails the block lives on unrecorded
    return moved;
}

void takeArenaBounds() {
    if (g_boundsTaken || veqtstab == nullptr || veqtstab->arena == nullptr)
        return;
    g_boundsTaken = true;
    g_arenaLow = veqtstab->arena->base;
    g_arenaHigh = g_arenaLow + veqtstab->arena->capacity - 1;
}

bool inArena(const void *block) {
    const char *p = static_cast<const char *>(block);
    return g_boundsTaken && p >= g_arenaLow && p <= g_arenaHigh;
}

} // namespace

namespace veqcimpl {

void resetAllocator() {
    // Forget the recorded blocks without freeing them: their owners may
    // still use them.
    if (g_recorded != nullptr)
        g_recorded->small.abandon();
    delete g_recorded;
    g_recorded = nullptr;
    veqtmalloc = std::malloc;
    veqtfree = std::free;
    veqtcalloc = std::calloc;
    veqtrealloc = std::realloc;
}

void resetArenaBounds() {
    g_boundsTaken = false;
    g_arenaLow = nullptr;
    g_arenaHigh = nullptr;
}

} // namespace veqcimpl

void *veqtvqalloc(size_t size, int zero) {
    if (size == 0)
        return nullptr;
    bool cleared = zero && veqtmalloc == recordingMalloc;
    void *block = cleared ? recordingCalloc(1, size) : veqtmalloc(size);
    if (block == nullptr)
        veqtmrifatal("", 0, veqcimpl::kMsgNoMemory, static_cast<unsigned long>(size));
    if (zero && !cleared)
        std::memset(block, 0, size);
    return block;
}

void veqtvqfree(void *block, ...) {
    takeArenaBounds();
    va_list more;
    va_start(more, block);
    for (void *p = block; p != nullptr; p = va_arg(more, void *))
        if (!inArena(p))
            veqtfree(p);
    va_end(more);
}

void veqtinitMalloc(int tracked) {
    veqtmalloc = tracked ? recordingMalloc : std::malloc;
    veqtfree = tracked ? recordingFree : std::free;
    veqtcalloc = tracked ? recordingCalloc : std::calloc;
    veqtrealloc = tracked ? recordingRealloc : std::realloc;
}

int veqtfreeWorld(void) {
    // The compile's emit files opened to append end with its memory.
    if (!veqcimpl::forgetAppending())
        veqtmrierror(veqtfilePath, 0, veqcimpl::kMsgDiskFull);
    if (g_recorded == nullptr)
        return 0;
    auto freed = static_cast<int>(g_recorded->small.live() + g_recorded->large.size());
    g_recorded->large.forEach([](uintptr_t block) { std::free(reinterpret_cast<void *>(block)); });
    delete g_recorded; // and with it every chunk of small blocks
    g_recorded = nullptr;
    return freed;
}
