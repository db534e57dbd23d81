// The opcode table of the byte code: operand shape, and the host size and
// alignment of every opcode whose value has a fixed layout. One table read by
// the utilities, the optimizer and the printer.
#ifndef CSROPCODES_H
#define CSROPCODES_H

#include <cstdint>

#include "csrstate.h"

namespace csr {

// What follows the opcode byte.
enum class Shape : unsigned char {
    Byte,            // nothing
    RawStruct,       // varlen body length, body
    LaidStruct,      // varlen size, varlen alignment, varlen body length, body
    Nested,          // one type
    VarlenNested,    // varlen, one type
    TwoVarlenNested, // varlen, varlen, one type
    Varlen,          // varlen
    Union,           // varlen index, discriminator type
    ThreeVarlen,     // varlen length, alignment, index
    ByteNested,      // one byte, one type
    Undefined
};

struct OpInfo {
    uint32_t size;
    uint32_t align;
    bool fixed; // size and alignment above are the value's
    Shape shape;
};

CSR_HIDDEN const OpInfo &opInfo(unsigned op);

// Reads a varlen and advances p past it.
inline uint32_t readVarlen(const unsigned char *&p) {
    uint32_t b0 = *p++;
    if (b0 < 0x80) return b0;
    uint32_t v = (b0 - 0x80) << 24;
    v |= static_cast<uint32_t>(*p++) << 16;
    v |= static_cast<uint32_t>(*p++) << 8;
    v |= *p++;
    return v;
}

// Reads a type's first byte (flagged or plain) and returns the position after
// the opcode byte.
inline const unsigned char *readOpcode(const unsigned char *p, bool flagged, unsigned *op) {
    unsigned b = *p++;
    if (!flagged) {
        *op = b;
        return p;
    }
    if ((b & CSR_OPCODE_MASK) == CSR_OP_ESCAPE) {
        *op = *p++;
        return p;
    }
    *op = b & CSR_OPCODE_MASK;
    return p;
}

inline uint64_t roundUp(uint64_t n, uint64_t a) {
    return a > 1 ? (n + a - 1) / a * a : n;
}

} // namespace csr

#endif // CSROPCODES_H
