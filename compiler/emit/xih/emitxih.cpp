// The implementation-binding emitter "xih": the C++ twin of "ih", the same
// writer in its C++ dialect, which includes the C++ usage binding (".xh")
// and adds macros that reach methods and data by name.
#include "ih.h"

namespace {

const veqih::Dialect kDialectCxx = {"xih", "xh", ".xih", "@(#) 1.0 emitxih C++ implementation binding emitter - - -",
                                    true};

} // namespace

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *base, Entry *entry, Stab *table) {
    return veqih::emitEntry(&kDialectCxx, base, entry, table);
}
