// The implementation-binding emitter "ih": for each class of an IDL file the
// C binding that the class's implementor includes (method declarations,
// parent calls, marshal plans, special-method macros and the tables that
// create the class); for a module, the module's file.
#include "ih.h"

namespace {

const veqih::Dialect kDialectC = {"ih", "h", ".ih", "@(#) 1.0 emitih C implementation binding emitter - - -", false};

} // namespace

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *base, Entry *entry, Stab *table) {
    return veqih::emitEntry(&kDialectC, base, entry, table);
}
