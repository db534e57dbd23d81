// Any values as text, for traces and the index print: one line for simple
// kinds, nested levels indented by four blanks per level, and the names of
// TypeCodes.
#define VEQ_SourceUnit "anyformat"
#include "anyimpl.h"

#include "nmlog.h"

#include "veq.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using namespace nmflt;

namespace {

// Longest unbounded string text shown in full; a text of this length or more is written to stderr
// as a note and returned cut to one character less, without quotes.
constexpr size_t kLongestText = 4096;

// The format attribute lets the compiler check every call's arguments against its printf-style
// format.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a 256-byte stack buffer first; vsnprintf returns the length it needed, so a result
// of 256 or more is formatted again into a string of exactly that length. E.g. a 300-character
// result: the first call returns 300, a 300-character string is made, and the second call writes
// with size 301. A negative return gives an empty string.
std::string printed(const char *format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof buffer)
        return buffer;
    std::string text(static_cast<size_t>(n), '\0');
    // The first vsnprintf consumed the va_list, so it is restarted before the second pass.
    va_start(args, format);
    // The size passed is one more than the string's length because the terminator goes into the
    // slot std::string keeps past size(); without it the last character would be cut.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// A null text becomes empty so it can be joined with other strings.
std::string textOr(const char *text) { return text != nullptr ? text : ""; }

// Four blanks per level, so level 2 gives eight.
std::string indent(int level) { return std::string(static_cast<size_t>(level) * 4, ' '); }

// Byte arithmetic on a value's address; members and elements are found this way.
const void *offset(const void *base, long bytes) { return static_cast<const char *>(base) + bytes; }

// Labels used in the nested print and by nmAnyTypeName: struct, union and enum names come from
// their records, a bounded string shows its bound, and other kinds give a fixed word.
std::string typeName(TypeCode tc) {
    switch (kindOf(tc)) {
    case tk_null: return "null";
    case tk_short: return "short";
    case tk_long: return "long";
    case tk_ushort: return "ushort";
    case tk_ulong: return "ulong";
    case tk_float: return "float";
    case tk_double: return "double";
    case tk_boolean: return "boolean";
    case tk_char: return "char";
    case tk_any: return "any";
    case tk_TypeCode: return "TypeCode";
    case tk_objref: return "objref";
    case tk_string: {
        long bound = stringBound(tc);
        // E.g. a bound of 8 gives "string<8>"; a bound of 0 gives plain "string".
        return bound > 0 ? printed("string<%ld>", bound) : "string";
    }
    case tk_sequence: return "sequence";
    case tk_array: return "array";
    case tk_pointer: return "pointer";
    case tk_self: return "self";
    // The cast to the struct record rests on the kind just tested; the union and enum cases below
    // do the same.
    case tk_struct: return textOr(reinterpret_cast<const TCStructRec *>(tc)->structName);
    case tk_union: return textOr(reinterpret_cast<const TCUnionRec *>(tc)->unionName);
    case tk_enum: return textOr(reinterpret_cast<const TCEnumRec *>(tc)->enumName);
    default: return "<Unknown Type>";
    }
}

// The short form of a union's discriminator or label.
std::string shortForm(TypeCode tc, const void *value) {
    // Enums are read as unsigned long like ulong, matching how copyValue stores them.
    switch (kindOf(tc)) {
    case tk_short: return printed("%d", *static_cast<const short *>(value));
    case tk_ushort: return printed("%u", *static_cast<const unsigned short *>(value));
    case tk_long: return printed("%ld", *static_cast<const long *>(value));
    case tk_ulong:
    case tk_enum: return printed("%lu", *static_cast<const unsigned long *>(value));
    case tk_float: return printed("%f", static_cast<double>(*static_cast<const float *>(value)));
    case tk_double: return printed("%f", *static_cast<const double *>(value));
    // Capitalised words here, unlike the upper-case ones in format.
    case tk_boolean: return *static_cast<const boolean *>(value) ? "True" : "False";
    case tk_char: return printed("%c", *static_cast<const char *>(value));
    case tk_string: {
        return textOr(*static_cast<char *const *>(value));
    }
    case tk_TypeCode:
    case tk_struct:
    // Constructed kinds print the address of the value, not its contents.
    case tk_union: return printed("<Constructed TypeCode %p>", value);
    default: return printed("<Unknown TypeCode %d >", static_cast<int>(kindOf(tc)));
    }
}

// Declared ahead because the kind-specific formatters below recurse through format for their
// elements and members.
std::string format(TypeCode tc, const void *value, int level);

// A null pointer gives the unquoted text "NULL string". A bounded string is quoted and padded to
// its bound: bound 5 and text "ab" give "ab---" in quotes.
std::string formatString(TypeCode tc, const char *text) {
    if (text == nullptr)
        return "NULL string";
    long bound = stringBound(tc);
    if (bound > 0) {
        // A bounded value fills its bound; what follows the text shows as
        // "-", and nothing past the text's end is read.
        size_t length = strnlen(text, static_cast<size_t>(bound));
        // Never negative, because strnlen stops at the bound.
        std::string padding(static_cast<size_t>(bound) - length, '-');
        return "\"" + std::string(text, length) + padding + "\"";
    }
    size_t length = std::strlen(text);
    if (length < kLongestText)
        return "\"" + std::string(text, length) + "\"";
    std::fprintf(stderr, "string len >= %d\n", static_cast<int>(kLongestText));
    return std::string(text, kLongestText - 1);
}

// Enum values count from 1: value v names enumId[v - 1]. A record with no names prints "enum(Name)
// v" for any v of 1 or more; 0, a value over the count, or a null name table gives the "Bad enum
// value" text.
std::string formatEnum(TypeCode tc, unsigned long v) {
    const auto *rec = reinterpret_cast<const TCEnumRec *>(tc);
    const char *name = rec->enumName != nullptr ? rec->enumName : "";
    if (v >= 1 && rec->rptCount <= 0)
        return printed("enum(%s) %lu", name, v);
    if (v >= 1 && v <= static_cast<unsigned long>(rec->rptCount) && rec->enumId != nullptr)
        return printed("%s(%lu)", textOr(rec->enumId[v - 1]).c_str(), v);
    return printed("Bad enum value:%lu for %s", v, name);
}

// Resolves a self element for the duration of a format.
struct Element {
    // Only a self kind is resolved; then type and resolved both hold the new copy. Otherwise type
    // is tc and resolved stays null, so the destructor frees nothing. Copying is deleted so the
    // resolved TypeCode is freed exactly once.
    explicit Element(TypeCode tc) : type(tc) {
        if (kindOf(tc) == tk_self)
            type = resolved = resolveSelf(tc);
    }
    ~Element() { freeType(resolved); }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    TypeCode type;
    TypeCode resolved = nullptr;
};

// Prints a header with the bound if any, then _maximum and _length, then each element at i times
// the stride, nested two levels deeper. A null buffer or an element type that does not resolve
// leaves the buffer block empty while the counts still show. The element name comes from the
// unresolved record, so a self element is labelled "self".
std::string formatSequence(TypeCode tc, const veqSequence &s, int level) {
    const auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
    // Kept alive until return so a resolved self element stays valid through the loop.
    Element element(rec->tc);
    std::string elementName = typeName(rec->tc);
    std::string inner = indent(level + 1);
    std::string text = rec->maxBound > 0
                           ? printed("sequence<%s, %ld> {\n", elementName.c_str(), rec->maxBound)
                           : printed("sequence<%s> {\n", elementName.c_str());
    text += printed("%s_maximum(ulong) = %lu;\n", inner.c_str(), s._maximum);
    text += printed("%s_length(ulong) = %lu;\n", inner.c_str(), s._length);
    text += printed("%s_buffer (%s*) = {\n", inner.c_str(), elementName.c_str());
    // Element size rounded up to its alignment, e.g. size 6 with alignment 4 gives a stride of 8.
    long stride = strideOf(element.type);
    for (unsigned long i = 0; s._buffer != nullptr && element.type != nullptr && i < s._length; ++i) {
        std::string item = format(element.type, offset(s._buffer, static_cast<long>(i) * stride), level + 2);
        // No comma after the last element.
        text += inner + "    " + item + " " + (i + 1 < s._length ? "," : "") + "\n";
    }
    text += inner + "}; // end of buffer\n";
    text += indent(level) + "}; // end of sequence";
    return text;
}

// Arrays lie inline with maxBound elements and no length field; each line starts with its index. A
// stride of 0 prints no elements. The element TypeCode is used as it stands.
std::string formatArray(TypeCode tc, const void *value, int level) {
    const auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
    std::string inner = indent(level + 1);
    // Two printed calls build e.g. "array<long,3> {".
    std::string text = printed("array<%s,", typeName(rec->tc).c_str()) + printed("%ld> {\n", rec->maxBound);
    long stride = strideOf(rec->tc);
    for (long i = 0; stride > 0 && i < rec->maxBound; ++i)
        text += inner + printed("%ld: ", i) + format(rec->tc, offset(value, i * stride), level + 1) + "\n";
    return text + indent(level) + "}; // end of array";
}

// Member offsets are not stored: each is found by rounding the running position up to the member's
// alignment, the same walk copyStruct and releaseStruct make. E.g. a 2-byte member at 0 leaves the
// position at 2; a following member aligned to 4 lands at 4.
std::string formatStruct(TypeCode tc, const void *value, int level) {
    const auto *rec = reinterpret_cast<const TCStructRec *>(tc);
    std::string name = typeName(tc);
    std::string inner = indent(level + 1);
    std::string text = "struct " + name + " {\n";
    long at = 0;
    for (long i = 0; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        at = roundUp(at, alignOf(member));
        text += inner + textOr(rec->mbrs[i].mbrName) + "(" + typeName(member) + ") = " +
                format(member, offset(value, at), level + 1) + ";\n";
        at += sizeOf(member);
    }
    return text + indent(level) + "}; // end of struct " + name;
}

std::string formatUnion(TypeCode tc, const void *value, int level) {
    const auto *rec = reinterpret_cast<const TCUnionRec *>(tc);
    std::string name = typeName(tc);
    std::string inner = indent(level + 1);
    std::string text = "union " + name + " switch (" + typeName(rec->swTc) + ") {\n";
    // The member whose label matches, else the default one; null gives a "Bad Case Value" line
    // showing the discriminator as a number.
    const TCUnionMember *member = unionSelected(tc, value);
    if (member != nullptr)
        text += inner + "case(" + shortForm(rec->swTc, value) + ") : " + textOr(member->mbrName) + "(" +
                typeName(member->mbrTc) + ") = " +
                format(member->mbrTc, offset(value, unionValueOffset(tc)), level + 1) + ";\n";
    else
        text += inner + printed("case(%ld) : (Bad Case Value)\n", unionDiscriminator(tc, value));
    return text + indent(level) + "}; // end of union " + name;
}

// A nested any prints its contents one level deeper between begin and end lines.
std::string formatAny(const any &a, int level) {
    return "{ // begin of any \n" + indent(level + 1) + format(a._type, a._value, level + 1) + "\n" +
           indent(level) + "} // end of any";
}

// Dispatch on kind; a null value returns before anything is read. Only nested kinds use level;
// scalars ignore it. Kinds with no case here, char among them, print only the value's address.
std::string format(TypeCode tc, const void *value, int level) {
    if (value == nullptr)
        return "<any._value == NULL>";
    switch (kindOf(tc)) {
    case tk_null: return "(null)";
    case tk_short: return printed("%d", *static_cast<const short *>(value));
    case tk_ushort: return printed("%u", *static_cast<const unsigned short *>(value));
    case tk_long: return printed("%ld (long)", *static_cast<const long *>(value));
    case tk_ulong: return printed("%lu (ulong)", *static_cast<const unsigned long *>(value));
    case tk_float: return printed("%f (float)", static_cast<double>(*static_cast<const float *>(value)));
    // Doubles use exponent notation, floats fixed notation.
    case tk_double: return printed("%e (double)", *static_cast<const double *>(value));
    case tk_boolean: return *static_cast<const boolean *>(value) ? "TRUE" : "FALSE";
    case tk_any: return formatAny(*static_cast<const any *>(value), level);
    case tk_TypeCode: return typeName(*static_cast<const TypeCode *>(value));
    // Prints the stored reference, not the address of the slot holding it.
    case tk_objref: return printed("objref(%p) ", *static_cast<void *const *>(value));
    case tk_enum: return formatEnum(tc, *static_cast<const unsigned long *>(value));
    case tk_string: return formatString(tc, *static_cast<char *const *>(value));
    case tk_sequence: return formatSequence(tc, *static_cast<const veqSequence *>(value), level);
    case tk_array: return formatArray(tc, value, level);
    case tk_struct: return formatStruct(tc, value, level);
    case tk_union: return formatUnion(tc, value, level);
    case tk_pointer: {
        // The value holds a pointer; the pointee is formatted with the pointer record's TypeCode
        // one level deeper.
        const void *target = *static_cast<void *const *>(value);
        if (target == nullptr)
            return "NULL Pointer";
        return format(reinterpret_cast<const TCPointerRec *>(tc)->tc, target, level + 1);
    }
    case tk_self: {
        // The resolved copy is freed when this case returns, after the recursive format is done.
        Element resolved(tc);
        return resolved.type != nullptr ? format(resolved.type, value, level) : "<Unknown Type>";
    }
    default: return printed("<Unknown TypeCode> %p ", value);
    }
}

// Copies the text with its terminator into VEQMalloc storage for C callers; null when the
// allocation fails.
char *heapText(const std::string &text) {
    auto *copy = static_cast<char *>(VEQMalloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

extern "C" {

// Builds the whole text at level 0 and hands back a heap copy. A bad_alloc while building strings
// is caught and logged so no exception crosses the C boundary; the caller then gets null. A null
// any pointer gives the same text as a null value.
char *nmAnyFormat(const any *a) {
    try {
        return heapText(a != nullptr ? format(a->_type, a->_value, 0) : "<any._value == NULL>");
    } catch (const std::bad_alloc &) {
        NM_LOG(kAnyInternalError, kMsgIndentMemory);
        return nullptr;
    }
}

// Same as nmAnyFormat for a TypeCode's label, without logging on bad_alloc.
char *nmAnyTypeName(TypeCode tc) {
    try {
        return heapText(typeName(tc));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // extern "C"
