// The vault's id tables, kept in the kernel's memory so that they grow and
// fail as the rest of the library's memory does.
#include "idtable.h"

#include "veq.h"

#include <cstring>

namespace veqsec {

IdTable::IdTable(unsigned long base, unsigned long capacity) : base_(base) {
    entries_ = static_cast<IdEntry *>(VEQMalloc(capacity * sizeof(IdEntry)));
    if (entries_ == nullptr)
        return;
    capacity_ = capacity;
    entries_[0] = {base, nullptr};
    count_ = 1;
}

IdTable::~IdTable() { VEQFree(entries_); }

unsigned long IdTable::enter(void *object) {
    if (entries_ == nullptr)
        return 0;
    if (count_ == capacity_) {
        auto *grown = static_cast<IdEntry *>(VEQMalloc(2 * capacity_ * sizeof(IdEntry)));
        if (grown == nullptr)
            return 0;
        std::memcpy(grown, entries_, count_ * sizeof(IdEntry));
        VEQFree(entries_);
        entries_ = grown;
        capacity_ *= 2;
    }
    unsigned long id = base_ + count_;
    entries_[count_++] = {id, object};
    return id;
}

void *IdTable::find(unsigned long id) const {
    if (id <= base_ || id - base_ >= count_)
        return nullptr;
    return entries_[id - base_].object;
}

void *IdTable::remove(unsigned long id) {
    void *object = find(id);
    if (object != nullptr)
        entries_[id - base_] = {0, nullptr};
    return object;
}

} // namespace veqsec
