// Entries, scopes and names: making entries with the redefinition check,
// the scope and name stacks, scoped-name lookups, name resolution, the
// definition search and reference copies with their pending completion.
#include "front.h"

#include "casefold.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace veqfront {

// Shared by every function here: the scope and name stacks, the scoped-name index, the
// reference-copy table and the pending list all live in this one object.
ParseState parse;

namespace {

// Caps the walk outward through enclosing classes and modules in definitionSearch, so a chain that
// never reaches null still ends and falls through to the global definitions.
constexpr int kMaxEnclosingSteps = 4096;

// Reports at the lexer's current file and line, not at the entry's own line.
void error(int number) { veqtmrierror(lex.currentFile, lex.line, number); }

// Interned names usually settle this by pointer. Text is compared only when the table ignores
// case. In a case-sensitive table, two distinct pointers count as different.
bool sameComponent(const char *a, const char *b) {
    if (a == b)
        return true;
    return veqtstab != nullptr && veqtstab->ignoreCase && a != nullptr && b != nullptr && veqticstrcmp(a, b) == 0;
}

// Two nulls match by the pointer test. One null and one name never match.
bool sameText(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && sameName(a, b));
}

// The name as the scope stack holds it: without a sequence name's comment.
const char *scopeName(const char *name) {
    // A name that starts with '/' but is shorter than the prefix is returned whole.
    if (name != nullptr && name[0] == '/' && std::strlen(name) >= VEQT_SEQ_PREFIX_LENGTH)
        return name + VEQT_SEQ_PREFIX_LENGTH;
    return name;
}

// The count must match exactly. With scopedName {A,B} and scope {A}, count 1 passes the loop but
// fails on the last check, because scopedName[1] is B and not null. An entry with no scoped name
// matches only the empty scope.
bool exactScope(const Entry *e, char **scope, int count) {
    if (e->scopedName == nullptr)
        return count == 0;
    for (int i = 0; i < count; ++i)
        if (e->scopedName[i] == nullptr || !sameComponent(e->scopedName[i], scope[i]))
            return false;
    return e->scopedName[count] == nullptr;
}

// The last components of both agree as far as the shorter reaches; the
// entry's scoped name must have at least count components.
bool suffixScope(const Entry *e, char **scope, int count) {
    int n = componentCount(e->scopedName);
    if (n < count)
        return false;
    for (int i = 1; i <= count; ++i)
        if (!sameText(e->scopedName[n - i], scope[count - i]))
            return false;
    return true;
}

// ---- the scoped-name index ----
// The scoped-name lookup visits the entries of one name in table order;
// the table's chains hold every name of a bucket, so large sources would
// make each lookup walk thousands of entries. The index keeps the entries
// with a scoped name by that name's components (compared as the table
// compares them), each key's entries in the order they were added, which
// is their table order.

struct IndexNode {
    // The hash is kept so chain walks and regrowth never rehash the components.
    Entry *entry;
    uint32_t hash;
    IndexNode *next;
};

// This is FNV-1a over case-folded bytes, so names the table treats as equal hash alike. The 0xFF
// after each component keeps {"ab","c"} and {"a","bc"} apart. A null component hashes like an
// empty one.
uint32_t hashScope(char **names, int count) {
    veqcimpl::CaseFold fold;
    uint32_t h = 2166136261u;
    for (int i = 0; i < count; ++i) {
        for (const char *p = names[i]; p != nullptr && *p != '\0'; ++p) {
            h ^= fold(static_cast<unsigned char>(*p));
            h *= 16777619u;
        }
        h ^= 0xFF;
        h *= 16777619u;
    }
    return h;
}

// Nodes are appended at the tail, which keeps each key's entries in the order they were added.
// Regrowth walks each old chain in order, so that order survives a resize.
void placeNode(IndexNode **buckets, size_t mask, IndexNode *node) {
    IndexNode **slot = &buckets[node->hash & mask];
    while (*slot != nullptr)
        slot = &(*slot)->next;
    node->next = nullptr;
    *slot = node;
}

} // namespace

// The index grows when count passes mask, which keeps about one node per bucket.
struct ScopeIndex {
    IndexNode **buckets;
    size_t mask;
    size_t count;
    // Nodes come from 256-node blocks and are never freed one by one. Only the bucket arrays are
    // replaced.
    IndexNode *spare; // nodes are taken from blocks
    IndexNode *spareEnd;
};

namespace {

constexpr size_t kFirstIndexSize = 1024;
constexpr size_t kNodesPerBlock = 256;

// Entries without a scoped name stay out of the index. Count-0 lookups walk the table instead, in
// scopedLookup.
void indexAdd(Entry *e) {
    int count = componentCount(e->scopedName);
    if (count == 0)
        return;
    ScopeIndex *index = parse.index;
    if (index == nullptr) {
        index = static_cast<ScopeIndex *>(veqtvqalloc(sizeof(ScopeIndex), 1));
        index->buckets = static_cast<IndexNode **>(veqtvqalloc(sizeof(IndexNode *) * kFirstIndexSize, 1));
        index->mask = kFirstIndexSize - 1;
        parse.index = index;
    }
    // The check runs before the add. The first 1024 entries fit, and adding the 1025th doubles the
    // array to 2048 buckets.
    if (index->count > index->mask) {
        size_t size = (index->mask + 1) * 2;
        auto **grown = static_cast<IndexNode **>(veqtvqalloc(sizeof(IndexNode *) * size, 1));
        for (size_t b = 0; b <= index->mask; ++b)
            for (IndexNode *node = index->buckets[b]; node != nullptr;) {
                IndexNode *next = node->next;
                placeNode(grown, size - 1, node);
                node = next;
            }
        // Only the old bucket array is freed. The nodes themselves move over unchanged.
        veqtvqfree(index->buckets, nullptr);
        index->buckets = grown;
        index->mask = size - 1;
    }
    if (index->spare == index->spareEnd) {
        index->spare = static_cast<IndexNode *>(veqtvqalloc(sizeof(IndexNode) * kNodesPerBlock, 1));
        index->spareEnd = index->spare + kNodesPerBlock;
    }
    IndexNode *node = index->spare++;
    node->entry = e;
    node->hash = hashScope(e->scopedName, count);
    placeNode(index->buckets, index->mask, node);
    ++index->count;
}

// The scoped-name lookup through the index: entries of that name whose
// scoped name is exactly scope, others preferred to forward kinds.
Entry *indexLookup(const char *name, char **scope, int count, const Entry *exclude) {
    // No index means no scoped name has been added yet, so there is nothing to find.
    if (parse.index == nullptr)
        return nullptr;
    // The key is the whole scope, whose last component is the name sought. A bucket may hold other
    // keys, so the cached hash filters first and exactScope confirms the match.
    uint32_t hash = hashScope(scope, count);
    Entry *forward = nullptr;
    for (IndexNode *node = parse.index->buckets[hash & parse.index->mask]; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (node->hash != hash || e == exclude || !sameText(e->name, name) || !exactScope(e, scope, count))
            continue;
        // A full definition wins over forward declarations, even ones added earlier. The first
        // forward entry is kept only as a fallback.
        if (!isForwardKind(e))
            return e;
        if (forward == nullptr)
            forward = e;
    }
    return forward;
}

// The first entry of that name that the test accepts, preferring others to forward kinds.
Entry *lookup(const char *name, char **scope, int count, const Entry *exclude,
              bool (*test)(const Entry *, char **, int)) {
    // Walks every table entry of that name in table order. This is the slow path the index avoids.
    Entry *forward = nullptr;
    for (auto *e = static_cast<Entry *>(veqtstabFirstName(veqtstab, name, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNextName(veqtstab, nullptr))) {
        if (e == exclude || !test(e, scope, count))
            continue;
        if (!isForwardKind(e))
            return e;
        if (forward == nullptr)
            forward = e;
    }
    return forward;
}

// The entry's own name is pushed so the check uses its full scoped name. With stack {M} and entry
// x, it looks for exactly M::x. A preset scoped name is used as given. The lookup excludes e
// itself, because e is already in the table.
void redefinitionCheck(Entry *e) {
    pushName(&parse.scope, scopeName(e->name));
    char **scope = e->scopedName != nullptr ? e->scopedName : parse.scope.names;
    int count = e->scopedName != nullptr ? componentCount(e->scopedName) : parse.scope.depth;
    Entry *other = scopedLookup(e->name, scope, count, e);
    if (other != nullptr && !isForwardKind(other)) {
        // The pop nulls the top slot, but the enclosing text needs only count-1 components, which
        // are still intact. At top level (count 1) the text is "::".
        popName(&parse.scope);
        char *enclosing = scopeText(scope, count > 0 ? count - 1 : 0);
        veqtmrierror(lex.currentFile, lex.line, kMsgRedefined, scopeName(e->name), enclosing);
        veqtvqfree(enclosing, nullptr);
        // A rejected entry loses its scoped name, so it is never indexed. A clash with a forward
        // kind is no redefinition.
        e->scopedName = nullptr;
        return;
    }
    // This is copied before the pop, so the stored scoped name ends with the entry's own name.
    if (e->scopedName == nullptr)
        e->scopedName = copyScope(parse.scope.names, parse.scope.depth);
    popName(&parse.scope);
    indexAdd(e);
}

// The pending P and S forms of struct and union count as well.
bool isStructOrUnion(const Entry *e) {
    return e->type == VEQTStructE || e->type == VEQTStructPE || e->type == VEQTStructSE || e->type == VEQTUnionE ||
           e->type == VEQTUnionPE || e->type == VEQTUnionSE;
}

bool isEnum(const Entry *e) { return e != nullptr && (e->type == VEQTEnumE || e->type == VEQTEnumPE); }

Entry *enumeratorOf(const Entry *enumeration, const char *name) {
    for (Mlist *node = enumeration->u.enm.enumerators; node != nullptr; node = node->next)
        if (node->entry != nullptr && sameText(node->entry->name, name))
            return node->entry;
    return nullptr;
}

// The checks of one list entry that look inside it.
Entry *lookInside(const Entry *e, const char *name) {
    switch (e->type) {
    case VEQTTyDclE:
    case VEQTTypedefE: {
        Entry *base = e->u.tydcl.baseType;
        if (base != nullptr && isStructOrUnion(base) && sameText(base->name, name))
            return base;
        if (isEnum(base))
            if (Entry *found = enumeratorOf(base, name))
                return found;
        for (Mlist *node = e->u.tydcl.declarators; node != nullptr; node = node->next)
            if (node->entry != nullptr && sameText(node->entry->name, name))
                return node->entry;
        return nullptr;
    }
    case VEQTEnumE:
    case VEQTEnumPE:
        return enumeratorOf(e, name);
    case VEQTUnionE:
    case VEQTUnionPE: {
        Entry *discriminator = e->u.unn.switchType;
        if (!isEnum(discriminator))
            return nullptr;
        if (Entry *found = enumeratorOf(discriminator, name))
            return found;
        return sameText(discriminator->name, name) ? discriminator : nullptr;
    }
    default:
        return nullptr;
    }
}

// An exact, non-forward name match returns at once. Forward matches are not looked inside. A hit
// found inside an item returns before any later exact match. A forward match is returned only when
// nothing else is found.
Entry *searchList(Mlist *list, const char *name) {
    Entry *fallback = nullptr;
    for (Mlist *node = list; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (e == nullptr)
            continue;
        if (sameText(e->name, name)) {
            if (!isForwardKind(e))
                return e;
            if (fallback == nullptr)
                fallback = e;
            continue;
        }
        if (Entry *found = lookInside(e, name))
            return found;
    }
    return fallback;
}

// Searches the nested contents of the starting class or module, then each enclosing one in turn.
// The walk stops at the first entry that is neither class nor module, or at the step cap. The
// global definitions are searched last. A null start goes straight to the globals.
Entry *definitionSearch(Entry *start, const char *name) {
    Entry *e = start;
    for (int steps = 0; e != nullptr && steps < kMaxEnclosingSteps; ++steps) {
        Mlist *list;
        Entry *outer;
        if (e->type == VEQTClassE) {
            list = e->u.cls.nested;
            outer = e->u.cls.enclosing;
        } else if (e->type == VEQTModuleE) {
            list = e->u.module.contents;
            outer = e->u.module.enclosing;
        } else {
            break;
        }
        if (Entry *found = searchList(list, name))
            return found;
        e = outer;
    }
    return searchList(veqtglbdefs, name);
}

// Headers are made as these kinds and retyped at their end, so anything still of this kind has not
// been completed.
bool isPendingKind(const Entry *e) {
    return e->type == VEQTStructPE || e->type == VEQTEnumPE || e->type == VEQTUnionPE;
}

// The completed types a pending reference of that kind may take over.
bool completes(const Entry *pending, const Entry *definition) {
    switch (pending->type) {
    case VEQTStructPE:
        return definition->type == VEQTStructE || definition->type == VEQTStructSE;
    case VEQTEnumPE:
        return definition->type == VEQTEnumE;
    case VEQTUnionPE:
        return definition->type == VEQTUnionE || definition->type == VEQTUnionSE;
    default:
        return false;
    }
}

} // namespace

// A null array counts as zero components.
int componentCount(char **names) {
    int n = 0;
    while (names != nullptr && names[n] != nullptr)
        ++n;
    return n;
}

void makeNameStack(NameStack *stack, int slots) {
    // The array is made one slot longer than the capacity, so a full stack still has a slot after
    // its last name.
    stack->names = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(slots + 1), 1));
    stack->depth = 0;
    stack->capacity = slots;
    stack->absolute = 0;
}

// On overflow the name is dropped and an error is reported. The depth stays the same, so the
// matching pop removes an earlier name.
void pushName(NameStack *stack, const char *name) {
    if (stack->depth >= stack->capacity) {
        error(kMsgScopeOverflow);
        return;
    }
    stack->names[stack->depth++] = const_cast<char *>(name);
}

// Clearing the popped slot keeps every slot past the depth null.
void popName(NameStack *stack) {
    if (stack->depth == 0) {
        error(kMsgScopeUnderflow);
        return;
    }
    stack->names[--stack->depth] = nullptr;
}

// Also clears the absolute flag that resolveScopedName reads.
void resetNameStack(NameStack *stack) {
    for (int i = 0; i < stack->depth; ++i)
        stack->names[i] = nullptr;
    stack->depth = 0;
    stack->absolute = 0;
}

// Forward-only classes, reference-only modules and every pending struct, enum or union count. A
// null entry does not.
bool isForwardKind(const Entry *e) {
    if (e == nullptr)
        return false;
    switch (e->type) {
    case VEQTClassE:
        return e->u.cls.forwardOnly != 0;
    case VEQTModuleE:
        return e->referenceOnly != 0;
    case VEQTStructPE:
    case VEQTEnumPE:
    case VEQTUnionPE:
        return true;
    default:
        return false;
    }
}

// The size comes from the type, because entry kinds differ in size. The name is interned, the line
// comes from the lexer, and an empty comment is stored as null. The entry is not added to any
// table.
Entry *makeFreeEntry(const char *name, int type, const char *comment) {
    size_t size = static_cast<size_t>(veqtsizeofEntry(type));
    auto *e = static_cast<Entry *>(veqtvqalloc(size, 1));
    e->name = name == nullptr ? nullptr : intern(name);
    e->type = static_cast<VEQTTypes>(type);
    e->line = static_cast<uint32_t>(lex.line);
    e->comment = comment != nullptr && comment[0] != '\0' ? const_cast<char *>(comment) : nullptr;
    return e;
}

// The entry is added before the redefinition check, which is why that check excludes e. Bad, base,
// meta and passthru entries get no scoped name and are not indexed.
Entry *makeTableEntry(const char *name, int type, const char *comment, char **presetScopedName) {
    Entry *e = makeFreeEntry(name, type, comment);
    veqtaddEntryBuf(veqtstab, e->name, e, e, 0); // the record is its own block: nothing is copied
    switch (type) {
    case VEQTBadEntryE:
    case VEQTBaseE:
    case VEQTMetaE:
    case VEQTPassthruE:
        return e;
    default:
        break;
    }
    e->scopedName = presetScopedName;
    redefinitionCheck(e);
    return e;
}

// Kept as the current group, which makeOperation gives to later operations.
Entry *makeMethodGroup(const char *name) {
    parse.methodGroup = makeTableEntry(name, VEQTGroupE, nullptr);
    return parse.methodGroup;
}

// Count 0 cannot use the index, because indexAdd never stores empty scoped names. It walks the
// table instead.
Entry *scopedLookup(const char *name, char **scope, int count, const Entry *exclude) {
    if (count == 0)
        return lookup(name, scope, count, exclude, exactScope);
    return indexLookup(name, scope, count, exclude);
}

Entry *currentScopeEntry(bool interfacesAndModules) {
    NameStack *s = &parse.scope;
    if (s->depth == 0)
        return nullptr;
    Entry *e = scopedLookup(s->names[s->depth - 1], s->names, s->depth);
    bool wrongKind = e != nullptr && interfacesAndModules && e->type != VEQTClassE && e->type != VEQTModuleE;
    if (s->depth >= 2 && (e == nullptr || wrongKind)) {
        char *top = s->names[s->depth - 1];
        popName(s);
        e = scopedLookup(s->names[s->depth - 1], s->names, s->depth);
        pushName(s, top);
    }
    return e;
}

// One extra slot is allocated. The names are shared, not copied.
char **copyScope(char **names, int count) {
    auto **copy = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(count + 1), 1));
    for (int i = 0; i < count; ++i)
        copy[i] = names[i];
    return copy;
}

// The empty scope gives "::". The caller owns the returned text and frees it, as redefinitionCheck
// does.
char *scopeText(char **names, int count) {
    if (count == 0)
        return copyText("::");
    char **part = copyScope(names, count);
    char buffer[VEQT_TYPETEXT_SIZE];
    char *text = copyText(veqtsatos(part, "::", buffer));
    veqtvqfree(part, nullptr);
    return text;
}

// Resolves the last name on the name stack the parser built. The type being defined and the
// current interface are tried first. An absolute name is looked up by its exact scope, then by any
// scoped name ending in the written components. Other names are searched outward from the current
// class or module.
Entry *resolveScopedName() {
    NameStack *names = &parse.names;
    if (names->depth == 0)
        return nullptr;
    const char *sought = names->names[names->depth - 1];
    bool absolute = names->absolute != 0;
    Entry *result = nullptr;
    for (Entry *candidate : {parse.typeUnderDefinition, parse.currentInterface}) {
        if (candidate != nullptr && sameText(candidate->name, sought) &&
            (!absolute || exactScope(candidate, names->names, names->depth))) {
            result = candidate;
            break;
        }
    }
    if (result == nullptr && absolute) {
        result = scopedLookup(sought, names->names, names->depth);
        if (result == nullptr)
            result = lookup(sought, names->names, names->depth, nullptr, suffixScope);
    } else if (result == nullptr) {
        result = definitionSearch(currentScopeEntry(true), sought);
    }
    if (result == nullptr && std::strcmp(sought, "TypeCode") == 0)
        result = parse.builtinTypeCode;
    // A data or argument entry is still returned, but it draws the same diagnostic as a missing
    // one.
    if (result == nullptr || result->type == VEQTDataE || result->type == VEQTArgumentE) {
        if (veqtnotc)
            veqtmriwarn(lex.currentFile, lex.line, kMsgUndefined, sought);
        else
            veqtmrierror(lex.currentFile, lex.line, kMsgUndefined, sought);
    }
    if (result == nullptr) {
        result = makeTableEntry(sought, VEQTBadEntryE, nullptr);
        result->scopedName = copyScope(names->names, names->depth);
        indexAdd(result);
    }
    resetNameStack(names);
    return result;
}

// Copies are kept in their own table, made on first use with 401 buckets and the main table's case
// rule. A non-class entry reuses an earlier copy that has the same name pointer, type and scope,
// and the saved bytes are counted. Each class reference gets a fresh copy.
Entry *referenceCopy(Entry *e) {
    if (e == nullptr)
        return nullptr;
    if (parse.refTable == nullptr) {
        parse.refTable = static_cast<Stab *>(veqtvqalloc(sizeof(Stab), 1));
        parse.refTable->ignoreCase = veqtstab->ignoreCase;
        veqtcreateStab(parse.refTable, 401, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));
    }
    if (e->type != VEQTClassE) {
        for (auto *r = static_cast<Entry *>(veqtstabFirstName(parse.refTable, e->name, nullptr)); r != nullptr;
             r = static_cast<Entry *>(veqtstabNextName(parse.refTable, nullptr))) {
            if (r->name == e->name && r->type == e->type &&
                (r->scopedName == e->scopedName ||
                 (r->scopedName != nullptr && exactScope(e, r->scopedName, componentCount(r->scopedName))))) {
                veqtsaved += static_cast<long>(VEQT_ENTRY_FULL_SIZE);
                return r;
            }
        }
    }
    // Warns only when a new copy is made. A reused copy raises no warning.
    if ((veqtg_f.options & VEQT_OPT_WARNINGS) && e->name != nullptr && std::strcmp(e->name, "int") == 0)
        veqtmriwarn(lex.currentFile, lex.line, kMsgIntUsed);
    size_t size = static_cast<size_t>(veqtsizeofEntry(e->type));
    auto *copy = static_cast<Entry *>(veqtvqalloc(size, 0));
    // The copy shares the original's scoped-name array. That is why the pointer test above settles
    // most reuse checks.
    std::memcpy(copy, e, size);
    veqtaddEntryBuf(parse.refTable, copy->name, copy, copy, 0); // its own block: nothing is copied
    copy->referenceOnly = 1;
    copy->comment = nullptr;
    // Both the original and its copy are queued, because each stays a pending kind until
    // completed.
    if (isPendingKind(e)) {
        addPending(e);
        addPending(copy);
    }
    return copy;
}

// The tail pointer keeps appends constant-time and in order.
void addPending(Entry *e) {
    Mlist *node = veqtallocMlist(e);
    if (parse.pendingTail == nullptr)
        parse.pending = node;
    else
        parse.pendingTail->next = node;
    parse.pendingTail = node;
}

// An original whose header already ended has its final type and is skipped. A copy made earlier is
// still pending and takes over the now-complete definition found under its own scoped name. A copy
// with a null scoped name falls back to the count-0 table walk.
void resolvePending() {
    for (Mlist *node = parse.pending; node != nullptr; node = node->next) {
        Entry *e = node->entry;
        if (!isPendingKind(e))
            continue;
        Entry *definition = scopedLookup(e->name, e->scopedName, componentCount(e->scopedName), e);
        if (definition != nullptr && completes(e, definition)) {
            unsigned char referenceOnly = e->referenceOnly;
            // The whole definition is copied over the entry, including its scoped name. Only the
            // reference-only flag is kept.
            std::memcpy(e, definition, static_cast<size_t>(veqtsizeofEntry(definition->type)));
            e->referenceOnly = referenceOnly;
        } else {
            veqtmrierror(lex.currentFile, lex.line, kMsgNeverDefined, scopeName(e->name));
            // Retyping takes the entry out of every pending kind.
            e->type = VEQTStructE;
        }
    }
    // The list is emptied, so each queued entry is handled once.
    veqtfreeMlist(parse.pending);
    parse.pending = nullptr;
    parse.pendingTail = nullptr;
}

} // namespace veqfront
