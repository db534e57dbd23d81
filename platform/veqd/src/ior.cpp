// IOR records, IIOP profile bodies and the object keys of the stand-in's
// server: enough of object references for the communications to write one
// and find the object again from what they read.
#include "veq.h"
#include "veqd.h"

#include "veqdcdr.h"
#include "veqdref.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr auto copyText = veqdCopyText;

} // namespace

namespace veqdref {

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

veqdIOR *copyIOR(const veqdIOR *ior) {
    auto *copy = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
    if (copy == nullptr)
        return nullptr;
    bool ok = ior->type_id == nullptr || (copy->type_id = copyText(ior->type_id)) != nullptr;
    unsigned long count = ior->profiles._buffer != nullptr ? ior->profiles._length : 0;
    if (ok && count > 0) {
        copy->profiles._buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(count, sizeof(veqdTaggedProfile)));
        ok = copy->profiles._buffer != nullptr;
        if (ok)
            copy->profiles._maximum = copy->profiles._length = count;
    }
    for (unsigned long i = 0; ok && i < count; ++i) {
        const veqdTaggedProfile &from = ior->profiles._buffer[i];
        veqdTaggedProfile &to = copy->profiles._buffer[i];
        to.tag = from.tag;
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

bool emptyIOR(const veqdIOR *ior) {
    return (ior->profiles._buffer == nullptr || ior->profiles._length == 0) &&
           (ior->type_id == nullptr || ior->type_id[0] == '\0');
}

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

veqdIOR *makeIOR(const char *typeId, const std::string &host, unsigned short port, const std::string &key) {
    std::string body = profileBody(host, port, key);
    veqdTaggedProfile profile{VEQD_TAG_INTERNET_IOP, {}, nullptr};
    profile.profile_data = {body.size(), body.size(), reinterpret_cast<octet *>(body.data())};
    veqdIOR source{const_cast<char *>(typeId != nullptr ? typeId : ""), {1, 1, &profile}};
    return copyIOR(&source);
}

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

std::string localKey(const std::string &objectId) {
    return std::string(veqdServerId()) + '\0' + objectId;
}

bool localObjectId(const _IDL_SEQUENCE_octet *key, std::string &objectId) {
    if (key == nullptr || key->_buffer == nullptr)
        return false;
    std::string bytes(reinterpret_cast<const char *>(key->_buffer), key->_length);
    size_t zero = bytes.find('\0');
    if (zero == std::string::npos || bytes.compare(0, zero, veqdServerId()) != 0 ||
        zero != std::strlen(veqdServerId()))
        return false;
    objectId = bytes.substr(zero + 1);
    return true;
}

std::string iorText(const veqdIOR *ior) {
    static const char digits[] = "0123456789abcdef";
    try {
        CdrWriter out;
        out.octet1(kLittleEndian);
        out.text(ior->type_id != nullptr ? ior->type_id : "");
        unsigned long count = ior->profiles._buffer != nullptr ? ior->profiles._length : 0;
        out.ulong4(static_cast<uint32_t>(count));
        for (unsigned long i = 0; i < count; ++i) {
            const veqdTaggedProfile &profile = ior->profiles._buffer[i];
            out.ulong4(static_cast<uint32_t>(profile.tag));
            unsigned long n = profile.profile_data._buffer != nullptr ? profile.profile_data._length : 0;
            out.octets(std::string(reinterpret_cast<const char *>(profile.profile_data._buffer), n));
        }
        std::string text = "IOR:";
        text.reserve(4 + 2 * out.bytes.size());
        for (unsigned char byte : out.bytes) {
            text.push_back(digits[byte >> 4]);
            text.push_back(digits[byte & 0xF]);
        }
        return text;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

veqdIOR *iorFromText(const char *text) {
    if (text == nullptr || std::strncmp(text, "IOR:", 4) != 0)
        return nullptr;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const char *digits = text + 4;
    size_t count = std::strlen(digits);
    if (count == 0 || count % 2 != 0)
        return nullptr;
    std::string bytes;
    try {
        bytes.resize(count / 2);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i += 2) {
        int high = digit(digits[i]), low = digit(digits[i + 1]);
        if (high < 0 || low < 0)
            return nullptr;
        bytes[i / 2] = static_cast<char>(high << 4 | low);
    }
    CdrReader in{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()};
    in.swap = in.octet1() != kLittleEndian;
    uint32_t idLength = in.ulong4();
    if (idLength == 0 || !in.need(idLength) || in.data[in.at + idLength - 1] != '\0')
        return nullptr;
    std::string typeId(reinterpret_cast<const char *>(in.data + in.at), idLength - 1);
    in.at += idLength;
    uint32_t profiles = in.ulong4();
    // Each profile takes at least its two 4-byte counts.
    if (!in.ok || profiles > (in.length - in.at) / 8)
        return nullptr;
    veqdIOR source{const_cast<char *>(typeId.c_str()), {0, 0, nullptr}};
    std::unique_ptr<veqdTaggedProfile[]> list;
    try {
        list.reset(new veqdTaggedProfile[profiles ? profiles : 1]);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    for (uint32_t i = 0; i < profiles; ++i) {
        list[i].tag = in.ulong4();
        uint32_t length = in.ulong4();
        if (!in.need(length))
            return nullptr;
        list[i].profile_data = {length, length, const_cast<octet *>(in.data + in.at)};
        list[i].body = nullptr;
        in.at += length;
    }
    source.profiles = {profiles, profiles, profiles ? list.get() : nullptr};
    return copyIOR(&source);
}

} // namespace veqdref

extern "C" {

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

} // extern "C"
