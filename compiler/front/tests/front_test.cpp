// End-to-end tests of the front end: veqipc on IDL inputs gives the exit
// statuses and messages of syntax and naming errors, the dump plug-in shows
// the entries made, and failed runs keep every file they did not create.
#include "support.h"
#include "veqc.h"
#include "veqfront.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include <string>
#include <vector>

using fronttest::hasLine;
using fronttest::lineWith;
using fronttest::Result;
using fronttest::Scratch;

namespace {

// An exit status of minus a total of problems.
int statusOf(int total) { return (256 - total) & 0xFF; }

// Appends text to itself times times; a count of zero or less gives an empty string. It builds
// inputs past the front end's limits, such as 300-character tokens or 200 nested parentheses.
std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// One row of the error table. It holds the IDL text written to t.idl, the exit status expected
// from veqipc, and message fragments that hasLine must find on standard error, in any order.
struct ErrorCase {
    // Also the gtest name of the instantiated test, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *title;
    std::string source;
    // Built with statusOf, so 1 error gives 255, 2 errors give 254 and 3 give 253.
    int status;
    std::vector<std::string> messages; // each must appear on standard error
};

// gtest finds this overload by argument-dependent lookup in the same namespace. A failing case is
// then reported by its title instead of a byte dump of the struct with its whole source.
void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.title; }

// Empty fixture; it only ties the parameter type ErrorCase to the TEST_P below.
class FrontErrors : public testing::TestWithParam<ErrorCase> {};

// Each case runs veqipc once on its own source with -m nopp. It checks the status, then every
// expected message, and prints standard error with each failure so the actual diagnostics can be
// compared.
TEST_P(FrontErrors, StatusAndMessages) {
    const ErrorCase &c = GetParam();
    Scratch scratch;
    scratch.write("t.idl", c.source);
    Result r = scratch.run("-m nopp t.idl");
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &message : c.messages)
        EXPECT_TRUE(hasLine(r.err, message)) << "missing: " << message << "\nstderr:\n" << r.err;
    // No -e plug-in is named, so nothing is expected on standard output, whether the run fails or
    // not.
    EXPECT_EQ(r.out, "");
}

const ErrorCase kErrorCases[] = {
    {"redefinition", "interface X {};\ninterface X {};\n", statusOf(1),
     {"\"t.idl\", line 2: error: \"X\" is already defined in the scope \"::\".", "Errors counted: 1."}},
    {"redefinition_in_module", "module M {\n interface I {};\n interface I {};\n};\n", statusOf(1),
     {"line 3: error: \"I\" is already defined in the scope \"::M\"."}},
    {"module_not_reopened", "module M { interface I; };\nmodule M { interface J; };\n", statusOf(1),
     {"line 2: error: \"M\" is already defined in the scope \"::\"."}},
    {"operation_and_parameter", "interface I { void op(in long a); void op(in long b); };\n", statusOf(1),
     {"error: \"op\" is already defined in the scope \"::I\"."}},
    {"undefined_parent", "interface Y : Z {};\n", statusOf(2),
     {"line 1: error: \"Z\" does not name a type.", "error: The parent \"Z\" is not a defined interface."}},
    {"undefined_scoped_name", "module M { interface A {}; };\ninterface B : N::A {};\n", statusOf(2),
     {"line 2: error: \"A\" does not name a type."}},
    {"undefined_type", "interface I { void op(in Missing m); };\n", statusOf(1),
     {"error: \"Missing\" does not name a type."}},
    {"parent_is_no_interface", "typedef long T;\ninterface I : T {};\n", statusOf(1),
     {"error: The parent \"T\" is not a defined interface."}},
    {"parent_forward_only", "interface A;\ninterface B : A {};\n", statusOf(1),
     {"line 2: error: The parent interface \"A\" is only forward-declared."}},
    {"parent_twice", "interface A {};\ninterface B : A, A {};\n", statusOf(1),
     {"error: The parent interface \"A\" is named twice."}},
    {"interface_defined_twice_after_forward", "interface A;\ninterface A {};\ninterface A {};\n", statusOf(1),
     {"line 3: error: \"A\" is already defined"}},
    {"syntax_error", "interface A {\n  void f()\n};\n", statusOf(1), {"\"t.idl\", line 3: error: syntax error at \"}\"."}},
    {"two_syntax_errors_and_an_error", "interface A { long; };\ninterface B { short; };\ninterface A {};\n",
     statusOf(3),
     {"line 1: error: syntax error at \";\".", "line 2: error: syntax error at \";\".",
      "line 3: error: \"A\" is already defined", "Errors counted: 3."}},
    // Recovery closes the operation the error cut short: the typedef is
    // defined at file level, not inside the interface.
    {"recovery_closes_the_operation", "interface A { void m(); long n; };\ntypedef long m;\n", statusOf(1),
     {"line 1: error: syntax error at \";\".", "Errors counted: 1."}},
    {"empty_input", "", statusOf(1), {"\"t.idl\", line 1: fatal error: The input holds no definition."}},
    {"comments_only", "// one\n// two\n", statusOf(1), {"line 3: fatal error: The input ends in the middle"}},
    {"unexpected_end", "interface A {\n", statusOf(1), {"line 2: fatal error: The input ends in the middle"}},
    {"double_shift", "typedef sequence<sequence<long>> s;\n", statusOf(1), {"error: \">>\" cannot close two brackets"}},
    {"module_in_interface", "interface A { module M { interface B {}; }; };\n", statusOf(2),
     {"error: A module cannot be nested in an interface"}},
    {"misplaced_comment", "interface /* c */ A {};\n", statusOf(1), {"error: A module cannot be nested in an interface"}},
    {"attribute_outside_interface", "attribute long x;\n", statusOf(1),
     {"error: \"attribute\" may be used only inside an interface."}},
    {"oneway_outside_interface", "oneway void f();\n", statusOf(1),
     {"error: \"oneway\" may be used only inside an interface."}},
    {"overlong_token", "interface A \"" + repeat("x", 300) + "\" {};\n", statusOf(1),
     {"fatal error: The token \"" + repeat("x", 259) + "\" is longer than 259 characters."}},
    {"overlong_identifier", "interface " + repeat("a", 300) + " {};\n", statusOf(1),
     {"fatal error: The token \"" + repeat("a", 259) + "\" is longer than 259 characters."}},
    {"stack_overflow", "const long x = " + repeat("(", 200) + "1" + repeat(")", 200) + ";\n", statusOf(1),
     {"error: yacc stack overflow at \"(\"."}},
    {"deep_modules", repeat("module m {", 70) + "interface I {};" + repeat("};", 70) + "\n", statusOf(1),
     {"error: yacc stack overflow at \"module\"."}},
    {"lone_form_feed", "interface A {};\f\n", statusOf(1), {"error: syntax error at \"\f\"."}},
};

// The name generator turns each title into the test name, so a duplicate title makes gtest refuse
// the instantiation.
INSTANTIATE_TEST_SUITE_P(Table, FrontErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.title); });

// ---- what was parsed ----

TEST(FrontDump, ModulesInterfacesInheritanceAndForwardDeclarations) {
    Scratch scratch;
    // The source has a forward declaration of A inside M that a later definition completes with
    // parent B. It also has a class C that names its parents through a relative and an absolute
    // scoped name, and a class D declared forward twice and never defined.
    Result r = scratch.dump("t.idl", "module M {\n"
                                     "  interface A;\n"
                                     "  interface B { void f(); };\n"
                                     "  interface A : B { void g(in long x); };\n"
                                     "};\n"
                                     "interface C : M::A, ::M::B {};\n"
                                     "interface D;\n"
                                     "interface D;\n",
                            "-m norelchk");
    // ASSERT rather than EXPECT: after a failed run, the dump checks below would only produce
    // noise.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The emit loop has qualified the class names by the time the dump runs.
    EXPECT_TRUE(hasLine(r.out, "VEQTModuleE M line=1 contains=A contains=M_B contains=M_A\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE M::A line=4 stem=t.idl base=M_B method=g mods={filestem=\"t\",functionprefix=\"M_A\"}\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE M::B line=3 stem=t.idl method=f mods={filestem=\"t\",functionprefix=\"M_B\"}\n"));
    // M::A and ::M::B resolve to the same entries as the names inside M, and are listed as M_A and
    // M_B.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE C line=6 stem=t.idl base=M_A base=M_B mods={filestem=\"t\"}\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTNewMethodE M::A::g line=4 mods={descriptor=\"::M::A::g\"}\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTArgumentE M::A::g::x line=4\n"));
    // Two forward declarations give one entry, still forward-only.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE D line=7 fwd mods={filestem=\"t\"}\n"));
    // find and rfind agree only when the text occurs at most once; with the check above, there is
    // exactly one entry for D.
    EXPECT_EQ(r.out.find("VEQTClassE D "), r.out.rfind("VEQTClassE D "));
    // Only file-level names are global: A and B sit inside M.
    EXPECT_TRUE(hasLine(r.out, "globals: M C D\n"));
    // Forward declarations join the emit-types list as reference copies.
    EXPECT_TRUE(hasLine(r.out, "emittypes: A D\n"));
    // The emitter sees the module, then the defined classes in order.
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTModuleE M\nemit: VEQTClassE M_B\nemit: VEQTClassE M_A\nemit: VEQTClassE C\nend\n"));
}

// A scoped forward declaration makes entries, marked ref, for the modules it passes through. The
// module definition on the next line then gives A its own entry.
TEST(FrontDump, ScopedForwardDeclarationMakesModulesThatADefinitionReplaces) {
    Scratch scratch;
    Result r = scratch.dump("t.idl", "interface A::B::I;\n"
                                     "module A { module B { interface I { }; }; };\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "VEQTModuleE A line=1 ref\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTModuleE A::B line=1 ref\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTModuleE A line=2 contains=B\n"));
    // The class is reported at its definition line, and its function prefix joins the whole scope:
    // A_B_I.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE A::B::I line=2 stem=t.idl mods={filestem=\"t\",functionprefix=\"A_B_I\"}\n"));
}

TEST(FrontDump, NamesResolveThroughScopesTypedefsAndEnums) {
    Scratch scratch;
    Result r = scratch.dump("t.idl", "module M {\n"
                                     "  enum Color { red, green };\n"
                                     "  typedef long T;\n"
                                     "  interface I { void op(in T t, in Color c); const Color k = green; };\n"
                                     "};\n"
                                     "interface J : M::I { void op2(in M::T t); };\n",
                            "-m norelchk");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE J line=6 stem=t.idl base=M_I method=op2 mods={filestem=\"t\"}\n"));
}

TEST(FrontDump, LineMarkersIncludesAndLeadingComments) {
    Scratch scratch;
    // Written only so that the named source exists; with ppfile, the text is read from pp.i
    // instead.
    scratch.write("main.idl", "not read: the preprocessed text comes from pp.i\n");
    scratch.write("pp.i", "# 1 \"main.idl\"\n"
                          "// Main file notice\n"
                          "# 1 \"inc.idl\"\n"
                          "// Included notice\n"
                          "interface Inc {\n"
                          "  void f();\n"
                          "};\n"
                          "# 3 \"main.idl\"\n"
                          "interface Main : Inc {\n"
                          "};\n");
    // DUMP_PLUGIN is joined into the option string by literal concatenation, so it must expand to
    // a string literal.
    Result r = scratch.run("-m ppfile=pp.i -e " DUMP_PLUGIN " main.idl");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "VEQTCopyrightE inc.idl line=2 comment=\"\\1+ Included notice\\n\"\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTCopyrightE main.idl "));
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE Inc line=2 stem=inc.idl method=f mods={veqcopyright=\"\\1+ Included notice\\n\",filestem=\"inc\"}\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE Main line=3 stem=main.idl base=Inc mods={veqcopyright=\"\\1+ Main file notice\\n\",filestem=\"main\"}\n"));
    // Only the classes of the input file go to the emitters.
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTClassE Main\nend\n"));
    // Inc is parsed and dumped, but it belongs to an included file, so no emitter receives it.
    EXPECT_FALSE(hasLine(r.out, "emit: VEQTClassE Inc"));
}

TEST(FrontDump, MessagesNameTheIncludedFileAndItsLine) {
    Scratch scratch;
    scratch.write("main.idl", "\n");
    scratch.write("pp.i", "# 1 \"main.idl\"\ninterface A {};\n# 7 \"inc.idl\"\ninterface X : Missing {};\n");
    Result r = scratch.run("-m ppfile=pp.i main.idl");
    // Two errors, as in undefined_parent: Missing names no type, and so it is no interface parent
    // either.
    EXPECT_EQ(r.status, statusOf(2));
    EXPECT_TRUE(hasLine(r.err, "\"inc.idl\", line 7: error: \"Missing\" does not name a type.")) << r.err;
}

TEST(FrontDump, CommentsGoToTheEntryTheyFollow) {
    Scratch scratch;
    Result r = scratch.dump("t.idl", "interface A /* before */ { /* after */\n"
                                     "  void f(); // on f\n"
                                     "  void g();\n"
                                     "}; // after A\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Comments between the name and the opening brace, after the brace, and after the closing
    // brace all join A in source order, each ended by a newline.
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE A line=1 stem=t.idl method=f method=g mods={filestem=\"t\"} comment=\" before\\n after\\n after A\\n\"\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTNewMethodE A::f line=2 mods={descriptor=\"::A::f\"} comment=\" on f\\n\"\n"));
    // No comment follows g, so its entry has no comment field.
    EXPECT_TRUE(hasLine(r.out, "VEQTNewMethodE A::g line=3 mods={descriptor=\"::A::g\"}\n"));
}

TEST(FrontDump, CommentsAreDroppedWithMinusCAndByTheCommentModifier) {
    Scratch scratch;
    const char *source = "interface A { /* block */\n  void f(); // line\n};\n";
    Result r = scratch.dump("t.idl", source, "-c");
    ASSERT_EQ(r.status, 0) << r.err;
    // -c removes comments of every kind, so no entry carries one.
    EXPECT_FALSE(hasLine(r.out, "comment="));
    // The modifier comment=// drops only line comments: the block comment still reaches A, while f
    // loses its // comment.
    r = scratch.dump("t.idl", source, "-m comment=//");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "VEQTClassE A line=1 stem=t.idl method=f mods={filestem=\"t\"} comment=\" block\\n\"\n"));
    EXPECT_TRUE(hasLine(r.out, "VEQTNewMethodE A::f line=2 mods={descriptor=\"::A::f\"}\n"));
}

TEST(FrontDump, PragmasGiveGlobalModifiersAndTheEmitTypesSwitch) {
    Scratch scratch;
    Result r = scratch.dump("t.idl", "#pragma foo bar baz\n"
                                     "#pragma veqemittypes on\n"
                                     "typedef long T;\n"
                                     "#pragma veqemittypes off\n"
                                     "typedef long U;\n"
                                     "#pragma veqemittypes\n"
                                     "typedef long V;\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "pragmas: foo=\"bar baz\"\n"));
    EXPECT_TRUE(hasLine(r.out, "emittypes: T\n"));
    // A source without interfaces or modules is emitted once, as its globals.
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTGlobalsE (globals)\nend\n"));
}

TEST(FrontDump, StandardInputWithoutModifiers) {
    Scratch scratch;
    scratch.write("t.idl", "not read\n");
    scratch.write("in.i", "interface FromStdin {};\n");
    // Run through the shell rather than scratch.run because standard input must be redirected.
    // detect_leaks=0 keeps LeakSanitizer from changing the exit status, and standard output and
    // standard error are merged into out.txt.
    int status = std::system(("cd '" + scratch.dir() + "' && ASAN_OPTIONS=detect_leaks=0 " VEQIPC_PATH " -e " DUMP_PLUGIN
                              " t.idl < in.i > out.txt 2>&1").c_str());
    // std::system returns a wait status, so WEXITSTATUS extracts the shell's exit code.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The class comes from in.i on standard input; t.idl holds no valid IDL and is not read.
    EXPECT_TRUE(hasLine(scratch.read("out.txt"), "emit: VEQTClassE FromStdin\n"));
}

// ---- options ----

TEST(FrontOptions, HelpAndUnknownOptionEndTheRunWithZero) {
    Scratch scratch;
    // -h writes nothing at all and ends with 0.
    Result r = scratch.run("-h");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // An unknown option also ends the run with 0, after a warning, even though a source is named.
    r = scratch.run("-Z t.idl");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(hasLine(r.err, "warning: Unknown option -Z; the run ends.")) << r.err;
}

TEST(FrontOptions, NegativeBufferSizeWarnsAndKeepsTheDefault) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    // The value may follow -S as a separate word or, as with -C below, be joined to the option. A
    // negative size only warns, and the run goes on to succeed.
    Result r = scratch.run("-S -5 -m nopp t.idl");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(hasLine(r.err, "warning: The buffer size -5 given with -S is negative")) << r.err;
    r = scratch.run("-C-7 -m nopp t.idl");
    EXPECT_TRUE(hasLine(r.err, "warning: The buffer size -7 given with -C is negative")) << r.err;
}

TEST(FrontOptions, InputNamesMissingOrTwice) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    Result r = scratch.run("-m nopp");
    // A usage fault is fatal and gives 255, the same as statusOf(1).
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.err, "fatal error: No source file was given.")) << r.err;
    // Naming a source both through -i and as a plain argument is fatal.
    r = scratch.run("-m nopp -i t.idl t.idl");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.err, "fatal error: Give either the source file")) << r.err;
    r = scratch.run("-m nopp missing.idl");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.err, "fatal error: Cannot find the file \"missing.idl\".")) << r.err;
}

TEST(FrontOptions, SourceFoundWithoutItsExtension) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    // The source is named without .idl, yet t.idl is found and compiled.
    Result r = scratch.run("-m nopp -e " DUMP_PLUGIN " t");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTClassE A\n"));
}

// ---- faults mended ----

TEST(FrontFaults, MissingPpfileIsFatalInsteadOfReadingStandardInput) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    Result r = scratch.run("-m ppfile=nothere.i -e " DUMP_PLUGIN " t.idl");
    // A ppfile that cannot be opened ends the run with 255 after the fopen message. Empty standard
    // output shows that nothing was read from standard input and emitted in its place.
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.err, "\"nothere.i\", fopen: ")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "fatal error: Cannot find the file \"nothere.i\".")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(FrontFaults, OutputNamedLikeTheSourceKeepsTheSource) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    // Output and source name the same file: the run is refused with 255, and the source keeps its
    // text.
    Result r = scratch.run("-m nopp -o t.idl t.idl");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.err, "error: The output file would overwrite the source file.")) << r.err;
    EXPECT_EQ(scratch.read("t.idl"), "interface A {};\n");
}

TEST(FrontFaults, FailedRunKeepsAnExistingOutputAndCompanion) {
    Scratch scratch;
    // The missing semicolon after f() is one syntax error, so the run fails with statusOf(1).
    scratch.write("t.idl", "interface A { void f() };\n");
    scratch.write("mine.h", "the user's file\n");
    scratch.write("mine.scf", "the user's companion\n");
    Result r = scratch.run("-m nopp -o mine.h t.idl");
    EXPECT_EQ(r.status, statusOf(1));
    // A failed run leaves an output file that existed before it untouched.
    EXPECT_EQ(scratch.read("mine.h"), "the user's file\n");
    scratch.write("t.idl", "interface A { void f() };\n");
    // The status is not checked here; only the existing companion mine.scf must survive the
    // failing run unchanged.
    r = scratch.run("-m nopp -o mine. t.idl");
    EXPECT_EQ(scratch.read("mine.scf"), "the user's companion\n");
}

TEST(FrontFaults, FailedRunRemovesTheFileItCreated) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    // The source is valid; the run ends with one error through the dumpfail modifier, after the
    // emitter has already seen A.
    Result r = scratch.run("-m nopp -m dumpfail -e " DUMP_PLUGIN " t.idl");
    EXPECT_EQ(r.status, statusOf(1)) << r.err;
    EXPECT_TRUE(hasLine(r.out, "emit: VEQTClassE A\n"));
    // t.fail did not exist before, so the failed run deletes it and reports the deletion on
    // standard error.
    EXPECT_FALSE(scratch.exists("t.fail"));
    EXPECT_TRUE(hasLine(r.err, "Removed the file \"t.fail\".")) << r.err;
}

TEST(FrontFaults, FailedRunKeepsAFileItAppendedTo) {
    Scratch scratch;
    scratch.write("t.idl", "interface A {};\n");
    // t.fail exists before the run, and with emitappend the plug-in appends to it.
    scratch.write("t.fail", "kept\n");
    Result r = scratch.run("-m nopp -m dumpfail -m emitappend -e " DUMP_PLUGIN " t.idl");
    EXPECT_EQ(r.status, statusOf(1)) << r.err;
    // The old text stays, and the plug-in's line follows it despite the failure.
    EXPECT_EQ(scratch.read("t.fail"), "kept\nwritten by the dump plug-in\n");
}

TEST(FrontFaults, ManyErrorsNeverExitWithSuccess) {
    Scratch scratch;
    // 257 copies of A give 256 redefinitions. statusOf(256) would be 0, meaning success, so the
    // run must report 255 instead.
    scratch.write("t.idl", repeat("interface A {};\n", 257));
    Result r = scratch.run("-m nopp t.idl");
    EXPECT_TRUE(hasLine(r.err, "Errors counted: 256.")) << r.err;
    EXPECT_EQ(r.status, 255);
    scratch.write("t.idl", repeat("interface A {};\n", 256));
    EXPECT_EQ(scratch.run("-m nopp t.idl").status, 1); // 255 errors: minus the total
}

// ---- in process ----

std::vector<char *> words(std::vector<std::string> &texts) {
    // Each pointer points into its string's own buffer, so it stays valid only while texts lives
    // and is not changed. texts is non-const because data() then yields char *.
    std::vector<char *> out;
    for (std::string &t : texts)
        out.push_back(t.data());
    return out;
}

TEST(FrontInProcess, ReturnsMinusTheTotalEvenBeyond255) {
    std::vector<std::string> args = {"veqipc", "-mnopp"};
    std::vector<char *> argv = words(args);
    std::string source = repeat("interface A {};\n", 301);
    // 301 copies give 300 errors. In process, the code is minus the full total, not wrapped to 8
    // bits as an exit status is.
    EXPECT_EQ(veqfrontCompileMemory(source.data(), source.size(), "mem.idl", 2, argv.data()), -300);
    std::string good = "module M { interface I { void f(); }; };\n";
    // A good source right after a failing one returns 0, so the error count starts again with each
    // call.
    EXPECT_EQ(veqfrontCompileMemory(good.data(), good.size(), "mem.idl", 2, argv.data()), 0);
    // An empty buffer is the fatal no-definition error, counted as one.
    EXPECT_EQ(veqfrontCompileMemory("", 0, "mem.idl", 2, argv.data()), -1);
    // 0 again: ending on a fatal error leaves no state that spoils the next compile.
    EXPECT_EQ(veqfrontCompileMemory(good.data(), good.size(), "mem.idl", 2, argv.data()), 0);
}

TEST(FrontInProcess, DoneRecordAnswersItsCodeUntilCleared) {
    // The same arguments as above; they name no source file, so frontEndMain below has nothing to
    // compile.
    std::vector<std::string> args = {"veqipc", "-mnopp"};
    std::vector<char *> argv = words(args);
    std::string bad = "interface A {};\ninterface A {};\n";
    EXPECT_EQ(veqfrontCompileMemory(bad.data(), bad.size(), "mem.idl", 2, argv.data()), -1);
    // The driver clears the record before each run; without that the last code stays.
    EXPECT_EQ(frontEndMain(2, argv.data()), -1);
}

} // namespace
