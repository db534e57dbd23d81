/* The public header is valid C99: a plug-in written in C can read entries. */
#include "veqc.h"
#include "veqtemit.h"

int veqctest_header_c(Entry *entry);

int veqctest_header_c(Entry *entry) {
    if (entry->type == VEQTClassE)
        return entry->u.cls.methodCount;
    return veqtsizeofEntry(entry->type) > 0;
}
