// Identifiers: the address of a text pointer. An id made here is one block,
// the pointer followed by its text, so a single VEQFree releases it.
#include "veq.h"

#include <cstring>

extern "C" {

veqId VEQLINK veqIdFromString(const char *text) {
    if (!text)
        return nullptr;
    size_t length = std::strlen(text) + 1;
    auto *block = static_cast<char *>(VEQMalloc(sizeof(char *) + length));
    if (!block)
        return nullptr;
    char *copy = block + sizeof(char *);
    std::memcpy(copy, text, length);
    std::memcpy(block, &copy, sizeof copy);
    return reinterpret_cast<veqId>(block);
}

char *VEQLINK veqStringFromId(veqId id) { return id ? *id : nullptr; }

int VEQLINK veqCompareIds(veqId a, veqId b) {
    if (a == b)
        return 1;
    if (!a || !b)
        return 0;
    if (*a == *b)
        return 1;
    return *a && *b && std::strcmp(*a, *b) == 0;
}

} // extern "C"
