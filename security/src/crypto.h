// The one interface through which the security service uses the host's
// cryptographic library: random bytes, keyed hashes and comparisons that
// take the same time whatever the bytes.
#ifndef VEQSEC_CRYPTO_H
#define VEQSEC_CRYPTO_H

#include <cstddef>
#include <cstdint>

namespace veqsec::crypto {

constexpr size_t kHashSize = 32;

// Fills out with bytes of the host's random generator; false when it
// cannot give them.
bool randomBytes(void *out, size_t length);

// HMAC-SHA-256 of data under key into out (kHashSize bytes); false when
// the library fails.
bool keyedHash(const void *key, size_t keyLength, const void *data, size_t length, uint8_t *out);

// Whether the length bytes at a and b are equal, in a time that does not
// depend on where they differ.
bool sameBytes(const void *a, const void *b, size_t length);

// Clears length bytes so that the compiler keeps the clearing.
void forget(void *data, size_t length);

} // namespace veqsec::crypto

#endif
