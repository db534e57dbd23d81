// The macros that give each inherited method the class's own prefix: the
// methods of all ancestors, once by name, less those the class
// reintroduces; overridden ones first, the others behind a guard.
#include "hemit.h"

#include <cstring>

namespace veqh {

namespace {

bool sameName(const Entry *a, const Entry *b) {
    return a->name == b->name || (a->name != nullptr && b->name != nullptr && std::strcmp(a->name, b->name) == 0);
}

// The method of R that stands for the inherited one. Slots of names that
// matched no inherited method are empty.
Entry *reintroducing(const VEQTEntrySequence &r, Entry *inherited) {
    for (unsigned long i = 0; i < r._length; ++i) {
        Entry *m = r._buffer[i];
        if (m != nullptr && (m == inherited || sameName(m, inherited)))
            return m;
    }
    return nullptr;
}

const char *kindOf(Entry *m) {
    if (has(m, "nonstatic"))
        return "nonstatic";
    if (has(m, "procedure"))
        return "procedure";
    return "static";
}

const char *ownerName(Entry *m) {
    Entry *owner = m->u.method.ownerClass;
    return owner != nullptr ? orEmpty(owner->name) : "";
}

// Every method of the parents' lines once by name; the class's
// reintroduced methods are left out (error 229 for a static one).
Mlist *inheritedMethods(ClassFile *cf) {
    Mlist *all = nullptr;
    Mlist *tail = nullptr;
    for (Mlist *base = cf->cls->u.cls.bases; base != nullptr; base = base->next)
        if (base->entry != nullptr)
            all = collectAncestorMethods(nullptr, base->entry->u.base.parentClass, all, &tail);
    Mlist *kept = nullptr;
    Mlist *keptTail = nullptr;
    for (Mlist *node = all; node != nullptr; node = node->next) {
        Entry *inherited = node->entry;
        Entry *r = reintroducing(cf->reintroduced, inherited);
        if (r == nullptr) {
            keptTail = appendMethod(keptTail, inherited, &kept);
            continue;
        }
        if (!has(inherited, "nonstatic") && !has(inherited, "procedure"))
            veqtmrierror(veqtfilePath, static_cast<long>(r->line), kMsgReintroducedStatic, orEmpty(r->name),
                         kindOf(r), cf->name, orEmpty(r->name), ownerName(inherited), orEmpty(inherited->name));
    }
    veqtfreeMlist(all);
    return kept;
}

bool overriddenByClass(Entry *cls, Entry *inherited) {
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if ((m == inherited || sameName(m, inherited)) && isOverrideMethod(m))
            return true;
    return false;
}

void writeFullName(ClassFile *cf, Entry *m) {
    std::fprintf(cf->out, "#define %s_%s %s_%s\n", cf->name, orEmpty(m->name), ownerName(m), orEmpty(m->name));
}

} // namespace

void writeInheritedMacros(ClassFile *cf) {
    FILE *out = cf->out;
    Mlist *inherited = inheritedMethods(cf);
    veqtfullComment(out, "%s", "Full Names for Inherited Methods");
    bool first = true;
    for (Mlist *node = inherited; node != nullptr; node = node->next) {
        if (!overriddenByClass(cf->cls, node->entry))
            continue;
        if (first)
            std::fputs("/* overridden methods */\n", out);
        first = false;
        writeFullName(cf, node->entry);
    }
    std::fputs("\n#ifndef VEQ_DONT_USE_INHERITED_MACROS\n", out);
    for (Mlist *node = inherited; node != nullptr; node = node->next)
        if (!overriddenByClass(cf->cls, node->entry))
            writeFullName(cf, node->entry);
    std::fputs("#endif /* VEQ_DONT_USE_INHERITED_MACROS */\n", out);
    veqtfreeMlist(inherited);
}

} // namespace veqh
