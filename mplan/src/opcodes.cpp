// The opcode table: sizes and alignments re-derived for the host from the
// TypeCode library's layout table (a long or enum is a C long, a sequence
// {maximum, length, buffer}, every reference a pointer).
#include "opcodes.h"

#include "veqtc.h"

namespace csr {
namespace {

// An entry whose size and alignment are fixed by the opcode alone.
constexpr OpInfo kByte(uint32_t size, uint32_t align) {
    return {size, align, true, Shape::Byte};
}
constexpr OpInfo kPointer = kByte(TC_HOST_SIZE_POINTER, TC_HOST_ALIGN_POINTER);
constexpr OpInfo kLong = kByte(TC_HOST_SIZE_LONG, TC_HOST_ALIGN_LONG);
constexpr OpInfo kSequence(Shape shape) {
    return {TC_HOST_SIZE_SEQUENCE, TC_HOST_ALIGN_SEQUENCE, true, shape};
}
constexpr OpInfo kPointerTo(Shape shape) {
    return {TC_HOST_SIZE_POINTER, TC_HOST_ALIGN_POINTER, true, shape};
}
// An entry with no fixed size: size 0, alignment 1, to be worked out from the entry's own bytes.
constexpr OpInfo kComputed(Shape shape) {
    return {0, 1, false, shape};
}

struct Table {
    OpInfo ops[256];
    constexpr Table() : ops{} {
        // Every slot starts as an undefined computed entry, so any opcode not set below reads that
        // way.
        for (auto &op : ops)
            op = kComputed(Shape::Undefined);
        ops[0] = kByte(0, 1);
        ops[1] = ops[2] = kByte(TC_HOST_SIZE_SHORT, TC_HOST_ALIGN_SHORT);
        ops[3] = ops[4] = ops[10] = kLong;
        ops[5] = kByte(TC_HOST_SIZE_FLOAT, TC_HOST_ALIGN_FLOAT);
        ops[6] = kByte(TC_HOST_SIZE_DOUBLE, TC_HOST_ALIGN_DOUBLE);
        ops[7] = ops[8] = ops[9] = kByte(TC_HOST_SIZE_OCTET, TC_HOST_ALIGN_OCTET);
        ops[11] = kComputed(Shape::RawStruct);
        ops[12] = kComputed(Shape::LaidStruct);
        ops[13] = kSequence(Shape::Nested);
        ops[14] = ops[15] = kSequence(Shape::VarlenNested);
        ops[16] = kSequence(Shape::TwoVarlenNested);
        ops[17] = kComputed(Shape::VarlenNested);
        ops[18] = kComputed(Shape::TwoVarlenNested);
        ops[19] = kByte(TC_HOST_SIZE_ANY, TC_HOST_ALIGN_ANY);
        ops[20] = ops[22] = ops[28] = ops[30] = ops[32] = ops[42] = ops[43] = ops[55] = kPointer;
        ops[21] = kPointerTo(Shape::Varlen);
        ops[23] = ops[25] = ops[38] = ops[40] = kPointerTo(Shape::Nested);
        ops[24] = ops[26] = ops[39] = ops[41] = kPointerTo(Shape::VarlenNested);
        ops[27] = kComputed(Shape::Varlen);
        // An Environment value: {major, exception name, parameters, reserved}.
        ops[29] = kByte(sizeof(Environment), alignof(Environment));
        ops[33] = kComputed(Shape::Union);
        for (int op = 34; op <= 37; ++op)
            ops[op] = kComputed(Shape::ThreeVarlen);
        ops[44] = kComputed(Shape::ByteNested);
        for (int op = 45; op <= 54; ++op)
            ops[op] = kComputed(Shape::Varlen);
    }
};

// Built at compile time, so the static_asserts below can check it against the host's real types.
constexpr Table kTable;

// If the TypeCode layout constants ever disagree with the host's long, sequence, any or pointer
// types, the build fails here instead of laying out wrong sizes.
static_assert(kTable.ops[CSR_OP_LONG].size == sizeof(long) && kTable.ops[CSR_OP_LONG].align == alignof(long));
static_assert(kTable.ops[CSR_OP_SEQUENCE].size == sizeof(veqSequence));
static_assert(kTable.ops[CSR_OP_ANY].size == sizeof(any) && kTable.ops[CSR_OP_ANY].align == alignof(any));
static_assert(kTable.ops[CSR_OP_STRING].size == sizeof(char *));

} // namespace

const OpInfo &opInfo(unsigned op) {
    // The opcode is masked to its low byte, so any unsigned value indexes inside the table; e.g.
    // 0x10C reads entry 12.
    return kTable.ops[op & 0xFF];
}

} // namespace csr
