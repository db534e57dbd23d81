// Modifier statements of implementation blocks and "#pragma modifier"
// lines: modifier lists, the statements' targets, metaclass, releaseorder,
// override and reintroduce statements, and the instance data of a block.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

// Compares two C strings for equality; either pointer being null gives false rather than a crash.
bool is(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

bool isClass(const Entry *e) { return e != nullptr && e->type == VEQTClassE; }

bool isOperation(const Entry *e) {
    return e != nullptr &&
           (e->type == VEQTNewMethodE || e->type == VEQTOverrideMethodE || e->type == VEQTOverriddenMethodE);
}

// A statement applies to the interface being parsed; outside one it falls back to the entry of the
// current scope, which may be null.
Entry *statementTarget() {
    return parse.currentInterface != nullptr ? parse.currentInterface : currentScopeEntry(false);
}

// Finds the first item of a modifier list with exactly this name, or null.
const AttNode *item(const AttNode *list, const char *name) {
    for (; list != nullptr; list = list->next)
        if (is(list->name, name))
            return list;
    return nullptr;
}

// "name" or "name=value" of each modifier, joined by ",".
char *listText(const AttNode *list) {
    // The text is built in a growable buffer, interned, and the buffer freed. For example, items
    // "a" and "b=2" give "a,b=2".
    Text text = {};
    textClear(&text);
    for (const AttNode *m = list; m != nullptr; m = m->next) {
        if (m != list)
            textAppend(&text, ",", 1);
        textAppend(&text, m->name, std::strlen(m->name));
        if (m->value != nullptr) {
            textAppend(&text, "=", 1);
            textAppend(&text, m->value, std::strlen(m->value));
        }
    }
    char *interned = intern(text.data);
    veqtvqfree(text.data, nullptr);
    return interned;
}

// Gives the entry a modifier with text, or joins text to the one it has.
void giveModifier(Entry *target, const char *name, const char *text) {
    // For example, if the target already has "foo" with value "x", giving "y" leaves "foo" with
    // value "x,y"; a valueless "foo" simply takes "y".
    AttNode *node = veqtgetap(target->modifiers, name);
    if (node == nullptr) {
        veqtattjoin(&target->modifiers, veqtattalloc(veqtstab->arena, name, text));
        return;
    }
    if (node->value == nullptr) {
        node->value = intern(text);
        return;
    }
    // The two joins make temporary texts; only the interned result is kept, and both temporaries
    // are freed afterwards.
    char *withComma = joinTexts(node->value, ",");
    char *joined = joinTexts(withComma, text);
    node->value = intern(joined);
    veqtvqfree(withComma, joined, nullptr);
}

// Every item without value (but skipped) adds name to the modifier named by the item.
void addNameToItems(Entry *target, const AttNode *list, const char *name, const char *skipped) {
    // For example, in "foo: x, y=1;" only "x" has no value, so the target's modifier "x" gains the
    // name "foo".
    for (const AttNode *m = list; m != nullptr; m = m->next)
        if (m->value == nullptr && !is(m->name, skipped))
            giveModifier(target, m->name, name);
}

// Appends each node of list to the entry's modifiers, dropping names it has.
void appendModifiers(Entry *e, AttNode *list) {
    // Each node's next link is cut before it is joined, so nodes are moved into the entry's chain
    // one at a time. Afterwards the caller's list can no longer be walked past its first node.
    while (list != nullptr) {
        AttNode *next = list->next;
        list->next = nullptr;
        veqtattjoin(&e->modifiers, list);
        list = next;
    }
}

// The target's modifier named by the entry's name, split into the entry's modifiers.
void parseModifierInto(const Entry *target, Entry *e) {
    // Reverses giveModifier and listText. For example, a value of "x,y=1" on the target becomes a
    // modifier "x" with no value and a modifier "y" with value "1" on the entry.
    const AttNode *source = veqtgetap(target->modifiers, e->name);
    if (source == nullptr || source->value == nullptr)
        return;
    const char *start = source->value;
    for (;;) {
        const char *comma = std::strchr(start, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - start) : std::strlen(start);
        char *piece = static_cast<char *>(veqtvqalloc(length + 1, 0));
        std::memcpy(piece, start, length);
        piece[length] = '\0';
        // Only the first '=' splits name from value, so "a=b=c" gives name "a" and value "b=c".
        char *equals = std::strchr(piece, '=');
        if (equals != nullptr)
            *equals = '\0';
        veqtattjoin(&e->modifiers, veqtattalloc(veqtstab->arena, piece, equals != nullptr ? equals + 1 : nullptr));
        veqtvqfree(piece, nullptr);
        if (comma == nullptr)
            break;
        start = comma + 1;
    }
}

// The operation of that name that an ancestor of the class introduced.
Entry *ancestorMethod(Entry *cls, const char *name) {
    if (!isClass(cls))
        return nullptr;
    // Walks every symbol-table entry of that name and returns the first operation whose owner is
    // neither the class itself nor a class for which veqtisparent fails.
    for (auto *e = static_cast<Entry *>(veqtstabFirstName(veqtstab, name, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNextName(veqtstab, nullptr))) {
        Entry *owner = isOperation(e) ? e->u.method.ownerClass : nullptr;
        if (owner != nullptr && owner != cls && veqtisparent(cls, owner))
            return e;
    }
    return nullptr;
}

// Looks only at the methods chained on the class itself, not at its bases.
Entry *ownMethod(const Entry *cls, const char *name) {
    if (!isClass(cls))
        return nullptr;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (sameName(m->name, name))
            return m;
    return nullptr;
}

Entry *overrideMethod(Entry *target, const char *name, AttNode *modifiers) {
    // Both errors are reported, yet an override entry is still made and returned, so parsing goes
    // on with it.
    Entry *method = ancestorMethod(target, name);
    if (method == nullptr)
        veqtmrierror(lex.currentFile, lex.line, kMsgNothingToOverride, name);
    else if (ownMethod(target, name) != nullptr)
        veqtmrierror(lex.currentFile, lex.line, kMsgRedefined, name, target->name);
    Entry *o = makeTableEntry(name, VEQTOverrideMethodE, nullptr);
    if (method != nullptr) {
        // The override takes over the ancestor's whole method data. It then points back at that
        // method and clears its next link, so it is not left chained among the ancestor's methods.
        o->u.method = method->u.method;
        o->u.method.overridden = method;
        o->u.method.next = nullptr;
        if (veqtgetatt(method, "nooverride") != nullptr)
            veqtmrierror(lex.currentFile, lex.line, kMsgNoOverride, name);
        if (veqtgetatt(method, "procedure") != nullptr)
            veqtmrierror(lex.currentFile, lex.line, kMsgProcedureOverride, name);
    }
    // Unlike makeOperation, the method group is set even for names that start with an underscore.
    o->u.method.group = parse.methodGroup;
    o->modifiers = modifiers;
    return o;
}

// Attaches an override to the target interface, once.
void attachOverride(Entry *target, Entry *o) {
    // Only a class target that is also the interface currently being parsed gets the override as
    // an export; a scope-entry target gets nothing.
    if (isClass(target) && target == parse.currentInterface)
        attachExport(o);
}

Entry *interfaceNamed(const char *name) { return veqtgetType(name, VEQTClassE); }

// The order of checks matters: a missing name is an error, "VEQClass" is silently accepted, and
// naming the class itself is an error. A second metaclass only warns and keeps the first.
void metaclassStep(Entry *cls, const char *name) {
    if (!isClass(cls))
        return;
    if (name == nullptr || name[0] == '\0') {
        veqtmrierror(lex.currentFile, lex.line, kMsgNoMetaclassName);
        return;
    }
    if (is(name, "VEQClass"))
        return;
    if (sameName(name, cls->name)) {
        veqtmrierror(lex.currentFile, lex.line, kMsgOwnMetaclass);
        return;
    }
    if (cls->u.cls.meta != nullptr) {
        veqtmriwarn(lex.currentFile, lex.line, kMsgSecondMetaclass, name);
        return;
    }
    // An undefined metaclass is reported, but the meta entry and the "metaclass" modifier are
    // still recorded for the class.
    Entry *meta = makeTableEntry(name, VEQTMetaE, nullptr);
    Entry *metaclass = interfaceNamed(name);
    if (metaclass != nullptr) {
        meta->u.meta.fileStem = metaclass->u.cls.fileStem;
        meta->u.meta.metaClass = metaclass;
        metaclass->u.cls.metaFor = cls;
    } else {
        char *quoted = veqtstringFmt("Meta Class \"%s\"", name);
        veqtmrierror(lex.currentFile, lex.line, kMsgUndefined, quoted);
        veqtvqfree(quoted, nullptr);
    }
    cls->u.cls.meta = meta;
    veqtattjoin(&cls->modifiers, veqtattalloc(veqtstab->arena, "metaclass", name));
    // Only a known metaclass without a first base is given one. For example, class B with base A,
    // where A has metaclass MA, and metaclass MB with no base: MB gets MA as its base.
    if (metaclass == nullptr || metaclass->u.cls.firstBase != nullptr)
        return;
    Entry *parentMeta = nullptr;
    for (Mlist *b = cls->u.cls.bases; b != nullptr && parentMeta == nullptr; b = b->next) {
        Entry *parent = b->entry != nullptr ? b->entry->u.base.parentClass : nullptr;
        if (isClass(parent) && parent->u.cls.meta != nullptr)
            parentMeta = parent->u.cls.meta->u.meta.metaClass;
    }
    // When no parent supplies a metaclass, the fallback is the interface named "VEQClass". If that
    // is missing too, a warning is given only for a class that has bases.
    if (parentMeta == nullptr)
        parentMeta = interfaceNamed("VEQClass");
    if (parentMeta == nullptr) {
        if (cls->u.cls.bases != nullptr)
            veqtmriwarn(lex.currentFile, lex.line, kMsgNoParentMetaclass, name);
        return;
    }
    Entry *base = makeFreeEntry(parentMeta->name, VEQTBaseE, nullptr);
    base->u.base.parentClass = parentMeta;
    metaclass->u.cls.firstBase = base;
    metaclass->u.cls.bases = veqtallocMlist(base);
}

void releaseOrderStatement(Entry *target, AttNode *list) {
    // A second release order only warns and keeps the first. Items with values are reported, yet
    // the order is still built from the list.
    if (isClass(target)) {
        if (target->u.cls.releaseOrder != nullptr) {
            veqtmriwarn(lex.currentFile, lex.line, kMsgSecondReleaseOrder);
        } else {
            for (const AttNode *m = list; m != nullptr; m = m->next)
                if (m->value != nullptr)
                    veqtmrierror(lex.currentFile, lex.line, kMsgReleaseOrderValue, m->name);
            target->u.cls.releaseOrder = buildReleaseOrder(list);
        }
    }
    // The list's text is joined into the target's "releaseorder" modifier in every case, even for
    // a non-class target or a second statement.
    giveModifier(target, "releaseorder", listText(list));
}

void overrideStatement(Entry *target, AttNode *list) {
    // Each name in the list takes, via parseModifierInto, any modifiers a previous "name: ..."
    // statement recorded on the target.
    giveModifier(target, "override", listText(list));
    for (const AttNode *m = list; m != nullptr; m = m->next) {
        Entry *o = overrideMethod(target, m->name, nullptr);
        parseModifierInto(target, o);
        attachOverride(target, o);
    }
}

// 'method: ..., override, ...;'
void overrideWithModifiers(Entry *target, const char *name, AttNode *list, const char *comments) {
    // For example, for "foo: x, override;" the target's "override" gains "foo", its "foo" gains
    // "x,override", and its "x" gains "foo". The list text is made first because the list then
    // becomes the override's own modifiers.
    char *text = listText(list);
    giveModifier(target, "override", name);
    giveModifier(target, name, text);
    addNameToItems(target, list, name, "override");
    Entry *o = overrideMethod(target, name, list);
    parseModifierInto(target, o);
    attachOverride(target, o);
    setComment(o, comments);
    // The override's "override" item is renamed "original". When there was an ancestor method, its
    // value becomes the name of that method's owner class, which is copied with the method data.
    AttNode *original = veqtgetap(o->modifiers, "override");
    if (original == nullptr)
        return;
    original->name = intern("original");
    if (o->u.method.ownerClass != nullptr)
        original->value = o->u.method.ownerClass->name;
}

// The entry the statement names in the current scope.
Entry *namedInScope(const char *name) {
    // The name is pushed onto the scope for the lookup and popped afterwards, so the scope depth
    // is unchanged on return.
    char *interned = intern(name);
    pushName(&parse.scope, interned);
    Entry *e = scopedLookup(interned, parse.scope.names, parse.scope.depth);
    popName(&parse.scope);
    return e;
}

void modifiersForEntry(Entry *e, AttNode *list) {
    // Both flags are read before appendModifiers, because that call cuts the list's links and
    // item() could then see only the first node.
    bool zeroOrigin = item(list, "zero_origin") != nullptr;
    bool isPrivate = item(list, "private") != nullptr;
    appendModifiers(e, list);
    if (isOperation(e) && isPrivate)
        e->u.method.isPrivate = 1;
    if (zeroOrigin && e->type == VEQTEnumE)
        applyZeroOrigin(e);
}

// Looks through the attribute statements nested in the class for a declarator of that name.
Entry *attributeDeclarator(const Entry *cls, const char *name) {
    if (!isClass(cls))
        return nullptr;
    for (Mlist *n = cls->u.cls.nested; n != nullptr; n = n->next)
        if (n->entry != nullptr && n->entry->type == VEQTAttE)
            for (Mlist *d = n->entry->u.att.declarators; d != nullptr; d = d->next)
                if (d->entry != nullptr && sameName(d->entry->name, name))
                    return d->entry;
    return nullptr;
}

void namedStatement(Entry *target, const char *name, AttNode *list) {
    // The text is made before modifiersForEntry, which cuts the list's links. Only a method
    // override, or a class that has methods, has its modifiers also recorded on the target.
    char *text = listText(list);
    const AttNode *first = list;
    if (Entry *e = namedInScope(name)) {
        bool recordOnTarget = e->type == VEQTOverrideMethodE || (isClass(e) && e->u.cls.methods != nullptr);
        modifiersForEntry(e, list);
        if (recordOnTarget)
            giveModifier(target, name, text);
        return;
    }
    // The search order is: an entry named in scope, then an attribute declarator of the target,
    // then the target's own modifiers.
    if (Entry *declarator = attributeDeclarator(target, name)) {
        appendModifiers(declarator, list);
        return;
    }
    giveModifier(target, name, text);
    addNameToItems(target, list, name, nullptr);
    // Only a list whose first item is "reintroduce" is checked, and only against methods of
    // ancestors.
    if (first != nullptr && is(first->name, "reintroduce") && isClass(target) && ancestorMethod(target, name) == nullptr)
        veqtmrierror(lex.currentFile, lex.line, kMsgNoParentHasMethod, target->name, name);
}

} // namespace

// ---- modifiers and lists ----

AttNode *makeModifier(const char *name, const char *text) { return veqtattalloc(veqtstab->arena, name, text); }

// A nonzero result from veqtattjoin is taken as the name already being in the list; a repeated
// "filestem" is accepted without a warning.
AttNode *modifierListAppend(AttNode *list, AttNode *modifier) {
    if (modifier == nullptr)
        return list;
    if (list == nullptr)
        return modifier;
    if (veqtattjoin(&list, modifier) != 0 && !is(modifier->name, "filestem"))
        veqtmriwarn(lex.currentFile, lex.line, kMsgModifierTwice, modifier->name);
    return list;
}

// The backslashes are squeezed out in place on a copy; for example, "a\\b" becomes "ab". A null
// text gives an empty copy.
char *stringWithoutBackslashes(const char *text) {
    char *copy = copyText(text != nullptr ? text : "");
    char *out = copy;
    for (const char *p = copy; *p != '\0'; ++p)
        if (*p != '\\')
            *out++ = *p;
    *out = '\0';
    return copy;
}

// ---- statements ----

void modifierStatement(AttNode *modifier) {
    Entry *target = statementTarget();
    if (target == nullptr || modifier == nullptr)
        return;
    // A metaclass modifier is not joined directly; metaclassStep checks it and records it itself.
    if (is(modifier->name, "metaclass")) {
        metaclassStep(target, modifier->value);
        return;
    }
    // A duplicate name returns here, so the prefix check below runs only for a modifier that was
    // newly added.
    if (veqtattjoin(&target->modifiers, modifier) != 0) {
        if (!is(modifier->name, "filestem"))
            veqtmriwarn(lex.currentFile, lex.line, kMsgModifierTwice, modifier->name);
        return;
    }
    // A prefix equal to the target's name followed by "_" is an error; for example, target "Foo"
    // with the prefix "Foo_".
    if ((is(modifier->name, "externalprefix") || is(modifier->name, "functionprefix")) && modifier->value != nullptr &&
        target->name != nullptr) {
        char *clash = joinTexts(target->name, "_");
        if (std::strcmp(modifier->value, clash) == 0)
            veqtmrierror(lex.currentFile, lex.line, kMsgPrefixClash, modifier->value, target->name, modifier->value);
        veqtvqfree(clash, nullptr);
    }
}

void namedModifierStatement(const char *name, AttNode *list, const char *comments) {
    Entry *target = statementTarget();
    // With no target, only an entry named in scope receives the list, and an empty list does
    // nothing.
    if (target == nullptr) {
        if (list == nullptr)
            return;
        if (Entry *e = namedInScope(name))
            modifiersForEntry(e, list);
        return;
    }
    // The checks run in this order. A named "metaclass" takes its name from the first item,
    // "releaseorder" may only be a statement name, and an "override" item sends the statement to
    // overrideWithModifiers.
    if (is(name, "metaclass")) {
        metaclassStep(target, list != nullptr ? list->name : nullptr);
        return;
    }
    if (is(name, "releaseorder")) {
        releaseOrderStatement(target, list);
        return;
    }
    if (item(list, "releaseorder") != nullptr) {
        veqtmrierror(lex.currentFile, lex.line, kMsgReleaseOrderItem);
        return;
    }
    if (is(name, "override")) {
        overrideStatement(target, list);
        return;
    }
    if (item(list, "override") != nullptr) {
        overrideWithModifiers(target, name, list, comments);
        return;
    }
    namedStatement(target, name, list);
}

// ---- implementation blocks ----

void implementationBlock() {
    // A second implementation block is reported with the scope's text, but parsing continues and
    // the flag stays set.
    if (parse.implementationSeen) {
        char *text = scopeText(parse.scope.names, parse.scope.depth);
        veqtmrierror(lex.currentFile, lex.line, kMsgSecondImplementation, text);
        veqtvqfree(text, nullptr);
    }
    parse.implementationSeen = true;
}

// Chains data statements through nextStatement. When firstData is set, or there is no previous
// statement, the class's data list starts again from this statement.
void instanceData(Entry *statement) {
    Entry *i = parse.currentInterface;
    if (statement == nullptr || i == nullptr)
        return;
    // The statement's comment is cleared before it is linked.
    statement->comment = nullptr;
    if (parse.firstData || parse.lastDataStatement == nullptr)
        i->u.cls.data = statement;
    else
        parse.lastDataStatement->u.tydcl.nextStatement = statement;
    parse.firstData = false;
    parse.lastDataStatement = statement;
}

} // namespace veqfront
