// The reading position in a flat buffer, shared by the plain readers (which
// trust the caller for room and content) and their Bounded twins (which stop
// at the end of the buffer and at malformed items).
#ifndef BUFCURSOR_H
#define BUFCURSOR_H

#include <cstddef>
#include <cstdint>

namespace veqtc __attribute__((visibility("hidden"))) {

inline uint32_t decodeInt(const char *p) {
    auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

inline void encodeInt(char *p, uint32_t value) {
    auto *b = reinterpret_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(value >> 24);
    b[1] = static_cast<unsigned char>(value >> 16);
    b[2] = static_cast<unsigned char>(value >> 8);
    b[3] = static_cast<unsigned char>(value);
}

struct BufCursor {
    char *pos;
    const char *end; // NULL: the caller vouches for room and content
    bool bad = false;

    bool bounded() const { return end != nullptr; }

    size_t remaining() const {
        if (!bounded())
            return SIZE_MAX;
        return pos <= end ? static_cast<size_t>(end - pos) : 0;
    }

    // Whether n more bytes may be read; the first refusal marks the cursor bad.
    bool has(size_t n) {
        if (bad)
            return false;
        if (bounded() && remaining() < n)
            bad = true;
        return !bad;
    }

    void fail() { bad = true; }

    int32_t readInt() {
        if (!has(4))
            return 0;
        auto value = static_cast<int32_t>(decodeInt(pos));
        pos += 4;
        return value;
    }

    // A stored string: the characters inside the buffer, or NULL for length
    // -1 (and when the cursor goes bad). A bounded cursor also refuses other
    // negative lengths and a text whose stored NUL is missing.
    char *readString() {
        int64_t length = readInt();
        if (bad)
            return nullptr;
        if (length == -1) {
            if (has(1))
                pos += 1;
            return nullptr;
        }
        if (length < 0 && bounded()) {
            fail();
            return nullptr;
        }
        if (length >= 0 && !has(static_cast<size_t>(length) + 1))
            return nullptr;
        if (bounded() && pos[length] != '\0') {
            fail();
            return nullptr;
        }
        char *text = pos;
        pos += length + 1;
        return text;
    }
};

} // namespace veqtc

#endif // BUFCURSOR_H
