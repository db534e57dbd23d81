// Small text helpers of the front end: growable texts and copies from the
// compile's allocator, interning into the compile's arena, name comparison
// under the table's case rule.
#include "front.h"

#include <cstring>

namespace veqfront {

// Grows the buffer to at least 256 bytes, doubling from the current capacity until the request
// fits, then copies the old bytes over and frees the old block. For example, a request of 300 on
// an empty text gives 512. Capacity counts the terminating byte.
void textReserve(Text *text, size_t capacity) {
    if (capacity <= text->capacity)
        return;
    size_t grown = text->capacity < 256 ? 256 : text->capacity;
    while (grown < capacity)
        grown *= 2;
    char *block = static_cast<char *>(veqtvqalloc(grown, 0));
    if (text->length > 0)
        std::memcpy(block, text->data, text->length);
    // Keeps the text terminated even for a fresh text with nothing to copy; grown always exceeds
    // length, so this byte is in range.
    block[text->length] = '\0';
    if (text->data != nullptr)
        veqtvqfree(text->data, nullptr);
    text->data = block;
    text->capacity = grown;
}

void textAppend(Text *text, const char *bytes, size_t length) {
    // The extra byte leaves room for the terminator written below.
    textReserve(text, text->length + length + 1);
    std::memcpy(text->data + text->length, bytes, length);
    text->length += length;
    text->data[text->length] = '\0';
}

void textPutCharGrowing(Text *text, int c) {
    char bytes[2];
    // Values above one byte are stored as two bytes, high byte first: 0x1234 appends 0x12 and then
    // 0x34.
    if (c > 0xFF) {
        bytes[0] = static_cast<char>(c >> 8);
        bytes[1] = static_cast<char>(c & 0xFF);
        textAppend(text, bytes, 2);
    } else {
        bytes[0] = static_cast<char>(c);
        textAppend(text, bytes, 1);
    }
}

void textClear(Text *text) {
    // Reserving one byte gives even a never-used text a buffer, so data is non-null before it is
    // written.
    textReserve(text, 1);
    text->length = 0;
    text->data[0] = '\0';
}

char *copyText(const char *text) {
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(veqtvqalloc(length + 1, 0));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// A null argument counts as empty. The result is always a fresh block that the caller frees with
// veqtvqfree, as arrayBound does.
char *joinTexts(const char *a, const char *b) {
    size_t la = a == nullptr ? 0 : std::strlen(a);
    size_t lb = b == nullptr ? 0 : std::strlen(b);
    char *joined = static_cast<char *>(veqtvqalloc(la + lb + 1, 0));
    if (la > 0)
        std::memcpy(joined, a, la);
    if (lb > 0)
        std::memcpy(joined + la, b, lb);
    joined[la + lb] = '\0';
    return joined;
}

char *intern(const char *text) {
    if (text == nullptr)
        return nullptr;
    // Every text inside the compile's arena is interned already.
    const MemBuf *arena = veqtstab->arena;
    // A pointer within the arena's used range is taken as already interned and returned as it is;
    // anything else goes through veqtuniqString.
    if (text >= arena->base && text < arena->nextFree)
        return const_cast<char *>(text);
    return veqtuniqString(veqtstab->arena, text);
}

bool sameName(const char *a, const char *b) {
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // Case is ignored only when a table exists and its ignoreCase flag is set.
    return veqtstab != nullptr && veqtstab->ignoreCase ? veqticstrcmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

// A forward slash is looked for first, and a backslash only when there is none: "a/b\\c" gives
// "b\\c".
const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash != nullptr)
        return slash + 1;
    const char *backslash = std::strrchr(path, '\\');
    return backslash != nullptr ? backslash + 1 : path;
}

} // namespace veqfront
