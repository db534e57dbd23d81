// The page cache of a private handle: node pages by number, the least
// recently used one (the earliest entry among those never used) reused first,
// dirty pages written when they are reused and at sync.
#include "btree.h"

#include "veq.h"

#include <algorithm>
#include <cerrno>

namespace bdb {

namespace {

constexpr uint32_t kNone = PageCache::kNone;

inline uint32_t slotOf(const PageCache &c, uint32_t page) { return (page * 0x9E3779B1u) & c.hashMask; }

uint32_t lookup(const PageCache &c, uint32_t page) {
    for (uint32_t i = slotOf(c, page);; i = (i + 1) & c.hashMask) {
        uint32_t e = c.hash[i];
        if (e == 0)
            return kNone;
        if (c.entries[e - 1].page == page)
            return e - 1;
    }
}

void hashInsert(PageCache &c, uint32_t entry) {
    uint32_t i = slotOf(c, c.entries[entry].page);
    while (c.hash[i] != 0)
        i = (i + 1) & c.hashMask;
    c.hash[i] = entry + 1;
}

// Removes a page's slot, moving later slots of its run back so lookups that
// stop at an empty slot still find them.
void hashErase(PageCache &c, uint32_t page) {
    uint32_t i = slotOf(c, page);
    while (c.hash[i] != 0 && c.entries[c.hash[i] - 1].page != page)
        i = (i + 1) & c.hashMask;
    if (c.hash[i] == 0)
        return;
    c.hash[i] = 0;
    for (uint32_t j = (i + 1) & c.hashMask; c.hash[j] != 0; j = (j + 1) & c.hashMask) {
        uint32_t e = c.hash[j];
        uint32_t home = slotOf(c, c.entries[e - 1].page);
        // Keep the slot where it is when its home lies cyclically in (i, j].
        bool stays = (i < j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            c.hash[i] = e;
            c.hash[j] = 0;
            i = j;
        }
    }
}

void unlink(PageCache &c, uint32_t e) {
    CacheEntry &x = c.entries[e];
    if (x.newer != kNone)
        c.entries[x.newer].older = x.older;
    else
        c.newest = x.older;
    if (x.older != kNone)
        c.entries[x.older].newer = x.newer;
    else
        c.oldest = x.newer;
}

void linkNewest(PageCache &c, uint32_t e) {
    CacheEntry &x = c.entries[e];
    x.newer = kNone;
    x.older = c.newest;
    if (c.newest != kNone)
        c.entries[c.newest].newer = e;
    c.newest = e;
    if (c.oldest == kNone)
        c.oldest = e;
}

int rehash(PageCache &c, uint32_t entries) {
    uint32_t size = 16;
    while (size < entries * 2)
        size *= 2;
    if (size - 1 == c.hashMask && c.hash != nullptr)
        return 0;
    auto *table = static_cast<uint32_t *>(VEQCalloc(size, sizeof(uint32_t)));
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

// One more entry, for an operation that holds every page the cache has.
uint32_t grow(bdb_handle *h) {
    PageCache &c = h->cache;
    if (c.count == c.capacity) {
        uint32_t capacity = c.capacity * 2;
        auto *entries = static_cast<CacheEntry *>(VEQRealloc(c.entries, capacity * sizeof(CacheEntry)));
        if (entries == nullptr)
            return kNone;
        c.entries = entries;
        c.capacity = capacity;
    }
    auto *buffer = static_cast<uint8_t *>(VEQMalloc(kPageSize));
    if (buffer == nullptr || rehash(c, c.count + 1) < 0) {
        VEQFree(buffer);
        return kNone;
    }
    uint32_t e = c.count++;
    c.entries[e] = CacheEntry{0, 0, kNone, kNone, 0, buffer};
    linkNewest(c, e);
    return e;
}

// An entry for page number: the victim, written first when dirty. The page
// is not read; the caller fills the buffer.
uint32_t claim(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    uint32_t e = c.oldest;
    if (c.entries[e].operation == c.operation) {
        e = grow(h);
        if (e == kNone) {
            errno = ENOMEM;
            fail(h, BDB_ERR_NO_MEMORY, "db read");
            return kNone;
        }
    }
    CacheEntry &x = c.entries[e];
    if (x.page != 0) {
        if (x.dirty) {
            if (writeNode(h, x.page, x.buffer) < 0)
                return kNone;
            x.dirty = 0;
        }
        bump(h, kEvictions);
        hashErase(c, x.page);
    }
    x.page = number;
    x.dirty = 0;
    x.operation = c.operation;
    hashInsert(c, e);
    unlink(c, e);
    linkNewest(c, e);
    return e;
}

uint32_t entryOf(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    bump(h, kFetches);
    uint32_t e = lookup(c, number);
    if (e != kNone) {
        bump(h, kHits);
        CacheEntry &x = c.entries[e];
        x.operation = c.operation;
        if (c.newest != e) {
            unlink(c, e);
            linkNewest(c, e);
        }
        return e;
    }
    e = claim(h, number);
    if (e == kNone)
        return kNone;
    CacheEntry &x = c.entries[e];
    if (readNode(h, number, x.buffer) < 0) {
        // The entry holds nothing now; it goes back to the list's old end.
        hashErase(c, number);
        x.page = 0;
        x.operation = 0;
        unlink(c, e);
        x.newer = c.oldest;
        x.older = kNone;
        if (c.oldest != kNone)
            c.entries[c.oldest].older = e;
        c.oldest = e;
        if (c.newest == kNone)
            c.newest = e;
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
    if (c.entries == nullptr)
        return -1;
    c.capacity = uint32_t(count);
    // Entry 0 is the oldest, so the first pages go to the earliest entries.
    for (uint32_t e = 0; e < c.capacity; ++e) {
        auto *buffer = static_cast<uint8_t *>(VEQMalloc(kPageSize));
        if (buffer == nullptr)
            return -1;
        c.entries[e] = CacheEntry{0, 0, kNone, kNone, 0, buffer};
        c.count = e + 1;
        linkNewest(c, e);
    }
    return rehash(c, c.count);
}

void cacheClose(bdb_handle *h) {
    PageCache &c = h->cache;
    for (uint32_t e = 0; e < c.count; ++e)
        VEQFree(c.entries[e].buffer);
    VEQFree(c.entries);
    VEQFree(c.hash);
    c = PageCache{};
}

uint8_t *fetch(bdb_handle *h, uint32_t number) {
    uint32_t e = entryOf(h, number);
    return e == kNone ? nullptr : h->cache.entries[e].buffer;
}

uint8_t *fetchForChange(bdb_handle *h, uint32_t number) {
    uint32_t e = entryOf(h, number);
    if (e == kNone)
        return nullptr;
    h->cache.entries[e].dirty = 1;
    h->changed = true;
    return h->cache.entries[e].buffer;
}

uint8_t *fetchNew(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    uint32_t e = lookup(c, number);
    if (e == kNone) {
        e = claim(h, number);
        if (e == kNone)
            return nullptr;
    } else {
        c.entries[e].operation = c.operation;
        unlink(c, e);
        linkNewest(c, e);
    }
    CacheEntry &x = c.entries[e];
    x.dirty = 1;
    h->changed = true;
    initNode(x.buffer, number);
    return x.buffer;
}

void markDirty(bdb_handle *h, const uint8_t *buffer) {
    uint32_t e = lookup(h->cache, header(buffer)->page);
    if (e != kNone && h->cache.entries[e].buffer == buffer) {
        h->cache.entries[e].dirty = 1;
        h->changed = true;
    }
}

void dropPage(bdb_handle *h, uint32_t number) {
    PageCache &c = h->cache;
    uint32_t e = lookup(c, number);
    if (e == kNone)
        return;
    hashErase(c, number);
    c.entries[e].page = 0;
    c.entries[e].dirty = 0;
}

int flushCache(bdb_handle *h) {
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
