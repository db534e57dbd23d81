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

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kMark0 = 0x7F;
constexpr unsigned char kMark1 = 0x00;
constexpr char kDigits[] = "0123456789abcdef";

// Where each byte's two digits stand in the text form, and the dashes.
constexpr int kDigitsAt[16] = {0, 2, 4, 6, 9, 11, 13, 15, 18, 21, 24, 26, 28, 30, 32, 34};
constexpr int kDashesAt[4] = {8, 17, 20, 23};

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

// Value of each byte as a hex digit of either case, -1 for the rest.
constexpr auto kHexValue = [] {
    std::array<signed char, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 10; ++i)
        v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i)
        v['a' + i] = v['A' + i] = static_cast<signed char>(10 + i);
    return v;
}();

int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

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
    for (int i = 0; i < 16; ++i) {
        text[kDigitsAt[i]] = kDigits[uuid[i] >> 4];
        text[kDigitsAt[i] + 1] = kDigits[uuid[i] & 0xF];
    }
    for (int at : kDashesAt)
        text[at] = '-';
    text[VEQ_UUID_TEXT_LENGTH] = '\0';
    return text;
}

int veqStringToUUID(const char *text, unsigned char uuid[16]) {
    if (text == nullptr || uuid == nullptr)
        return 1;
    // Measured first, so a short text is never read past its end.
    if (strnlen(text, VEQ_UUID_TEXT_LENGTH + 1) != VEQ_UUID_TEXT_LENGTH)
        return 1;
    for (int at : kDashesAt)
        if (text[at] != '-')
            return 1;
    unsigned char read[16];
    for (int i = 0; i < 16; ++i) {
        int high = hexValue(text[kDigitsAt[i]]);
        int low = hexValue(text[kDigitsAt[i] + 1]);
        if (high < 0 || low < 0)
            return 1;
        read[i] = static_cast<unsigned char>(high << 4 | low);
    }
    std::memcpy(uuid, read, 16);
    return 0;
}

int veqCompareUUIDStrings(const char *a, const char *b) { return std::strcmp(a, b); }

} // extern "C"
