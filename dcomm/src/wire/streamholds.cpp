// The table of the stream classes that can tell how many bytes they hold:
// filled while the library loads, read only afterwards.
#include "streamholds.h"

#include <vector>

namespace {

struct Registered {
    VEQClass *const *cls;
    BytesLeftCheck check;
};

// Made on first use, so registrations from any source's initialiser find it.
std::vector<Registered> &registered() {
    static std::vector<Registered> table;
    return table;
}

} // namespace

namespace dcomm {

void registerBytesLeft(VEQClass *const *cls, BytesLeftCheck check) {
    registered().push_back({cls, check});
}

BytesLeftCheck registeredBytesLeft(VEQDTrans_OptimizedStreamIO *stream) {
    if (stream == nullptr)
        return nullptr;
    for (const Registered &entry : registered())
        if (*entry.cls != nullptr && stream->veqIsA(*entry.cls))
            return entry.check;
    return nullptr;
}

} // namespace dcomm
