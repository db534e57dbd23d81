// Text read as an "IOR:" string: it is refused with the reader's own
// exceptions and a zeroed IOR, or read, written back and read again to the
// same IOR; no block is larger than a small multiple of the text (eight
// bytes of an empty profile, sixteen digits, become one 40-byte record).
#include "iorstring.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void *(*realMalloc)(size_t);
size_t cap;

void *cappedMalloc(size_t size) {
    if (size > cap)
        std::abort();
    return realMalloc(size);
}

bool sameProfiles(const TaggedProfileList &a, const TaggedProfileList &b) {
    if (a._length != b._length)
        return false;
    for (unsigned long i = 0; i < a._length; ++i) {
        const _IDL_SEQUENCE_octet &x = a._buffer[i].profile_data;
        const _IDL_SEQUENCE_octet &y = b._buffer[i].profile_data;
        if (a._buffer[i].tag != b._buffer[i].tag || x._length != y._length ||
            (x._length != 0 && std::memcmp(x._buffer, y._buffer, x._length) != 0))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    Environment ev{};
    IOR ior{};
    unsigned long stopped = 0;
    cap = 4 * text.size() + 64;
    realMalloc = VEQMalloc;
    VEQMalloc = cappedMalloc;
    boolean ok = iorFromString(&ev, text.c_str(), &ior, &stopped);
    VEQMalloc = realMalloc;
    if (!ok) {
        std::string id = ev._major != NO_EXCEPTION ? veqExceptionId(&ev) : "";
        if ((id != "::StExcep::MARSHAL" && id != "::StExcep::INTERNAL" && id != "::StExcep::NO_MEMORY") ||
            ior.type_id != nullptr || ior.profiles._buffer != nullptr || stopped > std::strlen(text.c_str()))
            std::abort();
        veqExceptionFree(&ev);
        return 0;
    }
    char *again = nullptr;
    IOR back{};
    if (!iorToString(&ev, &ior, &again) || !iorFromString(&ev, again, &back, &stopped) ||
        std::strcmp(ior.type_id, back.type_id) != 0 || !sameProfiles(ior.profiles, back.profiles))
        std::abort();
    VEQFree(again);
    giopFreeIOR(&back);
    giopFreeIOR(&ior);
    return 0;
}
