// The stand-in's own CDR encapsulations: written little endian after
// their byte-order octet, read in the byte order that octet names, every
// read checked against the end. The core writes IIOP profile bodies and
// the octets of encapsulated IORs with them.
#ifndef VEQD_CDR_H
#define VEQD_CDR_H

#include <cstdint>
#include <string>

namespace veqdref {

constexpr unsigned char kLittleEndian = 1;

// A CDR encapsulation written little endian from its byte-order octet.
struct CdrWriter {
    std::string bytes;
    void align(size_t n) {
        while (bytes.size() % n != 0)
            bytes.push_back('\0');
    }
    void octet1(unsigned char v) { bytes.push_back(static_cast<char>(v)); }
    void ushort2(unsigned short v) {
        align(2);
        octet1(v & 0xFF);
        octet1(v >> 8);
    }
    void ulong4(uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            octet1((v >> (8 * i)) & 0xFF);
    }
    void text(const std::string &t) {
        ulong4(static_cast<uint32_t>(t.size() + 1));
        bytes.append(t);
        octet1(0);
    }
    void octets(const std::string &o) {
        ulong4(static_cast<uint32_t>(o.size()));
        bytes.append(o);
    }
};

// Reads an encapsulation in the byte order its first octet names; every
// read checks the bytes are there.
struct CdrReader {
    const unsigned char *data;
    size_t length;
    size_t at = 0;
    bool swap = false;
    bool ok = true;
    bool truncated = false; // a read ran past the end (not a malformed value)

    bool need(size_t n) {
        if (ok && (n > length || at > length - n))
            ok = false, truncated = true;
        return ok;
    }
    void align(size_t n) { at = (at + n - 1) / n * n; }
    unsigned char octet1() { return need(1) ? data[at++] : 0; }
    uint32_t ulong4() {
        align(4);
        if (!need(4))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(data[at + i]) << (swap ? 8 * (3 - i) : 8 * i);
        at += 4;
        return v;
    }
    uint16_t ushort2() {
        align(2);
        if (!need(2))
            return 0;
        uint16_t v = swap ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    void skip(size_t n, size_t alignment) {
        align(alignment);
        if (need(n))
            at += n;
    }
    // n octets ("" when they are not all there).
    std::string take(size_t n) {
        if (!need(n))
            return {};
        std::string taken(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return taken;
    }
    // A text with its length and NUL, without the NUL.
    std::string text() {
        uint32_t n = ulong4();
        std::string t = take(n);
        if (n == 0 || t.empty() || t.back() != '\0')
            ok = false;
        return ok ? t.substr(0, n - 1) : std::string();
    }
};

// How reading an encapsulated IOR ended.
enum class IorRead { Ok, Truncated, Malformed, NoMemory };

// Reads the encapsulated IOR in octets: its type id into typeId and its
// profiles into a new array (*list, VEQCalloc'd, each with new data and no
// parsed body; NULL when there are none) of *count. On failure nothing is
// left allocated and *stopped is the offset where reading stopped, never
// past length.
IorRead readIOR(const unsigned char *octets, size_t length, std::string &typeId, veqdTaggedProfile **list,
                uint32_t *count, size_t *stopped);

// The body of an IIOP 1.0 profile for host, port and key.
std::string profileBody(const std::string &host, unsigned short port, const std::string &key);

// The host, port and key of an IIOP profile body; false when the octets do
// not hold the whole layout.
bool readProfileBody(const unsigned char *data, size_t length, std::string &host, unsigned short &port,
                     std::string &key);

} // namespace veqdref

#endif
