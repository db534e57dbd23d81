// Object references as text, for the communications' own IOR records:
// the core's reader and writer, whose records have the same layout.
#ifndef VEQDCOMM_IORSTRING_H
#define VEQDCOMM_IORSTRING_H

#include "giop.h"
#include "veqd.h"

#include <cstddef>
#include <cstring>

static_assert(sizeof(IOR) == sizeof(veqdIOR) && offsetof(IOR, profiles) == offsetof(veqdIOR, profiles) &&
                  sizeof(TaggedProfile) == sizeof(veqdTaggedProfile) &&
                  offsetof(TaggedProfile, profile_data) == offsetof(veqdTaggedProfile, profile_data) &&
                  offsetof(TaggedProfile, body) == offsetof(veqdTaggedProfile, body),
              "the communications' IOR records are the core's");

/* The text of ior in a block from VEQMalloc; FALSE with the error in ev. */
inline boolean iorToString(Environment *ev, const IOR *ior, char **text) {
    *text = veqdIORToString(ev, reinterpret_cast<const veqdIOR *>(ior));
    return *text != nullptr ? TRUE : FALSE;
}

/* Reads text into ior (freed with giopFreeIOR). On failure ior is zeroed,
   ev holds the error and *stoppedAt is the offset in text where reading
   stopped (see veqdIORFromString). */
inline boolean iorFromString(Environment *ev, const char *text, IOR *ior, unsigned long *stoppedAt) {
    *ior = {};
    veqdIOR *read = veqdIORFromString(ev, text, stoppedAt);
    if (read == nullptr)
        return FALSE;
    std::memcpy(static_cast<void *>(ior), read, sizeof *ior);
    VEQFree(read);
    return TRUE;
}

#endif
