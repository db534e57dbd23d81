// Type-independent invocation of the name-lookup methods: looked up by name
// in the object's class, through a macro (and, for a method with a va_list,
// also through a varargs function).
#include "xhemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqxh {

namespace {

// The prototype of the varargs function: named lookup_<name>, taking any
// object as its receiver.
char *lookupPrototype(Entry *y) {
    // Builds the full prototype with parameters joined by ",\n\t\t"; each rewrite below formats a
    // new string from the current one and frees the one it replaces, so p always owns exactly one
    // allocation.
    char *p = veqtfullPrototypeNew(y, ",\n\t\t", 1);
    const char *n = orEmpty(y->name);
    char *at = veqtfindMethodName(p, n);
    // When the method name is found, the text before it is kept and "lookup_" is inserted ahead of
    // it, so "long foo(..." becomes "long lookup_foo(...".
    if (at != nullptr) {
        char *renamed = veqtstringFmt("%.*slookup_%s", static_cast<int>(at - p), p, at);
        veqtvqfree(p, nullptr);
        p = renamed;
    }
    char *self = veqtfindMethodName(p, "veqSelf");
    char *open = nullptr;
    // Finds the last '(' before the receiver parameter; if veqSelf is absent the loop does not
    // run, open stays null and the prototype keeps its receiver type.
    for (char *c = p; self != nullptr && c < self; ++c)
        if (*c == '(')
            open = c;
    if (open != nullptr) {
        // Everything from that '(' up to veqSelf is replaced, so "(Point *veqSelf" becomes
        // "(VEQObject *veqSelf" and the function accepts any object.
        char *retyped = veqtstringFmt("%.*sVEQObject *%s", static_cast<int>(open + 1 - p), p, self);
        veqtvqfree(p, nullptr);
        p = retyped;
    }
    return p;
}

// The va_list is started from the last named parameter, and the call uses the same short argument
// list as the macro, cast through the class's veqTD method-pointer typedef.
void writeVarargsLookup(ClassFile *cf, Entry *y, const char *list) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(y->name);
    const char *ap = orEmpty(vaListArgument(y)->name);
    char implicit[VEQT_IMPLICIT_SIZE];
    const char *start = lastNamedParameter(y, true, implicit);
    vequputs("/* The varargs invocation form */\n", out);
    char *p = lookupPrototype(y);
    vequputf(out, "static %s\n{\n", p);
    veqtvqfree(p, nullptr);
    vequputf(out, "   va_list %s;\n", ap);
    vequputf(out, "   va_start(%s, %s);\n", ap, orEmpty(start));
    // Both branches allocate so that result can be freed at the end; the empty string for a void
    // method drops the assignment and, at the test below, the return statement.
    char *result = returnsVoid(y) ? veqtstringFmt("%s", "")
                                  : veqtstringFmt("%s __veqResult = ", orEmpty(y->u.method.returnText));
    vequputf(out, "   %s(((veqTD_%s_%s ) \\\n", result, k, n);
    vequputf(out, "\tveqSelf->veqGetClass()->veqLookupMethod(veqLId_%s)) \\\n", n);
    vequputf(out, "\t    ((%s *)%s));\n", k, list);
    vequputf(out, "   va_end(%s);\n", ap);
    if (result[0] != '\0')
        vequputs("   return __veqResult;\n", out);
    vequputs("}\n", out);
    veqtvqfree(result, nullptr);
}

void writeLookup(ClassFile *cf, Entry *y) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(y->name);
    // The guard is keyed on the method name alone, so a second class introducing a lookup method
    // of the same name in the same translation unit skips this whole block.
    vequputf(out, "\n#ifndef veqLUM_%s\n", n);
    vequputf(out, "#define veqLUM_%s\n", n);
    vequputf(out, "static char *veqLMN_%s = \"%s\";\n", n, n);
    // The method id is the address of the static name string, and the macro and varargs function
    // look the method up with it.
    vequputf(out, "static veqId veqLId_%s = &veqLMN_%s;\n", n, n);
    char *list = veqtshortArgListNew(y, ",", 0, 1);
    bool vaList = vaListArgument(y) != nullptr;
    if (vaList)
        vequputs("/* The va_list invocation form */\n", out);
    vequputf(out, "#define %s_lookup_%s(%s) \\\n", k, n, list);
    vequputf(out, "    ((( veqTD_%s_%s ) \\\n", k, n);
    vequputf(out, "\tVEQ_GetClass(veqSelf)->veqLookupMethod(veqLId_%s)) \\\n", n);
    vequputf(out, "\t    ((%s*)%s))\n", k, list);
    // With a va_list the varargs function takes the name lookup_<name>; otherwise that name is
    // made an alias of the class-qualified macro.
    if (vaList)
        writeVarargsLookup(cf, y, list);
    else
        vequputf(out, "#define lookup_%s %s_lookup_%s\n", n, k, n);
    veqtvqfree(list, nullptr);
    vequputs("#endif\n\n", out);
}

} // namespace

void writeNameLookup(ClassFile *cf) {
    bool first = true;
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        // Only new methods carrying the namelookup modifier qualify, and the section heading is
        // written once, before the first of them.
        if (m->type != VEQTNewMethodE || !has(m, "namelookup"))
            continue;
        if (first)
            veqtfullComment(cf->out, "%s", "Type Independent (name lookup) Method Invocation Support");
        first = false;
        writeLookup(cf, m);
    }
}

} // namespace veqxh
