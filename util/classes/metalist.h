// The lists of the cooperative framework: appends only, and an entry never
// moves once added, since the framework hands out the addresses of fields
// inside entries (cells) that must stay valid as long as the list.
#ifndef VEQU_METALIST_H
#define VEQU_METALIST_H

#include "veq.xh"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace vequm {

// Room grows in blocks: 20 entries, then as many again as the list holds
// (20, 40, 80, ...), each block allocated apart, so the capacity runs 20,
// 40, 80, 160 and entries already there stay where they are. Entries are
// plain records, zeroed when their block is allocated.
template <class Entry>
class StableList {
    static_assert(std::is_trivially_copyable_v<Entry>);

  public:
    static constexpr uint32_t kFirstBlock = 20;

    StableList() = default;
    StableList(const StableList &) = delete;
    StableList &operator=(const StableList &) = delete;
    ~StableList() {
        for (Entry *block : blocks_)
            if (block != nullptr)
                VEQFree(block);
    }

    uint32_t size() const { return length_; }
    uint32_t capacity() const { return capacity_; }

    Entry &operator[](uint32_t i) {
        uint32_t block = blockOf(i);
        return blocks_[block][i - startOf(block)];
    }

    // The new last entry, or NULL (the list unchanged) when memory or the
    // 32-bit count runs out.
    Entry *append(const Entry &entry) {
        if (length_ == capacity_ && !grow())
            return nullptr;
        Entry &slot = (*this)[length_];
        slot = entry;
        ++length_;
        return &slot;
    }

  private:
    // Enough blocks for more entries than a 32-bit count can name.
    static constexpr size_t kBlocks = 29;

    static uint32_t blockOf(uint32_t i) {
        return i < kFirstBlock ? 0 : static_cast<uint32_t>(std::bit_width(i / kFirstBlock));
    }
    static uint32_t startOf(uint32_t block) { return block == 0 ? 0 : kFirstBlock << (block - 1); }
    static uint32_t roomOf(uint32_t block) { return block == 0 ? kFirstBlock : kFirstBlock << (block - 1); }

    bool grow() {
        uint32_t block = capacity_ == 0 ? 0 : blockOf(capacity_);
        if (block >= kBlocks || uint64_t(capacity_) + roomOf(block) > UINT32_MAX)
            return false;
        auto *room = static_cast<Entry *>(VEQCalloc(roomOf(block), sizeof(Entry)));
        if (room == nullptr)
            return false;
        blocks_[block] = room;
        capacity_ += roomOf(block);
        return true;
    }

    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    Entry *blocks_[kBlocks] = {};
};

// A list kept behind one pointer-sized field of a class's instance data:
// NULL while the list is empty, so data that starts zeroed is an empty
// list.
template <class Entry>
class ListField {
  public:
    explicit ListField(veqToken *field) : field_(field) {}

    StableList<Entry> *list() const { return static_cast<StableList<Entry> *>(*field_); }
    uint32_t size() const { return list() != nullptr ? list()->size() : 0; }
    Entry &operator[](uint32_t i) const { return (*list())[i]; }

    Entry *append(const Entry &entry) {
        if (list() == nullptr) {
            void *memory = VEQCalloc(1, sizeof(StableList<Entry>));
            if (memory == nullptr)
                return nullptr;
            *field_ = new (memory) StableList<Entry>();
        }
        return list()->append(entry);
    }

    // Releases the list's room; the list is empty again.
    void release() {
        if (StableList<Entry> *l = list()) {
            l->~StableList<Entry>();
            VEQFree(l);
        }
        *field_ = nullptr;
    }

  private:
    veqToken *field_;
};

} // namespace vequm

#endif // VEQU_METALIST_H
