// Private to the configuration reader: the table operations its INI code
// builds on, beside the iteration functions that vequtini.h exports.
#ifndef VEQU_STAB_H
#define VEQU_STAB_H

#include "vequtini.h"

#include <cstddef>

namespace vequt __attribute__((visibility("hidden"))) {

// Bucket of a name: 0 for the empty name (hash 0) and in a one-bucket
// table, else the case-blind byte sum modulo (count - 1), plus 1.
uint32_t stabBucket(const VequtStab *table, const char *name);

// True when the two names match under the table's comparison.
bool stabSameName(const VequtStab *table, const char *a, const char *b);

// Makes table empty with bucketCount chains of entrySize-byte entries; the
// ignore-case flag is left as it is. False when memory is exhausted.
bool stabInit(VequtStab *table, uint32_t bucketCount, int32_t entrySize);

// Appends a copy of the template, whose first field becomes name, to the
// name's chain; answers the copy, or NULL (table unchanged) when memory is
// exhausted or the table has no buckets.
void *stabAdd(VequtStab *table, const char *name, const void *templ);

// The earliest added entry named name, or NULL.
void *stabFind(const VequtStab *table, const char *name);

// Frees the bucket array and chain nodes, and the entry copies when asked;
// clears the counts, the array and the cursor.
void stabRelease(VequtStab *table, bool freeEntries);

// Calls visit(entry) for every entry in iteration order without moving
// the table's cursor; stops early when visit answers true, answering that entry.
template <typename Visit>
void *stabScan(const VequtStab *table, Visit visit) {
    for (VequtStabNode *head = table->buckets; head != nullptr && head < table->bucketsEnd; ++head)
        for (VequtStabNode *node = head; node->entry != nullptr; node = node->next)
            if (visit(node->entry))
                return node->entry;
    return nullptr;
}

} // namespace vequt

#endif
