// The vault's id tables: an object gets the id base + its place, places
// are never reused, and a full table doubles. Entry 0 holds the base and
// no object. Callers hold the vault mutex.
#ifndef VEQSEC_IDTABLE_H
#define VEQSEC_IDTABLE_H

#include <cstdint>

namespace veqsec {

struct IdEntry {
    unsigned long id;
    void *object;
};

class IdTable {
  public:
    IdTable(unsigned long base, unsigned long capacity);
    ~IdTable();
    IdTable(const IdTable &) = delete;
    IdTable &operator=(const IdTable &) = delete;

    // The new object's id, or 0 when the table cannot grow (no memory).
    unsigned long enter(void *object);
    // The object of id, or NULL.
    void *find(unsigned long id) const;
    // Forgets id's object and answers it (NULL when there was none).
    void *remove(unsigned long id);

    unsigned long base() const { return base_; }
    unsigned long capacity() const { return capacity_; }
    unsigned long count() const { return count_; }
    const IdEntry &at(unsigned long index) const { return entries_[index]; }
    bool ready() const { return entries_ != nullptr; }

  private:
    unsigned long base_, capacity_ = 0, count_ = 0;
    IdEntry *entries_ = nullptr; // from VEQMalloc
};

} // namespace veqsec

#endif
