// The small blocks of a compile: each size class is carved from aligned
// chunks of its own, so a block costs no bookkeeping of its own, a freed
// block is reused by its class, and releasing the compile frees chunks
// rather than blocks.
#ifndef VEQC_SMALLBLOCKS_H
#define VEQC_SMALLBLOCKS_H

#include "blockset.h"

#include <cstddef>
#include <cstdint>

namespace veqcimpl {

class SmallBlocks {
public:
    static constexpr size_t kLargest = 1024;

    SmallBlocks() = default;
    SmallBlocks(const SmallBlocks &) = delete;
    SmallBlocks &operator=(const SmallBlocks &) = delete;
    ~SmallBlocks() { releaseAll(); }

    // A block of at least size bytes (1..kLargest); nullptr when memory runs out.
    void *allocate(size_t size);
    bool owns(const void *block) const;
    // What an owned block can hold.
    size_t capacityOf(const void *block) const;
    void release(void *block);
    // Blocks handed out and not released.
    size_t live() const { return live_; }
    // Frees every chunk: all blocks at once.
    void releaseAll();
    // Forgets every chunk without freeing it: its blocks stay with their owners.
    void abandon();

private:
    static constexpr int kClasses = 20;

    struct Class {
        void *freed = nullptr; // released blocks, linked through their first word
        char *next = nullptr;  // the unused rest of the newest chunk
        char *end = nullptr;
    };

    bool addChunk(int cls);
    char *newChunk();

    Class classes_[kClasses];
    BlockSet chunks_;
    BlockSet regions_;
    char *regionNext_ = nullptr;
    char *regionEnd_ = nullptr;
    size_t live_ = 0;
};

} // namespace veqcimpl

#endif
