// The static tables from which the kernel builds the class: parents and
// direct-init classes, new methods, overrides, initializers, special
// overrides, inherited selections and migrated methods, the class
// variables, the class-initialisation block and the class details.
#include "ih.h"

#include <cstring>

namespace veqih {
namespace {

// These bits are ORed into the init block's constFlags word by constFlags; kFlagAbiStyle1 is
// always set.
constexpr uint32_t kFlagAbstract = 0x2;
constexpr uint32_t kFlagAbiStyle1 = 0x4;
constexpr uint32_t kFlagRegisterAccess = 0x4000;
constexpr uint32_t kFlagFastInit = 0x10000;
constexpr uint32_t kFlagIdlCall = 0x20000;
constexpr uint32_t kFlagUnsharedMeta = 0x40000;

// Filled in turn by the table writers and read by writeClassInitBlock and writeClassDetails. A
// zero count means that table was not emitted and its pointer field is written as 0.
struct Counts {
    int numParents;
    int numDirectInit;
    int numNewMethods;
    int numOverrides;
    int numNewInitializers;
    int numOvInitializers;
    int numSelections;
    int numMigrated;
    bool hasSpecialOverrides;
};

// A row that names the class's identifier of a method.
void putRegId(ClassState *s, const char *name) {
    // For class K and method m this emits "&(__veqC_K_regIdsArray[__veqC_K_regIds_m]), ".
    put(s, "&(__veqC_%s%s[", s->className, "_regIdsArray");
    put(s, "__veqC_%s_regIds_%s", s->className, name);
    put(s, "]), ");
}

// Starts a table before its first row, separates the later rows.
void rowStart(ClassState *s, bool first, Segment segment, const char *type, const char *suffix) {
    if (first) {
        segmentPragma(s, segment);
        put(s, "%s __veqC_%s%s[] = {\n", type, s->className, suffix);
    } else {
        put(s, ",\n");
    }
}

// Counts every base. It emits a parent array with one NULL per base for NewClass to fill at run
// time, and a parentMtabs array of the same length.
void writeParents(ClassState *s, Counts *c) {
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next)
        ++c->numParents;
    if (c->numParents > 0) {
        segmentPragma(s, kSegMetadata);
        put(s, "static VEQClass *%s __veqC_%s_parentArray[] = {\n", cxxStar(s), s->className);
        for (int i = 0; i < c->numParents; ++i)
            put(s, "\tNULL,\n");
        // The two closings differ only by a blank line for C++.
        put(s, s->dialect->cxx ? "};\n\n" : "};\n");
        put(s, "void * __veqC_%s_parentMtabs[%d];\n\n", s->className, c->numParents);
    }
    if (s->needDirectInitArray) {
        segmentPragma(s, kSegMetadata);
        put(s, "static VEQClass *%s __veqC_%s_directinitArray[] = {\n", cxxStar(s), s->className);
        for (unsigned long i = 0; i < s->directInit._length; ++i)
            put(s, "NULL, \n");
        put(s, "\n};\n");
        // numDirectInit is set only when the direct-init array is written. Otherwise it stays 0,
        // and the init block falls back to the parent array.
        c->numDirectInit = static_cast<int>(s->directInit._length);
    }
}

// The kind is 4 for "init", 2 for "nonstatic" and 6 for both, ORed with the method's _veqHasMPlan
// macro. A kernel-boot build names the RD and AP functions and no method info. Any other build
// names the apply stub and the method-info value. The row ends with the address of the method's
// class-data slot.
void writeNewMethodRow(ClassState *s, Entry *m) {
    long kind = 0;
    bool init = has(m, "init");
    bool nonstatic = has(m, "nonstatic");
    if (init && nonstatic)
        kind = 6;
    else if (init)
        kind = 4;
    else if (nonstatic)
        kind = 2;
    const char *n = nameOf(m);
    put(s, "\t{");
    put(s, "  (%ld | %s%s_veqHasMPlan), ", kind, s->prefix, n);
    put(s, "0, ");
    put(s, "(veqMToken)0, ");
    put(s, "(veqMethodPtr)%s%s, ", s->prefix, n);
    if (s->kernelBoot) {
        put(s, "\n\t   (veqMethodPtr)veqRD_%s%s, ", s->prefix, n);
        put(s, "(veqMethodPtr)veqAP_%s%s, \n\t  ", s->prefix, n);
        put(s, "\n\t   0, ");
    } else {
        put(s, "\n\t   0, ");
        put(s, "(veqMethodPtr)%s%s_veqApplyStubValue, ", s->prefix, n);
        put(s, "\n\t   (veqMethodInfo *) %s%s_veqMethodInfoValue, ", s->prefix, n);
    }
    put(s, "&%sClassData.%s, ", s->className, n);
    put(s, "0, ");
    put(s, "1 }");
}

// Overrides and procedures stay out of the new-method table; procedures get their slot in
// classInit instead.
bool isTableMethod(Entry *m) {
    return m->type != VEQTOverrideMethodE && !isProcedure(m);
}

// Own methods come first, then the non-null reintroduced ones. numNewMethods counts across both,
// so they form one table.
void writeNewMethods(ClassState *s, Counts *c) {
    auto row = [s, c](Entry *m) {
        if (!isTableMethod(m))
            return;
        rowStart(s, c->numNewMethods == 0, kSegMetadata, "veqMethodDefn", "_newNDMethodsArray");
        writeNewMethodRow(s, m);
        ++c->numNewMethods;
    };
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        row(m);
    for (unsigned long i = 0; i < s->reintroduced._length; ++i)
        if (s->reintroduced._buffer[i] != nullptr)
            row(s->reintroduced._buffer[i]);
    if (c->numNewMethods > 0)
        put(s, "\n};\n\n");
}

// Keeps the name of an override of VEQObject's veqInit or veqUninit.
void noteLegacy(ClassState *s, Entry *m) {
    if (!sameText(nameOf(m->u.method.ownerClass), "VEQObject"))
        return;
    char **slot = sameText(m->name, "veqInit") ? &s->legacyInit : sameText(m->name, "veqUninit") ? &s->legacyUninit
                                                                                                    : nullptr;
    if (slot == nullptr)
        return;
    veqtvqfree(*slot, nullptr);
    *slot = veqtstringFmt("%s%s", s->prefix, nameOf(m));
}

void writeOverrides(ClassState *s, Counts *c) {
    const char *k = s->className;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        // Initializers, assignment methods and "select" overrides are left out. Selections go to
        // the inherited-selections table.
        if (!isOverrideMethod(m) || isInitializerMethod(m) || isAssignmentMethod(m) || has(m, "select"))
            continue;
        const char *n = nameOf(m);
        rowStart(s, c->numOverrides == 0, kSegMetadata, "static veqOverrideMethod_t2", "_overridesArray");
        put(s, "{ ");
        putRegId(s, n);
        // The pcall pointer and resolver appear only when VEQPCALL<class>_<method> is defined;
        // otherwise both are 0.
        put(s, "\n#ifdef VEQPCALL%s_%s", k, n);
        put(s, "\n   (veqMethodPtr*)&%s_pcall_%s_resolved, ", k, n);
        put(s, "\n   (veqMethodPtr)%s_pcallResolve_%s, ", k, n);
        put(s, "\n#else");
        put(s, "\n   (veqMethodPtr*)0, ");
        put(s, "\n   (veqMethodPtr)0, ");
        put(s, "\n#endif\n");
        put(s, "(veqMethodPtr)%s%s }", s->prefix, n);
        noteLegacy(s, m);
        ++c->numOverrides;
    }
    if (c->numOverrides > 0)
        put(s, "\n};\n\n");
}

// Each row holds the method's identifier address followed by two zeros.
void writeInitializerRow(ClassState *s, Entry *m) {
    put(s, "  { ");
    put(s, "&(__veqC_%s%s[", s->className, "_regIdsArray");
    put(s, "__veqC_%s_regIds_%s", s->className, nameOf(m));
    put(s, "]),\n  ");
    put(s, "  0, 0 ");
    put(s, "  }");
}

// New initializers come from s->initializers in order. Override initializers are override methods
// marked "init" that are neither initializer nor assignment methods. Both tables go in the
// constant segment.
void writeInitializerSymbols(ClassState *s, Counts *c) {
    for (int i = 0; i < s->initializerCount; ++i) {
        rowStart(s, i == 0, kSegConstant, "static veqInitSymbols", "_newInitializerSymbolsArray");
        writeInitializerRow(s, s->initializers[i]);
        ++c->numNewInitializers;
    }
    if (c->numNewInitializers > 0)
        put(s, "\n};\n\n");
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (m->type != VEQTOverrideMethodE || !has(m, "init") || isInitializerMethod(m) || isAssignmentMethod(m))
            continue;
        rowStart(s, c->numOvInitializers == 0, kSegConstant, "static veqInitSymbols", "_ovInitializerSymbolsArray");
        writeInitializerRow(s, m);
        ++c->numOvInitializers;
    }
    if (c->numOvInitializers > 0)
        put(s, "\n};\n\n");
}

// Writes one row for each nonzero override flag, in kSpecialNames order. The table carries no
// count; the matching kSpecialFlags bits go into constFlags.
void writeSpecialOverrides(ClassState *s, Counts *c) {
    for (int i = 0; i < kSpecialCount; ++i)
        c->hasSpecialOverrides = c->hasSpecialOverrides || s->overrideFlags[i] != 0;
    if (!c->hasSpecialOverrides)
        return;
    put(s, "static veqSpecialOverrides __veqC_%s%s[] = {\n", s->className, "_specialOverridesArray");
    for (int i = 0; i < kSpecialCount; ++i)
        if (s->overrideFlags[i])
            put(s, "  {0, 0, (veqMethodPtr)%s%s },\n", s->prefix, kSpecialNames[i]);
    put(s, "};\n\n");
}

void writeSelections(ClassState *s, Counts *c) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (!isOverrideMethod(m) || !has(m, "select"))
            continue;
        // A result of 0 means the named parent was not found. The error is reported and the row is
        // still written with parent 0.
        int parent = veqtParentNumFromName(s->cls, veqtgetatt(m, "select"));
        if (parent == 0)
            veqtmrierror(veqtfilePath, static_cast<long>(m->line), kMsgSelectParent, nameOf(m));
        rowStart(s, c->numSelections == 0, kSegConstant, "static veqInheritedMethod_t2", "_inheritedSelectionsArray");
        put(s, s->dialect->cxx ? "{    " : "{ ");
        putRegId(s, nameOf(m));
        put(s, "%d, ", parent);
        put(s, "0 }\n");
        ++c->numSelections;
    }
    if (c->numSelections > 0)
        put(s, "};\n\n");
}

// True when the class's value under the method's name lists "migrate", or when any own method of
// that name has the "migrate" attribute.
bool isMigrated(ClassState *s, const char *name) {
    if (listHolds(valueOf(s->cls, name), "migrate"))
        return true;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (sameText(m->name, name) && has(m, "migrate"))
            return true;
    return false;
}

void writeMigrated(ClassState *s, Counts *c) {
    const char *k = s->className;
    // Walks the inherited methods. Each migrated one gets its identifier address and the address
    // of its class-data slot.
    for (InheritedMethodNode *node = s->inherited; node != nullptr; node = node->next) {
        const char *n = nameOf(node->method);
        if (!isMigrated(s, n))
            continue;
        if (c->numMigrated == 0)
            put(s, "static veqMigratedMethod_t2 __veqC_%s%s[] = {\n", k, "_migratedMethodsArray");
        else
            put(s, ",\n");
        put(s, "\t{ &(__veqC_%s%s[", k, "_regIdsArray");
        put(s, "__veqC_%s_regIds_%s", k, n);
        put(s, "]), ");
        put(s, "&(%sClassData.%s), ", k, n);
        put(s, "0} ");
        ++c->numMigrated;
    }
    if (c->numMigrated > 0)
        put(s, "\n};\n\n");
}

// Declares the allocate and deallocate hooks and writes classVars1. It also declares
// resolvedInits, sized by initializerCount, and the resolved-token structure. The
// unshared-variables pointer is named differently in C (with CIB_) and C++, and
// writeClassInitBlock must use the same name.
void writeClassVariables(ClassState *s) {
    const char *k = s->className;
    if (s->classAllocate != nullptr)
        put(s, "VEQ_Scope void * VEQLINK %s(VEQClass %scls, size_t size);\n", s->classAllocate, cxxStar(s));
    if (s->classDeallocate != nullptr)
        put(s, "VEQ_Scope void VEQLINK %s(void *addr, size_t size);\n", s->classDeallocate);
    TypeCode data = s->cls->u.cls.dataTypeCode;
    // Falls back to 1 when the class has no data type code.
    int alignment = data != nullptr ? veqttcAlignment(data, nullptr) : 1;
    segmentPragma(s, kSegMetadata);
    put(s, "static veqClassVars1 __veqC_%s_classVars1 = {\n", k);
    put(s, "\t1,\t\t/* layoutVersion */\n");
    put(s, "\t(void *)NULL,\t/* extension */\n");
    if (s->hasData)
        put(s, "\tsizeof(%sData),\t/* dataSize */\n", k);
    else
        put(s, "\t0,\t/* dataSize */\n");
    // dataSize is sizeof(KData) only when the class has data, and 0 otherwise.
    put(s, "\t%d,\t\t/* type code dataAlignment */\n", alignment);
    put(s, "\t(veqMethodPtr)%s,\t/* classAllocate */\n", s->classAllocate != nullptr ? s->classAllocate : "0");
    put(s, "\t(veqMethodPtr)%s\t/* classDeallocate */\n", s->classDeallocate != nullptr ? s->classDeallocate : "0");
    put(s, "};\n\n");
    segmentPragma(s, kSegMetadata);
    if (s->initializerCount > 0)
        put(s, "static veqMethodProc * __veqC_%s_resolvedInits[%d];\n", k, s->initializerCount);
    if (s->dialect->cxx) {
        // C++ has no tentative definitions: the class information is
        // declared extern before the block that points at it.
        put(s, "static struct %sClassDataStructure __veqC_%s_resolvedMTokens;\n", k, k);
        segmentPragma(s, kSegDefault);
        put(s, "static void * __veqC_%s_unsharedClassVariablesPtr = 0;\n", k);
        put(s, "extern veq3ClassInfoStruct __veqC_%s_ClassInfo; /* C++ forward reference */\n\n", k);
        // Returns early so the C forms below are not also written.
        return;
    }
    put(s, "static struct %sClassDataStructure __veqC_%s_resolvedMTokens;\n\n", k, k);
    segmentPragma(s, kSegDefault);
    put(s, "static void * __veqC_%s_CIB_unsharedClassVariablesPtr = 0;\n", k);
    // In C this is a tentative definition, which writeClassDetails completes with an initializer.
    put(s, "veq3ClassInfoStruct __veqC_%s_ClassInfo; /* C forward reference */\n\n", k);
}

// Example: an abstract class with fast init and nothing else gives 0x4 | 0x2 | 0x10000 = 0x10006.
uint32_t constFlags(ClassState *s) {
    uint32_t flags = kFlagAbiStyle1;
    if (has(s->cls, "abstractclass"))
        flags |= kFlagAbstract;
    for (int i = 0; i < kSpecialCount; ++i)
        if (s->overrideFlags[i])
            flags |= kSpecialFlags[i];
    // The register-access bit is set only when the "dataaccess" attribute equals "register".
    if (sameText(veqtgetatt(s->cls, "dataaccess"), "register"))
        flags |= kFlagRegisterAccess;
    if (s->fastInit)
        flags |= kFlagFastInit;
    if (veqtclassIdlCall)
        flags |= kFlagIdlCall;
    if (s->unsharedMeta)
        flags |= kFlagUnsharedMeta;
    return flags;
}

// Fields are written in the fixed order of the VEQ_CIB initializer. Each table pointer is 0 when
// its count is 0, so the block never names an array that was not emitted.
void writeClassInitBlock(ClassState *s, const Counts &c) {
    const char *k = s->className;
    segmentPragma(s, kSegConstant);
    bool cxx = s->dialect->cxx;
    put(s, cxx ? "static VEQ_CIB %s_ClassInitBlock = {\n" : "VEQ_CIB %s_ClassInitBlock = {\n", k);
    put(s, "\t1,\t/* layoutVersion */\n");
    put(s, "\t&__veqC_%s_classVars1,\n", k);
    put(s, cxx ? "\t&__veqC_%s_unsharedClassVariablesPtr,\t/* unsharedVars */\n"
               : "\t&__veqC_%s_CIB_unsharedClassVariablesPtr,\t/* unsharedVars */\n",
        k);
    put(s, "\t%s_MajorVersion,\n", k);
    put(s, "\t%s_MinorVersion,\n", k);
    put(s, "\t0x%X,\t/* constFlags */\n", constFlags(s));
    // inheritVars carries the same directMask that selects parents in the parent resolution.
    put(s, "\t0x%X,\t/* inheritVars */\n", s->directMask);
    // With a metaclass this starts as NULL and NewClass assigns it before building the class.
    if (s->cls->u.cls.meta != nullptr)
        put(s, "\tNULL,\t/* classMeta */\n");
    else
        put(s, cxx ? "\t(VEQClass**)0,\t/* classMeta */\n" : "\t0,\t/* classMeta */\n");
    put(s, "\t(veqMethodPtr) __veqC_%s_classInit,\t/* classInit */\n", k);
    if (s->classUninit != nullptr)
        put(s, "\t(veqMethodPtr) %s%s,\t/* classUninit */\n", s->prefix, s->classUninit);
    else
        put(s, "\t(veqMethodPtr) 0,\t/* classUninit */\n");
    put(s, "\t(veqMethodPtr) %s,\t/* legacyInit */\n", s->legacyInit != nullptr ? s->legacyInit : "0");
    put(s, "\t(veqMethodPtr) %s,\t/* legacyUninit */\n", s->legacyUninit != nullptr ? s->legacyUninit : "0");
    put(s, "\t(veqMethodPtr) 0,\t/* udaAssign */\n");
    put(s, "\t(veqMethodPtr) 0,\t/* udaConstAssign */\n");
    // With public and private data, the offset is that of veqProtectedPrivateData within KData.
    // With public data only, it is the size of the public data. Otherwise it is 0.
    if (s->hasPublic && s->hasPrivate)
        put(s, cxx ? "\t(long)((void*)(&((%sData*)0)->veqProtectedPrivateData)), /* protectedDataOffset */\n"
                   : "\t(long)(&(((%sData*)0)->veqProtectedPrivateData)), /* protectedDataOffset */\n",
            k);
    else if (s->hasPublic)
        put(s, "\tsizeof(veqTPD_%s_PublicData), /* protectedDataOffset */\n", k);
    else
        put(s, "\t0,\t/* protectedDataOffset */\n");
    put(s, "\t0,\t/* numEmbeddedObjs */\n");
    put(s, "\t0,\t/* embeddedObjs */\n");
    put(s, "\t%d,\t/* numRegIds */\n", s->numRegIds);
    put(s, "\t__veqC_%s%s,\t/* regIds */\n", k, "_regIdsArray");
    // Counts the token entries after the leading class-object pointer. Example: one pointer plus
    // five tokens with no padding gives 5.
    put(s, cxx ? "\t((sizeof(struct %sClassDataStructure) - sizeof(VEQClass *))/sizeof(veqMToken)),\t/* "
                 "numClassDataEntries */\n"
               : "\t(sizeof(struct %sClassDataStructure) - sizeof(VEQClass *))/sizeof(veqMToken),\t/* "
                 "numClassDataEntries */\n",
        k);
    put(s, "\t(veqClassDataStructurePtr)&%sClassData,\n", k);
    put(s, "\t(veqCClassDataStructurePtr)&%sCClassData,\n", k);
    put(s, "\t&__veqC_%s_ClassInfo,\n", k);
    put(s, "\t%d,\t/* numParents */\n", c.numParents);
    if (c.numParents > 0)
        put(s, "\t(VEQClass**%s)__veqC_%s_parentArray,\t/* parents */\n", cxxStar(s), k);
    else
        put(s, "\t0,\t/* parents */\n");
    // Without a direct-init array, the count and pointer fall back to the parents.
    put(s, "\t%d,\t/* numDirectInitClasses */\n", c.numDirectInit != 0 ? c.numDirectInit : c.numParents);
    if (c.numDirectInit != 0)
        put(s, "\t(VEQClass**%s)__veqC_%s_directinitArray,\t/* directInitClasses */\n", cxxStar(s), k);
    else if (c.numParents > 0)
        put(s, "\t(VEQClass**%s)__veqC_%s_parentArray,\t/* directInitClasses */\n", cxxStar(s), k);
    else
        put(s, "\t0,\t/* directInitClasses */\n");
    put(s, "\t%d,\t/* numNewInitializers */\n", c.numNewInitializers);
    if (c.numNewInitializers > 0)
        put(s, "\t__veqC_%s%s,\t/* newInitializerSymbols */\n", k, "_newInitializerSymbolsArray");
    else
        put(s, "\t0,\t/* newInitializerSymbols */\n");
    put(s, "\t%d,\t/* numOvInitializers */\n", c.numOvInitializers);
    if (c.numOvInitializers > 0)
        put(s, "\t__veqC_%s%s,\t/* ovInitializerSymbols */\n", k, "_ovInitializerSymbolsArray");
    else
        put(s, "\t0,\t/* ovInitializerSymbols */\n");
    if (c.hasSpecialOverrides)
        put(s, "\t__veqC_%s%s,\t/* special overrides */\n", k, "_specialOverridesArray");
    else
        put(s, "\t0,\t/* special overrides */\n");
    if (c.numNewMethods > 0) {
        // maxNDMethods is the number of rows in the new-method table.
        put(s, "\t%d,\t/* maxNDMethods */\n", c.numNewMethods);
        put(s, "\t__veqC_%s%s,\t/* newNDMethods */\n", k, "_newNDMethodsArray");
    } else {
        put(s, "\t0,\t/* maxNDMethods */\n");
        put(s, "\t0,\t/* newNDMethods */\n");
    }
    put(s, "\t%d,\t/* numOverrides */\n", c.numOverrides);
    if (c.numOverrides > 0)
        put(s, "\t__veqC_%s%s,\t/* overrides */\n", k, "_overridesArray");
    else
        put(s, "\t0,\t/* overrides */\n");
    put(s, "\t%d,\t/* numInheritedSelections */\n", c.numSelections);
    if (c.numSelections > 0)
        put(s, "\t__veqC_%s%s,\t/* inheritedSelections */\n", k, "_inheritedSelectionsArray");
    else
        put(s, "\t0,\t/* inheritedSelections */\n");
    put(s, "\t%d,\t/* numMigratedMethods */\n", c.numMigrated);
    if (c.numMigrated > 0)
        put(s, "\t__veqC_%s%s,\t/* migrated methods */\n", k, "_migratedMethodsArray");
    else
        put(s, cxx ? "\t0 \t/* migratedMethods */\n" : "\t0 \t/* migrated methods */\n");
    put(s, cxx ? "};\t/* CIB */\n" : "};\t/* CIB */\n\n");
}

// Same root-class test as in the class-initialisation code, defined again in this file's anonymous
// namespace.
bool isRootClass(const char *name) {
    return sameText(name, "VEQObject") || sameText(name, "VEQClass") || sameText(name, "VEQClassMgr");
}

void writeClassDetails(ClassState *s, const Counts &c) {
    const char *k = s->className;
    // Only root classes in C get the CIB_Name alias.
    if (isRootClass(k) && !s->dialect->cxx)
        put(s, "#define %sCIB_Name %s_ClassInitBlock\n\n", k, k);
    segmentPragma(s, kSegMetadata);
    put(s, "static veq3ClassDetails __veqC_%s_ClassDetails = {\n", k);
    put(s, "\t(veqMethodTabPtr)NULL,\t/* mtab */\n");
    // parentMtabs is named only when writeParents emitted it, that is when there is at least one
    // base.
    if (c.numParents > 0)
        put(s, "\t(veqMethodTabPtr *)__veqC_%s_parentMtabs,\t/* parentMtabs */\n", k);
    else
        put(s, "\t(veqMethodTabPtr *)0,\t/* parentMtabs */\n");
    put(s, s->dialect->cxx ? "\t&%s_ClassInitBlock,\t/* ClassInitBlock address */\n"
                           : "\t&%s_ClassInitBlock,\t/* CIB pointer */\n",
        k);
    put(s, "\t(veqTD_veqRenewNoInitNoZeroThunk)0,\t/* veqRenewNoInitNoZeroThunk */\n");
    put(s, "\t(long)0,\t/* instanceSize */\n");
    if (s->initializerCount > 0)
        put(s, "\t__veqC_%s_resolvedInits,\t/* resolvedInits */\n", k);
    else
        put(s, "\t(veqMethodProc**)NULL,\t/* resolvedInits */\n");
    put(s, "\t(veqClassDataStructure *)&__veqC_%s_resolvedMTokens,\t/* resolvedMTokens */\n", k);
    put(s, "\t{0,0,0,0},\t/* initCtrl */\n");
    put(s, "\t{0,0,0,0},\t/* destructCtrl */\n");
    put(s, "\t{0,0,0,0},\t/* assignCtrl */\n");
    put(s, "\t(long)1,\t/* layoutVersion */\n");
    put(s, "\t(void*)NULL,\t/* extension */\n");
    put(s, "\t(veqDToken)NULL,\t/* publicDataToken */\n");
    put(s, "\t(veqDToken)NULL,\t/* protectedDataToken */\n");
    put(s, "};\n");
    segmentPragma(s, kSegDefault);
    // Not static, so it matches the forward reference written by writeClassVariables.
    put(s, "veq3ClassInfoStruct __veqC_%s_ClassInfo = {\n", k);
    put(s, "\t0,\t/* classObject */\n");
    put(s, "\t&__veqC_%s_ClassDetails\t/* class details */\n};\n\n", k);
}

} // namespace

// The order matters. The table writers fill Counts before the init block reads it. writeOverrides
// sets the legacy names the block uses. writeClassVariables declares the symbols the block and
// details point at. The details take the block's address.
void writeClassTables(ClassState *s) {
    Counts c = {};
    writeParents(s, &c);
    writeNewMethods(s, &c);
    writeOverrides(s, &c);
    writeInitializerSymbols(s, &c);
    writeSpecialOverrides(s, &c);
    writeSelections(s, &c);
    writeMigrated(s, &c);
    writeClassVariables(s);
    writeClassInitBlock(s, c);
    writeClassDetails(s, c);
}

} // namespace veqih
