// The xh emitter "xh": for each class of an IDL file the C++ usage binding
// (".xh"), for a module its types, for a file of global definitions those;
// it needs addstar, since the C++ wrappers take objects as pointers.
#include "xhemit.h"

namespace {

char g_what[] = "@(#) 1.0 emitxh C++ usage bindings - - -";

veqxh::RunState g_run = {true, false, nullptr, {}};

// Each emitter run (begin entry to end entry) starts afresh.
void startRun() {
    g_run = veqxh::RunState{};
    g_run.firstClass = true;
}

// Opens base + ".xh" with the header naming this emitter.
FILE *openBinding(char *base) {
    char *saved = veqtg_sccsid;
    veqtg_sccsid = g_what;
    FILE *out = veqtopenEmitFileVL(base, "xh");
    veqtg_sccsid = saved;
    return out;
}

void freeReintroduced(VEQTEntrySequence *r) {
    for (unsigned long i = 0; i < r->_length; ++i)
        if (r->_buffer[i] != nullptr)
            veqtvqfree(r->_buffer[i], nullptr);
    veqtvqfree(r->_buffer, nullptr);
    r->_buffer = nullptr;
    r->_length = 0;
}

void freeWrappers(InheritedMethodNode *node) {
    while (node != nullptr) {
        InheritedMethodNode *next = node->next;
        veqtvqfree(node, nullptr);
        node = next;
    }
}

FILE *emitClass(char *base, Entry *cls, Stab *table) {
    veqxh::ClassFile cf{};
    cf.cls = cls;
    cf.table = table;
    cf.run = &g_run;
    cf.name = veqxh::orEmpty(cls->name);
    Entry *meta = cls->u.cls.meta;
    cf.metaName = meta != nullptr && meta->name != nullptr ? meta->name : "VEQClass";
    cf.cfront = veqtgetgatt("nocfront") == nullptr;
    cf.noreintroduce = veqtgetgatt("noreintroduce") != nullptr;
    cf.novarargs = veqtgetgatt("novarargs") != nullptr;
    cf.reintroduced = veqtGetReintroducedMethods(cls);
    cf.parentMtab = veqtstringFmt("(%sCClassData.parentMtab)", cf.name);
    veqxh::findCxxParents(&cf);
    cf.inherited = veqxh::inheritedWrappers(&cf);
    cf.out = openBinding(base);
    veqxh::writeClass(&cf);
    veqtfreeMlist(cf.baseLine);
    freeWrappers(cf.inherited);
    freeReintroduced(&cf.reintroduced);
    veqtvqfree(cf.parentMtab, nullptr);
    return cf.out;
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
    if (veqtgetgatt("csc") != nullptr) {
        veqtmrierror(veqtfilePath, entry != nullptr ? static_cast<long>(entry->line) : 0, veqxh::kMsgOidlInput,
                     ".xh");
        return nullptr;
    }
    if (!veqtaddstar) {
        veqtmrierror(veqtfilePath, 0, veqxh::kMsgNoAddstar, veqxh::orEmpty(base));
        return nullptr;
    }
    veqtCPP = 1;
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
