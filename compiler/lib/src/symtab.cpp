// The hashed symbol table with its one shared iteration cursor, the string
// arena with interning, entry lists and keyword lookup. Names compare by
// pointer first (interned texts), then by text.
#include "casefold.h"
#include "internal.h"
#include "vequputf.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Statistics of veqtfreeStab, scaled from the 32-bit host's 12, 4 and 32.
constexpr long kSavedPerNode = 3 * static_cast<long>(sizeof(void *));
constexpr long kSavedPerEntry = static_cast<long>(sizeof(void *));
constexpr long kSavedPerIndex = static_cast<long>(sizeof(Stab));

// The one iteration state shared by veqtstabFirst and veqtstabFirstName.
StabBucket *g_bucket = nullptr;
// g_node is the next node the walk will yield, and g_name is the text that veqtstabNextName
// matches. Starting either kind of walk overwrites the other's state, so the two cannot be
// interleaved.
StabBucket *g_node = nullptr;
const char *g_name = nullptr;

// Every stored entry begins with its name pointer, because veqtaddEntry and veqtaddEntryBuf write
// it there.
const char *entryName(const void *entry) {
    return *static_cast<char *const *>(entry);
}

// The hash sums case-folded bytes, so names that differ only in case share a bucket whatever
// ignoreCase says. A sum of zero (the empty name) uses bucket 0; other sums use buckets
// 1..bucketCount−1. For example, with 11 buckets a sum of 25 gives 25 % 10 + 1 = 6.
StabBucket *bucketOf(const Stab *table, const char *name) {
    veqcimpl::CaseFold fold;
    uint32_t sum = 0;
    for (const char *p = name; *p != '\0'; ++p)
        sum += fold(static_cast<unsigned char>(*p));
    if (sum == 0)
        return table->buckets;
    return table->buckets + (sum % static_cast<uint32_t>(table->bucketCount - 1)) + 1;
}

// Interned names make the pointer test settle most comparisons.
bool sameText(const Stab *table, const char *a, const char *b) {
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    return table->ignoreCase ? veqticstrcmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

bool matches(const Stab *table, const void *entry, const char *name) {
    return sameText(table, entryName(entry), name);
}

// Each chain ends at a node whose entry is null. A table freed by veqtfreeStab has zero buckets
// and finds nothing.
StabBucket *findNode(const Stab *table, const char *name) {
    if (table->bucketCount == 0)
        return nullptr;
    for (StabBucket *node = bucketOf(table, name); node->entry != nullptr; node = node->next)
        if (matches(table, node->entry, name))
            return node;
    return nullptr;
}

// The head array is followed by a hidden array of the same length whose
// nodes' next fields point at each chain's closing empty node, so adding
// stays constant-time however long a chain grows. The layout plug-ins read
// (bucketBlock..bucketsEnd) is unchanged.
StabBucket **chainEnd(const Stab *table, const StabBucket *head) {
    // veqtcreateStab allocates 2 × bucketCount nodes, so bucketsEnd is the start of the hidden
    // array, and a head's offset from bucketBlock indexes its twin.
    StabBucket *ends = table->bucketsEnd;
    return &ends[head - table->bucketBlock].next;
}

void *addCopy(Stab *table, char *name, void *copy) {
    StabBucket *head = bucketOf(table, name);
    StabBucket **end = chainEnd(table, head);
    // Before a chain's first add its hidden link is null, so the walk starts at the head, which is
    // itself empty then.
    StabBucket *node = *end != nullptr ? *end : head;
    while (node->entry != nullptr)
        node = node->next;
    node->entry = copy;
    // The new node becomes the chain's empty closing node and is recorded as the chain's end.
    node->next = static_cast<StabBucket *>(veqtvqalloc(sizeof(StabBucket), 1));
    *end = node->next;
    ++table->count;
    return copy;
}

size_t usedBytes(const MemBuf *arena) {
    return static_cast<size_t>(arena->nextFree - arena->base);
}

// An arena's own index hashes a text by the sum of its characters, so
// similar names crowd into a few chains and interning a new text walks a
// whole chain. Each arena with an index gets a side table by a stronger
// hash, kept in step with the index (rebuilt when the index holds entries
// the side table has not seen). Interned texts never move.
struct InternTable {
    const MemBuf *arena;
    const Stab *index;
    // −1 means not built yet. Any difference from the index's count triggers a rebuild.
    int32_t mirrored; // the index's entry count the table agrees with
    // slots and hashes are parallel open-addressed arrays. Their size is a power of two, so mask
    // is size − 1.
    char **slots;
    uint32_t *hashes;
    size_t mask;
    size_t count;
};

// Few arenas with an index live at once: the compile's, and a caller's own.
InternTable g_internTables[4];
constexpr size_t kFirstInternSize = 4096;

uint32_t hashText(const char *text) {
    // FNV-1a over the bytes, matched exactly, so unlike the index this table is case-sensitive.
    uint32_t h = 2166136261u;
    for (const char *p = text; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 16777619u;
    }
    return h;
}

void internPut(InternTable *t, char *text, uint32_t hash) {
    // Linear probing. It ends only because growth keeps the table at most half full.
    size_t i = hash & t->mask;
    while (t->slots[i] != nullptr)
        i = (i + 1) & t->mask;
    t->slots[i] = text;
    t->hashes[i] = hash;
    ++t->count;
}

void internMake(InternTable *t, size_t size) {
    t->slots = static_cast<char **>(veqtvqalloc(sizeof(char *) * size, 1));
    t->hashes = static_cast<uint32_t *>(veqtvqalloc(sizeof(uint32_t) * size, 1));
    t->mask = size - 1;
    t->count = 0;
}

void internGrow(InternTable *t) {
    InternTable old = *t;
    // Doubles the size and reinserts with the stored hashes, so no text is rehashed.
    internMake(t, (old.mask + 1) * 2);
    for (size_t i = 0; i <= old.mask; ++i)
        if (old.slots[i] != nullptr)
            internPut(t, old.slots[i], old.hashes[i]);
    veqtvqfree(old.slots, old.hashes, nullptr);
}

// The texts of the index in table order; the first of equal texts wins, as
// a lookup in the index finds it.
void internRebuild(InternTable *t) {
    veqtvqfree(t->slots, t->hashes, nullptr);
    // The size is the smallest power of two from 4096 that is at least 2 × count + 2. For example,
    // 3000 entries need 6002 slots, giving 8192.
    size_t size = kFirstInternSize;
    while (size < 2 * static_cast<size_t>(t->index->count) + 2)
        size *= 2;
    internMake(t, size);
    // Walks every head and its chain, skipping null names and repeated texts, so each text keeps
    // its first node.
    for (StabBucket *head = t->index->bucketBlock; head != nullptr && head < t->index->bucketsEnd; ++head)
        for (StabBucket *node = head; node != nullptr && node->entry != nullptr; node = node->next) {
            char *text = *static_cast<char **>(node->entry);
            if (text == nullptr)
                continue;
            uint32_t hash = hashText(text);
            bool seen = false;
            for (size_t i = hash & t->mask; t->slots[i] != nullptr && !seen; i = (i + 1) & t->mask)
                seen = t->hashes[i] == hash && std::strcmp(t->slots[i], text) == 0;
            if (!seen)
                internPut(t, text, hash);
        }
    t->mirrored = t->index->count;
}

// Both the arena and its current index must match. An arena whose index has been replaced falls
// back to index lookups.
InternTable *internTableOf(const MemBuf *arena) {
    for (InternTable &t : g_internTables)
        if (t.arena == arena && t.index == arena->index)
            return &t;
    return nullptr;
}

void forgetInternTable(const Stab *index) {
    for (InternTable &t : g_internTables)
        if (t.index == index)
            t = InternTable{};
}

void addInternTable(const MemBuf *arena) {
    // Any older table for this arena is dropped first, so one arena never holds two slots.
    for (InternTable &t : g_internTables)
        if (t.arena == arena)
            t = InternTable{};
    for (InternTable &t : g_internTables)
        if (t.arena == nullptr) {
            t.arena = arena;
            t.index = arena->index;
            t.mirrored = -1; // made on first use
            return;
        }
    // Beyond the few expected, an arena is served by its index alone.
}

} // namespace

namespace veqcimpl {

void resetSymbolTables() {
    g_bucket = nullptr;
    g_node = nullptr;
    g_name = nullptr;
    for (InternTable &t : g_internTables)
        t = InternTable{};
}

// Returns the first entry in the name's chain that has the given type, matches the name and passes
// accept (when given) with context.
Entry *findTyped(Stab *table, const char *name, int type, bool (*accept)(const Entry *, const void *),
                 const void *context) {
    if (table == nullptr || name == nullptr || table->bucketCount == 0)
        return nullptr;
    for (StabBucket *node = bucketOf(table, name); node->entry != nullptr; node = node->next) {
        auto *entry = static_cast<Entry *>(node->entry);
        if (entry->type == type && matches(table, entry, name) && (accept == nullptr || accept(entry, context)))
            return entry;
    }
    return nullptr;
}

} // namespace veqcimpl

void veqtcreateStab(Stab *table, int32_t bucketCount, int32_t entrySize) {
    // At least two buckets are needed: bucket 0 is reserved for sum zero, and bucketOf divides by
    // bucketCount − 1.
    assert(bucketCount >= 2);
    table->bucketCount = bucketCount;
    table->entrySize = entrySize;
    table->count = 0;
    table->bucketBlock =
        static_cast<StabBucket *>(veqtvqalloc(sizeof(StabBucket) * 2 * static_cast<size_t>(bucketCount), 1));
    table->buckets = table->bucketBlock;
    table->bucketsEnd = table->bucketBlock + bucketCount;
    table->arena = nullptr;
}

void *veqtaddEntry(Stab *table, char *name, void *record) {
    *static_cast<char **>(record) = name;
    void *copy = veqtvqalloc(static_cast<size_t>(table->entrySize), 0);
    std::memcpy(copy, record, static_cast<size_t>(table->entrySize));
    return addCopy(table, name, copy);
}

void *veqtaddEntryBuf(Stab *table, char *name, void *record, void *buffer, int32_t size) {
    *static_cast<char **>(record) = name;
    // The caller's buffer itself is stored, so it must outlive the table.
    if (buffer != record)
        std::memcpy(buffer, record, static_cast<size_t>(size));
    return addCopy(table, name, buffer);
}

void *veqtgetEntry(Stab *table, const char *name) {
    StabBucket *node = findNode(table, name);
    return node == nullptr ? nullptr : node->entry;
}

void *veqtstabFirst(Stab *table, StabBucket **cursor) {
    // The walk starts at the head of bucket 0. cursor, when given, receives the node that holds
    // each returned entry.
    g_bucket = table->bucketCount == 0 ? nullptr : table->buckets;
    g_node = g_bucket;
    g_name = nullptr;
    return veqtstabNext(table, cursor);
}

void *veqtstabNext(Stab *table, StabBucket **cursor) {
    while (g_bucket != nullptr) {
        if (g_node != nullptr && g_node->entry != nullptr) {
            StabBucket *holder = g_node;
            g_node = g_node->next;
            if (cursor != nullptr)
                *cursor = holder;
            return holder->entry;
        }
        // Heads with a null entry are empty chains and are skipped. Passing bucketsEnd ends the
        // walk for good.
        do
            ++g_bucket;
        while (g_bucket < table->bucketsEnd && g_bucket->entry == nullptr);
        if (g_bucket >= table->bucketsEnd) {
            g_bucket = nullptr;
            g_node = nullptr;
        } else {
            g_node = g_bucket;
        }
    }
    return nullptr;
}

void *veqtstabFirstName(Stab *table, const char *name, StabBucket **cursor) {
    // Clearing g_bucket makes any following veqtstabNext call return nullptr.
    g_bucket = nullptr;
    g_node = findNode(table, name);
    if (g_node == nullptr) {
        g_name = nullptr;
        return nullptr;
    }
    g_name = entryName(g_node->entry);
    if (cursor != nullptr)
        *cursor = g_node;
    return g_node->entry;
}

void *veqtstabNextName(Stab *table, StabBucket **cursor) {
    if (g_node == nullptr || g_name == nullptr)
        return nullptr;
    // Resumes after the last match in the same chain. When nothing matches, g_node is cleared, so
    // later calls return nullptr.
    for (StabBucket *node = g_node->next; node != nullptr && node->entry != nullptr; node = node->next) {
        if (sameText(table, entryName(node->entry), g_name)) {
            g_node = node;
            if (cursor != nullptr)
                *cursor = node;
            return node->entry;
        }
    }
    g_node = nullptr;
    return nullptr;
}

void veqtfreeStab(Stab *table, int freeEntries) {
    // The intern table is dropped first, so it can no longer serve texts from this index.
    forgetInternTable(table);
    if (table->bucketCount != 0) {
        for (StabBucket *head = table->bucketBlock; head < table->bucketsEnd; ++head) {
            if (freeEntries && head->entry != nullptr) {
                veqtvqfree(head->entry, nullptr);
                veqtsaved += kSavedPerEntry;
            }
            // Heads live in bucketBlock; only the nodes after each head were allocated one by one,
            // so only they are freed here.
            StabBucket *node = head->next;
            while (node != nullptr) {
                StabBucket *next = node->next;
                if (freeEntries && node->entry != nullptr) {
                    veqtvqfree(node->entry, nullptr);
                    veqtsaved += kSavedPerEntry;
                }
                veqtvqfree(node, nullptr);
                veqtsaved += kSavedPerNode;
                node = next;
            }
            head->entry = nullptr;
            head->next = nullptr;
        }
    }
    table->bucketCount = 0;
    table->entrySize = 0;
    table->count = 0;
    table->bucketBlock = nullptr;
    table->bucketsEnd = nullptr;
    table->buckets = nullptr;
    // veqtcreateMemBuf sets arena only on an arena's index. Detaching the index before the
    // recursive call makes that call stop at this check. The index's own Stab is then freed.
    if (table->arena != nullptr && table->arena->index != nullptr) {
        Stab *index = table->arena->index;
        table->arena->index = nullptr;
        veqtfreeStab(index, 1);
        veqtvqfree(index, nullptr);
        veqtsaved += kSavedPerIndex;
    }
}

int veqticstrcmp(const char *a, const char *b) {
    veqcimpl::CaseFold fold;
    for (size_t i = 0;; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        // Equality is tested on folded bytes, but the sign comes from the unfolded bytes. The
        // result is 0 only when both strings reach their terminator together.
        if (fold(x) != fold(y))
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

int veqtkeyword(const KeywordPair *table, const char *name, size_t tableSize) {
    size_t low = 0;
    // tableSize is in bytes. The table must be sorted by strcmp order, and 0 means the name is not
    // found.
    size_t high = tableSize / sizeof(KeywordPair);
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        // The first letters settle most steps without a call.
        int order = static_cast<unsigned char>(name[0]) - static_cast<unsigned char>(table[mid].name[0]);
        if (order == 0)
            order = std::strcmp(name, table[mid].name);
        if (order == 0)
            return table[mid].value;
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return 0;
}

void veqtcreateMemBuf(MemBuf **arena, size_t size, int32_t indexBuckets) {
    // An existing MemBuf struct is reused. The index stores only name pointers, and "" is interned
    // first.
    if (*arena == nullptr)
        *arena = static_cast<MemBuf *>(veqtvqalloc(sizeof(MemBuf), 1));
    MemBuf *a = *arena;
    a->base = static_cast<char *>(veqtvqalloc(size, 1));
    a->nextFree = a->base;
    a->capacity = size;
    if (indexBuckets > 0) {
        auto *index = static_cast<Stab *>(veqtvqalloc(sizeof(Stab), 1));
        veqtcreateStab(index, indexBuckets, static_cast<int32_t>(sizeof(char *)));
        index->arena = a;
        a->index = index;
        addInternTable(a);
        veqtuniqString(a, "");
    }
}

char *veqtallocBuf(MemBuf *arena, const void *source, size_t length) {
    size_t used = usedBytes(arena);
    // The test uses >=, so one byte always stays spare. For example, with capacity 100, 90 used
    // and 10 more bytes requested, the arena grows to 90 + 10 + 1024 = 1124.
    if (length + used >= arena->capacity) {
        // Growing is allowed only when no index, and no global table tied to an arena, holds
        // addresses into the block.
        bool mayGrow = arena->index == nullptr && (veqtstab == nullptr || veqtstab->arena == nullptr);
        if (!mayGrow)
            veqtmrifatal("", 0, veqcimpl::kMsgArenaFull, static_cast<unsigned long>(arena->capacity));
        // The old block stays allocated: nodes and entries hold the addresses
        // of the texts already in it.
        size_t capacity = used + length + 1024;
        auto *grown = static_cast<char *>(veqtvqalloc(capacity, 1));
        std::memcpy(grown, arena->base, used);
        arena->base = grown;
        arena->nextFree = grown + used;
        arena->capacity = capacity;
    }
    char *copy = arena->nextFree;
    std::memcpy(copy, source, length);
    arena->nextFree += length;
    return copy;
}

char *veqtuniqString(MemBuf *arena, const char *text) {
    if (text == nullptr)
        return nullptr;
    InternTable *t = internTableOf(arena);
    uint32_t hash = 0;
    if (t == nullptr) {
        void *found = veqtgetEntry(arena->index, text);
        if (found != nullptr)
            return *static_cast<char **>(found);
    } else {
        // The index may have gained entries from elsewhere, for example through veqtaddEntry, so
        // the mirror is checked before every lookup.
        if (t->mirrored != arena->index->count)
            internRebuild(t);
        hash = hashText(text);
        for (size_t i = hash & t->mask; t->slots[i] != nullptr; i = (i + 1) & t->mask)
            if (t->hashes[i] == hash && std::strcmp(t->slots[i], text) == 0)
                return t->slots[i];
    }
    char *copy = veqtallocBuf(arena, text, std::strlen(text) + 1);
    char *record = copy;
    // The stored record is just the text's pointer, matching the index's entrySize.
    veqtaddEntry(arena->index, copy, &record);
    if (t != nullptr) {
        // Growing before inserting keeps the table below half full, so every probe finds an empty
        // slot.
        if (t->count * 2 >= t->mask)
            internGrow(t);
        internPut(t, copy, hash);
        t->mirrored = arena->index->count;
    }
    return copy;
}

namespace {

// Formats into the shared buffer when the front end has made one, else into
// a block from the allocator (*temporary, for the caller to free).
char *formatShared(const char *format, va_list values, char **temporary) {
    *temporary = nullptr;
    // In this case the output is cut to bufferSize, *temporary stays null, and the buffer is
    // overwritten by the next call.
    if (veqtg_buf != nullptr && veqtg_f.bufferSize > 0) {
        vequvsnputf(veqtg_buf, veqtg_f.bufferSize, format, values);
        return veqtg_buf;
    }
    // Short texts are formatted once, on the stack, then copied.
    char local[256];
    va_list again;
    // values is needed again for a second formatting pass when the text is longer than local.
    va_copy(again, values);
    int length = vequvsnputf(local, sizeof local, format, again);
    va_end(again);
    // A formatting error yields an empty string.
    size_t size = length < 0 ? 1 : static_cast<size_t>(length) + 1;
    *temporary = static_cast<char *>(veqtvqalloc(size, 1));
    if (size <= sizeof local)
        std::memcpy(*temporary, length < 0 ? "" : local, size);
    else
        vequvsnputf(*temporary, size, format, values);
    return *temporary;
}

} // namespace

char *veqtuniqFmt(MemBuf *arena, const char *format, ...) {
    va_list values;
    va_start(values, format);
    char *temporary;
    char *text = formatShared(format, values, &temporary);
    va_end(values);
    char *interned = veqtuniqString(arena, text);
    veqtvqfree(temporary, nullptr);
    return interned;
}

namespace veqcimpl {

char *uniqJoin(MemBuf *arena, std::initializer_list<std::string_view> pieces) {
    char local[256];
    size_t length = 0;
    for (std::string_view piece : pieces)
        length += piece.size();
    // The stack buffer is used only when the text and its terminator fit.
    char *text = length < sizeof local ? local : static_cast<char *>(veqtvqalloc(length + 1, 0));
    size_t used = 0;
    for (std::string_view piece : pieces) {
        std::memcpy(text + used, piece.data(), piece.size());
        used += piece.size();
    }
    text[used] = '\0';
    char *interned = veqtuniqString(arena, text);
    if (text != local)
        veqtvqfree(text, nullptr);
    return interned;
}

} // namespace veqcimpl

char *veqtstringFmt(const char *format, ...) {
    va_list values;
    va_start(values, format);
    char *temporary;
    char *text = formatShared(format, values, &temporary);
    va_end(values);
    // The result is always a fresh block the caller owns; text from the shared buffer is copied.
    if (temporary != nullptr)
        return temporary;
    size_t length = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(veqtvqalloc(length, 0));
    std::memcpy(copy, text, length);
    return copy;
}

Mlist *veqtallocMlist(Entry *entry) {
    auto *node = static_cast<Mlist *>(veqtvqalloc(sizeof(Mlist), 1));
    node->entry = entry;
    return node;
}

int veqtfreeMlist(Mlist *list) {
    while (list != nullptr) {
        Mlist *next = list->next;
        veqtvqfree(list, nullptr);
        list = next;
    }
    return 0;
}

// The new nodes share the original entries, and extra, when given, is appended at the end.
Mlist *veqtdupMlist(Mlist *list, Entry *extra) {
    Mlist *head = nullptr;
    Mlist **tail = &head;
    for (Mlist *node = list; node != nullptr; node = node->next) {
        *tail = veqtallocMlist(node->entry);
        tail = &(*tail)->next;
    }
    if (extra != nullptr)
        *tail = veqtallocMlist(extra);
    return head;
}

Mlist *veqtmlistend(Mlist *list, const char *name) {
    Mlist *last = nullptr;
    for (Mlist *node = list; node != nullptr; node = node->next) {
        // Names are compared by pointer, which relies on interning. The result is null when the
        // name is already present or the list is empty; otherwise it is the last node.
        if (node->entry != nullptr && node->entry->name == name)
            return nullptr;
        last = node;
    }
    return last;
}
