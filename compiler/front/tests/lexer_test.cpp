// The lexer seen through its trace (-l): the prioritised longest-match
// rules, comments, pragmas, line markers and the lexer's own fatal errors.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fronttest::hasLine;
using fronttest::Result;
using fronttest::Scratch;

namespace {

// A source fed to veqipc with -l, with the lines that the trace on standard error must and must
// not contain.
struct LexCase {
    const char *title;
    std::string source;
    std::vector<std::string> present; // trace or message lines expected on standard error
    // Fragments that must not appear, which show that a rule did not fire, such as no VQIDENT for
    // a context string.
    std::vector<std::string> absent;
};

// Lets gtest report a failing case by its title only.
void PrintTo(const LexCase &c, std::ostream *out) { *out << c.title; }

class LexerTrace : public testing::TestWithParam<LexCase> {};

// The exit status is not checked, so a case may be any text, valid IDL or not, including one that
// ends in a fatal error.
TEST_P(LexerTrace, Tokens) {
    const LexCase &c = GetParam();
    Scratch scratch;
    scratch.write("t.idl", c.source);
    Result r = scratch.run("-l -m nopp t.idl");
    for (const std::string &line : c.present)
        EXPECT_TRUE(hasLine(r.err, line)) << "missing: " << line << "\ntrace:\n" << r.err;
    for (const std::string &line : c.absent)
        EXPECT_FALSE(hasLine(r.err, line)) << "unexpected: " << line << "\ntrace:\n" << r.err;
}

// n copies of c; this is a different function from the string repeat of the front-end tests.
std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

const LexCase kLexCases[] = {
    {"context_string", "a.b.c", {"1: CONTEXT_STRING: \"a.b.c\"\n"}, {"VQIDENT"}},
    {"dot_between_names", "a . b", {"1: VQIDENT=a\n", "1: .\n", "1: VQIDENT=b\n"}, {"CONTEXT_STRING"}},
    {"leading_underscore", "_get_x", {"1: _\n", "1: VQIDENT=get_x\n"}, {}},
    {"keywords_are_case_sensitive", "interface Interface", {"1: VQKEYWORD=interface [276]\n", "1: VQIDENT=Interface\n"}, {}},
    {"hex_and_octal", "0x1F 017", {"1: INT_LIT: \"0x1F\"\n", "1: INT_LIT: \"017\"\n"}, {}},
    {"octal_stops_at_eight", "018", {"1: INT_LIT: \"01\"\n", "1: INT_LIT: \"8\"\n"}, {}},
    {"hex_without_digits", "0x", {"1: INT_LIT: \"0\"\n", "1: VQIDENT=x\n"}, {}},
    {"floating_forms", "1e5 .5f 1.f 089.5 08e1 2.5E-3L",
     {"1: FLOAT_LIT: \"1e5\"\n", "1: FLOAT_LIT: \".5f\"\n", "1: FLOAT_LIT: \"1.f\"\n", "1: FLOAT_LIT: \"089.5\"\n",
      "1: FLOAT_LIT: \"08e1\"\n", "1: FLOAT_LIT: \"2.5E-3L\"\n"},
     {}},
    {"exponent_needs_digits", "1e+x", {"1: INT_LIT: \"1\"\n", "1: VQIDENT=e\n", "1: +\n"}, {"FLOAT_LIT"}},
    {"shifts_and_scope", "<< >> ::", {"1: LEFTSHIFT: \"<<\"\n", "1: RIGHTSHIFT: \">>\"\n", "1: DBLCOLON: \"::\"\n"}, {}},
    {"line_comment", "// text\ninterface", {"1: Comment: text\n"}, {}},
    {"hash_line_comment_is_dropped", "//# text\ninterface", {"2: VQKEYWORD=interface"}, {"Comment"}},
    {"banner_comment", "/*** banner ***/ interface", {"1: Comment: banner\n"}, {}},
    {"strip_characters_and_backslashes", "//\\== text ==\\\ninterface", {"1: Comment: text\n"}, {}},
    {"block_comment_counts_lines", "/* a\n b\n*/ interface", {"3: Comment: a\n b\n", "3: VQKEYWORD=interface"}, {}},
    {"longest_line_comment", "//" + repeat('c', 256) + "\ninterface", {"Comment:" + repeat('c', 256)}, {"longer than"}},
    {"line_comment_too_long", "//" + repeat('c', 257) + "\n",
     {"fatal error: The line comment \"" + repeat('c', 256) + "\" is longer than 258 characters."}, {}},
    {"string_literal_spans_lines", "\"a\\\"b\nc\"", {"2: STRING_LIT: \"a\\\"b\nc\"\n"}, {}},
    {"char_literal", "'\\n'", {"1: CHAR_LIT: \"\\n\"\n"}, {}},
    {"pragma_modifier_token", "#pragma   modifier x;", {"1: #pragma   modifier\n", "1: VQIDENT=x\n"}, {"1: #pragma\n"}},
    {"pragma_becomes_modifier", "#pragma foo bar baz\ninterface", {"1: #pragma\n", "2: VQKEYWORD=interface"}, {}},
    {"line_marker", "# 12 \"x.idl\"\ninterface", {"11: \"x.idl\": line: 11\n", "12: VQKEYWORD=interface"}, {}},
    {"line_directive", "#line 40 \"y.idl\"\n\ninterface", {"41: VQKEYWORD=interface"}, {}},
    {"marker_only_at_line_start", "x # 12 \"x.idl\"", {"1: #\n", "1: INT_LIT: \"12\"\n"}, {"line: "}},
    {"whitespace_kinds", "a\x1a\tb\r\nc\\\nd",
     {"1: Whitespace.\n", "2: Newline.\n", "3: \\Newline.\n", "3: VQIDENT=d\n"}, {}},
    {"form_feed_is_a_token", "\f", {"1: \f\n"}, {}},
};

// Titles become test names, so each must be unique and made of identifier characters.
INSTANTIATE_TEST_SUITE_P(Table, LexerTrace, testing::ValuesIn(kLexCases),
                         [](const testing::TestParamInfo<LexCase> &info) { return std::string(info.param.title); });

TEST(Lexer, MessagesCarryTheFileAndLineOfTheLastMarker) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n# 12 \"x.idl\"\ninterface A {};\n");
    Result r = scratch.run("-m nopp t.idl");
    EXPECT_TRUE(hasLine(r.err, "\"x.idl\", line 12: error: \"A\" is already defined")) << r.err;
}

// With stripchars=%, the % signs around the comment text are removed, the same way the default
// characters are in strip_characters_and_backslashes.
TEST(Lexer, StripCharactersComeFromTheModifier) {
    Scratch scratch;
    scratch.write("t.idl", "//%% text %%\ninterface");
    Result r = scratch.run("-l -m stripchars=% -m nopp t.idl");
    EXPECT_TRUE(hasLine(r.err, "1: Comment: text\n")) << r.err;
}

// A 2000-character passthru string must come through as one token and the run must succeed.
// Failure output is cut to 400 characters so that it stays readable.
TEST(Lexer, LongPassthruTextIsReadWhole) {
    Scratch scratch;
    std::string body = repeat('p', 2000);
    scratch.write("t.idl", "interface A { implementation { passthru C_h = \"" + body + "\"; }; };\n");
    Result r = scratch.run("-l -m nopp t.idl");
    EXPECT_TRUE(hasLine(r.err, "PASSTHRU_LIT: \"" + body + "\"\n")) << r.err.substr(0, 400);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
}

} // namespace
