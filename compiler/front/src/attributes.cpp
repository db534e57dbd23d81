// Attributes: the accessor methods made for each declarator while parsing,
// their completion at the end of the interface body (signature, modifiers,
// comment, export), and the attribute data items of class completion.
#include "front.h"

#include <cstdio>
#include <cstring>

namespace veqfront {

namespace {

// Names of this length or longer are reported as errors, but still processed.
constexpr size_t kLongestAttributeName = 255;

Entry *methodNamed(const Entry *interface, const char *name) {
    // Walks the interface's method chain in order and returns the first name match.
    for (Entry *m = interface->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (sameName(m->name, name))
            return m;
    return nullptr;
}

Entry *makeAccessor(const char *prefix, Entry *interface, Entry *declarator) {
    // The accessor's name is the prefix plus the declarator's name, so x gives _get_x and _set_x.
    char *name = joinTexts(prefix, declarator->name);
    Entry *accessor = makeTableEntry(name, VEQTNewMethodE, nullptr);
    veqtvqfree(name, nullptr);
    accessor->u.method.ownerClass = interface;
    // The link back to the declarator is what accessorOf uses later to find this accessor.
    accessor->u.method.group = declarator;
    attachExport(accessor);
    return accessor;
}

void appendNode(Mlist **list, Entry *e) {
    // Appends at the tail so the list keeps declarator order. A null entry can be appended, and
    // accessorOf skips it.
    Mlist **end = list;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = veqtallocMlist(e);
}

// The accessor of the list that belongs to the declarator.
Entry *accessorOf(Mlist *list, const Entry *declarator) {
    // Matches on the group link set by makeAccessor, not on the name.
    for (; list != nullptr; list = list->next)
        if (list->entry != nullptr && list->entry->u.method.group == declarator)
            return list->entry;
    return nullptr;
}

// "attribute" followed by a copy of the declarator's modifiers.
AttNode *accessorModifiers(const Entry *declarator) {
    // Allocated from the symbol table's arena; the marker "attribute" is what makeAttribute checks
    // to report a redefinition.
    AttNode *list = veqtattalloc(veqtstab->arena, "attribute", nullptr);
    for (const AttNode *m = declarator->modifiers; m != nullptr; m = m->next)
        veqtattjoin(&list, veqtattalloc(veqtstab->arena, m->name, m->value));
    return list;
}

char *accessorStars(const Entry *declarator, const Entry *accessor) {
    const char *stars = declarator->u.decl.stars != nullptr ? declarator->u.decl.stars : "";
    // Needs the accessor's modifiers set beforehand. Without "indirect", the declarator's stars
    // are used as they are, and none gives null. With it, one more star is added, so "*" becomes
    // "**".
    if (veqtgetap(accessor->modifiers, "indirect") == nullptr)
        return stars[0] != '\0' ? intern(stars) : nullptr;
    char *more = joinTexts(stars, "*");
    char *interned = intern(more);
    veqtvqfree(more, nullptr);
    return interned;
}

void completeAccessor(Entry *accessor, Entry *resultType, const char *stars, Entry *argument, const char *comment) {
    // The result type, stars and argument are set before setPrototype, which builds from them. The
    // comment and check come after the export.
    accessor->u.method.returnType = resultType;
    accessor->u.method.stars = const_cast<char *>(stars);
    accessor->u.method.args = argument;
    accessor->u.method.argCount = argument != nullptr ? 1 : 0;
    setPrototype(accessor);
    finishOperationExport(accessor);
    setComment(accessor, comment);
    checkMethod(accessor);
    if (veqtgetatt(accessor, "private") != nullptr)
        accessor->u.method.isPrivate = 1;
    if (veqtgetatt(accessor, "functionprefix") != nullptr && veqtgetatt(accessor, "externalprefix") != nullptr)
        veqtmriwarn(lex.currentFile, lex.line, kMsgBothPrefixes);
}

void completeAccessorsOf(Entry *attribute, Entry *declarator) {
    Entry *type = attribute->u.att.typeEntry;
    char typeText[VEQT_TYPETEXT_SIZE];
    veqteptotype(type, declarator->u.decl.stars, typeText);
    const char *comment = attribute->comment;
    // Without a comment of its own, the attribute gets one that restates it; for a readonly long
    // x, the quoted part reads "readonly attribute long x".
    if (comment == nullptr)
        comment = veqtstringFmt("Method from the IDL attribute statement:\n\"%sattribute %s %s\"",
                                attribute->u.att.readonly ? "readonly " : "", typeText, declarator->name);

    if (Entry *getter = accessorOf(attribute->u.att.getters, declarator)) {
        // The modifiers are set before accessorStars, which reads "indirect" from them.
        getter->modifiers = accessorModifiers(declarator);
        completeAccessor(getter, type, accessorStars(declarator, getter), nullptr, comment);
    }
    Entry *setter = accessorOf(attribute->u.att.setters, declarator);
    if (setter == nullptr)
        return;
    setter->modifiers = accessorModifiers(declarator);
    Entry *argument = makeFreeEntry(declarator->name, VEQTArgumentE, nullptr);
    // A single in argument named after the declarator, carrying its type, stars and array data.
    // The setter returns void.
    argument->u.decl.direction = 1;
    argument->u.decl.typeEntry = type;
    argument->u.decl.stars = accessorStars(declarator, setter);
    argument->u.decl.arrayDims = declarator->u.decl.arrayDims;
    argument->u.decl.arrayText = declarator->u.decl.arrayText;
    argument->u.decl.ownerClass = setter->u.method.ownerClass;
    veqtsetTypeDefn(type, argument, argument->u.decl.stars, argument);
    completeAccessor(setter, parse.builtinVoid, nullptr, argument, comment);
}

// The chain of attribute data items of the class, in declarator order.
Entry *attributeData(Entry *cls, Entry **tail) {
    Entry *head = nullptr;
    *tail = nullptr;
    for (Mlist *n = cls->u.cls.nested; n != nullptr; n = n->next) {
        Entry *attribute = n->entry;
        // Only attribute entries among the nested ones are considered.
        if (attribute == nullptr || attribute->type != VEQTAttE)
            continue;
        for (Mlist *d = attribute->u.att.declarators; d != nullptr; d = d->next) {
            Entry *declarator = d->entry;
            // Declarators marked nodata get accessors but no data item.
            if (declarator == nullptr || veqtgetap(declarator->modifiers, "nodata") != nullptr)
                continue;
            size_t size = static_cast<size_t>(veqtsizeofEntry(VEQTDataE));
            auto *item = static_cast<Entry *>(veqtvqalloc(size, 0));
            // Each item is a copy of the declarator at the data entry's size, retyped as data,
            // given the attribute's comment, and unlinked from the declarator chain.
            std::memcpy(item, declarator, size);
            item->type = VEQTDataE;
            item->comment = attribute->comment;
            item->u.decl.next = nullptr;
            veqtsetTypeDefn(attribute->u.att.typeEntry, item, item->u.decl.stars, item);
            // The first item starts the chain, and each later one is linked after the tail.
            if (*tail == nullptr)
                head = item;
            else
                (*tail)->u.decl.next = item;
            *tail = item;
        }
    }
    return head;
}

} // namespace

Entry *makeAttribute(bool readonly, Entry *type, Mlist *declarators) {
    Entry *a = makeFreeEntry(nullptr, VEQTAttE, nullptr);
    a->u.att.readonly = readonly ? 1 : 0;
    a->u.att.typeEntry = type;
    a->u.att.declarators = declarators;
    Entry *interface = parse.currentInterface;
    for (Mlist *node = declarators; node != nullptr; node = node->next) {
        Entry *d = node->entry;
        // The error is reported, but the declarator is still given its type and accessors.
        if (std::strlen(d->name) >= kLongestAttributeName)
            veqtmrierror(lex.currentFile, lex.line, kMsgAttributeNameLong, d->name);
        d->u.decl.typeEntry = type;
        if (d->u.decl.arrayDims != nullptr) {
            // Arrays get no accessors; completeAccessors skips them the same way.
            veqtmrierror(lex.currentFile, lex.line, kMsgArrayAttribute);
            continue;
        }
        // Outside an interface, no accessors are made.
        if (interface == nullptr)
            continue;
        char *getterName = joinTexts("_get_", d->name);
        Entry *existing = methodNamed(interface, getterName);
        veqtvqfree(getterName, nullptr);
        // When _get_name already exists, nothing is added for the declarator. It is an error only
        // if that method was itself made from an attribute.
        if (existing != nullptr) {
            if (veqtgetap(existing->modifiers, "attribute") != nullptr)
                veqtmrierror(lex.currentFile, lex.line, kMsgRedefined, d->name, interface->name);
            continue;
        }
        appendNode(&a->u.att.getters, makeAccessor("_get_", interface, d));
        // A readonly attribute appends a null setter node.
        appendNode(&a->u.att.setters, readonly ? nullptr : makeAccessor("_set_", interface, d));
    }
    return a;
}

void completeAccessors(Entry *cls, int flag) {
    if (cls == nullptr || cls->type != VEQTClassE)
        return;
    // With a nonzero flag, attribute data items are made instead of accessors.
    if (flag != 0) {
        Entry *tail;
        Entry *head = attributeData(cls, &tail);
        if (head != nullptr) {
            // The new chain goes ahead of the class's existing data, in declarator order.
            tail->u.decl.next = cls->u.cls.data;
            cls->u.cls.data = head;
        }
        return;
    }
    for (Mlist *n = cls->u.cls.nested; n != nullptr; n = n->next) {
        Entry *attribute = n->entry;
        if (attribute == nullptr || attribute->type != VEQTAttE)
            continue;
        // Accessors are completed only for declarators without array dimensions, the same ones
        // makeAttribute gave accessors to.
        for (Mlist *d = attribute->u.att.declarators; d != nullptr; d = d->next)
            if (d->entry != nullptr && d->entry->u.decl.arrayDims == nullptr)
                completeAccessorsOf(attribute, d->entry);
    }
}

} // namespace veqfront
