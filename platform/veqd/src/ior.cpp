// IOR records, IIOP profile bodies and the object keys of the stand-in's
// server: enough of object references for the communications to write one
// and find the object again from what they read.
#include "veq.h"
#include "minors.h"
#include "veqd.h"

#include "veqdcdr.h"
#include "veqdref.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <string>

namespace {

// Copies type ids into blocks that veqdFreeIOR later frees with VEQFree.
constexpr auto copyText = veqdCopyText;

} // namespace

namespace veqdref {

// Fills to with a new VEQMalloc block holding bytes, with length and maximum both set to its size.
// Empty bytes leave the sequence {0, 0, NULL} and still count as success. The answer is false only
// when the allocation fails, and to is then left empty.
bool copyOctets(const std::string &bytes, _IDL_SEQUENCE_octet *to) {
    *to = {0, 0, nullptr};
    if (bytes.empty())
        return true;
    auto *block = static_cast<octet *>(VEQMalloc(bytes.size()));
    if (block == nullptr)
        return false;
    std::memcpy(block, bytes.data(), bytes.size());
    *to = {bytes.size(), bytes.size(), block};
    return true;
}

// Makes a deep copy: a new record, a new type id and a new profile list, with each profile's
// octets in a block of its own, so the copy outlives ior and is freed with veqdFreeIOR. A NULL
// type id stays NULL, and a list with a NULL buffer copies as empty. Any failed allocation frees
// the partial copy and answers NULL; the entries not yet reached still hold the NULL buffers
// VEQCalloc left.
veqdIOR *copyIOR(const veqdIOR *ior) {
    auto *copy = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
    if (copy == nullptr)
        return nullptr;
    bool ok = ior->type_id == nullptr || (copy->type_id = copyText(ior->type_id)) != nullptr;
    unsigned long count = ior->profiles._buffer != nullptr ? ior->profiles._length : 0;
    if (ok && count > 0) {
        copy->profiles._buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(count, sizeof(veqdTaggedProfile)));
        ok = copy->profiles._buffer != nullptr;
        // The length is set only together with a buffer, so veqdFreeIOR never walks a list it
        // cannot index.
        if (ok)
            copy->profiles._maximum = copy->profiles._length = count;
    }
    for (unsigned long i = 0; ok && i < count; ++i) {
        const veqdTaggedProfile &from = ior->profiles._buffer[i];
        veqdTaggedProfile &to = copy->profiles._buffer[i];
        to.tag = from.tag;
        // A profile with no buffer copies as empty octets, whatever its length field says.
        unsigned long n = from.profile_data._buffer != nullptr ? from.profile_data._length : 0;
        ok = copyOctets(std::string(reinterpret_cast<const char *>(from.profile_data._buffer), n),
                        &to.profile_data);
    }
    if (!ok) {
        veqdFreeIOR(copy);
        return nullptr;
    }
    return copy;
}

// True when a record has neither profiles nor a type id, like the one object_to_ior makes for a
// NULL reference; such a record stands for no object.
bool emptyIOR(const veqdIOR *ior) {
    return (ior->profiles._buffer == nullptr || ior->profiles._length == 0) &&
           (ior->type_id == nullptr || ior->type_id[0] == '\0');
}

// Lays out a profile body in CDR: the byte-order octet, the version, the host text, the port, and
// the key as counted octets. The body is always written little-endian, and its first octet flags
// that.
std::string profileBody(const std::string &host, unsigned short port, const std::string &key) {
    CdrWriter body;
    body.octet1(kLittleEndian);
    body.octet1(1); // IIOP 1.0
    body.octet1(0);
    body.text(host);
    body.ushort2(port);
    body.octets(key);
    return body.bytes;
}

// Reads what profileBody writes, in either byte order: a first octet other than kLittleEndian
// makes the reader swap. The two version octets are skipped without being checked. The answer is
// the reader's ok flag, and host, port and key may hold partial values when it is false.
bool readProfileBody(const unsigned char *data, size_t length, std::string &host, unsigned short &port,
                     std::string &key) {
    CdrReader in{data, length};
    in.swap = in.octet1() != kLittleEndian;
    in.octet1();
    in.octet1();
    host = in.text();
    port = in.ushort2();
    key = in.take(in.ulong4());
    return in.ok;
}

// Makes a one-profile IOR. The profile points into the local body, and copyIOR duplicates it, so
// nothing in the result refers to this frame. A NULL typeId becomes an empty type id.
veqdIOR *makeIOR(const char *typeId, const std::string &host, unsigned short port, const std::string &key) {
    std::string body = profileBody(host, port, key);
    veqdTaggedProfile profile{VEQD_TAG_INTERNET_IOP, {}, nullptr};
    profile.profile_data = {body.size(), body.size(), reinterpret_cast<octet *>(body.data())};
    veqdIOR source{const_cast<char *>(typeId != nullptr ? typeId : ""), {1, 1, &profile}};
    return copyIOR(&source);
}

// Takes the key from the first IIOP profile that has data and passes over every other tag. If that
// profile does not read, the answer is false, and later profiles are not tried.
bool keyOf(const veqdIOR *ior, std::string &key) {
    unsigned long count = ior->profiles._buffer != nullptr ? ior->profiles._length : 0;
    for (unsigned long i = 0; i < count; ++i) {
        const veqdTaggedProfile &profile = ior->profiles._buffer[i];
        if (profile.tag != VEQD_TAG_INTERNET_IOP || profile.profile_data._buffer == nullptr)
            continue;
        std::string host;
        unsigned short port = 0;
        return readProfileBody(profile.profile_data._buffer, profile.profile_data._length, host, port, key);
    }
    return false;
}

// Builds a local object's key: the server id, a zero byte, then objectId. With server id "s1" and
// id "7", the key is the four bytes s, 1, zero, 7.
std::string localKey(const std::string &objectId) {
    return std::string(veqdServerId()) + '\0' + objectId;
}

// Reverses localKey: it answers true only for a key that starts with this server's id followed by
// a zero byte. objectId then views the rest of the key's own bytes, so it must not outlive key.
bool localObjectId(const _IDL_SEQUENCE_octet *key, std::string_view &objectId) {
    if (key == nullptr || key->_buffer == nullptr)
        return false;
    // Asked of every request: the server id, a C string fixed once made, is
    // measured once, and the key's first zero byte must follow it.
    static const std::string_view server = veqdServerId();
    std::string_view bytes(reinterpret_cast<const char *>(key->_buffer), key->_length);
    // The length test comes first so that bytes[server.size()] is in range; a key exactly as long
    // as the id is refused.
    if (bytes.size() <= server.size() || bytes[server.size()] != '\0' || !bytes.starts_with(server))
        return false;
    objectId = bytes.substr(server.size() + 1);
    return true;
}

} // namespace veqdref

extern "C" {

// Frees the type id, each profile's octets, the list, then the record itself; NULL does nothing.
void veqdFreeIOR(veqdIOR *ior) {
    if (ior == nullptr)
        return;
    VEQFree(ior->type_id);
    if (ior->profiles._buffer != nullptr) {
        for (unsigned long i = 0; i < ior->profiles._length; ++i)
            VEQFree(ior->profiles._buffer[i].profile_data._buffer);
        VEQFree(ior->profiles._buffer);
    }
    VEQFree(ior);
}

// Answers the bytes of key up to its first zero byte as a new VEQMalloc text; for a local key this
// is the server id. A NULL key, or one with no zero byte, answers NULL. A failed allocation also
// answers NULL and raises nothing.
char *veqdExtractUUID(Environment *, const _IDL_SEQUENCE_octet *key) {
    if (key == nullptr || key->_buffer == nullptr)
        return nullptr;
    const auto *bytes = reinterpret_cast<const char *>(key->_buffer);
    const void *zero = std::memchr(bytes, '\0', key->_length);
    if (zero == nullptr)
        return nullptr;
    size_t length = static_cast<size_t>(static_cast<const char *>(zero) - bytes);
    auto *id = static_cast<char *>(VEQMalloc(length + 1));
    if (id != nullptr) {
        std::memcpy(id, bytes, length);
        id[length] = '\0';
    }
    return id;
}

namespace {

constexpr char kIorPrefix[] = "IOR:";
constexpr size_t kIorPrefixLength = sizeof kIorPrefix - 1;

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Records where reading stopped, when the caller asked for it, and raises the named exception with
// completion NO. Only a name beginning with N (NO_MEMORY) gets kNoMemory; MARSHAL and INTERNAL get
// kBadData.
void refuse(Environment *ev, const char *name, unsigned long *stoppedAt, size_t at) {
    if (stoppedAt != nullptr)
        *stoppedAt = at;
    veqdError(ev, name, name[0] == 'N' ? kNoMemory : kBadData, VEQD_COMPLETED_NO, "ior", __LINE__, 0, 0, 0);
}

} // namespace

// Renders the CDR form of the profiles and type id as "IOR:" followed by two lowercase hex digits
// per byte, high half first, so the byte 0x3A becomes "3a". The text is a new VEQMalloc block, and
// a NULL from the encoder is passed straight through.
char *veqdIORToString(Environment *ev, const veqdIOR *ior) {
    static const char digits[] = "0123456789abcdef";
    unsigned long length = 0;
    octet *bytes = veqdTagProfilesToCDR(ev, &ior->profiles, ior->type_id, &length);
    if (bytes == nullptr)
        return nullptr;
    auto *text = static_cast<char *>(VEQMalloc(kIorPrefixLength + 2 * length + 1));
    if (text == nullptr) {
        VEQFree(bytes);
        refuse(ev, "NO_MEMORY", nullptr, 0);
        return nullptr;
    }
    std::memcpy(text, kIorPrefix, kIorPrefixLength);
    char *at = text + kIorPrefixLength;
    for (unsigned long i = 0; i < length; ++i) {
        *at++ = digits[bytes[i] >> 4];
        *at++ = digits[bytes[i] & 0xF];
    }
    *at = '\0';
    VEQFree(bytes);
    return text;
}

// Parses what veqdIORToString writes, accepting digits of either case. stoppedAt, when given,
// counts characters of text with the prefix included, and it stays 0 for a missing prefix or a
// lack of memory.
veqdIOR *veqdIORFromString(Environment *ev, const char *text, unsigned long *stoppedAt) {
    if (stoppedAt != nullptr)
        *stoppedAt = 0;
    if (text == nullptr || std::strncmp(text, kIorPrefix, kIorPrefixLength) != 0) {
        refuse(ev, "MARSHAL", stoppedAt, 0);
        return nullptr;
    }
    // The digits become a block of half their number; the reader then
    // takes no more memory than the bytes it has read.
    const char *digits = text + kIorPrefixLength;
    size_t count = std::strlen(digits);
    std::string bytes;
    try {
        bytes.resize(count / 2);
    } catch (const std::bad_alloc &) {
        refuse(ev, "NO_MEMORY", stoppedAt, 0);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        int value = digitValue(digits[i]);
        // An odd count of digits is refused at its last digit: for "IOR:abc" the check fires at i
        // = 2, and stoppedAt becomes 4 + 2 = 6.
        if (value < 0 || (i + 1 == count && i % 2 == 0)) {
            refuse(ev, "MARSHAL", stoppedAt, kIorPrefixLength + i);
            return nullptr;
        }
        // An even position sets the high half, and the odd position after it ORs in the low half:
        // "3a" gives 0x30, then 0x3a.
        bytes[i / 2] = static_cast<char>(i % 2 == 0 ? value << 4 : (bytes[i / 2] | value));
    }
    std::string typeId;
    veqdTaggedProfile *list = nullptr;
    uint32_t profiles = 0;
    size_t stopped = 0;
    // readIOR reports where it stopped as a byte offset. Doubling that and adding the prefix
    // length gives the character position, so a stop at byte 5 is reported at 14.
    switch (veqdref::readIOR(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), typeId, &list,
                             &profiles, &stopped)) {
    case veqdref::IorRead::Ok:
        break;
    case veqdref::IorRead::Truncated:
        refuse(ev, "INTERNAL", stoppedAt, kIorPrefixLength + 2 * stopped);
        return nullptr;
    case veqdref::IorRead::Malformed:
        refuse(ev, "MARSHAL", stoppedAt, kIorPrefixLength + 2 * stopped);
        return nullptr;
    case veqdref::IorRead::NoMemory:
        refuse(ev, "NO_MEMORY", stoppedAt, 0);
        return nullptr;
    }
    // From here this function owns the profile list readIOR made: the list goes into the new
    // record, or it is freed with its octets on failure.
    auto *ior = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
    if (ior != nullptr)
        ior->type_id = copyText(typeId.c_str());
    if (ior == nullptr || ior->type_id == nullptr) {
        VEQFree(ior);
        for (uint32_t i = 0; i < profiles; ++i)
            VEQFree(list[i].profile_data._buffer);
        VEQFree(list);
        refuse(ev, "NO_MEMORY", stoppedAt, 0);
        return nullptr;
    }
    ior->profiles = {profiles, profiles, list};
    return ior;
}

} // extern "C"
