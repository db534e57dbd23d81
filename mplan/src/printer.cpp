// The plan and TDC printer: one readable line per entry, for traces, for the
// comment heading every plan written as C, and for the emitter's report.
#include "opcodes.h"
#include "vequputf.h"

#include <cstdint>
#include <cstdio>

namespace {

using csr::readOpcode;
using csr::readVarlen;

// Names of opcodes 0 through CSR_OP_ENUM, indexed by opcode.
const char *const kScalarNames[] = {"[IGNORED]", "Short", "UShort",  "Long",      "ULong", "Float",
                                    "Double",    "Octet", "Boolean", "Character", "Enum"};
// Indexed by opcode minus CSR_OP_FOREIGN_POINTER.
const char *const kForeignClasses[] = {"pointer", "scalar", "struct", "array"};

// Returns the one word of an opcode that has no operands, or NULL so that printType goes on to its
// switch.
const char *wordOf(unsigned op) {
    switch (op) {
    case CSR_OP_ANY:
        return "Any";
    case CSR_OP_STRING:
        return "String";
    case CSR_OP_OBJREF:
        return "ObjREF";
    case CSR_OP_TYPECODE:
        return "TypeCode";
    case CSR_OP_OBJCOPY:
        return "ObjCOPY";
    case CSR_OP_OBJOPTI:
        return "ObjOPTI";
    default:
        return op <= CSR_OP_ENUM ? kScalarNames[op] : nullptr;
    }
}

// before, the decimal value, after: the plan comment heading every plan has
// several numbers a line, written here without the formatter.
void putNumber(FILE *out, const char *before, int value, const char *after) {
    // Digits are written backwards from the end of the buffer. Negating in unsigned arithmetic
    // also covers the most negative int; -42 gives magnitude 42, digits "42", then "-" in front.
    char digits[16];
    char *end = digits + sizeof digits;
    char *p = end;
    *--p = '\0';
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // A do-while, so zero still prints as "0".
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    vequputs(before, out);
    vequputs(p, out);
    vequputs(after, out);
}

// Prints one type; returns the position after it, or NULL at an opcode it
// does not know.
const unsigned char *printType(const unsigned char *tdc, bool flagged, int depth, FILE *out, void **attrs);

// Prints members until end; laid-out structs carry a varlen offset before each member. A NULL from
// a member stops the loop and is returned without the closing brace.
const unsigned char *printMembers(const unsigned char *p, const unsigned char *end, bool laidOut, int depth,
                                  FILE *out, void **attrs) {
    for (bool first = true; p && p < end; first = false) {
        if (!first) vequputs(" ", out);
        if (laidOut) putNumber(out, "[OFFSET ", static_cast<int>(readVarlen(p)), "]");
        p = printType(p, false, depth + 1, out, attrs);
    }
    if (!p) return nullptr;
    vequputs("}", out);
    return p;
}

// Prints open, then one nested type at the same depth, then "]"; at an unknown opcode nothing is
// closed and NULL is returned.
const unsigned char *printWrapped(const char *open, const unsigned char *p, int depth, FILE *out,
                                  void **attrs) {
    vequputs(open, out);
    p = printType(p, false, depth, out, attrs);
    if (p) vequputs("]", out);
    return p;
}

// The stream holds only the attribute index and the discriminator type; the cases come from the
// union's record in attrs. The returned position is after the discriminator, since case types are
// not in this stream.
const unsigned char *printUnion(const unsigned char *p, int depth, FILE *out, void **attrs) {
    vequputf(out, "union[#%d ", depth);
    uint32_t index = readVarlen(p);
    p = printType(p, false, depth, out, attrs);
    if (!p) return nullptr;
    vequputs("]{", out);
    auto *table = static_cast<veqcsr_Union_Attributes *>(attrs[index]);
    for (int32_t i = 0; i < table->count; ++i) {
        if (i) vequputs(" ", out);
        // The default case prints "*" in place of its label.
        if (i == table->defaultIndex)
            vequputs("<*,", out);
        else
            vequputf(out, "<%d,", table->cases[i].label);
        if (!printType(table->cases[i].tdc.bytes, false, depth + 1, out, attrs)) return nullptr;
        vequputs(">", out);
    }
    vequputs("}", out);
    return p;
}

// Foreign types carry three varlens, read in order: length, alignment, index of their attribute
// record.
const unsigned char *printForeign(unsigned op, const unsigned char *p, FILE *out, void **attrs) {
    const char *cls = kForeignClasses[op - CSR_OP_FOREIGN_POINTER];
    int length = static_cast<int>(readVarlen(p));
    int align = static_cast<int>(readVarlen(p));
    auto *d = static_cast<veqcsr_Foreign_Attributes *>(attrs[readVarlen(p)]);
    // A compiled static record has its marshaler and argument as pointers, printed as addresses;
    // an uncompiled one has names.
    if (d->isStatic && d->compiled == 1) {
        // Addresses in full: the host's pointers are wider than an int.
        vequputf(out, "[!!! COMPILED FOREIGN(%s) STATIC (len=%d,align=%d) <0x%lx,0x%lx>]", cls, length,
                 align, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d->staticInfo->marshaler)),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d->staticInfo->argumentValue)));
    } else if (d->isStatic) {
        vequputf(out, "[FOREIGN(%s) STATIC (len=%d,align=%d) <%s,%s>]", cls, length, align,
                 d->staticInfo->marshalerName, d->staticInfo->argument);
    } else {
        vequputf(out, "[FOREIGN(%s) DYNAMIC (len=%d,align=%d) <%s:%d.%d,%s>]", cls, length, align,
                 d->dynamicInfo->className, d->dynamicInfo->majorVersion, d->dynamicInfo->minorVersion,
                 d->dynamicInfo->argument);
    }
    return p;
}

// flagged says whether the first byte carries flag bits beside the opcode; nested types are always
// read plain.
const unsigned char *printType(const unsigned char *tdc, bool flagged, int depth, FILE *out, void **attrs) {
    unsigned op = 0;
    const unsigned char *p = readOpcode(tdc, flagged, &op);
    if (const char *word = wordOf(op)) {
        vequputs(word, out);
        return p;
    }
    switch (op) {
    // A plain struct has a body length, then its members, with no size, alignment or offsets.
    case CSR_OP_STRUCT: {
        vequputf(out, "struct[#%d] {", depth);
        uint32_t length = readVarlen(p);
        return printMembers(p, p + length, false, depth, out, attrs);
    }
    case CSR_OP_STRUCT_LAID: {
        int size = static_cast<int>(readVarlen(p));
        int align = static_cast<int>(readVarlen(p));
        vequputf(out, "struct[#%d,size=%d,align=%d] {", depth, size, align);
        uint32_t length = readVarlen(p);
        return printMembers(p, p + length, true, depth, out, attrs);
    }
    case CSR_OP_SEQUENCE:
        return printWrapped("[Sequence ", p, depth, out, attrs);
    case CSR_OP_BNDSEQUENCE:
        vequputf(out, "[BndSequence<%d> ", static_cast<int>(readVarlen(p)));
        return printWrapped("", p, depth, out, attrs);
    case CSR_OP_ARRAY:
        vequputf(out, "[Array<%d> ", static_cast<int>(readVarlen(p)));
        return printWrapped("", p, depth, out, attrs);
    case CSR_OP_OPTPTR:
        return printWrapped("[OptPtr ", p, depth, out, attrs);
    case CSR_OP_REQPTR:
        return printWrapped("[ReqPtr ", p, depth, out, attrs);
    case CSR_OP_SELF:
        // Prints the current depth less the varlen: at depth 3 a varlen of 2 prints [SELF 1].
        vequputf(out, "[SELF %d]", depth - static_cast<int>(readVarlen(p)));
        return p;
    case CSR_OP_UNION:
        return printUnion(p, depth, out, attrs);
    case 34:
    case 35:
    case 36:
    case 37:
        return printForeign(op, p, out, attrs);
    case CSR_OP_STORAGE: {
        // Storage prints one raw byte in hex, then its type at the same depth.
        vequputf(out, "storage[0x%x]{", *p);
        p = printType(p + 1, false, depth, out, attrs);
        if (p) vequputs("}", out);
        return p;
    }
    default:
        return nullptr;
    }
}

// The flags of one entry, then its type; NULL at an unknown opcode.
const unsigned char *printEntry(const char *label, int number, const unsigned char *p, bool flagBytes,
                                FILE *out, void **attrs) {
    // number -1 leaves the label bare, as for the result entry.
    vequputs(label, out);
    if (number >= 0)
        putNumber(out, " ", number, "");
    const unsigned char flags = *p;
    // Every plan comment has a line per entry: the flags are put piece by
    // piece rather than through a format of mostly empty strings.
    auto bit = [flags, out](unsigned mask, const char *text) {
        if (flags & mask) vequputs(text, out);
    };
    std::fputc('[', out);
    // With separate flag bytes (CSR_NOPTDCS), the entry's first byte holds only flags and the type
    // follows plain. Otherwise flags and opcode share the first byte and the type is read flagged.
    if (flagBytes) {
        bit(CSR_CALLERKEEP, "CALLERKEEP ");
        bit(CSR_OBJECTKEEP, "OBJECTKEEP ");
        bit(CSR_PROXYREGISTER, "PROXYREGISTER");
        bit(CSR_NOORBFREE, "NOORBFREE");
        bit(CSR_FLAG_IN, "in");
        bit(CSR_FLAG_OUT, "out");
        vequputs("]: ", out);
        p = printType(p + 1, false, 0, out, attrs);
    } else {
        bit(CSR_FLAG_OBJECT_OWNS, "object-owns ");
        bit(CSR_FLAG_IN, "in");
        bit(CSR_FLAG_OUT, "out");
        vequputs("]: ", out);
        p = printType(p, true, 0, out, attrs);
    }
    vequputs("\n", out);
    return p;
}

// Indexed by header & CSR_CALLTYPE_MASK.
const char *const kCallTypes[] = {"FCN", "OIDL", "IDL", "IDL2"};

void printHeader(unsigned char header, unsigned char extension, FILE *out) {
    vequputf(out, "[CALLTYPE_%s (%d)]", kCallTypes[header & CSR_CALLTYPE_MASK],
             header & CSR_CALLTYPE_MASK);
    if (header & CSR_RESULT) vequputs("[RESULT]", out);
    if (header & CSR_ONEWAY) vequputs("[ONEWAY]", out);
    if (header & CSR_EXT_HEADER) vequputs("[EXT_HEADER]", out);
    // The version is held in the header bits from bit 5 up.
    putNumber(out, "[VERSION ", (header & CSR_VERSION) >> 5, "]");
    if (header & CSR_ISMPLAN) vequputs("[ISMPLAN]", out);
    // Extension flags are printed only when the header says an extension byte exists.
    if (header & CSR_EXT_HEADER) {
        static const struct {
            unsigned char bit;
            const char *text;
        } kBits[] = {{CSR_HASATTR, "[HASATTR]"},       {CSR_HASCONTEXT, "[HASCONTEXT]"},
                     {CSR_USEREXCEPT, "[USEREXCEPT]"}, {CSR_NOPTDCS, "[NOPTDCS]"},
                     {CSR_VELDRIN, "[VELDRIN]"},       {CSR_HASOFFSETS, "[HASOFFSETS]"}};
        for (const auto &b : kBits)
            if (extension & b.bit) vequputs(b.text, out);
    }
    vequputs("\n", out);
}

// Prints each exception with its parameter type, or <noparams> when it has no TDC.
void printRaises(const veqcsr_Exception_Attributes *table, FILE *out, void **attrs) {
    vequputs("RAISES: ", out);
    for (int32_t i = 0; i < table->count; ++i) {
        const veqcsr_exception_entry &entry = table->entries[i];
        if (i) vequputs(" ", out);
        vequputf(out, "[%s ", entry.name);
        if (entry.tdc.bytes)
            printType(entry.tdc.bytes, false, 0, out, attrs);
        else
            vequputs("<noparams>", out);
        vequputs("]", out);
    }
    vequputs("\n", out);
}

void printContexts(const veqcsr_Context_Attributes *list, FILE *out) {
    vequputs("CONTEXT: ", out);
    // The name && *name test makes a NULL list print only the label.
    for (char **name = list->names; name && *name; ++name)
        vequputf(out, name == list->names ? "%s" : " %s", *name);
    vequputs("\n", out);
}

} // namespace

extern "C" void csrPrintPlan(CsrCompiled *compiled, FILE *out) {
    const unsigned char header = compiled->plan[0];
    // The extension byte follows the header only under CSR_EXT_HEADER; otherwise all its flags
    // read as zero.
    const unsigned char extension = (header & CSR_EXT_HEADER) ? compiled->plan[1] : 0;
    const bool flagBytes = (extension & CSR_NOPTDCS) != 0;
    void **attrs = compiled->items;
    printHeader(header, extension, out);

    const unsigned char *p = compiled->body;
    const unsigned char *end = compiled->body + compiled->bodyLength;
    const unsigned char *reached = p; // start of the entry being printed
    int number = 0;
    // The result entry comes first when flagged, and arguments are then numbered from 1; without
    // it they are numbered from 0.
    if ((header & CSR_RESULT) && p < end) {
        p = printEntry("RESULT", -1, p, flagBytes, out, attrs);
        number = 1;
    }
    while (p && p < end) {
        reached = p;
        p = printEntry("ARG", number++, p, flagBytes, out, attrs);
    }
    // If printing stopped at an unknown opcode, reached still marks the entry that failed; if it
    // ran past the end, the overrun position is reported instead.
    if (p != end) {
        // Offsets from the body's first byte: addresses would say less.
        if (p) reached = p;
        std::fprintf(stderr, "Error in TDC print routine  -- 0x%x != 0x%x\n",
                     static_cast<unsigned>(reached - compiled->body),
                     static_cast<unsigned>(compiled->bodyLength));
    }
    // When the plan has contexts they take attrs[0], so the exception table is in attrs[1].
    if ((extension & CSR_USEREXCEPT) && compiled->itemCount > 0)
        printRaises(static_cast<veqcsr_Exception_Attributes *>(attrs[(extension & CSR_HASCONTEXT) ? 1 : 0]),
                    out, attrs);
    if ((extension & CSR_HASCONTEXT) && compiled->itemCount > 0)
        printContexts(static_cast<veqcsr_Context_Attributes *>(attrs[0]), out);
}

extern "C" void csrPrintTdc(const unsigned char *tdc, unsigned char flagMode, int32_t depth, void **attrs) {
    // Prints to standard output and flushes it after the newline.
    printType(tdc, flagMode != 0, depth, stdout, attrs);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

extern "C" void csrDebugPrintTdcAttrs(const unsigned char *tdc, unsigned char flagMode, void **attrs) {
    // Prints to standard error from depth 0, with no flush.
    printType(tdc, flagMode != 0, 0, stderr, attrs);
    std::fputs("\n", stderr);
}

extern "C" void csrDebugPrintTdc(const unsigned char *tdc, unsigned char flagMode, CsrCompiled *compiled) {
    csrDebugPrintTdcAttrs(tdc, flagMode, compiled->items);
}

extern "C" void csrDebugPrintPlan(CsrCompiled *compiled) {
    csrPrintPlan(compiled, stderr);
}
