// The page cache of a private handle: node pages by number, the least
// recently used one (the earliest entry among those never used) reused first,
// dirty pages written when they are reused and at sync. A handle whose file
// is shared uses its segment's cache instead.
#include "btree.h"

#include "veq.h"

#include <algorithm>
#include <cerrno>

namespace bdb {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

inline uint32_t slotOf(const PageCache &c, uint32_t page) { return (page * 0x9E3779B1u) & c.hashMask; }

uint32_t lookup(const PageCache &c, uint32_t page) {
    for (uint32_t i = slotOf(c, page);; i = (i + 1) & c.hashMask) {
        const CacheSlot &s = c.hash[i];
        if (s.entry == 0)
            return kNone;
        if (s.page == page)
            return s.entry - 1;
    }
}

void hashInsert(PageCache &c, uint32_t entry) {
    uint32_t page = c.entries[entry].page;
    uint32_t i = slotOf(c, page);
    while (c.hash[i].entry != 0)
        i = (i + 1) & c.hashMask;
    c.hash[i] = CacheSlot{page, entry + 1};
}

// Removes a page's slot, moving later slots of its run back so lookups that
// stop at an empty slot still find them.
void hashErase(PageCache &c, uint32_t page) {
    uint32_t i = slotOf(c, page);
    while (c.hash[i].entry != 0 && c.hash[i].page != page)
        i = (i + 1) & c.hashMask;
    if (c.hash[i].entry == 0)
        return;
    c.hash[i].entry = 0;
    for (uint32_t j = (i + 1) & c.hashMask; c.hash[j].entry != 0; j = (j + 1) & c.hashMask) {
        uint32_t home = slotOf(c, c.hash[j].page);
        // The slot stays where it is when its home lies cyclically in (i, j].
        bool stays = (i < j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            c.hash[i] = c.hash[j];
            c.hash[j].entry = 0;
            i = j;
        }
    }
}

int rehash(PageCache &c, uint32_t entries) {
    uint32_t size = 16;
    while (size < entries * 2)
        size *= 2;
    if (c.hash != nullptr && size - 1 == c.hashMask)
        return 0;
    auto *table = static_cast<CacheSlot *>(VEQCalloc(size, sizeof(CacheSlot)));
    if (table == nullptr)
        return -1;
    VEQFree(c.hash);
    c.hash = table;
    c.hashMask = size - 1;
    for (uint32_t e = 0; e < c.count; ++e)
        if (c.entries[e].page != 0)
            hashInsert(c, e);
    return 0;
}

// Stamps an entry as used now and queues the use. A full queue first drops
// the uses that are no longer current, and grows when they are all current.
int use(PageCache &c, uint32_t e) {
    CacheEntry &x = c.entries[e];
    x.operation = c.operation;
    if (x.stamp == c.clock && c.useCount > 0)
        return 0; // already the newest
    if (c.useCount > c.useMask) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < c.useCount; ++i) {
            const CacheUse &u = c.uses[(c.useHead + i) & c.useMask];
            if (c.entries[u.entry].stamp == u.stamp)
                c.uses[(c.useHead + kept++) & c.useMask] = u;
        }
        c.useCount = kept;
        if (kept * 2 > c.useMask) {
            uint32_t size = (c.useMask + 1) * 2;
            auto *ring = static_cast<CacheUse *>(VEQMalloc(size * sizeof(CacheUse)));
            if (ring == nullptr)
                return -1;
            for (uint32_t i = 0; i < kept; ++i)
                ring[i] = c.uses[(c.useHead + i) & c.useMask];
            VEQFree(c.uses);
            c.uses = ring;
            c.useMask = size - 1;
            c.useHead = 0;
        }
    }
    x.stamp = ++c.clock;
    c.uses[(c.useHead + c.useCount++) & c.useMask] = CacheUse{x.stamp, e};
    return 0;
}

// The least recently used entry: the first use in the queue that is still current.
uint32_t oldest(PageCache &c) {
    for (;;) {
        const CacheUse &u = c.uses[c.useHead];
        if (c.entries[u.entry].stamp == u.stamp)
            return u.entry;
        c.useHead = (c.useHead + 1) & c.useMask;
        --c.useCount;
    }
}

// One more entry, for an operation that holds every page the cache has.
uint32_t grow(PageCache &c) {
    if (c.count == c.capacity) {
        uint32_t capacity = c.capacity * 2;
        auto *entries = static_cast<CacheEntry *>(VEQRealloc(c.entries, capacity * sizeof(CacheEntry)));
        if (entries == nullptr)
            return kNone;
        c.entries = entries;
        c.capacity = capacity;
    }
    if (rehash(c, c.count + 1) < 0)
        return kNone;
    uint32_t e = c.count++;
    c.entries[e] = CacheEntry{0, 0, 0, 0, nullptr};
    return e;
}

int noMemory(bdb_handle *h) {
    errno = ENOMEM;
    return fail(h, BDB_ERR_NO_MEMORY, "db read");
}

// An entry for page number: the victim, written first when dirty. The page
// is not read; the caller fills the buffer.
uint32_t claim(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    uint32_t e = oldest(c);
    if (c.entries[e].operation == c.operation && (e = grow(c)) == kNone) {
        noMemory(h);
        return kNone;
    }
    CacheEntry &x = c.entries[e];
    if (x.buffer == nullptr && (x.buffer = static_cast<uint8_t *>(VEQMalloc(kPageSize))) == nullptr) {
        noMemory(h);
        return kNone;
    }
    if (x.page != 0) {
        if (x.dirty) {
            if (writeNode(h, x.page, x.buffer) < 0)
                return kNone;
            x.dirty = 0;
        }
        bump(h, kEvictions);
        hashErase(c, x.page);
    }
    if (use(c, e) < 0) {
        x.page = 0;
        noMemory(h);
        return kNone;
    }
    x.page = number;
    x.dirty = 0;
    hashInsert(c, e);
    return e;
}

uint32_t entryOf(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    bump(h, kFetches);
    uint32_t e = lookup(c, number);
    if (e != kNone) {
        bump(h, kHits);
        if (use(c, e) < 0) {
            noMemory(h);
            return kNone;
        }
        return e;
    }
    e = claim(h, number);
    if (e == kNone)
        return kNone;
    CacheEntry &x = c.entries[e];
    if (readNode(h, number, x.buffer) < 0) {
        // The entry holds nothing now.
        hashErase(c, number);
        x.page = 0;
        x.operation = 0;
        return kNone;
    }
    return e;
}

} // namespace

int cacheOpen(bdb_handle *h, long bytes) {
    PageCache &c = h->cache;
    long size = std::max(bytes, 16384L);
    long count = (size + kPageSize - 1) / kPageSize;
    if (count > long(kMaxPages))
        count = kMaxPages;
    c.entries = static_cast<CacheEntry *>(VEQMalloc(size_t(count) * sizeof(CacheEntry)));
    uint32_t ring = 16;
    while (ring < count * 4)
        ring *= 2;
    c.uses = static_cast<CacheUse *>(VEQMalloc(ring * sizeof(CacheUse)));
    if (c.entries == nullptr || c.uses == nullptr)
        return -1;
    c.useMask = ring - 1;
    c.capacity = c.count = uint32_t(count);
    // Stamped in table order, so the first pages go to the earliest entries.
    for (uint32_t e = 0; e < c.count; ++e) {
        c.entries[e] = CacheEntry{0, 0, 0, 0, nullptr};
        use(c, e);
        c.entries[e].operation = 0;
    }
    return rehash(c, c.count);
}

void cacheClose(bdb_handle *h) {
    freeOverflow(h);
    PageCache &c = h->cache;
    for (uint32_t e = 0; e < c.count; ++e)
        VEQFree(c.entries[e].buffer);
    VEQFree(c.entries);
    VEQFree(c.hash);
    VEQFree(c.uses);
    c = PageCache{};
}

uint8_t *fetch(bdb_handle *h, uint32_t number) {
    if (h->segmentBased)
        return segmentFetch(h, number, Fetch::Read);
    uint32_t e = entryOf(h, number);
    return e == kNone ? nullptr : h->cache.entries[e].buffer;
}

const uint8_t *peek(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    // Pages of the other byte order need turning; the file shared with other
    // processes may lag behind the pages they hold changed.
    if (h->otherByteOrder || h->segmentBased || number == 0 || number >= h->viewPages ||
        number >= *h->lengthPages)
        return fetch(h, number);
    uint32_t e = lookup(c, number);
    if (e != kNone) {
        bump(h, kHits);
        if (use(c, e) < 0) {
            noMemory(h);
            return nullptr;
        }
        return c.entries[e].buffer;
    }
    // Not in the cache, so the file holds the page as it stands.
    const uint8_t *page = h->view + size_t(number) * kPageSize;
    bump(h, kPageReads);
    if (checkNode(h, number, page) != nullptr) {
        errno = EINVAL;
        fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
        return nullptr;
    }
    return page;
}

uint8_t *fetchForChange(bdb_handle *h, uint32_t number) {
    if (h->segmentBased)
        return segmentFetch(h, number, Fetch::Change);
    uint32_t e = entryOf(h, number);
    if (e == kNone)
        return nullptr;
    CacheEntry &x = h->cache.entries[e];
    // A clean page changes for the first time since it came in.
    if (!x.dirty)
        journalAhead(h, number);
    x.dirty = 1;
    beginChange(h);
    return x.buffer;
}

uint8_t *fetchNew(bdb_handle *h, uint32_t number) {
    if (h->segmentBased)
        return segmentFetch(h, number, Fetch::New);
    PageCache &c = h->cache;
    uint32_t e = lookup(c, number);
    if (e == kNone) {
        e = claim(h, number);
        if (e == kNone)
            return nullptr;
    } else if (use(c, e) < 0) {
        noMemory(h);
        return nullptr;
    }
    CacheEntry &x = c.entries[e];
    x.dirty = 1;
    beginChange(h);
    initNode(x.buffer, number);
    return x.buffer;
}

void dropPage(bdb_handle *h, uint32_t number) {
    if (h->segmentBased)
        return segmentDrop(h, number);
    PageCache &c = h->cache;
    uint32_t e = lookup(c, number);
    if (e == kNone)
        return;
    hashErase(c, number);
    c.entries[e].page = 0;
    c.entries[e].dirty = 0;
}

void dirtyPages(const bdb_handle *h, std::vector<uint32_t> &pages) {
    if (h->segmentBased)
        return segmentDirtyPages(h, pages);
    const PageCache &c = h->cache;
    for (uint32_t e = 0; e < c.count; ++e)
        if (c.entries[e].page != 0 && c.entries[e].dirty)
            pages.push_back(c.entries[e].page);
}

int flushCache(bdb_handle *h) {
    if (h->segmentBased)
        return segmentFlush(h);
    PageCache &c = h->cache;
    // Written in page order, which the disk prefers to the table's.
    std::vector<uint32_t> dirty;
    for (uint32_t e = 0; e < c.count; ++e)
        if (c.entries[e].page != 0 && c.entries[e].dirty)
            dirty.push_back(e);
    std::sort(dirty.begin(), dirty.end(),
              [&](uint32_t a, uint32_t b) { return c.entries[a].page < c.entries[b].page; });
    for (uint32_t e : dirty) {
        if (writeNode(h, c.entries[e].page, c.entries[e].buffer) < 0)
            return -1;
        c.entries[e].dirty = 0;
    }
    return 0;
}

} // namespace bdb
