// TypeCode constants as C: a TypeCode with every TypeCode nested in it
// written as static C data that reproduces its records, and a TC_ macro
// that names it. Nested TypeCodes are written once per output; anonymous
// ones are named by a hash of their content, so a name always stands for
// the same text, in every compile and every run.
//
// Only TypeCode functions and stdio are used here, so the build-time writer
// of the predefined block carries this file as it is.
#include "internal.h"
#include "veqttc.h"
#include "vequputf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Longest name written; longer names are cut (guards stay well-formed).
constexpr size_t kNameSize = 4200;

// Pairs a predefined TypeCode with its short name. References to it are written as TC_<name>, and
// when the predefined block itself is written its constant is named TC__static_<name>.
struct Predefined {
    const char *name;
    TypeCode tc;
};

// In the order the predefined constants are written and looked up.
const Predefined kPredefined[] = {
    {"null", TC_null},
    {"void", TC_void},
    {"short", TC_short},
    {"long", TC_long},
    {"ushort", TC_ushort},
    {"ulong", TC_ulong},
    {"float", TC_float},
    {"double", TC_double},
    {"boolean", TC_boolean},
    {"char", TC_char},
    {"octet", TC_octet},
    {"any", TC_any},
    {"TypeCode", TC_TypeCode},
    {"Principal", TC_Principal},
    {"Object", TC_Object},
    {"string", TC_string},
    {"NamedValue", TC_NamedValue},
    {"InterfaceDescription", TC_InterfaceDescription},
    {"OperationDescription", TC_OperationDescription},
    {"AttributeDescription", TC_AttributeDescription},
    {"ParameterDescription", TC_ParameterDescription},
    {"RepositoryDescription", TC_RepositoryDescription},
    {"ModuleDescription", TC_ModuleDescription},
    {"ConstDescription", TC_ConstDescription},
    {"ExceptionDescription", TC_ExceptionDescription},
    {"TypeDescription", TC_TypeDescription},
    {"FullInterfaceDescription", TC_FullInterfaceDescription},
};

// Maps a kind to the word used in anonymous names and in the tk_ initialiser of basic, sequence
// and array records.
struct KindName {
    TCKind kind;
    const char *name;
};

const KindName kKindNames[] = {
    {tk_null, "null"},         {tk_void, "void"},           {tk_short, "short"},   {tk_long, "long"},
    {tk_ushort, "ushort"},     {tk_ulong, "ulong"},         {tk_float, "float"},   {tk_double, "double"},
    {tk_boolean, "boolean"},   {tk_char, "char"},           {tk_octet, "octet"},   {tk_any, "any"},
    {tk_TypeCode, "TypeCode"}, {tk_Principal, "Principal"}, {tk_objref, "objref"}, {tk_struct, "struct"},
    {tk_union, "union"},       {tk_enum, "enum"},           {tk_string, "string"}, {tk_sequence, "sequence"},
    {tk_array, "array"},       {tk_pointer, "pointer"},     {tk_self, "self"},     {tk_foreign, "foreign"},
};

// Searches the table row by row. A kind not in the table yields "unknown", which then appears in
// names as it stands.
const char *kindName(TCKind kind) {
    for (const KindName &row : kKindNames)
        if (row.kind == kind) return row.name;
    return "unknown";
}

// Kinds whose values lie from tk_null through tk_Principal inclusive count as basic. writeKindPart
// closes their record with the four common fields only.
bool isBasicKind(TCKind kind) {
    return kind >= tk_null && kind <= tk_Principal;
}

// A missing nested TypeCode stands for tk_null, as tcEqual and tcCopy treat it.
TypeCode orNull(TypeCode tc) {
    return tc != nullptr ? tc : TC_null;
}

// Reads a TypeCode as one kind's record. Every caller switches on tag first, so the record type
// matches the tag it handles.
template <typename Rec> Rec *as(TypeCode tc) {
    return reinterpret_cast<Rec *>(tc);
}

// --- Content hash ---------------------------------------------------------
// Covers exactly what tcEqual compares, so equal TypeCodes hash alike.

struct Hash {
    // Starting value of the running 64-bit hash. A Hash copied part-way, as labelOf does,
    // continues from where the original stood.
    uint64_t value = 14695981039346656037ull;

    // Each byte is xored into the value and the value is then multiplied with unsigned
    // wrap-around, so both the bytes and their order change the result.
    void bytes(const void *data, size_t length) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < length; ++i) {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    // Feeds the eight bytes of w in the host's byte order, so tags, counts and flags all enter at
    // the same width whatever their own type.
    void word(int64_t w) { bytes(&w, sizeof w); }
    // The length goes in before the characters, so neighbouring strings cannot run together: "ab"
    // then "c" hashes differently from "a" then "bc". A null pointer feeds -1, which no length
    // equals, so it differs from "".
    void text(const char *s) {
        if (s == nullptr) {
            word(-1);
            return;
        }
        size_t length = std::strlen(s);
        word(static_cast<int64_t>(length));
        bytes(s, length);
    }
};

// Walks nested TypeCodes in a fixed order per kind, hashing each count before the items it counts.
// A null nested TypeCode hashes as TC_null, so it matches an explicit TC_null.
void hashTypeCode(Hash &h, TypeCode tc) {
    tc = orNull(tc);
    h.word(tc->tag);
    h.word(tcAlignment(tc, nullptr));
    h.word(tc->flags & TCF_ZERO_ORIGIN);
    switch (tc->tag) {
    case tk_objref:
        h.text(as<TCObjrefRec>(tc)->interfaceId);
        break;
    case tk_self:
        h.text(as<TCSelfRec>(tc)->selfName);
        break;
    case tk_string:
        h.word(as<TCStringRec>(tc)->maxBound);
        break;
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        h.word(rec->rptCount);
        h.text(rec->structName);
        for (long i = 0; i < rec->rptCount; ++i) {
            h.text(rec->mbrs[i].mbrName);
            hashTypeCode(h, rec->mbrs[i].mbrTc);
        }
        break;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        h.word(rec->rptCount);
        h.text(rec->unionName);
        hashTypeCode(h, rec->swTc);
        for (long i = 0; i < rec->rptCount; ++i) {
            const TCUnionMember &m = rec->mbrs[i];
            h.word(m.labelFlag);
            // A default case adds only its flag and leaves out its label bytes. Two default
            // members therefore hash alike whatever their label value holds.
            if (m.labelFlag != TCDEFAULT_CASE) h.bytes(&m.labelValue, sizeof m.labelValue);
            h.text(m.mbrName);
            hashTypeCode(h, m.mbrTc);
        }
        break;
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        h.word(rec->rptCount);
        h.text(rec->enumName);
        for (long i = 0; i < rec->rptCount; ++i)
            h.text(rec->enumId[i]);
        break;
    }
    case tk_sequence:
    case tk_array:
        h.word(as<TCSequenceRec>(tc)->maxBound);
        hashTypeCode(h, as<TCSequenceRec>(tc)->tc);
        break;
    case tk_pointer:
        hashTypeCode(h, as<TCPointerRec>(tc)->tc);
        break;
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        h.word(rec->length);
        h.text(rec->typeName);
        h.text(rec->context);
        break;
    }
    default:
        break;
    }
}

// --- Labels of anonymous TypeCodes ----------------------------------------
// Each label a registry hands out keeps a copy of the first TypeCode that got
// it; a different TypeCode whose hash gives a taken label is moved on to the
// next label of its own sequence, so labels never clash within a registry.

struct Label {
    // The 32-bit label, printed as eight hexadecimal digits in the anonymous name.
    uint32_t value;
    // A copy made by tcCopy. It is compared with tcEqual when a later TypeCode's candidate lands
    // on this label, and freed by freeRegistry.
    TypeCode content;
};

// A growable array of labels: count entries used out of capacity allocated, all zero until the
// first addLabel.
struct Registry {
    Label *labels;
    size_t count;
    size_t capacity;
};

// Shared by every veqtemitTcConstant call until resetTcConstants, so an anonymous TypeCode keeps
// one name across all constants written in a compile.
Registry g_compileLabels = {nullptr, 0, 0};

// Eight hexadecimal digits from the hash, every bit of it mixed in.
uint32_t labelBits(uint64_t h) {
    // Alternating shift-xor and multiply steps spread every input bit over all 64 bits before the
    // low 32 are kept. Hashes that differ in a single bit therefore still give widely different
    // labels.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// Searches the labels handed out so far one by one; it returns null when value is still free.
const Label *findLabel(const Registry &r, uint32_t value) {
    for (size_t i = 0; i < r.count; ++i)
        if (r.labels[i].value == value) return &r.labels[i];
    return nullptr;
}

// Capacity starts at 64 and doubles when full. Existing entries are copied into the new block
// before the old one is freed.
void addLabel(Registry &r, uint32_t value, TypeCode tc) {
    if (r.count == r.capacity) {
        size_t capacity = r.capacity == 0 ? 64 : r.capacity * 2;
        auto *labels = static_cast<Label *>(TCMalloc(capacity * sizeof(Label)));
        if (labels == nullptr) return; // unreachable in veqc, whose allocator ends the compile instead
        if (r.count != 0) std::memcpy(labels, r.labels, r.count * sizeof(Label));
        if (r.labels != nullptr) TCFree(r.labels);
        r.labels = labels;
        r.capacity = capacity;
    }
    // Keeps a copy rather than tc itself, so the label still holds its content after the caller's
    // TypeCode is freed.
    r.labels[r.count++] = {value, tcCopy(orNull(tc), nullptr)};
}

// Attempt 0 uses the content hash as it is; attempt n feeds the word n into a copy of it, giving a
// fresh candidate. Example: if attempt 0 lands on a label held by an unequal TypeCode, attempt 1
// hashes the same content plus the word 1. The first free candidate is recorded and returned.
uint32_t labelOf(Registry &r, TypeCode tc) {
    Hash h;
    hashTypeCode(h, tc);
    for (uint32_t attempt = 0;; ++attempt) {
        Hash next = h;
        if (attempt != 0) next.word(attempt);
        uint32_t value = labelBits(next.value);
        const Label *taken = findLabel(r, value);
        if (taken == nullptr) {
            addLabel(r, value, tc);
            return value;
        }
        // An equal TypeCode already holding the candidate gets that same label back, which is how
        // equal content comes to share one name.
        if (tcEqual(taken->content, nullptr, tc)) return value;
    }
}

// Frees each kept copy, then the array, and leaves the registry empty so it can be used again.
void freeRegistry(Registry &r) {
    for (size_t i = 0; i < r.count; ++i)
        tcFree(r.labels[i].content, nullptr);
    if (r.labels != nullptr) TCFree(r.labels);
    r = {nullptr, 0, 0};
}

// --- C text -------------------------------------------------------------------

// s as the inside of a C string literal: quotes, backslashes and control
// characters escaped (identifiers come through unchanged).
const char *cText(const char *s, char *buffer, size_t size) {
    // A null string becomes an empty literal.
    if (s == nullptr) return "";
    bool plain = true;
    for (const char *p = s; *p != '\0' && plain; ++p)
        plain = *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f;
    // Text with nothing to escape is returned as it stands and buffer stays untouched, so the
    // result may point into s or into buffer.
    if (plain) return s;
    size_t out = 0;
    // The loop runs only while at least five bytes remain: room for the longest escape, which is
    // four characters, plus the terminator. Text beyond that is cut. Example: a tab is written as
    // \011.
    for (const char *p = s; *p != '\0' && out + 5 < size; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            buffer[out++] = '\\';
            buffer[out++] = static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += static_cast<size_t>(std::snprintf(buffer + out, size - out, "\\%03o", c));
        } else {
            buffer[out++] = static_cast<char>(c);
        }
    }
    buffer[out] = '\0';
    return buffer;
}

// --- Writing ----------------------------------------------------------------

struct Output {
    FILE *out;
    bool predefined;   // writing the predefined constants themselves
    Registry *labels;  // where anonymous names come from
    TypeCode *written; // NULL-terminated list of written anonymous TypeCodes
    size_t used;       // entries of written before its NULL slots
    size_t capacity;   // slots of written, the terminating one excluded
};

// While the predefined block itself is being written, nothing counts as predefined, so each
// predefined TypeCode gets a record of its own instead of a reference to itself. Otherwise the
// first table entry that is equal by tcEqual gives the name.
const char *predefinedName(const Output &o, TypeCode tc) {
    if (o.predefined) return nullptr;
    for (const Predefined &p : kPredefined)
        if (tcEqual(tc, nullptr, p.tc)) return p.name;
    return nullptr;
}

// The name of an anonymous TypeCode.
void anonymousName(Output &o, TypeCode tc, char *name) {
    tc = orNull(tc);
    // Object references are named after their interface id. Leading colons are skipped and each
    // "::" becomes one "_", so "::Shapes::Circle" gives TC__Shapes_Circle. A single ':' is copied
    // unchanged, and the name is cut at kNameSize - 1 characters.
    if (tc->tag == tk_objref) {
        const char *id = as<TCObjrefRec>(tc)->interfaceId;
        if (id == nullptr) id = "";
        while (*id == ':')
            ++id;
        size_t out = std::snprintf(name, kNameSize, "TC__");
        for (const char *p = id; *p != '\0' && out + 1 < kNameSize; ++p) {
            if (p[0] == ':' && p[1] == ':') {
                name[out++] = '_';
                ++p;
            } else {
                name[out++] = *p;
            }
        }
        name[out] = '\0';
        return;
    }
    // Every other kind gets a prefix, the label as eight uppercase hexadecimal digits and the kind
    // word, such as _VEQTC_0012ABCDstruct, or _VEQTC_static_0012ABCDstruct in the predefined
    // block. Asking for the name registers its label.
    std::snprintf(name, kNameSize, "%s%08lX%s", o.predefined ? "_VEQTC_static_" : "_VEQTC_",
                  static_cast<unsigned long>(labelOf(*o.labels, tc)), kindName(tc->tag));
}

// "%s%s" of a reference: a predefined constant by its TC_ name, any other
// TypeCode as the address of its constant.
void writeReference(Output &o, TypeCode tc) {
    if (const char *p = predefinedName(o, tc)) {
        vequputf(o.out, "TC_%s", p);
        return;
    }
    char name[kNameSize];
    anonymousName(o, tc, name);
    vequputf(o.out, "%s%s", "(TypeCode)&", name);
}

// Counts every nested TypeCode slot, duplicates and predefined ones included, so the count bounds
// the entries writeNested can add for one constant. Example: a struct with two long members gives
// 2; a sequence of a struct with one member gives 1 + (1 + 0) = 2. Enums and all other kinds count
// 0.
size_t countNested(TypeCode tc) {
    tc = orNull(tc);
    size_t n = 0;
    switch (tc->tag) {
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        for (long i = 0; i < rec->rptCount; ++i)
            n += 1 + countNested(rec->mbrs[i].mbrTc);
        break;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        n += 1 + countNested(rec->swTc);
        for (long i = 0; i < rec->rptCount; ++i)
            n += 1 + countNested(rec->mbrs[i].mbrTc);
        break;
    }
    case tk_sequence:
    case tk_array:
        n += 1 + countNested(as<TCSequenceRec>(tc)->tc);
        break;
    case tk_pointer:
        n += 1 + countNested(as<TCPointerRec>(tc)->tc);
        break;
    default:
        break;
    }
    return n;
}

// Grows the written list by count NULL slots (through the TypeCode allocator).
void growWritten(Output &o, size_t count) {
    // The extra slot keeps the list NULL-terminated. Example: used 3 and count 2 give 6 slots and
    // a capacity of 5.
    size_t slots = o.used + count + 1;
    auto *list =
        static_cast<TypeCode *>(o.written == nullptr ? TCCalloc(slots, sizeof(TypeCode))
                                                     : TCRealloc(o.written, slots * sizeof(TypeCode)));
    // When resizing fails, a fresh zeroed block is tried instead, and the used entries are copied
    // into it before the old list is freed.
    if (list == nullptr && o.written != nullptr) {
        list = static_cast<TypeCode *>(TCCalloc(slots, sizeof(TypeCode)));
        if (list != nullptr) {
            std::memcpy(list, o.written, o.used * sizeof(TypeCode));
            TCFree(o.written);
        }
    }
    if (list == nullptr)
        std::abort(); // no allocator of a carrier answers NULL here: veqc's ends the compile first
    // Clears every slot from used onward, including new ones that a resize leaves undefined, so
    // usedSlots stops at the first of them.
    for (size_t i = o.used; i < slots; ++i)
        list[i] = nullptr;
    o.written = list;
    o.capacity = slots - 1;
}

// Compares by content with tcEqual, so an equal TypeCode reached through another pointer is not
// written a second time.
bool alreadyWritten(const Output &o, TypeCode tc) {
    for (size_t i = 0; i < o.used; ++i)
        if (tcEqual(o.written[i], nullptr, tc)) return true;
    return false;
}

void writeDefinition(Output &o, TypeCode tc, const char *name, const char *storage);

void writeNested(Output &o, TypeCode tc);

// Writes each child's definition before the record that refers to it. For a union the
// discriminator comes before the members, in the same order countNested counts them.
void writeChildren(Output &o, TypeCode tc) {
    switch (tc->tag) {
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        for (long i = 0; i < rec->rptCount; ++i)
            writeNested(o, rec->mbrs[i].mbrTc);
        break;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        writeNested(o, rec->swTc);
        for (long i = 0; i < rec->rptCount; ++i)
            writeNested(o, rec->mbrs[i].mbrTc);
        break;
    }
    case tk_sequence:
    case tk_array:
        writeNested(o, as<TCSequenceRec>(tc)->tc);
        break;
    case tk_pointer:
        writeNested(o, as<TCPointerRec>(tc)->tc);
        break;
    default:
        break;
    }
}

// Skips predefined and already written TypeCodes. Any other is written after its own children,
// depth first, and then recorded. The pointer itself is stored, and alreadyWritten later reads
// through it.
void writeNested(Output &o, TypeCode tc) {
    tc = orNull(tc);
    if (predefinedName(o, tc) != nullptr || alreadyWritten(o, tc)) return;
    writeChildren(o, tc);
    char name[kNameSize];
    anonymousName(o, tc, name);
    writeDefinition(o, tc, name, "static ");
    // writeConstant has normally reserved room already; this grows the list when it has run full
    // anyway.
    if (o.used == o.capacity) growWritten(o, 1);
    o.written[o.used++] = tc;
}

// Writes the member table as a static array name_ of type struct name__, with one name and one
// reference per member. The record's mbrs field points to this array.
void writeStructMembers(Output &o, TypeCode tc, const char *name) {
    auto *rec = as<TCStructRec>(tc);
    vequputf(o.out, "static ");
    vequputf(o.out, "struct %s__ {\n   char *mbrName;\n   TypeCode mbrTc;\n} %s_[] = {\n", name, name);
    char quoted[kNameSize];
    for (long i = 0; i < rec->rptCount; ++i) {
        if (i > 0) vequputs(",\n", o.out);
        // quoted is reused for every member; cText's result is printed before the next call
        // overwrites it.
        vequputf(o.out, "   \"%s\",", cText(rec->mbrs[i].mbrName, quoted, sizeof quoted));
        writeReference(o, rec->mbrs[i].mbrTc);
    }
    vequputs("\n};\n", o.out);
}

// The label members in an order that puts the discriminator's own type first,
// so the unbraced label initialiser lands in it.
const char *labelMembers(TCKind discriminator) {
    // Boolean and char discriminators put the char member first, short and ushort put the unsigned
    // short first, and every other kind, long, ulong and enum among them, puts the unsigned long
    // first.
    switch (discriminator) {
    case tk_boolean:
    case tk_char:
        return "   char c;\n   unsigned short s;\n   unsigned long l;\n";
    case tk_short:
    case tk_ushort:
        return "   unsigned short s;\n   unsigned long l;\n   char c;\n";
    default:
        return "   unsigned long l;\n   char c;\n   unsigned short s;\n";
    }
}

// A char label as a C character constant: the character itself when it is
// printable and needs no escape, else an octal escape.
void writeCharLabel(FILE *out, char value) {
    // Example: 'A' is written as 'A', while a newline, a quote or a backslash is written as an
    // octal escape such as '\012'.
    auto c = static_cast<unsigned char>(value);
    if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\')
        vequputf(out, "'%c', ", c);
    else
        vequputf(out, "'\\%03o', ", c);
}

void writeLabel(FILE *out, const TCUnionMember &m, TCKind discriminator) {
    // A default case writes its flag and a zero label.
    if (m.labelFlag == TCDEFAULT_CASE) {
        vequputf(out, "   %ld, 0L,", static_cast<long>(TCDEFAULT_CASE));
        return;
    }
    vequputf(out, "   %ld, ", static_cast<long>(TCREGULAR_CASE));
    const TCLabel &v = m.labelValue;
    // Each discriminator kind writes its value so that it lands in the member labelMembers put
    // first. Example: a short label -3 becomes (unsigned short)-3, and a long label 7 becomes
    // (unsigned long)7L.
    switch (discriminator) {
    case tk_short:
        vequputf(out, "(unsigned short)%d, ", static_cast<short>(v.s));
        break;
    case tk_long:
    case tk_enum:
        vequputf(out, "(unsigned long)%ldL, ", static_cast<long>(v.l));
        break;
    case tk_ushort:
        vequputf(out, "(unsigned short)%u, ", static_cast<unsigned>(v.s));
        break;
    case tk_boolean:
        vequputf(out, "(char)%d, ", static_cast<int>(v.c));
        break;
    case tk_char:
        writeCharLabel(out, v.c);
        break;
    // Any other kind, such as ulong, writes the long member with a UL suffix.
    default:
        vequputf(out, "%luUL, ", v.l);
        break;
    }
}

// Uses the same layout as writeStructMembers, with each entry's label flag and value written ahead
// of its name and reference. The discriminator's kind chooses both the member order and how each
// label is printed.
void writeUnionMembers(Output &o, TypeCode tc, const char *name) {
    auto *rec = as<TCUnionRec>(tc);
    TCKind discriminator = tcKind(rec->swTc, nullptr);
    vequputf(o.out, "static ");
    vequputf(o.out, "struct %s__ {\n   long labelFlag;\n   union {\n", name);
    vequputs(labelMembers(discriminator), o.out);
    vequputf(o.out, "   } labelValue;\n   char *mbrName;\n   TypeCode mbrTc;\n} %s_[] = {\n", name);
    char quoted[kNameSize];
    for (long i = 0; i < rec->rptCount; ++i) {
        if (i > 0) vequputs(",\n", o.out);
        writeLabel(o.out, rec->mbrs[i], discriminator);
        vequputf(o.out, " \"%s\", ", cText(rec->mbrs[i].mbrName, quoted, sizeof quoted));
        writeReference(o, rec->mbrs[i].mbrTc);
    }
    vequputs("\n};\n", o.out);
}

// Writes the enumerator names as a static char* array name_, which the enum record's enumId field
// points to.
void writeEnumNames(Output &o, TypeCode tc, const char *name) {
    auto *rec = as<TCEnumRec>(tc);
    vequputf(o.out, "static ");
    vequputf(o.out, "char *%s_[] = {\n", name);
    char quoted[kNameSize];
    for (long i = 0; i < rec->rptCount; ++i) {
        if (i > 0) vequputs(",\n", o.out);
        vequputf(o.out, "   \"%s\"", cText(rec->enumId[i], quoted, sizeof quoted));
    }
    vequputs("\n};\n", o.out);
}

// Finishes the struct type begun by writeDefinition with the kind's own fields, then writes its
// initialiser: tag, align, version and flags, then the kind's values. Records that refer to
// another TypeCode call writeReference in the middle of the initialiser, so that TypeCode's
// constant must already be defined above.
void writeKindPart(Output &o, TypeCode tc, const char *name, short align) {
    FILE *out = o.out;
    const int version = 1;
    char quoted[kNameSize];
    // A foreign record escapes two strings in one call, hence the second buffer.
    char quoted2[kNameSize];
    switch (tc->tag) {
    case tk_objref:
        vequputf(out, "   char *interfaceId;\n} %s = {tk_objref, %hd, %d, 0, \"%s\"};\n", name, align,
                 version, cText(as<TCObjrefRec>(tc)->interfaceId, quoted, sizeof quoted));
        return;
    case tk_string:
        vequputf(out, "   long maxBound;\n} %s = {tk_string, %hd, %d, 0, %d};\n", name, align, version,
                 static_cast<int>(as<TCStringRec>(tc)->maxBound));
        return;
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        vequputf(out,
                 "   long rptCount;\n   char *structName;\n   struct %s__ *mbrs;\n"
                 "} %s = {tk_struct, %hd, %d, 0, %d, \"%s\", %s_};\n",
                 name, name, align, version, static_cast<int>(rec->rptCount),
                 cText(rec->structName, quoted, sizeof quoted), name);
        return;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        vequputf(out,
                 "   long rptCount;\n   char *unionName;\n   TypeCode swTc;\n   struct %s__ *mbrs;\n"
                 "} %s = {tk_union, %hd, %d, 0, %d, \"%s\", ",
                 name, name, align, version, static_cast<int>(rec->rptCount),
                 cText(rec->unionName, quoted, sizeof quoted));
        writeReference(o, rec->swTc);
        vequputf(out, ", %s_};\n", name);
        return;
    }
    case tk_enum: {
        auto *rec = as<TCEnumRec>(tc);
        // Enums are the only records whose flags byte can be nonzero, and it follows the same
        // TCF_ZERO_ORIGIN bit that hashTypeCode hashes.
        vequputf(out,
                 "   long rptCount;\n   char *enumName;\n   char **enumId;\n"
                 "} %s = {tk_enum, %hd, %d, %d, %d, \"%s\",%s_};\n",
                 name, align, version, (tc->flags & TCF_ZERO_ORIGIN) ? 16 : 0,
                 static_cast<int>(rec->rptCount), cText(rec->enumName, quoted, sizeof quoted), name);
        return;
    }
    case tk_sequence:
    case tk_array: {
        auto *rec = as<TCSequenceRec>(tc);
        vequputf(out, "   TypeCode tc;\n   long maxBound;\n} %s = {tk_%s, %hd, %d, 0, ", name,
                 kindName(tc->tag), align, version);
        writeReference(o, rec->tc);
        vequputf(out, ", %d};\n", static_cast<int>(rec->maxBound));
        return;
    }
    case tk_pointer:
        vequputf(out, "   TypeCode tc;\n} %s = {tk_pointer, %hd, %d, 0, ", name, align, version);
        writeReference(o, as<TCPointerRec>(tc)->tc);
        vequputs("};\n", out);
        return;
    case tk_self:
        vequputf(out, "   char *selfName;\n} %s = {tk_self, %hd, %d, 0, \"%s\"};\n", name, align, version,
                 cText(as<TCSelfRec>(tc)->selfName, quoted, sizeof quoted));
        return;
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        vequputf(out,
                 "   char *typeName;\n   char *context;\n   long length;\n"
                 "} %s = {tk_foreign, %hd, %d, 0, \"%s\", \"%s\", %ld};\n",
                 name, align, version, cText(rec->typeName, quoted, sizeof quoted),
                 cText(rec->context, quoted2, sizeof quoted2), rec->length);
        return;
    }
    default:
        // Basic kinds close the struct with the four common fields only. Any other tag writes an
        // error text in place of the declarator.
        if (isBasicKind(tc->tag))
            vequputf(out, "} %s = {tk_%s, %hd, %d, 0};\n", name, kindName(tc->tag), align, version);
        else
            vequputf(out, "<Error - unknown tag: %d>\n", static_cast<int>(tc->tag));
        return;
    }
}

// The name_def guard makes a second definition of the same name in one translation unit drop out.
// The storage class is put in front of the record's anonymous struct type.
void writeDefinition(Output &o, TypeCode tc, const char *name, const char *storage) {
    vequputf(o.out, "#ifndef %s%s\n", name, "_def");
    vequputf(o.out, "#define %s%s\n", name, "_def");
    // Member tables come first: the record refers to them.
    switch (tc->tag) {
    case tk_struct:
        writeStructMembers(o, tc, name);
        break;
    case tk_union:
        writeUnionMembers(o, tc, name);
        break;
    case tk_enum:
        writeEnumNames(o, tc, name);
        break;
    default:
        break;
    }
    vequputs(storage, o.out);
    vequputs(
        "struct {\n   TCKind tag;\n   short align;\n   unsigned char version;\n   unsigned char flags;\n",
        o.out);
    // The record's align field takes tcAlignment of this very TypeCode.
    writeKindPart(o, tc, name, tcAlignment(tc, nullptr));
    vequputf(o.out, "#endif /* %s%s */\n", name, "_def");
}

// Counts the entries before the first NULL; a null list counts 0.
size_t usedSlots(const TypeCode *written) {
    size_t n = 0;
    while (written != nullptr && written[n] != nullptr)
        ++n;
    return n;
}

// A predefined match writes macros only: TC__<constant> stands for the predefined one, and
// TC_<constant> does too unless it is already defined. Otherwise nested definitions come first,
// then the record TC__<constant>, then TC_<constant> as its address. Example: constant "Foo" gives
// record TC__Foo and #define TC_Foo (TypeCode)&TC__Foo.
void writeConstant(Output &o, TypeCode tc, const char *constant) {
    tc = orNull(tc);
    char name[kNameSize];
    std::snprintf(name, sizeof name, "TC__%s", constant);
    if (const char *p = predefinedName(o, tc)) {
        vequputf(o.out, "#define %s TC_%s\n", name, p);
        vequputf(o.out, "\n#ifndef TC_%s\n", constant);
        vequputf(o.out, "#define TC_%s TC_%s\n", constant, p);
        vequputs("#endif\n\n", o.out);
        return;
    }
    // The top-level TypeCode is never added to written, so a later constant that nests an equal
    // TypeCode writes it again under its anonymous name.
    growWritten(o, countNested(tc));
    writeChildren(o, tc);
    // Records in the predefined block are declared VEQEXTERN; all others are static.
    writeDefinition(o, tc, name, o.predefined ? "VEQEXTERN " : "static ");
    vequputf(o.out, "\n#ifndef TC_%s\n", constant);
    vequputf(o.out, "#define TC_%s (TypeCode)&TC__%s\n", constant, constant);
    vequputs("#endif\n\n", o.out);
}

} // namespace

namespace veqcimpl {

// Names stay the same after a reset, because a fresh registry still tries the content hash first.
void resetTcConstants() {
    // The blocks belong to the previous compile's allocator: forget them.
    g_compileLabels = {nullptr, 0, 0};
}

} // namespace veqcimpl

// written is null or a NULL-terminated list from earlier calls; it starts full (capacity equals
// used), so the first need grows it. The possibly moved list is returned for the caller to pass to
// the next call and finally free with TCFree. A null name gives the constant TC__.
TypeCode *veqtemitTcConstant(TypeCode tc, FILE *stream, const char *name, TypeCode *written) {
    size_t used = usedSlots(written);
    Output o{stream, false, &g_compileLabels, written, used, used};
    writeConstant(o, tc, name != nullptr ? name : "");
    return o.written;
}

// Writes each predefined TypeCode as TC__static_<name> through a registry of its own, so the
// anonymous names here do not depend on any compile. The list and the registry are both freed at
// the end.
void veqtemitPredefinedTcConstants(FILE *stream) {
    Registry labels = {nullptr, 0, 0};
    Output o{stream, true, &labels, nullptr, 0, 0};
    char name[kNameSize];
    for (const Predefined &p : kPredefined) {
        std::snprintf(name, sizeof name, "static_%s", p.name);
        writeConstant(o, p.tc, name);
    }
    if (o.written != nullptr) TCFree(o.written);
    freeRegistry(labels);
}
