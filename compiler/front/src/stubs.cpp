// STUBS: interim stand-ins for the actions of constant expressions, type
// declarations, interface members and class completion, which later work
// replaces. They make just the entries that scopes, names and the dump need
// (constants, typedefs, structs, unions, enums, declarators, operations) and
// check nothing of their own: no range checks, no type checks, no
// modifier-statement semantics, no passthru entries, no accessor methods.
#include "front.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veqfront {

namespace {

// The modifier's memory comes from the table's arena.
void addFileModifier(Entry *e) {
    veqtattjoin(&e->modifiers, veqtattalloc(veqtstab->arena, "file", lex.currentFile));
}

// The text is copied. The caller's buffer can change afterwards.
ConstValue value(unsigned char kind, const char *text, intptr_t number) {
    ConstValue v = {};
    v.literalKind = kind;
    v.valueText = copyText(text);
    v.intValue = number;
    return v;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x1F" gives 31 and "010" gives 8. Where
// unsigned long is wider than 32 bits, only the low 32 bits remain: 0x100000005 gives 5.
intptr_t readNumber(const char *text) {
    return static_cast<intptr_t>(static_cast<uint32_t>(std::strtoul(text, nullptr, 0)));
}

// Undoes the push and the nesting step of a struct or union body. Nesting never drops below zero.
void leaveBody() {
    popName(&parse.scope);
    if (parse.nesting > 0)
        --parse.nesting;
    parse.typeUnderDefinition = nullptr;
}

} // namespace

// ---- constant expressions (stub: texts joined, left value kept) ----

ConstValue constIntLiteral(const char *text) { return value(VEQTUnsignedLongBE, text, readNumber(text)); }
// A string has no numeric value, so it is 0.
ConstValue constStringLiteral(const char *text) { return value(VEQTStringBE, text, 0); }
// Adjacent literals join in text only. The kind and value of the left one are kept.
ConstValue constJoinStrings(ConstValue left, const char *text) {
    left.valueText = joinTexts(left.valueText, text);
    return left;
}
ConstValue constCharLiteral(const char *text) { return value(VEQTCharBE, text, readNumber(text)); }
// For floats the integer word holds a pointer to a second copy of the text, not a number.
ConstValue constFloatLiteral(const char *text) {
    ConstValue v = value(VEQTFloatBE, text, 0);
    v.intValue = reinterpret_cast<intptr_t>(copyText(text));
    return v;
}
ConstValue constBoolean(bool truth) { return value(VEQTBooleanBE, truth ? "TRUE" : "FALSE", truth ? 1 : 0); }

// An enumerator gives its position and its enum as the type. A constant gives its stored fields.
// Anything else, or null, gives a bad-entry value, with empty text for null.
ConstValue constNamed(Entry *e) {
    if (e != nullptr && e->type == VEQTEnumBE) {
        ConstValue v = value(VEQTEnumBE, e->name, e->u.enumerator.value);
        v.typeEntry = e->u.enumerator.enumEntry;
        return v;
    }
    if (e != nullptr && e->type == VEQTConstE) {
        // The initialiser follows ConstValue's member order: type, text, kind, value.
        ConstValue v = {e->u.cnst.typeEntry, e->u.cnst.valueText, e->u.cnst.literalKind, e->u.cnst.intValue};
        return v;
    }
    return value(VEQTBadEntryE, e != nullptr ? e->name : "", 0);
}

ConstValue constParenthesised(ConstValue inner) {
    char *open = joinTexts("(", inner.valueText);
    inner.valueText = joinTexts(open, ")");
    return inner;
}

// Only the text changes. Applying '-' to 5 gives text "-5" with value still 5, and the type is
// dropped.
ConstValue constUnary(int op, ConstValue operand) {
    char prefix[2] = {static_cast<char>(op), '\0'};
    operand.valueText = joinTexts(prefix, operand.valueText);
    operand.typeEntry = nullptr;
    return operand;
}

// Joining 2, "*" and 3 gives text "2*3" while the value stays 2 and the kind and type stay the
// left one's.
ConstValue constBinary(const char *op, ConstValue left, ConstValue right) {
    left.valueText = joinTexts(joinTexts(left.valueText, op), right.valueText);
    return left;
}

ConstValue constPositive(ConstValue v) { return v; }

// As a table entry, the constant is scoped and checked for redefinition.
Entry *makeConstant(Entry *type, const char *name, ConstValue v) {
    Entry *e = makeTableEntry(name, VEQTConstE, nullptr);
    e->u.cnst.typeEntry = type;
    e->u.cnst.valueText = v.valueText;
    e->u.cnst.literalKind = v.literalKind;
    e->u.cnst.intValue = v.intValue;
    addFileModifier(e);
    return e;
}

// ---- type declarations ----

Entry *makeDeclarationStatement(Entry *type, Mlist *declarators) {
    // The statement is not in the table and has no name. Its declarators are the table entries.
    Entry *statement = makeFreeEntry(nullptr, VEQTTyDclE, nullptr);
    statement->u.tydcl.baseType = type;
    statement->u.tydcl.declarators = declarators;
    return statement;
}

// Each declarator is retyped, and its owner field is pointed at the statement, not at a class.
Entry *makeTypedef(Entry *statement) {
    statement->type = VEQTTypedefE;
    for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next) {
        node->entry->type = VEQTTypedefBE;
        node->entry->u.decl.ownerClass = statement;
    }
    addFileModifier(statement);
    return statement;
}

Entry *checkConstructedTypeSpec(Entry *type) { return type; }

// The declarator is a data entry whose text is its own name. Its owner is the current interface,
// which is null outside one.
Entry *makeDeclarator(const char *name) {
    Entry *d = makeTableEntry(name, VEQTDataE, nullptr);
    d->u.decl.declText = d->name;
    d->u.decl.ownerClass = parse.currentInterface;
    return d;
}

Entry *setDeclaratorStars(Entry *d, const char *stars) {
    d->u.decl.stars = const_cast<char *>(stars);
    return d;
}

// The dimension text is interned. The dimension list is stored as given.
Entry *setDeclaratorArray(Entry *d, VEQTArrayDim *dims, const char *text) {
    d->u.decl.arrayDims = dims;
    d->u.decl.arrayText = intern(text);
    return d;
}

// The bound keeps its low 32 bits, so 10 gives "[10]". Even the largest 32-bit bound fits the
// 32-byte buffer.
VEQTArrayDim *arrayBound(ConstValue bound, char **text) {
    auto *dim = static_cast<VEQTArrayDim *>(veqtvqalloc(sizeof(VEQTArrayDim), 1));
    dim->bound = static_cast<uint32_t>(bound.intValue);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "[%lu]", static_cast<unsigned long>(dim->bound));
    *text = copyText(buffer);
    return dim;
}

// The first list must not be null. The second is linked onto its end without a copy.
VEQTArrayDim *joinBounds(VEQTArrayDim *a, VEQTArrayDim *b) {
    VEQTArrayDim *end = a;
    while (end->next != nullptr)
        end = end->next;
    end->next = b;
    return a;
}

// Only the long and short builtins have unsigned forms here. Any other type is returned unchanged.
Entry *unsignedType(Entry *operand) {
    if (operand == parse.builtinLong)
        return parse.builtinUnsignedLong;
    if (operand == parse.builtinShort)
        return parse.builtinUnsignedShort;
    return operand;
}

Entry *voidPointer(const char *) { return parse.builtinVoidPtr; }

// The struct is made pending, so a reference before its end is queued for completion. The
// exception flag and the type under definition are read by structEnd and resolveScopedName.
Entry *structHeader(bool isException, const char *name) {
    Entry *s = makeTableEntry(name, VEQTStructPE, nullptr);
    s->u.strct.ownerClass = parse.currentInterface;
    parse.exceptionFlag = isException;
    parse.typeUnderDefinition = s;
    return s;
}

// Pushes the struct's name, so members get scoped names inside it. The name is empty when no
// struct header came first.
void structBodyStart() {
    parse.structRefCheck = true;
    pushName(&parse.scope, parse.typeUnderDefinition != nullptr ? parse.typeUnderDefinition->name : "");
    ++parse.nesting;
}

// After retyping, resolvePending skips this entry and completes its queued copies from it.
Entry *structEnd(Entry *s, const char *before, const char *after, Mlist *members) {
    s->type = VEQTStructE;
    setComment(s, before);
    s->u.strct.members = members;
    s->u.strct.isException = parse.exceptionFlag ? 1 : 0;
    addFileModifier(s);
    addComment(s, after);
    leaveBody();
    return s;
}

Entry *structReference(Entry *s) {
    parse.structRefCheck = false;
    return referenceCopy(s);
}

// The same comments go on every declarator and on the statement.
Entry *memberStatement(Entry *statement, const char *comments) {
    for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next)
        setComment(node->entry, comments);
    addComment(statement, comments);
    return statement;
}

Entry *unionHeader(const char *name) {
    Entry *u = makeTableEntry(name, VEQTUnionPE, nullptr);
    parse.typeUnderDefinition = u;
    return u;
}

// Scope is entered before the switch type is read, and the default-label flag is reset for this
// union.
void unionSwitchStart() {
    parse.structRefCheck = true;
    parse.defaultSeen = false;
    pushName(&parse.scope, parse.typeUnderDefinition != nullptr ? parse.typeUnderDefinition->name : "");
}

// Nesting rises here rather than at the push, but leaveBody undoes both.
void unionBodyStart(Entry *, Entry *switchType) {
    ++parse.nesting;
    parse.switchType = switchType;
}

Entry *unionEnd(Entry *u, Entry *switchType, VEQTCaseNode *cases) {
    u->type = VEQTUnionE;
    u->u.unn.switchType = switchType;
    u->u.unn.cases = cases;
    addFileModifier(u);
    leaveBody();
    return u;
}

Entry *unionReference(Entry *u) {
    parse.structRefCheck = false;
    return referenceCopy(u);
}

Entry *switchTypeByName(Entry *type) { return type; }

// A null list becomes the new case. Otherwise the case is appended by walking to the end.
VEQTCaseNode *appendCase(VEQTCaseNode *cases, VEQTCaseNode *one) {
    if (cases == nullptr)
        return one;
    VEQTCaseNode *end = cases;
    while (end->next != nullptr)
        end = end->next;
    end->next = one;
    return cases;
}

VEQTCaseNode *makeCase(VEQTCaseLabel *labels, Entry *type, Entry *declarator, const char *comments) {
    auto *c = static_cast<UnionCase *>(veqtvqalloc(sizeof(UnionCase), 1));
    c->labels = labels;
    c->typeEntry = type;
    c->declarator = declarator;
    setComment(declarator, comments);
    auto *node = static_cast<VEQTCaseNode *>(veqtvqalloc(sizeof(VEQTCaseNode), 1));
    node->unionCase = c;
    return node;
}

VEQTCaseLabel *appendLabel(VEQTCaseLabel *labels, VEQTCaseLabel *one) {
    if (labels == nullptr)
        return one;
    VEQTCaseLabel *end = labels;
    while (end->next != nullptr)
        end = end->next;
    end->next = one;
    return labels;
}

// Only the label's text is kept. Its value and kind are dropped.
VEQTCaseLabel *caseLabel(ConstValue v) {
    auto *label = static_cast<VEQTCaseLabel *>(veqtvqalloc(sizeof(VEQTCaseLabel), 1));
    label->label = v.valueText;
    return label;
}

// Records that this union has a default label.
VEQTCaseLabel *defaultLabel() {
    auto *label = static_cast<VEQTCaseLabel *>(veqtvqalloc(sizeof(VEQTCaseLabel), 1));
    label->label = copyText("default");
    parse.defaultSeen = true;
    return label;
}

// No scope is pushed for an enum, so enumEnd does not call leaveBody.
Entry *enumHeader(const char *name) { return makeTableEntry(name, VEQTEnumPE, nullptr); }

// Enumerators are numbered from 1 in list order, so {A,B,C} gives 1, 2 and 3. Each one also gets a
// pointer back to its enum.
Entry *enumEnd(Entry *e, Mlist *enumerators, const char *, const char *after) {
    e->type = VEQTEnumE;
    e->u.enm.enumerators = enumerators;
    uint32_t position = 1;
    for (Mlist *node = enumerators; node != nullptr; node = node->next, ++position) {
        node->entry->u.enumerator.enumEntry = e;
        node->entry->u.enumerator.value = position;
    }
    addFileModifier(e);
    addComment(e, after);
    return e;
}

Mlist *appendEnumerator(Mlist *list, Entry *enumerator, const char *) {
    return list == nullptr ? veqtallocMlist(enumerator) : veqtdupMlist(list, enumerator);
}

// Each enumerator is a table entry, scoped and checked like any other.
Entry *makeEnumerator(const char *name) { return makeTableEntry(name, VEQTEnumBE, nullptr); }

// A missing bound gives 0, and a given one keeps its low 32 bits.
Entry *sequenceType(Entry *element, const char *, ConstValue *bound) {
    Entry *s = makeFreeEntry("sequence", VEQTSequenceE, nullptr);
    s->u.seq.elementType = element;
    s->u.seq.bound = bound != nullptr ? static_cast<long>(static_cast<uint32_t>(bound->intValue)) : 0;
    return s;
}

Entry *boundedString(ConstValue bound, const char *) {
    Entry *s = makeFreeEntry("string", VEQTStringE, nullptr);
    s->u.str.bound = static_cast<long>(static_cast<uint32_t>(bound.intValue));
    return s;
}

// ---- interface members ----

Entry *makeAttribute(bool readonly, Entry *type, Mlist *declarators) {
    Entry *a = makeFreeEntry(nullptr, VEQTAttE, nullptr);
    a->u.att.readonly = readonly ? 1 : 0;
    a->u.att.typeEntry = type;
    a->u.att.declarators = declarators;
    return a;
}

// The operation's name is on the scope stack while its parameters are read, so they are scoped
// inside it.
void operationNamed(const char *name) { pushName(&parse.scope, intern(name)); }

Entry *makeOperation(bool oneway, Entry *type, const char *stars, const char *name, Entry *parameters, Mlist *raises,
                     char **contexts) {
    // The name is popped first, so the operation itself is scoped in the interface and not inside
    // itself.
    popName(&parse.scope);
    Entry *op = makeTableEntry(name, VEQTNewMethodE, nullptr);
    op->u.method.returnType = type;
    op->u.method.stars = const_cast<char *>(stars);
    op->u.method.oneway = oneway ? 1 : 0;
    op->u.method.args = parameters;
    for (Entry *p = parameters; p != nullptr; p = p->u.decl.next)
        ++op->u.method.argCount;
    op->u.method.raises = raises;
    op->u.method.contexts = contexts;
    op->u.method.ownerClass = parse.currentInterface;
    // Names starting with '_' get no method group.
    if (op->name != nullptr && op->name[0] != '_')
        op->u.method.group = parse.methodGroup;
    return op;
}

// Also counts the operation in its interface. The descriptor is the scoped name joined with "::".
// It is not added when one is already present, or when a redefinition cleared the scoped name.
Entry *finishOperationExport(Entry *op) {
    if (op == nullptr)
        return op;
    if (parse.currentInterface != nullptr)
        ++parse.currentInterface->u.cls.methodCount;
    if (op->scopedName != nullptr && veqtgetatt(op, "descriptor") == nullptr) {
        char buffer[VEQT_TYPETEXT_SIZE];
        veqtattjoin(&op->modifiers,
                    veqtattalloc(veqtstab->arena, "descriptor", veqtsatos(op->scopedName, "::", buffer)));
    }
    return op;
}

// Comments that arrive with a new parameter are attached to the previous last one. Appending b
// with comments to the list {a} puts those comments on a.
Entry *parameterList(Entry *list, Entry *parameter, const char *comments) {
    if (list == nullptr)
        return parameter;
    Entry *end = list;
    while (end->u.decl.next != nullptr)
        end = end->u.decl.next;
    addComment(end, comments);
    end->u.decl.next = parameter;
    return list;
}

Entry *lastParameterComments(Entry *list, const char *comments) {
    Entry *end = list;
    while (end != nullptr && end->u.decl.next != nullptr)
        end = end->u.decl.next;
    addComment(end, comments);
    return list;
}

// The declarator was made as data. Retyping it to an argument makes resolveScopedName report it if
// it is named as a type.
Entry *makeParameter(int direction, Entry *type, Entry *declarator) {
    declarator->type = VEQTArgumentE;
    declarator->u.decl.direction = static_cast<unsigned char>(direction);
    declarator->u.decl.typeEntry = type;
    return declarator;
}

Mlist *checkRaises(Mlist *raises) { return raises; }

// Returns a new array with room for the added name and a terminator. The old array is left as it
// was.
char **contextList(char **list, const char *name) {
    int n = 0;
    while (list != nullptr && list[n] != nullptr)
        ++n;
    auto **grown = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(n + 2), 1));
    for (int i = 0; i < n; ++i)
        grown[i] = list[i];
    grown[n] = intern(name);
    return grown;
}

char *contextName(const char *name, bool star) { return star ? joinTexts(name, "*") : const_cast<char *>(name); }

char *contextString(const char *text) { return copyText(text); }

void implementationBlock() {}

// Chains declaration statements into the class's data list in order. While firstData is set, the
// next statement restarts the list at the class.
void instanceData(Entry *statement) {
    Entry *i = parse.currentInterface;
    if (statement == nullptr || i == nullptr)
        return;
    if (parse.firstData || parse.lastDataStatement == nullptr)
        i->u.cls.data = statement;
    else
        parse.lastDataStatement->u.tydcl.nextStatement = statement;
    parse.firstData = false;
    parse.lastDataStatement = statement;
}

// Outside an interface, the modifier goes to whatever entry the current scope names, of any kind.
void modifierStatement(AttNode *modifier) {
    Entry *target = parse.currentInterface != nullptr ? parse.currentInterface : currentScopeEntry(false);
    if (target != nullptr && modifier != nullptr)
        veqtattjoin(&target->modifiers, modifier);
}

void namedModifierStatement(const char *, AttNode *, const char *) {}

AttNode *modifierListAppend(AttNode *list, AttNode *modifier) {
    if (list == nullptr)
        return modifier;
    veqtattjoin(&list, modifier);
    return list;
}

AttNode *makeModifier(const char *name, const char *text) { return veqtattalloc(veqtstab->arena, name, text); }

// Removes every backslash from a copy, so a\b becomes ab. A null text gives an empty string.
char *stringWithoutBackslashes(const char *text) {
    char *copy = copyText(text != nullptr ? text : "");
    char *out = copy;
    for (const char *p = copy; *p != '\0'; ++p)
        if (*p != '\\')
            *out++ = *p;
    *out = '\0';
    return copy;
}

void passthruNamed(const char *) {}

char *passthruText(char *text, const char *piece) { return joinTexts(text, piece); }

void makePassthru(const char *, const char *) {}

// ---- class completion and release order ----

void completeAccessors(Entry *, int) {}

void completeClasses(Stab *) {}

// Returns 1 when no error, fatal or internal diagnostic has been counted, and 0 otherwise.
int processReleaseOrder(Entry *) {
    return veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount == 0 ? 1 : 0;
}

} // namespace veqfront
