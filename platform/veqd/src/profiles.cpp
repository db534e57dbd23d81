// Tagged profiles as the octets of an encapsulated IOR, the form in which
// a registration keeps the profiles of its protocols: the byte-order octet
// and its padding, the type id, then the count and each profile's tag and
// data.
#include "veq.h"
#include "veqd.h"

#include "veqdcdr.h"

#include <cstring>
#include <new>
#include <string>

namespace {

void noMemory(Environment *ev) {
    veqdError(ev, "NO_MEMORY", 30001, VEQD_COMPLETED_NO, "profiles", __LINE__, 0, 0, 0);
}

// The smallest profile in the octets: a tag and an empty data length.
constexpr size_t kSmallestProfile = 8;

} // namespace

extern "C" {

void veqdFreeTaggedProfile(veqdTaggedProfile *profile) {
    if (profile == nullptr)
        return;
    VEQFree(profile->profile_data._buffer);
    VEQFree(profile);
}

octet *veqdTagProfilesToCDR(Environment *ev, const veqdTaggedProfileList *profiles, const char *typeId,
                            unsigned long *length) {
    *length = 0;
    try {
        veqdref::CdrWriter out;
        out.octet1(veqdref::kLittleEndian);
        out.text(typeId != nullptr ? typeId : "");
        unsigned long count = profiles != nullptr && profiles->_buffer != nullptr ? profiles->_length : 0;
        out.ulong4(uint32_t(count));
        for (unsigned long i = 0; i < count; ++i) {
            const veqdTaggedProfile &p = profiles->_buffer[i];
            unsigned long n = p.profile_data._buffer != nullptr ? p.profile_data._length : 0;
            out.ulong4(uint32_t(p.tag));
            out.octets(std::string(reinterpret_cast<const char *>(p.profile_data._buffer), n));
        }
        auto *octets = static_cast<octet *>(VEQMalloc(out.bytes.size()));
        if (octets == nullptr) {
            noMemory(ev);
            return nullptr;
        }
        std::memcpy(octets, out.bytes.data(), out.bytes.size());
        *length = out.bytes.size();
        return octets;
    } catch (const std::bad_alloc &) {
        noMemory(ev);
        return nullptr;
    }
}

veqdTaggedProfile *veqdCDRToTagProfiles(Environment *ev, const octet *octets, unsigned long length,
                                        unsigned long *count) {
    *count = 0;
    veqdref::CdrReader in{octets, octets != nullptr ? size_t(length) : 0};
    in.swap = in.octet1() != veqdref::kLittleEndian;
    in.text(); // the type id
    uint32_t n = in.ulong4();
    if (!in.ok || n > (in.length - in.at) / kSmallestProfile) {
        veqdError(ev, "MARSHAL", 30081, VEQD_COMPLETED_NO, "profiles", __LINE__, 0, 0, 0);
        return nullptr;
    }
    if (n == 0)
        return nullptr;
    auto *list = static_cast<veqdTaggedProfile *>(VEQCalloc(n, sizeof(veqdTaggedProfile)));
    if (list == nullptr) {
        noMemory(ev);
        return nullptr;
    }
    uint32_t made = 0;
    bool ok = true, outOfMemory = false;
    for (; ok && made < n; ++made) {
        veqdTaggedProfile &p = list[made];
        p.tag = in.ulong4();
        uint32_t size = in.ulong4();
        ok = in.need(size);
        if (!ok || size == 0)
            continue;
        p.profile_data._buffer = static_cast<octet *>(VEQMalloc(size));
        ok = p.profile_data._buffer != nullptr;
        if (!ok) {
            outOfMemory = true;
            break;
        }
        std::memcpy(p.profile_data._buffer, in.data + in.at, size);
        p.profile_data._maximum = p.profile_data._length = size;
        in.at += size;
    }
    if (!ok || !in.ok) {
        for (uint32_t i = 0; i < n; ++i)
            VEQFree(list[i].profile_data._buffer);
        VEQFree(list);
        if (outOfMemory)
            noMemory(ev);
        else
            veqdError(ev, "MARSHAL", 30081, VEQD_COMPLETED_NO, "profiles", __LINE__, 0, 0, 0);
        return nullptr;
    }
    *count = n;
    return list;
}

} // extern "C"
