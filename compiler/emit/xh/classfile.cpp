// The frame of a class's C++ usage binding: guard, versions, passthru, the
// parents' and metaclass's bindings, the class API behind its own guard,
// the wrapper class, the name-lookup support and the closing guard.
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

// The DLL stem, looked up at the first class of the run. False when the
// classes name different DLLs (error 277 was reported).
bool takeDllStem(ClassFile *cf) {
    RunState *run = cf->run;
    if (!run->firstClass)
        return true;
    char *stem = veqtDllStem(veqtclassList);
    if (stem == VEQT_DLLSTEM_CONFLICT) {
        run->firstClass = false;
        return false;
    }
    if (stem != nullptr) {
        run->dllMode = true;
        run->dllStem = stem;
    }
    return true;
}

// A class private to its DLL is fenced as a whole, API and C++ class, so
// that the fence nests with the API's guard.
bool isDllPrivate(ClassFile *cf) {
    return cf->run->dllMode && has(cf->cls, "dllprivate");
}

// The linkage text before the class-creation procedure and the class data;
// the first class of the run also writes the DLL's import/export block.
void setLinkage(ClassFile *cf, const char *file) {
    RunState *run = cf->run;
    if (run->firstClass && run->dllMode)
        veqemitWriteDllBlock(cf->out, run->dllStem, file);
    run->firstClass = false;
    if (run->dllMode) {
        if (has(cf->cls, "dllprivate"))
            run->linkage[0] = '\0';
        else
            std::snprintf(run->linkage, sizeof run->linkage, "VEQ_IMPORTEXPORT_%s_%s", run->dllStem, file);
        return;
    }
    std::snprintf(run->linkage, sizeof run->linkage,
                  "\n#if defined(VEQ_Module_%s_Source)\n    VEQDLLEXPORT\n#else\n    VEQDLLIMPORT\n#endif\n", file);
}

// The passthru block of the class for C++ at the position, else (with the
// global modifier "passh") its block for C.
void writePassthru(ClassFile *cf, const char *position) {
    if (!veqtemitPassthru(cf->out, cf->cls, "C.xh", 2, position) && veqtgetgatt("passh") != nullptr)
        veqtemitPassthru(cf->out, cf->cls, "C.h", 2, position);
}

// The include block of another class's binding, guarded by that binding's
// own guard.
void writeInclude(FILE *out, const char *guard, const char *stem) {
    vequputf(out, "#ifndef %s\n", guard);
    vequputs("#ifdef VEQLOCALINCLUDES\n", out);
    vequputf(out, "#include \"%s.xh\"\n", stem);
    vequputs("#else\n", out);
    vequputf(out, "#include <%s.xh>\n", stem);
    vequputs("#endif\n", out);
    vequputs("#endif\n", out);
}

void writeParents(ClassFile *cf) {
    if (cf->cls->u.cls.bases == nullptr)
        return;
    vequputs("\n/* Parents */\n", cf->out);
    for (Mlist *base = cf->cls->u.cls.bases; base != nullptr; base = base->next) {
        if (base->entry == nullptr)
            continue;
        char guard[VEQT_EMIT_TEXT_SIZE];
        writeInclude(cf->out, veqtincludeOnce(base->entry, "xh", guard), orEmpty(veqtpclsfilename(base->entry)));
    }
}

bool sameText(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

void writeMetaclass(ClassFile *cf) {
    Entry *meta = cf->cls->u.cls.meta;
    if (meta == nullptr)
        return;
    const char *stem = veqtgetatt(meta, "filestem");
    vequputs("\n/* Metaclass */\n", cf->out);
    if (sameText(stem, veqtfileStem))
        return;
    char guard[VEQT_EMIT_TEXT_SIZE];
    writeInclude(cf->out, veqtincludeOnce(meta, cf->ext, guard), orEmpty(stem));
}

bool isNamed(const char *name, const char *root) {
    return std::strcmp(name, root) == 0;
}

void writeUsefulDefs(ClassFile *cf) {
    FILE *out = cf->out;
    vequputs("\n/* Useful C++ VEQ defs */\n", out);
    if (isNamed(cf->name, "VEQObject")) {
        vequputs("#include <veq.xh>\n", out);
    } else if (!isNamed(cf->name, "VEQClass") && !isNamed(cf->name, "VEQClassMgr")) {
        vequputs("#include <veqcls.xh>\n", out);
        vequputs("#include <veqcm.xh>\n", out);
    }
    Entry *metaFor = cf->cls->u.cls.metaFor;
    if (metaFor != nullptr) {
        const char *of = orEmpty(metaFor->name);
        veqtfullComment(out, "-- %s is a metaclass for %s. Make sure %s is known.", cf->name, of, of);
        vequputf(out, "class %s;\n\n", of);
    }
}

// Up to the class API's types. False when the classes of the run name
// different DLLs: the class ends there.
bool writeApiHead(ClassFile *cf) {
    FILE *out = cf->out;
    bool stemTaken = takeDllStem(cf);
    if (stemTaken && isDllPrivate(cf))
        vequputf(out, "#ifdef VEQ_DLL_%s\n", cf->run->dllStem);
    vequputf(out, "\n#ifndef %s_API\n", cf->name);
    vequputf(out, "#define %s_API", cf->name);
    veqtfullComment(out, "%s", "-- The Class API");
    if (!stemTaken)
        return false;
    char file[VEQT_PATH_SIZE];
    veqtdbcslowercase(veqtfileStem, file);
    setLinkage(cf, file);
    veqtemitPredefinedTypeCode(out);
    veqtemitTypes(out, cf->cls->u.cls.nested, cf->table);
    writePassthru(cf, "after");
    return true;
}

} // namespace

void writeClass(ClassFile *cf) {
    FILE *out = cf->out;
    Entry *cls = cf->cls;
    cf->ext = veqtmeta ? "mxh" : "xh";
    veqtincludeOnce(cls, cf->ext, cf->guard);
    vequputf(out, "\n#ifndef %s\n", cf->guard);
    vequputf(out, "#define %s\n\n", cf->guard);
    // The comment is text, not a format: written as veqtfullComment would
    // write it, without the cut at the formatting buffer's size.
    if (cls->comment != nullptr && cls->comment[0] != '\0')
        veqtoidlComment(out, 0, 0, 'c', cls->comment);
    vequputf(out, "\n#define %s_MajorVersion %s\n", cf->name, orEmpty(veqtmajorVersion));
    vequputf(out, "#define %s_MinorVersion %s\n", cf->name, orEmpty(veqtminorVersion));
    vequputf(out, "class %s;\n", cf->name);
    if (cls->comment != nullptr && cls->comment[0] != '\0')
        veqtoidlComment(out, 0, 0, 'c', cls->comment);
    writePassthru(cf, "!after");
    writeParents(cf);
    writeMetaclass(cf);
    writeUsefulDefs(cf);
    if (!writeApiHead(cf))
        return;
    writeClassData(cf);
    writeProcedureTypedefs(cf);
    writeWrapperClass(cf);
    writeNameLookup(cf);
    if (isDllPrivate(cf))
        vequputf(out, "#endif /* VEQ_DLL_%s */\n", cf->run->dllStem);
    vequputf(out, "\n#endif       /* %s */\n", cf->guard);
}

bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

bool isMethodEntry(const Entry *entry) {
    return entry != nullptr && (entry->type == VEQTNewMethodE || entry->type == VEQTOverriddenMethodE ||
                                entry->type == VEQTOverrideMethodE);
}

bool returnsVoid(Entry *method) {
    return veqtisvoid(method->u.method.returnType, method->u.method.returnText) != 0;
}

void writeComment(FILE *out, const char *comment) {
    if (comment != nullptr && comment[0] != '\0')
        veqtoidlComment(out, 0, 0, 'c', comment);
    else
        vequputs("\n", out);
}

Entry *vaListArgument(Entry *method) {
    if (!method->u.method.isVaList)
        return nullptr;
    Entry *last = method->u.method.args;
    while (last != nullptr && last->u.decl.next != nullptr)
        last = last->u.decl.next;
    return last;
}

} // namespace veqxh
