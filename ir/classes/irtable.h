// A small map from IIDs or object addresses to plain values, for what a
// lookup consults on every call: one array probed from the key's hash, so
// a hit costs one cache line where a node-based map costs several.
#ifndef VEQIR_IRTABLE_H
#define VEQIR_IRTABLE_H

// Only C headers: the headers of the definition classes include this one
// after the bindings, whose short names would meet the C++ library's.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#pragma GCC visibility push(hidden)

// Linear probing with deletion by backward shift, so no slot is ever a
// tombstone; the array doubles at half full. Keys are unsigned integers or
// pointers; values are trivially copyable. Pointers and references to
// values hold until the next insertion or erasure.
template <typename Key, typename Value> class IRTable {
    static_assert(__is_trivially_copyable(Value) && __is_trivially_copyable(Key));

public:
    IRTable() = default;
    ~IRTable() { release(); }
    IRTable(const IRTable &) = delete;
    IRTable &operator=(const IRTable &) = delete;

    size_t size() const { return count_; }

    Value *find(Key key) {
        if (count_ == 0)
            return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            Slot &slot = slots_[i];
            if (!slot.used)
                return nullptr;
            if (slot.key == key)
                return &slot.value;
        }
    }

    // The value at key, value-initialised when the key is new.
    Value &operator[](Key key) {
        if ((count_ + 1) * 2 > capacity_)
            grow(capacity_ ? capacity_ * 2 : 16);
        size_t i = home(key);
        for (; slots_[i].used; i = (i + 1) & mask())
            if (slots_[i].key == key)
                return slots_[i].value;
        slots_[i] = {key, true, Value{}};
        ++count_;
        return slots_[i].value;
    }

    // Room for count keys in all without growing. A large array asked for
    // this way comes from the kernel zero-filled and already in memory: the
    // keys will touch every page of it, and one call for them all costs far
    // less than a fault per page.
    void reserve(size_t count) {
        size_t capacity = capacity_ ? capacity_ : 16;
        while (capacity < count * 2)
            capacity *= 2;
        if (capacity > capacity_)
            grow(capacity, capacity * sizeof(Slot) >= kMappedBytes);
    }

    void erase(Key key) {
        if (count_ == 0)
            return;
        size_t i = home(key);
        for (; slots_[i].used; i = (i + 1) & mask())
            if (slots_[i].key == key)
                break;
        if (!slots_[i].used)
            return;
        // Every later slot of the run that may sit at i moves up into it.
        for (size_t j = (i + 1) & mask(); slots_[j].used; j = (j + 1) & mask()) {
            size_t want = home(slots_[j].key);
            if (((j - want) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].used = false;
        --count_;
    }

    void clear() {
        release();
        slots_ = nullptr;
        capacity_ = count_ = 0;
    }

    template <typename Visit> void forEach(Visit visit) {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i].used)
                visit(slots_[i].key, slots_[i].value);
    }

private:
    // The flag beside the key, where a value's alignment leaves room.
    struct Slot {
        Key key;
        bool used;
        Value value;
    };

    size_t mask() const { return capacity_ - 1; }
    static uint64_t bitsOf(Key key) { return (uint64_t)(uintptr_t)key; }
    size_t home(Key key) const { return (size_t)((bitsOf(key) * 0x9E3779B97F4A7C15u) >> shift_); }

    static constexpr size_t kMappedBytes = size_t{1} << 18;

    // (All bits zero is an empty slot.)
    static Slot *mapped(size_t capacity) {
        void *at = mmap(nullptr, capacity * sizeof(Slot), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return at == MAP_FAILED ? nullptr : static_cast<Slot *>(at);
    }

    static void freeSlots(Slot *slots, size_t capacity, bool mapped) {
        if (mapped)
            munmap(slots, capacity * sizeof(Slot));
        else
            delete[] slots;
    }

    void release() {
        freeSlots(slots_, capacity_, mapped_);
        mapped_ = false;
    }

    void grow(size_t capacity, bool map = false) {
        Slot *old = slots_;
        size_t oldCapacity = capacity_;
        bool oldMapped = mapped_;
        capacity_ = capacity;
        slots_ = map ? mapped(capacity_) : nullptr;
        mapped_ = slots_ != nullptr;
        if (!slots_)
            slots_ = new Slot[capacity_]();
        shift_ = 64;
        for (size_t s = capacity_; s > 1; s >>= 1)
            --shift_;
        count_ = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].used)
                (*this)[old[i].key] = old[i].value;
        freeSlots(old, oldCapacity, oldMapped);
    }

    Slot *slots_ = nullptr;
    bool mapped_ = false;
    size_t capacity_ = 0;
    size_t count_ = 0;
    unsigned shift_ = 64;
};

// The keys one walk has met: the first few kept in place, where most walks
// stay, the rest in a table.
template <typename Key> class IRVisited {
public:
    // True, and the key is kept, the first time it is met.
    bool insert(Key key) {
        for (size_t i = 0; i < local_; ++i)
            if (first_[i] == key)
                return false;
        if (more_.find(key))
            return false;
        if (local_ < kLocal)
            first_[local_++] = key;
        else
            more_[key] = true;
        return true;
    }

private:
    static constexpr size_t kLocal = 16;
    Key first_[kLocal];
    size_t local_ = 0;
    IRTable<Key, bool> more_;
};

#pragma GCC visibility pop

#endif // VEQIR_IRTABLE_H
