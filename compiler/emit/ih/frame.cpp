// The frame of an implementation binding: guard, DLL import/export names,
// scope macro, passthru blocks, the usage binding's include, the class-data
// definitions, and the sections of the other writers in their order.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

constexpr const char kPragmaSuspend[] = "#if defined(__KRUC__) && (__KRUC__ >= 300)\n  #pragma info(none)\n#else\n"
                                        "  #if defined(__KRUC__)\n     #pragma checkout(suspend)\n  #endif\n#endif\n\n";
constexpr const char kPragmaResume[] = "#if defined(__KRUC__) && (__KRUC__ >= 300)\n  #pragma info(restore)\n#else\n"
                                       "  #if defined(__KRUC__)\n    #pragma checkout(resume)\n  #endif\n#endif\n\n";

// Whether the DLL stem still has to be looked up (the first class of a
// load), and what was found.
bool g_lookUpDllStem = true;
bool g_dllStemKnown = false;
char *g_dllStem = nullptr;

// The test of the macros that mark the class's own source; the long form
// also names the class this one is the metaclass of.
void sourceTest(ClassState *s, const char *longEnd, const char *shortEnd) {
    Entry *metaFor = s->cls->u.cls.metaFor;
    if (metaFor != nullptr)
        put(s, "#if (defined(%s_Class_Source) || defined(%s_Class_Source) || defined(VEQ_Module_%s_Source))%s",
            nameOf(metaFor), s->className, s->fileStemLower, longEnd);
    else
        put(s, "#if (defined(%s_Class_Source) || defined(VEQ_Module_%s_Source))%s", s->className,
            s->fileStemLower, shortEnd);
}

void writeImportExport(ClassState *s) {
    if (!g_dllStemKnown) {
        s->importExport = veqtstringFmt("%s", "VEQDLLEXPORT");
        return;
    }
    if (has(s->cls, "dllprivate"))
        s->importExport = veqtstringFmt("%s", "");
    else
        s->importExport = veqtstringFmt("VEQ_IMPORTEXPORT_%s_%s", g_dllStem, s->fileStemLower);
    put(s, "\n");
    sourceTest(s, s->dialect->cxx ? "\n" : "\n\n", "\n");
    put(s, "#ifndef VEQ_DLL_%s\n", g_dllStem);
    put(s, "#define VEQ_DLL_%s\n", g_dllStem);
    put(s, "#endif\n#endif\n\n");
}

void writeIncludes(ClassState *s) {
    char guard[VEQT_EMIT_TEXT_SIZE];
    put(s, "\n#ifndef %s\n", veqtincludeOnce(s->cls, s->dialect->usageExt, guard));
    put(s, "#include \"%s.%s\"\n", veqtfileStem, s->dialect->usageExt);
    put(s, "#endif\n");
    put(s, "#include <veqcsr.h>\n");
    if (!s->dialect->cxx)
        put(s, "%s", kPragmaSuspend);
}

// The class's passthru block for the binding at the position; the C++
// binding takes the C binding's block when it has none and "passih" is set.
void writePassthru(ClassState *s, const char *position) {
    char key[16];
    std::snprintf(key, sizeof key, "C.%s", s->dialect->key);
    if (!veqtemitPassthru(s->out, s->cls, key, 2, position) && s->dialect->cxx && veqtgetgatt("passih") != nullptr)
        veqtemitPassthru(s->out, s->cls, "C.ih", 2, position);
}

void writeClassData(ClassState *s) {
    veqtfullComment(s->out, "Init ClassData Structures");
    segmentPragma(s, kSegDefault);
    put(s, "struct %sClassDataStructure %s VEQDLINK %sClassData = {0};\n", s->className, s->importExport,
        s->className);
    segmentPragma(s, kSegMetadata);
    put(s, "struct %sCClassDataStructure %s VEQDLINK %sCClassData = {0};\n\n", s->className, s->importExport,
        s->className);
}

} // namespace

// The stem belongs to the compile that found it; it is not freed here.
void resetLibraryState() {
    g_lookUpDllStem = true;
    g_dllStemKnown = false;
    g_dllStem = nullptr;
}

void writeClass(ClassState *s) {
    char guard[VEQT_EMIT_TEXT_SIZE];
    veqtincludeOnce(s->cls, s->dialect->key, guard);
    put(s, "\n#ifndef %s\n", guard);
    put(s, "#define %s\n\n", guard);

    if (g_lookUpDllStem) {
        char *stem = veqtDllStem(veqtclassList);
        if (stem == VEQT_DLLSTEM_CONFLICT)
            return;
        if (stem != nullptr) {
            g_dllStemKnown = true;
            g_dllStem = stem;
        }
        g_lookUpDllStem = false;
    }
    writeImportExport(s);
    if (s->dialect->cxx)
        put(s, "%s", kPragmaSuspend);

    veqtfullComment(s->out, "Set the scope of method functions");
    put(s, s->dialect->cxx ? "#ifndef VEQ_Scope\n#define VEQ_Scope static \n#endif\n"
                           : "#ifndef VEQ_Scope\n#define VEQ_Scope static\n#endif\n");
    writePassthru(s, "!after");
    writeIncludes(s);
    writePassthru(s, "after");
    writeInstanceData(s);
    if (s->dialect->cxx)
        writeMethodMacros(s);

    veqtfullComment(s->out, "-- Primary Implementation File Support");
    sourceTest(s, "\n\n", "\n\n");
    put(s, "#ifndef %sMethodDebug\n", s->className);
    put(s, "   #define %sMethodDebug(c,m) VEQMethodDebug(c,m)\n", s->className);
    put(s, "#endif  /* %sMethodDebug */\n\n", s->className);

    put(s, "static void VEQLINK __veqC_%s_classInit(VEQClass %scls);\n\n", s->className, cxxStar(s));
    if (s->classUninit != nullptr)
        put(s, "static void VEQLINK %s%s(VEQClass %scls);\n\n", s->prefix, s->classUninit, cxxStar(s));

    writeClassData(s);
    veqtfullComment(s->out, "Identifiers");
    writeIdentifiers(s);
    segmentPragma(s, kSegDefault);

    writeOverrideDeclarations(s);
    writeNewMethodDeclarations(s);
    if (s->kernelBoot)
        writeApplyStubs(s);
    writeAttributeFunctions(s);
    writeSpecialMethodSupport(s);

    veqtfullComment(s->out, "-- Routines and Structures to create the class object");
    writeClassTables(s);
    segmentPragma(s, kSegDefault);
    veqtfullComment(s->out, "Class Creation and Initialization");
    writeClassInit(s);

    if (s->dialect->cxx) {
        put(s, "%s", kPragmaResume);
        put(s, "\n\n#endif /* Primary Implementation Support */\n");
        put(s, "\n#endif       /* %s */\n", guard);
        return;
    }
    put(s, "#endif       /* Primary Implementation Support */\n");
    put(s, "%s", kPragmaResume);
    put(s, "#endif       /* %s */\n", guard);
}

} // namespace veqih
