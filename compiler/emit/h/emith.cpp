// The h emitter "h": for each class of an IDL file the C usage binding
// (file extension "h"), for a module its types, and for a file with only
// global definitions those definitions.
#include "hemit.h"

#include <cstring>

namespace {

char g_what[] = "@(#) 1.0 emith C usage bindings - - -";

veqh::RunState g_run = {true, false, nullptr, {}, false, false, 1};

// Each emitter run (begin entry to end entry) starts afresh.
void startRun() {
    g_run = veqh::RunState{};
    g_run.firstClass = true;
    g_run.abiStyle = 1;
}

// Opens base + ".h" with the header naming this emitter.
FILE *openBinding(char *base) {
    char *saved = veqtg_sccsid;
    veqtg_sccsid = g_what;
    FILE *out = veqtopenEmitFileVL(base, "h");
    veqtg_sccsid = saved;
    return out;
}

FILE *emitClass(char *base, Entry *cls, Stab *table) {
    FILE *out = openBinding(base);
    g_run.novarargs = veqtgetgatt("novarargs") != nullptr;
    veqh::ClassFile cf{};
    cf.out = out;
    cf.cls = cls;
    cf.table = table;
    cf.run = &g_run;
    veqh::writeClass(&cf);
    // Only a metaclass switch made by someone else needs undoing: restoring
    // without one would leave the class without its name and metaclass.
    if (veqtmeta)
        veqtuninitialiseMeta(cls);
    return out;
}

FILE *emitModule(char *base, Entry *module, Stab *table) {
    FILE *out = openBinding(base);
    veqtemitModuleTypes(out, module, table);
    return out;
}

FILE *emitGlobals(char *base) {
    FILE *out = openBinding(base);
    veqemitWriteGlobalTypes(out);
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) FILE *emitVL(char *base, Entry *entry, Stab *table) {
    if (entry == nullptr)
        return nullptr;
    switch (entry->type) {
    case VEQTEmitBeginE:
        startRun();
        return nullptr;
    case VEQTClassE:
        return emitClass(base, entry, table);
    case VEQTModuleE:
        return emitModule(base, entry, table);
    case VEQTGlobalsE:
        return emitGlobals(base);
    default:
        return nullptr;
    }
}
