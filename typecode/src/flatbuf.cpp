// Flat-buffer integers and strings: 4-byte big-endian integers (written byte
// by byte, so any host order reads and writes the same bytes) and strings as
// a length (-1 for NULL), the characters and one NUL.
#include "bufcursor.h"
#include "tcrecord.h"

#include <cstring>

using namespace veqtc;

// The pointer advances past the four bytes written, so calls can be chained through one buffer.
extern "C" char *putIntInBuf(char *buf, int32_t value) {
    encodeInt(buf, static_cast<uint32_t>(value));
    return buf + 4;
}

extern "C" char *getIntFromBuf(char *buf, int32_t *value) {
    *value = static_cast<int32_t>(decodeInt(buf));
    return buf + 4;
}

extern "C" char *skipIntInBuf(char *buf) { return buf + 4; }

extern "C" char *putStringInBuf(char *buf, const char *string) {
    // NULL is written as length -1 plus a single NUL, which is 5 bytes, the same size as an empty
    // string.
    if (!string) {
        buf = putIntInBuf(buf, -1);
        *buf = '\0';
        return buf + 1;
    }
    size_t length = std::strlen(string);
    buf = putIntInBuf(buf, static_cast<int32_t>(length));
    std::memcpy(buf, string, length + 1);
    return buf + length + 1;
}

// The size is the 4-byte length, the characters and the NUL. "abc" gives 4+3+1 = 8, while both
// NULL and "" give 5.
extern "C" long getStringBufSize(const char *string) { return string ? static_cast<long>(std::strlen(string)) + 5 : 5; }

extern "C" char *getStringFromBuf(char *buf, char **string) {
    // A cursor with a NULL end reads with no bounds check.
    BufCursor cursor{buf, nullptr};
    *string = cursor.readString();
    return cursor.pos;
}

extern "C" char *skipStringInBuf(char *buf) {
    BufCursor cursor{buf, nullptr};
    cursor.readString();
    return cursor.pos;
}

extern "C" long getStringLengthFromBuf(char *buf) {
    int32_t length = static_cast<int32_t>(decodeInt(buf));
    // A NULL string (length -1) reports 0, the same as an empty one.
    return length == -1 ? 0 : length;
}

// The text is copied into the caller's area at *cursor, and *cursor moves past its NUL. For a NULL
// string, *string stays NULL and *cursor does not move. The caller must provide enough room.
extern "C" char *copyStringFromBuf(char *buf, char **string, char **cursor) {
    char *text;
    char *next = getStringFromBuf(buf, &text);
    *string = nullptr;
    if (text) {
        size_t room = std::strlen(text) + 1;
        std::memcpy(*cursor, text, room);
        *string = *cursor;
        *cursor += room;
    }
    return next;
}

// The Bounded twins need an end: a NULL one (an empty buffer's) bounds
// nothing and holds nothing to read.
extern "C" char *getIntFromBufBounded(char *buf, const char *end, int32_t *value) {
    *value = 0;
    if (!end)
        return nullptr;
    BufCursor cursor{buf, end};
    *value = cursor.readInt();
    // If the read runs past end, the cursor goes bad and the caller gets NULL instead of a
    // position.
    return cursor.bad ? nullptr : cursor.pos;
}

extern "C" char *getStringFromBufBounded(char *buf, const char *end, char **string) {
    *string = nullptr;
    if (!end)
        return nullptr;
    BufCursor cursor{buf, end};
    *string = cursor.readString();
    return cursor.bad ? nullptr : cursor.pos;
}

extern "C" char *skipStringInBufBounded(char *buf, const char *end) {
    if (!end)
        return nullptr;
    BufCursor cursor{buf, end};
    cursor.readString();
    return cursor.bad ? nullptr : cursor.pos;
}

extern "C" char *copyStringFromBufBounded(char *buf, const char *end, char **string, char **cursor,
                                          const char *cursorEnd) {
    *string = nullptr;
    char *text;
    char *next = getStringFromBufBounded(buf, end, &text);
    // For a malformed source, nothing is copied and *cursor is left unchanged.
    if (!next)
        return nullptr;
    if (text) {
        size_t room = static_cast<size_t>(next - text); // the characters and their NUL
        // A *cursor already past cursorEnd counts as no room. It is tested first so the
        // subtraction cannot go negative. With 5 bytes left, "abcd" (room 5) fits but "abcde"
        // (room 6) returns NULL.
        if (*cursor > cursorEnd || static_cast<size_t>(cursorEnd - *cursor) < room)
            return nullptr;
        std::memcpy(*cursor, text, room);
        *string = *cursor;
        *cursor += room;
    }
    return next;
}
