// Pass-by-copy predicates: the in arguments of class or struct type that a
// method's "pass_by_copy" modifier names, which the C stub and the C++
// wrapper copy before the call.
#include "methodlists.h"
#include "veqttypes.h"

#include <cstring>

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

extern "C" int veqemitIsClassArgument(Entry *argument) {
    Entry *base = baseType(argument);
    return base != nullptr && base->type == VEQTClassE;
}

extern "C" int veqemitPassesByCopy(Entry *m, Entry *argument) {
    const char *names = veqtgetatt(m, "pass_by_copy");
    if (names == nullptr || VEQT_NOVALUE(names) || argument->name == nullptr)
        return 0;
    Entry *base = baseType(argument);
    if (base == nullptr || (base->type != VEQTClassE && base->type != VEQTStructE))
        return 0;
    if (argument->u.decl.direction > 1)
        return 0;
    return listed(names, argument->name);
}

extern "C" int veqemitNeedsCopy(Entry *m) {
    if (veqtgetatt(m, "pass_by_copy") == nullptr)
        return 0;
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next)
        if (veqemitPassesByCopy(m, a))
            return 1;
    return 0;
}
