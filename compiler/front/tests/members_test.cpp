// Interface members through veqipc: operations with parameters, raises and
// contexts; attributes and their accessors; implementation blocks and
// modifier statements (metaclass, releaseorder, override, reintroduce);
// passthru statements.
#include "support.h"

#include <gtest/gtest.h>

using fronttest::checkIdlCase;
using fronttest::IdlCase;

namespace {

// The full prefix of an error message on t.idl at a given line, so the tables can match messages
// exactly.
std::string error(int line, const std::string &text) {
    return "\"t.idl\", line " + std::to_string(line) + ": error: " + text;
}

// The same as error, for warnings, which the error counts in the tables leave out.
std::string warning(int line, const std::string &text) {
    return "\"t.idl\", line " + std::to_string(line) + ": warning: " + text;
}

class Members : public testing::TestWithParam<IdlCase> {};

// All checking is done by checkIdlCase on the case.
TEST_P(Members, EntriesAndMessages) { checkIdlCase(GetParam()); }

const std::string kParents = "interface VEQObject { void veqInit(); };\n"
                             "interface A : VEQObject { void op1(); void op2(); };\n";

// The number after each source equals the errors listed, with warnings left out; modifier_twice,
// for example, has 0. Parameter modes shape the declarations: out, inout and a struct passed in
// become pointers, as in long* l with dir=2. A va_list marks the operation valist only as its last
// parameter, as g shows, and cannot be the only one. Each attribute gives _get_ and, unless
// readonly, _set_ methods in declarator order, so x, y yields four methods. A reintroduced method
// stays in the release order without an entry, shown as op2:-.
const IdlCase kMemberCases[] = {
    // Operations.
    {"operation_texts",
     "struct S { long a; };\nexception E { long c; };\ninterface I {\n"
     "  oneway void f(in string s, out long l, inout any a, in S st) raises (E) context (a, \"b.c*\", x.y, d*);\n"
     "  long* g();\n};",
     0,
     {},
     {"  method decl=\"void f(string s, long* l, any* a, S* st)\" args=4 oneway owner=I group=methods raises=E "
      "context=a context=b.c* context=x.y context=d*\n",
      "  method decl=\"long* g()\" args=0 owner=I group=methods\n",
      "VEQTArgumentE I::f::l line=4\n  declarator type=long decl=\"long* l\" typetext=\"long*\" dir=2\n",
      "VEQTClassE I line=3 stem=t.idl method=f method=g mods={filestem=\"t\"}\n  class methodcount=2"}},
    {"duplicate_parameter", "interface I { void op(in long a, in long a); };", 2,
     {error(1, "\"a\" is already defined in the scope \"::I::op\"."),
      error(1, "The parameter name \"a\" is given twice.")}},
    {"raises_no_exception", "struct S { long a; };\ninterface I { void f() raises (S); };", 1,
     {error(2, "\"::S\" in the raises clause is not an exception.")}},
    {"context_strings", "interface I { void f() context (\"\"); void g() context (\"x\"); void h() context (\"1a\"); };",
     3,
     {error(1, "syntax error at \"context (\"\")\"."), error(1, "syntax error at \"x\"."),
      error(1, "syntax error at \"1a\".")}},
    {"operation_named_like_interface", "interface I { void I(); };", 1,
     {error(1, "The operation \"I\" has the name of its interface.")}},
    {"operation_of_a_parent", "interface A { void f(); };\ninterface B : A { void f(); };", 1,
     {error(2, "\"f\" is already defined in the scope \"A\".")}},
    {"va_list_parameters",
     "typedef long va_list;\ninterface I {\n  void g(in long a, in va_list v);\n  void h(in va_list v, in long a);\n};",
     0,
     {},
     {"  method decl=\"void g(long a, va_list v)\" args=2 valist owner=I",
      "  method decl=\"void h(va_list v, long a)\" args=2 owner=I", "VEQTArgumentE I::h::v line=4\n  declarator "
      "type=va_list decl=\"va_list v\" typetext=\"va_list\" dir=1\n"}},
    {"only_a_va_list", "typedef long va_list;\ninterface I { void f(in va_list v); };", 1,
     {error(2, "The operation \"f\" cannot have a va_list as its only parameter.")}},
    // Attributes.
    {"readonly_gives_only_the_getter", "interface I { readonly attribute long x; };", 0, {},
     {"VEQTClassE I line=1 stem=t.idl method=_get_x nested=(anonymous) mods={filestem=\"t\"}\n",
      "VEQTNewMethodE I::_get_x line=1 mods={attribute,descriptor=\"::I::_get_x\"} comment=\"Method from the IDL "
      "attribute statement:\\n\"readonly attribute long x\"\"\n  method decl=\"long _get_x()\" args=0 owner=I group=x\n"}},
    {"accessors_in_declarator_order", "interface I { attribute string x, y; };", 0, {},
     {"method=_get_x method=_set_x method=_get_y method=_set_y",
      "VEQTNewMethodE I::_set_y line=1 mods={attribute,descriptor=\"::I::_set_y\"} comment=\"Method from the IDL "
      "attribute statement:\\n\"attribute string y\"\"\n  method decl=\"void _set_y(string y)\" args=1 owner=I group=y\n",
      "  class methodcount=4 data=\"string x\" data=\"string y\""}},
    {"attribute_comment_is_kept", "interface I { attribute long x; // the x\n};", 0, {},
     {"VEQTNewMethodE I::_get_x line=1 mods={attribute,descriptor=\"::I::_get_x\"} comment=\" the x\\n\"\n"}},
    {"declarator_modifiers_reach_the_accessors",
     "interface I {\n  attribute long x, y;\n  implementation { x: indirect, nodata; };\n};", 0, {},
     {"VEQTNewMethodE I::_get_x line=2 mods={attribute,indirect,nodata,descriptor=\"::I::_get_x\"}",
      "  method decl=\"long* _get_x()\" args=0 owner=I group=x\n",
      "  method decl=\"void _set_x(long* x)\" args=1 owner=I group=x\n", "  class methodcount=4 data=\"long y\" release="}},
    {"attribute_array", "interface I { attribute long a[2]; };", 1, {error(1, "An attribute cannot be an array.")}},
    {"attribute_name_too_long", "interface I { attribute long " + std::string(255, 'n') + "; };", 1,
     {error(1, "The attribute name \"" + std::string(255, 'n') + "\" is too long")}},
    // An accessor name can only be had through an override: one that is no
    // attribute's keeps the attribute from making accessors, one that is
    // an attribute's is a redefinition.
    {"getter_overridden", "interface A { attribute long x; };\n"
                          "interface B : A {\n  implementation { _get_x: override; };\n  attribute long x;\n};",
     0, {}, {"VEQTClassE B line=2 stem=t.idl base=A method=_get_x nested=(anonymous)"}},
    {"getter_overridden_as_attribute", "interface A { attribute long x; };\n"
                          "interface B : A {\n  implementation { _get_x: override, attribute; };\n  attribute long x;\n};",
     1, {error(4, "\"x\" is already defined in the scope \"B\".")}},
    // Implementation blocks and modifier statements.
    {"implementation_block", "interface I {\n  void op1(); void op2();\n"
                             "  implementation { long count; releaseorder: op1, op2; };\n};",
     0, {},
     {"mods={releaseorder=\"op1,op2\",filestem=\"t\"}\n  class methodcount=2 data=\"long count\" "
      "release=op1:VEQTNewMethodE,op2:VEQTNewMethodE private=count\n"}},
    {"second_implementation_block", "module M { interface I { implementation { long a; }; implementation { long b; }; }; };",
     1, {error(1, "\"::M::I\" has a second implementation block.")}},
    {"private_operation", "interface I { void op1(); implementation { op1: private; }; };", 0, {},
     {"VEQTClassE I line=1 stem=t.idl method=op1 mods={filestem=\"t\"}\n",
      "  method decl=\"void op1()\" args=0 private owner=I group=methods\n"}},
    {"modifiers_of_the_interface", "interface I { implementation { dllname = \"x.dll\"; majorversion = 2; callstyle = idl; }; };",
     0, {}, {"mods={dllname=\"x.dll\",majorversion=\"2\",callstyle=\"idl\",filestem=\"t\"}"}},
    {"modifier_twice", "interface I { implementation { foo; foo = 1; x: a, a = 2; }; };", 0,
     {warning(1, "The modifier \"foo\" is given twice; the second is ignored."),
      warning(1, "The modifier \"a\" is given twice; the second is ignored.")},
     {"mods={foo,x=\"a\",a=\"x\",filestem=\"t\"}"}},
    {"prefix_like_the_interface", "interface I { implementation { functionprefix = I_; }; };", 1,
     {error(1, "The prefix \"I_\" of \"I\" clashes with the names generated for it; choose a prefix other than \"I_\".")}},
    {"release_order_twice", "interface I { void a(); void b(); implementation { releaseorder: a; releaseorder: b; }; };", 0,
     {warning(1, "The interface already has a release order; the second one is ignored.")},
     {"mods={releaseorder=\"a,b\",filestem=\"t\"}\n  class methodcount=2 release=a:VEQTNewMethodE,b:VEQTNewMethodE\n"}},
    {"release_order_item_with_value", "interface I { void a(); implementation { releaseorder: a = 1; }; };", 1,
     {error(1, "The release-order item \"a\" cannot have a value.")}},
    {"release_order_inside_another_list", "interface I { void a(); implementation { a: releaseorder; }; };", 1,
     {error(1, "\"releaseorder\" cannot be an item of another modifier statement.")}},
    {"override_of_an_inherited_method",
     kParents + "interface B : A {\n  implementation { op1: override, init; override: veqInit; };\n};", 0, {},
     {"VEQTOverrideMethodE B::op1 line=4 mods={original=\"A\",init}\n  method decl=\"void op1()\" args=0 owner=A "
      "group=methods overridden=A\n",
      "VEQTOverrideMethodE B::veqInit line=4\n  method decl=\"void veqInit()\" args=0 owner=VEQObject group=methods "
      "overridden=VEQObject\n",
      "method=op1 method=veqInit mods={override=\"op1,veqInit\",op1=\"override,init\",init=\"op1\",filestem=\"t\"}"}},
    {"override_of_nothing", "interface B { implementation { nothere: override; }; };", 1,
     {error(1, "\"nothere\" is overridden, but no ancestor has a method of that name.")}},
    {"override_of_own_method", kParents + "interface B : A { void op1(); implementation { override: op1; }; };", 3,
     {error(3, "\"op1\" is already defined in the scope \"A\"."), error(3, "\"op1\" is already defined in the scope \"B\"."),
      error(3, "\"op1\" is already defined in the scope \"::B\".")}},
    {"override_of_nooverride_and_procedure",
     "interface A { void f(); void g(); implementation { f: nooverride; g: procedure; }; };\n"
     "interface B : A { implementation { override: f, g; }; };",
     2,
     {error(2, "\"f\" cannot be"), error(2, "\"g\" cannot be overridden: the inherited method has the modifier procedure.")}},
    {"reintroduce", kParents + "interface B : A { implementation { op2: reintroduce; nothere: reintroduce; }; };", 1,
     {error(3, "The interface \"B\" cannot reintroduce \"nothere\": no ancestor has a method of that name.")}},
    {"reintroduced_release_order", kParents + "interface B : A { void op3(); implementation { op2: reintroduce; }; };",
     0, {}, {"  class methodcount=1 release=op3:VEQTNewMethodE,op2:- parent=A\n"}},
    // Metaclasses.
    {"metaclasses",
     "interface VEQClass {};\ninterface M_A : VEQClass {};\ninterface A { implementation { metaclass = M_A; }; };\n"
     "interface M_X {};\ninterface X : A { implementation { metaclass: M_X; }; };\n"
     "interface M_Q {};\ninterface Q { implementation { metaclass = M_Q; metaclass = VEQClass; }; };",
     0,
     {},
     {"VEQTClassE A line=3 stem=t.idl mods={metaclass=\"M_A\",filestem=\"t\"}\n  class methodcount=0 meta=M_A\n",
      "VEQTClassE M_X line=4 stem=t.idl base=M_A mods={filestem=\"t\"}\n  class methodcount=0 parent=M_A metafor=X\n",
      "VEQTClassE M_Q line=6 stem=t.idl base=VEQClass mods={filestem=\"t\"}\n  class methodcount=0 parent=VEQClass "
      "metafor=Q\n"}},
    {"metaclass_errors",
     "interface M_A {};\ninterface Y { implementation { metaclass = Missing; metaclass = M_A; }; };\n"
     "interface Z { implementation { metaclass = Z; }; };\ninterface W { implementation { metaclass: ; }; };",
     3,
     {error(2, "\"Meta Class \"Missing\"\" does not name a type."),
      warning(2, "The interface already has a metaclass; \"M_A\" is ignored."),
      error(3, "An interface cannot be its own metaclass."), error(4, "The metaclass statement names no metaclass.")}},
    {"metaclass_without_parent", "interface P {};\ninterface M_C {};\ninterface C : P { implementation { metaclass = M_C; }; };",
     0, {warning(3, "No parent was found for the metaclass \"M_C\".")}},
    // Passthru.
    {"passthru_placement",
     "interface I { implementation {\n  passthru C_h_before = \"#include <x.h>\";\n"
     "  passthru C_h_after = \"one\" \"two\";\n  passthru C_xh = \"say \\\"hi\\\" \";\n}; };",
     0,
     {},
     {"VEQTPassthruE C.h line=3 mods={before} comment=\"#include <x.h>\\n\"\n",
      "VEQTPassthruE C.h line=4 mods={after} comment=\"one\\ntwo\\n\"\n",
      "VEQTPassthruE C.xh line=5 comment=\"say \"hi\" \\n\"\n", " passthru=C.h passthru=C.h passthru=C.xh\n"}},
    {"second_passthru_of_a_place",
     "interface I { implementation {\n  passthru C_h_before = \"a\";\n  passthru C_h = \"b\";\n"
     "  passthru C_h_after = \"c\";\n  passthru C_h_before = \"d\";\n}; };",
     0,
     {warning(4, "Passthru \"C_h\" is given twice for the same place; the second is ignored."),
      warning(6, "Passthru \"C_hbefore\" is given twice")},
     {" passthru=C.h passthru=C.h\n"}},
    {"passthru_name_without_underscore", "interface I { implementation { passthru Ch = \"x\"; }; };", 1,
     {error(1, "syntax error at \"Ch\".")}},
};

// Titles name the tests, so a duplicate title makes gtest refuse the instantiation.
INSTANTIATE_TEST_SUITE_P(Table, Members, testing::ValuesIn(kMemberCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

// ---- faults mended ----

const IdlCase kMendedCases[] = {
    // A forward-only parent is refused and not linked: an interface that
    // named itself as its parent made every walk over its ancestors endless.
    {"interface_as_its_own_parent",
     "interface B { void foo(); };\ninterface A;\ninterface A : A { implementation { foo: reintroduce; }; };", 2,
     {error(3, "The parent interface \"A\" is only forward-declared."),
      error(3, "The interface \"A\" cannot reintroduce \"foo\": no ancestor has a method of that name.")}},
    // A scoped forward declaration of a name that is no interface is a
    // redefinition; it was taken for an interface and read past its record.
    {"forward_declaration_over_another_entry",
     "module A { module M { typedef long T; }; };\ninterface A::M;\ninterface C { const long x = 1; };\ninterface C::x;",
     2, {error(2, "\"M\" is already defined in the scope \"::A\"."), error(4, "\"x\" is already defined in the scope \"::C\".")}},
};

// A separate fixture for kMendedCases, checked the same way as Members.
class MendedMembers : public testing::TestWithParam<IdlCase> {};

TEST_P(MendedMembers, EntriesAndMessages) { checkIdlCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, MendedMembers, testing::ValuesIn(kMendedCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

} // namespace
