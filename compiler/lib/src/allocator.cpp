// The compile's allocator: one pair of routines that, in the in-process
// form, records every block so veqtfreeWorld releases a whole compile, and
// in the program form allocates plainly.
#include "internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

void *(*veqtmalloc)(size_t size) = std::malloc;
void (*veqtfree)(void *block) = std::free;
void *(*veqtcalloc)(size_t count, size_t size) = std::calloc;
void *(*veqtrealloc)(void *block, size_t size) = std::realloc;

namespace {

// The recorded blocks: an open-addressed set of addresses (linear probing,
// deletion by backward shift), so recording a block allocates nothing and
// freeing a compile is one pass over an array.
class BlockSet {
public:
    BlockSet() = default;
    BlockSet(const BlockSet &) = delete;
    BlockSet &operator=(const BlockSet &) = delete;
    ~BlockSet() { std::free(slots_); }

    bool insert(uintptr_t block) {
        if ((count_ + 1) * 2 > capacity_ && !grow())
            return false;
        size_t i = home(block);
        while (slots_[i] != 0) {
            if (slots_[i] == block)
                return true;
            i = (i + 1) & (capacity_ - 1);
        }
        slots_[i] = block;
        ++count_;
        return true;
    }

    bool contains(uintptr_t block) const { return find(block) != kMissing; }

    bool erase(uintptr_t block) {
        size_t hole = find(block);
        if (hole == kMissing)
            return false;
        slots_[hole] = 0;
        --count_;
        // Pull later members of the probe run back over the hole when their
        // home position does not lie between the hole and where they sit.
        size_t mask = capacity_ - 1;
        for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
            size_t h = home(slots_[j]);
            bool staysPut = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (!staysPut) {
                slots_[hole] = slots_[j];
                slots_[j] = 0;
                hole = j;
            }
        }
        return true;
    }

    template <typename Visit> void forEach(Visit visit) const {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i] != 0)
                visit(slots_[i]);
    }

private:
    static constexpr size_t kMissing = SIZE_MAX;
    static constexpr size_t kFirstCapacity = 4096;

    size_t home(uintptr_t block) const {
        uint64_t h = static_cast<uint64_t>(block >> 4) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h ^ (h >> 32)) & (capacity_ - 1);
    }

    size_t find(uintptr_t block) const {
        if (capacity_ == 0)
            return kMissing;
        for (size_t i = home(block); slots_[i] != 0; i = (i + 1) & (capacity_ - 1))
            if (slots_[i] == block)
                return i;
        return kMissing;
    }

    bool grow() {
        size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
        auto *slots = static_cast<uintptr_t *>(std::calloc(capacity, sizeof(uintptr_t)));
        if (slots == nullptr)
            return false;
        uintptr_t *old = slots_;
        size_t oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (old[i] == 0)
                continue;
            size_t j = home(old[i]);
            while (slots_[j] != 0)
                j = (j + 1) & (capacity_ - 1);
            slots_[j] = old[i];
        }
        std::free(old);
        return true;
    }

    uintptr_t *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

// nullptr until the first recorded allocation.
BlockSet *g_recorded = nullptr;

// Bounds of the compile's string arena, whose texts veqtvqfree leaves alone.
bool g_boundsTaken = false;
const char *g_arenaLow = nullptr;
const char *g_arenaHigh = nullptr;

bool record(void *block) {
    if (g_recorded == nullptr)
        g_recorded = new (std::nothrow) BlockSet();
    return g_recorded != nullptr && g_recorded->insert(reinterpret_cast<uintptr_t>(block));
}

bool forget(uintptr_t block) {
    return g_recorded != nullptr && g_recorded->erase(block);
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
    bool recorded = g_recorded != nullptr && g_recorded->contains(old);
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
    g_recorded->forEach([&freed](uintptr_t block) {
        std::free(reinterpret_cast<void *>(block));
        ++freed;
    });
    delete g_recorded;
    g_recorded = nullptr;
    return freed;
}
