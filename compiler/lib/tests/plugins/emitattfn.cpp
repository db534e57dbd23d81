// Test library for the global modifier "attfn": writes the attribute
// accessors of a class itself, one line naming what it was handed.
#include "veqtemit.h"

#include <cstdio>

extern "C" void emitVL(char *outPath, Entry *cls, Stab *table, FILE *stream, const char *prefix,
                       const char *classPrefix) {
    std::fprintf(stream, "attfn %s %s %s %s %s\n", outPath, cls->name, table == veqtstab ? "table" : "other",
                 prefix, classPrefix);
}
