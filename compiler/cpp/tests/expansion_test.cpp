// Macro invocation and expansion, stringizing and pasting, the built-in
// macros and the replay of expansions, seen in the output of whole runs.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veqcpp_test::Captured;
using veqcpp_test::Case;
using veqcpp_test::EngineOptions;
using veqcpp_test::fileMarker;
using veqcpp_test::runCases;
using veqcpp_test::runEngine;
using veqcpp_test::TempDir;

// f(2)(9) traces rescanning. f(2) gives 2*g, and g takes the (9) that follows, so g(9) gives f(9).
// f(9) gives 9*g, but that g lies inside g's own expansion and stays a name, so the line reads
// 2*9*g.
TEST(Expansion, Invocations) {
    // A function-like name is an invocation only when a parenthesis follows, even on a later line,
    // but a directive in between ends the attempt. 0x1FE and 1e10 are single number tokens, so E
    // and FE inside them stay unexpanded. An empty replacement removes the name but keeps the
    // blanks around it, and "if" may be a macro name even inside #if.
    runCases({
        {"object-like", "#define N 12\nx N y\n", "#line 2 \"$P\"\nx 12 y\n", {}},
        {"function-like", "#define F(x) [x]\nF(1) F( a b )\n", "#line 2 \"$P\"\n[1] [a b]\n", {}},
        {"name alone is no invocation", "#define F(x) [x]\nF + F\n", "#line 2 \"$P\"\nF + F\n", {}},
        {"parenthesis on the next line", "#define f(x) x\nf\n(1)\n", "#line 3 \"$P\"\n1\n", {}},
        {"directive after the name", "#define f(x) x\nf\n#define g 2\ng\n", "#line 2 \"$P\"\nf\n\n2\n", {}},
        {"no recursion", "#define r r\n#define a b\n#define b a\nr a b\n", "#line 4 \"$P\"\nr a b\n", {}},
        {"name from its own expansion stays a name", "#define f(a) a*g\n#define g(a) f(a)\nf(2)(9)\n",
         "#line 3 \"$P\"\n2*9*g\n", {}},
        {"only one invocation left open at the end expands",
         "#define P(a,b) a##a\n#define F(a,b) a##b #a\nP(F(P(\n", "",
         {"3: Incomplete argument specified for parameter a of macro P",
          "3: Too few arguments specified for macro P. Empty arguments assumed",
          "3: Incomplete argument specified for parameter a of macro F",
          "3: Too few arguments specified for macro F. Empty arguments assumed"}},
        {"argument expanded once", "#define two(x) x x\n#define one 1\ntwo(one)\n", "#line 3 \"$P\"\n1 1\n", {}},
        {"commas in parentheses", "#define g(a,b) a|b\ng((1,2),3)\n", "#line 2 \"$P\"\n(1,2)|3\n", {}},
        {"too few", "#define g(a,b) a|b\ng(1)\n", "#line 2 \"$P\"\n1|\n",
         {"2: Too few arguments specified for macro g. Empty arguments assumed"}},
        {"too many", "#define g(a,b) a|b\ng(1,2,3)\n", "#line 2 \"$P\"\n1|2\n",
         {"2: Too many arguments specified for the macro g. Extra arguments ignored"}},
        {"empty argument", "#define g(a,b) a|b\ng(,2)\n", "#line 2 \"$P\"\n|2\n",
         {"2: Empty argument specified for parameter a of the macro g"}},
        {"no parameters", "#define E() e\nE() E(x)\n", "#line 2 \"$P\"\ne e\n",
         {"2: Too many arguments specified for the macro E. Extra arguments ignored"}},
        {"empty replacement", "#define E\n[E] [ E ] a E b\n", "#line 2 \"$P\"\n[] [  ] a  b\n", {}},
        {"empty argument keeps its blank", "#define F(x) < x>\nF()\n", "#line 2 \"$P\"\n< >\n",
         {"2: Empty argument specified for parameter x of the macro F"}},
        {"argument names an invocation", "#define f(x) x(2)\n#define g(y) [y]\nf(g)\n", "#line 3 \"$P\"\n[2]\n", {}},
        {"expansion names an invocation", "#define f g\n#define g(y) [y]\nf(3) f+\n", "#line 3 \"$P\"\n[3] g+\n", {}},
        {"nested arguments", "#define F(x) [x]\nF(F(F(1)))\n", "#line 2 \"$P\"\n[[[1]]]\n", {}},
        {"name split by a continuation", "#define AB 1\nA\\\nB\n", "#line 3 \"$P\"\n1\n", {}},
        {"letters inside numbers", "#define E 2\n#define FE 3\n0x1FE 1e10 E\n", "#line 3 \"$P\"\n0x1FE 1e10 2\n", {}},
        {"macro named like a directive", "#define if 1\n#if if\nyes\n#endif\n", "#line 3 \"$P\"\nyes\n", {}},
    });
}

TEST(Expansion, InvocationsAcrossLines) {
    // An invocation over several lines prints the text before it, then its expansion on the line
    // where it closes, so later lines keep their numbers. A #define met while arguments are
    // gathered takes effect at once, making IN into 5, and a lone # line among them is dropped. An
    // argument still open at the end of the input, or of a directive line, is closed with a
    // message.
    runCases({
        {"arguments on later lines keep the line count",
         "#define g(a,b) a+b\nx = g(1,\n  2) + 3;\nnext\n", "#line 2 \"$P\"\nx = \n1+2 + 3;\nnext\n", {}},
        {"a directive among the arguments", "#define F(x) [x]\nF(1\n#define IN 5\nIN)\nz\n",
         "#line 4 \"$P\"\n[1 5]\nz\n", {}},
        {"a directive among arguments taken as written",
         "#define G 1\n#define F(a,b) a##b #a\nF(\n#\nG,x)\n", "#line 5 \"$P\"\nGx \"G\"\n", {}},
        {"unterminated at the end of the input", "#define F(x) [x]\na F(b c\n", "#line 2 \"$P\"\na [b c]\n",
         {"2: Incomplete argument specified for parameter x of macro F"}},
        {"unterminated inside a directive", "#define F(x) x\n#if F(1\n#endif\nq\n", "#line 4 \"$P\"\nq\n",
         {"2: Incomplete argument specified for parameter x of macro F"}},
    });
}

TEST(Expansion, BuiltInMacros) {
    runCases({
        {"line", "\n\n\n__LINE__\n", "#line 4 \"$P\"\n4\n", {}},
        {"line inside a macro", "#define L __LINE__\n\nL\n", "#line 3 \"$P\"\n3\n", {}},
        {"line of an invocation over lines", "#define M(x) __LINE__ x\nM(\n\na)\n", "#line 4 \"$P\"\n4 a\n", {}},
        {"line in #if", "\n\n\n\n\n\n\n\n\n\n#if __LINE__ > 10\nbig\n#endif\n", "#line 12 \"$P\"\nbig\n", {}},
        {"file", "__FILE__\n#line 7 \"x\\\\y.idl\"\n__FILE__\n",
         "#line 1 \"$P\"\n\"$P\"\n#line 7 \"x\\\\y.idl\"\n\"x\\\\\\\\y.idl\"\n", {}},
        {"may not be undefined or defined", "#undef __LINE__\n#define __FILE__ 1\n__LINE__\n", "#line 3 \"$P\"\n3\n",
         {"1: The name __LINE__ may not be undefined as a macro", "2: The name __FILE__ may not be defined as a macro"}},
    });
    // The time stamp is the input file's modification time, 24 characters.
    TempDir dir;
    std::string path = dir.write("t.idl", "__TIMESTAMP__\n");
    Captured got = runEngine(path);
    // 27 is the 24 characters of the time stamp, its two quotes and the newline.
    ASSERT_EQ(got.out.size(), fileMarker(1, path).size() + 27);
    EXPECT_EQ(got.out.substr(fileMarker(1, path).size()).front(), '"');
}

TEST(Expansion, IncludeOperandsFromMacros) {
    TempDir dir;
    dir.write("h.idl", "h\n");
    EngineOptions options;
    options.includeDirs = {dir.path()};
    std::string header = dir.path() + "/h.idl";
    // An #include met among arguments adds the included line to the argument, so h sits between 1
    // and 2. An operand built by a macro may be a string or an angle form made of tokens. Blanks
    // inside the angle tokens stay in the name, and an unclosed angle form leaves nothing after
    // "found".
    runCases({
        {"include among arguments", "#define F(x) [x]\nb F(1\n#include \"h.idl\"\n2) a\nz\n",
         "#line 2 \"$P\"\nb \n\n[1 h 2] a\nz\n", {}},
        {"string", "#define H \"h.idl\"\n#include H\n", "#line 1 \"" + header + "\"\nh\n", {}},
        {"angle form from tokens", "#define A <h.idl>\n#include A\n", "#line 1 \"" + header + "\"\nh\n", {}},
        {"blanks come back inside the name", "#define A < h.idl>\n#include A\n", "",
         {"2: #include file < h.idl> not found"}},
        {"unclosed angle form", "#define A <h.idl\n#include A\n", "",
         {"2: Expecting header name on #include directive but found "}},
    },
             options);
}

TEST(Expansion, Stringizing) {
    // # collapses runs of blanks inside the argument to one and drops those at its ends. It turns
    // a line break into a blank and escapes the quotes and backslashes of literals. It takes the
    // argument unexpanded unless the argument first passes through another macro, as with XS.
    runCases({
        {"blanks", "#define S(x) #x\nS(a  b) S(  a  ) S()\n", "#line 2 \"$P\"\n\"a b\" \"a\" \"\"\n",
         {"2: Empty argument specified for parameter x of the macro S"}},
        {"literals are escaped", "#define S(x) #x\nS(\"a\\n\" '\\'')\n", "#line 2 \"$P\"\n\"\\\"a\\\\n\\\" '\\\\''\"\n", {}},
        {"split over lines", "#define S(x) #x\nS(a\nb)\n", "#line 3 \"$P\"\n\"a b\"\n", {}},
        {"not expanded", "#define S(x) #x\n#define X 1\nS(X)\n", "#line 3 \"$P\"\n\"X\"\n", {}},
        {"through another macro", "#define S(x) #x\n#define XS(x) S(x)\n#define X 1\nXS(X)\n",
         "#line 4 \"$P\"\n\"1\"\n", {}},
    });
}

TEST(Expansion, Pasting) {
    // ## joins operands as written, before expansion, and rescans the joined name, so x and y make
    // xy, which then gives 9. When the join is no single token, as with M and "s", the two are
    // printed side by side. An empty operand leaves the other one and is reported. A ## with no
    // right operand is reported at its definition, and Y still yields a.
    runCases({
        {"pastes", "#define C(a,b) a##b\nC(x,1) C(1,x) C(+,=) C(-,>) C(L,\"s\") C(.,5)\n",
         "#line 2 \"$P\"\nx1 1x += -> L\"s\" .5\n", {}},
        {"no token", "#define C(a,b) a##b\nC(M,\"s\") C(x,+)\n", "#line 2 \"$P\"\nM\"s\" x+\n", {}},
        {"arguments as written", "#define C(a,b) a##b\n#define x 1\nC(x,x)\n", "#line 3 \"$P\"\nxx\n", {}},
        {"pasted name expands", "#define C(a,b) a##b\n#define xy 9\nC(x,y)\n", "#line 3 \"$P\"\n9\n", {}},
        {"empty operands", "#define C(a,b) a##b\nC(,y) C(x,) C(,)\n", "#line 2 \"$P\"\ny x \n",
         {"2: Empty argument specified for parameter a of the macro C",
          "2: Empty argument specified for parameter b of the macro C",
          "2: Empty argument specified for parameter a of the macro C",
          "2: Empty argument specified for parameter b of the macro C"}},
        {"missing right operand", "#define Y a ##\nY\n", "#line 2 \"$P\"\na\n",
         {"1: Illegal use of the token pasting operator on the macro Y"}},
        {"in the replacement", "#define V(n) ver##n##_x\nV(2)\n", "#line 2 \"$P\"\nver2_x\n", {}},
    });
}

// Tokens written side by side never open a comment, which the compiler's
// lexer would take for one.
TEST(Expansion, NoCommentIsFormedInTheOutput) {
    // A blank is inserted only where a slash would touch another slash or a star. A failed paste
    // of / and / prints "/ /", and D/2 prints "/ /2". An empty expansion between two slashes still
    // leaves one blank, while a/S keeps its first slash joined to a.
    runCases({
        {"failed paste of two slashes", "#define C(a,b) a##b\nC(/,/) C(/,*) C(/,/=)\n",
         "#line 2 \"$P\"\n/ / / * / /=\n", {}},
        {"expansion before text", "#define D /\nD/2 D*3\n", "#line 2 \"$P\"\n/ /2 / *3\n", {}},
        {"text before an expansion", "#define S *x\n#define T /y\na/S a/T\n", "#line 3 \"$P\"\na/ *x a/ /y\n", {}},
        {"empty expansion between", "#define E\na/E/b\n", "#line 2 \"$P\"\na/ /b\n", {}},
    });
}

// The worked examples of the language standard's macro chapter.
TEST(Expansion, StandardExamples) {
    runCases({
        {"rescanning",
         "#define x 3\n#define f(a) f(x * (a))\n#undef x\n#define x 2\n#define g f\n#define z z[0]\n"
         "#define h g(~\n#define m(a) a(w)\n#define w 0,1\n#define t(a) a\n#define p() int\n#define q(x) x\n"
         "#define r(x,y) x ## y\n#define str(x) # x\n"
         "f(y+1) + f(f(z)) % t(t(g)(0) + t)(1);\n"
         "g(x+(3,4)-w) | h 5) & m\n(f)^m(m);\n"
         "p() i[q()] = { q(1), r(2,3), r(4,), r(,5), r(,) };\n"
         "char c[2][6] = { str(hello), str() };\n",
         "#line 15 \"$P\"\n"
         "f(2 * (y+1)) + f(2 * (f(2 * (z[0])))) % f(2 * (0)) + t(1);\n"
         "f(2 * (2+(3,4)-0,1)) | f(2 * (~ 5)) & \n"
         "f(2 * (0,1))^m(0,1);\n"
         "int i[] = { 1, 23,  4,  5,   };\n"
         "char c[2][6] = { \"hello\", \"\" };\n",
         {"18: Empty argument specified for parameter x of the macro q",
          "18: Empty argument specified for parameter y of the macro r",
          "18: Empty argument specified for parameter x of the macro r",
          "18: Empty argument specified for parameter x of the macro r",
          "18: Empty argument specified for parameter y of the macro r",
          "19: Empty argument specified for parameter x of the macro str"}},
        {"stringizing and pasting",
         "#define str(s) # s\n#define xstr(s) str(s)\n"
         "#define debug(s, t) printf(\"x\" # s \"= %d, x\" # t \"= %s\", \\\n x ## s, x ## t)\n"
         "#define INCFILE(n) vers ## n\n#define glue(a, b) a ## b\n#define xglue(a, b) glue(a, b)\n"
         "#define HIGHLOW \"hello\"\n#define LOW LOW \", world\"\n"
         "debug(1, 2);\n"
         "xstr(INCFILE(2).h)\n"
         "glue(HIGH, LOW);\n"
         "xglue(HIGH, LOW)\n",
         "#line 10 \"$P\"\n"
         "printf(\"x\" \"1\" \"= %d, x\" \"2\" \"= %s\", x1, x2);\n"
         "\"vers2.h\"\n"
         "\"hello\";\n"
         "\"hello\" \", world\"\n",
         {}},
    });
}

TEST(Expansion, PragmaAndErrorLinesAreNotExpanded) {
    runCases({
        {"pragma", "#define X 1\n#pragma X X(2)\n", "#line 2 \"$P\"\n#pragma X X(2)\n", {}},
        {"error", "#define X 1\n#error X\n", "", {"2: #error text: X"}},
    });
}

TEST(Expansion, CommandLineDefinitionsInOrder) {
    EngineOptions options;
    // Options apply in order and carry no dash. DY gives Y the value 1, UZ removes the Z defined
    // just before, UW before DW leaves W defined, and DF(p)=[p] defines a function-like macro.
    options.options = {"DX=a b", "DF(p)=[p]", "DY", "DZ", "UZ", "UW", "DW"};
    runCases({{"definitions", "X F(1) Y Z W\n", "#line 1 \"$P\"\na b [1] 1 Z 1\n", {}}}, options);
}

}  // namespace
