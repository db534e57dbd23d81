// Object references as text. The text is read digit pair by digit pair
// into a block of half its length, then decoded by the IOR reader, which
// never takes more memory than the bytes it has read.
#define VEQ_SourceUnit "iorstring"
#include "iorstring.h"

#include "veqd.h"
#include "veqdcomm.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr char kPrefix[] = "IOR:";
// sizeof counts the terminating null, so subtracting one leaves just the four prefix characters.
constexpr unsigned long kPrefixLength = sizeof kPrefix - 1;
constexpr char kDigits[] = "0123456789abcdef";

// Reports the failure through ev as not completed; the minor code defaults to out of bounds, and
// NO_MEMORY callers pass their own.
void raise(Environment *ev, const char *name, unsigned long minor = VEQDCOMM_MINOR_OUT_OF_BOUNDS) {
    veqdError(ev, name, minor, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

// Both cases are accepted, so lowercase text from iorToString and uppercase input both decode; any
// other character gives -1.
int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An encapsulation that is released however the caller leaves.
struct Buffer {
    // Null when the class or instance could not be made, so each caller checks it before use.
    VEQDTrans_Encapsulation *enc;
    Buffer() {
        VEQClass *cls = VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                                        VEQDTrans_Encapsulation_MinorVersion);
        enc = cls != nullptr ? static_cast<VEQDTrans_Encapsulation *>(cls->veqNew()) : nullptr;
    }
    ~Buffer() {
        if (enc != nullptr)
            enc->veqFree();
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

} // namespace

extern "C" {

// Marshals ior into an encapsulation of unknown size, then writes the prefix and two lowercase hex
// digits per byte; on success the caller owns *text, and on failure it stays null.
boolean iorToString(Environment *ev, const IOR *ior, char **text) {
    *text = nullptr;
    Buffer buffer;
    if (buffer.enc == nullptr) {
        raise(ev, "NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY);
        return FALSE;
    }
    VEQDTrans_Encapsulation *enc = buffer.enc;
    enc->begin_write_size_unknown(ev);
    if (ev->_major != NO_EXCEPTION || !giopWriteIOR(enc, ev, ior))
        return FALSE;
    octet *bytes = nullptr;
    long length = 0;
    enc->end_write_size_unknown(ev, &bytes, &length);
    auto size = static_cast<unsigned long>(length);
    // Room for the prefix, two digits per byte and a terminator: 10 bytes need 4 + 20 + 1 = 25.
    auto *out = static_cast<char *>(VEQMalloc(kPrefixLength + 2 * size + 1));
    if (out == nullptr) {
        VEQFree(bytes);
        raise(ev, "NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY);
        return FALSE;
    }
    std::memcpy(out, kPrefix, kPrefixLength);
    char *at = out + kPrefixLength;
    for (unsigned long i = 0; i < size; ++i) {
        *at++ = kDigits[bytes[i] >> 4];
        *at++ = kDigits[bytes[i] & 0xf];
    }
    *at = '\0';
    VEQFree(bytes);
    *text = out;
    return TRUE;
}

// Decodes text back into ior; on a bad digit or a failed read, *stoppedAt is the character index
// counted from the start of the prefix.
boolean iorFromString(Environment *ev, const char *text, IOR *ior, unsigned long *stoppedAt) {
    *ior = {};
    *stoppedAt = 0;
    if (text == nullptr || std::strncmp(text, kPrefix, kPrefixLength) != 0) {
        raise(ev, "MARSHAL");
        return FALSE;
    }
    const char *digits = text + kPrefixLength;
    unsigned long count = std::strlen(digits);
    std::string bytes;
    try {
        bytes.resize(count / 2);
    } catch (const std::bad_alloc &) {
        raise(ev, "NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY);
        return FALSE;
    }
    for (unsigned long i = 0; i < count; ++i) {
        int value = digitValue(digits[i]);
        // An odd digit count fails at its last digit: for "IOR:abc" the c at i = 2 stops with
        // stoppedAt 6.
        if (value < 0 || (i + 1 == count && i % 2 == 0)) {
            *stoppedAt = kPrefixLength + i;
            raise(ev, "MARSHAL");
            return FALSE;
        }
        // Even positions set the high nibble and odd ones OR in the low nibble, so "a5" gives 0xa0
        // then 0xa5.
        bytes[i / 2] = static_cast<char>(i % 2 == 0 ? value << 4 : (bytes[i / 2] | value));
    }
    // The size must fit the long that begin_read takes.
    if (bytes.size() > LONG_MAX) {
        *stoppedAt = kPrefixLength;
        raise(ev, "MARSHAL");
        return FALSE;
    }
    Buffer buffer;
    if (buffer.enc == nullptr) {
        raise(ev, "NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY);
        return FALSE;
    }
    VEQDTrans_Encapsulation *enc = buffer.enc;
    enc->begin_read(ev, reinterpret_cast<octet *>(bytes.data()), static_cast<long>(bytes.size()));
    if (bytes.empty()) {
        *stoppedAt = kPrefixLength;
        raise(ev, "INTERNAL");
        return FALSE;
    }
    if (giopReadIOR(enc, ev, ior, ULONG_MAX))
        return TRUE;
    Environment scratch{};
    *stoppedAt = kPrefixLength + 2 * enc->_get_offset(&scratch);
    return FALSE;
}

} // extern "C"
