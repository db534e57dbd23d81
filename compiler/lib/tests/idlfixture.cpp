// Hand-built entry graphs: see idlfixture.h.
#include "idlfixture.h"

#include <cstdio>
#include <cstring>

namespace idlfix {

namespace {

// Reference copies made before their definition was complete, completed
// when it is (the front end's pending references).
struct Pending {
    // The record that was still incomplete when the copy was taken.
    Entry *definition;
    // The reference copy that complete() overwrites with the finished record.
    Entry *copy;
};
// There are 64 fixed slots. Once they are full, reference() still makes copies but does not record
// them, so those copies keep whatever the record held at copy time.
Pending g_pending[64];
// begin() resets this count, so pending copies from an earlier compile are dropped.
int g_pendingCount = 0;

// Interns the text in the arena of the current veqtstab, so nothing may call this before begin()
// has installed the table.
char *intern(const char *text) {
    return veqtuniqString(veqtstab->arena, text);
}

// Copies the finished definition over each recorded copy of it, then sets referenceOnly again and
// clears typeCode, as reference() does. The pending slots are not removed, so calling this again
// for the same definition copies again.
void complete(Entry *definition) {
    for (int i = 0; i < g_pendingCount; ++i) {
        if (g_pending[i].definition != definition) continue;
        std::memcpy(g_pending[i].copy, definition, VEQT_ENTRY_FULL_SIZE);
        g_pending[i].copy->referenceOnly = 1;
        g_pending[i].copy->typeCode = nullptr;
    }
}

// Counts names up to the first null; a null array counts as 0. The arrays built here rely on their
// last allocated slot, which is never written, to be that null.
int count(char **names) {
    int n = 0;
    while (names != nullptr && names[n] != nullptr)
        ++n;
    return n;
}

// The scoped name of the scope that holds an entry named so.
char **sibling(char **scopedName, const char *name) {
    // Keeps every element except the last and puts the new name in the last slot. For example,
    // {"M","Color"} with "red" gives {"M","red"}. An empty input gives {"red"}.
    int n = count(scopedName);
    auto **names = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(n + 1), 1));
    for (int i = 0; i + 1 < n; ++i)
        names[i] = scopedName[i];
    names[n > 0 ? n - 1 : 0] = intern(name);
    return names;
}

// Sets the pointer stars, the list of array bounds and, when there are any bounds, their text.
// Bounds {2,3} give "[2][3]"; snprintf truncates past the 256-byte buffer.
void shape(Entry *declarator, const char *stars, std::initializer_list<uint32_t> bounds) {
    declarator->u.decl.stars = stars != nullptr ? intern(stars) : nullptr;
    declarator->u.decl.arrayDims = dims(bounds);
    // With no bounds, arrayText is left as it was.
    if (bounds.size() == 0) return;
    char text[256] = "";
    for (uint32_t b : bounds)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "[%lu]",
                      static_cast<unsigned long>(b));
    declarator->u.decl.arrayText = intern(text);
}

// Sets selfReference as the front end does: the member's type, or the end
// of its sequence chain, is the struct or union itself or bears its name.
void markSelfReference(Entry *owner, Entry *type, Entry *declarator) {
    // Resolves the member's type, then follows sequence element types down the chain. Node's
    // children member, a sequence of a reference to Node, ends at that reference.
    Entry *checked = veqtfindBaseEp(type);
    while (checked != nullptr && checked->type == VEQTSequenceE)
        checked = veqtfindBaseEp(checked->u.seq.elementType);
    // A reference copy is a different record from the owner, so the check also matches by name.
    // This requires the owner to have a name.
    if (checked != nullptr &&
        (checked == owner || (checked->name != nullptr && std::strcmp(checked->name, owner->name) == 0)))
        declarator->u.decl.selfReference = 1;
}

} // namespace

// Installs a fresh arena and symbol table as veqtstab and enters the built-in types. The arena is
// attached before any name is interned, because intern reads veqtstab->arena.
void begin() {
    g_pendingCount = 0;
    MemBuf *arena = nullptr;
    veqtcreateMemBuf(&arena, 1 << 16, 101);
    auto *table = static_cast<Stab *>(veqtvqalloc(sizeof(Stab), 1));
    table->ignoreCase = 1;
    // 401 is the table's size argument. Each record is the full Entry size, so entries taken from
    // the table can hold any union member.
    veqtcreateStab(table, 401, static_cast<int32_t>(VEQT_ENTRY_FULL_SIZE));
    table->arena = arena;
    veqtstab = table;
    struct {
        const char *name;
        int type;
    } const builtins[] = {{"any", VEQTAnyBE},
                          {"boolean", VEQTBooleanBE},
                          {"char", VEQTCharBE},
                          {"double", VEQTDoubleBE},
                          {"float", VEQTFloatBE},
                          {"long", VEQTLongBE},
                          {"octet", VEQTOctetBE},
                          {"short", VEQTShortBE},
                          {"TypeCode", VEQTTypeCodeBE},
                          {"unsigned long", VEQTUnsignedLongBE},
                          {"unsigned short", VEQTUnsignedShortBE},
                          {"void", VEQTVoidBE},
                          {"void*", VEQTVoidPtrBE},
                          {"string", VEQTStringBE}};
    // Each built-in is entered under its own name, with a one-element scoped name.
    for (const auto &b : builtins)
        entered(b.type, b.name, scope({b.name}));
}

Entry *builtin(const char *name) {
    return static_cast<Entry *>(veqtgetEntry(veqtstab, name));
}

char **scope(std::initializer_list<const char *> names) {
    auto **array = static_cast<char **>(veqtvqalloc(sizeof(char *) * (names.size() + 1), 1));
    size_t i = 0;
    for (const char *n : names)
        array[i++] = intern(n);
    return array;
}

// Keeps the order of the arguments. append walks to the end of the list each time.
Mlist *list(std::initializer_list<Entry *> entries) {
    Mlist *head = nullptr;
    for (Entry *e : entries)
        append(&head, e);
    return head;
}

void append(Mlist **list, Entry *entry) {
    while (*list != nullptr)
        list = &(*list)->next;
    *list = veqtallocMlist(entry);
}

// A tail pointer keeps the bounds in the order given; no bounds gives null.
VEQTArrayDim *dims(std::initializer_list<uint32_t> bounds) {
    VEQTArrayDim *head = nullptr;
    VEQTArrayDim **tail = &head;
    for (uint32_t b : bounds) {
        auto *dim = static_cast<VEQTArrayDim *>(veqtvqalloc(sizeof(VEQTArrayDim), 1));
        dim->bound = b;
        *tail = dim;
        tail = &dim->next;
    }
    return head;
}

// Appends at the end so modifiers stay in the order they were added; value may be null.
void modifier(Entry *entry, const char *name, const char *value) {
    AttNode **tail = &entry->modifiers;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = veqtattalloc(veqtstab->arena, name, value);
}

Entry *make(int type, const char *name, char **scopedName) {
    auto *e = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 1));
    e->type = static_cast<VEQTTypes>(type);
    e->name = name != nullptr ? intern(name) : nullptr;
    e->scopedName = scopedName;
    e->line = 1;
    return e;
}

// Enters a zeroed record that has only its type, scoped name and line set. The returned pointer is
// the table's own entry, and callers fill in the rest of it.
Entry *entered(int type, const char *name, char **scopedName) {
    Entry record{};
    record.type = static_cast<VEQTTypes>(type);
    record.scopedName = scopedName;
    record.line = 1;
    return static_cast<Entry *>(veqtaddEntry(veqtstab, intern(name), &record));
}

// A full-size copy of the record, marked referenceOnly and with no shared typeCode. It is recorded
// as pending so that it can be refreshed if the definition is completed later.
Entry *reference(Entry *entry) {
    Entry *copy = make(entry->type, nullptr);
    std::memcpy(copy, entry, VEQT_ENTRY_FULL_SIZE);
    copy->referenceOnly = 1;
    copy->typeCode = nullptr;
    if (g_pendingCount < 64) g_pending[g_pendingCount++] = {entry, copy};
    return copy;
}

Entry *data(const char *name, const char *stars, std::initializer_list<uint32_t> bounds) {
    Entry *d = make(VEQTDataE, name);
    shape(d, stars, bounds);
    return d;
}

Entry *typedefName(const char *name, char **scopedName, const char *stars,
                   std::initializer_list<uint32_t> bounds) {
    Entry *d = entered(VEQTTypedefBE, name, scopedName);
    shape(d, stars, bounds);
    return d;
}

// Direction defaults to 1; broad() passes 2 for the out argument of poke.
Entry *argument(const char *name, Entry *type, const char *stars, int direction) {
    Entry *a = make(VEQTArgumentE, name);
    a->u.decl.typeEntry = type;
    a->u.decl.stars = stars != nullptr ? intern(stars) : nullptr;
    a->u.decl.direction = static_cast<unsigned char>(direction);
    return a;
}

// Each declarator's typeEntry is the resolved base, while the statement keeps the base exactly as
// it was passed, possibly a reference copy.
Entry *member(Entry *base, std::initializer_list<Entry *> declarators) {
    Entry *statement = make(VEQTTyDclE, nullptr);
    statement->u.tydcl.baseType = base;
    for (Entry *d : declarators) {
        d->u.decl.typeEntry = veqtfindBaseEp(base);
        append(&statement->u.tydcl.declarators, d);
    }
    return statement;
}

// Turns the entered struct record into a definition in place. complete() runs only after the
// members have been linked, so pending copies receive the members and the new type.
Entry *defineStruct(Entry *declared, std::initializer_list<Entry *> members, bool exception) {
    declared->type = VEQTStructE;
    declared->u.strct.isException = exception ? 1 : 0;
    for (Entry *m : members) {
        append(&declared->u.strct.members, m);
        for (Mlist *d = m->u.tydcl.declarators; d != nullptr; d = d->next)
            markSelfReference(declared, m->u.tydcl.baseType, d->entry);
    }
    complete(declared);
    return declared;
}

Entry *structType(const char *name, char **scopedName, std::initializer_list<Entry *> members,
                  bool exception) {
    // The struct is entered as a forward struct and defined at once, which turns it into a
    // VEQTStructE.
    return defineStruct(entered(VEQTStructPE, name, scopedName), members, exception);
}

// Each case becomes a UnionCase with its labels kept as interned text, in source order, linked
// through VEQTCaseNode records.
Entry *unionType(const char *name, char **scopedName, Entry *switchType, std::initializer_list<Case> cases) {
    Entry *u = entered(VEQTUnionE, name, scopedName);
    u->u.unn.switchType = switchType;
    VEQTCaseNode **tail = &u->u.unn.cases;
    for (const Case &c : cases) {
        auto *record = static_cast<UnionCase *>(veqtvqalloc(sizeof(UnionCase), 1));
        VEQTCaseLabel **labelTail = &record->labels;
        for (const char *text : c.labels) {
            auto *label = static_cast<VEQTCaseLabel *>(veqtvqalloc(sizeof(VEQTCaseLabel), 1));
            label->label = intern(text);
            *labelTail = label;
            labelTail = &label->next;
        }
        record->typeEntry = c.type;
        record->declarator = c.declarator;
        // The case declarator's typeEntry is set to the switch type, and the case's own type is
        // kept in the UnionCase record.
        c.declarator->u.decl.typeEntry = switchType;
        markSelfReference(u, c.type, c.declarator);
        auto *node = static_cast<VEQTCaseNode *>(veqtvqalloc(sizeof(VEQTCaseNode), 1));
        node->unionCase = record;
        *tail = node;
        tail = &node->next;
    }
    return u;
}

// Enumerators are entered under the enum's enclosing scope. Values start at 1 and rise by one, so
// Color gives red 1, green 2, blue 3.
Entry *enumType(const char *name, char **scopedName, std::initializer_list<const char *> enumerators) {
    Entry *e = entered(VEQTEnumE, name, scopedName);
    uint32_t value = 1;
    for (const char *n : enumerators) {
        Entry *enumerator = entered(VEQTEnumBE, n, sibling(scopedName, n));
        enumerator->u.enumerator.enumEntry = e;
        enumerator->u.enumerator.value = value++;
        append(&e->u.enm.enumerators, enumerator);
    }
    return e;
}

// Each typedef name is linked back to its statement through ownerClass.
Entry *typedefOf(Entry *base, std::initializer_list<Entry *> names) {
    Entry *statement = make(VEQTTypedefE, nullptr);
    statement->u.tydcl.baseType = base;
    for (Entry *d : names) {
        d->u.decl.ownerClass = statement;
        append(&statement->u.tydcl.declarators, d);
    }
    return statement;
}

// The internal name depends on the bound, the element's base type and the qualify option. This
// means callers must set VEQT_PARSE_QUALIFY before calling this function, as broad() does.
Sequence sequence(Entry *element, long bound, std::initializer_list<const char *> scopeOwner) {
    char name[VEQT_TYPETEXT_SIZE];
    veqtgenSeqName(static_cast<int>(bound), veqtfindBaseEpNonPtr(element), name,
                   (veqtg_f.parseOptions & VEQT_PARSE_QUALIFY) != 0);
    // Two extra slots: one for the generated name and one for the null terminator.
    auto **scoped = static_cast<char **>(veqtvqalloc(sizeof(char *) * (scopeOwner.size() + 2), 1));
    size_t i = 0;
    for (const char *n : scopeOwner)
        scoped[i++] = intern(n);
    scoped[i] = intern(name);
    Entry *s = entered(VEQTSequenceE, name, scoped);
    s->u.seq.elementType = element;
    s->u.seq.bound = bound;
    Entry *twin = make(VEQTSequenceTDE, nullptr);
    // The twin is copied before s gets its twin link, so it carries s's element type and bound but
    // no link of its own.
    std::memcpy(twin, s, VEQT_ENTRY_FULL_SIZE);
    twin->type = VEQTSequenceTDE;
    s->u.seq.twin = twin;
    return {s, twin};
}

Entry *constant(const char *name, char **scopedName, Entry *type, int literalKind, const char *text,
                intptr_t value) {
    Entry *c = entered(VEQTConstE, name, scopedName);
    c->u.cnst.typeEntry = type;
    c->u.cnst.valueText = intern(text);
    c->u.cnst.literalKind = static_cast<unsigned char>(literalKind);
    c->u.cnst.intValue = value;
    return c;
}

Entry *interface(const char *name, char **scopedName, const char *fileStem) {
    Entry *c = entered(VEQTClassE, name, scopedName);
    c->u.cls.fileStem = fileStem != nullptr ? intern(fileStem) : nullptr;
    return c;
}

// Contents keep their order. The file stem is always broad.idl.
Entry *module(const char *name, char **scopedName, std::initializer_list<Entry *> contents) {
    Entry *m = entered(VEQTModuleE, name, scopedName);
    for (Entry *e : contents)
        append(&m->u.module.contents, e);
    m->u.module.fileStem = intern("broad.idl");
    return m;
}

// The method's scoped name is the owner's names plus its own. Arguments are chained through
// decl.next and counted, and the method is appended to the owner's method chain, which raises
// methodCount.
Entry *method(const char *name, Entry *owner, Entry *returnType, std::initializer_list<Entry *> args,
              const char *stars) {
    Entry *m = make(VEQTNewMethodE, name);
    int n = count(owner->scopedName);
    m->scopedName = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(n + 2), 1));
    for (int i = 0; i < n; ++i)
        m->scopedName[i] = owner->scopedName[i];
    m->scopedName[n] = m->name;
    m->u.method.returnType = returnType;
    m->u.method.stars = stars != nullptr ? intern(stars) : nullptr;
    m->u.method.ownerClass = owner;
    Entry **argTail = &m->u.method.args;
    for (Entry *a : args) {
        *argTail = a;
        argTail = &a->u.decl.next;
        ++m->u.method.argCount;
    }
    Entry **tail = &owner->u.cls.methods;
    while (*tail != nullptr)
        tail = &(*tail)->u.method.next;
    *tail = m;
    ++owner->u.cls.methodCount;
    return m;
}

// const long MAXLEN = 10;  const string GREETING = "hi";  const char LETTER = 'x';
// interface Widget;
// module M {
//   const short LIMIT = -3;  const double RATIO = 2.5;
//   enum Color { red, green, blue };
//   typedef long Count;  typedef Count Counts[4];
//   typedef sequence<long> LongSeq;  typedef string<8> Name;
//   struct Point { long x, y; };  typedef Point Pair[2];
//   struct Node { long value; sequence<Node> children; Node *next; };
//   union Shape switch (Color) { case red: long r; case green: case blue: Point p; default: char c; };
//   union Tag switch (char) { case 'a': long a; case '\n': short nl; };
//   typedef enum Level { low, high } Level, Grade;
//   exception Empty { };  exception Failed { long code; string why; };
//   typedef Widget WidgetRef;  typedef sequence<Point> Points;
//   typedef OtherType Imported;   (OtherType from other.idl: typedef long OtherType;)
//   typedef VEQFOREIGN Handle;   (Handle: impctx "C", length 8)
//   typedef any Anything;
//   interface Gadget { attribute long size; Point poke(in long n, out Point p);
//                      implementation { long counter; Point where; } };
// };
Mlist *broad() {
    // These options come first because sequence() below reads the qualify flag when it names
    // sequences.
    veqtg_f.parseOptions |= VEQT_PARSE_QUALIFY;
    veqtg_f.useOptions |= VEQT_USE_SHORT;
    veqtaddstar = 1;
    std::snprintf(veqtfilePath, VEQT_PATH_SIZE, "%s", "broad.idl");
    std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s", "out/broad.h");

    Entry *longType = builtin("long");
    // MAXLEN is typed long but its literal kind is unsigned long.
    Entry *maxlen = constant("MAXLEN", scope({"MAXLEN"}), longType, VEQTUnsignedLongBE, "10", 10);
    Entry *greeting = constant("GREETING", scope({"GREETING"}), builtin("string"), VEQTStringBE, "hi", 0);
    Entry *letter = constant("LETTER", scope({"LETTER"}), builtin("char"), VEQTCharBE, "x", 'x');
    Entry *widget = interface("Widget", scope({"Widget"}), "broad.idl");
    widget->u.cls.forwardOnly = 1;

    // From other.idl, reached through an include.
    Entry *otherType = typedefName("OtherType", scope({"OtherType"}));
    Entry *otherStatement = typedefOf(longType, {otherType});
    modifier(otherStatement, "file", "other.idl");
    // Marked referenceOnly because it comes from other.idl and is only referred to here.
    otherStatement->referenceOnly = 1;
    Entry *foreignName = typedefName("VEQFOREIGN", scope({"VEQFOREIGN"}));
    Entry *foreignStatement = typedefOf(builtin("void*"), {foreignName});
    modifier(foreignStatement, "file", "veqbase.idl");

    Entry *limit = constant("LIMIT", scope({"M", "LIMIT"}), builtin("short"), VEQTNegativeBE, "-3", -3);
    // The value field of a double constant carries a pointer to its text.
    Entry *ratio = constant("RATIO", scope({"M", "RATIO"}), builtin("double"), VEQTDoubleBE, "2.5",
                            reinterpret_cast<intptr_t>(const_cast<char *>("2.5")));
    Entry *color = enumType("Color", scope({"M", "Color"}), {"red", "green", "blue"});
    Entry *count = typedefName("Count", scope({"M", "Count"}));
    Entry *countStatement = typedefOf(longType, {count});
    modifier(countStatement, "file", "broad.idl");
    Entry *counts = typedefName("Counts", scope({"M", "Counts"}), nullptr, {4});
    Entry *countsStatement = typedefOf(reference(count), {counts});
    Sequence longSeq = sequence(longType, 0, {"M"});
    Entry *longSeqName = typedefName("LongSeq", scope({"M", "LongSeq"}));
    Entry *longSeqStatement = typedefOf(longSeq.sequence, {longSeqName});
    // A free string entry with bound 8, not entered in the table.
    Entry *name8 = make(VEQTStringE, "string", scope({"string"}));
    name8->u.str.bound = 8;
    Entry *nameName = typedefName("Name", scope({"M", "Name"}));
    Entry *nameStatement = typedefOf(name8, {nameName});

    Entry *point = structType("Point", scope({"M", "Point"}), {member(longType, {data("x"), data("y")})});
    modifier(point, "file", "broad.idl");
    Entry *pair = typedefName("Pair", scope({"M", "Pair"}), nullptr, {2});
    Entry *pairStatement = typedefOf(reference(point), {pair});

    // Node refers to itself: its references are completed once it is defined.
    Entry *node = entered(VEQTStructPE, "Node", scope({"M", "Node"}));
    // The element is a reference to Node taken before Node is defined. defineStruct below
    // completes it, together with the reference used for next.
    Sequence children = sequence(reference(node), 0, {"M", "Node"});
    defineStruct(node, {member(longType, {data("value")}), member(children.sequence, {data("children")}),
                        member(reference(node), {data("next", "*")})});
    modifier(node, "file", "broad.idl");

    // The case labels are the numeric values of Color's enumerators; "default" marks the default
    // case.
    Entry *shape = unionType("Shape", scope({"M", "Shape"}), reference(color),
                             {{{"1"}, longType, data("r")},
                              {{"2", "3"}, reference(point), data("p")},
                              {{"default"}, builtin("char"), data("c")}});
    Entry *tag = unionType("Tag", scope({"M", "Tag"}), builtin("char"),
                           {{{"'a'"}, longType, data("a")}, {{"'\\n'"}, builtin("short"), data("nl")}});
    Entry *level = enumType("Level", scope({"M", "Level"}), {"low", "high"});
    Entry *levelStatement = typedefOf(
        level, {typedefName("Level", scope({"M", "Level"})), typedefName("Grade", scope({"M", "Grade"}))});
    Entry *empty = structType("Empty", scope({"M", "Empty"}), {}, true);
    Entry *failed =
        structType("Failed", scope({"M", "Failed"}),
                   {member(longType, {data("code")}), member(builtin("string"), {data("why")})}, true);
    Entry *widgetRef = typedefName("WidgetRef", scope({"M", "WidgetRef"}));
    Entry *widgetRefStatement = typedefOf(reference(widget), {widgetRef});
    Sequence points = sequence(reference(point), 0, {"M"});
    Entry *pointsName = typedefName("Points", scope({"M", "Points"}));
    Entry *pointsStatement = typedefOf(points.sequence, {pointsName});
    Entry *imported = typedefName("Imported", scope({"M", "Imported"}));
    Entry *importedStatement = typedefOf(reference(otherType), {imported});
    Entry *handle = typedefName("Handle", scope({"M", "Handle"}));
    // The foreign Handle type carries its implementation context and length as modifiers.
    modifier(handle, "impctx", "C");
    modifier(handle, "length", "8");
    Entry *handleStatement = typedefOf(reference(foreignName), {handle});
    Entry *anything = typedefName("Anything", scope({"M", "Anything"}));
    Entry *anythingStatement = typedefOf(builtin("any"), {anything});

    Entry *gadget = interface("Gadget", scope({"M", "Gadget"}), "broad.idl");
    // An attribute entry with a single declarator, placed among the interface's nested entries.
    Entry *size = make(VEQTAttE, nullptr);
    size->u.att.typeEntry = longType;
    append(&size->u.att.declarators, data("size"));
    append(&gadget->u.cls.nested, size);
    method("poke", gadget, reference(point),
           {argument("n", longType), argument("p", reference(point), nullptr, 2)});
    Entry *counter = data("counter");
    counter->u.decl.typeEntry = longType;
    Entry *where = data("where");
    where->u.decl.typeEntry = reference(point);
    // The instance data is a chain linked through decl.next: counter, then where.
    counter->u.decl.next = where;
    gadget->u.cls.data = counter;

    // Each sequence twin is listed before the entry that uses it, for example children.twin before
    // node.
    Entry *m = module("M", scope({"M"}),
                      {limit,
                       ratio,
                       color,
                       countStatement,
                       countsStatement,
                       longSeq.twin,
                       longSeqStatement,
                       nameStatement,
                       point,
                       pairStatement,
                       children.twin,
                       node,
                       shape,
                       tag,
                       levelStatement,
                       empty,
                       failed,
                       widgetRefStatement,
                       points.twin,
                       pointsStatement,
                       importedStatement,
                       handleStatement,
                       anythingStatement,
                       gadget});
    // Only these five top-level entries form veqtglbdefs; everything else is reached through the
    // module.
    veqtglbdefs = list({maxlen, greeting, letter, widget, m});
    return veqtglbdefs;
}

} // namespace idlfix
