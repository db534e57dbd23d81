// Whether a text from a message file may stand in for a built-in printf
// format: the same conversions in the same order, and none that reaches
// for arguments by position, takes a width from the arguments or writes.
#include "msgfile.h"

#include <cstring>

namespace vequt {

namespace {

enum class Step { kEnd, kConversion, kUnusable };

struct Conversion {
    char length[3];
    char letter;

    bool operator==(const Conversion &other) const {
        return std::strncmp(length, other.length, sizeof length) == 0 && letter == other.letter;
    }
};

// The next conversion of the format at *cursor ("%%" is none).
Step nextConversion(const char **cursor, Conversion *conversion) {
    const char *p = *cursor;
    for (;;) {
        p = std::strchr(p, '%');
        if (p == nullptr)
            return Step::kEnd;
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        break;
    }
    ++p;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    if (*p == '*' || *p == '$')
        return Step::kUnusable;
    *conversion = {};
    size_t n = 0;
    while (*p != '\0' && n < 2 && std::strchr("hlLqjzZt", *p) != nullptr)
        conversion->length[n++] = *p++;
    if (*p == '\0' || std::strchr("diouxXeEfFgGaAcsp", *p) == nullptr)
        return Step::kUnusable;
    conversion->letter = *p;
    *cursor = p + 1;
    return Step::kConversion;
}

} // namespace

bool formatsAgree(const char *candidate, const char *builtin) {
    for (;;) {
        Conversion mine, theirs;
        Step a = nextConversion(&candidate, &mine);
        Step b = nextConversion(&builtin, &theirs);
        if (a == Step::kUnusable || a != b)
            return false;
        if (a == Step::kEnd)
            return true;
        if (!(mine == theirs))
            return false;
    }
}

} // namespace vequt
