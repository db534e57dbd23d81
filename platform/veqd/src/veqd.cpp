// The core's directory and settings, as the utility library finds them, the
// process's anchor block, copies of texts and network byte order.
#include "veq.h"
#include "veqd.h"

#include "vequtenv.h"

#include <arpa/inet.h>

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

uint32_t veqd_htonl(uint32_t value) { return htonl(value); }

} // extern "C"
