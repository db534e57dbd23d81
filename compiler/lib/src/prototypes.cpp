// Prototypes and argument lists: the C declaration texts of a method that
// every binding emitter writes (prototypes, procedure typedefs, call lists,
// varargs fetches) and the small tests on declaration texts they rely on.
#include "emitlib.h"
#include "internal.h"
#include "veqtemit.h"
#include "veqttypes.h"
#include "vequputf.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using veqcimpl::EmitText;

// The receiver's name is used both when implicit parameters are written and when veqtrmSelf
// searches for them; both follow this one constant.
constexpr char kSelf[] = "veqSelf";
// Separator of the argument lines of a procedure typedef.
constexpr char kTypedefSeparator[] = ", %s%s%s\n\t\t";

// The "kruc" global modifier, looked up once per compile: -1 not yet.
int g_kruc = -1;

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

bool hasText(const char *text) {
    return text != nullptr && text[0] != '\0';
}

// True when the modifier is present at all, whatever its value.
bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

// Only these three entry types carry u.method. hasContext and ownerOf test this first, so null and
// other entries never reach that union member.
bool isMethod(const Entry *entry) {
    return entry != nullptr && (entry->type == VEQTNewMethodE || entry->type == VEQTOverriddenMethodE ||
                                entry->type == VEQTOverrideMethodE);
}

bool hasContext(const Entry *method) {
    return isMethod(method) && method->u.method.contexts != nullptr;
}

// The lookup is cached in g_kruc. resetEmitlibCache sets the cache back to -1; without that call a
// later compile keeps the previous compile's answer.
bool kruc() {
    if (g_kruc < 0) g_kruc = veqtgetgatt("kruc") != nullptr ? 1 : 0;
    return g_kruc == 1;
}

const char *starText() {
    return veqtaddstar ? "*" : "";
}

// The class whose "callstyle" governs an entry's calls.
Entry *ownerOf(Entry *entry) {
    if (isMethod(entry)) return entry->u.method.ownerClass;
    // Arguments and data reach their class through u.decl, and a class governs itself. Any other
    // type gives nullptr, and idlCallStyle hands that to veqtgetatt as the owner.
    if (entry->type == VEQTArgumentE || entry->type == VEQTDataE) return entry->u.decl.ownerClass;
    return entry->type == VEQTClassE ? entry : nullptr;
}

// Letters, digits, '_' and the Latin-1 letters; declarations are scanned a
// byte at a time, so the test is a table.
constexpr std::array<bool, 256> kIdentifierBytes = [] {
    // The table is built at compile time. Codes 192–214, 216–246 and 248–255 are the Latin-1
    // letters; 215 and 247, the multiplication and division signs, are excluded.
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                        c == '_' || (c >= 192 && c <= 214) || (c >= 216 && c <= 246) || c >= 248;
    return table;
}();

bool isIdentifierByte(unsigned char c) {
    return kIdentifierBytes[c];
}

// Bytes of the character at p: 2 for a whole double-byte character.
size_t charWidth(const char *p) {
    // Lead bytes are never ASCII: most bytes need no lookup.
    auto byte = static_cast<unsigned char>(*p);
    // A lead byte just before the terminator counts as one byte, so no scan that steps by this
    // width can skip past the end of the string.
    return byte >= 0x80 && veqtisDbcs(byte) && p[1] != '\0' ? 2 : 1;
}

// Double-byte characters never belong to identifiers.
bool identifierAt(const char *p) {
    // A byte such as 0xC0 is an identifier byte on its own. When veqtisDbcs marks it as a lead
    // byte with a byte following, it starts a double-byte character and is no identifier.
    return *p != '\0' && charWidth(p) == 1 && isIdentifierByte(static_cast<unsigned char>(*p));
}

// The text of one argument in a list.
const char *argumentText(const Entry *argument, bool declarations, bool dots) {
    // With dots set, the argument flagged isVaList becomes "..." in both declaration and name
    // lists. Otherwise the declaration text or the bare name is used, and a missing text becomes
    // "".
    if (dots && argument->u.decl.isVaList) return "...";
    return orEmpty(declarations ? argument->u.decl.declText : argument->name);
}

// The comment of an argument as a format separator shows it: its text up to
// its last newline, between "  /* " and " */"; nothing without comment.
void fillSeparator(EmitText &out, const char *separator, const Entry *argument) {
    const char *comment = argument->comment;
    if (!hasText(comment)) {
        veqcimpl::textFill(out, separator, "", "", "");
        return;
    }
    const char *lastNewline = std::strrchr(comment, '\n');
    size_t length =
        lastNewline != nullptr ? static_cast<size_t>(lastNewline - comment) : std::strlen(comment);
    veqcimpl::textFill(out, separator, "  /* ", std::string_view(comment, length), " */");
}

void appendArguments(EmitText &out, Entry *first, bool declarations, const char *separator, bool dots) {
    bool isFormat = std::strchr(separator, '%') != nullptr;
    Entry *previous = nullptr;
    for (Entry *argument = first; argument != nullptr; argument = argument->u.decl.next) {
        if (previous != nullptr) {
            if (isFormat)
                fillSeparator(out, separator, previous);
            else
                veqcimpl::textAppend(out, separator);
        }
        veqcimpl::textAppend(out, argumentText(argument, declarations, dots));
        previous = argument;
    }
    // The last argument's comment closes the list.
    if (isFormat && previous != nullptr && hasText(previous->comment)) fillSeparator(out, "%s%s%s", previous);
}

// The receiver type comes from veqtclassName at call time, not from the method's owner. In the
// OIDL style there is only the receiver. In the IDL style "Environment *ev" follows unless the
// method has noenv, and "Context ctx" (with a star when stars are added) follows when the method
// has contexts. For class "Dog" with stars, IDL, no noenv and no contexts, the result is "Dog
// *veqSelf, Environment *ev"; namesOnly gives "veqSelf,ev".
void appendImplicit(EmitText &out, Entry *method, bool namesOnly) {
    bool idl = veqcimpl::idlCallStyle(method);
    bool context = hasContext(method);
    bool noenv = has(method, "noenv");
    const char *cls = orEmpty(veqtclassName);
    if (namesOnly) {
        if (idl)
            veqcimpl::textJoin(out, {kSelf, noenv ? "" : ",ev", context ? ",ctx" : ""});
        else
            veqcimpl::textAppend(out, kSelf);
    } else if (!idl) {
        veqcimpl::textJoin(out, {cls, " ", starText(), kSelf});
    } else if (context) {
        veqcimpl::textJoin(out, {cls, " ", starText(), kSelf, ", ", noenv ? "" : "Environment *ev,", " Context ",
                                 starText(), "ctx"});
    } else {
        veqcimpl::textJoin(out, {cls, " ", starText(), kSelf, noenv ? "" : ", Environment *ev"});
    }
}

void appendFullPrototype(EmitText &out, Entry *method, const char *separator, bool dots,
                         const char *linkage) {
    // The declaration text is split at the method name: the text before it is the return type, and
    // the text after it is the parameter part. When the name is not found, no return type is kept,
    // and the parameters start at the first '(' (or are "()" if there is none).
    const char *declaration = orEmpty(method->u.method.declText);
    const char *name = orEmpty(method->name);
    const char *at = veqtfindMethodName(declaration, name);
    size_t returnLength = 0;
    const char *parameters;
    if (at != nullptr) {
        returnLength = static_cast<size_t>(at - declaration);
        parameters = at + std::strlen(name);
    } else {
        parameters = std::strchr(declaration, '(');
        if (parameters == nullptr) parameters = "()";
    }
    // The buffer may already hold text before this prototype, so the searches for ')' and '('
    // start at this offset.
    size_t start = out.length;
    veqcimpl::textAppend(out, declaration, returnLength);
    veqcimpl::textJoin(out, {" ", linkage, " ", name});
    size_t afterName = out.length;
    veqcimpl::textAppend(out, parameters);

    // With no explicit arguments, the text is cut at the last ')' and the implicit parameters are
    // put in its place. From "long foo()" and linkage L this traces to "long  L foo(Dog *veqSelf)"
    // for an OIDL class Dog with stars.
    if (method->u.method.argCount == 0) {
        const char *close = std::strrchr(out.data + start, ')');
        if (close != nullptr) veqcimpl::textCut(out, static_cast<size_t>(close - out.data));
        appendImplicit(out, method, false);
        veqcimpl::textAppend(out, ")");
        return;
    }
    // With arguments, everything from the first '(' after the name is discarded, and the list is
    // rebuilt from the implicit parameters and each argument's declText. The parameter text in the
    // method's own declaration is therefore never emitted here.
    const char *open = std::strchr(out.data + afterName, '(');
    if (open != nullptr) veqcimpl::textCut(out, static_cast<size_t>(open - out.data));
    veqcimpl::textAppend(out, "(");
    appendImplicit(out, method, false);
    // The separator between the implicit parameters and the first argument is filled with empty
    // pieces, so it never carries a comment.
    veqcimpl::textFill(out, separator, "", "", "");
    appendArguments(out, method->u.method.args, true, separator, dots);
    veqcimpl::textAppend(out, ")");
}

void appendPrefixedPrototype(EmitText &out, Entry *method, const char *separator, bool dots,
                             const char *prefix, const char *linkage) {
    // The prefix is put before the first whole-word occurrence of the method name in the text just
    // built. A prefix "veqTP_Dog_" turns "foo" into "veqTP_Dog_foo".
    size_t start = out.length;
    appendFullPrototype(out, method, separator, dots, linkage);
    const char *at = veqtfindMethodName(out.data + start, orEmpty(method->name));
    if (at != nullptr) veqcimpl::textInsert(out, static_cast<size_t>(at - out.data), orEmpty(prefix));
}

void appendFullTypedef(EmitText &out, Entry *cls, Entry *method) {
    // The linkage macro moves from the procedure's position to before the
    // typedef name.
    const char *linkage = orEmpty(veqtg_veqlink);
    const char *clsName = orEmpty(cls->name);
    const char *name = orEmpty(method->name);
    EmitText prefix;
    // The prefix is held in a growable text because the linkage and class name have no fixed
    // length; it is freed once it has been inserted.
    veqcimpl::textGrowable(prefix, name, static_cast<long>(method->line));
    veqcimpl::textJoin(prefix, {linkage, " veqTP_", clsName, "_"});
    appendPrefixedPrototype(out, method, kTypedefSeparator, false, prefix.data, "");
    veqtvqfree(veqcimpl::textRelease(prefix), nullptr);
    veqcimpl::textAppend(out, ";");
    if (veqcimpl::px9() && !veqtCPP && veqtgetgatt("ppc") == nullptr && kruc())
        veqcimpl::textJoin(out, {"\n#pragma linkage(veqTP_", clsName, "_", name, ", system)"});
    // For class Dog and method bark, the text ends "veqTP_Dog_bark(...);" followed by "typedef
    // veqTP_Dog_bark *veqTD_Dog_bark". No closing semicolon is written after the typedef.
    veqcimpl::textJoin(out, {"\ntypedef veqTP_", clsName, "_", name, " *veqTD_", clsName, "_", name});
}

// Builds a call list of names only. With no arguments, only the implicit names are written, or
// nothing at all when withImplicit is off. The separator after the implicit names is appended as
// plain text.
void appendShortArgList(EmitText &out, Entry *method, const char *separator, bool dots, bool withImplicit) {
    if (withImplicit) appendImplicit(out, method, true);
    if (method->u.method.argCount == 0) return;
    if (withImplicit) veqcimpl::textAppend(out, separator);
    appendArguments(out, method->u.method.args, false, separator, dots);
}

void startFixed(EmitText &out, char *buffer, const Entry *subject, size_t capacity = VEQT_EMIT_TEXT_SIZE) {
    veqcimpl::textFixed(out, buffer, capacity, subject != nullptr ? subject->name : nullptr,
                        subject != nullptr ? static_cast<long>(subject->line) : 0);
}

// The *New wrappers return textRelease's heap text, which the caller then owns; appendFullTypedef
// frees such a text with veqtvqfree.
void startGrowable(EmitText &out, const Entry *subject) {
    veqcimpl::textGrowable(out, subject->name, static_cast<long>(subject->line));
}

// Whether the receiver pattern "(" class " " star "veqSelf" [","] starts at p.
size_t receiverAt(const char *p, const char *cls, const char *star, bool comma) {
    // Returns the matched length, or 0. For class "Dog", star "*" and comma set, the pattern "(Dog
    // *veqSelf," gives 1+3+1+1+7+1 = 14.
    const char *parts[] = {"(", cls, " ", star, kSelf, comma ? "," : ""};
    size_t matched = 0;
    for (const char *part : parts) {
        size_t length = std::strlen(part);
        if (std::strncmp(p + matched, part, length) != 0) return 0;
        matched += length;
    }
    return matched;
}

// The first receiver pattern in text, stepping over double-byte characters.
char *findReceiver(char *text, bool comma, size_t *length) {
    // Stepping by charWidth keeps the second byte of a double-byte character from ever starting a
    // match.
    for (char *p = text; *p != '\0'; p += charWidth(p)) {
        size_t matched = receiverAt(p, orEmpty(veqtclassName), starText(), comma);
        if (matched != 0) {
            *length = matched;
            return p;
        }
    }
    return nullptr;
}

// The type text after default argument promotion.
const char *widened(Entry *argument, const char *text) {
    // Default argument promotion is applied by base type. Pointer and array typedefs keep their
    // text; boolean, char, octet, short and unsigned short become "int"; float becomes "double".
    // The result is either text itself or a string literal, and veqtwidenType depends on that.
    Entry *type = argument != nullptr ? argument->u.decl.typeEntry : nullptr;
    if (type != nullptr) {
        Entry *base = veqtfindBaseEp(type);
        if (base->type == VEQTTypedefBE && (hasText(base->u.decl.stars) || base->u.decl.arrayDims != nullptr))
            return text;
        switch (base->type) {
        case VEQTBooleanBE:
        case VEQTCharBE:
        case VEQTOctetBE:
        case VEQTShortBE:
        case VEQTUnsignedShortBE:
            return "int";
        case VEQTFloatBE:
            return "double";
        default:
            return text;
        }
    }
    // Without a type entry, the test falls back to words inside the text, so "unsigned short"
    // gives "int".
    if (std::strstr(text, "char") != nullptr || std::strstr(text, "short") != nullptr) return "int";
    if (std::strstr(text, "float") != nullptr) return "double";
    return text;
}

bool isArrayTypedef(const Entry *type) {
    return type != nullptr && type->type == VEQTTypedefBE && type->u.decl.arrayDims != nullptr;
}

} // namespace

namespace veqcimpl {

void resetEmitlibCache() {
    // Must run between compiles so the kruc modifier is looked up again.
    g_kruc = -1;
}

bool idlCallStyle(Entry *entry) {
    // The parse option gives the default style, and a null entry gets just that.
    bool idl = (veqtg_f.parseOptions & VEQT_PARSE_IDLCALL) != 0;
    if (entry == nullptr) return idl;
    // Outside a module, a new method of the class being defined follows veqtclassIdlCall instead
    // of the class's modifiers.
    if (veqtmodule == nullptr && entry->type == VEQTNewMethodE && entry->u.method.ownerClass != nullptr &&
        entry->u.method.ownerClass == currentEntry())
        return veqtclassIdlCall != 0;
    const char *style = veqtgetatt(ownerOf(entry), "callstyle");
    // Only the value "oidl" changes the result: a callstyle can switch the IDL style off but never
    // on.
    if (style != nullptr && std::strcmp(style, "oidl") == 0) return false;
    return idl;
}

} // namespace veqcimpl

// The fixed variants write into the caller's buffer, with capacity VEQT_EMIT_TEXT_SIZE, and return
// it. The *New variants build the same text on the heap.
char *veqtfullPrototype(char *buffer, Entry *method, const char *separator, int dots) {
    EmitText out;
    startFixed(out, buffer, method);
    appendFullPrototype(out, method, separator, dots != 0, orEmpty(veqtg_veqlink));
    return buffer;
}

char *veqtprefixedPrototype(char *buffer, Entry *method, const char *separator, int dots,
                            const char *prefix) {
    EmitText out;
    startFixed(out, buffer, method);
    appendPrefixedPrototype(out, method, separator, dots != 0, prefix, orEmpty(veqtg_veqlink));
    return buffer;
}

char *veqtfullTypedef(char *buffer, Entry *cls, Entry *method) {
    EmitText out;
    startFixed(out, buffer, method);
    appendFullTypedef(out, cls, method);
    return buffer;
}

char *veqtshortArgList(char *buffer, Entry *method, const char *separator, int dots, int withImplicit) {
    EmitText out;
    startFixed(out, buffer, method);
    appendShortArgList(out, method, separator, dots != 0, withImplicit != 0);
    return buffer;
}

char *veqtfullPrototypeNew(Entry *method, const char *separator, int dots) {
    EmitText out;
    startGrowable(out, method);
    appendFullPrototype(out, method, separator, dots != 0, orEmpty(veqtg_veqlink));
    return veqcimpl::textRelease(out);
}

char *veqtprefixedPrototypeNew(Entry *method, const char *separator, int dots, const char *prefix) {
    EmitText out;
    startGrowable(out, method);
    appendPrefixedPrototype(out, method, separator, dots != 0, prefix, orEmpty(veqtg_veqlink));
    return veqcimpl::textRelease(out);
}

char *veqtfullTypedefNew(Entry *cls, Entry *method) {
    EmitText out;
    startGrowable(out, method);
    appendFullTypedef(out, cls, method);
    return veqcimpl::textRelease(out);
}

char *veqtshortArgListNew(Entry *method, const char *separator, int dots, int withImplicit) {
    EmitText out;
    startGrowable(out, method);
    appendShortArgList(out, method, separator, dots != 0, withImplicit != 0);
    return veqcimpl::textRelease(out);
}

// Unlike the other fixed variants, this buffer's capacity is VEQT_IMPLICIT_SIZE.
char *veqtimplicit(Entry *method, int namesOnly, char *buffer) {
    EmitText out;
    startFixed(out, buffer, method, VEQT_IMPLICIT_SIZE);
    appendImplicit(out, method, namesOnly != 0);
    return buffer;
}

// Returns the constant call suffix that follows a receiver name. It is "" for OIDL. For IDL it is
// ", ev" or ", ev, ctx"; with noenv it is ", ctx", or "" when there are no contexts.
const char *veqtimplicitArgs(Entry *method) {
    if (!veqcimpl::idlCallStyle(method)) return "";
    if (has(method, "noenv")) return hasContext(method) ? ", ctx" : "";
    return hasContext(method) ? ", ev, ctx" : ", ev";
}

// Counting starts at 0. A negative n, an n not below the argument count, or an entry that is not a
// method gives nullptr; for example, n = 2 with two arguments.
Entry *veqtnthArg(Entry *method, int n) {
    if (!isMethod(method) || n < 0) return nullptr;
    Entry *argument = method->u.method.args;
    for (; argument != nullptr && n > 0; --n)
        argument = argument->u.decl.next;
    return argument;
}

// The name is compared only where an identifier begins, and it must end where that identifier
// ends. In "long foo(long food)", "food" is found at the fourth word, and "foo" at the second. The
// returned pointer points into text.
char *veqtfindMethodName(const char *text, const char *name) {
    if (text == nullptr || !hasText(name)) return nullptr;
    size_t length = std::strlen(name);
    const char *p = text;
    for (;;) {
        while (*p != '\0' && !identifierAt(p))
            p += charWidth(p);
        if (*p == '\0') return nullptr;
        if (*p == *name && std::strncmp(p, name, length) == 0 && !identifierAt(p + length))
            return const_cast<char *>(p);
        // Stepping one byte at a time is enough here, since identifierAt accepts only one-byte
        // characters.
        while (identifierAt(p))
            ++p;
    }
}

// The receiver with a trailing comma is tried first, so "(Dog *veqSelf, long x)" becomes "(long
// x)". The '(' is kept and the blanks after the comma are dropped. Without a following argument,
// "(Dog *veqSelf)" becomes "()". Text without a receiver is returned unchanged. The edit is made
// in place.
char *veqtrmSelf(char *text) {
    size_t length = 0;
    char *at = findReceiver(text, true, &length);
    if (at == nullptr) at = findReceiver(text, false, &length);
    if (at == nullptr) return text;
    char *rest = at + length;
    while (*rest == ' ')
        ++rest;
    std::memmove(at + 1, rest, std::strlen(rest) + 1);
    return text;
}

// Only the first whole-word occurrence of the data name is replaced: "long count[4]" with new name
// "_count" gives "long _count[4]". When the name is absent, the declaration is copied unchanged.
char *veqtreplaceDataName(char *buffer, Entry *data, const char *newName) {
    EmitText out;
    startFixed(out, buffer, data);
    const char *declaration = orEmpty(data->u.decl.declText);
    const char *at = veqtfindMethodName(declaration, data->name);
    if (at == nullptr) {
        veqcimpl::textAppend(out, declaration);
        return buffer;
    }
    veqcimpl::textAppend(out, declaration, static_cast<size_t>(at - declaration));
    veqcimpl::textAppend(out, orEmpty(newName));
    veqcimpl::textAppend(out, at + std::strlen(data->name));
    return buffer;
}

// The text must equal one of the three spellings exactly; "void *" is not void.
int veqtisvoid(Entry *type, const char *text) {
    if (type != nullptr && type->type == VEQTVoidBE) return 1;
    if (text == nullptr) return 0;
    return std::strcmp(text, "void") == 0 || std::strcmp(text, "VOID") == 0 ||
           std::strcmp(text, "QZVOID") == 0;
}

char *veqtwidenType(Entry *argument, char *buffer, const char *typeText) {
    const char *result = widened(argument, orEmpty(typeText));
    // When typeText is buffer itself and no promotion applies, widened returns the same pointer
    // and nothing is copied.
    if (result == buffer) return buffer;
    size_t length = std::strlen(result);
    if (length >= VEQT_EMIT_TEXT_SIZE)
        veqcimpl::textTooLong(argument != nullptr ? argument->name : nullptr,
                              argument != nullptr ? static_cast<long>(argument->line) : 0,
                              VEQT_EMIT_TEXT_SIZE);
    // memmove allows a result that overlaps the buffer.
    std::memmove(buffer, result, length + 1);
    return buffer;
}

// Writes C statements that fetch each parameter from __ap in declaration order; this order must
// match the order in which the values were passed. For the IDL style, ev and, with contexts, ctx
// are fetched first.
void veqtdeclareIdlVarargs(FILE *stream, Entry *method) {
    if (veqcimpl::idlCallStyle(method)) {
        vequputs("\tEnvironment *ev = va_arg(__ap, Environment*);\n", stream);
        if (hasContext(method)) vequputs("\tContext *ctx = va_arg(__ap, Context*);\n", stream);
    }
    bool ppc = veqtgetgatt("ppc") != nullptr;
    for (Entry *argument = method->u.method.args; argument != nullptr; argument = argument->u.decl.next) {
        const char *declaration = orEmpty(argument->u.decl.declText);
        const char *typeText = orEmpty(argument->u.decl.typeText);
        const char *name = orEmpty(argument->name);
        Entry *type = argument->u.decl.typeEntry;
        // A '[' anywhere in the declaration counts as an array, which travels as a pointer to its
        // element type.
        if (std::strchr(declaration, '[') != nullptr) {
            vequputf(stream, "\t%s *%s = va_arg(__ap, %s *);\n", typeText, name, typeText);
        } else if (std::strchr(declaration, '*') != nullptr) {
            vequputf(stream, "\t%s = va_arg(__ap, %s);\n", declaration, typeText);
        } else if (type != nullptr && isArrayTypedef(veqtfindBaseEp(type))) {
            char pointer[VEQT_TYPETEXT_SIZE];
            veqtarrayToPtr(type, argument->u.decl.stars, pointer);
            vequputf(stream, "\tvoid* %s = va_arg(__ap, %s);\n", name, widened(argument, pointer));
        } else if (argument->u.decl.next == nullptr && method->u.method.isVaList && ppc) {
            vequputf(stream, "\t%s;\n", declaration);
            vequputf(stream,
                     "\t*((va_list_struct*)((void*)&(%s[0]))) = *(va_arg(__ap, va_list_struct*));\n",
                     name);
        } else if (argument->u.decl.next == nullptr && method->u.method.isVaList) {
            // A va_list cannot be initialised from va_arg where it is an
            // array (x86-64); inside an argument list it travels as the
            // address of the caller's, which is copied.
            vequputf(stream, "\t%s;\n", declaration);
            vequputf(stream, "\tva_copy(%s, *va_arg(__ap, va_list *));\n", name);
        } else {
            // The fetch uses the promoted type, so "short x" gives "short x = va_arg(__ap, int);".
            vequputf(stream, "\t%s = va_arg(__ap, %s);\n", declaration, widened(argument, typeText));
        }
    }
}
