// Entry types (names and record sizes) and the queries over the entry graph:
// typed lookup by simple or scoped name, ancestry, parent traversal and the
// mutual-recursion test of structs and unions.
#include "internal.h"

#include <cstring>

namespace {

// kHeader is the size of an entry's common part before the union u; kFull is a whole Entry.
constexpr int kHeader = static_cast<int>(offsetof(Entry, u));
constexpr int kFull = static_cast<int>(sizeof(Entry));

template <typename Fields>
constexpr int with() {
    return kHeader + static_cast<int>(sizeof(Fields));
}

struct TypeRow {
    const char *name;
    int size;
    // A set flag makes veqtsizeofEntry warn and fall back to kHeader.
    bool warn; // no record of its own
};

// Rows are indexed by entry type number, so their order must follow the type enumeration exactly.
const TypeRow kTypes[] = {
    {"VEQTAnyBE", kHeader, false},
    {"VEQTArgumentE", kFull, false},
    {"VEQTAttE", with<VEQTAttFields>(), false},
    {"VEQTBadEntryE", kFull, false},
    {"VEQTBaseE", with<VEQTBaseFields>(), false},
    {"VEQTBooleanBE", kHeader, false},
    {"VEQTCaseEntryE", kHeader, false},
    {"VEQTCaseListE", kHeader, false},
    {"VEQTCaseSTME", kHeader, false},
    {"VEQTCharBE", kHeader, false},
    {"VEQTClassE", kFull, false},
    {"VEQTConstE", with<VEQTConstFields>(), false},
    {"VEQTCopyrightE", kHeader, false},
    {"VEQTDataE", kFull, false},
    {"VEQTDclListE", kHeader, false},
    {"VEQTDefaultE", kHeader, false},
    {"VEQTDoubleBE", kHeader, false},
    {"VEQTEBaseE", kHeader, true},
    {"VEQTEEnumE", kHeader, true},
    {"VEQTEnumBE", with<VEQTEnumBEFields>(), false},
    {"VEQTEnumE", with<VEQTEnumFields>(), false},
    {"VEQTEnumPE", with<VEQTEnumFields>(), false},
    {"VEQTFloatBE", kHeader, false},
    {"VEQTGroupE", kHeader, false},
    {"VEQTLongBE", kHeader, false},
    {"VEQTMetaE", with<VEQTMetaFields>(), false},
    {"VEQTModuleE", with<VEQTModuleFields>(), false},
    {"VEQTNegativeBE", kHeader, false},
    {"VEQTNewMethodE", kFull, false},
    {"VEQTOctetBE", kHeader, false},
    {"VEQTOverriddenMethodE", kFull, false},
    {"VEQTOverrideMethodE", kFull, false},
    {"VEQTPassthruE", with<VEQTPassthruFields>(), false},
    {"VEQTSequenceE", with<VEQTSequenceFields>(), false},
    {"VEQTSequenceTDE", with<VEQTSequenceFields>(), false},
    {"VEQTShortBE", kHeader, false},
    {"VEQTStringBE", with<VEQTStringFields>(), false},
    {"VEQTStringE", with<VEQTStringFields>(), false},
    {"VEQTStructE", with<VEQTStructFields>(), false},
    {"VEQTStructPE", with<VEQTStructFields>(), false},
    {"VEQTStructSE", with<VEQTStructFields>(), false},
    {"VEQTTyDclE", kFull, false},
    {"VEQTTypeCodeBE", kHeader, false},
    {"VEQTTypedefBE", kFull, false},
    {"VEQTTypedefE", kHeader + static_cast<int>(offsetof(VEQTTyDclFields, arrayText)), false},
    {"VEQTUnionE", with<VEQTUnionFields>(), false},
    {"VEQTUnionPE", with<VEQTUnionFields>(), false},
    {"VEQTUnionSE", with<VEQTUnionFields>(), false},
    {"VEQTUnsignedLongBE", kHeader, false},
    {"VEQTUnsignedShortBE", kHeader, false},
    {"VEQTVoidBE", kHeader, false},
    {"VEQTVoidPtrBE", kFull, false},
    {"VEQTEmitBeginE", kHeader, true},
    {"VEQTEmitEndE", kHeader, true},
    {"VEQTGlobalsE", kHeader, true},
};
constexpr int kTypeCount = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);
// Checks only the row count against the last type, VEQTGlobalsE; it does not check the order of
// the rows.
static_assert(kTypeCount == VEQTGlobalsE + 1, "one row per entry type");

// "A::B::c" matches an entry whose scoped-name components joined by "::" are that text.
bool scopedNameIs(const Entry *entry, const char *text) {
    if (entry->scopedName == nullptr)
        return false;
    const char *p = text;
    for (char **part = entry->scopedName; *part != nullptr; ++part) {
        if (part != entry->scopedName) {
            if (std::strncmp(p, "::", 2) != 0)
                return false;
            p += 2;
        }
        size_t length = std::strlen(*part);
        if (std::strncmp(p, *part, length) != 0)
            return false;
        p += length;
    }
    return *p == '\0';
}

// The S variants of structs and unions are not counted by these tests.
bool isStruct(const Entry *e) { return e->type == VEQTStructE || e->type == VEQTStructPE; }
bool isUnion(const Entry *e) { return e->type == VEQTUnionE || e->type == VEQTUnionPE; }
bool isSequence(const Entry *e) { return e->type == VEQTSequenceE; }

// A statement without a self reference stands for its base type; typedef
// declarators without stars and dimensions stand for their statement's base.
Entry *reduce(Entry *type) {
    if (type == nullptr)
        return nullptr;
    // A statement marked as self-referencing is kept as it is, so a recursive typedef is not
    // unwound.
    if ((type->type == VEQTTyDclE || type->type == VEQTTypedefE) && !type->u.tydcl.selfReference)
        type = type->u.tydcl.baseType;
    // Stops at the first declarator that has stars or dimensions, or that has no owner statement.
    while (type != nullptr && type->type == VEQTTypedefBE && type->u.decl.stars == nullptr &&
           type->u.decl.arrayDims == nullptr && type->u.decl.ownerClass != nullptr)
        type = type->u.decl.ownerClass->u.tydcl.baseType;
    return type;
}

bool sameName(const char *a, const char *b) {
    // Two null names count as the same, because the pointers are equal.
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool onPath(const Mlist *path, const char *name) {
    for (const Mlist *node = path; node != nullptr; node = node->next)
        if (node->entry != nullptr && sameName(node->entry->name, name))
            return true;
    return false;
}

// The struct or union a sequence's element chain ends in.
const char *cycleName(Entry *p) {
    // For a sequence of sequences of a struct S, this yields the name of S; for an entry that is
    // not a sequence, it yields that entry's own name.
    while (p != nullptr && isSequence(p))
        p = reduce(p->u.seq.elementType);
    return p == nullptr ? nullptr : p->name;
}

void markRecursive(Entry *p) {
    // Once marked, the entry's flag lets veqtisMutRef answer at once on later queries.
    if (isStruct(p))
        p->u.strct.recursive = 1;
    else if (isUnion(p))
        p->u.unn.recursive = 1;
}

bool examineMember(Entry *enclosing, Entry *memberType, Mlist *path, int depth) {
    // newPath is this call's own list and is freed before it returns. Deeper veqtisMutRef calls
    // run with depth above 0 and leave the list to this call.
    Mlist *newPath = veqtdupMlist(path, enclosing);
    bool answer = false;
    Entry *member = reduce(memberType);
    if (member != nullptr && (isStruct(member) || isUnion(member) || isSequence(member))) {
        // A member not yet on the path is appended and searched in turn, one level deeper.
        if (!onPath(newPath, member->name)) {
            Mlist *last = newPath;
            while (last->next != nullptr)
                last = last->next;
            last->next = veqtallocMlist(member);
            answer = veqtisMutRef(member, newPath, 0, depth + 1) != 0;
        } else if (!sameName(member->name, cycleName(enclosing))) {
            markRecursive(enclosing);
            answer = true;
        }
    }
    veqtfreeMlist(newPath);
    return answer;
}

// State shared by one veqttraverseParents walk. last holds the most recent result of fn.
struct Traversal {
    void *argument;
    char *text;
    VEQTParentFn fn;
    int mode;
    long last;
};

// Walks depth-first in base-list order with no record of visited classes, so a class reached
// through two bases is passed to fn twice. Mode 1 ends the whole walk at fn's first nonzero
// result; mode 2 skips the ancestors of any parent for which fn returned nonzero.
bool traverse(Traversal &t, Entry *cls) {
    for (Mlist *node = cls->u.cls.bases; node != nullptr; node = node->next) {
        Entry *parent = node->entry == nullptr ? nullptr : node->entry->u.base.parentClass;
        if (parent == nullptr)
            continue;
        t.last = t.fn(t.argument, parent, t.text);
        if (t.mode == 1 && t.last != 0)
            return true;
        if (t.mode == 2 && t.last != 0)
            continue;
        if (traverse(t, parent))
            return true;
    }
    return false;
}

} // namespace

char *veqttype(int type) {
    if (type >= 0 && type < kTypeCount)
        return const_cast<char *>(kTypes[type].name);
    // An unknown type number is reported and yields null.
    veqtmrierror("vqlib", 793, veqcimpl::kMsgUnknownType, type);
    return nullptr;
}

int veqtsizeofEntry(int type) {
    int size = kHeader;
    // Rows flagged with warn, and unknown type numbers, keep the header size and log a warning.
    if (type >= 0 && type < kTypeCount && !kTypes[type].warn) {
        size = kTypes[type].size;
    } else {
        const char *name = veqttype(type);
        veqtwarn(veqtfilePath, 0, "veqtsizeofEntry(%s) = %d\n", name != nullptr ? name : "(null)", size);
    }
    // veqtsaved adds up the bytes saved against full-sized entries; a header-only type saves kFull
    // - kHeader.
    veqtsaved += kFull - size;
    return size;
}

Entry *veqtgetType(const char *name, int type) {
    if (name == nullptr)
        return nullptr;
    const char *simple = name;
    // The simple name is whatever follows the last "::", so "A::B::c" is looked up as "c", and a
    // candidate must also match the whole scoped text.
    for (const char *p = std::strstr(name, "::"); p != nullptr; p = std::strstr(p + 2, "::"))
        simple = p + 2;
    if (simple == name)
        return veqcimpl::findTyped(veqtstab, name, type, nullptr, nullptr);
    auto whole = [](const Entry *e, const void *text) { return scopedNameIs(e, static_cast<const char *>(text)); };
    return veqcimpl::findTyped(veqtstab, simple, type, whole, name);
}

// Returns 1 only for a proper ancestor: cls itself is never counted, and a cls that is not a class
// yields 0.
int veqtisparent(Entry *cls, Entry *other) {
    if (cls == nullptr || cls->type != VEQTClassE)
        return 0;
    for (Mlist *node = cls->u.cls.bases; node != nullptr; node = node->next) {
        Entry *parent = node->entry == nullptr ? nullptr : node->entry->u.base.parentClass;
        if (parent == nullptr)
            continue;
        if (parent == other || veqtisparent(parent, other))
            return 1;
    }
    return 0;
}

long veqttraverseParents(void *argument, Entry *cls, char *text, VEQTParentFn fn, int mode) {
    Traversal t{argument, text, fn, mode, 0};
    if (cls != nullptr)
        traverse(t, cls);
    // Returns 0 when fn was never called.
    return t.last;
}

int veqtisMutRef(Entry *type, Mlist *path, int found, int depth) {
    Entry *t = reduce(type);
    // A nonzero found skips the search, though the path is still freed at depth 0.
    bool answer = found != 0;
    if (!answer && t != nullptr) {
        if (isStruct(t)) {
            answer = t->u.strct.recursive != 0;
            for (Mlist *m = t->u.strct.members; !answer && m != nullptr; m = m->next)
                answer = examineMember(t, m->entry, path, depth);
        } else if (isUnion(t)) {
            answer = t->u.unn.recursive != 0;
            for (VEQTCaseNode *c = t->u.unn.cases; !answer && c != nullptr; c = c->next)
                answer = c->unionCase != nullptr && examineMember(t, c->unionCase->typeEntry, path, depth);
        } else if (isSequence(t)) {
            answer = examineMember(t, t->u.seq.elementType, path, depth);
        }
    }
    // A call at depth 0 takes ownership of path and frees it; nested calls leave freeing to
    // examineMember.
    if (depth == 0)
        veqtfreeMlist(path);
    return answer ? 1 : 0;
}
