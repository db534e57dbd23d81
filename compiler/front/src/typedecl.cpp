// Type declarations: declarators and declaration statements, typedefs,
// structs and exceptions, unions and their cases, enums (and their later
// zero origin), unsigned types and void pointers.
#include "front.h"

#include <cstdio>
#include <cstring>

namespace veqfront {

namespace {

// Caps chain walks so that a cyclic typedef or sequence chain ends instead of looping.
constexpr int kMaxTypedefSteps = 4096;

void error(int number) { veqtmrierror(lex.currentFile, lex.line, number); }

bool isIncomplete(const Entry *type) {
    return type != nullptr &&
           (type->type == VEQTStructPE || type->type == VEQTEnumPE || type->type == VEQTUnionPE);
}

bool hasStars(const Entry *declarator) {
    return declarator->u.decl.stars != nullptr && declarator->u.decl.stars[0] != '\0';
}

// Names beginning with '/' lose their first VEQT_SEQ_PREFIX_LENGTH characters, the same prefix the
// sequence code skips. A null entry or name shows as an empty string.
const char *shownName(const Entry *e) {
    if (e == nullptr || e->name == nullptr)
        return "";
    if (e->name[0] == '/' && std::strlen(e->name) >= VEQT_SEQ_PREFIX_LENGTH)
        return e->name + VEQT_SEQ_PREFIX_LENGTH;
    return e->name;
}

// Error 134 for a declarator of an incomplete type that is no pointer.
void checkIncomplete(const Entry *type, const Entry *declarator) {
    // The check runs only while structRefCheck is set; structReference and unionReference clear
    // it, and resetActionState, structBodyStart and unionSwitchStart set it again.
    if (parse.structRefCheck && isIncomplete(type) && declarator != nullptr && !hasStars(declarator))
        veqtmrierror(lex.currentFile, lex.line, kMsgIncompleteType, shownName(type), shownName(declarator));
}

bool isConstructed(const Entry *e) {
    switch (e->type) {
    case VEQTStructE:
    case VEQTStructPE:
    case VEQTStructSE:
    case VEQTUnionE:
    case VEQTUnionPE:
    case VEQTUnionSE:
    case VEQTEnumE:
    case VEQTEnumPE:
        return true;
    default:
        return false;
    }
}

// The entry a member's self-reference test looks at: its base, or for a
// sequence the struct, enum or union its element chain ends in.
const Entry *selfTestEntry(Entry *base) {
    const Entry *e = base;
    // Each step moves from a sequence to the base of its element. The first element that is not a
    // sequence is returned only if it is a struct, union or enum kind, so a sequence of a sequence
    // of struct S yields S.
    for (int steps = 0; e != nullptr && e->type == VEQTSequenceE && steps < kMaxTypedefSteps; ++steps) {
        Entry *element = e->u.seq.elementType;
        if (element == nullptr)
            return base;
        element = veqtfindBaseEp(element);
        if (element->type != VEQTSequenceE)
            return isConstructed(element) ? element : base;
        e = element;
    }
    return base;
}

// Marks a member declarator whose type refers back to the enclosing type.
Entry *settleMember(Entry *type, Entry *declarator, const Entry *enclosing) {
    Entry *base = type != nullptr ? veqtfindBaseEp(type) : nullptr;
    const Entry *checked = selfTestEntry(base);
    // Matching by name as well as by identity lets a different entry with the enclosing type's
    // name, such as a reference copy, still count as a self-reference.
    if (checked != nullptr && (checked == enclosing || sameName(checked->name, enclosing->name)))
        declarator->u.decl.selfReference = 1;
    return base;
}

// Pops the scope name pushed by structBodyStart and undoes enterBody's count; unionEnd repeats
// these steps inline.
void leaveBody() {
    popName(&parse.scope);
    if (parse.nesting > 0)
        --parse.nesting;
    parse.typeUnderDefinition = nullptr;
}

void enterBody() {
    ++parse.nesting;
    // A count above one means a body was opened inside another body. This is reported, and parsing
    // goes on.
    if (parse.nesting > 1)
        error(kMsgNestedBody);
}

} // namespace

void resetActionState() { parse.structRefCheck = true; }

void addFileModifier(Entry *e) {
    veqtattjoin(&e->modifiers, veqtattalloc(veqtstab->arena, "file", lex.currentFile));
}

// ---- declarators and statements ----

Entry *makeDeclarator(const char *name) {
    // declText shares the interned name. ownerClass records the interface being parsed, which is
    // nullptr outside one; makeTypedef later overwrites it with the typedef statement.
    Entry *d = makeTableEntry(name, VEQTDataE, nullptr);
    d->u.decl.declText = d->name;
    d->u.decl.ownerClass = parse.currentInterface;
    return d;
}

Entry *setDeclaratorStars(Entry *d, const char *stars) {
    d->u.decl.stars = intern(stars);
    return d;
}

Entry *setDeclaratorArray(Entry *d, VEQTArrayDim *dims, const char *text) {
    d->u.decl.arrayDims = dims;
    d->u.decl.arrayText = intern(text);
    return d;
}

// A bad constant keeps its source text in brackets. Otherwise the numeric bound is printed, so 10
// gives "[10]". Either text is a fresh allocation.
VEQTArrayDim *arrayBound(ConstValue bound, char **text) {
    auto *dim = static_cast<VEQTArrayDim *>(veqtvqalloc(sizeof(VEQTArrayDim), 1));
    dim->bound = constWord(bound);
    if (bound.literalKind == VEQTBadEntryE) {
        char *open = joinTexts("[", bound.valueText);
        *text = joinTexts(open, "]");
        veqtvqfree(open, nullptr);
        return dim;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "[%lu]", static_cast<unsigned long>(dim->bound));
    *text = copyText(buffer);
    return dim;
}

// a must be non-null. b is linked after a's last dimension, so the dimensions keep their source
// order.
VEQTArrayDim *joinBounds(VEQTArrayDim *a, VEQTArrayDim *b) {
    VEQTArrayDim *end = a;
    while (end->next != nullptr)
        end = end->next;
    end->next = b;
    return a;
}

Entry *makeDeclarationStatement(Entry *type, Mlist *declarators) {
    Entry *statement = makeFreeEntry(nullptr, VEQTTyDclE, nullptr);
    statement->u.tydcl.baseType = type;
    statement->u.tydcl.declarators = declarators;
    for (Mlist *node = declarators; node != nullptr; node = node->next)
        checkIncomplete(type, node->entry);
    return statement;
}

Entry *makeTypedef(Entry *statement) {
    // Each declarator becomes a typedef name whose ownerClass points back to this statement;
    // unsignedType follows that link to reach the aliased type.
    statement->type = VEQTTypedefE;
    for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next) {
        node->entry->type = VEQTTypedefBE;
        node->entry->u.decl.ownerClass = statement;
    }
    addFileModifier(statement);
    return statement;
}

Entry *checkConstructedTypeSpec(Entry *type) {
    // A struct or union written without a body stands alone as a forward
    // declaration; used as a type it is refused.
    if (type == nullptr || parse.structRefCheck)
        return type;
    bool isStruct = type->type == VEQTStructE || type->type == VEQTStructPE;
    bool isUnion = type->type == VEQTUnionE || type->type == VEQTUnionPE;
    if (!isStruct && !isUnion)
        return type;
    char *shown = joinTexts(isStruct ? "struct " : "union ", shownName(type));
    rejectAsSyntaxError(shown);
    veqtvqfree(shown, nullptr);
    return type;
}

Entry *memberStatement(Entry *statement, const char *comments) {
    for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next)
        setComment(node->entry, comments);
    addComment(statement, comments);
    return statement;
}

// ---- unsigned types and void pointers ----

Entry *unsignedType(Entry *operand) {
    Entry *e = operand;
    // Follows typedef links to the underlying type: with typedef long A and typedef A B, unsigned
    // B goes from B to A to long and gives unsigned long.
    for (int steps = 0; e != nullptr && e->type == VEQTTypedefBE && steps < kMaxTypedefSteps; ++steps) {
        Entry *statement = e->u.decl.ownerClass;
        e = statement != nullptr ? statement->u.tydcl.baseType : nullptr;
    }
    if (e != nullptr && e->type == VEQTLongBE)
        return parse.builtinUnsignedLong;
    if (e != nullptr && e->type == VEQTShortBE)
        return parse.builtinUnsignedShort;
    // After the error the operand itself is returned, so parsing can continue.
    veqtmrierror(lex.currentFile, lex.line, kMsgUnsignedOperand, shownName(operand));
    return operand;
}

Entry *voidPointer(const char *stars) {
    // Zero or one star means the builtin void pointer. More stars make an entry named like
    // "void**", and looking it up first means one spelling shares one entry.
    if (stars == nullptr || std::strlen(stars) <= 1)
        return parse.builtinVoidPtr;
    char *joined = joinTexts("void", stars);
    char *name = intern(joined);
    veqtvqfree(joined, nullptr);
    if (auto *existing = static_cast<Entry *>(veqtgetEntry(veqtstab, name)))
        return existing;
    Entry *e = makeTableEntry(name, VEQTVoidPtrBE, nullptr);
    e->u.decl.stars = e->name + 5; // the stars after "void*"
    e->scopedName = nullptr;
    return e;
}

// ---- structs and exceptions ----

Entry *structHeader(bool isException, const char *name) {
    // The entry starts as the incomplete struct kind until structEnd completes it. exceptionFlag
    // and typeUnderDefinition are parse-wide state that structBodyStart and structEnd read, so
    // header, body start and end must come in that order.
    Entry *s = makeTableEntry(name, VEQTStructPE, nullptr);
    s->u.strct.ownerClass = parse.currentInterface;
    parse.exceptionFlag = isException;
    parse.typeUnderDefinition = s;
    return s;
}

void structBodyStart() {
    parse.structRefCheck = true;
    Entry *s = parse.typeUnderDefinition;
    pushName(&parse.scope, s != nullptr ? s->name : "");
    enterBody();
}

Entry *structEnd(Entry *s, const char *before, const char *after, Mlist *members) {
    // An empty member list is an error for a struct but accepted for an exception.
    if (!parse.exceptionFlag && members == nullptr)
        error(kMsgEmptyStruct);
    s->type = VEQTStructE;
    setComment(s, before);
    // Modifiers are cleared, and only the file modifier is added back below.
    s->modifiers = nullptr;
    s->u.strct.members = members;
    s->u.strct.isException = parse.exceptionFlag ? 1 : 0;
    // Each declarator's typeEntry becomes the resolved base of its statement's type, and any
    // reference back to s is flagged.
    for (Mlist *m = members; m != nullptr; m = m->next) {
        Entry *statement = m->entry;
        for (Mlist *d = statement->u.tydcl.declarators; d != nullptr; d = d->next)
            d->entry->u.decl.typeEntry = settleMember(statement->u.tydcl.baseType, d->entry, s);
    }
    addFileModifier(s);
    addComment(s, after);
    leaveBody();
    return s;
}

Entry *structReference(Entry *s) {
    // Clearing the flag makes checkIncomplete skip its test and checkConstructedTypeSpec refuse
    // struct and union types. exceptionFlag still holds the value set by the last structHeader.
    parse.structRefCheck = false;
    if (parse.exceptionFlag)
        error(kMsgExceptionWithoutBody);
    return referenceCopy(s);
}

// ---- unions ----

Entry *unionHeader(const char *name) {
    Entry *u = makeTableEntry(name, VEQTUnionPE, nullptr);
    parse.typeUnderDefinition = u;
    return u;
}

void unionSwitchStart() {
    parse.structRefCheck = true;
    // The default-seen state is reset for each union, and the union's name becomes the current
    // scope.
    parse.defaultSeen = false;
    Entry *u = parse.typeUnderDefinition;
    pushName(&parse.scope, u != nullptr ? u->name : "");
}

Entry *switchTypeByName(Entry *type) {
    // An enum switch type is replaced by a reference copy; every other type passes through
    // unchanged.
    if (type != nullptr && (type->type == VEQTEnumE || type->type == VEQTEnumPE))
        return referenceCopy(type);
    return type;
}

void unionBodyStart(Entry *u, Entry *switchType) {
    enterBody();
    if (u != nullptr)
        u->u.unn.switchType = switchType;
    parse.switchType = switchType;
}

VEQTCaseNode *makeCase(VEQTCaseLabel *labels, Entry *type, Entry *declarator, const char *comments) {
    auto *c = static_cast<UnionCase *>(veqtvqalloc(sizeof(UnionCase), 1));
    c->labels = labels;
    c->typeEntry = type;
    c->declarator = declarator;
    checkIncomplete(type, declarator);
    setComment(declarator, comments);
    auto *node = static_cast<VEQTCaseNode *>(veqtvqalloc(sizeof(VEQTCaseNode), 1));
    node->unionCase = c;
    return node;
}

Entry *unionEnd(Entry *u, Entry *switchType, VEQTCaseNode *cases, const char *afterSwitch, const char *afterBrace) {
    popName(&parse.scope);
    if (parse.nesting > 0)
        --parse.nesting;
    // A switch type that veqtreturnsPtr reports as a pointer is an error, but the union is still
    // completed.
    if (switchType != nullptr && veqtreturnsPtr(switchType))
        veqtmrierror(lex.currentFile, lex.line, kMsgPointerSwitch, shownName(switchType));
    u->type = VEQTUnionE;
    setComment(u, afterSwitch);
    u->modifiers = nullptr;
    u->u.unn.switchType = switchType;
    u->u.unn.cases = cases;
    for (VEQTCaseNode *node = cases; node != nullptr; node = node->next) {
        UnionCase *c = node->unionCase;
        // A case without a declarator has nothing to settle and is skipped.
        if (c->declarator == nullptr)
            continue;
        settleMember(c->typeEntry, c->declarator, u);
        c->declarator->u.decl.typeEntry = switchType;
    }
    addFileModifier(u);
    addComment(u, afterBrace);
    parse.typeUnderDefinition = nullptr;
    parse.switchType = nullptr;
    return u;
}

Entry *unionReference(Entry *u) {
    parse.structRefCheck = false;
    return referenceCopy(u);
}

// ---- enums ----

Entry *enumHeader(const char *name) { return makeTableEntry(name, VEQTEnumPE, nullptr); }

Entry *makeEnumerator(const char *name) { return makeTableEntry(name, VEQTEnumBE, nullptr); }

// Comments given with an enumerator go on the enumerator before it. When the list is empty they
// are not used.
Mlist *appendEnumerator(Mlist *list, Entry *enumerator, const char *comments) {
    if (list == nullptr)
        return veqtallocMlist(enumerator);
    Mlist *end = list;
    while (end->next != nullptr)
        end = end->next;
    setComment(end->entry, comments);
    end->next = veqtallocMlist(enumerator);
    return list;
}

Entry *enumEnd(Entry *e, Mlist *enumerators, const char *beforeBrace, const char *afterBrace) {
    // The comment written before the closing brace goes on the last enumerator.
    Mlist *last = enumerators;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    if (last != nullptr)
        setComment(last->entry, beforeBrace);
    e->type = VEQTEnumE;
    setComment(e, afterBrace);
    e->modifiers = nullptr;
    e->u.enm.enumerators = enumerators;
    // Values start at 1, so three enumerators get 1, 2 and 3; applyZeroOrigin can later shift them
    // to 0, 1 and 2.
    uint32_t position = 1;
    for (Mlist *node = enumerators; node != nullptr; node = node->next, ++position) {
        node->entry->u.enumerator.enumEntry = e;
        node->entry->u.enumerator.value = position;
    }
    addFileModifier(e);
    return e;
}

bool hasReferenceCopy(const Entry *e) {
    // A copy counts only if it matches the name pointer, the type and the scopedName pointer; the
    // name test compares interned pointers, not text.
    Stab *copies = parse.refTable;
    if (copies == nullptr || copies->bucketCount == 0 || e->name == nullptr)
        return false;
    for (auto *r = static_cast<Entry *>(veqtstabFirstName(copies, e->name, nullptr)); r != nullptr;
         r = static_cast<Entry *>(veqtstabNextName(copies, nullptr)))
        if (r->name == e->name && r->type == e->type && r->scopedName == e->scopedName)
            return true;
    return false;
}

void applyZeroOrigin(Entry *e) {
    // Asking for zero origin after the enum has a reference copy is reported, but the shift below
    // still happens.
    if (hasReferenceCopy(e))
        veqtmrierror(lex.currentFile, lex.line, kMsgZeroOriginLate, "zero_origin", shownName(e));
    Mlist *first = e->u.enm.enumerators;
    // The values shift only while the first is still 1, so a second application sees 0 and leaves
    // them as they are.
    if (first == nullptr || first->entry == nullptr || first->entry->u.enumerator.value != 1)
        return;
    for (Mlist *node = first; node != nullptr; node = node->next)
        if (node->entry != nullptr)
            --node->entry->u.enumerator.value;
}

} // namespace veqfront
