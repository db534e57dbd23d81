// The inherited-wrapper list: the methods inherited through parents not
// reached twice, once by name, less those reintroduced; and which of them
// the C++ class wraps again so that they return the class's own types.
#include "xhemit.h"

#include <cstring>

namespace veqxh {

namespace {

bool named(const Entry *m, const char *name) {
    return m->name != nullptr && std::strcmp(m->name, name) == 0;
}

// The methods of one parent's line that the class does not reintroduce;
// error 229 for a reintroduced method that is static in the ancestor.
Mlist *parentLine(ClassFile *cf, Entry *parent) {
    Mlist *tail = nullptr;
    Mlist *all = collectAncestorMethods(nullptr, parent, nullptr, &tail);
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

// The four assignment methods and veqPrintSelf always return the class.
const char *const kSelfResults[] = {"veqDefaultAssign", "veqDefaultConstAssign", "veqDefaultVAssign",
                                    "veqDefaultConstVAssign", "veqPrintSelf"};

} // namespace

bool isCxxParent(ClassFile *cf, Entry *base) {
    // A parent that another parent also inherits is reached through that one.
    return base != nullptr && ancestorPathCount(base, cf->cls) == 1;
}

void findCxxParents(ClassFile *cf) {
    cf->cxxBase = nullptr;
    cf->laterParents = false;
    cf->baseLine = nullptr;
    for (Mlist *base = cf->cls->u.cls.bases; base != nullptr; base = base->next) {
        if (!isCxxParent(cf, base->entry))
            continue;
        if (cf->cxxBase == nullptr)
            cf->cxxBase = base->entry;
        else
            cf->laterParents = true;
    }
    Entry *first = cf->cxxBase != nullptr ? cf->cxxBase->u.base.parentClass : nullptr;
    if (cf->laterParents && first != nullptr) {
        Mlist *tail = nullptr;
        cf->baseLine = collectAncestorMethods(nullptr, first, nullptr, &tail);
    }
}

InheritedMethodNode *inheritedWrappers(ClassFile *cf) {
    InheritedMethodNode *head = nullptr;
    for (Mlist *base = cf->cls->u.cls.bases; base != nullptr; base = base->next) {
        Entry *b = base->entry;
        if (b == nullptr || b->u.base.parentClass == nullptr || !isCxxParent(cf, b))
            continue;
        Mlist *line = parentLine(cf, b->u.base.parentClass);
        for (Mlist *node = line; node != nullptr; node = node->next)
            head = addInheritedMethod(head, node->entry, const_cast<char *>(veqemitOwnerName(node->entry)));
        veqtfreeMlist(line);
    }
    return head;
}

const char *specialResult(ClassFile *cf, Entry *m) {
    for (const char *name : kSelfResults)
        if (named(m, name))
            return cf->name;
    Entry *metaFor = cf->cls->u.cls.metaFor;
    if (named(m, "veqNew") && metaFor != nullptr)
        return orEmpty(metaFor->name);
    Entry *meta = cf->cls->u.cls.meta;
    if (named(m, "veqGetClass") && meta != nullptr)
        return orEmpty(meta->name);
    return nullptr;
}

bool getsWrapper(ClassFile *cf, InheritedMethodNode *node) {
    if (specialResult(cf, node->method) != nullptr)
        return true;
    // A method that only a later parent brings is no member of the C++
    // base class: without its wrapper it could not be called at all.
    if (cf->laterParents && methodNotListed(node->method, cf->baseLine))
        return true;
    return !cf->noreintroduce && (cf->cfront || node->seen != 0);
}

} // namespace veqxh
