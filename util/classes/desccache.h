// The process-wide cache of method descriptions: entries keyed by
// descriptor and method name in 64 chains, searched and changed only
// inside the kernel's critical section. An entry is shared by reference:
// the cache holds one while the entry is linked, every instance set from
// it holds one, and the last release frees it, so a flush never pulls data
// from under an instance that still reads it.
#ifndef VEQU_DESCCACHE_H
#define VEQU_DESCCACHE_H

#include "veq.xh"

namespace vequt {

// What a description holds of one method. The entry that carries these
// values owns them: the definitions (one use each), the description block
// and the owner array.
struct DescValues {
    long resultOwner = 3;
    VEQObject *definition = nullptr;
    VEQObject *accessorDefinition = nullptr;
    void *description = nullptr;
    long callStyle = 3;
    bool isAttribute = false;
    bool isGetter = false;
    bool onewayAck = false;
    long *argOwners = nullptr;
};

struct DescEntry;

// A new entry that owns repository (a repository object, released after
// the definitions it gave, since their objects live only as long as some
// repository object does) and holds one reference for the caller, with
// the initial values to fill in. NULL when memory is short; repository is
// released then.
DescEntry *descEntryNew(VEQObject *repository);
DescValues &descEntryValues(DescEntry *entry);

// Gives back one reference; the last one frees the entry and all it owns.
// A NULL entry is ignored.
void descEntryRelease(DescEntry *entry);

// The entry of (descriptor, method), moved to the head of its chain, with
// a reference for the caller; NULL when there is none or the cache is
// off. The first call reads the cache switch.
DescEntry *descCacheFind(const char *descriptor, const char *method);

// Links entry under (descriptor, method) at the head of its chain, with a
// reference of the cache's own; the caller keeps its reference. Nothing
// happens when the cache is off or the names cannot be copied.
void descCacheAdd(DescEntry *entry, const char *descriptor, const char *method);

// Whether the cache is on: it is until the first lookup reads the switch.
bool descCacheOn();

// Unlinks every entry, or those whose descriptor name equals id (with
// prefix, those that begin with it), and gives back the cache's reference
// of each. Nothing happens when the cache is off.
void descCacheFlush();
void descCacheFlushMatching(const char *id, bool prefix);

} // namespace vequt

#endif
