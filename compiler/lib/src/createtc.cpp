// TypeCodes for the entries of a compile: every global definition, and each
// entry inside it, gets the TypeCode that describes it (veqc's own copy of
// the TypeCode functions, memory from the compile's allocator). Errors are
// reported once per name and counted; any error ends the compile.
#include "internal.h"
#include "typedecls.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Message numbers passed to veqtmrierror, veqtmriwarn and veqtmrifatal for this pass.
enum MessageNumber {
    kMsgForeignSecond = 210,
    kMsgForeignNoContext = 211,
    kMsgDataAlignment = 212,
    kMsgNeverDefined = 213,
    kMsgTypeWithoutTypeCode = 214,
    kMsgUnionMember = 215,
    kMsgErrors = 216,
};

constexpr size_t kTextSize = VEQT_TYPETEXT_SIZE;
// Alignments above this are ignored by aligned(), since tcSetAlignment receives a short.
constexpr long kMaxAlignment = 0x7fff;

// State of one run. Every field is plain, so a compile that ends through
// its exit record leaves nothing to unwind; veqtInitialiseCreatetc and each
// run start from scratch.
int g_errorCount = 0;
// Holds heap copies of the reported texts, so callers' stack buffers can be reused; forgetReported
// frees them at the end of a run.
AttNode *g_reported = nullptr; // names already reported, copies in name
// Set from the IRDEBUG environment variable when it contains 't'; enables the trace and traceError
// output.
bool g_trace = false;

// The entries being built, innermost first: a graph that leads back into
// one of them gets no TypeCode there instead of recursing without end.
struct Active {
    Entry *entry;
    Active *next;
};
// Each node lives in the frame of the build call that pushed it and is unlinked before that call
// returns.
Active *g_active = nullptr;

// Maps an entry type that needs no data of its own to a TypeCode kind; make tries this table
// before its switch.
struct BuiltIn {
    int type;
    TCKind kind;
};

const BuiltIn kBuiltIns[] = {
    {VEQTAnyBE, tk_any},
    {VEQTBooleanBE, tk_boolean},
    {VEQTCharBE, tk_char},
    {VEQTDoubleBE, tk_double},
    {VEQTFloatBE, tk_float},
    {VEQTLongBE, tk_long},
    {VEQTOctetBE, tk_octet},
    {VEQTShortBE, tk_short},
    {VEQTTypeCodeBE, tk_TypeCode},
    {VEQTUnsignedLongBE, tk_ulong},
    {VEQTUnsignedShortBE, tk_ushort},
    {VEQTVoidBE, tk_void},
};

// Types whose entries have no TypeCode and get error 214; the other types
// without a TypeCode of their own (bases, metaclass references, passthrus,
// groups, sequence twins, forward references, enumerators, list and case
// records) get none silently.
const int kTypesReported[] = {VEQTEnumPE, VEQTNegativeBE, VEQTStructSE, VEQTUnionSE};

template <size_t N> bool oneOf(int type, const int (&types)[N]) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// A typedef whose base is named VEQFOREIGN is built by makeForeign, not from its base type.
bool isForeignName(const char *name) {
    return name != nullptr && std::strcmp(name, "VEQFOREIGN") == 0;
}

bool isTypedefStatement(const Entry *e) {
    return e->type == VEQTTyDclE || e->type == VEQTTypedefE;
}

// A modifier's value as a decimal number; fallback when absent.
long numberModifier(Entry *e, const char *name, long fallback) {
    const char *value = veqtgetatt(e, name);
    if (value == nullptr) return fallback;
    // Example: "align=8" gives 8; a modifier present without a value gives 0; an absent one gives
    // the fallback, such as the length of 4 in makeForeign.
    return VEQT_NOVALUE(value) ? 0 : std::strtol(value, nullptr, 10);
}

// --- Texts and messages --------------------------------------------------

const char *baseName(Entry *type) {
    Entry *base = type != nullptr ? veqtfindBaseEpNonPtr(type) : nullptr;
    // "(NULL)" stands in when the type has no base entry or the base has no name.
    return base != nullptr && base->name != nullptr ? veqcimpl::withoutSeqPrefix(base->name) : "(NULL)";
}

// The text by which messages name an entry.
const char *entryText(Entry *e, char *buffer) {
    if (e == nullptr) return "(NULL)";
    // An anonymous sequence (a name led by '/') is shown by its shape. For example, an element
    // type named long with bound 10 prints "sequence<long,10>", and bound 0 prints
    // "sequence<long>". The buffer must hold kTextSize bytes.
    if (e->type == VEQTSequenceE && e->name != nullptr && e->name[0] == '/') {
        if (e->u.seq.bound != 0)
            std::snprintf(buffer, kTextSize, "sequence<%s,%ld>", baseName(e->u.seq.elementType),
                          e->u.seq.bound);
        else
            std::snprintf(buffer, kTextSize, "sequence<%s>", baseName(e->u.seq.elementType));
        return buffer;
    }
    if (isTypedefStatement(e)) return baseName(e->u.tydcl.baseType);
    if (e->type == VEQTTypedefBE) return baseName(e);
    return e->name != nullptr ? e->name : "(NULL)";
}

// A typedef is reported at its base's line.
long lineOf(const Entry *e) {
    if (isTypedefStatement(e) && e->u.tydcl.baseType != nullptr)
        return static_cast<long>(e->u.tydcl.baseType->line);
    return static_cast<long>(e->line);
}

// Whether key is reported for the first time (it is remembered then).
bool firstReport(const char *key) {
    // A linear scan over every key remembered this run. error, errorTypeNumber and the
    // data-alignment warning share this one set, so a text reported by one of them is never
    // reported again by any of them.
    for (AttNode *node = g_reported; node != nullptr; node = node->next)
        if (std::strcmp(node->name, key) == 0) return false;
    auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
    size_t length = std::strlen(key);
    node->name = static_cast<char *>(veqtvqalloc(length + 1, 0));
    std::memcpy(node->name, key, length + 1);
    node->next = g_reported;
    g_reported = node;
    return true;
}

void forgetReported() {
    while (g_reported != nullptr) {
        AttNode *next = g_reported->next;
        veqtvqfree(g_reported->name, nullptr);
        veqtvqfree(g_reported, nullptr);
        g_reported = next;
    }
}

void traceError(const Entry *e) {
    if (g_trace)
        tciPrintf("[Error--> entry: %08lX, name: \"%s\", type: %d]\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e)), orEmpty(e->name), e->type);
}

void error(Entry *e, int number, const char *text) {
    if (!firstReport(text)) return;
    // The error count rises only on the first report of a text, so the final count counts distinct
    // texts.
    veqtmrierror(veqtfileStem, lineOf(e), number, text);
    ++g_errorCount;
    traceError(e);
}

void errorTypeNumber(Entry *e) {
    char buffer[kTextSize];
    // Deduplicated by the entry's text, but the message carries the entry's type number instead.
    if (!firstReport(entryText(e, buffer))) return;
    veqtmrierror(veqtfileStem, lineOf(e), kMsgTypeWithoutTypeCode, static_cast<long>(e->type));
    ++g_errorCount;
    traceError(e);
}

void trace(const Entry *e, TypeCode tc) {
    if (!g_trace) return;
    tciPrintf("[\"%s\",%d]: ", orEmpty(e->name), e->type);
    tcPrint(tc, nullptr);
}

// --- Shapes ------------------------------------------------------------------

TypeCode pointers(TypeCode tc, const char *stars) {
    // Adds one tk_pointer layer for each character of stars; for example, "**" on long gives a
    // pointer to a pointer to long. A null TypeCode or null stars stops the loop.
    for (const char *p = stars; tc != nullptr && p != nullptr && *p != '\0'; ++p)
        tc = tcNew(tk_pointer, tc);
    return tc;
}

// The last dimension innermost.
TypeCode arrays(TypeCode tc, const VEQTArrayDim *dim) {
    if (tc == nullptr || dim == nullptr) return tc;
    // Recursing on the later dimensions first makes the last one innermost: bounds [3][4] on long
    // give array(array(long, 4), 3). A null inner result gives null.
    TypeCode element = arrays(tc, dim->next);
    return element != nullptr ? tcNew(tk_array, element, static_cast<int>(dim->bound)) : nullptr;
}

TypeCode shaped(TypeCode tc, const Entry *declarator) {
    // Stars are applied before bounds, so a declarator with one star and bound 3 is an array of
    // three pointers.
    return arrays(pointers(tc, declarator->u.decl.stars), declarator->u.decl.arrayDims);
}

// The entry's align modifier, on a copy so that shared TypeCodes keep theirs.
TypeCode aligned(TypeCode tc, Entry *e) {
    if (tc == nullptr || veqtgetatt(e, "align") == nullptr) return tc;
    long alignment = numberModifier(e, "align", 0);
    // An oversized value leaves the TypeCode unaligned. A failed copy also returns the original,
    // without the alignment.
    if (alignment > kMaxAlignment) return tc;
    TypeCode copy = tcCopy(tc, nullptr);
    if (copy == nullptr) return tc;
    tcSetAlignment(copy, nullptr, static_cast<short>(alignment));
    return copy;
}

// The TypeCode of a declarator: its type shaped by its stars and bounds,
// then its align modifier; traced and stored.
void giveDeclarator(Entry *declarator, TypeCode tc) {
    TypeCode own = aligned(shaped(tc, declarator), declarator);
    // A shape that fails to build leaves the declarator without a TypeCode.
    if (own == nullptr) return;
    trace(declarator, own);
    declarator->typeCode = own;
}

// Variable argument lists for the TypeCodes with members.
struct Arguments {
    // A failed add sets ok to false, later adds are skipped, and finish then returns null, so the
    // members are never passed incomplete.
    VaBuf record;
    VaBuf *builder;
    bool ok;
};

void begin(Arguments &a) {
    a.builder = veqVaBuf_create(&a.record, sizeof a.record);
    a.ok = a.builder != nullptr;
}

void addText(Arguments &a, const char *text) {
    if (a.ok) a.ok = veqVaBuf_add(a.builder, &text, tk_string) != 0;
}

void addTypeCode(Arguments &a, TypeCode tc) {
    if (a.ok) a.ok = veqVaBuf_add(a.builder, &tc, tk_pointer) != 0;
}

void addNumber(Arguments &a, long value) {
    if (a.ok) a.ok = veqVaBuf_add(a.builder, &value, tk_long) != 0;
}

TypeCode finish(Arguments &a, TCKind kind) {
    // A builder that was never created yields null. Otherwise the builder is destroyed whether or
    // not the TypeCode was made.
    if (a.builder == nullptr) return nullptr;
    TypeCode tc = nullptr;
    if (a.ok) {
        va_list list;
        veqVaBuf_get_valist(a.builder, &list);
        tc = tcNewVL(kind, list);
    }
    veqVaBuf_destroy(a.builder);
    a.builder = nullptr;
    return tc;
}

// --- Building ------------------------------------------------------------------

TypeCode build(Entry *e);

// The last component of x's scoped name (for a sequence the one before,
// the struct or union it was declared in), else its name.
const char *selfName(const Entry *x) {
    int n = 0;
    while (x->scopedName != nullptr && x->scopedName[n] != nullptr)
        ++n;
    if (n == 0) return orEmpty(x->name);
    // Example: a sequence scoped {"M", "S", "seq"} names "S", the struct or union it belongs to.
    if (x->type == VEQTSequenceE && n >= 2) return x->scopedName[n - 2];
    return x->scopedName[n - 1];
}

TypeCode selfTypeCode(const Entry *type, const char *name) {
    if (type != nullptr && type->type == VEQTSequenceE) {
        // A sequence of self is wrapped the same way at each level, so nested sequences keep every
        // bound around the tk_self at the centre.
        TypeCode element = selfTypeCode(type->u.seq.elementType, name);
        return element != nullptr ? tcNew(tk_sequence, element, static_cast<int>(type->u.seq.bound))
                                  : nullptr;
    }
    return tcNew(tk_self, name);
}

// The value of a union label text (decimal, or a character constant).
int labelValue(const char *text) {
    if (text == nullptr) return 0;
    const char *digits = text[0] == '-' ? text + 1 : text;
    bool decimal = *digits != '\0';
    for (const char *p = digits; *p != '\0' && decimal; ++p)
        decimal = *p >= '0' && *p <= '9';
    // Digits with an optional leading minus go through strtoll and are narrowed through uint32_t;
    // for example, "-5" gives -5.
    if (decimal) return static_cast<int>(static_cast<uint32_t>(std::strtoll(text, nullptr, 10)));
    size_t length = std::strlen(text);
    // Longer texts give 0; six characters plus the terminator fit in c.
    if (length > 6) return 0;
    char c[8];
    std::memcpy(c, text, length + 1);
    // A quoted constant loses its quotes, so "'a'" is read as a and gives that character's code.
    if (length >= 2 && c[0] == '\'' && c[length - 1] == '\'') {
        c[length - 1] = '\0';
        std::memmove(c, c + 1, length - 1);
    }
    if (c[0] != '\\') return static_cast<unsigned char>(c[0]);
    // The table holds pairs: an escape letter, then the character it stands for. The loop steps
    // two bytes at a time and compares only the letter.
    static const char kEscapes[] = "\"\"''??\\\\a\ab\bf\fn\nr\rt\tv\v";
    for (const char *p = kEscapes; *p != '\0'; p += 2)
        if (c[1] == p[0]) return static_cast<unsigned char>(p[1]);
    // After the quotes are removed, a hexadecimal escape is read from the digits after the x;
    // example: x41 gives 65. An escape that starts with an octal digit is read in base 8.
    if (c[1] == 'x') return static_cast<int>(std::strtol(c + 2, nullptr, 16));
    if (c[1] >= '0' && c[1] <= '7') return static_cast<int>(std::strtol(c + 1, nullptr, 8));
    return static_cast<unsigned char>(c[1]);
}

TypeCode makeEnum(Entry *e) {
    Arguments a;
    begin(a);
    // The arguments are the name, each enumerator name in list order, and a null terminator.
    addText(a, orEmpty(e->name));
    for (Mlist *node = e->u.enm.enumerators; node != nullptr; node = node->next)
        if (node->entry != nullptr) addText(a, orEmpty(node->entry->name));
    addText(a, nullptr);
    TypeCode tc = finish(a, tk_enum);
    if (tc != nullptr) tcSetZeroOriginEnum(tc, nullptr, veqtgetatt(e, "zero_origin") != nullptr ? 1 : 0);
    return tc;
}

TypeCode makeStruct(Entry *e, bool &silent) {
    // A mutual reference gets no TypeCode and sets silent, so build reports no "never defined"
    // error for it.
    if (veqtisMutRef(e, nullptr, 0, 0)) {
        silent = true;
        return nullptr;
    }
    // An exception with no members is given tk_null.
    if (e->u.strct.isException && e->u.strct.members == nullptr) return tcNew(tk_null);
    Arguments a;
    begin(a);
    addText(a, orEmpty(e->name));
    for (Mlist *m = e->u.strct.members; m != nullptr; m = m->next) {
        Entry *statement = m->entry;
        if (statement == nullptr) continue;
        Entry *type = statement->u.tydcl.baseType;
        for (Mlist *d = statement->u.tydcl.declarators; d != nullptr; d = d->next) {
            Entry *declarator = d->entry;
            if (declarator == nullptr) continue;
            // A self-referencing declarator gets a tk_self TypeCode for its type's name instead of
            // a build of that type.
            TypeCode member = declarator->u.decl.selfReference && type != nullptr
                                  ? selfTypeCode(type, selfName(type))
                                  : build(type);
            member = shaped(member, declarator);
            // Each member declarator keeps its shaped TypeCode, so its TypeCode is set here, not
            // through giveDeclarator, and no align modifier is applied to it.
            declarator->typeCode = member;
            addText(a, orEmpty(declarator->name));
            addTypeCode(a, member);
        }
    }
    addText(a, nullptr);
    return finish(a, tk_struct);
}

TypeCode makeUnion(Entry *e, bool &silent) {
    if (veqtisMutRef(e, nullptr, 0, 0)) {
        silent = true;
        return nullptr;
    }
    Arguments a;
    begin(a);
    addText(a, orEmpty(e->name));
    // The arguments are the name, the switch TypeCode, then four values per label (kind, value,
    // member name, member TypeCode), ending in a 0.
    addTypeCode(a, build(e->u.unn.switchType));
    for (VEQTCaseNode *node = e->u.unn.cases; node != nullptr; node = node->next) {
        UnionCase *c = node->unionCase;
        if (c == nullptr || c->declarator == nullptr) continue;
        Entry *declarator = c->declarator;
        TypeCode member;
        if (declarator->u.decl.selfReference) {
            member = selfTypeCode(c->typeEntry, selfName(e));
        } else {
            member = build(c->typeEntry);
            // A non-self member that fails to build is reported under the declarator's name, but
            // the case is still added.
            if (member == nullptr) error(declarator, kMsgUnionMember, orEmpty(declarator->name));
        }
        member = shaped(member, declarator);
        declarator->typeCode = member;
        // A case with several labels adds one group of four values per label, all with the same
        // member TypeCode.
        for (VEQTCaseLabel *label = c->labels; label != nullptr; label = label->next) {
            bool isDefault = label->label != nullptr && std::strcmp(label->label, "default") == 0;
            addNumber(a, isDefault ? TCDEFAULT_CASE : TCREGULAR_CASE);
            addNumber(a, isDefault ? 0 : labelValue(label->label));
            addText(a, orEmpty(declarator->name));
            addTypeCode(a, member);
        }
    }
    addNumber(a, 0);
    return finish(a, tk_union);
}

Entry *findData(Entry *cls, const char *name) {
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
        if (item->name != nullptr && (item->name == name || std::strcmp(item->name, name) == 0)) return item;
    return nullptr;
}

void addDataMember(Arguments &a, int &count, const Entry *item) {
    // Items without a name or without a TypeCode are left out of the struct.
    if (item == nullptr || item->name == nullptr || item->typeCode == nullptr) return;
    addText(a, item->name);
    addTypeCode(a, item->typeCode);
    ++count;
}

// The instance-data struct "<interface>Data", or tk_null without data.
TypeCode makeDataStruct(Entry *cls) {
    bool any = false;
    for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next) {
        if (item->name == nullptr) continue;
        // Every named data item is built first, so the struct below sees each TypeCode that can be
        // made.
        if (item->typeCode == nullptr) build(item);
        any = any || item->typeCode != nullptr;
    }
    if (!any) return tcNew(tk_null);

    char name[kTextSize];
    std::snprintf(name, sizeof name, "%sData", orEmpty(cls->name));
    Arguments a;
    begin(a);
    addText(a, name);
    int count = 0;
    if (ReleaseOrderHead *order = cls->u.cls.releaseOrder) {
        // With a release order, members come in public, protected, then private name order, and
        // names that match no data item are skipped. Without one, declaration order is used.
        for (AttNode *list : {order->publicDataNames, order->protectedDataNames, order->privateDataNames})
            for (AttNode *node = list; node != nullptr; node = node->next)
                if (node->name != nullptr) addDataMember(a, count, findData(cls, node->name));
    } else {
        for (Entry *item = cls->u.cls.data; item != nullptr; item = item->u.decl.next)
            addDataMember(a, count, item);
    }
    addText(a, nullptr);
    TypeCode data = finish(a, tk_struct);
    if (data == nullptr) return tcNew(tk_null);
    data = aligned(data, cls);
    trace(cls, data);
    short alignment = tcAlignment(data, nullptr);
    // Warns only when no align modifier is given and the alignment differs from the default, and
    // at most once per struct name.
    if (veqtgetatt(cls, "align") == nullptr && alignment != tcDefaultAlignment(data) && firstReport(name))
        veqtmriwarn(veqtfileStem, static_cast<long>(cls->line), kMsgDataAlignment, orEmpty(cls->name),
                    static_cast<int>(alignment));
    return data;
}

TypeCode makeInterface(Entry *cls) {
    char id[kTextSize];
    // The repository id is the joined scoped name, or "::" plus the plain name when the class has
    // no scoped name.
    if (cls->scopedName != nullptr)
        veqtsatos(cls->scopedName, "::", id);
    else
        std::snprintf(id, sizeof id, "::%s", orEmpty(cls->name));
    TypeCode tc = tcNew(tk_objref, id);
    // Stored before nested entries and methods are built, so a build that reaches this class again
    // returns this TypeCode instead of meeting the g_active guard.
    cls->typeCode = tc;
    for (Mlist *node = cls->u.cls.nested; node != nullptr; node = node->next)
        build(node->entry);
    for (Entry *method = cls->u.cls.methods; method != nullptr; method = method->u.method.next)
        if (method->typeCode == nullptr) build(method);
    if (cls->u.cls.dataTypeCode == nullptr) cls->u.cls.dataTypeCode = makeDataStruct(cls);
    trace(cls, tc);
    return tc;
}

// A typedef of VEQFOREIGN: the foreign TypeCode named by its declarator.
// Its own errors explain a missing TypeCode (silent is set then).
TypeCode makeForeign(Entry *statement, bool &silent) {
    TypeCode foreign = nullptr;
    char text[kTextSize];
    bool first = true;
    for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next) {
        Entry *d = node->entry;
        if (d == nullptr) continue;
        // Only the first declarator supplies the foreign TypeCode; every later one is reported
        // with kMsgForeignSecond.
        if (!first) error(d, kMsgForeignSecond, entryText(d, text));
        first = false;
        if (foreign != nullptr) continue;
        const char *context = veqtgetatt(d, "impctx");
        // A declarator without an impctx modifier is reported, and silent keeps build from adding
        // a second error; a later declarator may still supply the TypeCode.
        if (context == nullptr) {
            error(d, kMsgForeignNoContext, entryText(d, text));
            silent = true;
            continue;
        }
        // An impctx without a value becomes an empty context; the length defaults to 4.
        foreign = tcNew(tk_foreign, orEmpty(d->name), VEQT_NOVALUE(context) ? "" : context,
                        static_cast<int>(numberModifier(d, "length", 4)));
        foreign = aligned(foreign, d);
    }
    // Every declarator still without a TypeCode gets the foreign one, shaped by its own stars and
    // bounds.
    if (foreign != nullptr)
        for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next)
            if (node->entry != nullptr && node->entry->typeCode == nullptr)
                giveDeclarator(node->entry, foreign);
    return foreign;
}

TypeCode makeTypedef(Entry *statement, bool &silent) {
    Entry *base = statement->u.tydcl.baseType;
    if (base != nullptr && isForeignName(base->name)) return makeForeign(statement, silent);
    TypeCode tc = build(base);
    // When the base fails to build, no declarator is given a TypeCode, and build reports the
    // statement as never defined.
    if (tc != nullptr)
        for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next)
            if (node->entry != nullptr && node->entry->typeCode == nullptr) giveDeclarator(node->entry, tc);
    return tc;
}

// A typedef declarator reached before (or apart from) its statement, such as
// a reference copy: its statement's TypeCode shaped by its own stars and
// bounds, with the alignment of the statement's declarator of its name.
TypeCode makeTypedefDeclarator(Entry *e) {
    // The declarator's ownerClass field is used here as its typedef statement.
    Entry *statement = e->u.decl.ownerClass;
    if (statement == nullptr) return nullptr;
    TypeCode whole = build(statement);
    // Building the statement may already have given this declarator its TypeCode, and that
    // TypeCode is returned unchanged.
    if (e->typeCode != nullptr || whole == nullptr) return e->typeCode;
    short alignment = tcAlignment(whole, nullptr);
    Entry *base = statement->u.tydcl.baseType;
    // For a non-foreign VEQTTypedefE statement, the alignment comes from the statement's
    // declarator of the same name, if that declarator already has a TypeCode.
    if (statement->type == VEQTTypedefE && !(base != nullptr && isForeignName(base->name))) {
        for (Mlist *node = statement->u.tydcl.declarators; node != nullptr; node = node->next) {
            Entry *same = node->entry;
            if (same != nullptr && same->typeCode != nullptr && same->name != nullptr && e->name != nullptr &&
                std::strcmp(same->name, e->name) == 0) {
                alignment = tcAlignment(same->typeCode, nullptr);
                break;
            }
        }
    }
    TypeCode tc = shaped(whole, e);
    if (tc != nullptr && tcAlignment(tc, nullptr) != alignment) {
        if (tc == whole) // the statement's own TypeCode is shared: change a copy
            tc = tcCopy(whole, nullptr);
        tcSetAlignment(tc, nullptr, alignment);
    }
    return tc;
}

TypeCode makeMethod(Entry *method) {
    // A method's TypeCode is its return type with its pointer stars.
    TypeCode result = pointers(build(method->u.method.returnType), method->u.method.stars);
    // Arguments are built only so each keeps its own TypeCode; the results are not used here.
    for (Entry *arg = method->u.method.args; arg != nullptr; arg = arg->u.decl.next)
        build(arg);
    return result;
}

TypeCode makeAttribute(Entry *att) {
    TypeCode tc = build(att->u.att.typeEntry);
    if (tc != nullptr)
        for (Mlist *node = att->u.att.declarators; node != nullptr; node = node->next)
            if (node->entry != nullptr && node->entry->typeCode == nullptr) giveDeclarator(node->entry, tc);
    return tc;
}

TypeCode make(Entry *e, bool &silent) {
    // The built-in kinds are tried before the switch, so those types never reach it.
    for (const BuiltIn &b : kBuiltIns)
        if (b.type == e->type) return tcNew(b.kind);
    switch (e->type) {
    case VEQTVoidPtrBE:
        return tcNew(tk_pointer, tcNew(tk_void));
    case VEQTStringBE:
        return tcNew(tk_string, 0);
    case VEQTStringE:
        return tcNew(tk_string, static_cast<int>(e->u.str.bound));
    case VEQTArgumentE:
    case VEQTDataE:
        // Arguments and data items take their type's TypeCode shaped by their own stars and
        // bounds.
        return shaped(build(e->u.decl.typeEntry), e);
    case VEQTConstE:
        return build(e->u.cnst.typeEntry);
    case VEQTSequenceE: {
        TypeCode element = build(e->u.seq.elementType);
        return element != nullptr ? tcNew(tk_sequence, element, static_cast<int>(e->u.seq.bound)) : nullptr;
    }
    case VEQTModuleE: {
        // A module's TypeCode is tk_null. Its contents are built for their own TypeCodes.
        TypeCode tc = tcNew(tk_null);
        for (Mlist *node = e->u.module.contents; node != nullptr; node = node->next)
            build(node->entry);
        return tc;
    }
    case VEQTNewMethodE:
    case VEQTOverriddenMethodE:
    case VEQTOverrideMethodE:
        return makeMethod(e);
    case VEQTAttE:
        return makeAttribute(e);
    case VEQTClassE:
        return makeInterface(e);
    case VEQTEnumE:
        return makeEnum(e);
    case VEQTStructE:
        return makeStruct(e, silent);
    case VEQTUnionE:
        return makeUnion(e, silent);
    case VEQTTyDclE:
    case VEQTTypedefE:
        return makeTypedef(e, silent);
    case VEQTTypedefBE:
        return makeTypedefDeclarator(e);
    case VEQTBadEntryE:
        // A bad entry returns null without setting silent, so build reports it as never defined.
        return nullptr;
    default:
        break;
    }
    silent = true;
    // Type numbers above VEQTVoidPtrBE, and those in kTypesReported, get error 214. Every other
    // unlisted type gets null silently.
    if (e->type > VEQTVoidPtrBE || oneOf(e->type, kTypesReported)) errorTypeNumber(e);
    return nullptr;
}

TypeCode build(Entry *e) {
    if (e == nullptr) return nullptr;
    // Each entry is built at most once; later calls return the stored TypeCode.
    if (e->typeCode != nullptr) return e->typeCode;
    for (const Active *a = g_active; a != nullptr; a = a->next)
        if (a->entry == e) return nullptr;
    Active self{e, g_active};
    g_active = &self;
    bool silent = false;
    TypeCode tc = make(e, silent);
    g_active = self.next;
    // Entries whose TypeCode was given while it was made (interfaces,
    // declarators by their statement) are finished already.
    if (e->typeCode != nullptr) return e->typeCode;
    if (tc == nullptr) {
        char text[kTextSize];
        if (!silent) error(e, kMsgNeverDefined, entryText(e, text));
        return nullptr;
    }
    // The entry's own align modifier is applied last, on a copy, before the TypeCode is stored.
    tc = aligned(tc, e);
    trace(e, tc);
    e->typeCode = tc;
    return tc;
}

bool canRequalify(Stab *table) {
    // Requalifying needs the given table and a global symbol table with an arena.
    return table != nullptr && veqtstab != nullptr && veqtstab->arena != nullptr;
}

} // namespace

// Resets the run state; veqtcreateTypeCodes calls this at the start of each run.
void veqtInitialiseCreatetc(void) {
    g_errorCount = 0;
    g_reported = nullptr;
    g_active = nullptr;
}

void veqtcreateTypeCodes(Stab *table) {
    // Runs once per compile; the state flag set at the end makes any later call return at once.
    if (veqtg_f.state & VEQT_STATE_TYPECODES) return;
    veqtInitialiseCreatetc();
    const char *debug = std::getenv("IRDEBUG");
    g_trace = debug != nullptr && std::strchr(debug, 't') != nullptr;
    bool requalify = (veqtg_f.state & VEQT_STATE_QUALIFIED) != 0 && canRequalify(table);
    // When names are qualified and the tables allow it, veqtqualifyNames is called with 0 before
    // building and with 1 after.
    if (requalify) veqtqualifyNames(table, 0);
    for (Mlist *node = veqtglbdefs; node != nullptr; node = node->next)
        if (node->entry != nullptr && node->entry->typeCode == nullptr) build(node->entry);
    // Any reported error reaches veqtmrifatal with the count of distinct errors, before the
    // reported texts are freed.
    if (g_errorCount != 0) veqtmrifatal(veqtfileStem, 0, kMsgErrors, g_errorCount);
    forgetReported();
    if (requalify) veqtqualifyNames(table, 1);
    veqtg_f.state |= VEQT_STATE_TYPECODES;
}
