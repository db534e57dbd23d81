// The token scanner and the literal, header-name and comment scanners, read
// through ppGetToken in raw and consumer mode.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Equality compares only code and text; tests that care about spacing or line numbers read those
// fields by index.
struct Tok {
    Tok(uint32_t c, std::string t, int32_t s = 0, int32_t l = 0) : code(c), text(std::move(t)), space(s), line(l) {}
    uint32_t code;
    std::string text;
    int32_t space;
    int32_t line;
    bool operator==(const Tok &o) const { return code == o.code && text == o.text; }
};

// Lets gtest print a token as code:'text' when an expectation fails.
std::ostream &operator<<(std::ostream &os, const Tok &t) { return os << t.code << ":'" << t.text << "'"; }

struct Scan {
    std::vector<Tok> tokens;
    std::string messages;
};

// Reads every token of `text` (as a source file) up to the end of input.
Scan scan(const std::string &text, bool raw, const std::function<void()> &setup = {}) {
    // The source goes to t.idl in a scratch directory; the output stream is thrown away and only
    // messages are kept.
    veqcpp_test::TempDir dir;
    std::string path = dir.write("t.idl", text);
    char *outText = nullptr;
    size_t outSize = 0;
    char *errText = nullptr;
    size_t errSize = 0;
    FILE *out = open_memstream(&outText, &outSize);
    FILE *err = open_memstream(&errText, &errSize);
    // ppTerm and the settings reset come before ppInit, so nothing left by an earlier test carries
    // into this scan.
    ppTerm();
    ppSetStreams(out, err);
    ppSettings = PPSettings{};
    ppInit(path.c_str());
    ppEng.rawMode = raw;
    // setup runs after ppInit and after rawMode is set, but before the first ppGetToken, so the
    // engine flags it sets apply from the first token on.
    if (setup)
        setup();
    Scan result;
    // The cap of 1000 tokens keeps a scanner that never reports the end from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        PPToken t{};
        ppGetToken(&t);
        // Raw mode ends at PP_TK_END and consumer mode at PP_MC_END.
        if (t.code == PP_TK_END || (!raw && t.code == PP_MC_END))
            break;
        // Consumer-mode codes are mapped; only tokens with their own text keep it.
        bool ownText = t.code == 42 || t.code == 36 || t.code == 45 || t.code == 75 || t.code == 53;
        // Raw mode asks ppTokenSpelling, which also yields the fixed spelling of punctuators.
        PPText spelling = raw ? ppTokenSpelling(t) : ownText ? PPText{t.length, t.text} : PPText{0, ""};
        // A null text or a length that is not positive becomes an empty string.
        result.tokens.push_back(Tok{t.code, std::string(spelling.text ? spelling.text : "",
                                                        static_cast<size_t>(spelling.length > 0 ? spelling.length : 0)),
                                    t.spaceBefore, t.pos.line});
    }
    // The engine is shut down and let go of the streams before they are closed; the message buffer
    // is final only after fclose.
    ppTerm();
    ppSetStreams(nullptr, nullptr);
    std::fclose(out);
    std::fclose(err);
    result.messages.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return result;
}

std::vector<Tok> raw(const std::string &text) { return scan(text, true).tokens; }

constexpr uint32_t NL = PP_TK_NEWLINE;
constexpr uint32_t ID = PP_TK_IDENT;

// In consumer mode "##" yields no token and two "Illegal character #" messages, one for each '#'.
TEST(TokenScanner, PastingOperatorsInRawAndConsumerMode) {
    EXPECT_EQ(raw("a##b # c\n"),
              (std::vector<Tok>{{ID, "a"}, {PP_TK_PASTE, "##"}, {ID, "b"}, {PP_TK_HASH, "#"}, {ID, "c"}, {NL, "\n"}}));
    Scan consumer = scan("a##b\n", false);
    EXPECT_EQ(consumer.tokens, (std::vector<Tok>{{PP_MC_IDENT, "a"}, {PP_MC_IDENT, "b"}}));
    size_t first = consumer.messages.find("line 1: Illegal character #\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(consumer.messages.find("line 1: Illegal character #\n", first + 1), std::string::npos);
}

// In raw mode ".." is a single PP_TK_OTHER, ".5" starts a number, and ".x" is a dot followed by an
// identifier.
TEST(TokenScanner, Dots) {
    EXPECT_EQ(raw("... .. .5 .x\n"),
              (std::vector<Tok>{{PP_TK_ELLIPSIS, "..."},
                                {PP_TK_OTHER, ".."},
                                {PP_TK_FLOATING, ".5"},
                                {PP_TK_DOT, "."},
                                {ID, "x"},
                                {NL, "\n"}}));
    // In consumer mode two dots are two tokens; the second may start a number.
    Scan consumer = scan("..5 ..\n", false);
    ASSERT_EQ(consumer.tokens.size(), 4u);
    EXPECT_EQ(consumer.tokens[0].code, 61u);
    EXPECT_EQ(consumer.tokens[1], (Tok{36, ".5"}));
    EXPECT_EQ(consumer.tokens[2].code, 61u);
    EXPECT_EQ(consumer.tokens[3].code, 61u);
    EXPECT_EQ(consumer.messages, "");
}

// An e followed by a sign continues a number: "1e+5" and even "1.e-x" stay whole, while "0x1e+5"
// splits before the '+'; a number also takes in later dots, letters and underscores, as "1.2.3"
// and "12ab_c" show.
TEST(TokenScanner, PreprocessingNumbers) {
    EXPECT_EQ(raw("1.2.3 0x1e+5 1e+5 1.e-x 0x1FE 12ab_c\n"),
              (std::vector<Tok>{{PP_TK_FLOATING, "1.2.3"},
                                {PP_TK_INTEGER, "0x1e"},
                                {PP_TK_PLUS, "+"},
                                {PP_TK_INTEGER, "5"},
                                {PP_TK_FLOATING, "1e+5"},
                                {PP_TK_FLOATING, "1.e-x"},
                                {PP_TK_INTEGER, "0x1FE"},
                                {PP_TK_INTEGER, "12ab_c"},
                                {NL, "\n"}}));
}

// L starts a wide literal only when a quote follows at once; "L \"x\"" is an identifier and then a
// plain string.
TEST(TokenScanner, WideLiteralsStartWithL) {
    EXPECT_EQ(raw("L'a' L \"x\" L\"s\" La\n"),
              (std::vector<Tok>{{PP_TK_WCHAR, "L'a'"},
                                {ID, "L"},
                                {PP_TK_STRING, "\"x\""},
                                {PP_TK_WSTRING, "L\"s\""},
                                {ID, "La"},
                                {NL, "\n"}}));
}

// In consumer mode the character literal and both numbers share code 45, a floating number gives
// 36, and "->" maps to 3.
TEST(TokenScanner, ConsumerModeMapsCodes) {
    Scan s = scan("x L'a' 1 2.5 \"s\" L\"w\" -> ...\n", false);
    std::vector<uint32_t> codes;
    for (const Tok &t : s.tokens)
        codes.push_back(t.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{42, 45, 45, 36, 75, 53, 3, 31}));
    EXPECT_EQ(s.messages, "");
}

TEST(TokenScanner, SpacingCountsTabStopsAndComments) {
    std::vector<Tok> t = raw("   \tx\t\ty /*c*/ z/**/w\n");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].space, 8);
    EXPECT_EQ(t[1].space, 16);
    EXPECT_EQ(t[2].space, 3);
    EXPECT_EQ(t[3].space, 1);
}

// Consumer mode drops $ and @ with a message for each; raw mode returns them as PP_TK_OTHER,
// together with a backslash that does not end a line and a lone carriage return.
TEST(TokenScanner, CharactersThatBeginNoToken) {
    Scan consumer = scan("$x @\n", false);
    EXPECT_EQ(consumer.tokens, (std::vector<Tok>{{PP_MC_IDENT, "x"}}));
    EXPECT_NE(consumer.messages.find("line 1: Illegal character $\n"), std::string::npos);
    EXPECT_NE(consumer.messages.find("line 1: Illegal character @\n"), std::string::npos);
    EXPECT_EQ(raw("a\\b $\rc\n"),
              (std::vector<Tok>{{ID, "a"},
                                {PP_TK_OTHER, "\\"},
                                {ID, "b"},
                                {PP_TK_OTHER, "$"},
                                {PP_TK_OTHER, "\r"},
                                {ID, "c"},
                                {NL, "\n"}}));
}

TEST(TokenScanner, Punctuators) {
    std::vector<Tok> t = raw("-> <<= >>= && || |= != == -- ++ -= += *= /= %= ^= &= << >> <= >= "
                             "< > : ? ; , ( ) [ ] { } ~ ! = ^ % & | * / - +\n");
    std::vector<uint32_t> codes;
    for (const Tok &k : t)
        codes.push_back(k.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{13, 52, 51, 37, 38, 48, 34, 33, 20, 19, 44, 43, 45, 46, 47, 49, 50,
                                            28, 27, 30, 32, 29, 31, 40, 39, 61, 53, 54, 55, 58, 59, 56, 57,
                                            18, 17, 42, 35, 26, 24, 36, 23, 25, 22, 21, NL}));
}

// An open literal ends at the line end and is returned as PP_TK_OPEN_CHAR or PP_TK_OPEN_STRING,
// spelled with its closing quote; the messages appear only once setup sets ppEng.inDirective.
TEST(TokenScanner, UnterminatedLiteralsEndAtTheLineEnd) {
    // Outside a directive an open literal is no fault of its own.
    Scan plain = scan("'a\n\"abc\nx\n", true);
    EXPECT_EQ(plain.tokens, (std::vector<Tok>{{PP_TK_OPEN_CHAR, "'a'"},
                                              {NL, "\n"},
                                              {PP_TK_OPEN_STRING, "\"abc\""},
                                              {NL, "\n"},
                                              {ID, "x"},
                                              {NL, "\n"}}));
    EXPECT_EQ(plain.messages, "");
    Scan directive = scan("'a\n\"b\n", true, [] { ppEng.inDirective = true; });
    EXPECT_NE(directive.messages.find("line 1: Character literal on preprocessing directive or false preprocessor "
                                      "conditional block must end before the end of the source line\n"),
              std::string::npos);
    EXPECT_NE(directive.messages.find("line 2: String literal on preprocessing directive"), std::string::npos);
}

// An escaped quote does not end a string, and a backslash-newline inside a string is removed, so
// "ab\\\ncd" becomes "abcd".
TEST(TokenScanner, EscapesAndContinuationsInsideLiterals) {
    EXPECT_EQ(raw("\"a\\\"b\\\\\" x '\\'' \"ab\\\ncd\"\n"),
              (std::vector<Tok>{{PP_TK_STRING, "\"a\\\"b\\\\\""},
                                {ID, "x"},
                                {PP_TK_CHAR, "'\\''"},
                                {PP_TK_STRING, "\"abcd\""},
                                {NL, "\n"}}));
}

TEST(TokenScanner, ContinuedIdentifiersAndTrigraphs) {
    EXPECT_EQ(raw("ab\\  \ncd ?\?( ?\?) ?\?< ?\?> ?\?! ?\?' ?\?- x?\?/\ny ?? ?\n"),
              (std::vector<Tok>{{ID, "abcd"},
                                {PP_TK_LBRACKET, "["},
                                {PP_TK_RBRACKET, "]"},
                                {PP_TK_LBRACE, "{"},
                                {PP_TK_RBRACE, "}"},
                                {PP_TK_OR, "|"},
                                {PP_TK_XOR, "^"},
                                {PP_TK_TILDE, "~"},
                                {ID, "xy"},
                                {PP_TK_QUEST, "?"},
                                {PP_TK_QUEST, "?"},
                                {PP_TK_QUEST, "?"},
                                {NL, "\n"}}));
}

TEST(TokenScanner, Comments) {
    Scan s = scan("/* a /* b */ x // c \\\n d\ny /* open\n\n", true);
    EXPECT_EQ(s.tokens, (std::vector<Tok>{{ID, "x"}, {NL, "\n"}, {ID, "y"}, {NL, "\n"}}));
    EXPECT_NE(s.messages.find("line 4: Comment which began on line 3 did not end before the end of file\n"),
              std::string::npos);
}

// With headerName set, both bracket and quote forms are header names; "<c.h" is closed in its
// spelling and reported as unterminated.
TEST(TokenScanner, HeaderNames) {
    Scan s = scan("<a.h> \"b.h\" <c.h\n", true, [] { ppEng.headerName = true; });
    EXPECT_EQ(s.tokens, (std::vector<Tok>{{PP_TK_HEADER, "<a.h>"},
                                          {PP_TK_HEADER, "\"b.h\""},
                                          {PP_TK_HEADER, "<c.h>"},
                                          {NL, "\n"}}));
    EXPECT_NE(s.messages.find("line 1: #include header must end before the end of the source line\n"),
              std::string::npos);
}

// With directiveName set, define and include come back as directive tokens while x stays an
// identifier.
TEST(TokenScanner, DirectiveNamesInDirectiveNamePosition) {
    Scan s = scan("define include x\n", true, [] { ppEng.directiveName = true; });
    EXPECT_EQ(s.tokens, (std::vector<Tok>{{PP_TK_DEFINE, "define"}, {PP_TK_INCLUDE, "include"}, {ID, "x"}, {NL, "\n"}}));
}

TEST(TokenScanner, LineEndsAndPositions) {
    std::vector<Tok> t = raw("a\r\nb\n\n  c\n");
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].line, 1);
    EXPECT_EQ(t[2].line, 2);
    EXPECT_EQ(t[5].line, 4);
    EXPECT_EQ(t[5].space, 2);
}

TEST(TokenScanner, DirectiveLinesAreHandedToTheDispatcher) {
    // A "#" that starts a line is a directive: its line yields no tokens.
    EXPECT_EQ(raw("#define X 1\n  ?\?=x y\n##z\n"),
              (std::vector<Tok>{{PP_TK_PASTE, "##"}, {ID, "z"}, {NL, "\n"}}));
}

}  // namespace
