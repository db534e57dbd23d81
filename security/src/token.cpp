// Random characters, the masking of texts with a server id, and the keyed
// binding of a session's random characters to its user and host.
#include "token.h"

#include "crypto.h"

#include <cstring>
#include <string>

namespace veqsec::token {

namespace {

// Printable characters without the blank, '#' (which ends an object name
// in the registry) and '\\'.
constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "!\"$%&'()*+,-./:;<=>?@[]^_`{|}~";
constexpr unsigned kCount = sizeof kCharacters - 1;
static_assert(kCount == 92);
// The largest multiple of kCount that a byte can hold: bytes above it are
// drawn again, so that every character is as likely as the others.
constexpr unsigned kFair = 256 / kCount * kCount;

} // namespace

bool randomCharacters(char *out, size_t n) {
    size_t made = 0;
    uint8_t bytes[32];
    while (made < n) {
        if (!crypto::randomBytes(bytes, sizeof bytes))
            return false;
        for (uint8_t byte : bytes) {
            if (byte < kFair && made < n)
                out[made++] = kCharacters[byte % kCount];
        }
    }
    crypto::forget(bytes, sizeof bytes);
    return true;
}

void mask(uint8_t *out, const uint8_t *in, size_t length, const char *id) {
    size_t idLength = std::strlen(id);
    for (size_t i = 0; i < length; ++i)
        out[i] = uint8_t(in[i] ^ uint8_t(id[i % idLength]));
}

bool binding(const char *key, const uint8_t *random, const char *user, const char *host, uint8_t *out) {
    std::string message(reinterpret_cast<const char *>(random), kRandomSize);
    message.append(user, std::strlen(user) + 1);
    message.append(host, std::strlen(host) + 1);
    uint8_t hash[crypto::kHashSize];
    bool made = crypto::keyedHash(key, std::strlen(key), message.data(), message.size(), hash);
    if (made)
        std::memcpy(out, hash, kBindingSize);
    crypto::forget(hash, sizeof hash);
    return made;
}

} // namespace veqsec::token
