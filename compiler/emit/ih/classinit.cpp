// The class-initialisation function, which resolves the parent calls and
// fills the procedure slots of the class data, and the NewClass function,
// which creates the parents and the metaclass first and then the class.
#include "ih.h"

namespace veqih {
namespace {

// The root classes create each other; none of them requires its metaclass.
bool isRootClass(const char *name) {
    return sameText(name, "VEQObject") || sameText(name, "VEQClass") || sameText(name, "VEQClassMgr");
}

// Handles one pending override record. For every base of the record's class that has the method
// and is marked in directMask, it emits an assignment that resolves that parent's method through
// veqParentNumResolve with the 1-based parent position. Example: bases A, B, C, directMask 0b101,
// method found in A and C: rows are written for i=1 and i=3, and B is skipped.
void writeParentResolution(ClassState *s, const PendingInit *record) {
    const char *k = s->className;
    const char *n = nameOf(record->override);
    // Parent numbers start at 1, so parent i is tested against bit i-1 of directMask.
    int i = 1;
    for (Mlist *base = record->cls->u.cls.bases; base != nullptr; base = base->next, ++i) {
        Entry *parent = parentOf(base);
        // The i > 32 test comes before the shift, so `||` short-circuits before the shift count
        // can reach 32, which would be undefined for a uint32_t.
        if (!parentHas(parent, n) || i > 32 || (s->directMask & (static_cast<uint32_t>(1) << (i - 1))) == 0)
            continue;
        // The target name joins class, parent and method, so each parent gets its own resolved
        // pointer.
        put(s, "   %s_parent_%s_%s_resolved = \n", k, nameOf(parent), n);
        put(s, "\tveqParentNumResolve(%sCClassData.parentMtab, %d, _VEQMTOKEN_%s(%s)); \n", k, i, record->introducer,
            n);
    }
}

// Only new methods that are procedures get a slot here. A null entry returns without output. The
// slot named after the method in the class data receives the prefixed implementation function.
void writeProcedureSlot(ClassState *s, Entry *m) {
    if (m == nullptr || m->type != VEQTNewMethodE || !isProcedure(m))
        return;
    put(s, "   %sClassData.%s = (veqMethodProc*)", s->className, nameOf(m));
    put(s, "%s%s;\n", s->prefix, nameOf(m));
}

// The emitted call creates the named class only while its class object is still null. It asks for
// that class's own major and minor version macros.
void writeRequire(ClassState *s, const char *name) {
    put(s, "   if (!_VEQCLASS_%s) %sNewClass(", name, name);
    put(s, "%s_MajorVersion,", name);
    put(s, "%s_MinorVersion);\n", name);
}

// Emits NewClass. If the class already exists and passes the version check, it returns at once.
// Otherwise it fills the parent and direct-init arrays and classMeta, creates the parents and then
// the metaclass, and finally builds the class from the init block those writes prepared.
void writeNewClass(ClassState *s) {
    const char *k = s->className;
    bool cxx = s->dialect->cxx;
    put(s, "/* NewClass Function */\n");
    if (cxx) {
        // The C++ usage binding declares the class object as the metaclass.
        put(s, "VEQEXTERN %s %s * VEQLINK  %sNewClass (long reqMajorVersion, long reqMinorVersion)\n",
            s->importExport, s->metaName, k);
        put(s, "{\n");
        put(s, "    if (_VEQCLASS_%s && _VEQCLASS_%s->veqCheckVersion(reqMajorVersion, reqMinorVersion))\n"
               "          return ((%s*)((void*)_VEQCLASS_%s));\n",
            k, k, s->metaName, k);
    } else {
        put(s, "VEQEXTERN %s VEQClass %s VEQLINK %sNewClass (long reqMajorVersion, long reqMinorVersion)\n",
            s->importExport, star(), k);
        put(s, "{\n");
        put(s, "   if (_VEQCLASS_%s && _veqCheckVersion(_VEQCLASS_%s,reqMajorVersion,reqMinorVersion))\n"
               "      return _VEQCLASS_%s;\n",
            k, k, k);
    }
    // j counts only bases whose parentOf is non-null, so the array stays dense. Example: bases X,
    // (none), Y fill indices 0 and 1.
    int j = 0;
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next)
        if (Entry *parent = parentOf(base))
            put(s, "__veqC_%s_parentArray[%d] = (VEQClass %s*)&_VEQCLASS_%s;\n", k, j++, cxxStar(s),
                nameOf(parent));
    if (s->needDirectInitArray) {
        for (unsigned long i = 0; i < s->directInit._length; ++i) {
            // A copy is rewritten in place, so the buffer entry stays unchanged. The output never
            // grows longer than the input, so writing through out stays within the copy.
            char *name = veqtstringFmt("%s", s->directInit._buffer[i]);
            // "A::B" names the C identifier A_B.
            char *out = name;
            for (const char *p = name; *p != '\0'; ++p) {
                if (p[0] == ':' && p[1] == ':') {
                    *out++ = '_';
                    // Skips the second colon, so "M::C" becomes "M_C". A single colon is copied as
                    // it is.
                    ++p;
                } else {
                    *out++ = *p;
                }
            }
            *out = '\0';
            put(s, "__veqC_%s_directinitArray[%lu] = (VEQClass %s*)&_VEQCLASS_%s;\n", k, i, cxxStar(s), name);
            veqtvqfree(name, nullptr);
        }
    }
    bool meta = s->cls->u.cls.meta != nullptr;
    // Uses the explicit metaclass entry's name when one is set, and s->metaName otherwise.
    const char *metaClassName = s->metaClass != nullptr ? veqtclsname(s->metaClass) : s->metaName;
    if (meta) {
        // Emitted only when the class declares a metaclass. The init block holds NULL there until
        // this assignment runs.
        put(s, "%s_ClassInitBlock.classMeta= \n", k);
        put(s, "\t(VEQClass %s*)&%sClassData.classObject;\t/* classMeta */\n", cxxStar(s), metaClassName);
    }
    put(s, "   /* require parents */\n");
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next)
        if (Entry *parent = parentOf(base))
            writeRequire(s, nameOf(parent));
    // Once, after the parents: also a class without parents needs its
    // metaclass before it can be built.
    if (meta && !isRootClass(k)) {
        put(s, "   /* require metaclass */\n");
        // Uses s->metaName even when metaClassName came from an explicit metaclass entry.
        writeRequire(s, s->metaName);
    }
    put(s, "   /* return new class */\n");
    // The C++ form casts to the metaclass type to match the declared return type.
    if (cxx)
        put(s, "   return ((%s*)(void*)veqBuildClass2(&%s_ClassInitBlock, reqMajorVersion, reqMinorVersion));\n",
            s->metaName, k);
    else
        put(s, "   return veqBuildClass2( &%s_ClassInitBlock, reqMajorVersion, reqMinorVersion );\n", k);
    put(s, "}\n\n");
}

} // namespace

void writeClassInit(ClassState *s) {
    const char *k = s->className;
    put(s, s->dialect->cxx
               ? "\n#if defined(__KRUC__) && (defined(__PX9__) || defined(_WIN32)) && !defined(VEQ_PREKELD)\n"
                 "#pragma alloc_text (SEG0002, __veqC_%s_classInit)\n#pragma alloc_text (SEG0002, %sNewClass)\n#endif\n\n"
               : "\n#if defined(__KRUC__) && (defined(_WIN32) || defined(__PX9__)) && !defined(VEQ_PREKELD)\n"
                 "#pragma alloc_text (SEG0002, __veqC_%s_classInit)\n#pragma alloc_text (SEG0002, %sNewClass)\n#endif\n\n",
        k, k);
    put(s, "/* classinit function */\n");
    if (s->classInit != nullptr)
        put(s, "VEQ_Scope void VEQLINK %s%s(VEQClass %scls);\n", s->prefix, s->classInit, cxxStar(s));
    put(s, "VEQ_Scope void VEQLINK __veqC_%s_classInit(VEQClass %sveqSelf)\n{\n", k, cxxStar(s));
    put(s, "   VEQ_IgnoreWarning(veqSelf);\n");
    for (PendingInit *record = s->pendingClassInits; record != nullptr;) {
        // next is read before the record is freed.
        PendingInit *next = record->next;
        writeParentResolution(s, record);
        veqtvqfree(record, nullptr);
        record = next;
    }
    // Cleared because every record in the list was just freed.
    s->pendingClassInits = nullptr;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        writeProcedureSlot(s, m);
    for (unsigned long i = 0; i < s->reintroduced._length; ++i)
        writeProcedureSlot(s, s->reintroduced._buffer[i]);
    // The class's own classInit runs last, after the parent resolutions and procedure slots are
    // filled.
    if (s->classInit != nullptr)
        put(s, "   %s%s(veqSelf);\n", s->prefix, s->classInit);
    put(s, "}\n\n");
    writeNewClass(s);
}

} // namespace veqih
