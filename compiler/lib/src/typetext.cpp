// Type texts and names: the C text that the parser, the TypeCode builder and
// the emitters write for IDL type references, names and constant values.
// Every write into a caller's buffer is bounded by VEQT_TYPETEXT_SIZE.
#include "veqttypes.h"

#include "internal.h"
#include "vequputf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The size of every caller's buffer and every local text buffer in this file; put and veqtsatos
// never write more than this, terminator included.
constexpr size_t kSize = VEQT_TYPETEXT_SIZE;
// String literals longer than this are not written into the caller's buffer: veqtctos gives them a
// block of their own of length + 3 bytes, for the two quotes and the terminator.
constexpr size_t kLongStringLimit = 260;

// Message numbers of this file.
constexpr int kMsgNoStarToRemove = 51;
// Trace messages that veqtqualifyNames issues when it renames a class entry to its qualified or
// its simple name.
constexpr int kMsgQualified = 221;
constexpr int kMsgUnqualified = 222;

// The interned "VEQFOREIGN" of the current compile, made on first use.
char *g_foreign = nullptr;

// A name without the comment that opens internal sequence names.
const char *plainName(const char *name) {
    // NULL maps to "" so callers can print the result without a check.
    if (name == nullptr)
        return "";
    // Only a name that opens with '/' and is at least the prefix long loses the prefix; a shorter
    // name is kept whole.
    if (name[0] == '/' && std::strlen(name) >= VEQT_SEQ_PREFIX_LENGTH)
        return name + VEQT_SEQ_PREFIX_LENGTH;
    return name;
}

// The format attribute lets the compiler check each put call's arguments against its format
// string.
char *put(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *put(char *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The buffer is returned so callers can end with return put(...).
    vequvsnputf(buffer, kSize, format, args);
    va_end(args);
    return buffer;
}

bool hasText(const char *text) { return text != nullptr && text[0] != '\0'; }

bool isTypedefDeclarator(const Entry *e) { return e != nullptr && e->type == VEQTTypedefBE; }

// Plain means no stars and no array dimensions, so the alias can be followed to its base without
// changing what the type is.
bool isPlainTypedefDeclarator(const Entry *e) {
    return isTypedefDeclarator(e) && !hasText(e->u.decl.stars) && e->u.decl.arrayDims == nullptr;
}

bool isPointerOrArrayTypedef(const Entry *e) {
    return isTypedefDeclarator(e) && (hasText(e->u.decl.stars) || e->u.decl.arrayDims != nullptr);
}

// The base type of the statement a typedef declarator belongs to.
Entry *statementBase(const Entry *declarator) {
    // A declarator's ownerClass is its typedef statement, whose baseType is the aliased type; a
    // declarator with no statement yields NULL, which ends the chain walks below.
    Entry *statement = declarator->u.decl.ownerClass;
    return statement == nullptr ? nullptr : statement->u.tydcl.baseType;
}

// Counts up to the NULL terminator; a NULL array counts as 0.
int componentCount(char **names) {
    int n = 0;
    while (names != nullptr && names[n] != nullptr)
        ++n;
    return n;
}

bool namesQualified() { return (veqtg_f.parseOptions & VEQT_PARSE_QUALIFY) != 0; }

bool isForeign(const Entry *e) {
    // The pointer comparison matches the interned string; strcmp still matches a name that was not
    // interned, or one seen before g_foreign exists.
    return e->name != nullptr && (e->name == g_foreign || std::strcmp(e->name, "VEQFOREIGN") == 0);
}

// The kinds veqtreturnsStruct treats as aggregates returned by value.
bool isStructLike(int type) {
    switch (type) {
    case VEQTAnyBE:
    case VEQTSequenceE:
    case VEQTSequenceTDE:
    case VEQTStructE:
    case VEQTStructPE:
    case VEQTStructSE:
    case VEQTUnionE:
    case VEQTUnionPE:
    case VEQTUnionSE:
        return true;
    default:
        return false;
    }
}

// The qualified ("_"-joined scoped name) or simple name of a class-like
// entry whose scoped name has two or more components; NULL otherwise.
char *switchedName(char **scopedName, bool on) {
    // For example {"M","C"} gives "M_C" when on and "C" when off, while {"C"} gives NULL so
    // single-component names are left alone.
    int n = componentCount(scopedName);
    if (n < 2)
        return nullptr;
    if (!on)
        return scopedName[n - 1];
    char joined[kSize];
    veqtsatos(scopedName, "_", joined);
    // The joined text lives on the stack, so it is interned in the arena to outlive this call.
    return veqtuniqString(veqtstab->arena, joined);
}

} // namespace

char *veqtepname(Entry *entry, char *buffer, int forced) {
    // Qualified only when the parse option is set, the entry has a scoped name, it is not a
    // sequence, and either forced is set or it lacks an impctx attribute.
    if (namesQualified() && entry->scopedName != nullptr && entry->type != VEQTSequenceE &&
        (forced || veqtgetatt(entry, "impctx") == nullptr))
        return veqtsatos(entry->scopedName, "_", buffer);
    buffer[0] = '\0';
    // Here the result is not the buffer, so callers must use the returned pointer.
    return const_cast<char *>(plainName(entry->name));
}

char *veqteptotype(Entry *type, const char *stars, char *buffer) {
    if (stars == nullptr)
        stars = "";
    char nameBuffer[kSize];
    const char *name = veqtepname(type, nameBuffer, 0);
    int kind = type->type;
    // A typedef takes the kind of its base unless the global itdlegacy attribute is set, so an
    // alias of a class is written like the class.
    if (kind == VEQTTypedefBE && veqtgetgatt("itdlegacy") == nullptr) {
        Entry *base = veqtfindBaseEp(type);
        if (base != nullptr)
            kind = base->type;
    }
    // Without star removal a class is name, then "*" when veqtaddstar is set, then the stars: "C"
    // with stars "*" and addstar gives "C**".
    if (kind == VEQTClassE && !veqtrmstar)
        return put(buffer, "%s%s%s", name, veqtaddstar ? "*" : "", stars);
    // With star removal the class's own pointer stands for one star: "*" gives the bare name; no
    // stars at all gives the bare name and warning 51.
    if (kind == VEQTClassE) {
        if (stars[0] == '\0') {
            veqtmriwarn(veqtfilePath, static_cast<long>(type->line), kMsgNoStarToRemove);
            return put(buffer, "%s", name);
        }
        return put(buffer, "%s%s", name, stars + 1);
    }
    // Void drops any stars.
    if (kind == VEQTVoidBE)
        return put(buffer, "%s", name);
    return put(buffer, "%s%s", name, stars);
}

char *veqtsatos(char **names, const char *separator, char *buffer) {
    buffer[0] = '\0';
    if (names == nullptr || names[0] == nullptr)
        return buffer;
    size_t used = 0;
    auto append = [&](const char *text) {
        size_t length = std::strlen(text);
        // Clamping keeps the terminator inside the buffer; once used reaches kSize - 1, further
        // appends copy nothing.
        if (used + length >= kSize)
            length = kSize - 1 - used;
        std::memcpy(buffer + used, text, length);
        used += length;
        buffer[used] = '\0';
    };
    // The "::" separator also gets a leading "::": {"M","C"} gives "::M::C".
    if (std::strcmp(separator, "::") == 0)
        append("::");
    for (int i = 0; names[i] != nullptr; ++i) {
        if (i > 0)
            append(separator);
        append(names[i]);
    }
    return buffer;
}

char *veqtctos(ConstValue *value, char *buffer) {
    const char *text = value->valueText != nullptr ? value->valueText : "";
    switch (value->literalKind) {
    case VEQTCharBE:
        return put(buffer, "'%s'", text);
    case VEQTStringBE: {
        size_t length = std::strlen(text);
        // A 300-character literal gets a 303-byte block from veqtvqalloc, so the result is not the
        // caller's buffer.
        if (length <= kLongStringLimit)
            return put(buffer, "\"%s\"", text);
        char *block = static_cast<char *>(veqtvqalloc(length + 3, 0));
        std::snprintf(block, length + 3, "\"%s\"", text);
        return block;
    }
    case VEQTDoubleBE:
    case VEQTFloatBE: {
        // Float and double constants keep their text as a pointer stored in intValue.
        const char *number = reinterpret_cast<const char *>(value->intValue);
        return put(buffer, "%s", number != nullptr ? number : "");
    }
    case VEQTNegativeBE:
        // Only the low 32 bits count: intValue 0xFFFFFFFF gives -1 here and 4294967295 in the
        // unsigned case.
        return put(buffer, "%ld", static_cast<long>(static_cast<int32_t>(value->intValue)));
    default:
        return put(buffer, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(value->intValue)));
    }
}

char *veqtgenSeqName(int number, Entry *element, char *buffer, int qualify) {
    char textBuffer[kSize];
    const char *text;
    // Two-word unsigned types get underscore names so the sequence name stays one identifier.
    if (element->type == VEQTUnsignedShortBE)
        text = "unsigned_short";
    else if (element->type == VEQTUnsignedLongBE)
        text = "unsigned_long";
    else if (qualify)
        text = veqtepname(element, textBuffer, 1);
    else
        text = plainName(element->name);
    if (element->type == VEQTSequenceE) {
        // "_IDL_SEQUENCE_" is 14 characters: keep the element's text from its fourteenth on.
        const char *rest = std::strlen(text) >= 13 ? text + 13 : "";
        // A sequence element's text is "_IDL_SEQUENCE_long", so rest is "_long" and the result
        // ends "_IDL_SEQUENCE_sequence_long"; text shorter than 13 characters adds nothing.
        return put(buffer, "/* seq<%10d> */ _IDL_SEQUENCE_sequence%s", number, rest);
    }
    // The number is padded to ten columns, so up to ten digits the comment that plainName strips
    // keeps one length.
    return put(buffer, "/* seq<%10d> */ _IDL_SEQUENCE_%s", number, text);
}

Entry *veqtfindBaseEp(Entry *type) {
    // Stops at the first entry that is not a plain typedef, such as a pointer or array typedef, or
    // whose statement has no base.
    while (isPlainTypedefDeclarator(type)) {
        Entry *base = statementBase(type);
        if (base == nullptr)
            break;
        type = base;
    }
    return type;
}

Entry *veqtfindBaseEpNonPtr(Entry *type) {
    // VEQFOREIGN is interned once, when the string table's arena index exists;
    // veqtInitialiseVqtypes clears it for the next compile.
    if (g_foreign == nullptr && veqtstab != nullptr && veqtstab->arena != nullptr &&
        veqtstab->arena->index != nullptr)
        g_foreign = veqtuniqString(veqtstab->arena, "VEQFOREIGN");
    if (!isPlainTypedefDeclarator(type))
        return type;
    Entry *previous = nullptr;
    Entry *current = type;
    while (isPlainTypedefDeclarator(current)) {
        // A foreign alias is not looked through: the typedef before it is returned, or the foreign
        // one itself if it is the first.
        if (isForeign(current))
            return previous != nullptr ? previous : current;
        Entry *base = statementBase(current);
        if (base == nullptr)
            return current;
        previous = current;
        current = base;
    }
    // previous is non-NULL here, since the loop ran at least once; a chain that ends at a void
    // pointer, a pointer or array typedef, or a foreign alias yields the last plain name before
    // it.
    if (current->type == VEQTVoidPtrBE || isPointerOrArrayTypedef(current) || isForeign(current))
        return previous;
    return current;
}

char *veqtarrayToPtr(Entry *type, const char *stars, char *buffer) {
    Entry *base = veqtfindBaseEp(type);
    // Only an array typedef used without stars decays: typedef long A[4] with no stars is written
    // "long*".
    if (isTypedefDeclarator(base) && base->u.decl.arrayDims != nullptr && !hasText(stars)) {
        Entry *element = statementBase(base);
        // Nested array typedefs are walked to their innermost element type.
        while (isTypedefDeclarator(element) && element->u.decl.arrayDims != nullptr)
            element = statementBase(element);
        if (element != nullptr) {
            type = element;
            stars = "*";
        }
    }
    return veqteptotype(type, stars, buffer);
}

Entry *veqtsetTypeDefn(Entry *type, Entry *declarator, const char *stars, Entry *out) {
    char typeText[kSize];
    veqteptotype(type, stars, typeText);
    const char *star = "";
    // Only arguments can gain an extra star; other declarators use the type text as it is.
    if (declarator->type == VEQTArgumentE) {
        Entry *base = veqtfindBaseEp(type);
        bool ownStars = hasText(declarator->u.decl.stars);
        bool baseStars = isTypedefDeclarator(base) && hasText(base->u.decl.stars);
        bool baseArray = isTypedefDeclarator(base) && base->u.decl.arrayDims != nullptr;
        bool outward = declarator->u.decl.direction == 2 || declarator->u.decl.direction == 3;
        bool byValue = base->type == VEQTAnyBE || base->type == VEQTSequenceE || base->type == VEQTStructE ||
                       base->type == VEQTUnionE ||
                       (type->type == VEQTTypedefBE && veqtgetatt(type, "struct") != nullptr) || outward;
        // An argument with no stars or arrays gains a star when it is an aggregate, carries the
        // struct attribute, or has direction 2 or 3; with stars of its own or from its base, only
        // direction 2 or 3 adds one; arrays without stars never do.
        if (!ownStars && !baseStars && declarator->u.decl.arrayDims == nullptr && !baseArray && byValue)
            star = "*";
        else if ((ownStars || baseStars) && outward)
            star = "*";
    }
    const char *arrayText = declarator->u.decl.arrayText != nullptr ? declarator->u.decl.arrayText : "";
    out->u.decl.declText =
        veqcimpl::uniqJoin(veqtstab->arena, {typeText, star, " ", plainName(declarator->name), arrayText});
    out->u.decl.typeText = veqcimpl::uniqJoin(veqtstab->arena, {typeText, star});
    out->u.decl.typeEntry = type;
    return out;
}

int veqtreturnsPtr(Entry *entry) {
    Entry *base = veqtfindBaseEp(entry);
    // A typedef chain that ends at a pointer or array typedef decides the result; otherwise the
    // entry's own kind does.
    if (isTypedefDeclarator(base))
        return hasText(base->u.decl.stars) || base->u.decl.arrayDims != nullptr;
    switch (entry->type) {
    case VEQTNewMethodE:
    case VEQTOverriddenMethodE:
    case VEQTOverrideMethodE:
        return hasText(entry->u.method.stars);
    case VEQTArgumentE:
    case VEQTDataE:
    case VEQTTyDclE:
    case VEQTTypedefBE:
    case VEQTVoidPtrBE:
        return hasText(entry->u.decl.stars) || entry->u.decl.arrayDims != nullptr;
    default:
        return 0;
    }
}

int veqtreturnsStruct(Entry *method) {
    // A pointer return is never a struct return.
    if (veqtreturnsPtr(method))
        return 0;
    Entry *type = method->u.method.returnType;
    if (type != nullptr) {
        for (;;) {
            // The struct attribute counts at each step of the plain typedef chain, not only at its
            // end.
            if (veqtgetatt(type, "struct") != nullptr)
                return 1;
            if (!isPlainTypedefDeclarator(type) || statementBase(type) == nullptr)
                break;
            type = statementBase(type);
        }
        if (isStructLike(type->type))
            return 1;
    }
    // Otherwise the method's own struct attribute decides.
    return veqtgetatt(method, "struct") != nullptr;
}

char *veqtsimpleName(Entry *entry) {
    int n = componentCount(entry->scopedName);
    // After veqtqualifyNames the name may be the joined form, so a scoped class recovers its last
    // component here.
    if (entry->type == VEQTClassE && n >= 2)
        return entry->scopedName[n - 1];
    return entry->name;
}

void veqtqualifyNames(Stab *table, int on) {
    bool want = on != 0;
    bool now = (veqtg_f.state & VEQT_STATE_QUALIFIED) != 0;
    // The state flag makes a repeated call with the same setting do nothing.
    if (want == now)
        return;
    for (auto *e = static_cast<Entry *>(veqtstabFirst(table, nullptr)); e != nullptr;
         e = static_cast<Entry *>(veqtstabNext(table, nullptr))) {
        if (e->type != VEQTClassE)
            continue;
        // Single-component classes keep their names.
        if (char *name = switchedName(e->scopedName, want)) {
            if (veqtg_f.options & VEQT_OPT_TRACE)
                veqtmrimsg(veqtfilePath, static_cast<long>(e->line), want ? kMsgQualified : kMsgUnqualified,
                           e->name, name);
            e->name = name;
            // Qualifying adds a functionprefix attribute with the qualified name unless one
            // exists; unqualifying leaves it.
            if (want && veqtgetatt(e, "functionprefix") == nullptr)
                veqtattjoin(&e->modifiers, veqtattalloc(veqtstab->arena, "functionprefix", name));
        }
        // Metaclass and parent-class references are renamed the same way, so their names match the
        // classes they refer to.
        Entry *meta = e->u.cls.meta;
        if (meta != nullptr && meta->u.meta.metaClass != nullptr)
            if (char *name = switchedName(meta->u.meta.metaClass->scopedName, want))
                meta->name = name;
        for (Mlist *node = e->u.cls.bases; node != nullptr; node = node->next) {
            Entry *base = node->entry;
            if (base != nullptr && base->u.base.parentClass != nullptr)
                if (char *name = switchedName(base->u.base.parentClass->scopedName, want))
                    base->name = name;
        }
    }
    if (want)
        veqtg_f.state |= VEQT_STATE_QUALIFIED;
    else
        veqtg_f.state &= static_cast<unsigned char>(~VEQT_STATE_QUALIFIED);
}

// Drops the interned pointer so the next compile interns VEQFOREIGN again.
void veqtInitialiseVqtypes(void) { g_foreign = nullptr; }
