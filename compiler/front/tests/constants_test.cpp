// Constant expressions through veqipc: literal kinds and values, the kind
// and arithmetic rules of the operators, floating values kept as text, the
// range checks of constants, and the divisions that have no value.
#include "support.h"

#include <gtest/gtest.h>

using fronttest::checkIdlCase;
using fronttest::IdlCase;

namespace {

// The dump's two lines of a file-level constant of t.idl.
std::string constant(const std::string &name, const std::string &details) {
    // The details follow the "  const " prefix that printDetails writes: declared type, literal
    // kind, the expression text, then either the 32-bit word or, for floating kinds, the value
    // text. The line is fixed at 1, so this fits only single-line sources.
    return "VEQTConstE " + name + " line=1 mods={file=\"t.idl\"}\n  const " + details + "\n";
}

std::string error(const std::string &text) { return "\"t.idl\", line 1: error: " + text; }

// Rows of kConstantCases run as this suite, one test each.
class Constants : public testing::TestWithParam<IdlCase> {};

// checkIdlCase compiles the row's source with its options and compares status, error lines and
// output lines.
TEST_P(Constants, KindsValuesAndMessages) { checkIdlCase(GetParam()); }

// The word is printed as an unsigned 32-bit value, so a negative result shows its two's complement
// with kind VEQTNegativeBE: 7-9 is -2, printed 4294967294; -7/2 truncates to -3, printed
// 4294967293; -7%2 is -1, printed 4294967295. Integer literals of any base get kind
// VEQTUnsignedLongBE. Where a constant fails, a union case label that reuses it shows its value:
// in shift_count_too_large, case y clashes with case 0, so y holds 0.
const IdlCase kConstantCases[] = {
    // Literals.
    {"integer_literals", "const long d = 42; const long h = 0x1F; const long o = 017;", 0, {},
     {constant("d", "type=long kind=VEQTUnsignedLongBE text=\"42\" word=42"),
      constant("h", "type=long kind=VEQTUnsignedLongBE text=\"0x1F\" word=31"),
      constant("o", "type=long kind=VEQTUnsignedLongBE text=\"017\" word=15")}},
    {"adjacent_strings_join", "const string s = \"a\" \"b\";", 0, {},
     {constant("s", "type=string kind=VEQTStringBE text=\"ab\" word=0")}},
    {"booleans", "const boolean t = TRUE; const boolean f = FALSE;", 0, {},
     {constant("t", "type=boolean kind=VEQTBooleanBE text=\"TRUE\" word=1"),
      constant("f", "type=boolean kind=VEQTBooleanBE text=\"FALSE\" word=0")}},
    {"characters_have_their_code", "const char a = 'a'; const char n = '\\n'; const char o = '\\101';", 0, {},
     {constant("a", "type=char kind=VEQTCharBE text=\"a\" word=97"),
      constant("n", "type=char kind=VEQTCharBE text=\"\\n\" word=10"),
      constant("o", "type=char kind=VEQTCharBE text=\"\\101\" word=65")}},
    {"float_literal_keeps_its_text", "const double d = 2.5e3;", 0, {},
     {constant("d", "type=double kind=VEQTFloatBE text=\"2.5e3\" value=\"2.5e3\"")}},
    // Named values.
    {"named_constant_and_enumerator", "enum E { a, b };\nconst long k = 3;\nconst long m = k * 2;\nconst E v = b;", 0,
     {},
     {"VEQTConstE m line=3 mods={file=\"t.idl\"}\n  const type=long kind=VEQTUnsignedLongBE text=\"3*2\" word=6\n",
      "VEQTConstE v line=4 mods={file=\"t.idl\"}\n  const type=E kind=VEQTEnumBE text=\"b\" word=2\n"}},
    {"name_of_a_type_is_no_value", "typedef long T;\nconst long k = T + 1;", 1,
     {"line 2: error: \"T\" is neither a constant nor an enumerator."}},
    {"unresolved_name", "const long k = nothere + 1;", 1, {error("\"nothere\" does not name a type.")}},
    // Operators and their kinds.
    {"subtraction_below_zero_is_negative", "const long x = 7 - 9;", 0, {},
     {constant("x", "type=long kind=VEQTNegativeBE text=\"7-9\" word=4294967294")}},
    {"unsigned_and_signed_division", "const long a = 7 / 2; const long b = -7 / 2; const long c = -7 % 2;", 0, {},
     {constant("a", "type=long kind=VEQTUnsignedLongBE text=\"7/2\" word=3"),
      constant("b", "type=long kind=VEQTNegativeBE text=\"-7/2\" word=4294967293"),
      constant("c", "type=long kind=VEQTNegativeBE text=\"-7%2\" word=4294967295")}},
    {"bit_operators_and_shifts",
     "const long o = 5 | 2; const long x = 6 ^ 3; const long a = 6 & 3; const long l = 1 << 31;"
     " const long r = -8 >> 1; const long u = 8 >> 3;",
     0,
     {},
     {constant("o", "type=long kind=VEQTUnsignedLongBE text=\"5|2\" word=7"),
      constant("x", "type=long kind=VEQTUnsignedLongBE text=\"6^3\" word=5"),
      constant("a", "type=long kind=VEQTUnsignedLongBE text=\"6&3\" word=2"),
      constant("l", "type=long kind=VEQTUnsignedLongBE text=\"1<<31\" word=2147483648"),
      constant("r", "type=long kind=VEQTNegativeBE text=\"-8>>1\" word=4294967292"),
      constant("u", "type=long kind=VEQTUnsignedLongBE text=\"8>>3\" word=1")}},
    {"unary_operators", "const long n = -(2 + 3); const long c = ~0; const long p = +4;", 0, {},
     {constant("n", "type=long kind=VEQTNegativeBE text=\"-(2+3)\" word=4294967291"),
      constant("c", "type=long kind=VEQTUnsignedLongBE text=\"~0\" word=4294967295"),
      constant("p", "type=long kind=VEQTUnsignedLongBE text=\"+4\" word=4")}},
    {"wrapping_arithmetic", "const unsigned long w = 4294967295 + 2; const unsigned long m = 65536 * 65536;", 0, {},
     {constant("w", "type=unsigned long kind=VEQTUnsignedLongBE text=\"4294967295+2\" word=1"),
      constant("m", "type=unsigned long kind=VEQTUnsignedLongBE text=\"65536*65536\" word=0")}},
    {"floating_product_as_text", "const double d = 1.5 * 2.0; const double q = 1.0 / 4.0; const float f = -2.5;", 0,
     {},
     {constant("d", "type=double kind=VEQTFloatBE text=\"1.5*2.0\" value=\"3.E+00\""),
      constant("q", "type=double kind=VEQTFloatBE text=\"1.0/4.0\" value=\"2.5E-01\""),
      constant("f", "type=float kind=VEQTFloatBE text=\"-2.5\" value=\"-2.5\"")}},
    // The value of a constant after an error shows through a case label
    // that repeats it.
    {"shift_count_too_large", "const long y = 1 << 32;\nunion U switch (long) { case y: long a; case 0: long b; };", 2,
     {error("The shift count 32 is outside 0 to 31 for \"<<\"."),
      "line 2: error: The case label 0 is given twice."}},
    {"shift_counts_that_are_no_integer", "const long a = 1 << -1; const long b = 1 >> \"s\";", 3,
     {error("The shift count \"-1\" of \"<<\" is not an integer from 0 to 31."),
      error("The shift count \"s\" of \">>\" is not an integer from 0 to 31."),
      error("The operator \">>\" cannot be applied to a string.")}},
    {"integer_operator_on_floats", "const double d = 1.0 % 2.0; const long c = ~1.5;", 3,
     {error("The operator \"%\" needs integer operands."), error("The operator \"~\" needs integer operands.")}},
    {"floating_mixed_with_integer", "const double d = 1.5 + 2;", 1,
     {error("A floating-point operand cannot be combined with an integer one.")}},
    {"strings_in_arithmetic", "const string s = \"a\" + 1; const string t = -\"a\";", 2,
     {error("The operator \"+\" cannot be applied to a string."),
      error("The operator \"-\" cannot be applied to the string \"a\".")}},
    // Range checks of constants.
    {"short_upper_limit", "const short s = 40000;", 1, {error("The value of the constant \"s\" does not fit its type.")}},
    {"short_has_no_lower_limit", "const short n = -40000;", 0, {},
     {constant("n", "type=short kind=VEQTNegativeBE text=\"-40000\" word=4294927296")}},
    {"unsigned_long_refuses_negative",
     "const unsigned long u = -1;\nunion W switch (unsigned long) { case u: long a; case 4294967295: long b; };", 3,
     {error("The value -1 is negative; a value of 0 or more is needed here."),
      "line 2: error: The value -1 is negative", "line 2: error: The case label 4294967295 is given twice."}},
    {"unsigned_short_range", "const unsigned short a = 65535; const unsigned short b = 65536; "
                             "const unsigned short c = -1;",
     3,
     {error("The value of the constant \"b\" does not fit its type."), error("The value -1 is negative"),
      error("The value of the constant \"c\" does not fit its type.")}},
    {"boolean_and_char_ranges", "const boolean b = 2; const char c = 256; const char d = 255;", 2,
     {error("The value of the constant \"b\" does not fit its type."),
      error("The value of the constant \"c\" does not fit its type.")}},
    {"long_takes_any_value", "const long l = 4000000000;", 0, {},
     {constant("l", "type=long kind=VEQTUnsignedLongBE text=\"4000000000\" word=4000000000")}},
    {"kind_against_type", "const long f = 1.5; const long s = \"x\"; const string t = \"x\"; const double i = 2;",
     2,
     {error("The value of the constant \"f\" does not fit its type."),
      error("The value of the constant \"s\" does not fit its type.")}},
    {"typedef_of_a_base_type", "typedef unsigned short US;\nconst US u = 70000;", 1,
     {"line 2: error: The value of the constant \"u\" does not fit its type."}},
};

// Each test is named by its row's title, so titles must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Constants, testing::ValuesIn(kConstantCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

// ---- faults mended ----

const IdlCase kMendedCases[] = {
    // A literal beyond 32 bits stays at the largest word, as a 32-bit
    // conversion leaves it, instead of wrapping to a small number.
    {"overlong_literal_saturates", "const unsigned long a = 4294967296; const unsigned long b = 0x1FFFFFFFF;", 0, {},
     {constant("a", "type=unsigned long kind=VEQTUnsignedLongBE text=\"4294967296\" word=4294967295"),
      constant("b", "type=unsigned long kind=VEQTUnsignedLongBE text=\"0x1FFFFFFFF\" word=4294967295")}},
    // Divisions without a value are errors with the value 0, never a trap.
    {"zero_divisor",
     "const long d = 5 / 0; const long m = 5 % 0;\nunion U switch (long) { case d: case m: long a; };", 3,
     {error("The division \"5/0\" has no value (a zero divisor, or an overflow); 0 is used."),
      error("The division \"5%0\" has no value"), "line 2: error: The case label 0 is given twice."}},
    {"most_negative_by_minus_one",
     "const long n = (-2147483647 - 1) / -1;\nunion U switch (long) { case n: long a; case 0: long b; };", 2,
     {error("The division \"(-2147483647-1)/-1\" has no value"), "line 2: error: The case label 0 is given twice."}},
    {"remainder_of_most_negative_by_minus_one", "const long r = (-2147483647 - 1) % -1;", 0, {},
     {constant("r", "type=long kind=VEQTNegativeBE text=\"(-2147483647-1)%-1\" word=0")}},
    {"floating_zero_divisor", "const double d = 1.0 / 0.0;", 1, {error("The division \"1.0/0.0\" has no value")}},
    // Negating a negative floating value gives a number, not "--1.5" (a
    // named constant brings its own text along).
    {"negated_negative_float", "const double a = -1.5;\nconst double b = -a;", 0, {},
     {"VEQTConstE b line=2 mods={file=\"t.idl\"}\n  const type=double kind=VEQTFloatBE text=\"--1.5\" value=\"1.5\"\n"}},
    // A bounded string holds strings like the plain one.
    {"bounded_string_constant", "const string<5> s = \"abc\";", 0, {},
     {constant("s", "type=string kind=VEQTStringBE text=\"abc\" word=0")}},
};

// Rows of kMendedCases: a literal beyond 32 bits saturates at 4294967295; 5/0 and 5%0 are errors
// that leave 0, seen as the clash of case labels d and m; the most negative long divided by -1
// overflows and leaves 0, while its remainder is 0 with no error. Negating a named negative
// constant joins the texts into "--1.5" but computes the value 1.5.
class MendedConstants : public testing::TestWithParam<IdlCase> {};

// Same check as the Constants suite, applied to the mended rows.
TEST_P(MendedConstants, KindsValuesAndMessages) { checkIdlCase(GetParam()); }

// Named by row titles as in the Constants suite, so a title must not repeat across this table.
INSTANTIATE_TEST_SUITE_P(Table, MendedConstants, testing::ValuesIn(kMendedCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

} // namespace
