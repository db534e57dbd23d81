// The built veqcpp run as a real process on real files: output, messages and
// exit statuses of its command line.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

using veqcpp_test::Captured;
using veqcpp_test::fileMarker;
using veqcpp_test::runProgram;
using veqcpp_test::TempDir;

TEST(E2EProgram, CopiesTheInputWithLineMarkers) {
    TempDir dir;
    dir.write("a.idl", "interface A {\n  void f(); /* note */\n\n\n  long x; // tail\n};\n#define Z 1\n");
    Captured got = runProgram({"a.idl"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(1, "a.idl") + "interface A {\n  void f();  \n#line 5\n  long x;  \n};\n");
    EXPECT_EQ(got.err, "");
}

// Block and line comments are copied unchanged both when C is given alone and when it is bundled
// with further letters after one dash, as in -CDX; both runs must print the same text.
TEST(E2EProgram, KeepsCommentsWithC) {
    TempDir dir;
    dir.write("a.idl", "a /* b */ c\n// d\ne\n");
    for (const char *option : {"-C", "-CDX"}) {
        Captured got = runProgram({option, "a.idl"}, dir.path());
        EXPECT_EQ(got.status, 0) << option;
        EXPECT_EQ(got.out, fileMarker(1, "a.idl") + "a /* b */ c\n// d\ne\n") << option;
        EXPECT_EQ(got.err, "") << option;
    }
}

// Every case must print y.idl and nothing of x.idl, because the input is the last argument. This
// holds whether the options before it take separate values (-D X, -I inc) or joined ones, and
// earlier bare names and a lone dash are never read.
TEST(E2EProgram, OptionValuesAndTheLastArgumentAsInput) {
    TempDir dir;
    dir.write("x.idl", "from x\n");
    dir.write("y.idl", "from y\n");
    struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"-D", "X", "y.idl"}},
        {{"-DX=", "-DY=a=b", "-UX", "-I", "inc", "-Iother", "y.idl"}},
        {{"x.idl", "y.idl"}},
        {{"-C", "-", "x.idl", "y.idl"}},
    };
    for (const auto &c : cases) {
        Captured got = runProgram(c.args, dir.path());
        EXPECT_EQ(got.status, 0) << c.args[0];
        EXPECT_NE(got.out.find("from y\n"), std::string::npos) << c.args[0];
        EXPECT_EQ(got.out.find("from x"), std::string::npos) << c.args[0];
        EXPECT_EQ(got.err, "") << c.args[0];
    }
}

// An unknown letter exits with 255 even when bundled after C. A letter that needs a value but ends
// the list prints a message and exits 0. Options with no input, or no arguments at all, exit 255
// silently, and standard output stays empty in every case.
TEST(E2EProgram, OptionErrors) {
    TempDir dir;
    dir.write("a.idl", "a\n");
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-Q", "a.idl"}, 255, "Unknown option Q\n"},
        {{"-CQ", "a.idl"}, 255, "Unknown option Q\n"},
        {{"-I"}, 0, "Expecting argument for -I option.\n"},
        {{"-D"}, 0, "Expecting argument for -D option.\n"},
        {{"-U"}, 0, "Expecting argument for -U option.\n"},
        {{"-I", "inc"}, 255, ""},
        {{}, 255, ""},
    };
    for (const auto &c : cases) {
        Captured got = runProgram(c.args, dir.path());
        // args[0] cannot be read for the empty case, so that case is labelled by hand.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(got.status, c.status) << label;
        EXPECT_EQ(got.err, c.err) << label;
        EXPECT_EQ(got.out, "") << label;
    }
}

TEST(E2EProgram, UnreadableInput) {
    TempDir dir;
    Captured got = runProgram({"missing.idl"}, dir.path());
    // A missing input ends with status 14 and a message that names the program, the quoted path,
    // and the failing fopen with its system error text.
    EXPECT_EQ(got.status, 14);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, std::string(VEQCPP_PROGRAM) + ": \"missing.idl\", fopen: No such file or directory\n");

    // A directory passes the access test; the engine reports it and the run ends normally.
    got = runProgram({"."}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "");
    // The two dots are the path "." followed by the message's own full stop.
    EXPECT_EQ(got.err, "Unable to open file .. Reason: Is a directory\n");
}

TEST(E2EProgram, MessagesForBadInputKeepTheExitStatus) {
    TempDir dir;
    // Unterminated string and character literals pass through unchanged and unreported. Only the
    // comment still open at the end is reported, its line is dropped from the output, and the exit
    // status stays 0.
    dir.write("bad.idl", "x\n\"open string\n'c\n/* open comment\n");
    dir.write("def.idl", "y\n");
    Captured got = runProgram({"bad.idl"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(1, "bad.idl") + "x\n\"open string\n'c\n");
    EXPECT_EQ(got.err, "\"bad.idl\", line 4: Comment which began on line 4 did not end before the end of file\n");

    got = runProgram({"-D1", "-D", "__LINE__", "def.idl"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(1, "def.idl") + "y\n");
    EXPECT_EQ(got.err, "\"\", line 0: Expecting macro name on #define directive but found 1\n");
}

// The compiler's lexer takes file and line from the markers: every line of an
// included file, and every line after it, must be traceable.
TEST(E2EProgram, IncludedFilesAreMarkedWithTheirPathsAndLines) {
    TempDir dir;
    ::mkdir((dir.path() + "/inc").c_str(), 0700);
    dir.write("inc/types.idl", "// types\ntypedef long T;\n\n\nstruct S { T t; bad };\n");
    dir.write("inc/empty.idl", "");
    dir.write("main.idl", "#include <types.idl>\n#include \"empty.idl\"\ninterface I {\n#pragma prefix \"p\"\n"
                          "  void f(in T t);\n};\n#include \"missing.idl\"\n");
    Captured got = runProgram({"-I", "inc", "main.idl"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(2, "inc/types.idl") + "typedef long T;\n#line 5\nstruct S { T t; bad };\n" +
                           fileMarker(3, "main.idl") + "interface I {\n#pragma prefix \"p\"\n  void f(in T t);\n};\n");
    EXPECT_EQ(got.err, "\"main.idl\", line 7: #include file \"missing.idl\" not found\n");
}

// What the compiler driver passes: -D and -U in order, -I, -C; the output is
// the IDL the compiler reads.
TEST(E2EProgram, OptionsMacrosAndConditionals) {
    TempDir dir;
    ::mkdir((dir.path() + "/inc").c_str(), 0700);
    dir.write("inc/base.idl", "#ifndef BASE_IDL\n#define BASE_IDL\n#define SEQ(t) sequence<t>\ntypedef long Base;\n#endif\n");
    dir.write("m.idl", "#include <base.idl>\n#include <base.idl>\n#if defined(__VEQIDL__) && VERSION >= 2\n"
                       "interface I { // note\n  attribute SEQ(Base) items;\n#ifdef DROPPED\n  void gone();\n#endif\n"
                       "#pragma version I 2.0\n  void f(in string s /* in */);\n};\n#else\nold\n#endif\n");
    Captured got = runProgram({"-D__VEQIDL__", "-DVERSION=1", "-UVERSION", "-DVERSION=2", "-DDROPPED", "-UDROPPED",
                               "-C", "-I", "inc", "m.idl"},
                              dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(4, "inc/base.idl") + "typedef long Base;\n" + fileMarker(4, "m.idl") +
                           "interface I { // note\n  attribute sequence<Base> items;\n#line 9\n"
                           "#pragma version I 2.0\n  void f(in string s /* in */);\n};\n");
    EXPECT_EQ(got.err, "");
}

TEST(E2EProgram, NoFinalNewlineAndCarriageReturns) {
    TempDir dir;
    dir.write("crlf.idl", "a\r\n\r\n\r\nb\r\nc");
    Captured got = runProgram({"crlf.idl"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, fileMarker(1, "crlf.idl") + "a\r\n#line 4\nb\r\nc\n");
    EXPECT_EQ(got.err, "\"crlf.idl\", line 5: Expecting newline character before end of file\n");
}

}  // namespace
