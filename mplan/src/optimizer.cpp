// The TDC optimizer: rewrites freshly compiled bytes so that every struct
// (opcode 11) becomes a laid-out struct (12) carrying its size, alignment and
// member offsets; every other opcode is copied as it stands.
#include "opcodes.h"

#include <cstdio>
#include <cstring>

namespace csr {
namespace {

// Forward declaration, because layOut and rewrite call each other for structs nested in structs.
const unsigned char *rewrite(State *s, const unsigned char *p);

// Copies one varlen and returns the input position after it; appendVarlen writes the value read
// again in varlen form.
const unsigned char *copyVarlen(State *s, const unsigned char *p) {
    appendVarlen(s, readVarlen(p));
    return p;
}

// Turns the struct at p into a laid-out struct. Size and alignment of the whole struct come from
// tdcSize, then the body follows with each member's offset written before the member. Returns the
// input position after the struct.
const unsigned char *layOut(State *s, const unsigned char *p) {
    uint32_t align = 1;
    uint32_t size = tdcSize(p, 0, &align, nullptr, s->items, &s->typeStack);
    tdcStackPush(&s->typeStack, p, 0);
    append(s, CSR_OP_STRUCT_LAID);
    appendVarlen(s, size);
    appendVarlen(s, align);
    // One byte is held for the body length, which is known only after the members are rewritten;
    // the patch after the loop fills it with the count of bytes written after that byte.
    size_t placeholder = offsetOf(s);
    append(s, 0);
    const unsigned char *q = p + 1;
    uint32_t bodyLength = readVarlen(q);
    const unsigned char *end = q + bodyLength;
    uint64_t offset = 0;
    // Offsets are aligned member by member: a member of size 1 followed by one of alignment 4 gets
    // offsets 0 and roundUp(1, 4) = 4.
    while (q < end) {
        const OpInfo &info = opInfo(*q);
        uint32_t memberAlign = info.align;
        // Opcodes with a fixed layout take size and alignment from the table; the others are
        // measured by tdcSize, which also writes memberAlign.
        uint32_t memberSize =
            info.fixed ? info.size : tdcSize(q, 0, &memberAlign, nullptr, s->items, &s->typeStack);
        offset = roundUp(offset, memberAlign);
        appendVarlen(s, offset);
        q = rewrite(s, q);
        offset += memberSize;
    }
    // The push before the members and this pop must stay paired: every member is rewritten while
    // this struct is on s->typeStack.
    tdcStackPop(&s->typeStack);
    patchVarlen(s, placeholder, offsetOf(s) - placeholder - 1);
    return end;
}

// The compiler never produces these; the compile is abandoned.
[[noreturn]] void unhandled(State *s, unsigned op) {
    // Opcode 14, and any other opcode up to CSR_OP_LAST except the laid-out struct, gets a
    // message; the laid-out struct and opcodes past CSR_OP_LAST are abandoned without one.
    if (op == 14)
        std::fprintf(stderr, "TDC Optimizer encountered a type, %d, that is not yet implemented!\n", op);
    else if (op <= CSR_OP_LAST && op != CSR_OP_STRUCT_LAID)
        std::fprintf(stderr, "TDC Optimizer routine encountered a type, %d, that is not yet implemented!\n",
                     op);
    abandon(s, CSR_BAD_TYPECODE);
}

// Rewrites one type starting at p through append and returns the input position after it.
const unsigned char *rewrite(State *s, const unsigned char *p) {
    unsigned op = *p;
    switch (op) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case CSR_OP_ANY:
    case CSR_OP_STRING:
    case CSR_OP_OBJREF:
    case CSR_OP_TYPECODE:
    case CSR_OP_OBJCOPY:
    case CSR_OP_OBJOPTI:
        append(s, static_cast<unsigned char>(op));
        return p + 1;
    case CSR_OP_STRUCT:
        return layOut(s, p);
    case CSR_OP_SEQUENCE:
    case CSR_OP_OPTPTR:
    case CSR_OP_REQPTR:
        append(s, static_cast<unsigned char>(op));
        return rewrite(s, p + 1);
    // A bounded sequence or array keeps its varlen bound, then its one nested type.
    case CSR_OP_BNDSEQUENCE:
    case CSR_OP_ARRAY:
        append(s, static_cast<unsigned char>(op));
        return rewrite(s, copyVarlen(s, p + 1));
    case CSR_OP_SELF:
        append(s, CSR_OP_SELF);
        return copyVarlen(s, p + 1);
    // A union keeps its varlen attribute index, then its discriminator type is rewritten.
    case CSR_OP_UNION:
        append(s, CSR_OP_UNION);
        return rewrite(s, copyVarlen(s, p + 1));
    case 34:
    case 35:
    case 36:
    case 37:
        append(s, static_cast<unsigned char>(op));
        // These opcodes carry three varlens and no nested type, so all three are copied unchanged.
        return copyVarlen(s, copyVarlen(s, copyVarlen(s, p + 1)));
    case CSR_OP_STORAGE:
        append(s, CSR_OP_STORAGE);
        // The storage byte is copied raw, then its one nested type follows.
        append(s, p[1]);
        return rewrite(s, p + 2);
    default:
        unhandled(s, op);
    }
}

} // namespace

// Rewrites the bytes from offset to the current end in place. They are copied to scratch first
// because the output, which can be longer, is written from the same position over them.
void optimize(State *s, size_t offset) {
    size_t n = offsetOf(s) - offset;
    // At least one byte is requested, so an empty range still gets a block.
    s->scratch = static_cast<unsigned char *>(csrServices.allocate(n ? n : 1));
    if (!s->scratch) abandonNoMemory(s, __LINE__);
    std::memcpy(s->scratch, s->start + offset, n);
    s->cur = s->start + offset;
    for (const unsigned char *p = s->scratch, *end = s->scratch + n; p < end;)
        p = rewrite(s, p);
    release(s->scratch);
    s->scratch = nullptr;
}

} // namespace csr
