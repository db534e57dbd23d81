// VEQDTrans::Encapsulation, the CDR buffer of message bodies, profile bodies
// and encapsulated values: primitives aligned to their own size, written
// little endian behind the byte-order octet and swapped on read when that
// octet names the other order; chars cross the wire code page.
#define VEQ_SourceUnit "encap"
#define VEQDTrans_Encapsulation_Class_Source
#include "veqdtrans.xih"

#include "encap.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "raise.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Writers copy host words as they are and mark them little endian.
static_assert(std::endian::native == std::endian::little, "the CDR writer needs a little-endian host");

namespace {

constexpr unsigned long kFirstBlock = 4096;
constexpr octet kLittleEndian = 1;

// How one element kind lies in memory and on the wire: longs are the
// host's longs in memory and 4 bytes on the wire.
struct Element {
    unsigned long wire;
    unsigned long memory;
    bool isSigned;
    bool isChar;
};

constexpr Element kChar{1, 1, false, true};
constexpr Element kOctet{1, 1, false, false};
constexpr Element kShort{2, 2, true, false};
constexpr Element kLong{4, sizeof(long), true, false};
constexpr Element kULong{4, sizeof(unsigned long), false, false};
constexpr Element kFloat{4, 4, false, false};
constexpr Element kDouble{8, 8, false, false};

VEQDTrans_EncapsulationData &dataOf(VEQDTrans_Encapsulation *enc) {
    return *VEQDTrans_EncapsulationGetData(enc);
}

// Bytes from the position to the next multiple of size (1, 2, 4 or 8),
// counted from pos.
unsigned long gapTo(unsigned long pos, unsigned long size) {
    return (0 - pos) & (size - 1);
}

// Whether need bytes fit at offset; offset may lie anywhere.
bool fits(const VEQDTrans_EncapsulationData &d, unsigned long offset, unsigned long need) {
    return offset <= d.buffer_length && need <= d.buffer_length - offset;
}

// The bytes of count elements, or false when they cannot be counted.
bool totalOf(unsigned long count, unsigned long size, unsigned long &total) {
    return !__builtin_mul_overflow(count, size, &total);
}

// An owned block that has room for need more bytes at offset: grows to the
// old length plus need when the old length is the smaller, else to twice
// it, and never to less than the write needs. The old block stays in place
// when no larger one can be had.
bool grow(VEQDTrans_EncapsulationData &d, Environment *ev, unsigned long need) {
    unsigned long length = d.buffer_length < need ? d.buffer_length + need : 2 * d.buffer_length;
    unsigned long least;
    if (__builtin_add_overflow(d.offset, need, &least) || length < d.buffer_length) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    if (length < least)
        length = least;
    auto *block = static_cast<octet *>(VEQMalloc(length));
    if (block == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    std::memcpy(block, d.buffer, d.buffer_length);
    VEQFree(d.buffer);
    d.buffer = block;
    d.buffer_length = length;
    return true;
}

// Inlined into each read and write of one kind, where the kind's constants
// leave one branch of three.
[[gnu::always_inline]] inline void copyOut(octet *to, const void *from, unsigned long count, const Element &kind) {
    if (kind.isChar && veqdWireTranslationEnabled) {
        const auto *chars = static_cast<const unsigned char *>(from);
        for (unsigned long i = 0; i < count; ++i)
            to[i] = veqdToWireCodePageCache[chars[i]];
    } else if (kind.wire == kind.memory) {
        std::memcpy(to, from, count * kind.wire);
    } else {
        const auto *words = static_cast<const unsigned char *>(from);
        for (unsigned long i = 0; i < count; ++i, words += kind.memory, to += kind.wire) {
            long value;
            std::memcpy(&value, words, sizeof value);
            auto narrow = static_cast<uint32_t>(value);
            std::memcpy(to, &narrow, sizeof narrow);
        }
    }
}

[[gnu::always_inline]] inline void copyIn(void *to, const octet *from, unsigned long count, const Element &kind,
                                           bool swap) {
    if (kind.isChar && veqdWireTranslationEnabled) {
        auto *chars = static_cast<unsigned char *>(to);
        for (unsigned long i = 0; i < count; ++i)
            chars[i] = veqdFromWireCodePageCache[from[i]];
    } else if (kind.wire == kind.memory) {
        std::memcpy(to, from, count * kind.wire);
        if (swap)
            swapArray(to, count, kind.wire);
    } else {
        auto *words = static_cast<unsigned char *>(to);
        for (unsigned long i = 0; i < count; ++i, words += kind.memory, from += kind.wire) {
            uint32_t raw;
            std::memcpy(&raw, from, sizeof raw);
            if (swap)
                raw = __builtin_bswap32(raw);
            long value = kind.isSigned ? long(int32_t(raw)) : long(raw);
            std::memcpy(words, &value, sizeof value);
        }
    }
}

// Whether every long fits the wire's 4 bytes (signed or unsigned as the
// kind says); the host's longs are wider.
bool fitsWire(const void *elements, unsigned long count, const Element &kind) {
    if (kind.wire == kind.memory || kind.isChar)
        return true;
    const auto *words = static_cast<const unsigned char *>(elements);
    for (unsigned long i = 0; i < count; ++i, words += kind.memory) {
        long value;
        std::memcpy(&value, words, sizeof value);
        bool ok = kind.isSigned ? value >= INT32_MIN && value <= INT32_MAX
                                : static_cast<unsigned long>(value) <= UINT32_MAX;
        if (!ok)
            return false;
    }
    return true;
}

// Writes are aligned on the offset alone: a written buffer always starts
// where its message or encapsulation starts.
// False when the write failed (raised into ev). Inlined: each caller's kind
// is a constant, and most writes are of one element, where the generic
// checks and copies cost more than the write.
[[gnu::always_inline]] inline bool writeElements(VEQDTrans_Encapsulation *enc, Environment *ev, const void *elements, unsigned long count,
                   const Element &kind) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (count == 0 || d.buffer == nullptr)
        return true;
    if (!fitsWire(elements, count, kind)) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return false;
    }
    unsigned long total;
    unsigned long gap = gapTo(d.offset, kind.wire);
    unsigned long need;
    if (!totalOf(count, kind.wire, total) || __builtin_add_overflow(gap, total, &need)) {
        DCOMM_RAISE(ev, d.growable ? "NO_MEMORY" : "INTERNAL",
              d.growable ? kNoMemory : kBadData);
        return false;
    }
    if (!fits(d, d.offset, need)) {
        if (!d.growable) {
            DCOMM_RAISE(ev, "INTERNAL", kBadData);
            return false;
        }
        if (!grow(d, ev, need))
            return false;
    }
    // The padding is cleared a whole element wide, one store of a constant
    // size: the element written next covers what lies past the gap.
    if (gap != 0)
        std::memset(d.buffer + d.offset, 0, kind.wire);
    copyOut(d.buffer + d.offset + gap, elements, count, kind);
    d.offset += need;
    return true;
}

// Reads align on the offset plus the bytes that precede the buffer, so a
// body read without its message header aligns as if the header were there.
// False when the read failed (raised into ev). Inlined as writes are.
[[gnu::always_inline]] inline bool readElements(VEQDTrans_Encapsulation *enc, Environment *ev, void *elements, unsigned long count,
                  const Element &kind) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (count == 0 || d.buffer == nullptr)
        return true;
    unsigned long gap = gapTo(static_cast<unsigned long>(d.alignment_base) + d.offset, kind.wire);
    unsigned long total;
    if (!totalOf(count, kind.wire, total) || !fits(d, d.offset, gap) || !fits(d, d.offset + gap, total)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return false;
    }
    copyIn(elements, d.buffer + d.offset + gap, count, kind, d.byte_order != kLittleEndian);
    d.offset += gap + total;
    return true;
}

// A block still owned from an earlier write that never ended.
void dropOwnedBlock(VEQDTrans_EncapsulationData &d) {
    if (d.growable)
        VEQFree(d.buffer);
    d.growable = FALSE;
    d.buffer = nullptr;
    d.buffer_length = 0;
}

// The byte-order octet, when the buffer starts with one and has room.
void startWrite(VEQDTrans_EncapsulationData &d) {
    d.byte_order = kLittleEndian;
    d.offset = 0;
    if (d.byte_order_in_stream && d.buffer != nullptr && d.buffer_length >= 1) {
        d.buffer[0] = kLittleEndian;
        d.offset = 1;
    }
}

unsigned long lengthOf(const octet *buffer, long length) {
    return buffer == nullptr || length < 1 ? 0 : static_cast<unsigned long>(length);
}

// A buffer lent for reading, its byte-order octet first when it has one.
void startRead(VEQDTrans_EncapsulationData &d, octet *buffer, long length) {
    dropOwnedBlock(d);
    d.buffer = buffer;
    d.buffer_length = lengthOf(buffer, length);
    d.byte_order = kLittleEndian;
    d.offset = 0;
    if (d.byte_order_in_stream && d.buffer_length >= 1) {
        d.byte_order = buffer[0];
        d.offset = 1;
    }
}

} // namespace

extern "C" {

void writeArray(VEQDTrans_Encapsulation *enc, Environment *ev, const void *elements, unsigned long count,
                unsigned long size) {
    const Element kind{size, size, false, false};
    writeElements(enc, ev, elements, count, kind);
}

void readArray(VEQDTrans_Encapsulation *enc, Environment *ev, void *elements, unsigned long count,
               unsigned long size) {
    const Element kind{size, size, false, false};
    readElements(enc, ev, elements, count, kind);
}

void writeCharArray(VEQDTrans_Encapsulation *enc, Environment *ev, const char *elements,
                    unsigned long count) {
    writeElements(enc, ev, elements, count, kChar);
}

void readCharArray(VEQDTrans_Encapsulation *enc, Environment *ev, char *elements, unsigned long count) {
    readElements(enc, ev, elements, count, kChar);
}

namespace {

// The element kinds of the primitive opcodes 1 to 9.
const Element *primitiveKind(unsigned op) {
    static const Element *const kinds[] = {nullptr, &kShort, &kShort, &kLong,  &kULong, &kFloat,
                                           &kDouble, &kOctet, &kOctet, &kChar};
    return op < sizeof kinds / sizeof kinds[0] ? kinds[op] : nullptr;
}

} // namespace

void encapWritePrimitives(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned op, const void *elements,
                          unsigned long count) {
    if (const Element *kind = primitiveKind(op))
        writeElements(enc, ev, elements, count, *kind);
}

void encapReadPrimitives(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned op, void *elements,
                         unsigned long count) {
    if (const Element *kind = primitiveKind(op))
        readElements(enc, ev, elements, count, *kind);
}

bool encapReadable(VEQDTrans_Encapsulation *enc, Environment *ev, unsigned long need) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (d.buffer != nullptr && fits(d, d.offset, need))
        return true;
    DCOMM_RAISE(ev, "INTERNAL", kBadData);
    return false;
}

bool encapOpenCursor(VEQDTrans_Encapsulation *enc, bool reading, EncapCursor *cursor) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (d.buffer == nullptr)
        return false;
    *cursor = {d.buffer, d.offset, d.buffer_length, reading ? static_cast<unsigned long>(d.alignment_base) : 0,
               reading, reading && d.byte_order != kLittleEndian, &d.offset};
    return true;
}

bool encapCursorRoom(VEQDTrans_Encapsulation *enc, Environment *ev, EncapCursor *cursor, unsigned long need) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (fits(d, cursor->offset, need))
        return true;
    if (cursor->reading || !d.growable) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return false;
    }
    d.offset = cursor->offset;
    if (!grow(d, ev, need))
        return false;
    cursor->buffer = d.buffer;
    cursor->length = d.buffer_length;
    return true;
}


void encapWriteInto(VEQDTrans_Encapsulation *enc, octet *block, unsigned long length) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    dropOwnedBlock(d);
    d.buffer = block;
    d.buffer_length = length;
    d.growable = TRUE;
    startWrite(d);
}

bool encapWriteBehind(VEQDTrans_Encapsulation *enc, octet *block, unsigned long length, unsigned long lead) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (d.byte_order_in_stream || lead > length)
        return false;
    dropOwnedBlock(d);
    d.buffer = block;
    d.buffer_length = length;
    d.growable = TRUE;
    d.byte_order = kLittleEndian;
    d.offset = lead;
    return true;
}

void encapReadMessage(VEQDTrans_Encapsulation *enc, octet *buffer, unsigned long length, unsigned long base,
                      bool swap) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    d.alignment_base = static_cast<long>(base);
    startRead(d, buffer, static_cast<long>(length));
    if (swap)
        d.byte_order = 0;
}

bool encapAppend(VEQDTrans_Encapsulation *enc, Environment *ev, const octet *bytes, unsigned long count) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (d.buffer == nullptr || count == 0 || !fits(d, d.offset, count)) {
        writeArray(enc, ev, bytes, count, 1);
        return ev == nullptr || ev->_major == NO_EXCEPTION;
    }
    std::memcpy(d.buffer + d.offset, bytes, count);
    d.offset += count;
    return true;
}

void encapEndRead(VEQDTrans_Encapsulation *enc) {
    dataOf(enc).alignment_base = 0;
}

unsigned long encapTakeWritten(VEQDTrans_Encapsulation *enc, octet **buffer, unsigned long *room) {
    VEQDTrans_EncapsulationData &d = dataOf(enc);
    if (room != nullptr)
        *room = d.growable ? d.buffer_length : 0;
    *buffer = d.buffer;
    unsigned long size = d.buffer != nullptr ? d.offset : 0;
    d.buffer = nullptr;
    d.buffer_length = 0;
    d.growable = FALSE;
    return size;
}

unsigned long encapRoom(VEQDTrans_Encapsulation *enc) {
    const VEQDTrans_EncapsulationData &d = dataOf(enc);
    return d.growable ? d.buffer_length : 0;
}

} // extern "C"

VEQ_Scope void VEQLINK VEQDTrans_EncapsulationveqInit(VEQDTrans_Encapsulation *veqSelf) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "veqInit");
    VEQDTrans_EncapsulationData &d = dataOf(veqSelf);
    d.offset = 0;
    d.byte_order_in_stream = TRUE;
    d.byte_order = 0;
    d.buffer = nullptr;
    d.buffer_length = 0;
    d.growable = FALSE;
    d.alignment_base = 0;
}

// A writer that failed before end_write_size_unknown leaves its block here.
VEQ_Scope void VEQLINK VEQDTrans_EncapsulationveqUninit(VEQDTrans_Encapsulation *veqSelf) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "veqUninit");
    dropOwnedBlock(dataOf(veqSelf));
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationbegin_read(VEQDTrans_Encapsulation *veqSelf, Environment *,
                                                         octet *buffer, long length) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "begin_read");
    startRead(dataOf(veqSelf), buffer, length);
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationbegin_read_at_offset(VEQDTrans_Encapsulation *veqSelf,
                                                                   Environment *ev, octet *buffer,
                                                                   long length, long base) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "begin_read_at_offset");
    dataOf(veqSelf).alignment_base = base;
    VEQDTrans_Encapsulationbegin_read(veqSelf, ev, buffer, length);
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationbegin_write(VEQDTrans_Encapsulation *veqSelf, Environment *,
                                                          octet *buffer, long length) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "begin_write");
    VEQDTrans_EncapsulationData &d = dataOf(veqSelf);
    dropOwnedBlock(d);
    d.buffer = buffer;
    d.buffer_length = lengthOf(buffer, length);
    startWrite(d);
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationbegin_write_size_unknown(VEQDTrans_Encapsulation *veqSelf,
                                                                       Environment *ev) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "begin_write_size_unknown");
    VEQDTrans_EncapsulationData &d = dataOf(veqSelf);
    dropOwnedBlock(d);
    d.buffer = static_cast<octet *>(VEQMalloc(kFirstBlock));
    if (d.buffer == nullptr) {
        d.byte_order = kLittleEndian;
        d.offset = 0;
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    d.buffer_length = kFirstBlock;
    d.growable = TRUE;
    startWrite(d);
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationend_read(VEQDTrans_Encapsulation *veqSelf, Environment *) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "end_read");
    encapEndRead(veqSelf);
}

VEQ_Scope void VEQLINK VEQDTrans_Encapsulationend_write(VEQDTrans_Encapsulation *, Environment *) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "end_write");
}

// The block becomes the caller's, so the encapsulation lets go of it: a
// later write without a new begin finds no buffer and does nothing.
VEQ_Scope void VEQLINK VEQDTrans_Encapsulationend_write_size_unknown(VEQDTrans_Encapsulation *veqSelf,
                                                                     Environment *, octet **buffer,
                                                                     long *length) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "end_write_size_unknown");
    octet *written = nullptr;
    unsigned long size = encapTakeWritten(veqSelf, &written, nullptr);
    if (buffer != nullptr)
        *buffer = written;
    if (length != nullptr)
        *length = static_cast<long>(size);
}

#define VEQDCOMM_ARRAY_OPS(name, type, kind)                                                                 \
    VEQ_Scope void VEQLINK VEQDTrans_Encapsulationwrite_##name(                                              \
        VEQDTrans_Encapsulation *veqSelf, Environment *ev, type *elements, unsigned long count) {            \
        VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "write_" #name);                       \
        writeElements(veqSelf, ev, elements, count, kind);                                                   \
    }                                                                                                        \
    VEQ_Scope void VEQLINK VEQDTrans_Encapsulationread_##name(                                               \
        VEQDTrans_Encapsulation *veqSelf, Environment *ev, type *elements, unsigned long count) {            \
        VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "read_" #name);                        \
        readElements(veqSelf, ev, elements, count, kind);                                                    \
    }

VEQDCOMM_ARRAY_OPS(chars, char, kChar)
VEQDCOMM_ARRAY_OPS(octets, octet, kOctet)
VEQDCOMM_ARRAY_OPS(shorts, short, kShort)
VEQDCOMM_ARRAY_OPS(longs, long, kLong)
VEQDCOMM_ARRAY_OPS(ushorts, unsigned short, kShort)
VEQDCOMM_ARRAY_OPS(ulongs, unsigned long, kULong)
VEQDCOMM_ARRAY_OPS(booleans, boolean, kOctet)
VEQDCOMM_ARRAY_OPS(floats, float, kFloat)
VEQDCOMM_ARRAY_OPS(doubles, double, kDouble)

// Each single value is the array operation of its type with a count of 1;
// a failed read answers 0.
#define VEQDCOMM_VALUE_OPS(name, type, kind)                                                                 \
    VEQ_Scope void VEQLINK VEQDTrans_Encapsulationwrite_##name(VEQDTrans_Encapsulation *veqSelf,             \
                                                               Environment *ev, type item) {                 \
        VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "write_" #name);                       \
        writeElements(veqSelf, ev, &item, 1, kind);                                                          \
    }                                                                                                        \
    VEQ_Scope type VEQLINK VEQDTrans_Encapsulationread_##name(VEQDTrans_Encapsulation *veqSelf,              \
                                                              Environment *ev) {                             \
        VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "read_" #name);                        \
        type item{};                                                                                         \
        readElements(veqSelf, ev, &item, 1, kind);                                                           \
        return item;                                                                                         \
    }

VEQDCOMM_VALUE_OPS(char, char, kChar)
VEQDCOMM_VALUE_OPS(octet, octet, kOctet)
VEQDCOMM_VALUE_OPS(short, short, kShort)
VEQDCOMM_VALUE_OPS(long, long, kLong)
VEQDCOMM_VALUE_OPS(unsigned_short, unsigned short, kShort)
VEQDCOMM_VALUE_OPS(unsigned_long, unsigned long, kULong)
VEQDCOMM_VALUE_OPS(boolean, boolean, kOctet)
VEQDCOMM_VALUE_OPS(float, float, kFloat)
VEQDCOMM_VALUE_OPS(double, double, kDouble)

// The length counts the terminating zero byte, which crosses the code page
// like the other chars. A NULL text goes out as the empty one.
VEQ_Scope void VEQLINK VEQDTrans_Encapsulationwrite_string(VEQDTrans_Encapsulation *veqSelf, Environment *ev,
                                                           string item) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "write_string");
    const char *text = item != nullptr ? item : "";
    unsigned long length = std::strlen(text) + 1;
    if (writeElements(veqSelf, ev, &length, 1, kULong))
        writeElements(veqSelf, ev, text, length, kChar);
}

// The text is terminated after the bytes read, so a length that leaves out
// the zero byte still gives a string. A length longer than what remains is
// refused before any block is taken for it.
VEQ_Scope string VEQLINK VEQDTrans_Encapsulationread_string(VEQDTrans_Encapsulation *veqSelf,
                                                            Environment *ev) {
    VEQDTrans_EncapsulationMethodDebug("VEQDTrans_Encapsulation", "read_string");
    unsigned long length = 0;
    if (!readElements(veqSelf, ev, &length, 1, kULong))
        return nullptr;
    VEQDTrans_EncapsulationData &d = dataOf(veqSelf);
    if (!fits(d, d.offset, length)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    auto *text = static_cast<char *>(VEQMalloc(length + 1));
    if (text == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    if (!readElements(veqSelf, ev, text, length, kChar)) {
        VEQFree(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}
