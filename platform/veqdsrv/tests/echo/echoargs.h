// The echo clients' arguments, the same for ours and the other ORB's:
// files read whole, longs in decimal within 32 bits, octets as
// hexadecimal digits or @FILE, octets printed as lower-case hex.
#ifndef VEQD_ECHOARGS_H
#define VEQD_ECHOARGS_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace echoargs {

inline bool readFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The reference in path without its line end.
inline bool readReference(const std::string &path, std::string &reference) {
    if (!readFile(path, reference))
        return false;
    while (!reference.empty() && (reference.back() == '\n' || reference.back() == '\r'))
        reference.pop_back();
    return true;
}

inline bool decimal(const char *text, int32_t &value) {
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

inline bool octets(const char *text, std::string &bytes) {
    if (text[0] == '@')
        return readFile(text + 1, bytes);
    size_t n = std::strlen(text);
    if (n % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], '\0'};
        char *end = nullptr;
        unsigned long byte = std::strtoul(pair, &end, 16);
        if (end != pair + 2)
            return false;
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

inline std::string hex(const unsigned char *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

// Whether operation and its extra arguments make a call; a and b and
// bytes get the arguments.
inline bool parseCall(const std::string &operation, int extra, char **args, int32_t &a, int32_t &b,
                      std::string &bytes) {
    return (operation == "echoString" && extra == 1) ||
           (operation == "add" && extra == 2 && decimal(args[0], a) && decimal(args[1], b)) ||
           (operation == "echoOctets" && extra == 1 && octets(args[0], bytes)) ||
           (operation == "fail" && extra == 1 && decimal(args[0], a)) ||
           ((operation == "ping" || operation == "nop") && extra == 0) ||
           (operation == "_is_a" && extra >= 1);
}

} // namespace echoargs

#endif
