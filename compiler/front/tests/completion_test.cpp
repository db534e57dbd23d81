// Class completion and release orders through veqipc: the completed
// classes of a multi-class file (accessors, data, release order), the
// release-order warnings and when they are given, and real IDL compiled
// through preprocessor line markers.
#include "support.h"

#include <gtest/gtest.h>

using fronttest::checkIdlCase;
using fronttest::hasLine;
using fronttest::IdlCase;
using fronttest::Result;
using fronttest::Scratch;

namespace {

std::string warning(int line, const std::string &text) {
    return "\"t.idl\", line " + std::to_string(line) + ": warning: " + text;
}

// Each expected block is two dump lines: the entry line printed by printEntry (scoped name, line,
// stem, bases, methods, nested entries, modifiers) and the class line printed by printClass. With
// "-m norelchk" no release-order warning is given, so err stays empty even though Square has no
// release order at all and Shape's omits its public data item flags.
TEST(Completion, MultiClassFileShowsAccessorsDataAndReleaseOrder) {
    Scratch scratch;
    Result r = scratch.dump("t.idl",
                            "module Shapes {\n"
                            "  interface Shape {\n"
                            "    readonly attribute long sides;\n"
                            "    attribute string name;\n"
                            "    double area();\n"
                            "    implementation {\n"
                            "      releaseorder: area, _get_sides, _get_name, _set_name;\n"
                            "      long cache;\n"
                            "      short flags;\n"
                            "      flags: public;\n"
                            "    };\n"
                            "  };\n"
                            "  interface Square : Shape {\n"
                            "    attribute double edge;\n"
                            "    void grow(in double by);\n"
                            "    implementation { edge: nodata; };\n"
                            "  };\n"
                            "};\n",
                            "-m norelchk");
    // ASSERT stops the test when the compile fails, so the line checks below do not pile up
    // failures; the stream shows what the front end wrote to its error output.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Shape's methods come out as _get_sides, _get_name, _set_name, area: the accessors of the
    // attributes come before the declared operation, and the readonly sides gets only a getter.
    // The public item flags, absent from the written release order, is added at its end as a data
    // entry. The private list holds the data items not marked public. The file stem "t" comes from
    // t.idl, and the function prefix joins module and interface with an underscore.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE Shapes::Shape line=2 stem=t.idl method=_get_sides method=_get_name "
                               "method=_set_name method=area nested=(anonymous) nested=(anonymous) "
                               "mods={releaseorder=\"area,_get_sides,_get_name,_set_name\",filestem=\"t\","
                               "functionprefix=\"Shapes_Shape\"}\n"
                               "  class methodcount=4 data=\"long sides\" data=\"string name\" data=\"long cache\" "
                               "data=\"short flags\" release=area:VEQTNewMethodE,_get_sides:VEQTNewMethodE,"
                               "_get_name:VEQTNewMethodE,_set_name:VEQTNewMethodE,flags:VEQTDataE(short flags) "
                               "public=flags private=sides,name,cache\n"))
        << r.out;
    // edge: nodata leaves Square with no data item, so no data= field appears. Square wrote no
    // release order, yet one is built from its own three methods in declaration order; methodcount
    // counts only these, not the inherited ones, and parent names Shape by its function prefix.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE Shapes::Square line=13 stem=t.idl base=Shapes_Shape method=_get_edge "
                               "method=_set_edge method=grow nested=(anonymous) "
                               "mods={filestem=\"t\",functionprefix=\"Shapes_Square\"}\n"
                               "  class methodcount=3 release=_get_edge:VEQTNewMethodE,_set_edge:VEQTNewMethodE,"
                               "grow:VEQTNewMethodE parent=Shapes_Shape\n"))
        << r.out;
    // An accessor's group is the attribute it comes from, while a declared operation such as grow
    // is in the group methods; the "in" of a parameter is dropped from the declaration text.
    EXPECT_TRUE(hasLine(r.out, "  method decl=\"double _get_edge()\" args=0 owner=Shapes_Square group=edge\n"));
    EXPECT_TRUE(hasLine(r.out, "  method decl=\"void grow(double by)\" args=1 owner=Shapes_Square group=methods\n"));
}

// Each IdlCase row of the table below becomes one test of this suite, checked by checkIdlCase.
class ReleaseOrders : public testing::TestWithParam<IdlCase> {};

TEST_P(ReleaseOrders, EntriesAndWarnings) { checkIdlCase(GetParam()); }

const IdlCase kReleaseCases[] = {
    {"missing_methods_warned", "interface I {\n  void a();\n  void b();\n};", 0,
     {warning(2, "\"a\" is missing from the release order; it is added at its end."),
      warning(3, "\"b\" is missing from the release order; it is added at its end.")},
     {"  class methodcount=2 release=a:VEQTNewMethodE,b:VEQTNewMethodE\n"}, ""},
    {"complete_release_order", "interface I {\n  void a();\n  void b();\n  implementation { releaseorder: b, a; };\n};",
     0, {}, {"  class methodcount=2 release=b:VEQTNewMethodE,a:VEQTNewMethodE\n"}, ""},
    {"missing_public_data_warned",
     "interface I {\n  void a();\n  implementation {\n    releaseorder: a;\n    long count;\n    count: public;\n  };\n};",
     0, {warning(5, "The data item \"count\" is missing from the release order; it is added at its end.")},
     {"release=a:VEQTNewMethodE,count:VEQTDataE(long count) public=count\n"}, ""},
    {"unresolved_name_with_r", "interface I {\n  void a();\n  implementation { releaseorder: a, gone; };\n};", 0,
     {warning(1, "The release-order name \"I::gone\" names nothing.")},
     {"release=a:VEQTNewMethodE,gone:-\n"}, "-r"},
    {"reintroduce_clears_and_appends",
     "interface A { void x(); };\ninterface B : A {\n  void own();\n"
     "  implementation { releaseorder: own, x; reintroduce = own; };\n};",
     0, {}, {"  class methodcount=1 release=own:-,x:- parent=A\n"}},
    {"static_protected_and_private_data",
     "interface I {\n  void a();\n  implementation {\n    releaseorder: a, s, p;\n    long s, p, q;\n"
     "    s: staticdata;\n    p: protected;\n  };\n};",
     0, {},
     {"release=a:VEQTNewMethodE,s:VEQTDataE(long s),p:VEQTDataE(long p) static=s protected=p private=q\n"}},
    // A name stands for its last entry in table order that is not another
    // class's method or data: a later typedef wins over the class's method.
    {"last_entry_of_the_name_taken",
     "interface A { void m(); attribute long n; implementation { releaseorder: m; }; };\n"
     "interface B {\n  void m();\n  long k(in long m);\n  attribute long n;\n"
     "  implementation { releaseorder: k, m, n, _get_n; n: public; };\n};\n"
     "typedef long m;\ninterface C { void m(); implementation { releaseorder: m, n; }; };\n",
     0, {},
     {"release=m:VEQTTypedefBE,_get_n:VEQTNewMethodE,_set_n:VEQTNewMethodE private=n\n",
      "release=k:VEQTNewMethodE,m:VEQTTypedefBE,n:VEQTDataE(long n),_get_n:VEQTNewMethodE,"
      "_set_n:VEQTNewMethodE public=n\n",
      "  class methodcount=1 release=m:VEQTNewMethodE,n:-\n"},
     "-m norelchk"},
    // The data items of a release order are matched by their names: the
    // name of a public attribute stands for the attribute's data item.
    {"data_matched_by_name",
     "interface I {\n  attribute long x;\n  implementation { x: public; releaseorder: x, _get_x, _set_x; };\n};", 0,
     {}, {"release=x:VEQTDataE(long x),_get_x:VEQTNewMethodE,_set_x:VEQTNewMethodE public=x\n"}},
};

// Each test is named by its row's title, so titles must stay unique and made only of letters,
// digits and underscores, as googletest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Table, ReleaseOrders, testing::ValuesIn(kReleaseCases),
                         [](const testing::TestParamInfo<IdlCase> &info) { return std::string(info.param.title); });

// The same source without options gives the missing-method warning of the row
// missing_methods_warned; both options here must suppress it while the release order is still
// completed.
TEST(ReleaseOrderWarnings, NoneWithNorelchkUnderCorbaOrForIncludedClasses) {
    Scratch scratch;
    const char *source = "interface I { void a(); };\n";
    // Each failing check is labelled with the option string, so the two runs can be told apart.
    for (const char *options : {"-m norelchk", "-m corba"}) {
        Result r = scratch.dump("t.idl", source, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << options;
        EXPECT_TRUE(hasLine(r.out, "  class methodcount=1 release=a:VEQTNewMethodE\n")) << options;
    }
    // A class of an included file is not the file's own: no warning, and no
    // warning 102 either for a name that names nothing.
    scratch.write("main.idl", "\n");
    // The marker for inc.idl makes Inc a class of the included file, and the marker "# 2
    // \"main.idl\"" returns to the main file for Main, so only Main counts as the file's own
    // class.
    scratch.write("pp.i", "# 1 \"main.idl\"\n# 1 \"inc.idl\"\n"
                          "interface Inc { void f(); implementation { releaseorder: gone; }; };\n"
                          "# 2 \"main.idl\"\ninterface Main : Inc { void g(); implementation { releaseorder: g; }; };\n");
    // "-r" turns on the warning for a release-order name that names nothing, so its absence here
    // comes from Inc being included; "-m ppfile=pp.i" gives the preprocessed text and "-e" selects
    // the dump plug-in.
    Result r = scratch.run("-r -m ppfile=pp.i -e " DUMP_PLUGIN " main.idl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // gone is kept with no entry and f, missing from Inc's release order, is appended after it
    // without a warning.
    EXPECT_TRUE(hasLine(r.out, "release=gone:-,f:VEQTNewMethodE\n"));
}

// Real IDL as users write it, through the preprocessor's line markers.
TEST(RealIdl, CompilesWithoutErrors) {
    // bank.idl holds text that would not compile as IDL, so a clean run shows the front end reads
    // the preprocessed pp.i instead.
    Scratch scratch;
    scratch.write("bank.idl", "not read: the preprocessed text is pp.i\n");
    scratch.write("pp.i",
                  "# 1 \"bank.idl\"\n"
                  "// Bank services.\n"
                  "# 1 \"common.idl\" 1\n"
                  "/* Types shared by every service. */\n"
                  "module Common {\n"
                  "  typedef string<64> Name;\n"
                  "  typedef sequence<Name> Names;\n"
                  "  enum Currency { EUR, USD, GBP };\n"
                  "  struct Money { Currency currency; long long_units; short cents; };\n"
                  "  exception NotFound { Name what; };\n"
                  "  exception Invalid { string reason; long code; };\n"
                  "  const long MaxAccounts = 1 << 10;\n"
                  "  const double Rate = 1.5 * 2.0;\n"
                  "};\n"
                  "# 3 \"bank.idl\" 2\n"
                  "\n"
                  "module Bank {\n"
                  "  typedef sequence<Common::Money> Payments;\n"
                  "  union Amount switch (Common::Currency) {\n"
                  "    case Common::EUR: long euros;\n"
                  "    case Common::USD: case Common::GBP: double other;\n"
                  "  };\n"
                  "  struct Entry { unsigned long id; Common::Money amount; sequence<octet> memo; };\n"
                  "  typedef sequence<Entry, 100> Statement;\n"
                  "\n"
                  "  interface Account {\n"
                  "    readonly attribute Common::Name owner; // who holds it\n"
                  "    attribute boolean frozen;\n"
                  "    /* Pays an amount in. */\n"
                  "    void deposit(in Common::Money amount) raises (Common::Invalid);\n"
                  "    void withdraw(in Common::Money amount, out Common::Money balance)\n"
                  "      raises (Common::Invalid, Common::NotFound);\n"
                  "    Statement history(in unsigned short days);\n"
                  "    oneway void ping();\n"
                  "  };\n"
                  "\n"
                  "  interface Savings : Account {\n"
                  "    const float Bonus = 0.25;\n"
                  "    attribute float rate;\n"
                  "    Amount interest(in Payments made, inout any note) context (\"bank.*\", user);\n"
                  "  };\n"
                  "\n"
                  "  interface Teller {\n"
                  "    Account open(in Common::Name owner, in Common::Currency currency) raises (Common::Invalid);\n"
                  "    void close(in Account which) raises (Common::NotFound);\n"
                  "    Common::Names owners();\n"
                  "  };\n"
                  "};\n");
    // Same options as the included-class run, without "-r".
    Result r = scratch.run("-m ppfile=pp.i -e " DUMP_PLUGIN " bank.idl");
    EXPECT_EQ(r.status, 0) << r.err;
    // Only errors are ruled out: the interfaces write no release order, so release-order warnings
    // may appear on the error output.
    EXPECT_FALSE(hasLine(r.err, "error")) << r.err;
    // The emit calls end with the module Bank, its three classes in source order under their
    // underscore-joined names, and the end call that prints "end".
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTModuleE Bank\nemit: VEQTClassE Bank_Account\nemit: VEQTClassE Bank_Savings\n"
                               "emit: VEQTClassE Bank_Teller\nend\n"))
        << r.out;
    // Both the in and the out struct parameter are declared as pointers to Common_Money, and the
    // raised exceptions are shown by their entry names, without their module.
    EXPECT_TRUE(hasLine(r.out, "  method decl=\"void withdraw(Common_Money* amount, Common_Money* balance)\" args=2 "
                               "owner=Bank_Account group=methods raises=Invalid raises=NotFound\n"))
        << r.out;
}

} // namespace
