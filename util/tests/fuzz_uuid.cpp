// Reads arbitrary text as an identifier: it must never read past the text,
// and a text it accepts must carry exactly what it read, so an identifier
// with the mark writes back as the text in lower case.
#include "vequuuid.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    unsigned char id[16];
    if (veqStringToUUID(text.get(), id) != 0)
        return 0;
    if (std::strlen(text.get()) != VEQ_UUID_TEXT_LENGTH)
        std::abort();
    char back[VEQ_UUID_TEXT_LENGTH + 1];
    bool marked = id[8] == 0x7F && id[9] == 0x00;
    if ((veqUUIDToString(id, back) != nullptr) != marked)
        std::abort();
    if (!marked)
        return 0;
    for (size_t i = 0; i < VEQ_UUID_TEXT_LENGTH; ++i)
        if (back[i] != std::tolower(static_cast<unsigned char>(text[i])))
            std::abort();
    return 0;
}
