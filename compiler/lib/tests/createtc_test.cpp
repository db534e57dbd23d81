// TypeCodes for entries: the TypeCode of each kind of declaration, self
// references, union labels, interfaces and their instance data, foreign
// types, the errors with the end of the compile, and the trace.
#include "tcsupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace idlfix;
using tctest::printed;

// Fixture for building TypeCodes. The file stem x is the file name that messages show.
class CreateTc : public tctest::TypeCodes {
  protected:
    void SetUp() override {
        TypeCodes::SetUp();
        std::snprintf(veqtfileStem, VEQT_PATH_SIZE, "%s", "x");
    }

    // A plain function, so runGuarded can call it with a void* argument.
    static void buildAll(void *) { veqtcreateTypeCodes(veqtstab); }

    // Builds the definitions; answers the run's exit code (kReturned when
    // it returned) and what it reported.
    int build(std::initializer_list<Entry *> definitions, std::string *messages = nullptr) {
        // Installs the definitions as the global definition list, captures stderr around the
        // guarded run, and answers the run's code: -1 in the tests below where the compile is
        // ended.
        veqtglbdefs = list(definitions);
        testing::internal::CaptureStderr();
        int code = veqctest::runGuarded(buildAll, nullptr);
        std::string text = testing::internal::GetCapturedStderr();
        if (messages != nullptr) *messages = text;
        return code;
    }
};

TEST_F(CreateTc, TypeCodesOfDeclarations) {
    Entry *lng = builtin("long");
    // struct S { long a[2][3]; char *p; };
    Entry *a = data("a", nullptr, {2, 3});
    Entry *p = data("p", "*");
    Entry *s = structType("S", scope({"S"}), {member(lng, {a}), member(builtin("char"), {p})});
    Entry *count = typedefName("Count", scope({"Count"}));
    // The star and the dimension combine as an array of 4 pointers to long.
    Entry *counts = typedefName("Counts", scope({"Counts"}), "*", {4});
    Entry *countStatement = typedefOf(lng, {count, counts});
    Entry *bounded = make(VEQTStringE, "string");
    bounded->u.str.bound = 8;
    Entry *name = typedefName("Name", scope({"Name"}));
    Sequence longs = sequence(lng, 5, {});
    Entry *seq = typedefName("Longs", scope({"Longs"}));
    Entry *pointer = typedefName("Ptr", scope({"Ptr"}));
    Entry *anything = typedefName("Anything", scope({"Anything"}));
    Entry *color = enumType("Color", scope({"Color"}), {"red", "green"});
    Entry *zero = enumType("Zero", scope({"Zero"}), {"a", "b"});
    // zero_origin shows only as a comment inside the printed enum TypeCode.
    modifier(zero, "zero_origin");
    // An empty exception gets tk_null, as does the module.
    Entry *empty = structType("E", scope({"E"}), {}, true);
    Entry *k = constant("K", scope({"M", "K"}), builtin("unsigned short"), VEQTUnsignedLongBE, "1", 1);
    Entry *m = module("M", scope({"M"}), {k});
    Entry *aligned = typedefName("Wide", scope({"Wide"}));
    // align=16 on the typedef appears as a comment tag before tk_double.
    modifier(aligned, "align", "16");

    // All the definitions go in one build, which must return normally.
    ASSERT_EQ(build({s, countStatement, typedefOf(bounded, {name}), typedefOf(longs.sequence, {seq}),
                     typedefOf(builtin("void*"), {pointer}), typedefOf(builtin("any"), {anything}), color,
                     zero, empty, m, typedefOf(builtin("double"), {aligned})}),
              veqctest::kReturned);

    const std::string arrays = "TypeCodeNew (tk_array, TypeCodeNew (tk_array, TypeCodeNew (tk_long), 3), 2)";
    const std::string charPointer = "TypeCodeNew (tk_pointer, TypeCodeNew (tk_char))";
    struct Row {
        const char *idl;
        Entry *entry;
        std::string expected;
    } const rows[] = {
        {"long a[2][3] (member)", a, arrays + "\n"},
        {"char *p (member)", p, charPointer + "\n"},
        {"struct S", s,
         "TypeCodeNew (tk_struct, \"S\", \"a\", " + arrays + ", \"p\", " + charPointer + ", NULL)\n"},
        {"typedef long Count", count, "TypeCodeNew (tk_long)\n"},
        {"typedef long *Counts[4]", counts,
         "TypeCodeNew (tk_array, TypeCodeNew (tk_pointer, TypeCodeNew (tk_long)), 4)\n"},
        {"typedef string<8> Name", name, "TypeCodeNew (tk_string, 8)\n"},
        {"typedef sequence<long,5> Longs", seq, "TypeCodeNew (tk_sequence, TypeCodeNew (tk_long), 5)\n"},
        {"typedef void* Ptr", pointer, "TypeCodeNew (tk_pointer, TypeCodeNew (tk_void))\n"},
        {"typedef any Anything", anything, "TypeCodeNew (tk_any)\n"},
        {"enum Color", color, "TypeCodeNew (tk_enum, \"Color\", \"red\", \"green\", NULL)\n"},
        {"enum Zero, zero_origin", zero,
         "TypeCodeNew (/*Zero Origin Enum*/tk_enum, \"Zero\", \"a\", \"b\", NULL)\n"},
        {"exception E { }", empty, "TypeCodeNew (tk_null)\n"},
        {"module M", m, "TypeCodeNew (tk_null)\n"},
        {"const unsigned short K (in M)", k, "TypeCodeNew (tk_ushort)\n"},
        {"typedef double Wide, align=16", aligned, "TypeCodeNew (/* align=16 */ tk_double)\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.idl);
        EXPECT_EQ(printed(row.entry->typeCode), row.expected);
    }
    // The modifier aligned a copy: the built-in double keeps its own TypeCode.
    EXPECT_EQ(tcAlignment(builtin("double")->typeCode, nullptr), 8);
    // The TypeCodes state flag is set after a build without errors; the error test below shows it
    // left clear.
    EXPECT_EQ(veqtg_f.state & VEQT_STATE_TYPECODES, VEQT_STATE_TYPECODES);
}

// Node and U are entered first and defined afterwards, so their own members refer back to them.
// Those members carry selfReference, checked before the build.
TEST_F(CreateTc, SelfReferencesBecomeSelfTypeCodes) {
    // struct Node { sequence<Node> children; Node *next; };
    Entry *node = entered(VEQTStructPE, "Node", scope({"M", "Node"}));
    Sequence kids = sequence(reference(node), 0, {"M", "Node"});
    Entry *children = data("children");
    Entry *next = data("next", "*");
    defineStruct(node, {member(kids.sequence, {children}), member(reference(node), {next})});
    // union U switch (long) { case 1: sequence<U> list; };
    Entry *u = entered(VEQTUnionE, "U", scope({"M", "U"}));
    Sequence us = sequence(reference(u), 0, {"M", "U"});
    Entry *listMember = data("list");
    Entry *filled = unionType("U", scope({"M", "U"}), builtin("long"), {{{"1"}, us.sequence, listMember}});
    ASSERT_TRUE(children->u.decl.selfReference && next->u.decl.selfReference &&
                listMember->u.decl.selfReference);

    ASSERT_EQ(build({node, filled}), veqctest::kReturned);
    // A self reference is written as tk_self with the simple name, Node or U, not the scoped one.
    EXPECT_EQ(printed(children->typeCode), "TypeCodeNew (tk_sequence, TypeCodeNew (tk_self, \"Node\"), 0)\n");
    EXPECT_EQ(printed(next->typeCode), "TypeCodeNew (tk_pointer, TypeCodeNew (tk_self, \"Node\"))\n");
    EXPECT_EQ(printed(listMember->typeCode), "TypeCodeNew (tk_sequence, TypeCodeNew (tk_self, \"U\"), 0)\n");
    EXPECT_EQ(tcKind(node->typeCode, nullptr), tk_struct);
}

// Each row makes a union with one case listing the label and default. The label's stored value is
// read back through the discriminator's kind. Examples: '\101' and '\x41' give 65, the unknown
// escape '\q' gives 'q', the bare a gives 97, and '\x4142' gives 0.
TEST_F(CreateTc, UnionLabelValues) {
    struct Row {
        const char *switchType;
        const char *label;
        long value; // as the discriminator's kind reads it
    } const rows[] = {
        {"char", "'a'", 97},
        {"char", "'\\101'", 65},
        {"char", "'\\x41'", 65},
        {"char", "'\\n'", 10},
        {"char", "'\\''", 39},
        {"char", "'\\\\'", 92},
        {"char", "'\\q'", 'q'},
        {"char", "'\\?'", 63},
        {"char", "'\\v'", 11},
        {"char", "'\\x4142'", 0},
        {"char", "a", 97},
        {"long", "-1", -1},
        {"long", "7", 7},
        {"short", "-2", -2},
        {"unsigned short", "65535", 65535},
        {"unsigned long", "4294967295", 4294967295L},
        {"boolean", "1", 1},
    };
    std::vector<Entry *> unions;
    for (const Row &row : rows)
        unions.push_back(unionType("U", scope({"U"}), builtin(row.switchType),
                                   {{{row.label, "default"}, builtin("long"), data("m")}}));
    // The unions are appended one by one instead of using build(), so stderr is not captured here.
    veqtglbdefs = nullptr;
    for (Entry *u : unions)
        append(&veqtglbdefs, u);
    ASSERT_EQ(veqctest::runGuarded(
                  +[](void *) { veqtcreateTypeCodes(veqtstab); }, nullptr),
              veqctest::kReturned);

    for (size_t i = 0; i < unions.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].switchType) + " label " + rows[i].label);
        // Each case with two labels becomes two members, the regular label first and then default,
        // hence rptCount 2.
        auto *rec = reinterpret_cast<TCUnionRec *>(unions[i]->typeCode);
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(rec->rptCount, 2);
        EXPECT_EQ(rec->mbrs[0].labelFlag, TCREGULAR_CASE);
        EXPECT_EQ(rec->mbrs[1].labelFlag, TCDEFAULT_CASE);
        const TCLabel &l = rec->mbrs[0].labelValue;
        long got = 0;
        // short is read signed, unsigned short unsigned, and char and boolean through unsigned
        // char, so 65535 and 97 come back as written.
        switch (tcKind(rec->swTc, nullptr)) {
        case tk_char:
        case tk_boolean:
            got = static_cast<unsigned char>(l.c);
            break;
        case tk_short:
            got = static_cast<short>(l.s);
            break;
        case tk_ushort:
            got = l.s;
            break;
        case tk_ulong:
            got = static_cast<long>(l.l);
            break;
        default:
            got = static_cast<long>(l.l);
            break;
        }
        EXPECT_EQ(got, rows[i].value);
    }
}

TEST_F(CreateTc, InterfacesAndTheirInstanceData) {
    Entry *lng = builtin("long");
    // interface I { attribute long size; long *get(in long n, out Point p);
    //               implementation { long a; char b; } };
    Entry *i = interface("I", scope({"M", "I"}), "x.idl");
    Entry *att = make(VEQTAttE, nullptr);
    att->u.att.typeEntry = lng;
    Entry *size = data("size");
    append(&att->u.att.declarators, size);
    append(&i->u.cls.nested, att);
    Entry *n = argument("n", lng);
    Entry *get = method("get", i, lng, {n}, "*");
    Entry *a = data("a");
    a->u.decl.typeEntry = lng;
    Entry *b = data("b");
    b->u.decl.typeEntry = builtin("char");
    a->u.decl.next = b;
    i->u.cls.data = a;
    // With a release order naming b as public and a as private.
    Entry *j = interface("J", scope({"J"}), "x.idl");
    Entry *ja = data("a");
    ja->u.decl.typeEntry = lng;
    Entry *jb = data("b");
    jb->u.decl.typeEntry = builtin("char");
    ja->u.decl.next = jb;
    j->u.cls.data = ja;
    auto *order = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
    order->publicDataNames = veqtattalloc(veqtstab->arena, "b", nullptr);
    order->privateDataNames = veqtattalloc(veqtstab->arena, "a", nullptr);
    j->u.cls.releaseOrder = order;
    Entry *bare = interface("Bare", scope({"Bare"}), "x.idl");

    ASSERT_EQ(build({i, j, bare}), veqctest::kReturned);
    EXPECT_EQ(printed(i->typeCode), "TypeCodeNew (tk_objref, \"::M::I\")\n");
    // The instance data struct is named after the class with Data added, and its fields are in
    // declaration order.
    EXPECT_EQ(printed(i->u.cls.dataTypeCode), "TypeCodeNew (tk_struct, \"IData\", \"a\", TypeCodeNew "
                                              "(tk_long), \"b\", TypeCodeNew (tk_char), NULL)\n");
    // J's release order puts the public b before the private a in its data struct.
    EXPECT_EQ(printed(j->u.cls.dataTypeCode), "TypeCodeNew (tk_struct, \"JData\", \"b\", TypeCodeNew "
                                              "(tk_char), \"a\", TypeCodeNew (tk_long), NULL)\n");
    EXPECT_EQ(printed(bare->u.cls.dataTypeCode), "TypeCodeNew (tk_null)\n");
    EXPECT_EQ(printed(get->typeCode), "TypeCodeNew (tk_pointer, TypeCodeNew (tk_long))\n");
    EXPECT_EQ(printed(n->typeCode), "TypeCodeNew (tk_long)\n");
    EXPECT_EQ(printed(size->typeCode), "TypeCodeNew (tk_long)\n");
    EXPECT_EQ(printed(att->typeCode), "TypeCodeNew (tk_long)\n");
}

// While building, the qualified name M_I gives the struct name IData. The entry's name and the
// qualified flag are the same afterwards.
TEST_F(CreateTc, QualifiedClassNamesAreSimpleWhileBuilding) {
    Entry *i = interface("M_I", scope({"M", "I"}), "x.idl");
    Entry *a = data("a");
    a->u.decl.typeEntry = builtin("long");
    i->u.cls.data = a;
    veqtg_f.state |= VEQT_STATE_QUALIFIED;
    ASSERT_EQ(build({i}), veqctest::kReturned);
    EXPECT_EQ(reinterpret_cast<TCStructRec *>(i->u.cls.dataTypeCode)->structName, std::string("IData"));
    EXPECT_STREQ(i->name, "M_I");
    EXPECT_EQ(veqtg_f.state & VEQT_STATE_QUALIFIED, VEQT_STATE_QUALIFIED);
}

// Both classes have data aligned to 16. Only I, whose interface lacks the align modifier, draws a
// warning, so the count is 1.
TEST_F(CreateTc, AnAlignedInstanceDataStructIsReportedOnce) {
    auto classWithAlignedData = [](const char *name) {
        Entry *c = interface(name, scope({name}), "x.idl");
        Entry *a = data("a");
        a->u.decl.typeEntry = builtin("long");
        modifier(a, "align", "16");
        c->u.cls.data = a;
        return c;
    };
    Entry *plain = classWithAlignedData("I");
    Entry *declared = classWithAlignedData("K");
    modifier(declared, "align", "16");
    std::string messages;
    ASSERT_EQ(build({plain, declared}, &messages), veqctest::kReturned);
    EXPECT_EQ(tcAlignment(plain->u.cls.dataTypeCode, nullptr), 16);
    EXPECT_EQ(messages,
              "\"x\", line 1: warning: The instance data of \"I\" are aligned to 16 bytes, not to their "
              "natural alignment; give the interface the modifier align.\n");
    EXPECT_EQ(veqtg_f.warningCount, 1);
}

// A typedef of VEQFOREIGN becomes tk_foreign with its name, impctx and length. G has no length and
// gets 4, and its "*" wraps it in a pointer.
TEST_F(CreateTc, ForeignTypes) {
    Entry *foreign = typedefName("VEQFOREIGN", scope({"VEQFOREIGN"}));
    typedefOf(builtin("void*"), {foreign});
    Entry *h = typedefName("H", scope({"H"}));
    modifier(h, "impctx", "ctx");
    modifier(h, "length", "8");
    Entry *g = typedefName("G", scope({"G"}), "*");
    modifier(g, "impctx", "other");
    ASSERT_EQ(build({typedefOf(reference(foreign), {h}), typedefOf(reference(foreign), {g})}),
              veqctest::kReturned);
    EXPECT_EQ(printed(h->typeCode), "TypeCodeNew (tk_foreign, \"H\", \"ctx\", 8)\n");
    EXPECT_EQ(printed(g->typeCode),
              "TypeCodeNew (tk_pointer, TypeCodeNew (tk_foreign, \"G\", \"other\", 4))\n");
}

// A missing impctx is an error, and the error count then ends the compile with -1. H gets no
// TypeCode.
TEST_F(CreateTc, AForeignTypedefWithoutContextEndsTheCompile) {
    Entry *foreign = typedefName("VEQFOREIGN", scope({"VEQFOREIGN"}));
    typedefOf(builtin("void*"), {foreign});
    Entry *h = typedefName("H", scope({"H"}));
    std::string messages;
    EXPECT_EQ(build({typedefOf(reference(foreign), {h})}, &messages), -1);
    EXPECT_EQ(messages, "\"x\", line 1: error: \"H\": a typedef of VEQFOREIGN needs the modifier impctx.\n"
                        "\"x\" fatal error: 1 errors were found while TypeCodes were made.\n");
    EXPECT_EQ(h->typeCode, nullptr);
}

// A second name in a foreign typedef is an error of its own and ends the compile in the same way.
TEST_F(CreateTc, AForeignTypedefDeclaresOneName) {
    Entry *foreign = typedefName("VEQFOREIGN", scope({"VEQFOREIGN"}));
    typedefOf(builtin("void*"), {foreign});
    Entry *h = typedefName("H", scope({"H"}));
    modifier(h, "impctx", "ctx");
    Entry *second = typedefName("H2", scope({"H2"}));
    std::string messages;
    EXPECT_EQ(build({typedefOf(reference(foreign), {h, second})}, &messages), -1);
    EXPECT_NE(messages.find("error: \"H2\": a typedef of VEQFOREIGN may declare one name only.\n"),
              std::string::npos);
    EXPECT_NE(messages.find("fatal error: 1 errors were found"), std::string::npos);
}

// Four errors are expected: the forward enum, bad, the union member built on the unfinished Later,
// and the globals entry. bad2 shares bad's name and is reported only once. The flag stays clear.
TEST_F(CreateTc, ErrorsAreReportedOncePerNameAndEndTheCompile) {
    Entry *forward = entered(VEQTEnumPE, "Fwd", scope({"Fwd"}));
    Entry *bad = make(VEQTBadEntryE, "bad");
    Entry *bad2 = make(VEQTBadEntryE, "bad");
    Entry *pending = entered(VEQTStructPE, "Later", scope({"Later"}));
    Entry *u = unionType("U", scope({"U"}), builtin("long"), {{{"1"}, pending, data("m")}});
    Entry *pseudo = make(VEQTGlobalsE, "globals");
    std::string messages;
    EXPECT_EQ(build({forward, bad, bad2, u, pseudo}, &messages), -1);
    EXPECT_EQ(messages, "\"x\", line 1: error: An entry of type 21 has no TypeCode.\n"
                        "\"x\", line 1: error: \"bad\" is declared but never completely defined.\n"
                        "\"x\", line 1: error: The union member \"m\" has no TypeCode.\n"
                        "\"x\", line 1: error: An entry of type 54 has no TypeCode.\n"
                        "\"x\" fatal error: 4 errors were found while TypeCodes were made.\n");
    EXPECT_EQ(veqtg_f.errorCount, 4);
    EXPECT_EQ(veqtg_f.state & VEQT_STATE_TYPECODES, 0);
}

// A holds a sequence of B and B holds an A. Neither gets a TypeCode, and no message is printed.
TEST_F(CreateTc, MutuallyRecursiveTypesHaveNoTypeCode) {
    // struct A { sequence<B> b; };  struct B { A a; };
    Entry *a = entered(VEQTStructPE, "A", scope({"A"}));
    Entry *b = entered(VEQTStructPE, "B", scope({"B"}));
    Sequence bs = sequence(b, 0, {"A"});
    defineStruct(a, {member(bs.sequence, {data("b")})});
    defineStruct(b, {member(a, {data("a")})});
    std::string messages;
    ASSERT_EQ(build({a, b}, &messages), veqctest::kReturned);
    EXPECT_EQ(a->typeCode, nullptr);
    EXPECT_EQ(b->typeCode, nullptr);
    EXPECT_EQ(messages, "");
}

TEST_F(CreateTc, TypeCodesAreMadeOncePerCompile) {
    Entry *count = typedefName("Count", scope({"Count"}));
    Entry *statement = typedefOf(builtin("long"), {count});
    ASSERT_EQ(build({statement}), veqctest::kReturned);
    // The first build set the state flag, so the second build makes nothing and the cleared
    // TypeCode stays null.
    count->typeCode = nullptr;
    ASSERT_EQ(build({statement}), veqctest::kReturned);
    EXPECT_EQ(count->typeCode, nullptr);
}

TEST_F(CreateTc, TraceOfTypeCodesAndErrors) {
    // IRDEBUG "xt" writes a trace to stdout: one line per TypeCode made, then an error line with
    // the entry's address in %08lX form, its name and its type.
    setenv("IRDEBUG", "xt", 1);
    Entry *k = constant("K", scope({"K"}), builtin("long"), VEQTUnsignedLongBE, "1", 1);
    Entry *bad = make(VEQTBadEntryE, "bad");
    std::string out = tctest::stdoutOf([&] { build({k, bad}); });
    unsetenv("IRDEBUG");
    EXPECT_EQ(out.substr(0, out.find("[Error")), "[\"long\",24]: TypeCodeNew (tk_long)\n"
                                                 "[\"K\",11]: TypeCodeNew (tk_long)\n");
    char address[32];
    std::snprintf(address, sizeof address, "%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bad)));
    EXPECT_EQ(out.substr(out.find("[Error")),
              std::string("[Error--> entry: ") + address + ", name: \"bad\", type: 3]\n");
}

// Two references to T are built before T's statement. The plain copy gets a TypeCode equal to T's.
// The pointer copy is a pointer that still reports T's alignment of 4, and the statement keeps the
// built-in long's TypeCode.
TEST_F(CreateTc, TypedefNamesReachedBeforeTheirStatement) {
    // typedef long T;  a reference copy of T is built first.
    Entry *t = typedefName("T", scope({"T"}));
    modifier(t, "align", "4");
    Entry *statement = typedefOf(builtin("long"), {t});
    Entry *copy = reference(t);
    Entry *pointerCopy = reference(t);
    pointerCopy->u.decl.stars = const_cast<char *>("*");
    ASSERT_EQ(build({copy, pointerCopy, statement}), veqctest::kReturned);
    EXPECT_EQ(printed(t->typeCode), "TypeCodeNew (/* align=4 */ tk_long)\n");
    EXPECT_TRUE(tcEqual(copy->typeCode, nullptr, t->typeCode));
    EXPECT_EQ(tcAlignment(pointerCopy->typeCode, nullptr), 4);
    EXPECT_EQ(tcKind(pointerCopy->typeCode, nullptr), tk_pointer);
    // The statement's own TypeCode (the built-in long's) was not changed.
    EXPECT_EQ(printed(statement->typeCode), "TypeCodeNew (tk_long)\n");
}

} // namespace
