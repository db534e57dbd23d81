// A set of addresses without an allocation per member: open addressing with
// linear probing, deletion by backward shift. The allocator keeps the
// compile's large blocks and its chunks of small blocks in it.
#ifndef VEQC_BLOCKSET_H
#define VEQC_BLOCKSET_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace veqcimpl {

// Zero marks an empty slot, so address 0 can never be a member. The capacity is either zero or a
// power of two from 256 up, and the set is kept at most half full so probe runs stay short.
class BlockSet {
public:
    BlockSet() = default;
    BlockSet(const BlockSet &) = delete;
    BlockSet &operator=(const BlockSet &) = delete;
    ~BlockSet() { std::free(slots_); }

    // The set grows before it would pass half full. With 128 members in 256 slots, a 129th gives
    // 129 * 2 = 258 > 256, so the table doubles to 512 first. A duplicate answers true without
    // being counted twice. False comes only from a failed growth, and the set is then unchanged.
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
    size_t size() const { return count_; }

    // The storage is released, so the next insert starts over at 256 slots.
    void clear() {
        std::free(slots_);
        slots_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    bool erase(uintptr_t block) {
        size_t hole = find(block);
        if (hole == kMissing)
            return false;
        slots_[hole] = 0;
        --count_;
        // Pull later members of the probe run back over the hole when their
        // home position does not lie between the hole and where they sit.
        size_t mask = capacity_ - 1;
        // A member may fill the hole only if its home does not lie cyclically in (hole, j].
        // Capacity 8, hole 2: a member at 4 with home 3 stays, since at 2 it would sit before its
        // home and find could not reach it. A member at 3 with home 1 moves to 2. The walk ends at
        // the first empty slot, which ends the run.
        for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
            size_t h = home(slots_[j]);
            // The second form covers a run that wrapped past the end. With hole 6 and j 1, homes 7
            // and 0 stay, while home 5 moves back.
            bool staysPut = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (!staysPut) {
                slots_[hole] = slots_[j];
                slots_[j] = 0;
                hole = j;
            }
        }
        return true;
    }

    // Members are visited in slot order, not in insertion order.
    template <typename Visit> void forEach(Visit visit) const {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i] != 0)
                visit(slots_[i]);
    }

private:
    static constexpr size_t kMissing = SIZE_MAX;
    static constexpr size_t kFirstCapacity = 256;

    size_t home(uintptr_t block) const {
        // Drops the low four bits of the address, multiplies by a 64-bit odd constant, folds the
        // high half into the low one and masks to the capacity.
        uint64_t h = static_cast<uint64_t>(block >> 4) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h ^ (h >> 32)) & (capacity_ - 1);
    }

    // Stopping at the first empty slot is right only because erase shifts members back and never
    // leaves gaps inside a probe run.
    size_t find(uintptr_t block) const {
        if (capacity_ == 0)
            return kMissing;
        for (size_t i = home(block); slots_[i] != 0; i = (i + 1) & (capacity_ - 1))
            if (slots_[i] == block)
                return i;
        return kMissing;
    }

    bool grow() {
        // Every member is rehashed, because home depends on the capacity. If calloc fails, the old
        // table stays in place.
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

} // namespace veqcimpl

#endif
