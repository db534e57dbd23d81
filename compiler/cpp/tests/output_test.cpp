// Whole runs of the engine in this process: text copied through with exact
// line markers, comments removed or kept, chunk boundaries, line-number wrap.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using veqcpp_test::Captured;
using veqcpp_test::fileMarker;
using veqcpp_test::runEngine;
using veqcpp_test::TempDir;

// The run's whole output must equal the marker for firstLine followed by expected. firstLine moves
// past 1 only when the first lines print nothing, as with leading blank lines or a comment before
// a directive.
struct Case {
    const char *name;
    std::string input;
    std::string expected;   // output after the first file marker
    int firstLine = 1;      // the line that marker names
};

TEST(LineSync, TextIsCopiedWithExactLineMarkers) {
    const Case cases[] = {
        {"plain", "a\nb\n", "a\nb\n"},
        {"one blank line", "a\n\nb\n", "a\n\nb\n"},
        {"two blank lines", "a\n\n\nb\n", "a\n#line 4\nb\n"},
        {"blanks and tabs only", "a\n  \t \f\nb\n", "a\n\nb\n"},
        {"directive line", "a\n#define X 1\nb\n", "a\n\nb\n"},
        {"two directive lines", "a\n#if 0\n  #  endif\nb\n", "a\n#line 4\nb\n"},
        {"text after ##", "##define X\n", "##define X\n"},
        {"continuations kept", "a \\\n b\nc\n", "a \\\n b\nc\n"},
        {"continued line followed by a marker", "x\\\n\n\n\ny\n", "x\\\n\n#line 5\ny\n"},
        {"carriage returns", "a\r\n\r\nb\r\nc\rd\r\n", "a\r\n\nb\r\nc\rd\r\n"},
        {"trigraphs replaced", "x ?\?( y ?\?)\n?\?=define Z\nw ?\?/\nv\n", "x [ y ]\n\nw \\\nv\n"},
        {"lone question marks", "a ?? ? ??x\n", "a ?? ? ??x\n"},
        {"comments removed", "a /* c */ b\n// only\nc\n", "a   b\n\nc\n"},
        {"comment before a directive", "/* c */ #define X\nd\n", "d\n", 2},
        {"literals keep comment marks", "s = \"/* no */\"; c = '//';\n", "s = \"/* no */\"; c = '//';\n"},
        {"leading blank lines", "\n\nx\n", "x\n", 3},
        {"nul byte", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // Each case overwrites in.idl, and the returned path is the name the marker carries.
        std::string path = dir.write("in.idl", c.input);
        Captured got = runEngine(path);
        EXPECT_EQ(got.out, fileMarker(c.firstLine, path) + c.expected) << c.name;
        EXPECT_EQ(got.err, "") << c.name;
    }
}

TEST(LineSync, MultiLineCommentsRemovedAndKept) {
    TempDir dir;
    std::string path = dir.write("c.idl", "/* a\n b */ x\n#define Y\nz\n");
    EXPECT_EQ(runEngine(path).out, fileMarker(2, path) + "  x\n\nz\n");
    EXPECT_EQ(runEngine(path, true).out, fileMarker(1, path) + "/* a\n b */ x\n\nz\n");
    std::string tail = dir.write("t.idl", "q /* one\ntwo\nthree */ r\ns\n");
    EXPECT_EQ(runEngine(tail).out, fileMarker(1, tail) + "q   r\n#line 4\ns\n");
    EXPECT_EQ(runEngine(tail, true).out, fileMarker(1, tail) + "q /* one\ntwo\nthree */ r\ns\n");
}

TEST(LineSync, LastLineWithoutNewline) {
    TempDir dir;
    std::string path = dir.write("n.idl", "a\nb");
    Captured got = runEngine(path);
    EXPECT_EQ(got.out, fileMarker(1, path) + "a\nb\n");
    EXPECT_EQ(got.err, "\"" + path + "\", line 2: Expecting newline character before end of file\n");
}

TEST(LineSync, EmptyAndMissingFiles) {
    TempDir dir;
    std::string empty = dir.write("e.idl", "");
    Captured got = runEngine(empty);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");

    std::string missing = dir.path() + "/missing.idl";
    got = runEngine(missing);
    EXPECT_EQ(got.out, "");
    // The reason is the system's error text, for a missing path and for a directory alike.
    EXPECT_EQ(got.err, "Unable to open file " + missing + ". Reason: No such file or directory\n");

    got = runEngine(dir.path());
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Unable to open file " + dir.path() + ". Reason: Is a directory\n");
}

TEST(LineSync, MessagesAtTheEndOfTheInput) {
    TempDir dir;
    std::string comment = dir.write("c.idl", "a\n/* open\n\nb\n");
    // Output stops before the unclosed comment. The message names the last line, 4, and the line
    // the comment began on.
    Captured got = runEngine(comment);
    EXPECT_EQ(got.out, fileMarker(1, comment) + "a\n");
    EXPECT_EQ(got.err, "\"" + comment + "\", line 4: Comment which began on line 2 did not end before the end of file\n");

    std::string continued = dir.write("k.idl", "a\nb \\\n");
    got = runEngine(continued);
    EXPECT_EQ(got.out, fileMarker(1, continued) + "a\nb \\\n");
    EXPECT_EQ(got.err, "\"" + continued + "\", line 2: Continuation sequence found at end of file. It will be ignored\n");
}

// Input of exactly `size` bytes made of lines of `x`, the last ending in a newline.
std::string filler(size_t size) {
    std::string s;
    // Whole 40-byte lines are added while one more still leaves at least a byte for the final
    // newline. For 4094, 102 lines make 4080 bytes, and 13 y's and a newline finish it. size must
    // be at least 1.
    while (s.size() + 40 < size)
        s += std::string(39, 'x') + "\n";
    s += std::string(size - s.size() - 1, 'y') + "\n";
    return s;
}

TEST(ChunkBoundaries, PairsAndTokensAcrossTheEndOfAChunk) {
    TempDir dir;
    // One read holds 4094 bytes of text.
    const std::string exact = filler(4094);
    // 4093 x's put the backslash on the chunk's last byte and its newline in the next read.
    const std::string longLine = std::string(4093, 'x') + "\\\ny\n";
    const std::string shortLine = filler(4000) + std::string(93, 'x') + "\\\ny\n";
    // The trigraph takes bytes 4092 to 4094, crossing the end. Once replaced, the line is a
    // directive and prints as an empty line.
    const std::string trigraph = filler(4092) + "?\?=define X\nz\n";
    // The name ends at byte 4097, so it crosses the end, and the comment after it becomes one
    // space.
    const std::string splitName = filler(4090) + "abcdefgh/**/+1\n";
    const std::string splitComment = filler(4093) + "/* c */x\n";
    // Cutting the filler's last newline and adding CR LF ends its last line on bytes 4092 and
    // 4093. The blank CR LF line opens the next read and prints as a bare newline.
    const std::string crlf = filler(4093).substr(0, 4092) + "\r\n\r\nq\r\n";
    struct {
        const char *name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"exact chunk", exact, exact},
        {"continuation, whole line in the chunk", longLine, longLine},
        {"continuation after a short line", shortLine, shortLine},
        {"trigraph held back", trigraph, filler(4092) + "\nz\n"},
        {"name across the end", splitName, filler(4090) + "abcdefgh +1\n"},
        {"comment across the end", splitComment, filler(4093) + " x\n"},
        {"line end across the end", crlf, filler(4093).substr(0, 4092) + "\r\n\nq\r\n"},
    };
    for (const auto &c : cases) {
        std::string path = dir.write("b.idl", c.input);
        Captured got = runEngine(path);
        EXPECT_EQ(got.out, fileMarker(1, path) + c.expected) << c.name;
        EXPECT_EQ(got.err, "") << c.name;
    }
}

TEST(ChunkBoundaries, LongFilesAreCopiedWhole) {
    TempDir dir;
    std::string text;
    // Over 70 KB spread across many reads. With comments kept, the output must match the input
    // byte for byte.
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + " /* note */ tail\n";
    std::string path = dir.write("long.idl", text);
    Captured kept = runEngine(path, true);
    EXPECT_EQ(kept.out, fileMarker(1, path) + text);
    EXPECT_EQ(kept.err, "");
}

TEST(LineNumbers, WrapAfter32767) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 32769; ++i)
        text += "x\n";
    std::string path = dir.write("w.idl", text);
    Captured got = runEngine(path);
    std::string expected = fileMarker(1, path);
    for (int i = 0; i < 32767; ++i)
        expected += "x\n";
    expected += "#line 1\nx\nx\n";
    EXPECT_EQ(got.out, expected);
}

TEST(Engine, RunsAgainFromAFreshState) {
    TempDir dir;
    std::string path = dir.write("r.idl", "a /* c */\n\n\nb\n");
    Captured first = runEngine(path);
    // false is the default, so both runs must be identical. Once a run returns, ppEng must record
    // no blocks and no open input.
    Captured second = runEngine(path, false);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(ppEng.blockCount, 0u);
    EXPECT_EQ(ppEng.inputDepth, 0);
}

// The engine takes its locale from the environment; the test's own is restored.
Captured runInLocale(const char *locale, const std::string &path) {
    const char *before = std::getenv("LC_ALL");
    // setenv may overwrite the string getenv returned, so the old value is copied first.
    std::string saved = before ? before : "";
    ::setenv("LC_ALL", locale, 1);
    Captured got = runEngine(path);
    if (before)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    // The character locale the engine took from LC_ALL is reset to C, so later tests in this
    // process classify bytes as before.
    std::setlocale(LC_CTYPE, "C");
    return got;
}

TEST(Engine, InvalidMultibyteCharactersInLiteralsAreReported) {
    TempDir dir;
    // The byte 0xff is never valid in UTF-8, while the comment holds a valid two-byte sequence.
    std::string path = dir.write("m.idl", "s = \"a\xff" "b\"; /* \xc3\xa9 */\n");
    Captured utf8 = runInLocale("C.UTF-8", path);
    // Under UTF-8 the bad byte is copied through and reported once, and the comment is removed
    // without a message.
    EXPECT_EQ(utf8.out, fileMarker(1, path) + "s = \"a\xff" "b\";  \n");
    EXPECT_EQ(utf8.err, "\"" + path + "\", line 1: Illegal multibyte character \xff encountered\n");

    Captured plain = runInLocale("C", path);
    EXPECT_EQ(plain.err, "");
}

}  // namespace
