// Private to veqc: the parts of the declaration writer that live in files of
// their own (short-name macros, TypeCode constants of a definition list).
#ifndef VEQC_TYPEDECLS_H
#define VEQC_TYPEDECLS_H

#include "veqttc.h"
#include "veqttypes.h"

#include <cstdio>
#include <cstring>

namespace veqcimpl __attribute__((visibility("hidden"))) {

    // A name without the comment that opens internal sequence names; "" for NULL.
    inline const char *withoutSeqPrefix(const char *name) {
        if (name == nullptr) return "";
        if (name[0] == '/' && std::strlen(name) >= VEQT_SEQ_PREFIX_LENGTH)
            return name + VEQT_SEQ_PREFIX_LENGTH;
        return name;
    }

    // Guarded macros from the short names of the list's scoped definitions to
    // their qualified names.
    void writeShortNames(FILE * out, Mlist * list);

    // The TypeCode constants of the list's definitions (TypeCodes are made
    // first); with mainFileDefs also those of the main file's emit-types list.
    void writeTypeCodeConstants(FILE * out, Mlist * list, Stab * table, bool mainFileDefs);

} // namespace )

#endif
