// TDC utilities: where a type ends and how its value is laid out in memory
// (size, alignment, union layout), resolving SELF through the type stack.
// Fixed-size opcodes come from the opcode table; laid-out structs and foreign
// types answer from their stored operands.
#include "opcodes.h"

#include "veqtc.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

using csr::opInfo;
using csr::readOpcode;
using csr::readVarlen;
using csr::roundUp;

// base is the stack count when the current measurement began: entries at or
// above it enclose the type being measured by value, so a SELF naming one of
// them describes a value that contains itself.
struct Ctx {
    // Indexed by the varlen after a UNION opcode; each slot is read as a veqcsr_Union_Attributes.
    void **attrs;
    // May be null: then push and pop do nothing and a SELF measures as size 0, align 1.
    TdcTypeStack *stack;
    uint32_t base;
};

// Without a stack or an owner the error cannot unwind, so it is printed to stderr and the process
// aborts.
[[noreturn]] void abandonOwner(TdcTypeStack *stack, int32_t minor) {
    CsrUnwind *owner = stack ? stack->owner : nullptr;
    if (!owner) {
        std::fprintf(stderr, "veqcsr: TDC measured without a type stack owner (minor %d)\n", minor);
        std::abort();
    }
    owner->minor = minor;
    longjmp(owner->point, 1);
}

uint32_t checked(uint64_t size, const Ctx &c) {
    // Sizes above INT32_MAX abandon: 70000 elements of 40000 bytes give 2.8e9 and fail here.
    if (size > INT32_MAX) abandonOwner(c.stack, CSR_BAD_TYPECODE);
    return static_cast<uint32_t>(size);
}

// Every push must be matched by a pop on the same Ctx so that SELF distances stay correct.
void push(const Ctx &c, const unsigned char *tdc, bool flagged) {
    if (c.stack) tdcStackPush(c.stack, tdc, flagged ? 1 : 0);
}

void pop(const Ctx &c) {
    if (c.stack) tdcStackPop(c.stack);
}

uint32_t sizeOf(const unsigned char *tdc, bool flagged, uint32_t *align, unsigned char *dbl, const Ctx &c);
uint32_t alignOf(const unsigned char *tdc, bool flagged, const Ctx &c);

// Size and alignment of a nested type: the table first, else a measurement.
uint32_t nestedSize(const unsigned char *p, uint32_t *align, unsigned char *dbl, const Ctx &c) {
    const csr::OpInfo &info = opInfo(*p);
    // Table-fixed opcodes answer without touching the stack; anything else is measured unflagged
    // by sizeOf.
    if (info.fixed) {
        *align = info.align;
        return info.size;
    }
    return sizeOf(p, false, align, dbl, c);
}

uint32_t nestedAlign(const unsigned char *p, const Ctx &c) {
    const csr::OpInfo &info = opInfo(*p);
    return info.fixed ? info.align : alignOf(p, false, c);
}

// The entry a SELF names, checked against measuring a value inside itself.
const unsigned char *selfTarget(const Ctx &c, uint32_t levels, bool *flagged) {
    unsigned char flagMode = 0;
    // An out-of-range distance or a missing stack yields null, and callers then measure nothing.
    if (!c.stack || levels == 0 || levels > c.stack->count) return nullptr;
    // With base 2 and count 3, levels 1 reaches index 2, an entry opened during this measurement,
    // so it is a value containing itself and abandons.
    if (c.stack->count - levels >= c.base) abandonOwner(c.stack, CSR_BAD_TYPECODE);
    const unsigned char *target = tdcStackPeek(c.stack, levels, &flagMode);
    *flagged = flagMode != 0;
    return target;
}

uint32_t unionLayout(const unsigned char *entry, bool flagged, const unsigned char *op, uint32_t *unionAlign,
                     uint32_t *caseArea, uint32_t *caseAlign, const Ctx &c) {
    // The union's entry stays pushed only while the cases are measured, so a SELF in a case can
    // name it.
    push(c, entry, flagged);
    const unsigned char *p = op + 1;
    uint32_t index = readVarlen(p);
    auto *table = static_cast<veqcsr_Union_Attributes *>(c.attrs[index]);
    uint64_t area = 0;
    uint32_t align = 1;
    for (int32_t i = 0; i < table->count; ++i) {
        const veqcsr_union_case &cs = table->cases[i];
        // Cases with no bytes or zero length add neither size nor alignment.
        if (!cs.tdc.bytes || cs.tdc.length <= 0) continue;
        uint32_t a = 1;
        area = std::max<uint64_t>(area, nestedSize(cs.tdc.bytes, &a, nullptr, c));
        align = std::max(align, a);
    }
    pop(c);
    area = roundUp(area, align);
    uint32_t discAlign = 1;
    // The discriminator type follows the table index.
    uint32_t discSize = nestedSize(p, &discAlign, nullptr, c);
    uint32_t whole = std::max(discAlign, align);
    // For a long discriminator (4, 4) and cases (8, 8) and (3, 1): area 8, case align 8,
    // discriminator padded to 8, 8 + 8 = 16, whole 8, size 16.
    uint32_t size = checked(roundUp(roundUp(discSize, align) + area, whole), c);
    if (unionAlign) *unionAlign = whole;
    if (caseArea) *caseArea = checked(area, c);
    if (caseAlign) *caseAlign = align;
    return size;
}

uint32_t sizeOf(const unsigned char *tdc, bool flagged, uint32_t *alignOut, unsigned char *dbl,
                const Ctx &c) {
    unsigned op = 0;
    // op receives the opcode, and p is left at its operands.
    const unsigned char *p = readOpcode(tdc, flagged, &op);
    const csr::OpInfo &info = opInfo(op);
    uint32_t align = 1;
    uint32_t size = 0;
    if (alignOut) *alignOut = 1;
    if (info.fixed) {
        // *dbl is only ever set, never cleared, and only for a DOUBLE that sizeOf itself measures.
        if (op == CSR_OP_DOUBLE && dbl) *dbl = 1;
        size = info.size;
        align = info.align;
    } else {
        switch (op) {
        case CSR_OP_STRUCT: {
            push(c, tdc, flagged);
            // The body length bounds the member walk, which tdcSkip advances one type at a time.
            uint32_t bodyLength = readVarlen(p);
            const unsigned char *end = p + bodyLength;
            if (p < end) {
                // The first member sets the starting size and alignment; an empty body leaves size
                // 0 and align 1.
                uint64_t running = nestedSize(p, &align, dbl, c);
                for (p = tdcSkip(p, 0); p < end; p = tdcSkip(p, 0)) {
                    uint32_t a = 1;
                    uint32_t s = nestedSize(p, &a, nullptr, c);
                    // Each member starts at the next multiple of its alignment: char, double,
                    // short give 1 → 8 + 8 = 16 → 16 + 2 = 18, align 8, size 24.
                    running = checked(roundUp(running, a) + s, c);
                    align = std::max(align, a);
                }
                size = checked(roundUp(running, align), c);
            }
            pop(c);
            break;
        }
        case CSR_OP_STRUCT_LAID:
        case 34:
        case 35:
        case 36:
        case 37:
            // These opcodes carry size and alignment as their first two varlen operands.
            size = readVarlen(p);
            align = readVarlen(p);
            break;
        case CSR_OP_ARRAY: {
            uint64_t count = readVarlen(p);
            // Count times element size, using the element's alignment; three 4-byte elements give
            // 12.
            size = checked(count * nestedSize(p, &align, nullptr, c), c);
            break;
        }
        // Count and per-element size are operands; the alignment comes from alignOf on the same
        // entry, which reads the type after both varlens.
        case 18: {
            uint64_t count = readVarlen(p);
            uint64_t each = readVarlen(p);
            size = checked(count * each, c);
            align = alignOf(tdc, flagged, c);
            break;
        }
        case CSR_OP_SELF: {
            bool targetFlagged = false;
            if (const unsigned char *target = selfTarget(c, readVarlen(p), &targetFlagged)) {
                // The fresh base is the current count, so only entries the target pushes while it
                // is being measured count as enclosing it by value.
                Ctx inner{c.attrs, c.stack, c.stack->count};
                size = sizeOf(target, targetFlagged, &align, nullptr, inner);
            }
            break;
        }
        case CSR_OP_UNION:
            // unionLayout takes an opcode position and reads the table index one byte past it.
            size = unionLayout(tdc, flagged, p - 1, &align, nullptr, nullptr, c);
            break;
        case CSR_OP_STORAGE:
            // One operand byte is skipped before the measured type.
            size = nestedSize(p + 1, &align, nullptr, c);
            break;
        // Any other opcode measures as size 0, align 1.
        default:
            break;
        }
    }
    if (alignOut) *alignOut = align;
    return size;
}

uint32_t alignOf(const unsigned char *tdc, bool flagged, const Ctx &c) {
    unsigned op = 0;
    const unsigned char *p = readOpcode(tdc, flagged, &op);
    const csr::OpInfo &info = opInfo(op);
    if (info.fixed) return info.align;
    switch (op) {
    case CSR_OP_STRUCT: {
        push(c, tdc, flagged);
        uint32_t bodyLength = readVarlen(p);
        uint32_t align = 1;
        // Struct alignment is the strictest member alignment; member sizes are not needed.
        for (const unsigned char *end = p + bodyLength; p < end; p = tdcSkip(p, 0))
            align = std::max(align, nestedAlign(p, c));
        pop(c);
        return align;
    }
    case CSR_OP_STRUCT_LAID:
    case 34:
    case 35:
    case 36:
    case 37:
        readVarlen(p);
        // The second varlen is the alignment.
        return readVarlen(p);
    case CSR_OP_ARRAY:
        readVarlen(p);
        return nestedAlign(p, c);
    case 18:
        // Count and element size are skipped; the nested type gives the alignment.
        readVarlen(p);
        readVarlen(p);
        return nestedAlign(p, c);
    case CSR_OP_STORAGE:
        return nestedAlign(p + 1, c);
    case CSR_OP_SELF: {
        bool targetFlagged = false;
        if (const unsigned char *target = selfTarget(c, readVarlen(p), &targetFlagged)) {
            Ctx inner{c.attrs, c.stack, c.stack->count};
            return alignOf(target, targetFlagged, inner);
        }
        // An unresolvable SELF aligns to 1.
        return 1;
    }
    case CSR_OP_UNION: {
        push(c, tdc, flagged);
        uint32_t index = readVarlen(p);
        // Unlike unionLayout, the discriminator here is measured while the union entry is pushed,
        // and it counts towards the alignment.
        uint32_t align = std::max<uint32_t>(1, nestedAlign(p, c));
        auto *table = static_cast<veqcsr_Union_Attributes *>(c.attrs[index]);
        for (int32_t i = 0; i < table->count; ++i)
            if (table->cases[i].tdc.bytes && table->cases[i].tdc.length > 0)
                align = std::max(align, nestedAlign(table->cases[i].tdc.bytes, c));
        pop(c);
        return align;
    }
    default:
        return TC_HOST_ALIGN_POINTER; // the word alignment of every reserved opcode
    }
}

} // namespace

// Finds the end of an entry from its operand shape: struct shapes jump over the stored body
// length, nested shapes recurse unflagged on the following type, and Byte and Undefined end right
// after the opcode.
extern "C" const unsigned char *tdcSkip(const unsigned char *tdc, unsigned char flagMode) {
    unsigned op = 0;
    const unsigned char *p = readOpcode(tdc, flagMode != 0, &op);
    switch (opInfo(op).shape) {
    case csr::Shape::RawStruct: {
        uint32_t length = readVarlen(p);
        return p + length;
    }
    case csr::Shape::LaidStruct: {
        // Laid structs keep size and alignment before the body length.
        readVarlen(p);
        readVarlen(p);
        uint32_t length = readVarlen(p);
        return p + length;
    }
    case csr::Shape::Nested:
        return tdcSkip(p, 0);
    case csr::Shape::VarlenNested:
        readVarlen(p);
        return tdcSkip(p, 0);
    case csr::Shape::TwoVarlenNested:
        readVarlen(p);
        readVarlen(p);
        return tdcSkip(p, 0);
    case csr::Shape::Varlen:
        readVarlen(p);
        return p;
    case csr::Shape::Union:
        // A union's table index comes before its discriminator type.
        readVarlen(p);
        return tdcSkip(p, 0);
    case csr::Shape::ThreeVarlen:
        readVarlen(p);
        readVarlen(p);
        readVarlen(p);
        return p;
    case csr::Shape::ByteNested:
        return tdcSkip(p + 1, 0);
    case csr::Shape::Byte:
    case csr::Shape::Undefined:
        break;
    }
    return p;
}

// Fills the outputs and answers 1 only for table-fixed opcodes; otherwise it answers 0 and writes
// nothing.
extern "C" int tdcFixedLayout(unsigned op, uint32_t *size, uint32_t *alignment) {
    const csr::OpInfo &info = opInfo(op);
    if (!info.fixed) return 0;
    *size = info.size;
    *alignment = info.align;
    return 1;
}

extern "C" uint32_t tdcAlignment(const unsigned char *tdc, unsigned char flagMode, void **attrs,
                                 TdcTypeStack *stack) {
    // The base is the count at entry, so entries already on the stack are legal SELF targets.
    Ctx c{attrs, stack, stack ? stack->count : 0};
    return alignOf(tdc, flagMode != 0, c);
}

extern "C" uint32_t tdcSize(const unsigned char *tdc, unsigned char flagMode, uint32_t *alignment,
                            unsigned char *doubleFlag, void **attrs, TdcTypeStack *stack) {
    Ctx c{attrs, stack, stack ? stack->count : 0};
    return sizeOf(tdc, flagMode != 0, alignment, doubleFlag, c);
}

extern "C" uint32_t tdcUnionLayout(const unsigned char *tdc, unsigned char flagMode, uint32_t *unionAlignment,
                                   uint32_t *caseAreaSize, uint32_t *caseAlignment, void **attrs,
                                   TdcTypeStack *stack) {
    Ctx c{attrs, stack, stack ? stack->count : 0};
    // tdc itself is passed as the opcode position.
    return unionLayout(tdc, flagMode != 0, tdc, unionAlignment, caseAreaSize, caseAlignment, c);
}
