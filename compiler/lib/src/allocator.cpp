// The compile's allocator: one pair of routines that, in the in-process
// form, records every block so veqtfreeWorld releases a whole compile, and
// in the program form allocates plainly.
#include "internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

void *(*veqtmalloc)(size_t size) = std::malloc;
void (*veqtfree)(void *block) = std::free;
void *(*veqtcalloc)(size_t count, size_t size) = std::calloc;
void *(*veqtrealloc)(void *block, size_t size) = std::realloc;

namespace {

// The recorded blocks; nullptr until the first recorded allocation. A hash
// set keeps freeing and moving a block constant-time in large compiles.
std::unordered_set<uintptr_t> *g_recorded = nullptr;

// Bounds of the compile's string arena, whose texts veqtvqfree leaves alone.
bool g_boundsTaken = false;
const char *g_arenaLow = nullptr;
const char *g_arenaHigh = nullptr;

bool record(void *block) {
    try {
        if (g_recorded == nullptr)
            g_recorded = new std::unordered_set<uintptr_t>();
        g_recorded->insert(reinterpret_cast<uintptr_t>(block));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool forget(uintptr_t block) {
    return g_recorded != nullptr && g_recorded->erase(block) != 0;
}

void *recordingMalloc(size_t size) {
    void *block = std::malloc(size);
    if (block != nullptr && !record(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void *recordingCalloc(size_t count, size_t size) {
    void *block = std::calloc(count, size);
    if (block != nullptr && !record(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void recordingFree(void *block) {
    forget(reinterpret_cast<uintptr_t>(block));
    std::free(block);
}

void *recordingRealloc(void *block, size_t size) {
    if (block == nullptr)
        return recordingMalloc(size);
    auto old = reinterpret_cast<uintptr_t>(block);
    bool recorded = g_recorded != nullptr && g_recorded->count(old) != 0;
    void *moved = std::realloc(block, size);
    if (moved == nullptr || !recorded || reinterpret_cast<uintptr_t>(moved) == old)
        return moved;
    forget(old);
    record(moved); // when this fails the block lives on unrecorded, still the caller's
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
    // Forget the recorded blocks (their owners may still use them) but not
    // the record itself.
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
    void *block = veqtmalloc(size);
    if (block == nullptr)
        veqtmrifatal("", 0, veqcimpl::kMsgNoMemory, static_cast<unsigned long>(size));
    if (zero)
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
    if (g_recorded == nullptr)
        return 0;
    int freed = 0;
    for (uintptr_t block : *g_recorded) {
        std::free(reinterpret_cast<void *>(block));
        ++freed;
    }
    delete g_recorded;
    g_recorded = nullptr;
    return freed;
}
