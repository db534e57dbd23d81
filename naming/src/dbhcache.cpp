// The handle cache: a fixed array of buckets, each a circular doubly linked
// list whose head is a record of the entries' shape. The most recently
// entered or acquired entry is at a bucket's front; eviction looks from the
// back. One kernel mutex guards it all.
#define VEQ_SourceUnit "dbhcache"
#include "dbhcache.h"

#include "nmlog.h"
#include "veq.h"

#include <cstring>

namespace {

struct Entry {
    Entry *next;
    Entry *previous;
    unsigned long entries; // in a head: the bucket's entry count
    long references;
    bool pending; // destruction waits for the last holder
    char *name;
    bdb_handle *handle;
};

struct Cache {
    veqMutexSem mutex = 0;
    unsigned long count = 0;
    unsigned long limit = 0;
    unsigned long buckets = 1;
    Entry *heads = nullptr;
};

Cache gCache;

// Holds the cache mutex for a scope; a failure is logged and the caller goes
// on without it.
class Hold {
  public:
    Hold() {
        int rc = VEQRequestMutexSem(gCache.mutex);
        held_ = rc == 0;
        if (!held_)
            NM_LOG_LONG(nmflt::kInternalError, nmflt::kMsgMutexRequest, rc);
    }
    ~Hold() {
        if (!held_)
            return;
        int rc = VEQReleaseMutexSem(gCache.mutex);
        if (rc != 0)
            NM_LOG_LONG(nmflt::kInternalError, nmflt::kMsgMutexRelease, rc);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    bool held_;
};

Entry *headOf(const char *name) { return &gCache.heads[dbhcache_hash(name)]; }

Entry *find(const char *name) {
    if (name == nullptr || gCache.heads == nullptr)
        return nullptr;
    Entry *head = headOf(name);
    for (Entry *e = head->next; e != head; e = e->next)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

void unlink(Entry *e) {
    e->previous->next = e->next;
    e->next->previous = e->previous;
}

void pushFront(Entry *head, Entry *e) {
    e->next = head->next;
    e->previous = head;
    head->next->previous = e;
    head->next = e;
}

void remove(Entry *head, Entry *e) {
    unlink(e);
    VEQFree(e->name);
    VEQFree(e);
    --head->entries;
    --gCache.count;
}

} // namespace

extern "C" {

void dbhcache_init(unsigned long buckets, unsigned long limit) {
    int rc = VEQCreateMutexSem(&gCache.mutex);
    if (rc != 0)
        NM_LOG_LONG(nmflt::kInternalError, nmflt::kMsgMutexCreate, rc);
    Hold hold;
    gCache.count = 0;
    gCache.limit = limit;
    gCache.buckets = buckets > 0 ? buckets : 1;
    gCache.heads = static_cast<Entry *>(VEQCalloc(gCache.buckets, sizeof(Entry)));
    if (gCache.heads == nullptr)
        return;
    for (unsigned long i = 0; i < gCache.buckets; ++i)
        gCache.heads[i].next = gCache.heads[i].previous = &gCache.heads[i];
}

unsigned long dbhcache_hash(const char *name) {
    unsigned long sum = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; ++p)
        sum += *p;
    return sum % gCache.buckets;
}

bdb_handle *dbhcache_insert(const char *name, bdb_handle *handle) {
    Hold hold;
    if (name == nullptr || gCache.heads == nullptr)
        return nullptr;
    Entry *head = headOf(name);
    bdb_handle *evicted = nullptr;
    if (gCache.limit > 0 && head->entries >= gCache.limit) {
        Entry *idle = head->previous;
        while (idle != head && idle->references > 0)
            idle = idle->previous;
        if (idle == head)
            return nullptr;
        evicted = idle->handle;
        remove(head, idle);
    }
    auto *e = static_cast<Entry *>(VEQCalloc(1, sizeof(Entry)));
    size_t size = std::strlen(name) + 1;
    char *copy = e != nullptr ? static_cast<char *>(VEQMalloc(size)) : nullptr;
    if (copy == nullptr) {
        // Without memory the handle stays uncached, as when the bucket is full.
        VEQFree(e);
        return evicted;
    }
    std::memcpy(copy, name, size);
    *e = {nullptr, nullptr, 0, 1, false, copy, handle};
    pushFront(head, e);
    ++head->entries;
    ++gCache.count;
    return evicted;
}

int dbhcache_acquire(const char *name, bdb_handle **handle) {
    Hold hold;
    *handle = nullptr;
    Entry *e = find(name);
    if (e == nullptr)
        return 1;
    if (e->pending)
        return 3;
    ++e->references;
    unlink(e);
    pushFront(headOf(name), e);
    *handle = e->handle;
    return 0;
}

int dbhcache_release(const char *name) {
    Hold hold;
    Entry *e = find(name);
    if (e == nullptr)
        return 1;
    if (--e->references <= 0 && e->pending) {
        remove(headOf(name), e);
        return 2;
    }
    return 0;
}

int dbhcache_mark_destroy(const char *name) {
    Hold hold;
    Entry *e = find(name);
    if (e == nullptr)
        return 1;
    if (--e->references <= 0) {
        remove(headOf(name), e);
        return 2;
    }
    e->pending = true;
    return 0;
}

int dbhcache_contains(const char *name) {
    Hold hold;
    return find(name) != nullptr;
}

} // extern "C"
