// The macros that give each inherited method the class's own prefix: the
// methods of all ancestors, once by name, less those the class
// reintroduces; overridden ones first, the others behind a guard.
#include "hemit.h"
#include "vequputf.h"

namespace veqh {

namespace {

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
        Entry *r = veqemitReintroducedMatch(&cf->reintroduced, inherited);
        if (r == nullptr) {
            keptTail = appendMethod(keptTail, inherited, &kept);
            continue;
        }
        if (!has(inherited, "nonstatic") && !has(inherited, "procedure"))
            veqtmrierror(veqtfilePath, static_cast<long>(r->line), kMsgReintroducedStatic, orEmpty(r->name),
                         veqemitMethodKind(r), cf->name, orEmpty(r->name), veqemitOwnerName(inherited),
                         orEmpty(inherited->name));
    }
    veqtfreeMlist(all);
    return kept;
}

bool overriddenByClass(Entry *cls, Entry *inherited) {
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if ((m == inherited || veqemitSameName(m, inherited)) && isOverrideMethod(m))
            return true;
    return false;
}

void writeFullName(ClassFile *cf, Entry *m) {
    vequputf(cf->out, "#define %s_%s %s_%s\n", cf->name, orEmpty(m->name), veqemitOwnerName(m), orEmpty(m->name));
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
            vequputs("/* overridden methods */\n", out);
        first = false;
        writeFullName(cf, node->entry);
    }
    vequputs("\n#ifndef VEQ_DONT_USE_INHERITED_MACROS\n", out);
    for (Mlist *node = inherited; node != nullptr; node = node->next)
        if (!overriddenByClass(cf->cls, node->entry))
            writeFullName(cf, node->entry);
    vequputs("#endif /* VEQ_DONT_USE_INHERITED_MACROS */\n", out);
    veqtfreeMlist(inherited);
}

} // namespace veqh
