// Pass-by-copy: the in arguments of class or struct type that a method's
// "pass_by_copy" modifier names are copied by the wrapper, which calls the
// method with the copies (and deletes copied objects afterwards).
#include "xhemit.h"

#include <cstring>

namespace veqxh {

namespace {

bool delimiter(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == ',';
}

// name as a whole word of the list (words end at blanks, tabs, newlines
// and commas).
bool listed(const char *list, const char *name) {
    size_t length = std::strlen(name);
    if (length == 0)
        return false;
    for (const char *p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name))
        if ((p == list || delimiter(p[-1])) && delimiter(p[length]))
            return true;
    return false;
}

Entry *baseType(Entry *argument) {
    Entry *type = argument->u.decl.typeEntry;
    return type != nullptr ? veqtfindBaseEp(type) : nullptr;
}

} // namespace

bool isClassArgument(Entry *argument) {
    Entry *base = baseType(argument);
    return base != nullptr && base->type == VEQTClassE;
}

bool passesByCopy(Entry *m, Entry *argument) {
    const char *names = veqtgetatt(m, "pass_by_copy");
    if (names == nullptr || VEQT_NOVALUE(names) || argument->name == nullptr)
        return false;
    Entry *base = baseType(argument);
    if (base == nullptr || (base->type != VEQTClassE && base->type != VEQTStructE))
        return false;
    if (argument->u.decl.direction > 1)
        return false;
    return listed(names, argument->name);
}

bool needsCopy(Entry *m) {
    if (!has(m, "pass_by_copy"))
        return false;
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next)
        if (passesByCopy(m, a))
            return true;
    return false;
}

} // namespace veqxh
