// Conditional directives and #if expressions: which groups reach the output,
// the values of expressions in 32-bit arithmetic with an unsigned flag, and
// the messages of faulty conditionals.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veqcpp_test::Case;
using veqcpp_test::runCases;

// "#if <expression>" selecting "yes" or "no".
Case expression(const char *name, const std::string &expr, bool selected, std::vector<std::string> messages = {}) {
    return Case{name, "#if " + expr + "\nyes\n#else\nno\n#endif\n",
                selected ? "#line 2 \"$P\"\nyes\n" : "#line 4 \"$P\"\nno\n", std::move(messages)};
}

// Besides plain truth values, these cases pin down edge results. A division or remainder by zero
// is reported and still yields a value: 2147483647 when signed, 4294967295 when unsigned. An
// operand's unsigned flag spreads to the result: "-1 > 0u" holds because -1 becomes 4294967295,
// and "(0u < 1) - 2" is 1 - 2 wrapped to 4294967295. An operand that is skipped by ||, && or ?:
// passes on no flag.
TEST(Conditionals, ExpressionValues) {
    runCases({
        expression("literal", "1", true),
        expression("zero", "0", false),
        expression("short circuit and", "0 && 1/0", false),
        expression("short circuit or", "1 || 1/0", true),
        expression("not taken branch", "1 ? 2 : 1/0", true),
        expression("division by zero", "1/0", true, {"1: Division by zero on #if directive"}),
        expression("signed division by zero", "1/0 == 2147483647", true, {"1: Division by zero on #if directive"}),
        expression("unsigned division by zero", "1u/0 == 4294967295", true, {"1: Division by zero on #if directive"}),
        expression("remainder by zero", "-1 % 0 == 2147483647", true, {"1: Division by zero on #if directive"}),
        expression("unsigned comparison", "-1 > 0u", true),
        expression("signed comparison", "-1 > 0", false),
        expression("flag of a comparison", "(0u < 1) - 2 > 0", true),
        expression("flag of a skipped operand", "(1 || 2u) - 2 > 0", false),
        expression("flag of the branch taken", "(1 ? 1 : 2u) - 2 > 0", false),
        expression("shift out", "1 << 32", false),
        expression("arithmetic shift", "-8 >> 40 == -1", true),
        expression("logical shift", "8u >> 40", false),
        expression("negative count", "1 << -31 == 2", true),
        expression("quotient that does not fit", "(-2147483647 - 1) / -1 == -2147483647 - 1", true),
        expression("remainder that does not fit", "(-2147483647 - 1) % -1 == 0", true),
        expression("large decimal is unsigned", "-2147483648 > 0", true),
        expression("wrapping", "2147483647 + 1 < 0", true),
        expression("unary operators", "!0 + ~0 + -(-2) + +1 == 3", true),
        expression("precedence", "1 + 2 * 3 == 7 && (1 | 2 ^ 3 & 4) == 3 && 2 << 1 + 1 == 8", true),
        expression("characters", "'a' == 97 && L'b' == 98 && '\\377' == 255", true),
        expression("undefined name", "UNDEFINED_NAME", false),
        expression("defined forms", "defined X == defined(X) && !defined X", true),
        {"macros expand", "#define N 12\n#define M(x) (x + 1)\n#if N * 2 == 24 && M(N) == 13\nyes\n#endif\n",
         "#line 4 \"$P\"\nyes\n", {}},
        expression("line", "__LINE__ == 1", true),
    });
}

// A failed expression counts as false, so the #else group is kept. The message ends with "Found "
// and the spelling of the first token that does not fit, which is empty when the line runs out
// first (as in "(1" or "1 ? 2"). Floating numbers and strings are rejected by their spelling.
TEST(Conditionals, ExpressionSyntaxErrors) {
    // In "elif names itself" the message names the directive it came from, and the output is empty
    // because no group holds text.
    runCases({
        expression("two numbers", "1 2", false, {"1: Syntax error in constant expression on #if directive. Found 2"}),
        expression("nothing", "", false, {"1: Syntax error in constant expression on #if directive. Found "}),
        expression("defined alone", "defined", false,
                   {"1: Syntax error in constant expression on #if directive. Found "}),
        expression("defined unclosed", "defined(X", false,
                   {"1: Syntax error in constant expression on #if directive. Found "}),
        expression("missing colon", "1 ? 2", false, {"1: Syntax error in constant expression on #if directive. Found "}),
        expression("missing parenthesis", "(1", false,
                   {"1: Syntax error in constant expression on #if directive. Found "}),
        expression("floating number", "1.5", false,
                   {"1: Syntax error in constant expression on #if directive. Found 1.5"}),
        expression("string", "\"s\"", false, {"1: Syntax error in constant expression on #if directive. Found \"s\""}),
        {"elif names itself", "#if 0\n#elif 1 +\n#endif\n", "",
         {"2: Syntax error in constant expression on #elif directive. Found "}},
    });
}

// Only the first true group of a chain is kept. After it, later #elif expressions are not
// evaluated, so "1/0" there gives no message. Inside skipped text, conditionals are tracked only
// to match their #endif, and other directives, even unknown or faulty ones, are ignored. Open
// character and string literals are still reported there.
TEST(Conditionals, Groups) {
    runCases({
        {"elif chain", "#if 0\na\n#elif 0\nb\n#elif 1\nc\n#elif 1\nd\n#else\ne\n#endif\n", "#line 6 \"$P\"\nc\n", {}},
        {"else group", "#if 0\na\n#else\nb\n#endif\n", "#line 4 \"$P\"\nb\n", {}},
        {"ifdef and ifndef", "#define D\n#ifdef D\na\n#endif\n#ifndef D\nb\n#else\nc\n#endif\n#ifdef U\nd\n#endif\n",
         "#line 3 \"$P\"\na\n#line 8\nc\n", {}},
        {"ifdef after a false group elif", "#ifdef U\na\n#elif 1\nb\n#endif\n", "#line 4 \"$P\"\nb\n", {}},
        {"nested skipped conditionals",
         "#if 0\n#if 1\na\n#else\nb\n#endif\n#ifdef __FILE__\nc\n#endif\n#else\nd\n#endif\n",
         "#line 11 \"$P\"\nd\n", {}},
        {"taken group skips the rest", "#if 1\na\n#elif 1/0\nb\n#else\nc\n#endif\nz\n", "#line 2 \"$P\"\na\n#line 8\nz\n",
         {}},
        {"text after else and endif", "#if 0\n#else junk\na\n#endif junk\n", "#line 3 \"$P\"\na\n", {}},
        {"other directives in skipped text", "#if 0\n#define X 1\n#include \"none\"\n#error no\n#bogus\n#endif\nX\n",
         "#line 7 \"$P\"\nX\n", {}},
        {"hash after the hash of a skipped line", "#if 0\n# #\n#endif\na\n", "#line 4 \"$P\"\na\n", {}},
        {"open literals in skipped text", "#if 0\n'a\n\"b\n#endif\n", "",
         {"2: Character literal on preprocessing directive or false preprocessor conditional block must end "
          "before the end of the source line",
          "3: String literal on preprocessing directive or false preprocessor conditional block must end before "
          "the end of the source line"}},
    });
}

// A stray #else, #elif or #endif is reported and then ignored. A misplaced #elif or a second #else
// after a processed #else does not end that group: "c" is still written, with a blank line
// standing for the directive. At the end of the input, each open processed group gives one
// "Missing #endif" at the last line; open skipped groups give none.
TEST(Conditionals, MismatchesAndTheEndOfTheInput) {
    runCases({
        {"stray else, elif, endif", "#else\n#elif 1\n#endif\na\n", "#line 4 \"$P\"\na\n",
         {"1: #else encountered with no matching #if", "2: #elif encountered with no matching #if",
          "3: #endif encountered with no matching #if"}},
        {"elif after else", "#if 1\na\n#else\nb\n#elif 1\nc\n#endif\n", "#line 2 \"$P\"\na\n",
         {"5: #elif encountered with no matching #if"}},
        {"elif after else in a processed else group", "#if 0\n#else\nb\n#elif 1\nc\n#endif\n",
         "#line 3 \"$P\"\nb\n\nc\n", {"4: #elif encountered with no matching #if"}},
        {"second else", "#if 0\n#else\nb\n#else\nc\n#endif\n", "#line 3 \"$P\"\nb\n\nc\n",
         {"4: #else encountered with no matching #if"}},
        {"ifdef without a name", "#ifdef\na\n#endif\nb\n", "#line 4 \"$P\"\nb\n",
         {"1: Expecting macro name on #ifdef directive but found \n"}},
        {"open processed groups", "#if 1\n#ifdef __LINE__\na\n", "#line 3 \"$P\"\na\n",
         {"3: Missing #endif directive", "3: Missing #endif directive"}},
        {"open skipped group ends there", "a\n#if 0\nb\n", "#line 1 \"$P\"\na\n", {}},
        {"open skipped group inside a processed one", "#if 1\na\n#if 0\nb\n", "#line 2 \"$P\"\na\n",
         {"4: Missing #endif directive"}},
        {"open nested skipped groups", "#if 0\n#if 1\n#else\n", "", {}},
    });
}

}  // namespace
