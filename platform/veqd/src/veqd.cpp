// The core's directory and settings, as the utility library finds them, and
// the process's anchor block.
#include "veq.h"
#include "veqd.h"

#include "vequtenv.h"

#include <cstring>

extern "C" {

char *veqdPathGet(Environment *, char *buffer) {
    vequtgetpath(buffer);
    return buffer;
}

char *veqdGetenv(const char *name) { return vequtgetshellenv(name, "[veqd]"); }

veqdAnchorBlock *veqdGetAnchorBlock(void) {
    static veqdAnchorBlock block;
    return &block;
}

char *veqdCopyText(const char *text) {
    if (text == nullptr)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

} // extern "C"
