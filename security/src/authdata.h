// The authentication data carried as the principal of requests. Every form
// opens with a 12-byte header: a format word in network order (first byte
// 0x10: format 1, its length and state words little-endian; format 0 has
// them big-endian), the total length and a state word. The short form adds
// the library's 5-byte marker (17 bytes); the long form, a client's first
// request on a session, adds after the marker R (8 bytes), the binding of R
// to the user (8 bytes), the user name, the host name and an empty text,
// each ended by NUL: 36 bytes beside the two names.
#ifndef VEQSEC_AUTHDATA_H
#define VEQSEC_AUTHDATA_H

#include "token.h"

#include <cstddef>
#include <cstdint>

namespace veqsec::authdata {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMarkerSize = 5;
constexpr size_t kShortSize = kHeaderSize + kMarkerSize;
constexpr size_t kRandomAt = kShortSize;
constexpr size_t kBindingAt = kRandomAt + token::kRandomSize;
constexpr size_t kTextsAt = kBindingAt + token::kBindingSize;
// The header and token that a context hands out (no marker).
constexpr size_t kContextTokenAt = kHeaderSize;

extern const uint8_t kMarker[kMarkerSize];

// The size of a long form with names of these lengths.
constexpr size_t longSize(size_t user, size_t host) { return kTextsAt + user + 1 + host + 1 + 1; }

// The header: format 1, length and state as little-endian words.
void writeHeader(uint8_t *out, uint32_t length, uint32_t state);
// The short form with this state (kShortSize bytes).
void writeShort(uint8_t *out, uint32_t state);
// The long form (longSize bytes) of a session token's first 16 bytes.
void writeLong(uint8_t *out, const uint8_t *token, const char *user, const char *host);

// What received data says.
struct Received {
    enum Kind {
        Bad,       // refused with the minor code in minor
        Refused,   // refused without an exception: too short for a token
        PeerState, // short data whose state says what the peer sends
        Token      // a long form's fields, still to be verified
    } kind = Bad;
    unsigned long minor = 0;
    uint32_t state = 0;
    const uint8_t *random = nullptr;  // kRandomSize bytes
    const uint8_t *binding = nullptr; // token::kBindingSize bytes
    const char *user = nullptr, *host = nullptr, *extra = nullptr;
};

// Reads length bytes of received data. Every text it answers ends inside
// the data.
Received parse(const uint8_t *data, size_t length);

} // namespace veqsec::authdata

#endif
