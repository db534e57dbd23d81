// Tagged profiles as the octets of an encapsulated IOR, the form in which
// a registration keeps the profiles of its protocols: the byte-order octet
// and its padding, the type id, then the count and each profile's tag and
// data.
#include "veq.h"
#include "minors.h"
#include "veqd.h"

#include "veqdcdr.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Reports NO_MEMORY, completed NO, for both entry points below.
void noMemory(Environment *ev) {
    veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, "profiles", __LINE__, 0, 0, 0);
}

// The smallest profile in the octets: a tag and an empty data length.
constexpr size_t kSmallestProfile = 8;

} // namespace

namespace veqdref {

// The byte-order octet comes first, then the type id, the profile count, and each profile's tag
// and length-prefixed data. A profile whose length is zero keeps a NULL buffer and length 0.
IorRead readIOR(const unsigned char *octets, size_t length, std::string &typeId, veqdTaggedProfile **list,
                uint32_t *count, size_t *stopped) {
    *list = nullptr;
    *count = 0;
    CdrReader in{octets, length};
    // A read past the end sets truncated and gives Truncated. A bad value within the bytes, such
    // as a type id without its closing NUL, clears only ok and gives Malformed.
    auto failure = [&] {
        // Alignment may have taken the position past the last octet.
        *stopped = in.at < in.length ? in.at : in.length;
        return in.truncated ? IorRead::Truncated : IorRead::Malformed;
    };
    // Any first octet other than kLittleEndian is read as big endian.
    in.swap = in.octet1() != kLittleEndian;
    try {
        // A failure to build the type id string becomes NoMemory; nothing has been allocated yet
        // at that point.
        typeId = in.text();
    } catch (const std::bad_alloc &) {
        return IorRead::NoMemory;
    }
    uint32_t n = in.ulong4();
    if (!in.ok)
        return failure();
    // Each profile takes at least 8 bytes, so with 20 bytes left at most 2 can follow. Dividing
    // instead of multiplying n cannot overflow. The check also stops a false count from driving
    // the VEQCalloc below.
    if (n > (in.length - in.at) / kSmallestProfile) {
        // More profiles than the bytes left could hold.
        in.truncated = true;
        return failure();
    }
    // With no profiles, the result is Ok with *list NULL and *count 0.
    if (n == 0)
        return IorRead::Ok;
    // VEQCalloc zeroes the array, so entries the loop never reaches still hold a NULL buffer when
    // the cleanup below walks all n of them.
    auto *made = static_cast<veqdTaggedProfile *>(VEQCalloc(n, sizeof(veqdTaggedProfile)));
    if (made == nullptr)
        return IorRead::NoMemory;
    bool outOfMemory = false;
    for (uint32_t i = 0; in.ok && i < n; ++i) {
        veqdTaggedProfile &p = made[i];
        p.tag = in.ulong4();
        uint32_t size = in.ulong4();
        // When need fails, it clears in.ok, so this continue ends the loop.
        if (!in.need(size) || size == 0)
            continue;
        p.profile_data._buffer = static_cast<octet *>(VEQMalloc(size));
        if (p.profile_data._buffer == nullptr) {
            outOfMemory = true;
            break;
        }
        std::memcpy(p.profile_data._buffer, in.data + in.at, size);
        p.profile_data._maximum = p.profile_data._length = size;
        // The next tag's ulong4 realigns to a multiple of 4, counted from the start of octets.
        in.at += size;
    }
    if (outOfMemory || !in.ok) {
        for (uint32_t i = 0; i < n; ++i)
            VEQFree(made[i].profile_data._buffer);
        VEQFree(made);
        // A read failure is reported as Truncated or Malformed, with *stopped set.
        return outOfMemory ? IorRead::NoMemory : failure();
    }
    *list = made;
    *count = n;
    return IorRead::Ok;
}

} // namespace veqdref

extern "C" {

// Frees the profile's data and then the record itself; a NULL profile is ignored.
void veqdFreeTaggedProfile(veqdTaggedProfile *profile) {
    if (profile == nullptr)
        return;
    VEQFree(profile->profile_data._buffer);
    VEQFree(profile);
}

// A NULL list or buffer is written as zero profiles, and a NULL type id as an empty one. On
// success the result is a VEQMalloc'd copy with *length set. On failure the result is NULL,
// *length stays 0 and NO_MEMORY is in ev.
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
        // The writer's bytes vanish with it at scope end, so they are copied into memory the
        // caller keeps.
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

// The type id and the stop offset are dropped. NULL octets are read as zero bytes, which fails as
// Truncated and so raises MARSHAL. On any failure the result is NULL with *count 0.
veqdTaggedProfile *veqdCDRToTagProfiles(Environment *ev, const octet *octets, unsigned long length,
                                        unsigned long *count) {
    *count = 0;
    std::string typeId;
    veqdTaggedProfile *list = nullptr;
    uint32_t n = 0;
    size_t stopped = 0;
    veqdref::IorRead read =
        veqdref::readIOR(octets, octets != nullptr ? size_t(length) : 0, typeId, &list, &n, &stopped);
    if (read == veqdref::IorRead::NoMemory)
        noMemory(ev);
    else if (read != veqdref::IorRead::Ok)
        veqdError(ev, "MARSHAL", kBadData, VEQD_COMPLETED_NO, "profiles", __LINE__, 0, 0, 0);
    *count = n;
    return list;
}

} // extern "C"
