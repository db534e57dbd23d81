/*
 * Hands out blocks of up to 1024 bytes from 64 KiB chunks. Each chunk serves one size class, whose
 * index is stored in the chunk's header, so masking a block's address to its chunk finds the
 * block's class and size. Chunks are cut in turn from 2 MiB regions mapped with mmap. The start
 * address of each chunk is recorded for owns, and the start of each region for releaseAll to
 * unmap. Each class pops released blocks from a list threaded through their first words before
 * bumping through its newest chunk. abandon drops all of this bookkeeping without unmapping.
 */
#include "smallblocks.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>

namespace veqcimpl {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// The chunk's first bytes name its class; blocks follow, 16-byte aligned.
constexpr size_t kChunkHeader = 16;

// The list is ascending, every size is a multiple of 16, and the last equals kLargest; classOf and
// the 16-byte block alignment depend on this.
constexpr std::array<uint16_t, 20> kClassSizes = {16,  32,  48,  64,  80,  96,  112, 128, 160, 192,
                                                  224, 256, 320, 384, 448, 512, 640, 768, 896, 1024};

// Class of each size, by 16-byte steps.
constexpr std::array<uint8_t, SmallBlocks::kLargest / 16 + 1> kClassOfStep = [] {
    // Each entry is the first class whose size is at least the step times 16. For example, step 9
    // (144 bytes) skips 128 and maps to class 8, which holds 160 bytes. Step 0 maps to class 0.
    std::array<uint8_t, SmallBlocks::kLargest / 16 + 1> table{};
    size_t cls = 0;
    for (size_t step = 0; step < table.size(); ++step) {
        while (kClassSizes[cls] < step * 16)
            ++cls;
        table[step] = static_cast<uint8_t>(cls);
    }
    return table;
}();

int classOf(size_t size) { return kClassOfStep[(size + 15) / 16]; }

// Masking gives the chunk's start because regions are 2 MiB aligned and chunks are cut at 64 KiB
// multiples from a region's start.
uintptr_t chunkOf(const void *block) { return reinterpret_cast<uintptr_t>(block) & ~(kChunkSize - 1); }

} // namespace

// Chunks are carved from regions of kRegionSize, aligned to it so that the
// kernel may back them with large pages: a compile touches megabytes of
// small blocks, and a fault per page costs more than the work on the page.
constexpr size_t kRegionSize = 2 * 1024 * 1024;

char *SmallBlocks::newChunk() {
    if (regionNext_ == regionEnd_) {
        // Mapping twice the region size guarantees that a 2 MiB-aligned span lies inside. The
        // unaligned head and the tail beyond that span are unmapped straight away.
        void *mapped = mmap(nullptr, 2 * kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        auto start = reinterpret_cast<uintptr_t>(mapped);
        uintptr_t aligned = (start + kRegionSize - 1) & ~(kRegionSize - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        uintptr_t end = aligned + kRegionSize;
        if (start + 2 * kRegionSize > end)
            munmap(reinterpret_cast<void *>(end), start + 2 * kRegionSize - end);
        // A small compile keeps to its first region's small pages.
        if (regions_.size() > 0)
            madvise(reinterpret_cast<void *>(aligned), kRegionSize, MADV_HUGEPAGE);
        // If the region cannot be recorded, releaseAll could never unmap it, so it is returned at
        // once.
        if (!regions_.insert(aligned)) {
            munmap(reinterpret_cast<void *>(aligned), kRegionSize);
            return nullptr;
        }
        regionNext_ = reinterpret_cast<char *>(aligned);
        regionEnd_ = regionNext_ + kRegionSize;
    }
    // A region yields 32 chunks before the next mmap.
    char *chunk = regionNext_;
    regionNext_ += kChunkSize;
    return chunk;
}

bool SmallBlocks::addChunk(int cls) {
    char *chunk = newChunk();
    if (chunk == nullptr)
        return false;
    // The chunk is registered before any block is handed out, so owns, capacityOf and release
    // recognise its blocks.
    if (!chunks_.insert(reinterpret_cast<uintptr_t>(chunk)))
        return false;
    *reinterpret_cast<uint32_t *>(chunk) = static_cast<uint32_t>(cls);
    // Blocks start after the 16-byte header to keep 16-byte alignment. Any tail of the previous
    // chunk that is too small for a block is left unused.
    classes_[cls].next = chunk + kChunkHeader;
    classes_[cls].end = chunk + kChunkSize;
    return true;
}

void *SmallBlocks::allocate(size_t size) {
    int cls = classOf(size);
    Class &c = classes_[cls];
    void *block;
    if (c.freed != nullptr) {
        block = c.freed;
        // The next free block's address is read from the popped block's first word.
        c.freed = *static_cast<void **>(block);
    } else {
        // A new chunk is taken only when the rest cannot hold one more block. For example, a chunk
        // of the 1024 class holds 63 blocks: (65536 − 16) / 1024.
        if (static_cast<size_t>(c.end - c.next) < kClassSizes[cls] && !addChunk(cls))
            return nullptr;
        block = c.next;
        c.next += kClassSizes[cls];
    }
    ++live_;
    return block;
}

bool SmallBlocks::owns(const void *block) const { return chunks_.contains(chunkOf(block)); }

size_t SmallBlocks::capacityOf(const void *block) const {
    return kClassSizes[*reinterpret_cast<const uint32_t *>(chunkOf(block))];
}

// The block must be owned: its class is read from its chunk's header, and the block is pushed onto
// that class's list through its first word.
void SmallBlocks::release(void *block) {
    Class &c = classes_[*reinterpret_cast<const uint32_t *>(chunkOf(block))];
    *static_cast<void **>(block) = c.freed;
    c.freed = block;
    --live_;
}

void SmallBlocks::releaseAll() {
    // Each region is unmapped whole; abandon then clears the stale chunk and class state.
    regions_.forEach([](uintptr_t region) { munmap(reinterpret_cast<void *>(region), kRegionSize); });
    abandon();
}

void SmallBlocks::abandon() {
    chunks_.clear();
    regions_.clear();
    regionNext_ = regionEnd_ = nullptr;
    for (Class &c : classes_)
        c = Class{};
    live_ = 0;
}

} // namespace veqcimpl
