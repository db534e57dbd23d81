// Identifiers of 16 bytes and their text form. Bytes 0-9 come from the
// clock, a process-wide count and the process id; bytes 10-15 from the
// operating system's random source, so two processes that share a count
// plus process id in one millisecond, or a later process that reuses a
// process id, still make different identifiers.
#include "vequuuid.h"
#include "vequsys.h"

#include "veq.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kMark0 = 0x7F;
constexpr unsigned char kMark1 = 0x00;
constexpr char kDigits[] = "0123456789abcdef";

// Positions of the dashes in the text form; the rest are hex digits.
constexpr bool isDash(int position) {
    return position == 8 || position == 17 || position == 20 || position == 23;
}

uint32_t g_count = 0; // guarded by the kernel's critical section

bool randomBytes(unsigned char *out, size_t size) {
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" {

int veqCreateUUID(unsigned char uuid[16]) {
    if (uuid == nullptr)
        return 1;
    int second = 0, milliseconds = 0;
    vequGetTime(&second, &milliseconds);
    veqStartCriticalSection();
    uint32_t count = ++g_count;
    veqEndCriticalSection();

    unsigned char made[16] = {};
    uint32_t sum = static_cast<uint32_t>(second) + count + static_cast<uint32_t>(getpid());
    uint32_t ms = static_cast<uint32_t>(milliseconds);
    std::memcpy(made, &sum, 4);
    std::memcpy(made + 4, &ms, 4);
    made[8] = kMark0;
    made[9] = kMark1;
    if (!randomBytes(made + 10, 6))
        return 1;
    std::memcpy(uuid, made, 16);
    return 0;
}

char *veqUUIDToString(const unsigned char uuid[16], char *text) {
    if (uuid == nullptr || text == nullptr || uuid[8] != kMark0 || uuid[9] != kMark1)
        return nullptr;
    char *out = text;
    for (int i = 0; i < 16; ++i) {
        if (isDash(static_cast<int>(out - text)))
            *out++ = '-';
        *out++ = kDigits[uuid[i] >> 4];
        *out++ = kDigits[uuid[i] & 0xF];
    }
    *out = '\0';
    return text;
}

int veqStringToUUID(const char *text, unsigned char uuid[16]) {
    if (text == nullptr || uuid == nullptr)
        return 1;
    // Measured first, so a short text is never read past its end.
    if (strnlen(text, VEQ_UUID_TEXT_LENGTH + 1) != VEQ_UUID_TEXT_LENGTH)
        return 1;
    unsigned char read[16];
    int byte = 0;
    for (int pos = 0; pos < VEQ_UUID_TEXT_LENGTH;) {
        if (isDash(pos)) {
            if (text[pos] != '-')
                return 1;
            ++pos;
            continue;
        }
        int high = hexValue(text[pos]);
        int low = hexValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return 1;
        read[byte++] = static_cast<unsigned char>(high << 4 | low);
        pos += 2;
    }
    std::memcpy(uuid, read, 16);
    return 0;
}

int veqCompareUUIDStrings(const char *a, const char *b) { return std::strcmp(a, b); }

} // extern "C"
