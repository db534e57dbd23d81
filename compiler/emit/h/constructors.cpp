// Convenience constructors: per initializer of the class (not those it
// overrides from VEQObject) a static function that makes the class object
// when needed and runs the initializer on a new, uninitialised instance.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqh {

namespace {

bool fromRoot(Entry *m) {
    if (!isOverrideMethod(m))
        return false;
    Entry *owner = m->u.method.ownerClass;
    return owner != nullptr && owner->name != nullptr && std::strcmp(owner->name, "VEQObject") == 0;
}

// The declarations after the first explicit argument, with the closing
// parenthesis; led by a comma when the Environment parameter precedes it.
char *parameterTail(Entry *m, bool idl, bool severalArguments) {
    if (!severalArguments)
        return veqtstringFmt("%s", ")");
    char *prototype = veqtfullPrototypeNew(m, ",", 0);
    const char *p = std::strchr(prototype, ',');
    if (p != nullptr && idl)
        p = std::strchr(p + 1, ',');
    if (p != nullptr)
        p = std::strchr(p + 1, ',');
    char *tail = veqtstringFmt("%s", p == nullptr ? ")" : idl ? p : p + 1);
    veqtvqfree(prototype, nullptr);
    return tail;
}

void writeConstructor(ClassFile *cf, Entry *m) {
    FILE *out = cf->out;
    const char *k = cf->name;
    const char *n = orEmpty(m->name);
    bool idl = usesIdlCallStyle(m) != 0;
    char *names = veqtshortArgListNew(m, ",", 0, 0);
    const char *comma = std::strchr(names, ',');
    char *tail = parameterTail(m, idl, comma != nullptr);
    vequputf(out, "static %s %s%sNew_%s(%s%s\n", k, starText(), k, n, idl ? "Environment *ev" : "", tail);
    vequputf(out, "{\n   %s %s__veqtmp_%s;\n", k, starText(), k);
    vequputf(out, "   if (!_%s) %sNewClass(%s_MajorVersion, %s_MinorVersion);\n", k, k, k, k);
    vequputf(out, "   __veqtmp_%s = VEQClass_veqNewNoInit(_%s);\n", k, k);
    vequputf(out, "   %s_%s(__veqtmp_%s%s,0%s);\n", k, n, k, idl ? ",ev" : "", comma != nullptr ? comma : "");
    vequputf(out, "   return __veqtmp_%s;\n}\n\n", k);
    veqtvqfree(names, tail, nullptr);
}

} // namespace

void writeConstructors(ClassFile *cf) {
    if (std::strcmp(cf->name, "VEQObject") == 0)
        return;
    bool first = true;
    for (Entry *m = cf->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (!isInitOrAssignMethod(m) || fromRoot(m))
            continue;
        if (first)
            veqtfullComment(cf->out, "Constructors for %s objects", cf->name);
        first = false;
        writeConstructor(cf, m);
    }
}

} // namespace veqh
