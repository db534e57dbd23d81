// Double-byte text helpers: lead-byte ranges of the configured code page and
// string functions that never split a double-byte character nor read past
// the terminator (a lead byte before the NUL counts as a single byte).
#include "vequdbcs.h"
#include "dbcscodepage.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

struct LeadRange {
    unsigned char low;
    unsigned char high;
};

struct CodePageRanges {
    int codePage;
    LeadRange ranges[2];
    int count;
};

// Code pages without a row here have no lead bytes.
constexpr CodePageRanges kCodePages[] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, 2},
    {934, {{0x81, 0xBF}, {0, 0}}, 1},
    {936, {{0x81, 0xFC}, {0, 0}}, 1},
    {938, {{0x81, 0xFC}, {0, 0}}, 1},
};

// Built without locking on first use, as every caller runs its first lookup
// before it starts threads. Every byte of every scanned text is looked up,
// hence the table.
bool g_lead[256];
bool g_built = false;

const CodePageRanges *codePage() {
    const char *setting = std::getenv(VEQU_CODEPAGE_VARIABLE);
    if (setting == nullptr || *setting == '\0')
        return nullptr;
    char *end = nullptr;
    long page = std::strtol(setting, &end, 10);
    if (*end != '\0')
        return nullptr;
    for (const CodePageRanges &row : kCodePages)
        if (row.codePage == page)
            return &row;
    return nullptr;
}

void build() {
    const CodePageRanges *r = codePage();
    for (int byte = 0; byte < 256; ++byte) {
        bool lead = false;
        for (int i = 0; r != nullptr && i < r->count; ++i)
            lead = lead || (byte >= r->ranges[i].low && byte <= r->ranges[i].high);
        g_lead[byte] = lead;
    }
    g_built = true;
}

inline bool isLead(unsigned char byte) {
    if (!g_built)
        build();
    return g_lead[byte];
}

// Width of the character at p: 2 only for a lead byte followed by a trail byte.
int width(const char *p) {
    return isLead(static_cast<unsigned char>(p[0])) && p[1] != '\0' ? 2 : 1;
}

unsigned int valueAt(const char *p) {
    auto lead = static_cast<unsigned char>(p[0]);
    if (width(p) == 2)
        return lead * 256u + static_cast<unsigned char>(p[1]);
    return lead;
}

template <int (*Map)(int)>
char *mapBytes(const char *string, char *out) {
    size_t i = 0;
    for (; string[i] != '\0'; ++i)
        out[i] = static_cast<char>(Map(static_cast<unsigned char>(string[i])));
    out[i] = '\0';
    return out;
}

template <int (*Map)(int)>
char *mapSingleBytes(const char *string, char *out) {
    const char *p = string;
    char *o = out;
    while (*p != '\0') {
        if (width(p) == 2) {
            *o++ = *p++;
            *o++ = *p++;
        } else {
            *o++ = static_cast<char>(Map(static_cast<unsigned char>(*p++)));
        }
    }
    *o = '\0';
    return out;
}

// The bytes of a text as vequdbcslowercase would write them, one at a time.
struct LoweredBytes {
    const char *p;
    int pending = -1;

    int next() {
        if (pending >= 0) {
            int trail = pending;
            pending = -1;
            return trail;
        }
        if (*p == '\0')
            return 0;
        if (width(p) == 2) {
            pending = static_cast<unsigned char>(p[1]);
            int lead = static_cast<unsigned char>(p[0]);
            p += 2;
            return lead;
        }
        return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*p++)));
    }
};

} // namespace

void vequdbcsReloadCodePage(void) {
    g_built = false;
}

int vequisDbcs(unsigned int value) {
    if (value >= 256)
        return 1;
    if (value == 0)
        return 0;
    return isLead(static_cast<unsigned char>(value)) ? 1 : 0;
}

unsigned int vequdbcsScan(char **cursor) {
    unsigned int value = valueAt(*cursor);
    *cursor += width(*cursor);
    return value;
}

unsigned int vequdbcsLastChar(const char *string) {
    unsigned int last = 0;
    for (const char *p = string; *p != '\0'; p += width(p))
        last = valueAt(p);
    return last;
}

char *vequdbcsPreincr(char **cursor) {
    *cursor += width(*cursor);
    return *cursor;
}

char *vequdbcsPostincr(char **cursor) {
    char *old = *cursor;
    *cursor += width(*cursor);
    return old;
}

char *vequdbcsStrchr(const char *string, unsigned int value) {
    if (string == nullptr)
        return nullptr;
    const char *p = string;
    for (; *p != '\0'; p += width(p))
        if (valueAt(p) == value)
            return const_cast<char *>(p);
    return value == 0 ? const_cast<char *>(p) : nullptr;
}

char *vequdbcsStrrchr(const char *string, unsigned int value) {
    if (string == nullptr)
        return nullptr;
    const char *found = nullptr;
    const char *p = string;
    for (; *p != '\0'; p += width(p))
        if (valueAt(p) == value)
            found = p;
    if (value == 0)
        found = p;
    return const_cast<char *>(found);
}

char *vequdbcsStrstr(const char *haystack, const char *needle) {
    if (haystack == nullptr || needle == nullptr)
        return nullptr;
    if (*needle == '\0')
        return const_cast<char *>(haystack);
    for (const char *start = haystack; *start != '\0'; start += width(start)) {
        const char *h = start;
        const char *n = needle;
        while (*n != '\0' && *h != '\0' && valueAt(h) == valueAt(n)) {
            h += width(h);
            n += width(n);
        }
        if (*n == '\0')
            return const_cast<char *>(start);
    }
    return nullptr;
}

char *vequuppercase(const char *string, char *out) {
    return mapBytes<std::toupper>(string, out);
}

char *vequlowercase(const char *string, char *out) {
    return mapBytes<std::tolower>(string, out);
}

char *vequdbcsuppercase(const char *string, char *out) {
    return mapSingleBytes<std::toupper>(string, out);
}

char *vequdbcslowercase(const char *string, char *out) {
    return mapSingleBytes<std::tolower>(string, out);
}

// Compares as if both texts were lowered into copies, without the copies, so
// texts of any length are safe.
int vequstrcmp(const char *a, const char *b) {
    LoweredBytes x{a};
    LoweredBytes y{b};
    for (;;) {
        int c = x.next();
        int d = y.next();
        if (c != d || c == 0)
            return c - d;
    }
}
