// The frame of a class's usage binding, from the include guard through the
// DLL block, parents, types and class macros to the methods, inherited
// names, constructors and the closing guard.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqh {

namespace {

// Written by writeTokenResolution when the global "nothunks" modifier is set; the other text is
// written when it is not.
const char *const kNoThunksComment =
    "-- This emitter normally treats Method Tokens as Thunks,\n"
    "-- but the vqc modifier \"nothunks\" was used, so veqResolve will be called.\n";
const char *const kThunksComment =
    "-- This emitter treats Method Tokens as Thunks by default.\n"
    "-- Use the vqc modifier \"nothunks\" to change this default";

// At the first class of the run, finds the DLL stem the classes share and
// writes its block. False when the classes name different DLLs (error 277
// was reported).
bool takeDllStem(ClassFile *cf, const char *file) {
    // Only the first class of a run looks for the DLL stem. firstClass is cleared before the
    // conflict test, so later classes always answer true, even after a conflict at the first one.
    // A null stem leaves dllMode off and writes no DLL block.
    RunState *run = cf->run;
    if (!run->firstClass)
        return true;
    run->firstClass = false;
    char *stem = veqtDllStem(veqtclassList);
    if (stem == VEQT_DLLSTEM_CONFLICT)
        return false;
    if (stem != nullptr) {
        run->dllMode = true;
        run->dllStem = stem;
        veqemitWriteDllBlock(cf->out, stem, file);
    }
    return true;
}

// Sets the linkage text L that goes before the class-creation procedure
// and the class-data structures.
void setLinkage(ClassFile *cf, const char *file) {
    RunState *run = cf->run;
    if (run->dllMode) {
        if (has(cf->cls, "dllprivate")) {
            run->linkage[0] = '\0';
            vequputf(cf->out, "#ifdef VEQ_DLL_%s\n", run->dllStem);
        } else {
            std::snprintf(run->linkage, sizeof run->linkage, "VEQ_IMPORTEXPORT_%s_%s", run->dllStem, file);
        }
        return;
    }
    std::snprintf(run->linkage, sizeof run->linkage,
                  "\n#if defined(VEQ_Module_%s_Source)\n        VEQDLLEXPORT\n#else\n    VEQDLLIMPORT\n#endif\n",
                  file);
}

// With nothunks, veqresolve_ calls veqResolve. Without it, the method token is cast to the
// procedure pointer, and obj is only evaluated through a void cast. The #undef lets each binding
// define the macro again without a redefinition conflict.
void writeTokenResolution(FILE *out) {
    bool nothunks = veqtgetgatt("nothunks") != nullptr;
    veqtfullComment(out, "%s", nothunks ? kNoThunksComment : kThunksComment);
    vequputs("#undef veqresolve_\n", out);
    vequputs(nothunks ? "#define veqresolve_(obj,mToken) (veqResolve(obj,mToken))\n"
                        : "#define veqresolve_(obj,mToken) ((veqMethodProc*)((void)obj, mToken))\n",
               out);
}

// A null or empty comment writes only a newline, which ends the "#endif" that writeClass writes
// without one.
void writeComment(FILE *out, const char *comment) {
    if (comment != nullptr && comment[0] != '\0')
        veqtoidlComment(out, 0, 0, 'c', comment);
    else
        vequputs("\n", out);
}

// The include block of a parent (or metaclass) binding.
void writeInclude(ClassFile *cf, Entry *entry) {
    // guard receives the include-once name built from the entry and cf->ext. VEQLOCALINCLUDES
    // chooses between a quoted and an angle-bracket include of <filestem>.h.
    char guard[VEQT_EMIT_TEXT_SIZE];
    const char *stem = orEmpty(veqtgetatt(entry, "filestem"));
    vequputf(cf->out, "#ifndef %s\n", veqtincludeOnce(entry, cf->ext, guard));
    vequputs("#ifdef VEQLOCALINCLUDES\n", cf->out);
    vequputf(cf->out, "#include \"%s.h\"\n", stem);
    vequputs("#else\n", cf->out);
    vequputf(cf->out, "#include <%s.h>\n", stem);
    vequputs("#endif\n", cf->out);
    vequputs("#endif\n", cf->out);
}

// Two nulls count as equal; one null and one text do not.
bool sameText(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

void writeVersions(ClassFile *cf) {
    FILE *out = cf->out;
    vequputf(out, "\n#define %s_MajorVersion %s\n", cf->name, orEmpty(veqtmajorVersion));
    vequputf(out, "#define %s_MinorVersion %s\n", cf->name, orEmpty(veqtminorVersion));
    // The metaclass binding is included only when its filestem differs from the class's. If both
    // filestems are absent, nothing is included.
    Entry *meta = cf->cls->u.cls.meta;
    if (meta == nullptr || sameText(veqtgetatt(meta, "filestem"), veqtgetatt(cf->cls, "filestem")))
        return;
    veqtfullComment(out, "%s", "Include the metaclass file");
    writeInclude(cf, meta);
}

// _VEQCLASS_<k> reads classObject from <k>ClassData. New and Renew are comma expressions: when
// _<k> is zero they first call <k>NewClass with the version macros that writeVersions defines,
// then allocate.
void writeClassMacros(ClassFile *cf) {
    FILE *out = cf->out;
    const char *k = cf->name;
    veqtfullComment(out, "%s", "Class Object and Method Token Macros");
    vequputf(out, "#define _VEQCLASS_%s ", k);
    vequputf(out, "(%sClassData.classObject)\n", k);
    veqtshortDefine(out, cf->cls, "_VEQCLASS_%s", k);
    vequputf(out, "#define %s_classObj _VEQCLASS_%s\n", k, k);
    vequputf(out, "#define _VEQMTOKEN_%s(method) ", k);
    vequputf(out, "((veqMToken)%sClassData.method)\n", k);
    veqtfullComment(out, "New and Renew macros for %s", k);
    vequputf(out, "#define %sNew() \\\n", k);
    vequputf(out,
             "   ( _%s ? \\\n\t_veqNew(_%s) \\\n\t: ( %sNewClass(\\\n\t\t%s_MajorVersion, \\\n"
             "\t\t%s_MinorVersion),\\\n\t   _veqNew(_%s)))\n",
             k, k, k, k, k, k);
    vequputf(out, "#define %sRenew(buf) \\\n", k);
    vequputf(out,
             "   ( _%s ? \\\n\t_veqRenew(_%s, buf) \\\n\t: ( %sNewClass(\\\n\t\t%s_MajorVersion, \\\n"
             "\t\t%s_MinorVersion),\\\n\t   _veqRenew(_%s, buf)))\n",
             k, k, k, k, k, k);
}

// Writes the new methods of the side being written (class or metaclass),
// the class's own first, then its reintroduced ones.
void writeMethods(ClassFile *cf) {
    // Keeps new methods whose "class" modifier matches the side being written. In a metaclass run
    // (veqtmeta non-zero) these are class methods; otherwise they are instance methods. Null
    // reintroduced slots are skipped.
    auto wanted = [](Entry *m) { return m->type == VEQTNewMethodE && has(m, "class") == (veqtmeta != 0); };
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (wanted(m))
            writeMethod(cf, m);
    for (unsigned long i = 0; i < cf->reintroduced._length; ++i) {
        Entry *m = cf->reintroduced._buffer[i];
        if (m != nullptr && wanted(m))
            writeMethod(cf, m);
    }
}

// Frees each non-null entry and then the buffer, and empties the sequence, so a second call frees
// nothing.
void freeReintroduced(VEQTEntrySequence *r) {
    for (unsigned long i = 0; i < r->_length; ++i)
        if (r->_buffer[i] != nullptr)
            veqtvqfree(r->_buffer[i], nullptr);
    veqtvqfree(r->_buffer, nullptr);
    r->_buffer = nullptr;
    r->_length = 0;
}

} // namespace

// The order is fixed. The guard opens first, then the DLL block and linkage, then parents and
// types. The reintroduced sequence is fetched before writeClassData and writeMethods, which both
// read it, and freed only after the guard closes. With the global "csc" modifier an error is
// reported and nothing is written.
void writeClass(ClassFile *cf) {
    FILE *out = cf->out;
    Entry *cls = cf->cls;
    // The extension also goes into the guard names of the included parent and metaclass bindings.
    cf->ext = veqtmeta ? "mh" : "h";
    cf->name = orEmpty(cls->name);
    if (veqtgetgatt("csc") != nullptr) {
        veqtmrierror(veqtfilePath, static_cast<long>(cls->line), kMsgOidlInput, ".h");
        return;
    }
    cf->run->abiStyle = veqtgetAbistyle(cls);
    cf->run->nodesc = veqtgetgatt("nodesc") != nullptr;
    veqtincludeOnce(cls, cf->ext, cf->guard);
    vequputf(out, "\n#ifndef %s\n", cf->guard);
    vequputf(out, "#define %s\n\n", cf->guard);
    veqtstrictidl(out);
    // Only class-side files get the "!after" passthru text and the veq.h include.
    if (!veqtmeta) {
        veqtemitPassthru(out, cls, "C.ph", 2, "!after");
        veqtemitPassthru(out, cls, "C.h", 2, "!after");
        vequputs("\n#include <veq.h>\n", out);
    }
    char file[VEQT_PATH_SIZE];
    // file is the lowercase form of the file stem. It names the DLL block and the linkage macros.
    veqtdbcslowercase(veqtfileStem, file);
    if (!takeDllStem(cf, file))
        return;
    setLinkage(cf, file);
    writeTokenResolution(out);

    veqtfullComment(out, "%s", "Define the class name as an object type");
    vequputf(out, "#ifndef %s\n", cf->name);
    vequputf(out, "#define %s VEQObject\n", cf->name);
    vequputs("#endif", out);
    writeComment(out, cls->comment);

    veqtfullComment(out, "%s", "Include Parent Bindings");
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next)
        if (base->entry != nullptr)
            writeInclude(cf, base->entry);

    veqtemitTypes(out, cls->u.cls.nested, cf->table);
    veqtemitPassthru(out, cls, "C.h", 2, "after");
    veqtemitPassthru(out, cls, "C.ph", 2, "after");
    writeVersions(cf);

    cf->reintroduced = veqtGetReintroducedMethods(cls);
    writeClassData(cf);
    writeClassMacros(cf);
    writeMethods(cf);
    writeInheritedMacros(cf);
    writeConstructors(cf);
    // Closes the #ifdef VEQ_DLL_<stem> that setLinkage opened for a dllprivate class.
    if (cf->run->dllMode && has(cls, "dllprivate"))
        vequputf(out, "#endif /*VEQ_DLL_%s */\n", cf->run->dllStem);
    vequputf(out, "\n#endif       /* %s */\n", cf->guard);
    freeReintroduced(&cf->reintroduced);
}

bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

const char *starText() {
    return veqtaddstar ? "*" : "";
}

// A null entry is not a method. New, overridden and override entries are.
bool isMethodEntry(const Entry *entry) {
    return entry != nullptr && (entry->type == VEQTNewMethodE || entry->type == VEQTOverriddenMethodE ||
                                entry->type == VEQTOverrideMethodE);
}

bool returnsVoid(Entry *method) {
    return veqtisvoid(method->u.method.returnType, method->u.method.returnText) != 0;
}

} // namespace veqh
