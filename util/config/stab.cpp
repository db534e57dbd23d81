// Hashed tables of named entries: chains that grow at their end, so the
// earliest entry of a name is the first one a lookup meets, and a cursor
// kept in the table record for the exported iteration functions.
#include "stab.h"

#include "veq.h"

#include <cctype>
#include <cstring>

namespace vequt {

namespace {

// Each entry's first field is its name pointer: stabAdd stores it there and refuses entry sizes
// too small to hold it.
const char *entryName(const void *entry) {
    return *static_cast<char *const *>(entry);
}

// The current locale's lower-case table, as tolower reads it, taken once
// per name rather than once per byte.
const int32_t *lowerTable() {
    // The table is indexed by the byte as an unsigned char, so any of the 256 byte values has a
    // lowered value.
    return *__ctype_tolower_loc();
}

int lower(const int32_t *table, char c) {
    return table[static_cast<unsigned char>(c)];
}

// The empty node that ends a chain: where the next entry goes.
VequtStabNode *chainEnd(VequtStabNode *node) {
    // Every chain ends in a node whose entry is NULL: stabInit zeroes the bucket heads and stabAdd
    // always hangs a zeroed tail after the node it fills, so this loop always stops.
    while (node->entry != nullptr)
        node = node->next;
    return node;
}

// From node along its chain: the first node whose entry is named name.
VequtStabNode *matchFrom(const VequtStab *table, VequtStabNode *node, const char *name) {
    for (; node != nullptr && node->entry != nullptr; node = node->next)
        if (stabSameName(table, entryName(node->entry), name))
            return node;
    return nullptr;
}

// From bucket on: the head of the first chain that holds an entry.
VequtStabNode *firstFilled(const VequtStab *table, VequtStabNode *bucket) {
    // Only heads are tested: entries are never removed and a chain fills from its head, so an
    // empty head means an empty chain.
    for (; bucket < table->bucketsEnd; ++bucket)
        if (bucket->entry != nullptr)
            return bucket;
    return nullptr;
}

// Reports the node through *node when the caller asked for it, and answers its entry, or NULL when
// there is none.
void *answer(VequtStabNode *found, VequtStabNode **node) {
    if (node != nullptr)
        *node = found;
    return found != nullptr ? found->entry : nullptr;
}

} // namespace

// Bytes are lowered even in a case-sensitive table, so a name always hashes the same and "A" and
// "a" share a bucket either way.
uint32_t stabBucket(const VequtStab *table, const char *name) {
    const int32_t *lowered = lowerTable();
    uint32_t sum = 0;
    for (const char *p = name; *p != '\0'; ++p)
        sum += static_cast<uint32_t>(lower(lowered, *p));
    // Bucket 0 is kept for a byte sum of 0; for example, with 17 buckets, "ab" sums to 97 + 98 =
    // 195, and 195 % 16 + 1 = 4.
    if (sum == 0 || table->bucketCount <= 1)
        return 0;
    return sum % (table->bucketCount - 1) + 1;
}

bool stabSameName(const VequtStab *table, const char *a, const char *b) {
    // Equal pointers match, two NULLs included; after that, a single NULL matches nothing.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    if (table->ignoreCase == 0)
        return std::strcmp(a, b) == 0;
    const int32_t *lowered = lowerTable();
    // The terminators are compared as well, so "ab" against "abc" fails at '\0' against 'c'.
    for (;; ++a, ++b) {
        if (lower(lowered, *a) != lower(lowered, *b))
            return false;
        if (*a == '\0')
            return true;
    }
}

bool stabInit(VequtStab *table, uint32_t bucketCount, int32_t entrySize) {
    // Zeroed memory makes every bucket head an empty chain end.
    auto *buckets = static_cast<VequtStabNode *>(VEQCalloc(bucketCount, sizeof(VequtStabNode)));
    if (buckets == nullptr)
        return false;
    table->bucketCount = bucketCount;
    table->entrySize = entrySize;
    table->entryCount = 0;
    table->buckets = buckets;
    table->bucketsEnd = buckets + bucketCount;
    table->cursorBucket = nullptr;
    table->cursorNode = nullptr;
    table->cursorName = nullptr;
    return true;
}

void *stabAdd(VequtStab *table, const char *name, const void *templ) {
    if (table->buckets == nullptr || table->entrySize < static_cast<int32_t>(sizeof(char *)))
        return nullptr;
    auto size = static_cast<size_t>(table->entrySize);
    void *copy = VEQMalloc(size);
    auto *tail = static_cast<VequtStabNode *>(VEQCalloc(1, sizeof(VequtStabNode)));
    // Both blocks are obtained before the table is touched, so a failure leaves it as it was.
    if (copy == nullptr || tail == nullptr) {
        if (copy != nullptr)
            VEQFree(copy);
        if (tail != nullptr)
            VEQFree(tail);
        return nullptr;
    }
    std::memcpy(copy, templ, size);
    *static_cast<const char **>(copy) = name;
    VequtStabNode *end = chainEnd(&table->buckets[stabBucket(table, name)]);
    end->entry = copy;
    // The filled end node gets the new zeroed tail as its next, which becomes the chain's end.
    end->next = tail;
    ++table->entryCount;
    return copy;
}

void *stabFind(const VequtStab *table, const char *name) {
    if (table->buckets == nullptr || name == nullptr)
        return nullptr;
    VequtStabNode *found = matchFrom(table, &table->buckets[stabBucket(table, name)], name);
    return found != nullptr ? found->entry : nullptr;
}

void stabRelease(VequtStab *table, bool freeEntries) {
    for (VequtStabNode *head = table->buckets; head != nullptr && head < table->bucketsEnd; ++head) {
        // Entries are freed first, while the nodes are still there to walk; heads live in the
        // bucket array and are freed with it.
        if (freeEntries)
            for (VequtStabNode *node = head; node != nullptr && node->entry != nullptr; node = node->next)
                VEQFree(node->entry);
        VequtStabNode *node = head->next;
        while (node != nullptr) {
            VequtStabNode *next = node->next;
            VEQFree(node);
            node = next;
        }
    }
    if (table->buckets != nullptr)
        VEQFree(table->buckets);
    table->bucketCount = 0;
    table->entryCount = 0;
    table->buckets = nullptr;
    table->bucketsEnd = nullptr;
    table->cursorBucket = nullptr;
    table->cursorNode = nullptr;
    table->cursorName = nullptr;
}

} // namespace vequt

using namespace vequt;

void *vequtstabFirst(VequtStab *table, VequtStabNode **node) {
    if (table == nullptr || table->buckets == nullptr)
        return answer(nullptr, node);
    table->cursorBucket = firstFilled(table, table->buckets);
    table->cursorNode = table->cursorBucket;
    // In an empty table the cursor node stays NULL, so vequtstabNext answers NULL at once.
    if (table->cursorBucket == nullptr)
        table->cursorBucket = table->bucketsEnd;
    return answer(table->cursorNode, node);
}

void *vequtstabNext(VequtStab *table, VequtStabNode **node) {
    if (table == nullptr || table->cursorNode == nullptr)
        return answer(nullptr, node);
    VequtStabNode *next = table->cursorNode->next;
    // At the end of a chain, iteration goes on with the next filled bucket after the current
    // chain's head.
    if (next == nullptr || next->entry == nullptr) {
        next = firstFilled(table, table->cursorBucket + 1);
        table->cursorBucket = next != nullptr ? next : table->bucketsEnd;
    }
    table->cursorNode = next;
    return answer(next, node);
}

void *vequtstabFirstName(VequtStab *table, const char *name, VequtStabNode **node) {
    if (table == nullptr || table->buckets == nullptr || name == nullptr)
        return answer(nullptr, node);
    VequtStabNode *head = &table->buckets[stabBucket(table, name)];
    VequtStabNode *found = matchFrom(table, head, name);
    // A miss leaves any earlier cursor as it was.
    if (found != nullptr) {
        table->cursorBucket = head;
        table->cursorNode = found;
        table->cursorName = name;
    }
    return answer(found, node);
}

void *vequtstabNextName(VequtStab *table, VequtStabNode **node) {
    if (table == nullptr || table->cursorNode == nullptr || table->cursorName == nullptr)
        return answer(nullptr, node);
    // Matches can only lie in the name's own chain, so the search goes on along it; when none is
    // left, the NULL cursor ends the iteration.
    VequtStabNode *found = matchFrom(table, table->cursorNode->next, table->cursorName);
    table->cursorNode = found;
    return answer(found, node);
}
