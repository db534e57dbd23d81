// Session tokens and server keys. A token is 17 bytes: R combined with the
// target server's id, then the first 8 bytes of HMAC-SHA-256 under the
// server key of R, the user name and its NUL, the host name and its NUL,
// then a NUL. R is 8 random characters. Only the centre and the target
// server know the key, so a token proves to the server that the centre
// checked that user, on that host, for it, and tells the client nothing of
// the key.
#ifndef VEQSEC_TOKEN_H
#define VEQSEC_TOKEN_H

#include <cstddef>
#include <cstdint>

namespace veqsec::token {

constexpr size_t kRandomSize = 8;  // R, and a server key
constexpr size_t kBindingSize = 8; // what is kept of the keyed hash
constexpr size_t kContextSize = kRandomSize + kBindingSize;
constexpr size_t kTokenSize = kContextSize + 1;
// The longest user name and password the centre takes.
constexpr size_t kMaxCredential = 39;

// n characters drawn uniformly from the 92 printable characters of the
// library's table; false when the random generator fails.
bool randomCharacters(char *out, size_t n);

// out = in combined by XOR with id repeated to length bytes (id not
// empty); out and in may be the same.
void mask(uint8_t *out, const uint8_t *in, size_t length, const char *id);

// The binding of R to user and host under key (a server key, not empty).
bool binding(const char *key, const uint8_t *random, const char *user, const char *host, uint8_t *out);

} // namespace veqsec::token

#endif
