// Private helpers over TypeCode records shared by the library's files: typed
// views of a record by kind, the copy alignment and union label slots.
#ifndef TCRECORD_H
#define TCRECORD_H

#include "veqtc.h"

#include <cstddef>

#define VEQTC_INTERNAL __attribute__((visibility("hidden")))

namespace veqtc __attribute__((visibility("hidden"))) {

// A record is addressed through its header; the kind fields follow it. These
// views give the kind's record for a TypeCode whose tag has been checked.
template <typename Rec> inline Rec *as(TypeCode tc) { return reinterpret_cast<Rec *>(tc); }

inline TypeCode asTc(void *record) { return static_cast<TypeCode>(record); }

inline bool isAllocated(TypeCode tc) { return tc && (tc->flags & TCF_ALLOCATED); }

// The header alone, for kinds 1 to 14 and every value the table does not name.
constexpr size_t kHeaderSize = sizeof(TypeCodeHeader);

// Alignment of inner records and the length of a one-block copy.
constexpr size_t kCopyAlign = TC_HOST_ALIGN_POINTER;

inline size_t roundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// A regular union label lives in the discriminator's width of its slot; the
// rest of the slot is 0. IDL long and enum labels are sign-extended into the
// C long, unsigned long labels zero-extended, so both print as passed.
inline void storeLabel(TCLabel &slot, TCKind discriminator, int value) {
    slot.l = 0;
    switch (discriminator) {
    case tk_boolean:
    case tk_char: slot.c = static_cast<char>(value); break;
    case tk_short:
    case tk_ushort: slot.s = static_cast<unsigned short>(value); break;
    case tk_ulong: slot.l = static_cast<uint32_t>(value); break;
    default: slot.l = static_cast<unsigned long>(static_cast<long>(value)); break;
    }
}

// The label as the flat buffer stores it: byte or 16-bit value zero-extended,
// else the 32-bit value.
inline uint32_t labelWord(const TCLabel &slot, TCKind discriminator) {
    switch (discriminator) {
    case tk_boolean:
    case tk_char: return static_cast<unsigned char>(slot.c);
    case tk_short:
    case tk_ushort: return slot.s;
    default: return static_cast<uint32_t>(slot.l);
    }
}

} // namespace veqtc

#endif // TCRECORD_H
