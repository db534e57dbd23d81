// Pass-by-copy stubs: for a method with "pass_by_copy", a static function in
// place of the call macro that copies the named in arguments of class or
// struct type, calls the method with the copies and frees copied objects.
#include "hemit.h"
#include "vequputf.h"

#include <cstring>

namespace veqh {

namespace {

bool isClassArgument(Entry *argument) { return veqemitIsClassArgument(argument) != 0; }

bool withoutSelf(Entry *m) {
    return has(m, "procedure") && has(m, "noself");
}

// The call's arguments: the implicit names, then each argument's name, or
// its copy for an argument passed by copy.
char *callList(Entry *m) {
    char implicit[VEQT_IMPLICIT_SIZE];
    veqtimplicit(m, 1, implicit);
    const char *names = implicit;
    if (withoutSelf(m))
        names = std::strncmp(names, "veqSelf,", 8) == 0 ? names + 8
                : std::strcmp(names, "veqSelf") == 0    ? ""
                                                        : names;
    char *list = veqtstringFmt("%s", names);
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        // A list without implicit names starts with the first argument.
        const char *comma = list[0] != '\0' ? "," : "";
        const char *copy = !passesByCopy(m, a) ? "" : isClassArgument(a) ? "__veqcopyof_" : "&__veqcopyof_";
        char *longer = veqtstringFmt("%s%s%s%s", list, comma, copy, orEmpty(a->name));
        veqtvqfree(list, nullptr);
        list = longer;
    }
    return list;
}

} // namespace

char *writeCopyStubHead(ClassFile *cf, Entry *m) {
    FILE *out = cf->out;
    char *prefix = veqtstringFmt("%s_", cf->name);
    char *prototype = veqtprefixedPrototypeNew(m, ",\n\t", 0, prefix);
    veqtvqfree(prefix, nullptr);
    if (withoutSelf(m))
        veqtrmSelf(prototype);
    vequputf(out, "static %s\n{\n", prototype);
    veqtvqfree(prototype, nullptr);

    bool isVoid = returnsVoid(m);
    if (!isVoid)
        vequputf(out, "    %s __veqResult;\n", orEmpty(m->u.method.returnText));
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        if (!passesByCopy(m, a))
            continue;
        const char *name = orEmpty(a->name);
        if (isClassArgument(a)) {
            vequputf(out, "    %s *__veqcopyof_%s;\n", orEmpty(a->u.decl.typeEntry->name), name);
        } else {
            char type[VEQT_TYPETEXT_SIZE];
            vequputf(out, "    %s __veqcopyof_%s;\n", veqteptotype(a->u.decl.typeEntry, a->u.decl.stars, type),
                     name);
        }
    }
    vequputs("\n    /* copy args passed by value */\n", out);
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        if (!passesByCopy(m, a))
            continue;
        const char *name = orEmpty(a->name);
        if (isClassArgument(a)) {
            vequputf(out, "    __veqcopyof_%s = _veqNewNoInit(_%s);\n", name,
                     orEmpty(a->u.decl.typeEntry->name));
            vequputf(out, "    _veqDefaultCopyInit(__veqcopyof_%s, 0, %s);\n", name, name);
        } else {
            vequputf(out, "    __veqcopyof_%s = *%s;\n", name, name);
        }
    }
    vequputs("\n    /* invoke method procedure */\n", out);
    if (!isVoid)
        vequputs("    __veqResult = \n ", out);
    return callList(m);
}

void writeCopyStubTail(ClassFile *cf, Entry *m) {
    FILE *out = cf->out;
    vequputs("\n    /* free object args passed by copy */\n", out);
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next)
        if (passesByCopy(m, a) && isClassArgument(a))
            vequputf(out, "    _veqFree(__veqcopyof_%s);\n", orEmpty(a->name));
    if (!returnsVoid(m))
        vequputs("\n    return __veqResult;\n", out);
    vequputs("}\n", out);
}

} // namespace veqh
