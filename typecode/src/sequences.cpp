// Sequence values made by the TypeCode library: the strings of a
// comma-separated list in one block, and an empty sequence of a TypeCode.
#include "tcrecord.h"

#include <climits>
#include <cstring>

using namespace veqtc;

namespace {

bool startsWith(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The comma that ends the element starting at s, or NULL for the last one.
// A cxxdecl or cxxmap element keeps the commas inside its parentheses.
const char *findSeparator(const char *s) {
    if (!startsWith(s, "cxxdecl") && !startsWith(s, "cxxmap"))
        return std::strchr(s, ',');
    long depth = 0;
    for (; *s; ++s) {
        if (*s == '(')
            ++depth;
        else if (*s == ')')
            --depth;
        else if (*s == ',' && depth == 0)
            return s;
    }
    return nullptr;
}

} // namespace

extern "C" _IDL_SEQUENCE_string tcSeqFromListString(const char *list) {
    _IDL_SEQUENCE_string result{0, 0, nullptr};
    if (!list)
        return result;
    unsigned long count = 1;
    for (const char *s = findSeparator(list); s; s = findSeparator(s + 1))
        ++count;
    result._maximum = count;

    size_t listRoom = std::strlen(list) + 1;
    auto **strings = static_cast<char **>(TCMalloc(count * sizeof(char *) + listRoom));
    if (!strings)
        return result;
    char *copy = reinterpret_cast<char *>(strings + count);
    std::memcpy(copy, list, listRoom);
    strings[0] = copy;
    for (unsigned long i = 1; i < count; ++i) {
        char *separator = const_cast<char *>(findSeparator(strings[i - 1]));
        *separator = '\0';
        strings[i] = separator + 1;
    }
    result._length = count;
    result._buffer = strings;
    return result;
}

extern "C" veqSequence *tcSequenceNew(TypeCode tc, long maximum) {
    long elementSize = tcSize(tc, nullptr);
    size_t bytes;
    if (maximum < 0 || elementSize < 0 ||
        __builtin_mul_overflow(static_cast<size_t>(elementSize), static_cast<size_t>(maximum), &bytes) ||
        bytes > static_cast<size_t>(LONG_MAX))
        return nullptr;
    auto *sequence = static_cast<veqSequence *>(TCMalloc(sizeof(veqSequence)));
    if (!sequence)
        return nullptr;
    sequence->_maximum = static_cast<unsigned long>(maximum);
    sequence->_length = 0;
    sequence->_buffer = TCCalloc(1, bytes);
    if (!sequence->_buffer && bytes != 0) {
        TCFree(sequence);
        return nullptr;
    }
    return sequence;
}
