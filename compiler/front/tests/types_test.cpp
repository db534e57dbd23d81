// Type declarations through veqipc: declarators and arrays, structs and
// exceptions, unions and their case labels, enums with and without
// zero_origin, sequences and their twins, bounded strings, unsigned types
// and void pointers.
#include "support.h"

#include <gtest/gtest.h>

using fronttest::checkIdlCase;
using fronttest::IdlCase;

namespace {

std::string error(int line, const std::string &text) {
    return "\"t.idl\", line " + std::to_string(line) + ": error: " + text;
}

// The fixture has no state of its own; each case gets a fresh Scratch inside checkIdlCase, so
// cases cannot see one another's files.
class Types : public testing::TestWithParam<IdlCase> {};

// A single body serves every row: it compiles the row's source as t.idl and checks the status, the
// error count, and each stderr and stdout fragment.
TEST_P(Types, EntriesAndMessages) { checkIdlCase(GetParam()); }

// Each row gives a title, a source, the expected problem count, stderr fragments and dump
// fragments, and runs with "-m norelchk" unless it says otherwise. Worked numbers: with N = 4, the
// bound N * 2 is dumped as "[8]". Enumerators count from one, so x and y label as 1 and 2. 40000
// is above 32767, the largest short. struct_used_without_body counts 4 problems, so its status
// must be statusOf(4) = 252 even though it lists three messages. The number in a "seq<...>" prefix
// is the sequence's bound, 0 when it has none.
const IdlCase kTypeCases[] = {
    // Declarators.
    {"stars_and_arrays", "struct S { long *p, a[2][3]; char c[4]; };", 0, {},
     {"VEQTDataE S::p line=1\n  declarator type=long stars=\"*\" decl=\"p\"\n",
      "VEQTDataE S::a line=1\n  declarator type=long array=\"[2][3]\" decl=\"a\"\n"}},
    {"array_bound_from_constants", "const long N = 4;\ntypedef long A[N * 2];", 0, {},
     {"VEQTTypedefBE A line=2\n  declarator type=- array=\"[8]\" decl=\"A\"\n"}},
    {"negative_array_bound", "typedef long A[-2];", 1,
     {error(1, "The value -2 is negative; a value of 0 or more is needed here.")}},
    // Structs and exceptions.
    {"self_reference_through_a_pointer", "struct S { S* next; long v; };", 0, {},
     {"VEQTStructE S line=1 mods={file=\"t.idl\"}\n  struct members: next(self) v\n"}},
    {"self_reference_without_pointer", "struct S { S s; };", 1,
     {error(1, "\"S\" is not completely defined here, so \"s\" must be a pointer.")}},
    {"self_reference_through_a_sequence", "struct S { sequence<S> list; };", 0, {},
     {"  struct members: list(self)\n"}},
    {"empty_struct", "struct S { };", 1, {error(1, "A struct needs at least one member.")}},
    {"empty_exception", "exception E { };\nexception F { long code; string why; };", 0, {},
     {"VEQTStructE E line=1 mods={file=\"t.idl\"}\n  struct exception members:\n",
      "VEQTStructE F line=2 mods={file=\"t.idl\"}\n  struct exception members: code why\n"}},
    {"exception_without_body", "exception E;", 2,
     {error(1, "An exception needs a body."), "error: \"E\" is declared but never completely defined."}},
    {"struct_inside_struct", "struct A { struct B { long x; } member; };", 1,
     {error(1, "A struct or union cannot be defined inside another struct or union.")}},
    {"struct_used_without_body", "struct X;\nstruct Y { long a; };\ntypedef struct Y Z;", 4,
     {error(3, "\"Y\" is already defined in the scope \"::\"."), error(3, "syntax error at \"struct Y\"."),
      "error: \"X\" is declared but never completely defined."}},
    {"comments_of_a_struct", "struct S /* before */ { /* after */\n long a; // on a\n};", 0, {},
     {"VEQTStructE S line=1 mods={file=\"t.idl\"} comment=\" before\\n after\\n\"\n",
      "VEQTDataE S::a line=2 comment=\" on a\\n\"\n"}},
    // Unions and labels.
    {"union_cases", "union U switch (long) { case 1: case 2: long a; default: string s; };", 0, {},
     {"VEQTUnionE U line=1 mods={file=\"t.idl\"}\n  union switch=long case[1|2]long:a case[default]string:s\n"}},
    {"char_labels", "union U switch (char) { case 'a': long a; case '\\n': long b; case 66: long c; };", 0, {},
     {"  union switch=char case['a']long:a case['\\n']long:b case[66]long:c\n"}},
    {"enum_labels", "enum E { x, y };\nunion U switch (E) { case x: long a; case y: long b; };", 0, {},
     {"  union switch=E case[1]long:a case[2]long:b\n"}},
    {"label_twice_in_later_case", "union U switch (long) { case 1: long a; case 1: long b; };", 1,
     {error(1, "The case label 1 is given twice.")}},
    {"label_twice_in_one_case", "union U switch (long) { case 3: case 3: long a; };", 1,
     {error(1, "The case label 3 is given twice.")}},
    {"second_default", "union U switch (long) { default: long a; default: long b; };", 1,
     {error(1, "A union can have only one default case.")}},
    {"label_of_another_enum", "enum E { x };\nenum F { p };\nunion U switch (E) { case p: long a; case 5: long b; };",
     1, {error(3, "The case label p is not a value of \"E\".")}},
    {"label_of_another_type", "const short k = 1;\nunion U switch (long) { case k: long a; };", 1,
     {error(2, "The case label 1 is not a value of \"long\".")}},
    {"label_out_of_range", "union U switch (short) { case 40000: long a; };\nunion V switch (boolean) { case 2: long a; };",
     2,
     {error(1, "The case label 40000 is outside the range of \"short\"."),
      error(2, "The case label 2 is outside the range of \"boolean\".")}},
    {"floating_and_string_labels", "union U switch (long) { case 1.5: long a; case \"s\": long b; };", 2,
     {error(1, "The case label 1.5 is not an integer, character, boolean or enumerator value."),
      error(1, "The case label s is not an integer")}},
    {"pointer_switch_type", "typedef long *P;\nunion U switch (P) { case 1: long a; };", 1,
     {error(2, "The switch type \"P\" of a union cannot be a pointer or an array.")}},
    {"recursive_union", "union U switch (long) { case 1: sequence<U> more; default: long v; };", 0, {},
     {"  union switch=long case[1]_IDL_SEQUENCE_U:more(self) case[default]long:v\n"}},
    // Enums.
    {"enum_counts_from_one", "enum Color { red, green };", 0, {},
     {"VEQTEnumBE red line=1\n  enumerator value=1 enum=Color\n",
      "VEQTEnumBE green line=1\n  enumerator value=2 enum=Color\n"}},
    {"zero_origin", "enum Color { red, green };\n#pragma modifier Color: zero_origin;\n", 0, {},
     {"VEQTEnumE Color line=1 mods={file=\"t.idl\",zero_origin}\n",
      "VEQTEnumBE red line=1\n  enumerator value=0 enum=Color\n",
      "VEQTEnumBE green line=1\n  enumerator value=1 enum=Color\n"}},
    {"zero_origin_once", "enum Color { red };\n#pragma modifier Color: zero_origin;\n"
                         "#pragma modifier Color: zero_origin;\n",
     0, {}, {"VEQTEnumBE red line=1\n  enumerator value=0 enum=Color\n"}},
    {"zero_origin_after_use", "enum E { a };\nstruct S { E e; };\n#pragma modifier E: zero_origin;\n", 1,
     {"error: The modifier zero_origin comes after \"E\" was used as a type."}},
    {"enumerator_comments", "enum E { a, // on a\n b /* on b */ } /* on E */;", 0, {},
     {"VEQTEnumBE a line=1 comment=\" on a\\n\"\n", "VEQTEnumBE b line=2 comment=\" on b\\n\"\n",
      "VEQTEnumE E line=1 mods={file=\"t.idl\"} comment=\" on E\\n\"\n"}},
    // Sequences and strings.
    {"sequences_of_sequences", "typedef sequence<sequence<long> > SS;\ntypedef sequence<long, 5> L5;", 0, {},
     {"VEQTSequenceE _IDL_SEQUENCE_sequence_long line=1\n  sequence element=_IDL_SEQUENCE_long bound=0\n",
      "VEQTSequenceE _IDL_SEQUENCE_long line=2\n  sequence element=long bound=5\n",
      "globals: /* seq<         0> */ _IDL_SEQUENCE_sequence_long SS /* seq<         5> */ _IDL_SEQUENCE_long L5\n"}},
    {"one_sequence_per_module", "module M { typedef sequence<long> A; typedef sequence<long> B; };", 0, {},
     {"VEQTModuleE M line=1 contains=/* seq<         0> */ _IDL_SEQUENCE_long contains=A contains=B\n"}},
    {"sequence_in_an_interface", "interface I { typedef sequence<string> Names; void f(in sequence<string> n); };",
     0, {},
     {"nested=/* seq<         0> */ _IDL_SEQUENCE_string nested=Names"}},
    {"pointer_elements", "typedef sequence<long*> P;\ntypedef sequence<void*> V;", 2,
     {error(1, "The element type of a sequence cannot be a pointer."),
      error(2, "The element type of a sequence cannot be a pointer.")}},
    {"bounded_string", "struct S { string<10> name; };", 0, {},
     {"VEQTDataE S::name line=1\n  declarator type=string<10> decl=\"name\"\n"}},
    // Unsigned types and void pointers.
    {"unsigned_types", "typedef long T;\ntypedef short U;\nstruct S { unsigned long a; unsigned short b; "
                       "unsigned T c; unsigned U d; };",
     0, {},
     {"VEQTDataE S::a line=3\n  declarator type=unsigned long decl=\"a\"\n",
      "VEQTDataE S::b line=3\n  declarator type=unsigned short decl=\"b\"\n",
      "VEQTDataE S::c line=3\n  declarator type=unsigned long decl=\"c\"\n",
      "VEQTDataE S::d line=3\n  declarator type=unsigned short decl=\"d\"\n"}},
    {"unsigned_char", "typedef unsigned char C;", 1,
     {error(1, "\"unsigned\" cannot be applied to \"char\"; only to long and short.")}},
    {"void_pointers", "typedef void* P1;\ntypedef void** P2;\ntypedef void** P3;", 0, {},
     {"VEQTVoidPtrBE void** line=2\n  declarator type=- stars=\"*\"\n"}},
};

// The generator names each test Table/Types.EntriesAndMessages/<title>. GoogleTest accepts only
// letters, digits and underscores in these names and needs them to be unique, so every title must
// keep to that rule.
INSTANTIATE_TEST_SUITE_P(Table, Types, testing::ValuesIn(kTypeCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

// ---- faults mended ----

const IdlCase kMendedCases[] = {
    // A character label and the number of its code are one label, so the
    // TypeCode never gets two members for one value.
    {"character_and_its_code", "union U switch (char) { case 'a': long a; case 97: long b; };", 1,
     {error(1, "The case label 97 is given twice.")}},
    {"escape_and_its_code", "union U switch (char) { case '\\n': case 10: long a; };", 1,
     {error(1, "The case label 10 is given twice.")}},
    {"enumerator_and_its_value", "enum E { x, y };\nunion U switch (E) { case y: long a; case 2: long b; };", 1,
     {error(2, "The case label 2 is given twice.")}},
    // The same sequence type written twice in one scope is one type.
    {"one_sequence_per_struct", "struct S { sequence<long> a; sequence<long> b; };", 0, {},
     {"VEQTDataE S::b line=1\n  declarator type=_IDL_SEQUENCE_long decl=\"b\"\n"}},
    {"one_sequence_at_file_level", "typedef sequence<long> A;\ntypedef sequence<long> B;", 0, {},
     {"globals: /* seq<         0> */ _IDL_SEQUENCE_long A B\n"}},
    // Members of anonymous sequence type in a module's struct, union or
    // exception: the twin joins the module, once, before its first user.
    {"sequence_members_in_a_module",
     "module M { struct S { sequence<octet> b; long n; };\n"
     "exception E { sequence<long> codes; sequence<octet> raw; };\n"
     "union U switch (long) { case 1: sequence<double> d; };\n"
     "typedef sequence<long> L; };",
     0, {},
     {"VEQTModuleE M line=1 contains=/* seq<         0> */ _IDL_SEQUENCE_octet contains=S "
      "contains=/* seq<         0> */ _IDL_SEQUENCE_long contains=E "
      "contains=/* seq<         0> */ _IDL_SEQUENCE_double contains=U contains=L\n"}},
    {"self_reference_through_a_sequence_in_a_module",
     "module M { struct S { long v; sequence<S> kids; }; };", 0, {},
     {"VEQTModuleE M line=1 contains=/* seq<         0> */ _IDL_SEQUENCE_M_S contains=S\n",
      "  struct members: v kids(self)\n"}},
    {"sequence_members_of_nested_modules",
     "module A { module B { struct S { sequence<char> c; }; }; };", 0, {},
     {"VEQTModuleE A::B line=1 contains=/* seq<         0> */ _IDL_SEQUENCE_char contains=S\n"}},
};

// A separate suite for the rows below, so they are grouped under their own test names. In
// sequence_members_in_a_module the twin of sequence<long> appears in M once, before E, and L
// reuses it. The octet twin appears only before S, even though E uses it again.
class MendedTypes : public testing::TestWithParam<IdlCase> {};

// The same body as in Types; the only difference is which table feeds it.
TEST_P(MendedTypes, EntriesAndMessages) { checkIdlCase(GetParam()); }

// Uses the same title-based naming as Types; a title may repeat across the two suites, because the
// suite name keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(Table, MendedTypes, testing::ValuesIn(kMendedCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

} // namespace
