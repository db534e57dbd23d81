// The name dictionary: one hashed table of every name the engine recognises
// (directive names, built-in macros, macros). Entries are never removed, so a
// name that is undefined and defined again reuses its entry.
#include "ppengine.h"

#include <cstring>

namespace {

constexpr int kEntriesPerRefill = 500;

void refillFreeEntries() {
    auto *block = static_cast<PPDictEntry *>(ppPoolGet(&ppEng.pool, kEntriesPerRefill * sizeof(PPDictEntry)));
    for (int i = 0; i < kEntriesPerRefill; ++i) {
        block[i].next = ppEng.freeEntries;
        ppEng.freeEntries = &block[i];
    }
}

}  // namespace

uint32_t ppHash(int32_t len, const char *name) {
    uint32_t h = 0;
    for (int32_t i = 0; i < len; ++i)
        h = h * 33u + static_cast<unsigned char>(name[i]);
    return h;
}

PPDictEntry *ppLookupName(int32_t len, const char *name, uint32_t hash) {
    for (PPDictEntry *e = ppEng.buckets[hash % PP_DICT_BUCKETS]; e; e = e->next)
        if (e->nameLen == len && std::memcmp(e->name, name, static_cast<size_t>(len)) == 0)
            return e;
    return nullptr;
}

PPDictEntry *ppFindName(int32_t len, const char *name, uint32_t hash, bool *existed) {
    if (PPDictEntry *e = ppLookupName(len, name, hash)) {
        if (existed)
            *existed = true;
        return e;
    }
    if (ppEng.freeEntries == nullptr)
        refillFreeEntries();
    PPDictEntry *e = ppEng.freeEntries;
    ppEng.freeEntries = e->next;
    *e = PPDictEntry{};
    PPDictEntry **bucket = &ppEng.buckets[hash % PP_DICT_BUCKETS];
    e->next = *bucket;
    *bucket = e;
    e->nameLen = len;
    e->name = ppPoolCopy(name, static_cast<uint32_t>(len));
    if (existed)
        *existed = false;
    return e;
}

void ppClearDictionary() {
    for (auto &bucket : ppEng.buckets)
        bucket = nullptr;
    ppEng.freeEntries = nullptr;
}
