// The method-description cache: 64 chains of shared entries, the switch
// that turns it off, and the release of an entry's data with its last
// reference. Chains are read and changed only inside the kernel's critical
// section; references are counted atomically, so an entry may be given
// back from any thread, inside the section or not.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "desccache.h"

#include "critsect.h"
#include "veqobj.xh"

namespace vequt {

struct DescEntry {
    DescEntry *next = nullptr;
    char *descriptorName = nullptr;
    char *methodName = nullptr;
    DescValues values;
    VEQObject *repository = nullptr;
    std::atomic<long> references{1};
};

namespace {

constexpr unsigned kBuckets = 64;

DescEntry *gBuckets[kBuckets];

enum : int { kSwitchUnread, kSwitchOn, kSwitchOff };
std::atomic<int> gSwitch{kSwitchUnread};
std::once_flag gSwitchRead;

// Set and not a number whose low eight bits are nonzero: off. strtol, not
// atoi, so that an out-of-range number is no undefined behaviour.
void readSwitch() {
    std::call_once(gSwitchRead, [] {
        const char *text = std::getenv("VEQCACHEDESC");
        bool on = text == nullptr || (std::strtol(text, nullptr, 10) & 0xff) != 0;
        gSwitch.store(on ? kSwitchOn : kSwitchOff);
    });
}

unsigned bucketOf(const char *descriptor, const char *method) {
    unsigned sum = 0;
    for (const char *p = descriptor; *p != '\0'; ++p)
        sum += static_cast<unsigned char>(*p);
    for (const char *p = method; *p != '\0'; ++p)
        sum += static_cast<unsigned char>(*p);
    return sum % kBuckets;
}

char *copyText(const char *text) {
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void freeEntry(DescEntry *entry) {
    DescValues &v = entry->values;
    if (v.definition != nullptr)
        v.definition->veqFree();
    if (v.accessorDefinition != nullptr)
        v.accessorDefinition->veqFree();
    if (entry->repository != nullptr)
        entry->repository->veqFree();
    VEQFree(entry->descriptorName);
    VEQFree(entry->methodName);
    VEQFree(v.description);
    VEQFree(v.argOwners);
    entry->~DescEntry();
    VEQFree(entry);
}

// Unlinks the entries that keep answers true of, as one chain through
// next; their data is freed with their last references, outside the
// critical section.
template <typename Matches> DescEntry *unlink(Matches keep) {
    DescEntry *removed = nullptr;
    CriticalSection section;
    for (DescEntry *&head : gBuckets) {
        DescEntry **link = &head;
        while (DescEntry *entry = *link) {
            if (keep(entry)) {
                *link = entry->next;
                entry->next = removed;
                removed = entry;
            } else {
                link = &entry->next;
            }
        }
    }
    return removed;
}

void releaseChain(DescEntry *entry) {
    while (entry != nullptr) {
        DescEntry *next = entry->next;
        descEntryRelease(entry);
        entry = next;
    }
}

} // namespace

DescEntry *descEntryNew(VEQObject *repository) {
    void *block = VEQMalloc(sizeof(DescEntry));
    if (block == nullptr) {
        if (repository != nullptr)
            repository->veqFree();
        return nullptr;
    }
    auto *entry = new (block) DescEntry;
    entry->repository = repository;
    return entry;
}

DescValues &descEntryValues(DescEntry *entry) { return entry->values; }

void descEntryRelease(DescEntry *entry) {
    if (entry != nullptr && entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        freeEntry(entry);
}

DescEntry *descCacheFind(const char *descriptor, const char *method) {
    readSwitch();
    if (gSwitch.load() == kSwitchOff)
        return nullptr;
    DescEntry *&head = gBuckets[bucketOf(descriptor, method)];
    CriticalSection section;
    for (DescEntry **link = &head; *link != nullptr; link = &(*link)->next) {
        DescEntry *entry = *link;
        if (std::strcmp(entry->descriptorName, descriptor) != 0 || std::strcmp(entry->methodName, method) != 0)
            continue;
        if (link != &head) {
            *link = entry->next;
            entry->next = head;
            head = entry;
        }
        entry->references.fetch_add(1, std::memory_order_relaxed);
        return entry;
    }
    return nullptr;
}

void descCacheAdd(DescEntry *entry, const char *descriptor, const char *method) {
    if (gSwitch.load() == kSwitchOff)
        return;
    entry->descriptorName = copyText(descriptor);
    entry->methodName = copyText(method);
    if (entry->descriptorName == nullptr || entry->methodName == nullptr) {
        VEQFree(entry->descriptorName);
        VEQFree(entry->methodName);
        entry->descriptorName = entry->methodName = nullptr;
        return;
    }
    entry->references.fetch_add(1, std::memory_order_relaxed);
    DescEntry *&head = gBuckets[bucketOf(descriptor, method)];
    CriticalSection section;
    entry->next = head;
    head = entry;
}

bool descCacheOn() { return gSwitch.load() != kSwitchOff; }

void descCacheFlush() {
    if (!descCacheOn())
        return;
    releaseChain(unlink([](const DescEntry *) { return true; }));
}

void descCacheFlushMatching(const char *id, bool prefix) {
    if (!descCacheOn())
        return;
    size_t length = std::strlen(id);
    releaseChain(unlink([&](const DescEntry *entry) {
        return prefix ? std::strncmp(entry->descriptorName, id, length) == 0
                      : std::strcmp(entry->descriptorName, id) == 0;
    }));
}

} // namespace vequt
