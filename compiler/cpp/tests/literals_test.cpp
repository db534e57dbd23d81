// Literal values: kinds, values and the messages of the range and form checks.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Holds the result of one conversion: ppGetTokenValue's return value, the token it filled in, and
// every message it wrote to the error stream.
struct Converted {
    int ok = 0;
    PPToken tok{};
    std::string messages;
};

// Converts a literal token of `code` with `text`, as the tokenizer made it.
Converted convert(uint32_t code, const std::string &text) {
    char *errText = nullptr;
    size_t errSize = 0;
    // Messages go to a memory stream, read back only after fclose has fixed its buffer and size.
    // The error stream is set to null before that fclose, so the engine never holds a closed FILE.
    FILE *err = open_memstream(&errText, &errSize);
    ppTerm();
    ppSetStreams(nullptr, err);
    Converted c;
    c.tok.code = code;
    // tok.text points into the caller's string, so it is valid only while that string lives.
    c.tok.text = text.c_str();
    c.tok.length = static_cast<int32_t>(text.size());
    c.tok.pos.line = 3;
    c.ok = ppGetTokenValue(&c.tok);
    ppSetStreams(nullptr, nullptr);
    std::fclose(err);
    c.messages.assign(errText, errSize);
    std::free(errText);
    return c;
}

// Messages of a token with no file: the prefix names an empty path.
std::string msg(const std::string &text) { return "\"\", line 3: " + text + "\n"; }

// Several characters pack first-character-highest ('ab' is 0x6162) with ok 0, and past four only
// the rightmost four remain. Out-of-range escapes keep ok 1: octal \400 (256) becomes 0, and long
// hex escapes keep the low byte (\xfff gives 0xff). An unknown escape drops the backslash, so
// '\xg' holds x and g. Byte 0xe9 stays 0xe9.
TEST(LiteralValues, Characters) {
    struct {
        std::string text;
        int32_t value;
        int ok;
        std::string messages;
    } cases[] = {
        {"'a'", 'a', 1, ""},
        {"''", 0, 0, msg("Empty character literal")},
        {"'ab'", 0x6162, 0, msg("Character literal 'ab' contains more than one character")},
        {"'abcde'", 0x62636465, 0,
         msg("Character literal 'abcde' contains more than characters than the sizeof an integer. The right most "
             "characters are retained")},
        {"'\\n'", 10, 1, ""},
        {"'\\''", 39, 1, ""},
        {"'\\101'", 65, 1, ""},
        {"'\\400'", 0, 1, msg("Escape sequence \\400 is out of the range 0-255")},
        {"'\\x00000041'", 65, 1, ""},
        {"'\\x123456789'", 0x89, 1, msg("Escape sequence \\x123456789 is out of the range 0-255")},
        {"'\\xfff'", 0xff, 1, msg("Escape sequence \\xfff is out of the range 0-255")},
        {"'\\q'", 'q', 1, msg("Illegal escape sequence \\q. The \\ is ignored")},
        {"'\\xg'", 'x' << 8 | 'g', 0,
         msg("Illegal hexadecimal escape sequence \\x. The \\ is ignored") +
             msg("Character literal '\\xg' contains more than one character")},
        {"'a\\'", 'a', 1, msg("Illegal escape sequence \\. The \\ is ignored")},
        {"'\xe9'", 0xe9, 1, ""},
    };
    for (const auto &c : cases) {
        Converted got = convert(PP_TK_CHAR, c.text);
        EXPECT_EQ(got.tok.kind, PP_VK_INT) << c.text;
        EXPECT_EQ(got.tok.value.i, c.value) << c.text;
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.messages, c.messages) << c.text;
    }
    // An unterminated literal carries the closing quote the scanner supplied.
    Converted open = convert(PP_TK_OPEN_CHAR, "'x'");
    EXPECT_EQ(open.tok.value.i, 'x');
}

// Of several wide characters only the last is kept. An escape above 0xffff keeps its low 16 bits,
// so \x12345 gives 0x2345, printed as 9029. A value made by an escape, such as 0x1234, is flagged
// as an illegal wchar_t yet kept with ok 1.
TEST(LiteralValues, WideCharacters) {
    struct {
        std::string text;
        uint16_t value;
        int ok;
        std::string messages;
    } cases[] = {
        {"L'a'", 'a', 1, ""},
        {"L''", 0, 0, msg("Empty character literal")},
        {"L'ab'", 'b', 0,
         msg("Wide character literal L'ab' contains more than one character. The last character will be used")},
        {"L'\\x1234'", 0x1234, 1, msg("Illegal wchar_t character. Codepoint 4660")},
        {"L'\\x12345'", 0x2345, 1,
         msg("Escape sequence \\x12345 is out of the range 0-65535") + msg("Illegal wchar_t character. Codepoint 9029")},
        {"L'\xe9'", 0xe9, 1, ""},
    };
    for (const auto &c : cases) {
        Converted got = convert(PP_TK_WCHAR, c.text);
        EXPECT_EQ(got.tok.kind, PP_VK_WCHAR) << c.text;
        EXPECT_EQ(got.tok.value.wch, c.value) << c.text;
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.messages, c.messages) << c.text;
    }
}

// Unsuffixed decimals are int up to 2147483647 and unsigned long up to 4294967295; hex and octal
// above the int range become unsigned int. L alone gives long unless the value needs unsigned
// long. Range errors give value 0 and ok 0. Malformed forms keep ok 1 and the value of the digits
// read before the fault, so 0x1g gives 1 and 12ab gives 12.
TEST(LiteralValues, Integers) {
    struct {
        std::string text;
        uint8_t kind;
        uint32_t value;
        int ok;
        std::string messages;
    } cases[] = {
        {"0", PP_VK_INT, 0, 1, ""},
        {"2147483647", PP_VK_INT, 2147483647u, 1, ""},
        {"2147483648", PP_VK_ULONG, 2147483648u, 1, ""},
        {"4294967295", PP_VK_ULONG, 4294967295u, 1, ""},
        {"4294967296", PP_VK_INT, 0, 0, msg("Integer literal 4294967296 is out of range")},
        {"0x80000000", PP_VK_UINT, 0x80000000u, 1, ""},
        {"0x00000000ffffffff", PP_VK_UINT, 0xffffffffu, 1, ""},
        {"0x100000000", PP_VK_INT, 0, 0, msg("Integer literal 0x100000000 is out of range")},
        {"0XaBc", PP_VK_INT, 0xabc, 1, ""},
        {"10L", PP_VK_LONG, 10, 1, ""},
        {"3000000000l", PP_VK_ULONG, 3000000000u, 1, ""},
        {"10u", PP_VK_UINT, 10, 1, ""},
        {"10ul", PP_VK_ULONG, 10, 1, ""},
        {"10LU", PP_VK_ULONG, 10, 1, ""},
        {"017", PP_VK_INT, 15, 1, ""},
        {"0037777777777", PP_VK_UINT, 0xffffffffu, 1, ""},
        {"040000000000", PP_VK_INT, 0, 0, msg("Integer literal 040000000000 is out of range")},
        {"09", PP_VK_INT, 0, 1,
         msg("Non octal digit 9 encountered on octal literal") + msg("Illegal octal literal 09")},
        {"0x", PP_VK_INT, 0, 1, msg("Illegal hexadecimal literal 0x")},
        {"0x1g", PP_VK_INT, 1, 1, msg("Illegal hexadecimal literal 0x1g")},
        {"1LL", PP_VK_INT, 1, 1, msg("Illegal integer literal 1LL")},
        {"12ab", PP_VK_INT, 12, 1, msg("Illegal integer literal 12ab")},
    };
    for (const auto &c : cases) {
        Converted got = convert(PP_TK_INTEGER, c.text);
        EXPECT_EQ(got.tok.kind, c.kind) << c.text;
        EXPECT_EQ(got.tok.value.u, c.value) << c.text;
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.messages, c.messages) << c.text;
    }
}

// No suffix gives double, f gives float, and L gives long double. A float above the largest float
// becomes infinity, and one too small becomes 0; both get a message but keep ok 1, so 1e-39f is
// reported while 1.2e-38f is not. An unknown suffix or a second point gives ok 0, with the value
// read up to it.
TEST(LiteralValues, FloatingNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        std::string text;
        uint8_t kind;
        double value;
        int ok;
        std::string messages;
    } cases[] = {
        {"1.5", PP_VK_DOUBLE, 1.5, 1, ""},
        {".25", PP_VK_DOUBLE, 0.25, 1, ""},
        {"1e10", PP_VK_DOUBLE, 1e10, 1, ""},
        {"2.5f", PP_VK_FLOAT, 2.5, 1, ""},
        {"0.5L", PP_VK_LDOUBLE, 0.5, 1, ""},
        {"3.402823466e+38f", PP_VK_FLOAT, 3.402823466e+38f, 1, ""},
        {"3.402823467e+38f", PP_VK_FLOAT, inf, 1, msg("The floating point literal 3.402823467e+38f is out of range")},
        {"1e39f", PP_VK_FLOAT, inf, 1, msg("The floating point literal 1e39f is out of range")},
        {"1e-39f", PP_VK_FLOAT, 0, 1, msg("The floating point literal 1e-39f is out of range")},
        {"1.2e-38f", PP_VK_FLOAT, 1.2e-38f, 1, ""},
        {"0.0000000000000000000000000000000000000117549435F", PP_VK_FLOAT, 0, 1,
         msg("The floating point literal 0.0000000000000000000000000000000000000117549435F is out of range")},
        {"0.0f", PP_VK_FLOAT, 0, 1, ""},
        {"1e400", PP_VK_DOUBLE, HUGE_VAL, 1, msg("The floating point literal 1e400 is out of range")},
        {"1.5q", PP_VK_DOUBLE, 1.5, 0, msg("Illegal floating point literal 1.5q")},
        {"1.2.3", PP_VK_DOUBLE, 1.2, 0, msg("Illegal floating point literal 1.2.3")},
    };
    for (const auto &c : cases) {
        Converted got = convert(PP_TK_FLOATING, c.text);
        EXPECT_EQ(got.tok.kind, c.kind) << c.text;
        // The expected kind chooses which union member is read; long double is narrowed to double
        // for the compare.
        double value = c.kind == PP_VK_FLOAT    ? got.tok.value.f
                       : c.kind == PP_VK_DOUBLE ? got.tok.value.d
                                                : static_cast<double>(got.tok.value.ld);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.messages, c.messages) << c.text;
    }
}

TEST(LiteralValues, Strings) {
    struct {
        uint32_t code;
        std::string text;
        uint8_t kind;
        // The expected bytes include the terminator, so an empty string has size 1. Wide strings
        // hold two bytes per character in the order compared here. \777 keeps its low byte 0xff. A
        // string ending in a lone backslash keeps it and is reported without any file or line
        // prefix.
        std::string bytes;   // the value including its terminator
        std::string messages;
    } cases[] = {
        {PP_TK_STRING, "\"a\\tb\"", PP_VK_STRING, std::string("a\tb\0", 4), ""},
        {PP_TK_STRING, "\"\"", PP_VK_STRING, std::string("\0", 1), ""},
        {PP_TK_STRING, "\"\\\"q\\\\\"", PP_VK_STRING, std::string("\"q\\\0", 4), ""},
        {PP_TK_STRING, "\"\\777x\"", PP_VK_STRING, std::string("\xffx\0", 3),
         msg("Escape sequence \\777 is out of the range 0-255")},
        {PP_TK_STRING, "\"a\\\"", PP_VK_STRING, std::string("a\\\0", 3),
         "Incomplete literal formed by stringization of macro parm\n"},
        {PP_TK_OPEN_STRING, "\"abc\"", PP_VK_STRING, std::string("abc\0", 4), ""},
        {PP_TK_WSTRING, "L\"ab\"", PP_VK_WSTRING, std::string("a\0b\0\0\0", 6), ""},
        {PP_TK_WSTRING, "L\"\\x263a\"", PP_VK_WSTRING, std::string("\x3a\x26\0\0", 4),
         msg("Illegal wchar_t character. Codepoint 9786")},
    };
    for (const auto &c : cases) {
        Converted got = convert(c.code, c.text);
        EXPECT_EQ(got.ok, 1) << c.text;
        EXPECT_EQ(got.tok.kind, c.kind) << c.text;
        // ASSERT ends the case on a size mismatch, so the byte compare never reads past the value.
        ASSERT_EQ(got.tok.value.str.size, static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::string(static_cast<const char *>(got.tok.value.str.ptr), c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(got.messages, c.messages) << c.text;
    }
}

TEST(LiteralValues, MultibyteCharactersInAUtf8Locale) {
    // In a UTF-8 locale the three bytes of the wide literal decode to 0x263a, without the message
    // the escape \x263a gets in Strings. Narrow literals and strings keep the raw bytes.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Converted wide = convert(PP_TK_WCHAR, "L'\xe2\x98\xba'");
    Converted narrow = convert(PP_TK_CHAR, "'\xc3\xa9'");
    Converted str = convert(PP_TK_STRING, "\"\xc3\xa9\\n\"");
    // The locale returns to C before the checks, so later conversions in this process see the C
    // locale.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(wide.tok.value.wch, 0x263a);
    EXPECT_EQ(wide.messages, "");
    // A two-byte character counts as two characters of a narrow literal.
    EXPECT_EQ(narrow.tok.value.i, 0xc3a9);
    EXPECT_EQ(narrow.messages, msg("Character literal '\xc3\xa9' contains more than one character"));
    EXPECT_EQ(std::string(static_cast<const char *>(str.tok.value.str.ptr), 4), std::string("\xc3\xa9\n\0", 4));
}

TEST(LiteralValues, OtherCodesAreAnInternalError) {
    ppSetStreams(nullptr, nullptr);
    PPToken t{};
    t.code = PP_TK_IDENT;
    // A code that names no literal stops the process. The death test expects the internal-error
    // text followed by ppAbort on standard error.
    EXPECT_DEATH(ppGetTokenValue(&t), "Preprocessor internal error. File pptkncvt: Line 136\nppAbort\n");
}

}  // namespace
