// The implementation-binding emitter "ih": for each class of an IDL file the
// C binding that the class's implementor includes (method declarations,
// parent calls, marshal plans, special-method macros and the tables that
// create the class); for a module, the module's types.
#include "ih.h"

namespace veqih {

const Dialect kDialectC = {"ih", "h", ".ih", "@(#) 1.0 emitih C implementation binding emitter - - -"};

namespace {

FILE *emitClass(const Dialect *dialect, char *base, Entry *cls, Stab *table) {
    char *saved = veqtg_sccsid;
    veqtg_sccsid = const_cast<char *>(dialect->whatString);
    FILE *out = veqtopenEmitFileVL(base, dialect->key);
    veqtg_sccsid = saved;
    veqtstrictidl(out);
    ClassState state;
    setUp(&state, cls, out, dialect);
    veqtcreateTypeCodes(table);
    writeClass(&state);
    tearDown(&state);
    return out;
}

} // namespace

// The entry of a dialect's plug-in.
FILE *emitEntry(const Dialect *dialect, char *base, Entry *entry, Stab *table) {
    if (veqtgetgatt("csc") != nullptr) {
        veqtmrierror(veqtfilePath, 0, kMsgOidlInput, dialect->insert);
        return nullptr;
    }
    if (veqtnotc) {
        veqtmrierror(veqtfilePath, 0, kMsgNoTypeCodes, dialect->insert);
        return nullptr;
    }
    if (entry == nullptr)
        return nullptr;
    switch (entry->type) {
    case VEQTEmitBeginE:
        resetLibraryState();
        return nullptr;
    case VEQTClassE:
        return emitClass(dialect, base, entry, table);
    case VEQTModuleE:
        return veqtemitModule(base, entry, dialect->key);
    default:
        return nullptr;
    }
}

} // namespace veqih

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *base, Entry *entry, Stab *table) {
    return veqih::emitEntry(&veqih::kDialectC, base, entry, table);
}
