// The host's cryptographic library behind the security service's own
// interface.
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

namespace veqsec::crypto {

// RAND_bytes takes an int length, so a length above INT_MAX is refused rather than cut; success is
// only RAND_bytes answering 1.
bool randomBytes(void *out, size_t length) {
    return length <= size_t(INT_MAX) && RAND_bytes(static_cast<unsigned char *>(out), int(length)) == 1;
}

bool keyedHash(const void *key, size_t keyLength, const void *data, size_t length, uint8_t *out) {
    if (keyLength > size_t(INT_MAX))
        return false;
    unsigned int written = 0;
    // HMAC answers null on failure. Checking written against kHashSize means true always comes
    // with a full hash in out.
    return HMAC(EVP_sha256(), key, int(keyLength), static_cast<const unsigned char *>(data), length, out,
                &written) != nullptr &&
           written == kHashSize;
}

// CRYPTO_memcmp answers 0 only when all length bytes match.
bool sameBytes(const void *a, const void *b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

void forget(void *data, size_t length) { OPENSSL_cleanse(data, length); }

} // namespace veqsec::crypto
