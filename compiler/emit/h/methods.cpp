// One new method of a class: its procedure typedefs, the call macro (or the
// pass-by-copy stub, or the direct-call macro of a procedure), its method
// descriptor, the name-lookup macro and its short names.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>
#include <initializer_list>

namespace veqh {

namespace {

// A nonempty comment is written through veqtoidlComment. Otherwise a bare newline is written
// instead, because writeCallMacro writes its typedef line without a newline and relies on this
// call to end it.
void writeComment(FILE *out, const char *comment) {
    if (comment != nullptr && comment[0] != '\0')
        veqtoidlComment(out, 0, 0, 'c', comment);
    else
        vequputs("\n", out);
}

// A procedure method is called directly through its class-data slot, with no resolution on the
// object. Without copy, the result is a single macro. With copy, it is the pass-by-copy stub,
// whose call statement reads that same slot.
void writeProcedure(ClassFile *cf, Entry *m, bool copy) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(m->name);
    veqtfullComment(out, "%s", "Direct call procedure");
    char *typedefs = veqtfullTypedefNew(cf->cls, m);
    // With "noself", the self parameter is taken out of the typedef text before that text is
    // written.
    if (has(m, "noself"))
        veqtrmSelf(typedefs);
    vequputf(out, "typedef %s;\n", typedefs);
    veqtvqfree(typedefs, nullptr);
    if (!copy) {
        // For class A and method f, this writes "#define A_f ((veqTD_A_f) AClassData.f)".
        vequputf(out, "#define %s_%s ((veqTD_%s_%s) %sClassData.%s)\n", k, n, k, n, k, n);
        return;
    }
    // writeCopyStubHead has already written the stub's declarations and copies. This line finishes
    // its call statement with the returned list. writeCopyStubTail then frees the copied objects
    // and returns the result.
    char *call = writeCopyStubHead(cf, m);
    vequputf(out, "     ((veqTD_%s_%s) %sClassData.%s)(%s);\n", k, n, k, n, call);
    veqtvqfree(call, nullptr);
    writeCopyStubTail(cf, m);
}

void writeDescriptor(ClassFile *cf, Entry *m) {
    // An absent attribute and one without a value both give an empty descriptor. The quoted text
    // goes into a block of strlen + 3 bytes and is freed after use.
    const char *value = veqtgetatt(m, "descriptor");
    if (value == nullptr || VEQT_NOVALUE(value))
        value = "";
    char *quoted = static_cast<char *>(veqtvqalloc(std::strlen(value) + 3, 0));
    vequputf(cf->out, "#define veqMD_%s_%s %s\n", cf->name, orEmpty(m->name), quoteName(quoted, value));
    veqtvqfree(quoted, nullptr);
}

// The call macro's parameters: the call's argument names, except that an
// argument named like the class or the method, which the macro's body
// names, takes a name reserved to the implementation there. A new block.
char *macroParameters(ClassFile *cf, Entry *m) {
    char *list = veqtshortArgListNew(m, ",", 0, 1);
    for (const char *name : {cf->name, orEmpty(m->name)}) {
        char *at = veqtfindMethodName(list, name);
        if (at == nullptr)
            continue;
        // The text before the match is kept, "__veqarg_" is put in, and the rest follows. For
        // example, a match at "A,x" in "veqSelf,A,x" gives "veqSelf,__veqarg_A,x". The old block
        // is freed and the loop goes on to the method name.
        char *renamed = veqtstringFmt("%.*s__veqarg_%s", static_cast<int>(at - list), list, at);
        veqtvqfree(list, nullptr);
        list = renamed;
    }
    return list;
}

void writeCallMacro(ClassFile *cf, Entry *m, bool copy) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(m->name);
    veqtfullComment(out, has(m, "namelookup") ? "New Name Lookup Method: %s" : "New Method: %s", n);
    char *typedefs = veqtfullTypedefNew(cf->cls, m);
    vequputf(out, "typedef %s;", typedefs);
    veqtvqfree(typedefs, nullptr);
    writeComment(out, m->comment);
    // The "nodesc" switch drops the veqMD_ descriptor macro. The test with "nodesc" checks that
    // "#define A_f(" is still written.
    if (!cf->run->nodesc)
        writeDescriptor(cf, m);
    char *list;
    if (copy) {
        list = writeCopyStubHead(cf, m);
    } else {
        list = macroParameters(cf, m);
        vequputf(out, "#define %s_%s(%s) \\\n", k, n, list);
    }
    vequputf(out, "    (VEQ_Resolve(veqSelf, %s, %s) \\\n", k, n);
    vequputf(out, "\t(%s))%s\n", list, copy ? ";" : "");
    veqtvqfree(list, nullptr);
    if (copy)
        writeCopyStubTail(cf, m);
}

void writeLookup(ClassFile *cf, Entry *m) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(m->name);
    char *list = veqtshortArgListNew(m, ",", 0, 1);
    // The lookup_ guard keeps a second class with a method of the same name from defining the
    // static name, the id and the macros again.
    vequputf(out, "\n#ifndef lookup_%s\n", n);
    vequputf(out, "static char *veqLMN_%s = \"%s\";\n", n, n);
    vequputf(out, "static veqId veqLId_%s = &veqLMN_%s;\n", n, n);
    vequputf(out, "#define lookup_%s(%s) \\\n", n, list);
    vequputf(out, "    ((( veqTD_%s_%s ) \\\n", k, n);
    vequputf(out, "\t_veqLookupMethod(VEQ_GetClass(veqSelf), veqLId_%s)) \\\n", n);
    vequputf(out, "\t    (%s))\n", list);
    veqtvqfree(list, nullptr);
    // For a method with a va_list, _<method> names va_<class>_<method>, and va_<method> is made to
    // stand for it too. Any other method gets _<method> as the lookup macro.
    if (m->u.method.isVaList) {
        writeVaShortName(cf, m, "va_");
        vequputf(out, "#define _%s va_%s_%s\n", n, k, n);
    } else {
        vequputf(out, "#define _%s lookup_%s\n", n, n);
    }
    vequputf(out, "#endif     /* lookup_%s */\n", n);
}

} // namespace

void writeMethod(ClassFile *cf, Entry *m) {
    bool copy = needsCopyStub(m);
    bool lookup = has(m, "namelookup");
    if (has(m, "procedure"))
        writeProcedure(cf, m, copy);
    else
        writeCallMacro(cf, m, copy);
    // A name-lookup method already gets its short name _<method> in writeLookup, and a va_list
    // method gets its own through the vararg stubs. Only other methods take the veqtshortDefine
    // short name.
    if (lookup)
        writeLookup(cf, m);
    if (m->u.method.isVaList)
        writeVarargStubs(cf, m);
    else if (!lookup)
        veqtshortDefine(cf->out, m, "%s_%s", cf->name, orEmpty(m->name));
}

void writeVaShortName(ClassFile *cf, Entry *m, const char *prefix) {
    FILE *out = cf->out;
    const char *n = orEmpty(m->name);
    // When another header has already defined va_<method>, it is undefined and VEQGD_va_<method>
    // is set. Every later header then skips the name, so a clash leaves it undefined instead of
    // pointing at one class.
    vequputf(out, "#ifndef VEQGD_va_%s\n", n);
    vequputf(out, "   #ifdef va_%s\n", n);
    vequputf(out, "      #undef va_%s\n", n);
    vequputf(out, "      #define VEQGD_va_%s 1\n", n);
    vequputs("   #else\n", out);
    vequputf(out, "      #define va_%s %s%s_%s\n", n, prefix, cf->name, n);
    vequputf(out, "   #endif /* va_%s */\n", n);
    vequputf(out, "#endif /* VEQGD_va_%s */\n", n);
}

} // namespace veqh
