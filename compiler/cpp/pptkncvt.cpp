// Literal values: turns the text of a literal token into the value it denotes
// (32-bit integers, 16-bit wide characters, floating values, byte and 16-bit
// strings), checks it and reports what is wrong with it. A string's value
// lives in the engine's string value buffer until the next string conversion.
#include "ppengine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

namespace {

// The largest value an escape may have in a narrow literal and in a wide one; both are all-ones
// masks, so checkEscapeRange can keep an oversized value's low bits with a plain AND.
constexpr unsigned long kNarrowMax = 255;
constexpr unsigned long kWideMax = 65535;
// The first value that does not fit a signed 32-bit int; integerValue uses it to choose between
// the signed and unsigned value kinds.
constexpr uint32_t kSignedLimit = 0x80000000u;

// The class tests index the engine's default character table by the byte as unsigned, so bytes of
// 128 and above are looked up, not sign-extended.
bool isDigit(unsigned char c) { return ppDefaultCharClass[c] & PP_CL_DIGIT; }
bool isHex(unsigned char c) { return ppDefaultCharClass[c] & PP_CL_HEX; }
bool isOctal(unsigned char c) { return ppDefaultCharClass[c] & PP_CL_OCTAL; }

// Expects a byte that isHex accepted: anything that is neither a digit nor a lowercase letter is
// taken as an uppercase hex letter.
uint32_t hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10u;
    return c - 'A' + 10u;
}

bool singleByteLocale() { return MB_CUR_MAX == 1; }

struct SimpleEscape {
    char letter;
    uint32_t value;
};
// The one-letter escapes with their character values; ppDecodeEscape tries them before hex and
// octal escapes.
constexpr SimpleEscape kSimpleEscapes[] = {
    {'"', 34}, {'\'', 39}, {'?', 63}, {'\\', 92}, {'a', 7},  {'b', 8},
    {'f', 12}, {'n', 10},  {'r', 13}, {'t', 9},   {'v', 11},
};

// The range check that follows every escape: an escape above the literal's
// character type keeps its low bits and is reported.
uint32_t checkEscapeRange(const char *escape, const char *end, uint32_t value, bool tooLong, unsigned long max,
                          const PPPosition *at) {
    // Example: '\x141' in a narrow literal decodes to 0x141, which is above 255, so it is reported
    // and 0x41 is kept.
    if (value > max || tooLong) {
        PPText text{static_cast<int32_t>(end - escape), escape};
        ppMessage(PP_MSG_ESCAPE_RANGE, at, &text, max);
    }
    return value & static_cast<uint32_t>(max);
}

// The bytes between a literal's quotes. `prefix` is 1 for narrow literals and
// 2 for wide ones (the L); the text always ends with its closing quote.
struct Body {
    const char *begin;
    const char *end;
};
// Example: 'a' has length 3 and prefix 1, so the body is the single byte at offset 1. A token too
// short to hold its prefix and a quote gets an empty body at its end.
Body bodyOf(const PPToken *t, int prefix) {
    const char *text = t->text ? t->text : "";
    int32_t len = t->length;
    if (len < prefix + 1)
        return {text + len, text + len};
    return {text + prefix, text + len - 1};
}

void reportLoneBackslash(const char *p, const PPPosition *at) {
    PPText text{1, p};
    ppMessage(PP_MSG_BAD_ESCAPE, at, &text);
}

// The line the string conversions write for a backslash that ends the text.
void reportIncompleteLiteral() {
    // Written straight to the error stream (or stderr when none is set), not through ppMessage, so
    // it carries no position.
    std::fputs("Incomplete literal formed by stringization of macro parm\n", ppStreams.err ? ppStreams.err : stderr);
}

// The buffer may move on any append, so a pointer into it is read only after the last append, as
// the string conversions do.
void appendValueBytes(const char *bytes, uint32_t len) { ppPoolBufAppend(&ppEng.stringValue, bytes, len); }

int charValue(PPToken *t) {
    Body b = bodyOf(t, 1);
    uint32_t value = 0;
    int count = 0;
    // Resets mblen's conversion state, which ppMbLength relies on in multibyte locales.
    std::mblen(nullptr, 0);
    for (const char *p = b.begin; p < b.end;) {
        // A backslash that ends the body cannot start an escape: it is reported and adds nothing
        // to the value or the count.
        if (*p == '\\' && p + 1 == b.end) {
            reportLoneBackslash(p, &t->pos);
            ++p;
            continue;
        }
        if (*p == '\\') {
            uint32_t escape = 0;
            bool tooLong = false;
            const char *next = ppDecodeEscape(p, b.end, &escape, &tooLong, &t->pos);
            escape = checkEscapeRange(p, next, escape, tooLong, kNarrowMax, &t->pos);
            // Each byte or escape shifts the value left by 8: 'ab' gives 0x6162 with a count of 2.
            // From the fifth unit on, the earliest bytes fall off the top of 32 bits.
            value = value << 8 | escape;
            ++count;
            p = next;
            continue;
        }
        // An invalid byte or a NUL counts as one byte so the scan still advances; each byte of a
        // multibyte character adds to the count.
        int n = ppMbLength(p, static_cast<size_t>(b.end - p));
        if (n < 1)
            n = 1;
        for (int i = 0; i < n; ++i, ++count)
            value = value << 8 | static_cast<unsigned char>(p[i]);
        p += n;
    }
    t->kind = PP_VK_INT;
    t->value.i = static_cast<int32_t>(value);
    PPText text{t->length, t->text};
    if (count == 0)
        ppMessage(PP_MSG_EMPTY_CHAR, &t->pos);
    else if (count >= 5)
        ppMessage(PP_MSG_CHAR_TOO_LONG, &t->pos, &text);
    else if (count >= 2)
        ppMessage(PP_MSG_CHAR_TOO_MANY, &t->pos, &text);
    // Returns 1 only for exactly one byte or escape; an empty or longer literal still gets a value
    // but returns 0.
    return count == 1 ? 1 : 0;
}

// One character of a wide literal: an escape, a multibyte character or, when
// the locale cannot convert it, the byte itself. The character is checked by
// converting it back.
const char *wideChar(const char *p, const char *end, mbstate_t *state, uint16_t *out, const PPPosition *at) {
    if (*p == '\\') {
        uint32_t escape = 0;
        bool tooLong = false;
        const char *next = ppDecodeEscape(p, end, &escape, &tooLong, at);
        *out = static_cast<uint16_t>(checkEscapeRange(p, next, escape, tooLong, kWideMax, at));
        p = next;
    } else {
        uint32_t wc = 0;
        int n = ppMbToWide(&wc, p, static_cast<size_t>(end - p), state);
        // After a failed conversion the shift state is reset before the next character, and the
        // byte itself stands in for the character.
        if (n < 1) {
            *state = mbstate_t{};
            wc = static_cast<unsigned char>(*p);
            n = 1;
        }
        *out = static_cast<uint16_t>(wc);
        p += n;
    }
    if (!ppWideToMb(*out))
        ppMessage(PP_MSG_BAD_WCHAR, at, static_cast<int>(*out));
    return p;
}

int wideCharValue(PPToken *t) {
    Body b = bodyOf(t, 2);
    mbstate_t state{};
    uint16_t value = 0;
    int count = 0;
    // Unlike the narrow case, each character overwrites the value, so the last one is kept; the
    // count goes up on every pass, including the trailing-backslash pass.
    for (const char *p = b.begin; p < b.end; ++count) {
        if (*p == '\\' && p + 1 == b.end) {
            reportLoneBackslash(p, &t->pos);
            ++p;
            // The trailing backslash leaves the previous character as the value, and that value is
            // checked again.
            if (!ppWideToMb(value))
                ppMessage(PP_MSG_BAD_WCHAR, &t->pos, static_cast<int>(value));
            continue;
        }
        p = wideChar(p, b.end, &state, &value, &t->pos);
    }
    t->kind = PP_VK_WCHAR;
    t->value.wch = value;
    PPText text{t->length, t->text};
    if (count == 0)
        ppMessage(PP_MSG_EMPTY_CHAR, &t->pos);
    else if (count > 1)
        ppMessage(PP_MSG_WCHAR_TOO_MANY, &t->pos, &text);
    return count == 1 ? 1 : 0;
}

enum class Base { Decimal, Hex, Octal };

int integerValue(PPToken *t) {
    const char *text = t->text ? t->text : "";
    int32_t len = t->length;
    int32_t i = 0;
    uint32_t value = 0;
    bool overflow = false;
    Base base;
    if (len == 0 || text[0] != '0') {
        base = Base::Decimal;
        for (; i < len && isDigit(static_cast<unsigned char>(text[i])); ++i) {
            uint32_t d = static_cast<uint32_t>(text[i] - '0');
            // 429496729 is 4294967295 / 10: a further digit above 5 on that value, or any digit on
            // a larger one, cannot fit 32 bits. The value itself wraps and is still stored.
            if (value > 429496729u || (value == 429496729u && d > 5))
                overflow = true;
            value = value * 10u + d;
        }
    } else if (len >= 2 && (text[1] == 'x' || text[1] == 'X')) {
        base = Base::Hex;
        // A bare 0x leaves i on the x, so the token is reported as bad hex below.
        i = 1;
        if (len > 2) {
            i = 2;
            // Leading zeros are skipped so that only significant digits count toward the limit of
            // eight.
            while (i < len && text[i] == '0')
                ++i;
            for (int significant = 0; i < len && isHex(static_cast<unsigned char>(text[i])); ++i) {
                if (++significant > 8)
                    overflow = true;
                value = value * 16u + hexValue(static_cast<unsigned char>(text[i]));
            }
        }
    } else {
        base = Base::Octal;
        i = 1;
        while (i < len && text[i] == '0')
            ++i;
        char first = i < len ? text[i] : '0';
        for (int significant = 0; i < len && isOctal(static_cast<unsigned char>(text[i])); ++i) {
            ++significant;
            // Eleven octal digits hold 33 bits, so they fit only when the first is below 4:
            // 037777777777 fits, 040000000000 overflows.
            if (significant > 11 || (significant == 11 && first >= '4'))
                overflow = true;
            value = value * 8u + static_cast<uint32_t>(text[i] - '0');
        }
    }
    PPText whole{len, text};
    if (overflow)
        ppMessage(PP_MSG_INTEGER_RANGE, &t->pos, &whole);

    uint8_t kind = PP_VK_NONE;
    // Matches a suffix letter in either case at position i.
    auto is = [&](char upper) { return i < len && (text[i] == upper || text[i] == upper + ('a' - 'A')); };
    // Only one L is taken, so 1LL leaves an L unread and is reported as a bad integer.
    if (is('L')) {
        ++i;
        kind = value < kSignedLimit ? PP_VK_LONG : PP_VK_ULONG;
        if (is('U')) {
            ++i;
            kind = PP_VK_ULONG;
        }
    } else if (is('U')) {
        ++i;
        kind = PP_VK_UINT;
        if (is('L')) {
            ++i;
            kind = PP_VK_ULONG;
        }
    }
    if (i < len) {
        kind = PP_VK_NONE;
        if (base == Base::Hex) {
            ppMessage(PP_MSG_BAD_HEX, &t->pos, &whole);
        } else if (base == Base::Octal) {
            // Example: 09 is read as octal that stops at the 9, so the 9 is reported as a
            // non-octal digit and then the whole number as bad octal.
            for (int32_t k = i; k < len; ++k)
                if (isDigit(static_cast<unsigned char>(text[k])) && !isOctal(static_cast<unsigned char>(text[k])))
                    ppMessage(PP_MSG_NON_OCTAL_DIGIT, &t->pos, static_cast<int>(text[k]));
            ppMessage(PP_MSG_BAD_OCTAL, &t->pos, &whole);
        } else {
            ppMessage(PP_MSG_BAD_INTEGER, &t->pos, &whole);
        }
    }
    // Without a suffix, a value of 2^31 or more becomes unsigned long when decimal and unsigned
    // int when hex or octal: 2147483648 against 0x80000000.
    if (kind == PP_VK_NONE) {
        if (value < kSignedLimit)
            kind = PP_VK_INT;
        else
            kind = base == Base::Decimal ? PP_VK_ULONG : PP_VK_UINT;
    }
    t->kind = kind;
    t->value.u = value;
    // A bad suffix still returns 1; only overflow returns 0.
    return overflow ? 0 : 1;
}

// The significant decimal digits of a number's text (point skipped) and the
// decimal exponent of its first significant digit.
struct Decimal {
    std::string digits;
    long exponent;
    bool zero;
};

Decimal decimalOf(const char *text, size_t len) {
    // Example: 0.00123e2 skips its leading zero and starts at exponent -1; two zeros after the
    // point bring it to -3, digits become 123, and e2 gives -1, i.e. 1.23e-1.
    Decimal d{{}, 0, true};
    size_t i = 0;
    while (i < len && text[i] == '0')
        ++i;
    long integerDigits = 0;
    for (; i < len && isDigit(static_cast<unsigned char>(text[i])); ++i, ++integerDigits)
        d.digits += text[i];
    d.exponent = integerDigits - 1;
    if (i < len && text[i] == '.') {
        ++i;
        if (d.digits.empty())
            for (; i < len && text[i] == '0'; ++i)
                --d.exponent;
        for (; i < len && isDigit(static_cast<unsigned char>(text[i])); ++i)
            d.digits += text[i];
    }
    d.zero = d.digits.empty();
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < len && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        long long e = 0;
        for (; i < len && isDigit(static_cast<unsigned char>(text[i])); ++i)
            if ((e = e * 10 + (text[i] - '0')) > 2147483647)
                e = 2147483647;
        d.exponent += negative ? -static_cast<long>(e) : static_cast<long>(e);
    }
    return d;
}

// Compares the digits of a number with those of a limit of the same exponent:
// <0 smaller, 0 equal as far as both go, >0 greater. `ranOut` tells which
// ran out first when they agree.
int compareDigits(const std::string &digits, const std::string &limit, int *ranOut) {
    size_t n = digits.size() < limit.size() ? digits.size() : limit.size();
    for (size_t i = 0; i < n; ++i)
        if (digits[i] != limit[i])
            return digits[i] < limit[i] ? -1 : 1;
    *ranOut = digits.size() < limit.size() ? -1 : digits.size() > limit.size() ? 1 : 0;
    return 0;
}

// The single-precision scan with its decimal range check against the limits
// of the float type; `consumed` receives the bytes the scan took.
float scanFloat(const char *text, int *consumed, bool *rangeError) {
    float value = 0;
    *consumed = 0;
    // No conversion leaves consumed at 0, which floatValue reports as a malformed number.
    if (std::sscanf(text, "%e%n", &value, consumed) != 1)
        return 0;
    // The limits are parsed once into the same digit and exponent form as the scanned number, so
    // the two can be compared digit by digit.
    static const Decimal largest = decimalOf("3.402823466e+38", 15);
    static const Decimal smallest = decimalOf("1.175494351e-38", 15);
    Decimal d = decimalOf(text, static_cast<size_t>(*consumed));
    if (d.zero)
        return value;
    bool tooLarge = false;
    bool tooSmall = false;
    int ranOut = 0;
    // Exponents from 0 down to -37 can be neither too large nor too small and keep the scanned
    // value.
    if (d.exponent >= 1) {
        tooLarge = d.exponent > 38 || (d.exponent == 38 && compareDigits(d.digits, largest.digits, &ranOut) > 0);
    } else {
        int cmp = 0;
        if (d.exponent == -38)
            cmp = compareDigits(d.digits, smallest.digits, &ranOut);
        // At exponent -38, equal digits with fewer of them mean a smaller number: 1.17549435e-38
        // is too small.
        tooSmall = d.exponent < -38 || (d.exponent == -38 && (cmp < 0 || (cmp == 0 && ranOut < 0)));
    }
    // Too large yields infinity and too small yields zero, both flagged as range errors for the
    // caller to report.
    if (tooLarge) {
        *rangeError = true;
        return std::numeric_limits<float>::infinity();
    }
    if (tooSmall) {
        *rangeError = true;
        return 0;
    }
    return value;
}

int floatValue(PPToken *t) {
    std::string text(t->text ? t->text : "", static_cast<size_t>(t->length > 0 ? t->length : 0));
    char last = text.empty() ? '\0' : text.back();
    bool rangeError = false;
    size_t consumed = 0;
    // The f or l suffix is removed before scanning, so the consumed count is compared with the
    // text without it; a lone f leaves nothing and is malformed.
    if (last == 'f' || last == 'F') {
        text.pop_back();
        int n = 0;
        t->kind = PP_VK_FLOAT;
        t->value.f = scanFloat(text.c_str(), &n, &rangeError);
        consumed = static_cast<size_t>(n);
    } else {
        char *end = nullptr;
        errno = 0;
        if (last == 'l' || last == 'L') {
            text.pop_back();
            t->kind = PP_VK_LDOUBLE;
            t->value.ld = std::strtold(text.c_str(), &end);
        } else {
            t->kind = PP_VK_DOUBLE;
            t->value.d = std::strtod(text.c_str(), &end);
        }
        // errno was cleared beforehand, so ERANGE here comes from this conversion alone.
        rangeError = errno == ERANGE;
        consumed = static_cast<size_t>(end - text.c_str());
    }
    PPText whole{t->length, t->text};
    if (consumed != text.size() || text.empty()) {
        ppMessage(PP_MSG_BAD_FLOAT, &t->pos, &whole);
        return 0;
    }
    if (rangeError)
        ppMessage(PP_MSG_FLOAT_RANGE, &t->pos, &whole);
    // A range error is reported but still returns 1; only a malformed number returns 0.
    return 1;
}

int stringValue(PPToken *t) {
    Body b = bodyOf(t, 1);
    ppEng.stringValue.len = 0;
    std::mblen(nullptr, 0);
    const char *run = b.begin;
    const char *p = b.begin;
    while (p < b.end) {
        // Plain bytes are not copied one by one but left in the current run; multibyte characters
        // are stepped over whole, so a backslash byte inside one is not read as an escape.
        if (*p != '\\') {
            int n = ppMbLength(p, static_cast<size_t>(b.end - p));
            p += n < 1 ? 1 : n;
            continue;
        }
        // A trailing backslash is reported and left in the run, so it is copied as an ordinary
        // byte at the end.
        if (p + 1 == b.end) {
            reportIncompleteLiteral();
            ++p;
            continue;
        }
        appendValueBytes(run, static_cast<uint32_t>(p - run));
        uint32_t escape = 0;
        bool tooLong = false;
        const char *next = ppDecodeEscape(p, b.end, &escape, &tooLong, &t->pos);
        char byte = static_cast<char>(checkEscapeRange(p, next, escape, tooLong, kNarrowMax, &t->pos));
        appendValueBytes(&byte, 1);
        p = run = next;
    }
    appendValueBytes(run, static_cast<uint32_t>(p - run));
    // The terminating NUL is counted in the size: "a\n" yields the bytes a, 10, 0 and a size of 3.
    appendValueBytes("", 1);
    t->kind = PP_VK_STRING;
    t->value.str.size = static_cast<int32_t>(ppEng.stringValue.len);
    t->value.str.ptr = ppEng.stringValue.ptr;
    return 1;
}

int wideStringValue(PPToken *t) {
    Body b = bodyOf(t, 2);
    ppEng.stringValue.len = 0;
    mbstate_t state{};
    for (const char *p = b.begin; p < b.end;) {
        uint16_t wc = 0;
        if (*p == '\\' && p + 1 == b.end) {
            reportIncompleteLiteral();
            wc = '\\';
            ++p;
        } else {
            p = wideChar(p, b.end, &state, &wc, &t->pos);
        }
        // Each 16-bit unit is stored low byte first, and the size counts bytes: L"ab" gives six
        // bytes with the two-byte terminator.
        const char unit[2] = {static_cast<char>(wc & 0xFF), static_cast<char>(wc >> 8)};
        appendValueBytes(unit, 2);
    }
    appendValueBytes("\0", 2);
    t->kind = PP_VK_WSTRING;
    t->value.str.size = static_cast<int32_t>(ppEng.stringValue.len);
    t->value.str.ptr = ppEng.stringValue.ptr;
    return 1;
}

}  // namespace

int ppMbLength(const char *p, size_t n) {
    // In a single-byte locale each non-NUL byte is one character; an empty range or a NUL gives 0,
    // as mblen does.
    if (singleByteLocale())
        return n > 0 && *p != '\0' ? 1 : 0;
    return std::mblen(p, n);
}

int ppMbToWide(uint32_t *wc, const char *p, size_t n, mbstate_t *state) {
    if (singleByteLocale()) {
        *wc = static_cast<unsigned char>(*p);
        return 1;
    }
    wchar_t w = 0;
    size_t r = std::mbrtowc(&w, p, n, state);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2))
        return -1;
    *wc = static_cast<uint32_t>(w);
    // mbrtowc returns 0 for a NUL, which is still one byte long; invalid and incomplete sequences
    // both give -1.
    return r == 0 ? 1 : static_cast<int>(r);
}

bool ppWideToMb(uint32_t wc) {
    // In a single-byte locale only values below 256 have a byte form; otherwise wcrtomb decides
    // with a fresh state.
    if (singleByteLocale())
        return wc < 256;
    char out[MB_LEN_MAX];
    mbstate_t state{};
    return std::wcrtomb(out, static_cast<wchar_t>(wc), &state) != static_cast<size_t>(-1);
}

// p is at the backslash; returns the first byte after the escape. tooLong is only ever set, so
// callers start it false.
const char *ppDecodeEscape(const char *p, const char *end, uint32_t *value, bool *tooLong, const PPPosition *at) {
    const char *q = p + 1;
    unsigned char c = q < end ? static_cast<unsigned char>(*q) : '\0';
    for (const SimpleEscape &e : kSimpleEscapes) {
        if (c == static_cast<unsigned char>(e.letter)) {
            *value = e.value;
            return q + 1;
        }
    }
    if (c == 'x') {
        // A \x with no hex digit after it is reported, takes its value from the x and consumes
        // both bytes.
        if (q + 1 >= end || !isHex(static_cast<unsigned char>(q[1]))) {
            PPText text{2, p};
            ppMessage(PP_MSG_BAD_HEX_ESCAPE, at, &text);
            *value = 'x';
            return q + 1;
        }
        ++q;
        while (q < end && *q == '0')
            ++q;
        uint32_t v = 0;
        // Leading zeros do not count; beyond eight significant digits tooLong is set and the value
        // keeps only its low 32 bits.
        for (int significant = 0; q < end && isHex(static_cast<unsigned char>(*q)); ++q) {
            if (++significant > 8)
                *tooLong = true;
            v = v * 16u + hexValue(static_cast<unsigned char>(*q));
        }
        *value = v;
        return q;
    }
    if (isOctal(c)) {
        uint32_t v = 0;
        // At most three octal digits are taken: \1234 yields octal 123 and leaves the 4 as an
        // ordinary character.
        for (int i = 0; i < 3 && q < end && isOctal(static_cast<unsigned char>(*q)); ++i, ++q)
            v = v * 8u + static_cast<uint32_t>(*q - '0');
        *value = v;
        return q;
    }
    // An unknown escape is reported with its letter, which becomes the value; a backslash at the
    // end of the body reports one byte and gives 0.
    PPText text{q < end ? 2 : 1, p};
    ppMessage(PP_MSG_BAD_ESCAPE, at, &text);
    *value = c;
    return q < end ? q + 1 : q;
}

int ppCharValue(PPToken *t) { return charValue(t); }
int ppWideCharValue(PPToken *t) { return wideCharValue(t); }
int ppIntegerValue(PPToken *t) { return integerValue(t); }
int ppFloatValue(PPToken *t) { return floatValue(t); }
int ppStringValue(PPToken *t) { return stringValue(t); }
int ppWideStringValue(PPToken *t) { return wideStringValue(t); }

int ppGetTokenValue(PPToken *t) {
    // The complete and open forms of each literal share a converter; the result is that
    // converter's, and any other code is an internal error.
    switch (t->code) {
    case PP_TK_CHAR:
    case PP_TK_OPEN_CHAR:
        return charValue(t);
    case PP_TK_WCHAR:
    case PP_TK_OPEN_WCHAR:
        return wideCharValue(t);
    case PP_TK_INTEGER:
        return integerValue(t);
    case PP_TK_FLOATING:
        return floatValue(t);
    case PP_TK_STRING:
    case PP_TK_OPEN_STRING:
        return stringValue(t);
    case PP_TK_WSTRING:
    case PP_TK_OPEN_WSTRING:
        return wideStringValue(t);
    default:
        ppInternalError("pptkncvt", 136);
    }
}
