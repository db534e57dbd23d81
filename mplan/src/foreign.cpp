// Foreign types: the impctx text of a tk_foreign TypeCode names a static or
// dynamic marshaler (or "opaque" for the default octet marshaler) and the
// class of the value; this reads it, checks it and makes the descriptor.
// The text is read in place; only the descriptor's strings are allocated.
#include "csrstate.h"

#include "veqtc.h"

#include <cstdio>
#include <cstring>

namespace csr {
namespace {

// Only space and tab count as blanks; newlines and other whitespace are kept.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A piece of the impctx text, read with every blank and tab removed; a piece
// may instead carry a fixed text.
struct Piece {
    // The range of impctx text this piece covers; when fixed is set it overrides the range.
    const char *begin = nullptr;
    const char *end = nullptr;
    const char *fixed = nullptr;

    // An empty range, a range of only blanks, or a default piece with null pointers all count as
    // missing, so compileForeign catches text that never named a kind.
    bool missing() const {
        if (fixed) return *fixed == '\0';
        for (const char *p = begin; p < end; ++p)
            if (!isBlank(*p)) return false;
        return true;
    }

    // Blanks inside the range are skipped, so a range reading "st atic" equals "static"; the word
    // must also be used up exactly.
    bool equals(const char *word) const {
        if (fixed) return std::strcmp(fixed, word) == 0;
        for (const char *p = begin; p < end; ++p) {
            if (isBlank(*p)) continue;
            if (*word++ != *p) return false;
        }
        return *word == '\0';
    }

    char *copy(State *s) const {
        if (fixed) return copyText(s, fixed);
        // The copy is sized for the whole range plus one and zero-filled, so the blank-stripped
        // text is always terminated; allocation failure abandons the compile.
        auto *text = static_cast<char *>(allocZero(s, static_cast<size_t>(end - begin) + 1));
        char *out = text;
        for (const char *p = begin; p < end; ++p)
            if (!isBlank(*p)) *out++ = *p;
        return text;
    }
};

struct Impctx {
    Piece kind, marshaler, argument;
    // Set by a bare "struct" item; without it the value is pointer-class and its length must equal
    // the host pointer size.
    bool structClass = false;
};

// Looks only within [begin, end); null when c is absent there.
const char *find(const char *begin, const char *end, char c) {
    const void *at = std::memchr(begin, c, static_cast<size_t>(end - begin));
    return static_cast<const char *>(at);
}

// Prints the warning and abandons with CSR_BAD_TYPECODE; anything already allocated is freed with
// the state.
[[noreturn]] void fail(State *s, const char *warning) {
    csrServices.print("%s", warning);
    abandon(s, CSR_BAD_TYPECODE);
}

const char kInvalidSyntax[] = "Warning: Invalid impctx modifier syntax for VEQFOREIGN type.\n";

// Examines one item; returns false when the scan stops after it.
bool examine(State *s, Impctx &ctx, const char *begin, const char *end, const char *textEnd,
             char *lengthText) {
    // An item with a parenthesis is read as kind(marshaler, argument) and ends the scan, so later
    // items are never examined; e.g. "static (m, 8)" gives kind "static", marshaler "m", argument
    // "8".
    if (const char *open = find(begin, end, '(')) {
        const char *comma = find(open + 1, end, ',');
        const char *close = comma ? find(comma + 1, end, ')') : nullptr;
        if (!close) fail(s, kInvalidSyntax);
        ctx.kind = {begin, open};
        ctx.marshaler = {open + 1, comma};
        ctx.argument = {comma + 1, close};
        if (ctx.marshaler.missing() || ctx.argument.missing()) fail(s, kInvalidSyntax);
        return false;
    }
    Piece keyword{begin, end};
    if (keyword.equals("struct")) {
        ctx.structClass = true;
    } else if (keyword.equals("opaque") && end == textEnd && end > begin && !isBlank(end[-1])) {
        ctx.kind.fixed = s->runtime ? "dynamic" : "static";
        ctx.marshaler.fixed = s->runtime ? "VEQDMarshalRI::VEQDDefaultForeignOctetMarshaler"
                                         : "veqcsr_static_foreign_octet_marshaler";
        ctx.argument.fixed = lengthText;
    }
    return true;
}

// Splits at commas outside parentheses; an item whose parentheses do not
// balance ends the scan unexamined.
void scan(State *s, Impctx &ctx, const char *text, char *lengthText) {
    const char *textEnd = text + std::strlen(text);
    for (const char *p = text; p < textEnd;) {
        // Depth counts open parentheses so that commas inside them do not split the item; a ')'
        // with no matching '(' ends the scan.
        int depth = 0;
        const char *q = p;
        for (; q < textEnd && !(*q == ',' && depth == 0); ++q) {
            if (*q == '(')
                ++depth;
            else if (*q == ')' && --depth < 0)
                return;
        }
        if (depth != 0) return;
        if (!examine(s, ctx, p, q, textEnd, lengthText)) return;
        // Steps past the separating comma to the next item.
        p = q + 1;
    }
}

} // namespace

void compileForeign(State *s, TypeCode tc) {
    auto *rec = reinterpret_cast<const TCForeignRec *>(tc);
    char lengthText[32];
    // The decimal length is needed only when an "opaque" item supplies it as the argument; it
    // lives on this frame while the pieces point at it.
    std::snprintf(lengthText, sizeof lengthText, "%ld", rec->length);
    Impctx ctx;
    if (rec->context) scan(s, ctx, rec->context, lengthText);

    if (ctx.kind.missing()) fail(s, "Warning: incorrect or missing impctx modifier for VEQFOREIGN type.\n");
    const bool isStatic = ctx.kind.equals("static");
    if (isStatic && s->runtime)
        fail(s, "Warning: impctx modifier incorrect; can only use dynamic VEQFOREIGNs at runtime.\n");
    if (rec->length == 0) fail(s, "Warning: zero length in impctx modifier for VEQFOREIGN type.\n");
    // A negative alignment is written below as UINT64_MAX.
    short alignment = csrServices.typeCodeAlignment(tc, s->unwind.ev);
    if (!ctx.structClass && rec->length != TC_HOST_SIZE_POINTER)
        fail(s,
             "Warning: incorrect length in impctx modifier for pointer-class VEQFOREIGN -- must be size of "
             "pointer.\n");
    if (!isStatic && !ctx.kind.equals("dynamic"))
        fail(s, "Warning: incorrect impctx modifier for VEQFOREIGN type -- must be either 'static' or "
                "'dynamic'.\n");

    auto *descriptor =
        static_cast<veqcsr_Foreign_Attributes *>(allocZero(s, sizeof(veqcsr_Foreign_Attributes)));
    // Added to the item list before its sub-records are made, so an abandon during the later
    // allocations frees it through freeForeignAttributes.
    uint32_t index = addItem(s, descriptor, freeForeignAttributes, CSR_ITEM_FOREIGN);
    descriptor->isStatic = isStatic ? 1 : 0;
    if (isStatic) {
        auto *info = static_cast<veqcsr_ForeignStatic_Attributes *>(
            allocZero(s, sizeof(veqcsr_ForeignStatic_Attributes)));
        descriptor->staticInfo = info;
        info->marshalerName = ctx.marshaler.copy(s);
        info->argument = ctx.argument.copy(s);
    } else {
        auto *info = static_cast<veqcsr_ForeignDynamic_Attributes *>(
            allocZero(s, sizeof(veqcsr_ForeignDynamic_Attributes)));
        descriptor->dynamicInfo = info;
        // For a dynamic marshaler the marshaler piece is stored as the class name rather than a
        // function name.
        info->className = ctx.marshaler.copy(s);
        info->argument = ctx.argument.copy(s);
    }
    // Entry layout: one opcode byte, then varlen length, alignment and item index; a negative
    // length or alignment is written as UINT64_MAX.
    append(s, ctx.structClass ? CSR_OP_FOREIGN_STRUCT : CSR_OP_FOREIGN_POINTER);
    appendVarlen(s, rec->length < 0 ? UINT64_MAX : static_cast<uint64_t>(rec->length));
    appendVarlen(s, alignment < 0 ? UINT64_MAX : static_cast<uint64_t>(alignment));
    appendVarlen(s, index);
}

} // namespace csr
