// Formatted output against the C library's, to streams and into arrays: the
// same characters and the same answer for every conversion done here, for
// the ones handed over (alone and after values already taken), for texts
// longer than a stream's buffer and for a stream that cannot be written;
// texts and blocks put as fputs and fwrite put them.
#include "vequputf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>

namespace {

// What one call wrote to its stream, and the value it returned.
struct Written {
    std::string text;
    int answer;
};

// open_memstream grows a buffer as the call writes; text and size are only final after fclose, so
// the string is built after it, then the buffer is freed.
template <typename Call> Written capture(Call call) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    int answer = call(stream);
    std::fclose(stream);
    Written written{std::string(text, size), answer};
    std::free(text);
    return written;
}

// Each format goes to a stream and into arrays of several sizes, through
// ours and through the library, which must agree on text and answer.
#define EXPECT_AS_FPRINTF(...)                                                                                 \
    do {                                                                                                       \
        Written ours = capture([&](FILE *f) { return vequputf(f, __VA_ARGS__); });                            \
        Written library = capture([&](FILE *f) { return std::fprintf(f, __VA_ARGS__); });                     \
        EXPECT_EQ(ours.text, library.text) << #__VA_ARGS__;                                                    \
        EXPECT_EQ(ours.answer, library.answer) << #__VA_ARGS__;                                                \
        for (size_t size : {0, 1, 7, 4096}) {                                                                  \
            std::string mine(size + 1, '#'), theirs(size + 1, '#');                                           \
            int mineAnswer = vequsnputf(mine.data(), size, __VA_ARGS__);                                       \
            int theirAnswer = std::snprintf(theirs.data(), size, __VA_ARGS__);                                 \
            EXPECT_EQ(mine, theirs) << #__VA_ARGS__ << " in " << size;                                         \
            EXPECT_EQ(mineAnswer, theirAnswer) << #__VA_ARGS__ << " in " << size;                              \
        }                                                                                                      \
    } while (0)

// Volatile, so each null %s argument is read at run time and passed alike to both printers.
const char *volatile g_null = nullptr;

// Negative star widths left-justify and a negative star precision counts as none; %c prints only
// the low byte of 0x141.
TEST(Putf, TextAndCharacters) {
    EXPECT_AS_FPRINTF("plain text");
    EXPECT_AS_FPRINTF("%s", "");
    EXPECT_AS_FPRINTF("%%|a%%b%%");
    EXPECT_AS_FPRINTF("<%s>|%s|%s", "one", "", "three");
    EXPECT_AS_FPRINTF("[%10s][%-10s][%2s][%-2s]", "abc", "abc", "abcdef", "abcdef");
    EXPECT_AS_FPRINTF("[%.2s][%.0s][%.9s][%5.2s][%-5.2s]", "abcdef", "abc", "abc", "abcdef", "abcdef");
    EXPECT_AS_FPRINTF("[%*s][%*s][%-*s][%.*s][%.*s]", 5, "ab", -5, "ab", 4, "ab", 3, "abcdef", -1, "abcdef");
    EXPECT_AS_FPRINTF("[%s][%.3s][%.6s][%10s][%-8s]", g_null, g_null, g_null, g_null, g_null);
    EXPECT_AS_FPRINTF("[%c][%3c][%-3c][%c]", 'x', 'y', 'z', 0x141);
}

// Length modifiers narrow before printing: %hd of 70000 prints 70000 − 65536 = 4464, -32769
// becomes 32767, and %hhd of 300 and -129 gives 44 and 127.
TEST(Putf, Numbers) {
    EXPECT_AS_FPRINTF("%d %d %d %d %i", 0, -1, INT_MIN, INT_MAX, 42);
    EXPECT_AS_FPRINTF("[%5d][%-5d][%05d][%05d][%2d][%010d]", 42, 42, 42, -42, 12345, INT_MIN);
    // A negative star width with the 0 flag becomes left-justified, so the field is padded with
    // spaces, not zeros.
    EXPECT_AS_FPRINTF("[%*d][%0*d][%*d][%0*d]", 6, -7, 6, -7, -6, 7, -6, -7);
    EXPECT_AS_FPRINTF("%ld %ld %lld %lld", LONG_MIN, LONG_MAX, LLONG_MIN, LLONG_MAX);
    EXPECT_AS_FPRINTF("%hd %hd %hhd %hhd", 70000, -32769, 300, -129);
    EXPECT_AS_FPRINTF("%u %lu %llu %zu %zd", UINT_MAX, ULONG_MAX, ULLONG_MAX, SIZE_MAX, static_cast<ssize_t>(-3));
    EXPECT_AS_FPRINTF("%hu %hhu %hx %hhX", 70000U, 300U, 0x12345U, 0x1ABU);
    EXPECT_AS_FPRINTF("%x %X %08x %08lX %lx %x", 0xdeadbeefU, 0xdeadbeefU, 0x1fU, 0xabcdefUL, ULONG_MAX, 0U);
}

// Measuring only, as snprintf with no array: the length, nothing written.
TEST(Putf, NoArrayMeasures) {
    // A null array of size 0 only measures: the answer is the full length and nothing is written.
    EXPECT_EQ(vequsnputf(nullptr, 0, "%s and %d|%5s", "text", 5, "x"),
              std::snprintf(nullptr, 0, "%s and %d|%5s", "text", 5, "x"));
    EXPECT_EQ(vequsnputf(nullptr, 0, "%s %f", "then", 1.5), std::snprintf(nullptr, 0, "%s %f", "then", 1.5));
}

// Each line mixes a conversion these tests do not try elsewhere with ones they do, so the values
// before and after it must still line up.
TEST(Putf, OtherConversionsGoToTheLibraryWithTheRightValues) {
    EXPECT_AS_FPRINTF("%03o|%s", 8U, "after");
    EXPECT_AS_FPRINTF("%s % d %s", "a", 5, "b");
    EXPECT_AS_FPRINTF("%s %+d %#x", "a", 5, 255U);
    EXPECT_AS_FPRINTF("%d %.3d %s", 1, 5, "c");
    EXPECT_AS_FPRINTF("%s %5.2f %s %d", "a", 2.5, "b", 7);
    EXPECT_AS_FPRINTF("%*d %*.*f %s", 4, 1, 8, 3, 3.14159, "end");
    EXPECT_AS_FPRINTF("%s %ls", "x", L"wide");
    EXPECT_AS_FPRINTF("%s %p", "ptr", static_cast<void *>(nullptr));
}

// 1000 literal characters, 2000 and 700 from the texts, then fields 3000 and 1500 wide, far more
// than one buffer holds.
TEST(Putf, TextsLongerThanTheBuffer) {
    std::string long1(2000, 'a');
    std::string long2(700, 'b');
    std::string literal(1000, 'c');
    literal += "%s|%s|%3000d|%-1500s|";
    // The format is built at run time, so both sides go through the same call.
    Written ours = capture([&](FILE *f) { return vequputf(f, literal.c_str(), long1.c_str(), long2.c_str(), 5, "x"); });
    char *text = nullptr;
    int count = asprintf(&text, literal.c_str(), long1.c_str(), long2.c_str(), 5, "x");
    ASSERT_GE(count, 0);
    EXPECT_EQ(ours.text, std::string(text));
    EXPECT_EQ(ours.answer, count);
    std::string mine(101, '#'), theirs(101, '#');
    // Only 100 bytes fit the array, yet the answer is still the full count asprintf reported.
    EXPECT_EQ(vequsnputf(mine.data(), 100, literal.c_str(), long1.c_str(), long2.c_str(), 5, "x"), count);
    std::snprintf(theirs.data(), 100, literal.c_str(), long1.c_str(), long2.c_str(), 5, "x");
    EXPECT_EQ(mine, theirs);
    std::free(text);
}

// vequputs answers 0 on success, so fputs' non-negative result is mapped to 0 before comparing;
// vequwrite answers the number of whole items written.
TEST(Putf, PutsAndWriteAsTheLibrary) {
    std::string longText(5000, 'q');
    for (const std::string &text : {std::string(), std::string("line\n"), longText}) {
        Written ours = capture([&](FILE *f) { return vequputs(text.c_str(), f); });
        Written library = capture([&](FILE *f) { return std::fputs(text.c_str(), f) >= 0 ? 0 : EOF; });
        EXPECT_EQ(ours.text, library.text);
        EXPECT_EQ(ours.answer, library.answer);
        ours = capture([&](FILE *f) { return static_cast<int>(vequwrite(text.data(), 1, text.size(), f)); });
        EXPECT_EQ(ours.text, text);
        EXPECT_EQ(ours.answer, static_cast<int>(text.size()));
    }
    // Three items of two bytes each: all six bytes go out and the answer counts items, 3.
    Written items = capture([&](FILE *f) { return static_cast<int>(vequwrite("abcdef", 2, 3, f)); });
    EXPECT_EQ(items.text, "abcdef");
    EXPECT_EQ(items.answer, 3);
}

// /dev/null opened for reading rejects writes: the printers answer -1, the puts EOF and the write
// 0 items.
TEST(Putf, AStreamThatCannotBeWrittenAnswersMinusOne) {
    FILE *reading = std::fopen("/dev/null", "r");
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(vequputf(reading, "%s and %d", "text", 5), -1);
    EXPECT_EQ(vequputf(reading, "%s then %f", "text", 1.0), -1);
    EXPECT_EQ(vequputs("text", reading), EOF);
    EXPECT_EQ(vequwrite("text", 1, 4, reading), 0U);
    std::fclose(reading);
}

} // namespace
