// The plug-in entry shared by the implementation-binding dialects: which
// inputs get no binding, and the binding of a class or the file of a module.
#include "ih.h"

namespace veqih {
namespace {

FILE *emitClass(const Dialect *dialect, char *base, Entry *cls, Stab *table) {
    char *saved = veqtg_sccsid;
    veqtg_sccsid = const_cast<char *>(dialect->whatString);
    FILE *out = veqtopenEmitFileVL(base, dialect->key);
    veqtg_sccsid = saved;
    // The C++ binding includes the C++ usage binding, which takes objects
    // as pointers; the library writes C++ forms from here on.
    if (dialect->cxx)
        veqtCPP = 1;
    else
        veqtstrictidl(out);
    // The copies of reintroduced methods that setUp makes take the
    // TypeCodes of the methods they copy, so those come first.
    veqtcreateTypeCodes(table);
    ClassState state;
    setUp(&state, cls, out, dialect);
    writeClass(&state);
    tearDown(&state);
    return out;
}

} // namespace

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
