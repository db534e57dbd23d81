// Writing and reading the authentication data. The reader takes nothing
// for granted: every field is read after the check that it lies inside the
// data.
#include "authdata.h"

#include "veqsec.h"

#include <cstring>

namespace veqsec::authdata {

// Written after every header and required by parse at the same offset.
const uint8_t kMarker[kMarkerSize] = {'V', 'Q', 'A', 'U', 0x01};

namespace {

// High nibble 1 names format 1 and the low nibble must be zero, as parse checks.
constexpr uint8_t kFormatByte = 0x10;

void putLittle(uint8_t *out, uint32_t value) {
    // Least significant byte first: 41 is written as 29 00 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint32_t getWord(const uint8_t *in, bool little) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(in[little ? i : 3 - i]) << (8 * i);
    return value;
}

// The end of the NUL-terminated text at *at, inside [*at, end); NULL when
// the data ends first.
const char *text(const uint8_t *&at, const uint8_t *end) {
    // The search is bounded by end, so nothing past the data is read; when at equals end, the
    // length is 0 and NULL is answered.
    const void *nul = std::memchr(at, 0, size_t(end - at));
    if (nul == nullptr)
        return nullptr;
    const char *found = reinterpret_cast<const char *>(at);
    // Moves at past the NUL so that the next call reads the following text.
    at = static_cast<const uint8_t *>(nul) + 1;
    return found;
}

// The kind is left at its default, Bad, with the given minor code.
Received bad(unsigned long minor) {
    Received r;
    r.minor = minor;
    return r;
}

} // namespace

void writeHeader(uint8_t *out, uint32_t length, uint32_t state) {
    out[0] = kFormatByte;
    // Bytes 1 to 3 are zero, so the format word in network order has only its first byte set.
    out[1] = out[2] = out[3] = 0;
    putLittle(out + 4, length);
    putLittle(out + 8, state);
}

void writeShort(uint8_t *out, uint32_t state) {
    writeHeader(out, kShortSize, state);
    std::memcpy(out + kHeaderSize, kMarker, kMarkerSize);
}

void writeLong(uint8_t *out, const uint8_t *token, const char *user, const char *host) {
    size_t userLength = std::strlen(user), hostLength = std::strlen(host);
    // State 0 has neither bit 1 nor bit 4 set, so parse reads this data as a token.
    writeHeader(out, uint32_t(longSize(userLength, hostLength)), 0);
    std::memcpy(out + kHeaderSize, kMarker, kMarkerSize);
    std::memcpy(out + kRandomAt, token, token::kContextSize);
    uint8_t *at = out + kTextsAt;
    std::memcpy(at, user, userLength + 1);
    at += userLength + 1;
    std::memcpy(at, host, hostLength + 1);
    // The final NUL after the host name is the empty third text, which parse requires as extra.
    at += hostLength + 1;
    *at = 0;
}

Received parse(const uint8_t *data, size_t length) {
    // Anything shorter than the 12-byte header is refused.
    if (data == nullptr || length < kHeaderSize)
        return bad(VEQSEC_ERRCODE_BadDataStream);
    unsigned format = data[0] >> 4;
    // 0x10 gives format 1, read little-endian, and 0x00 gives format 0, read big-endian; 0x20 or
    // 0x11 is refused.
    if (format > 1 || (data[0] & 0x0F) != 0)
        return bad(VEQSEC_ERRCODE_BadByteOrder);
    bool little = format == 1;
    uint32_t total = getWord(data + 4, little);
    // The length word must equal the received length exactly, the data must hold the 17-byte short
    // form, and the marker must match.
    if (total == 0 || total != length || length < kShortSize ||
        std::memcmp(data + kHeaderSize, kMarker, kMarkerSize) != 0)
        return bad(VEQSEC_ERRCODE_BadDataStream);

    Received r;
    r.state = getWord(data + 8, little);
    // A state with bit 1 or bit 4 set, such as 1, 4 or 5, is the peer's short data; states such as
    // 0 or 2 go on as a token.
    if ((r.state & 1) != 0 || (r.state & 4) != 0) {
        r.kind = Received::PeerState;
        return r;
    }
    // Under 33 bytes no token fits, so a 17-byte short form with state 0 is refused without a
    // minor code.
    if (length < kTextsAt) {
        r.kind = Received::Refused;
        return r;
    }
    const uint8_t *at = data + kTextsAt, *end = data + length;
    // Each text is read only after the one before it was found, so a missing NUL anywhere ends in
    // BadDataStream.
    r.user = text(at, end);
    r.host = r.user != nullptr ? text(at, end) : nullptr;
    r.extra = r.host != nullptr ? text(at, end) : nullptr;
    if (r.extra == nullptr)
        return bad(VEQSEC_ERRCODE_BadDataStream);
    r.kind = Received::Token;
    // These pointers point into data and stay valid only while the caller keeps data alive.
    r.random = data + kRandomAt;
    r.binding = data + kBindingAt;
    return r;
}

} // namespace veqsec::authdata
