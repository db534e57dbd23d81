// Lookup tables: 2^bits skip lists of (key, value) words ordered by the
// caller's key compare, with p = 1/4 and at most 16 levels. Cache tables
// also stamp every node on use and keep their nodes on a list from least to
// most recently used, so that eviction finds its victim without a scan.
#include "vequlkup.h"
#include "lookupseam.h"

#include "veq.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr int kMaxLevel = 15;
constexpr int kLevels = kMaxLevel + 1;
constexpr int kNoMemory = 8;

void *(*g_alloc)(size_t) = std::malloc;

// Nodes of plain tables carry no stamp; a node of level L has exactly L + 1
// forward pointers, NULL ending a list. A list head is a node with kLevels
// forward pointers whose key holds the list's top level.
template <bool Cached>
struct NodeT;

template <>
struct NodeT<false> {
    uintptr_t key;
    uintptr_t value;
    NodeT *forward[];
};

template <>
struct NodeT<true> {
    uintptr_t key;
    uintptr_t value;
    uint32_t stamp;
    NodeT *older; // use order, for eviction
    NodeT *newer;
    NodeT *forward[];
};

using CacheNode = NodeT<true>;

struct Cache {
    unsigned long capacity;
    unsigned long count;
    uint32_t clock; // the last stamp given
    veqLookupEvict evict;
    CacheNode *oldest; // stamps never decrease from oldest to newest
    CacheNode *newest;
};

// Levels come from a per-thread generator, so tables share no state between
// threads and leave the process's rand alone. Its seed is the clock and the
// thread's own (randomly placed) generator address, which differ between
// threads and runs: a level needs no secret, and a thread's first insertion
// costs no system call.
struct LevelSource {
    uint64_t state = 0;
    bool seeded = false;

    void seed() {
        auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        state = now ^ std::rotl(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)), 32);
        seeded = true;
    }

    uint64_t next() { // splitmix64
        if (!seeded)
            seed();
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// Initial-exec, as the kernel's thread identifier: a remote call enters a
// table at every request.
thread_local LevelSource t_levels __attribute__((tls_model("initial-exec")));

// Each pair of zero bits below the lowest set pair adds a level: level k has
// probability 4^-k.
int randomLevel() {
    return std::min(std::countr_zero(t_levels.next()) / 2, kMaxLevel);
}

void *allocZeroed(size_t size) {
    void *block = g_alloc(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

} // namespace

struct veqLookupTable {
    unsigned long flags;
    veqLookupKeyCompare keyCompare;
    veqLookupHash hash;
    uint32_t mask;
    void *heads; // mask + 1 list heads
    Cache *cache;
    veqLookupValueCompare valueCompare;
    // The last node removed, kept for the next insertion, and the level it
    // has room for: a table whose entries come and go (a request's, say)
    // allocates nothing in the steady state.
    // The node last made of the spare remembers the spare's room while it
    // is linked, as its own level may be lower.
    void *spare;
    int spareLevel;
    void *lent;
    int lentLevel;
};

namespace {

template <bool Cached>
struct Lists {
    using Node = NodeT<Cached>;

    static constexpr size_t headSize() { return sizeof(Node) + kLevels * sizeof(Node *); }

    static Node *head(const veqLookupTable *t, uint32_t index) {
        return reinterpret_cast<Node *>(static_cast<char *>(t->heads) + index * headSize());
    }

    static Node *listOf(const veqLookupTable *t, uintptr_t key) {
        return head(t, t->mask != 0 ? t->hash(key) & t->mask : 0);
    }

    static int topLevel(const Node *h) { return static_cast<int>(h->key); }

    // Descends from the top level to level 0, stopping on each level before
    // the first node not less than key; a node already found not-less on the
    // level above is not compared again. Records the stops in update (when
    // inserting or removing) and returns the node after the stop on level
    // 0, or NULL when it does not compare equal to key. Finding needs no
    // stops: without duplicate keys the first equal node met is the one.
    template <bool Finding>
    static Node *descend(const veqLookupTable *t, Node *h, uintptr_t key, Node **update) {
        veqLookupKeyCompare compare = t->keyCompare;
        bool unique = !(t->flags & VEQ_LOOKUP_DUPLICATES);
        Node *x = h;
        Node *notLess = nullptr;
        int order = 1; // notLess compared to key
        for (int level = topLevel(h); level >= 0; --level) {
            for (;;) {
                Node *next = x->forward[level];
                if (next == notLess)
                    break;
                if (next == nullptr) {
                    notLess = nullptr;
                    break;
                }
                int c = compare(next->key, key);
                if (Finding && c == 0 && unique)
                    return next;
                if (c >= 0) {
                    notLess = next;
                    order = c;
                    break;
                }
                x = next;
            }
            if constexpr (!Finding)
                update[level] = x;
        }
        return notLess != nullptr && order == 0 ? notLess : nullptr;
    }

    static Node *search(const veqLookupTable *t, Node *h, uintptr_t key, Node **update) {
        return descend<false>(t, h, key, update);
    }

    static Node *lookup(const veqLookupTable *t, Node *h, uintptr_t key) {
        return descend<true>(t, h, key, nullptr);
    }

    // Unlinks node itself, which may sit anywhere in a run of equal keys:
    // on each level the walk goes from the stop before the run along the run
    // to node, and ends at the first level that node does not reach, which
    // tells the node's own level, the answer.
    static int unlink(const veqLookupTable *t, Node *h, Node *node, Node **update) {
        int reached = 0;
        for (int level = 0; level <= topLevel(h); ++level) {
            Node *x = update[level];
            Node *next;
            while ((next = x->forward[level]) != node && next != nullptr &&
                   t->keyCompare(next->key, node->key) == 0)
                x = next;
            if (next != node) {
                assert(level > 0);
                break;
            }
            x->forward[level] = node->forward[level];
            reached = level;
        }
        int top = topLevel(h);
        while (top > 0 && h->forward[top] == nullptr)
            --top;
        h->key = static_cast<uintptr_t>(top);
        return reached;
    }

    static void unlink(const veqLookupTable *t, Node *node) {
        Node *h = listOf(t, node->key);
        Node *update[kLevels];
        search(t, h, node->key, update);
        unlink(t, h, node, update);
    }

    template <typename Visit>
    static void forEach(const veqLookupTable *t, Visit visit) {
        for (uint64_t i = 0; i <= t->mask; ++i)
            for (Node *n = head(t, static_cast<uint32_t>(i))->forward[0]; n != nullptr; n = n->forward[0])
                visit(n);
    }

    // ---- use order of cache tables ----

    static void forget(Cache *c, CacheNode *n) {
        (n->older != nullptr ? n->older->newer : c->oldest) = n->newer;
        (n->newer != nullptr ? n->newer->older : c->newest) = n->older;
        n->older = n->newer = nullptr;
    }

    static void append(Cache *c, CacheNode *n) {
        n->older = c->newest;
        n->newer = nullptr;
        (c->newest != nullptr ? c->newest->newer : c->oldest) = n;
        c->newest = n;
    }

    // Makes room above the clock when it is about to wrap, keeping the order
    // of the stamps: the oldest stamp m moves to 1 when it can, else every
    // stamp is halved. A node not yet stamped takes no part, as it is not on
    // the use order yet. Answers the stamp to give.
    static uint32_t renormalise(Cache *c) {
        uint32_t m = c->clock;
        if (c->oldest != nullptr)
            m = std::min(m, c->oldest->stamp);
        if (m <= 1) {
            for (CacheNode *n = c->oldest; n != nullptr; n = n->newer)
                n->stamp /= 2;
            c->clock /= 2;
        } else {
            for (CacheNode *n = c->oldest; n != nullptr; n = n->newer)
                n->stamp -= m - 1;
            c->clock -= m - 2;
        }
        return c->clock;
    }

    static void touch(Cache *c, CacheNode *n, bool fresh) {
        if (!fresh && c->clock != 0 && n->stamp == c->clock)
            return;
        uint32_t stamp = c->clock + 1 == 0 ? renormalise(c) : c->clock + 1;
        if (!fresh)
            forget(c, n);
        n->stamp = stamp;
        c->clock = stamp;
        append(c, n);
    }

    // The victim is the node with the smallest stamp, the first in list
    // order among equals. Stamps are distinct until a halving, so the
    // oldest node is it unless the next one shares its stamp.
    static CacheNode *victim(const veqLookupTable *t, CacheNode *fresh) {
        CacheNode *oldest = t->cache->oldest;
        if (oldest == nullptr || oldest == fresh || oldest->stamp >= fresh->stamp)
            return nullptr;
        if (oldest->newer == nullptr || oldest->newer->stamp != oldest->stamp)
            return oldest;
        CacheNode *first = nullptr;
        forEach(t, [&](CacheNode *n) {
            if (first == nullptr && n->stamp == oldest->stamp)
                first = n;
        });
        return first;
    }

    static void evict(veqLookupTable *t, CacheNode *fresh) {
        Cache *c = t->cache;
        CacheNode *v = victim(t, fresh);
        if (v == nullptr)
            return;
        unlink(t, v);
        forget(c, v);
        c->count -= 1;
        if (c->evict != nullptr)
            c->evict(v->key, v->value);
        if (v == t->lent)
            t->lent = nullptr;
        std::free(v);
    }

    static void used(veqLookupTable *t, Node *n) {
        if constexpr (Cached)
            touch(t->cache, n, false);
    }

    // ---- operations ----

    static uintptr_t insert(veqLookupTable *t, uintptr_t key, uintptr_t value) {
        Node *update[kLevels];
        Node *h = listOf(t, key);
        Node *found = search(t, h, key, update);
        if (found != nullptr && !(t->flags & VEQ_LOOKUP_DUPLICATES)) {
            uintptr_t old = found->value;
            found->value = value;
            used(t, found);
            return old;
        }
        int top = topLevel(h);
        int level = randomLevel();
        if (level > top) {
            level = top + 1; // a list grows by one level at most per insertion
            update[level] = h;
        }
        Node *node = newNode(t, level);
        if (node == nullptr) {
            veqSetPerThreadError(kNoMemory);
            return 0;
        }
        node->key = key;
        node->value = value;
        for (int l = 0; l <= level; ++l) {
            node->forward[l] = update[l]->forward[l];
            update[l]->forward[l] = node;
        }
        h->key = static_cast<uintptr_t>(std::max(top, level));
        if constexpr (Cached) {
            Cache *c = t->cache;
            touch(c, node, true);
            c->count += 1;
            if (c->count > c->capacity)
                evict(t, node);
        }
        return 0;
    }

    static uintptr_t find(veqLookupTable *t, uintptr_t key) {
        Node *found = lookup(t, listOf(t, key), key);
        if (found == nullptr)
            return 0;
        used(t, found);
        return found->value;
    }

    // A cleared node of level: the spare when it has room, else a new block.
    static Node *newNode(veqLookupTable *t, int level) {
        size_t size = sizeof(Node) + (level + 1) * sizeof(Node *);
        auto *spare = static_cast<Node *>(t->spare);
        if (spare == nullptr || t->spareLevel < level)
            return static_cast<Node *>(allocZeroed(size));
        t->spare = nullptr;
        t->lent = spare;
        t->lentLevel = t->spareLevel;
        std::memset(spare, 0, size);
        return spare;
    }

    // Frees an unlinked node, or keeps it as the spare when level (its own,
    // -1 when not known) says how much room it has and that is more than
    // the spare's: the spare grows to the levels the table's insertions take.
    static uintptr_t release(veqLookupTable *t, Node *node, int level = -1) {
        uintptr_t value = node->value;
        if constexpr (Cached) {
            forget(t->cache, node);
            t->cache->count -= 1;
        }
        if (node == t->lent) {
            level = level >= 0 ? std::max(level, t->lentLevel) : level;
            t->lent = nullptr;
        }
        if (level >= 0 && (t->spare == nullptr || level > t->spareLevel)) {
            std::free(t->spare);
            t->spare = node;
            t->spareLevel = level;
            return value;
        }
        std::free(node);
        return value;
    }

    static uintptr_t remove(veqLookupTable *t, uintptr_t key) {
        Node *update[kLevels];
        Node *h = listOf(t, key);
        Node *found = search(t, h, key, update);
        if (found == nullptr)
            return 0;
        int level = unlink(t, h, found, update);
        return release(t, found, level);
    }

    static Node *findByValue(const veqLookupTable *t, uintptr_t value) {
        if (t->valueCompare == nullptr)
            return nullptr;
        for (uint64_t i = 0; i <= t->mask; ++i)
            for (Node *n = head(t, static_cast<uint32_t>(i))->forward[0]; n != nullptr; n = n->forward[0])
                if (t->valueCompare(n->value, value) == 0)
                    return n;
        return nullptr;
    }

    static uintptr_t removeByValue(veqLookupTable *t, uintptr_t value) {
        Node *n = findByValue(t, value);
        if (n == nullptr || n->key == 0)
            return 0;
        uintptr_t key = n->key;
        unlink(t, n);
        release(t, n);
        return key;
    }

    static unsigned long count(const veqLookupTable *t) {
        unsigned long n = 0;
        forEach(t, [&](Node *) { ++n; });
        return n;
    }

    // Dumps go through the kernel's allocator: their callers free them with
    // VEQFree.
    template <typename Item, typename Fill>
    static Item *dump(const veqLookupTable *t, unsigned long *count, Fill fill) {
        unsigned long n = Lists::count(t);
        Item *items = n == 0 ? nullptr : static_cast<Item *>(VEQMalloc(n * sizeof(Item)));
        *count = items == nullptr ? 0 : n;
        if (items == nullptr)
            return nullptr;
        Item *out = items;
        forEach(t, [&](Node *node) { fill(*out++, node); });
        return items;
    }

    static bool empty(const veqLookupTable *t) {
        for (uint64_t i = 0; i <= t->mask; ++i)
            if (head(t, static_cast<uint32_t>(i))->forward[0] != nullptr)
                return false;
        return true;
    }

    // The shape checks behind vequlkupVerify.
    static int verify(const veqLookupTable *t) {
        unsigned long nodes = 0;
        bool unique = !(t->flags & VEQ_LOOKUP_DUPLICATES);
        for (uint64_t i = 0; i <= t->mask; ++i) {
            Node *h = head(t, static_cast<uint32_t>(i));
            int top = topLevel(h);
            if (top < 0 || top > kMaxLevel)
                return 1;
            if (top > 0 && h->forward[top] == nullptr)
                return 2;
            for (int level = top + 1; level < kLevels; ++level)
                if (h->forward[level] != nullptr)
                    return 3;
            for (int level = 0; level <= top; ++level) {
                Node *below = h;
                for (Node *n = h->forward[level]; n != nullptr; n = n->forward[level]) {
                    Node *next = n->forward[level];
                    if (next != nullptr) {
                        int order = t->keyCompare(n->key, next->key);
                        if (order > 0 || (unique && order == 0))
                            return 4;
                    }
                    if (level > 0) {
                        while (below != nullptr && below != n)
                            below = below->forward[level - 1];
                        if (below == nullptr)
                            return 5;
                    } else {
                        ++nodes;
                        if (t->mask != 0 && (t->hash(n->key) & t->mask) != i)
                            return 6;
                    }
                }
            }
        }
        if constexpr (Cached) {
            const Cache *c = t->cache;
            unsigned long used = 0;
            for (const CacheNode *n = c->oldest; n != nullptr; n = n->newer) {
                ++used;
                if (n->stamp > c->clock || (n->newer != nullptr && n->newer->stamp < n->stamp))
                    return 7;
                if (n->newer == nullptr && n != c->newest)
                    return 8;
            }
            if (used != nodes || c->count != nodes)
                return 9;
        }
        return 0;
    }

    static void destroy(veqLookupTable *t) {
        for (uint64_t i = 0; i <= t->mask; ++i) {
            Node *n = head(t, static_cast<uint32_t>(i))->forward[0];
            while (n != nullptr) {
                Node *next = n->forward[0];
                std::free(n);
                n = next;
            }
        }
    }
};

using Plain = Lists<false>;
using Cached = Lists<true>;

// Runs op with the list operations that fit the table's kind.
template <typename Op>
auto withLists(const veqLookupTable *t, Op op) {
    return t->cache != nullptr ? op(Cached{}) : op(Plain{});
}

// The dumps' common part: fill makes one item of a node.
template <typename Item, typename Fill>
Item *dumpTable(const veqLookupTable *t, unsigned long *count, Fill fill) {
    if (count == nullptr)
        return nullptr;
    *count = 0;
    if (t == nullptr)
        return nullptr;
    return withLists(t, [&](auto lists) { return lists.template dump<Item>(t, count, fill); });
}

} // namespace

extern "C" {

veqLookupTable *veqCreateLookupTable(veqLookupKeyCompare keyCompare, veqLookupHash hash, int bits,
                                     veqLookupValueCompare valueCompare, int nullTable,
                                     uintptr_t /*reserved*/, unsigned long cacheSize,
                                     unsigned long flags) {
    if (nullTable != 0 || (flags & VEQ_LOOKUP_NULL) != 0)
        return nullptr;
    if (keyCompare == nullptr || bits < 0 || bits > 31 || (bits > 0 && hash == nullptr))
        return nullptr;
    auto *t = static_cast<veqLookupTable *>(allocZeroed(sizeof(veqLookupTable)));
    if (t == nullptr)
        return nullptr;
    t->keyCompare = keyCompare;
    t->hash = hash;
    t->mask = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
    t->flags = flags | (t->mask != 0 ? VEQ_LOOKUP_HASHED : 0);
    t->valueCompare = valueCompare;
    if (cacheSize != 0) {
        t->valueCompare = nullptr;
        t->flags |= VEQ_LOOKUP_CACHED;
        t->cache = static_cast<Cache *>(allocZeroed(sizeof(Cache)));
        if (t->cache == nullptr) {
            std::free(t);
            return nullptr;
        }
        t->cache->capacity = cacheSize;
    }
    size_t headSize = t->cache != nullptr ? Cached::headSize() : Plain::headSize();
    size_t lists = size_t{t->mask} + 1;
    if (lists <= SIZE_MAX / headSize)
        t->heads = allocZeroed(lists * headSize);
    if (t->heads == nullptr) {
        std::free(t->cache);
        std::free(t);
        return nullptr;
    }
    return t;
}

void veqDeleteLookupTable(veqLookupTable *table) {
    if (table == nullptr)
        return;
    withLists(table, [&](auto lists) { lists.destroy(table); });
    std::free(table->spare);
    std::free(table->heads);
    std::free(table->cache);
    std::free(table);
}

int veqIsLookupTableEmpty(veqLookupTable *table) {
    return table == nullptr || withLists(table, [&](auto lists) { return lists.empty(table); });
}

uintptr_t veqInsertIntoLookupTable(veqLookupTable *table, uintptr_t key, uintptr_t value) {
    if (table == nullptr)
        return 0;
    return withLists(table, [&](auto lists) { return lists.insert(table, key, value); });
}

uintptr_t veqFindElementInLookupTable(veqLookupTable *table, uintptr_t key) {
    if (table == nullptr)
        return 0;
    return withLists(table, [&](auto lists) { return lists.find(table, key); });
}

uintptr_t veqRemoveElementFromLookupTable(veqLookupTable *table, uintptr_t key) {
    if (table == nullptr)
        return 0;
    return withLists(table, [&](auto lists) { return lists.remove(table, key); });
}

uintptr_t veqFindKeyInLookupTable(veqLookupTable *table, uintptr_t value) {
    if (table == nullptr)
        return 0;
    return withLists(table, [&](auto lists) {
        auto *n = lists.findByValue(table, value);
        return n != nullptr ? n->key : uintptr_t{0};
    });
}

uintptr_t veqRemoveKeyFromLookupTable(veqLookupTable *table, uintptr_t value) {
    if (table == nullptr)
        return 0;
    return withLists(table, [&](auto lists) { return lists.removeByValue(table, value); });
}

veqLookupTableEntry *veqLookupTableDumpAll(veqLookupTable *table, unsigned long *count) {
    return dumpTable<veqLookupTableEntry>(table, count, [](veqLookupTableEntry &e, auto *n) {
        e.key = n->key;
        e.value = n->value;
        e.stamp = 0;
        if constexpr (std::is_same_v<decltype(n), CacheNode *>)
            e.stamp = n->stamp;
    });
}

uintptr_t *veqLookupTableDumpKeys(veqLookupTable *table, unsigned long *count) {
    return dumpTable<uintptr_t>(table, count, [](uintptr_t &k, auto *n) { k = n->key; });
}

uintptr_t *veqLookupTableDumpElements(veqLookupTable *table, unsigned long *count) {
    return dumpTable<uintptr_t>(table, count, [](uintptr_t &v, auto *n) { v = n->value; });
}

void veqLookupTableCacheCallback(veqLookupTable *table, veqLookupEvict callback) {
    if (table != nullptr && table->cache != nullptr)
        table->cache->evict = callback;
}

void vequlkupSetAllocator(void *(*alloc)(size_t)) { g_alloc = alloc != nullptr ? alloc : std::malloc; }

int vequlkupTopLevel(veqLookupTable *table, uint32_t list) {
    if (table == nullptr || list > table->mask)
        return -1;
    return withLists(table, [&](auto lists) { return lists.topLevel(lists.head(table, list)); });
}

unsigned long vequlkupLevelCount(veqLookupTable *table, uint32_t list, int level) {
    if (table == nullptr || list > table->mask || level < 0 || level > kMaxLevel)
        return 0;
    return withLists(table, [&](auto lists) {
        unsigned long n = 0;
        for (auto *node = lists.head(table, list)->forward[level]; node != nullptr; node = node->forward[level])
            ++n;
        return n;
    });
}

int vequlkupVerify(veqLookupTable *table) {
    return table == nullptr ? 0 : withLists(table, [&](auto lists) { return lists.verify(table); });
}

void vequlkupSetClock(veqLookupTable *table, uint32_t clock) {
    if (table != nullptr && table->cache != nullptr)
        table->cache->clock = clock;
}

} // extern "C"
