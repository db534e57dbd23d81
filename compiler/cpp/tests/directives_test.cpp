// Directives run by the engine on real files: the null and unknown
// directives, #undef, #error, #pragma, #line and #include, with the output
// and the messages they give.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using veqcpp_test::Captured;
using veqcpp_test::Case;
using veqcpp_test::EngineOptions;
using veqcpp_test::fileMarker;
using veqcpp_test::messagesAt;
using veqcpp_test::runCases;
using veqcpp_test::runEngine;
using veqcpp_test::TempDir;

TEST(Directives, NullUnknownUndefAndError) {
    runCases({
        {"null directive", "#\na\n", "#line 2 \"$P\"\na\n", {}},
        {"unknown names and numbers", "a\n#foo bar\n# 25 \"x.idl\"\nb\n", "#line 1 \"$P\"\na\n#line 4\nb\n",
         {"2: Unknown preprocessing directive foo ignored", "3: Unknown preprocessing directive 25 ignored"}},
        {"unknown punctuator", "#( x\na\n", "#line 2 \"$P\"\na\n", {"1: Unknown preprocessing directive ( ignored"}},
        {"undef forms", "#undef X Y\n#undef\n#undef __FILE__\n#undef 3\nq\n", "#line 5 \"$P\"\nq\n",
         {"2: Expecting macro name on #undef directive but found ",
          "3: The name __FILE__ may not be undefined as a macro",
          "4: Expecting macro name on #undef directive but found 3"}},
        {"error keeps its spacing", "#error  one   two\n#error\na\n", "#line 3 \"$P\"\na\n",
         {"1: #error text: one   two", "2: #error text: "}},
        {"error goes on", "a\n  #  error stop /* c */ here\nb\n", "#line 1 \"$P\"\na\n\nb\n",
         {"2: #error text: stop   here"}},
        {"directive names are read before expansion", "#define error 1\n#error x\n", "", {"2: #error text: x"}},
    });
}

TEST(Directives, PragmaLinesPassThroughUnchanged) {
    runCases({
        {"prefix pragma", "a\n#pragma prefix \"acme.com\"\nb\n", "#line 1 \"$P\"\na\n#pragma prefix \"acme.com\"\nb\n",
         {}},
        {"blanks kept", "  #  pragma   ID  X \"IDL:X:1.0\"\n", "#line 1 \"$P\"\n  #  pragma   ID  X \"IDL:X:1.0\"\n", {}},
        {"nothing after pragma", "#pragma\nx\n", "#line 1 \"$P\"\n#pragma\nx\n", {}},
        {"macros unexpanded", "#define X 1\n#pragma version X 1.2\n", "#line 2 \"$P\"\n#pragma version X 1.2\n", {}},
        {"continued line", "#pragma a \\\n  b\nc\n", "#line 1 \"$P\"\n#pragma a \\\n  b\nc\n", {}},
        {"comments become blanks", "#pragma a /* c */ b // d\n", "#line 1 \"$P\"\n#pragma a   b  \n", {}},
        {"literals are checked", "#pragma x 'ab' \"\\q\"\n", "#line 1 \"$P\"\n#pragma x 'ab' \"\\q\"\n",
         {"1: Character literal 'ab' contains more than one character",
          "1: Illegal escape sequence \\q. The \\ is ignored"}},
    });
    EngineOptions keep;
    keep.keepComments = true;
    runCases({{"comments kept with -C", "#pragma a /* c */ b\n", "#line 1 \"$P\"\n#pragma a /* c */ b\n", {}}},
             keep);
}

TEST(Directives, LineNumbersAndTheirChecks) {
    runCases({
        {"sets the next line", "a\n#line 100\nb\n", "#line 1 \"$P\"\na\n#line 100\nb\n", {}},
        {"read as decimal", "#line 010\nb\n", "#line 10 \"$P\"\nb\n", {}},
        {"zero has no effect", "a\n#line 0\nb\n", "#line 1 \"$P\"\na\n\nb\n", {"2: #line value 0 must not be zero"}},
        {"out of range wraps", "#line 40000\nb\n", "#line 7233 \"$P\"\nb\n", {"1: #line value 40000 is out of range"}},
        {"beyond 32 bits", "#line 4294967298\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: #line value 4294967298 is out of range"}},
        {"suffix", "a\n#line 10L\nb\n", "#line 1 \"$P\"\na\n\nb\n",
         {"2: Line number 10L on #line directive must contain only decimal digits"}},
        {"hexadecimal", "a\n#line 0x10\nb\n", "#line 1 \"$P\"\na\n\nb\n",
         {"2: Line number 0x10 on #line directive must contain only decimal digits"}},
        {"no number", "a\n#line\n#line x\nb\n", "#line 1 \"$P\"\na\n#line 4\nb\n",
         {"2: Expecting line number on #line directive but found ",
          "3: Expecting line number on #line directive but found x"}},
        {"wide file name still sets the line", "#line 7 L\"w.idl\"\nb\n", "#line 7 \"$P\"\nb\n",
         {"1: Wide string literal L\"w.idl\" not allowed on #line directive"}},
        {"other token after the number", "#line 7 q r\nb\n", "#line 7 \"$P\"\nb\n",
         {"1: Expecting file name or end of line on #line directive but found q"}},
        {"tokens after the file name", "#line 7 \"f.idl\" q r\nb\n", "#line 7 \"f.idl\"\nb\n", {}},
        {"last line", "a\n#line 9\n", "#line 1 \"$P\"\na\n", {}},
        {"operands are expanded", "#define N 12\n#define F \"f.idl\"\n#line N F\nb\n", "#line 12 \"f.idl\"\nb\n", {}},
    });
}

TEST(Directives, LineFileNamesReachMarkersAndMessages) {
    runCases({
        {"file names, the same one again and the file itself",
         "a\n#line 100 \"a.idl\"\nb\n\nc\n#line 5 \"a.idl\"\nd\n#line 20 \"$P\"\ne\n",
         "#line 1 \"$P\"\na\n#line 100 \"a.idl\"\nb\n\nc\n#line 5\nd\n#line 20 \"$P\"\ne\n", {}},
        {"names as written", "#line 3 \"dir\\\\x.idl\"\nb\n", "#line 3 \"dir\\\\x.idl\"\nb\n", {}},
    });
    // Messages after #line name the new file and line.
    TempDir dir;
    std::string path = dir.write("m.idl", "#line 40 \"y.idl\"\n#bad\n");
    Captured got = runEngine(path);
    EXPECT_EQ(got.err, "\"y.idl\", line 40: Unknown preprocessing directive bad ignored\n");
}

TEST(Include, FoundInTheDirectoriesInOrder) {
    // A quoted or angle name is searched for in the include directories in the order given, so
    // "a.idl" comes from one/ though two/ also has it. A nested include is searched the same way.
    // A directory given with or without a trailing slash yields a path with a single slash.
    TempDir dir;
    dir.write("first.idl", "in first\n");
    ::mkdir((dir.path() + "/one").c_str(), 0700);
    ::mkdir((dir.path() + "/two").c_str(), 0700);
    dir.write("one/a.idl", "one a\n");
    dir.write("two/a.idl", "two a\n");
    dir.write("two/b.idl", "two b\n#include <first.idl>\n");
    std::string main = dir.write("main.idl", "top\n#include \"a.idl\"\nmid\n  #  include <b.idl> /* c */\nend\n");
    EngineOptions options;
    options.includeDirs = {dir.path() + "/one/", dir.path() + "/two", dir.path()};
    Captured got = runEngine(main, options);
    std::string one = dir.path() + "/one/a.idl";
    std::string two = dir.path() + "/two/b.idl";
    std::string first = dir.path() + "/first.idl";
    // A marker is written on entering each file and on returning to the main file, where it
    // carries the next line (3, then 5).
    EXPECT_EQ(got.out, fileMarker(1, main) + "top\n" + fileMarker(1, one) + "one a\n" + fileMarker(3, main) + "mid\n" +
                           fileMarker(1, two) + "two b\n" + fileMarker(1, first) + "in first\n" + fileMarker(5, main) +
                           "end\n");
    EXPECT_EQ(got.err, "");
}

TEST(Include, ProblemsAreReportedAndTheRunGoesOn) {
    // Each problem is reported, the directive line becomes a blank line or nothing, and the run
    // continues. An empty name is reported and then still looked up. A directory and a device file
    // are both treated as not found.
    TempDir dir;
    dir.write("e.idl", "");
    dir.write("i.idl", "i\n");
    ::mkdir((dir.path() + "/sub").c_str(), 0700);
    EngineOptions options;
    options.includeDirs = {dir.path()};
    std::vector<Case> cases = {
        {"not found", "a\n#include \"none.idl\"\nb\n", "#line 1 \"$P\"\na\n\nb\n",
         {"2: #include file \"none.idl\" not found"}},
        {"nothing after include", "#include\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: Expecting header name on #include directive but found "}},
        {"no header name", "#include x.idl\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: Expecting header name on #include directive but found x"}},
        {"empty quoted name", "#include \"\"\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: Empty header encountered on #include directive", "1: #include file \"\" not found"}},
        {"blank angle name", "#include < >\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: Empty header encountered on #include directive", "1: #include file < > not found"}},
        {"directory", "#include <sub>\nb\n", "#line 2 \"$P\"\nb\n", {"1: #include file <sub> not found"}},
        {"device", "#include \"/dev/null\"\nb\n", "#line 2 \"$P\"\nb\n",
         {"1: #include file \"/dev/null\" not found"}},
        {"empty file", "a\n#include \"e.idl\"\nb\n", "#line 1 \"$P\"\na\n\nb\n", {}},
        {"unterminated name", "#include <i.idl\nb\n",
         "#line 1 \"" + dir.path() + "/i.idl\"\ni\n#line 2 \"$P\"\nb\n",
         {"1: #include header must end before the end of the source line"}},
        {"text after the name", "#include \"i.idl\" extra x\n",
         "#line 1 \"" + dir.path() + "/i.idl\"\ni\n", {}},
    };
    runCases(cases, options);
}

TEST(Include, MessagesInsideAnIncludedFileNameIt) {
    TempDir dir;
    dir.write("inner.idl", "x\n\n#bogus\n");
    std::string main = dir.write("m.idl", "#include \"inner.idl\"\n#bogus\n");
    EngineOptions options;
    options.includeDirs = {dir.path()};
    Captured got = runEngine(main, options);
    EXPECT_EQ(got.err, messagesAt(dir.path() + "/inner.idl", {"3: Unknown preprocessing directive bogus ignored"}) +
                           messagesAt(main, {"2: Unknown preprocessing directive bogus ignored"}));
}

TEST(Include, AFileThatIncludesItselfStopsAtTheNestingLimit) {
    TempDir dir;
    std::string self = dir.write("self.idl", "#include \"self.idl\"\nx\n");
    EngineOptions options;
    options.includeDirs = {dir.path()};
    // The include that would exceed 200 levels is refused with one message, which names the path
    // of the innermost copy. Its line goes on, so each level still writes its x.
    Captured got = runEngine(self, options);
    std::string nested = dir.path() + "/self.idl";
    EXPECT_EQ(got.err, messagesAt(nested, {"1: #include file \"self.idl\" not included: files are nested more than "
                                           "200 deep"}));
    // The main file and 200 nested copies each write their x.
    size_t copies = 0;
    // Every x follows a newline, whether that ends a marker or the line before it, so each copy is
    // counted once. Searching again from at + 1 finds overlapping matches too.
    for (size_t at = got.out.find("\nx\n"); at != std::string::npos; at = got.out.find("\nx\n", at + 1))
        ++copies;
    EXPECT_EQ(copies, 201u);
}

}  // namespace
