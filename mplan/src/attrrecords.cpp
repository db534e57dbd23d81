// Destructors of the attribute records a compile makes: each frees what its
// record holds and the record. Records are zero-filled when made, so a record
// abandoned half-filled frees only what it got.
#include "csrstate.h"

namespace csr {

void freeContextAttributes(void *record) {
    auto *r = static_cast<veqcsr_Context_Attributes *>(record);
    if (r->names)
        for (char **name = r->names; *name; ++name)
            release(*name);
    release(r->names);
    release(r);
}

void freeExceptionAttributes(void *record) {
    auto *r = static_cast<veqcsr_Exception_Attributes *>(record);
    if (r->entries)
        for (int32_t i = 0; i < r->count; ++i) {
            release(r->entries[i].name);
            release(r->entries[i].tdc.bytes);
        }
    release(r->entries);
    release(r);
}

void freeUnionAttributes(void *record) {
    auto *r = static_cast<veqcsr_Union_Attributes *>(record);
    if (r->cases)
        for (int32_t i = 0; i < r->count; ++i)
            release(r->cases[i].tdc.bytes);
    release(r->cases);
    release(r);
}

// A bound descriptor belongs to whoever bound it.
void freeForeignAttributes(void *record) {
    auto *r = static_cast<veqcsr_Foreign_Attributes *>(record);
    if (r->compiled) return;
    if (r->staticInfo) {
        release(r->staticInfo->marshalerName);
        release(r->staticInfo->argument);
        release(r->staticInfo);
    }
    if (r->dynamicInfo) {
        release(r->dynamicInfo->className);
        release(r->dynamicInfo->argument);
        release(r->dynamicInfo);
    }
    release(r);
}

} // namespace csr
