// Byte order of the transports: items of arrays reversed in place, and the
// 16- and 32-bit words of the network.
#include "veqdcomm.h"

#include <bit>
#include <cstring>

namespace {

uint16_t reversed(uint16_t word) {
    return __builtin_bswap16(word);
}
uint32_t reversed(uint32_t word) {
    return __builtin_bswap32(word);
}
uint64_t reversed(uint64_t word) {
    return __builtin_bswap64(word);
}

// Items are copied in and out, so they need no alignment.
template <typename Word> void swapItems(void *items, unsigned long count) {
    auto *at = static_cast<unsigned char *>(items);
    for (unsigned long i = 0; i < count; ++i, at += sizeof(Word)) {
        Word word;
        std::memcpy(&word, at, sizeof word);
        word = reversed(word);
        std::memcpy(at, &word, sizeof word);
    }
}

} // namespace

extern "C" {

void swapItems2(void *items, unsigned long count) {
    swapItems<uint16_t>(items, count);
}
void swapItems4(void *items, unsigned long count) {
    swapItems<uint32_t>(items, count);
}
void swapItems8(void *items, unsigned long count) {
    swapItems<uint64_t>(items, count);
}

void swapArray(void *items, unsigned long count, unsigned long size) {
    switch (size) {
    case 2:
        swapItems2(items, count);
        break;
    case 4:
        swapItems4(items, count);
        break;
    case 8:
        swapItems8(items, count);
        break;
    default:
        break;
    }
}

uint32_t hostToNet32(uint32_t value) {
    return std::endian::native == std::endian::little ? reversed(value) : value;
}

uint16_t hostToNet16(uint16_t value) {
    return std::endian::native == std::endian::little ? reversed(value) : value;
}

} // extern "C"
