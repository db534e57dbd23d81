// Host facts the library reports: a placeholder host address (it has no
// access to a real one) and the longest path.
#include "vequsys.h"

#include <cstring>

namespace {
constexpr unsigned long kMaxPathLength = 260;
}

extern "C" {

int vequGetAddr(unsigned char address[6]) {
    if (address != nullptr)
        std::memset(address, 0x01, 6);
    return -1;
}

int vequMaxPathLen(unsigned long *length) {
    if (length == nullptr)
        return -1;
    *length = kMaxPathLength;
    return 0;
}

} // extern "C"
