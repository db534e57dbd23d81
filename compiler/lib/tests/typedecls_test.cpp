// C and C++ declarations of IDL types: the Parts' examples as text, include
// lines for types of other files, short names, the predefined block once
// per compile, the file-globals call, and the broad fixture's declarations
// compiled by the C and C++ compilers.
#include "tcsupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using namespace idlfix;
using tctest::run;
using tctest::streamText;

// Checks the C and C++ declarations veqtemitTypes writes for entries built with the idlfix
// helpers, each framed by kStart and kEnd. TypeDecls enters the built-in types and sets the input
// and output paths, and the input file decides whether a type from another file becomes an include
// line. Globals such as veqtCPP, the veqtg_f options, veqtglbdefs and veqtclassName steer the
// emitter, and each test sets them before calling types. BroadFixture instead runs a separate
// program that writes a whole header, then compiles and links that header with the C and C++
// compilers.
const std::string kStart = "\n/*\n * Start of bindings for IDL types\n */\n\n";
const std::string kEnd = "\n/*\n * End of bindings for IDL types.\n */\n";

class TypeDecls : public tctest::TypeCodes {
  protected:
    void SetUp() override {
        TypeCodes::SetUp();
        // Entries whose file modifier equals this name count as the file's own types and get no
        // include line.
        std::snprintf(veqtfilePath, VEQT_PATH_SIZE, "%s", "mine.idl");
        std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s", "out/mine.h");
    }

    // This form takes the list and table explicitly, so a test can pass null for either, as the
    // file-globals and class tests do.
    static std::string types(Mlist *list, Stab *table) {
        return streamText([&](FILE *out) { veqtemitTypes(out, list, table); });
    }
    std::string types(std::initializer_list<Entry *> entries) { return types(list(entries), veqtstab); }
};

TEST_F(TypeDecls, TypedefOfASequenceOfLong) {
    // The sequence's twin is listed before the typedef, so the guarded _IDL_SEQUENCE_long struct
    // appears ahead of the typedef that uses it.
    Sequence longs = sequence(builtin("long"), 0, {});
    Entry *statement = typedefOf(longs.sequence, {typedefName("Longs", scope({"Longs"}))});
    EXPECT_EQ(types({longs.twin, statement}), kStart +
                                                  "#ifndef _IDL_SEQUENCE_long_defined\n"
                                                  "#define _IDL_SEQUENCE_long_defined\n"
                                                  "typedef struct {\n"
                                                  "    unsigned long _maximum;\n"
                                                  "    unsigned long _length;\n"
                                                  "    long *_buffer;\n"
                                                  "} _IDL_SEQUENCE_long;\n"
                                                  "#endif /* _IDL_SEQUENCE_long_defined */ \n"
                                                  "typedef\n"
                                                  "_IDL_SEQUENCE_long Longs;\n" +
                                                  kEnd);
}

TEST_F(TypeDecls, AnExceptionWithoutMembersIsTwoMacros) {
    // The trailing true marks an exception. Without members it becomes an ex_ macro holding the
    // scoped name plus a macro for NULL; with members the struct follows the ex_ macro.
    Entry *e = structType("Empty", scope({"M", "Empty"}), {}, true);
    Entry *f = structType("Failed", scope({"M", "Failed"}), {member(builtin("long"), {data("code")})}, true);
    EXPECT_EQ(types({e, f}), kStart +
                                 "#define ex_Empty \"::M::Empty\"\n"
                                 "#define Empty NULL\n"
                                 "#define ex_Failed \"::M::Failed\"\n"
                                 "typedef\n"
                                 "struct Failed {\n"
                                 "long  code;\n"
                                 "} Failed;\n" +
                                 kEnd);
}

// A member statement whose type is the struct being declared names the
// struct by its tag.
TEST_F(TypeDecls, AMemberOfTheStructItselfNamesItsTag) {
    // s is entered before its members are defined, so one member can refer to s itself. That
    // member is written as struct S *, since the typedef name is not yet complete at that point in
    // C.
    Entry *s = entered(VEQTStructPE, "S", scope({"S"}));
    defineStruct(s, {member(builtin("long"), {data("v")}), member(s, {data("next", "*")})});
    EXPECT_EQ(types({s}), kStart +
                              "typedef\n"
                              "struct S {\n"
                              "long  v;\n"
                              "struct S * next;\n"
                              "} S;\n" +
                              kEnd);
}

TEST_F(TypeDecls, EnumeratorsAreMacrosOfTheirScopedNames) {
    // With qualifying on, names come from the scope: the type becomes M_Color and the enumerators
    // M_red and M_green, numbered from 1UL.
    veqtg_f.parseOptions |= VEQT_PARSE_QUALIFY;
    Entry *color = enumType("Color", scope({"M", "Color"}), {"red", "green"});
    color->comment = const_cast<char *>("Colours.");
    EXPECT_EQ(types({color}), kStart +
                                  "typedef unsigned long M_Color;\n"
                                  "/*\n * Colours.\n */\n"
                                  "\n"
                                  "#define M_red 1UL\n"
                                  "#define M_green 2UL\n" +
                                  kEnd);
}

TEST_F(TypeDecls, Constants) {
    std::string longText(300, 'x');
    Entry *lng = builtin("long");
    // The macro holds the value 10, and the source text 0xA follows as a comment, then the entry's
    // own comment. Char and string constants get no source comment, and the 300-character string
    // is written whole.
    Entry *n = constant("N", scope({"N"}), lng, VEQTUnsignedLongBE, "0xA", 10);
    n->comment = const_cast<char *>("Ten.");
    EXPECT_EQ(types({n, constant("NEG", scope({"NEG"}), lng, VEQTNegativeBE, "-3", -3),
                     constant("C", scope({"C"}), builtin("char"), VEQTCharBE, "x", 'x'),
                     constant("S", scope({"S"}), builtin("string"), VEQTStringBE, "hi", 0),
                     constant("L", scope({"L"}), builtin("string"), VEQTStringBE, longText.c_str(), 0)}),
              kStart + "#define N 10 /* 0xA */\n/*\n * Ten.\n */\n\n" + "#define NEG -3 /* -3 */\n" +
                  "#define C 'x'\n" + "#define S \"hi\"\n" + "#define L \"" + longText + "\"\n" + kEnd);
}

TEST_F(TypeDecls, ForwardInterfaces) {
    Entry *w = interface("W", scope({"W"}), "mine.idl");
    // In C, a forward-only interface becomes a guarded macro for VEQObject, while VEQObject itself
    // and the fully defined D write nothing. In C++ both forward-only interfaces become class
    // declarations.
    w->u.cls.forwardOnly = 1;
    Entry *root = interface("VEQObject", scope({"VEQObject"}), "veqobj.idl");
    root->u.cls.forwardOnly = 1;
    Entry *defined = interface("D", scope({"D"}), "mine.idl");
    EXPECT_EQ(types({w, root, defined}),
              kStart + "#ifndef W\n    #define W VEQObject\n#endif /* W */\n" + kEnd);
    veqtCPP = 1;
    EXPECT_EQ(types({w, root, defined}), kStart + "class W;\nclass VEQObject;\n" + kEnd);
}

TEST_F(TypeDecls, TypesFromOtherFilesAreIncluded) {
    Entry *other = typedefName("OtherType", scope({"OtherType"}));
    Entry *otherStatement = typedefOf(builtin("long"), {other});
    // The include keeps the base name without its directory and takes .h or .xh from veqtCPP,
    // whatever the output path is. A file equal to veqtfilePath gives no include.
    struct Row {
        const char *file;
        const char *outPath;
        int cpp;
        const char *include;
    } const rows[] = {
        {"other.idl", "out/mine.h", 0, "#include <other.h>\n"},
        {"other.idl", "out/mine.xh", 1, "#include <other.xh>\n"},
        {"dir/other.IDL", "noextension", 0, "#include <other.h>\n"},
        {"other.idl", "noextension", 1, "#include <other.xh>\n"},
        {"sys/types.h", "out/mine.h", 0, "#include <types.h>\n"},
        {"mine.idl", "out/mine.h", 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        // Modifiers are cleared in each round, so the other statement carries only this row's
        // file.
        otherStatement->modifiers = nullptr;
        modifier(otherStatement, "file", row.file);
        std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s", row.outPath);
        veqtCPP = row.cpp;
        // Imported refers to OtherType by reference, so the include depends on the file of
        // OtherType's statement.
        Entry *imported = typedefOf(reference(other), {typedefName("Imported", scope({"Imported"}))});
        EXPECT_EQ(types({imported}), kStart + row.include + "typedef\nOtherType Imported;\n" + kEnd);
    }
}

TEST_F(TypeDecls, UnionsWriteTheirOwnEnumFirst) {
    Entry *kind = enumType("Kind", scope({"Kind"}), {"one", "two"});
    // The discriminator's enum is written first with its enumerators, then the struct with the _d
    // tag and the _u union of the arms.
    Entry *u = unionType("U", scope({"U"}), kind,
                         {{{"1"}, builtin("long"), data("a")}, {{"2"}, builtin("char"), data("b", "*")}});
    EXPECT_EQ(types({u}), kStart +
                              "typedef unsigned long Kind;\n"
                              "#define one 1UL\n"
                              "#define two 2UL\n"
                              "typedef\n"
                              "struct U {\n"
                              "Kind _d;\n"
                              "union {\n"
                              "long  a;\n"
                              "char * b;\n"
                              "} _u;\n"
                              "} U;\n" +
                              kEnd);
}

TEST_F(TypeDecls, EntriesWithoutDeclarations) {
    // A case entry and a struct-statement entry each leave an Emit failed comment naming their
    // kind. The bad entry only writes a diagnostic to standard error, and the typedef marked
    // impctx C writes nothing.
    Entry *caseEntry = make(VEQTCaseEntryE, "c");
    Entry *structS = make(VEQTStructSE, "s");
    Entry *bad = make(VEQTBadEntryE, "bad");
    Entry *hidden = typedefOf(builtin("long"), {typedefName("Hidden", scope({"Hidden"}))});
    modifier(hidden->u.tydcl.declarators->entry, "impctx", "C");
    testing::internal::CaptureStderr();
    std::string text = types({caseEntry, structS, bad, hidden});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"vqtypes\": 513 [3]. \"bad\"\n");
    EXPECT_EQ(text, kStart + "/* Emit failed: VEQTCaseEntryE [6] */\n/* Emit failed: VEQTStructSE [40] */\n" +
                        kEnd);
}

TEST_F(TypeDecls, ShortNames) {
    // With short names on, a block under VEQ_DONT_USE_SHORT_NAMES follows the declarations. It
    // defines each short name as the qualified one; if the short name already exists it is
    // undefined and a VEQTGD_ marker is set.
    veqtg_f.parseOptions |= VEQT_PARSE_QUALIFY;
    veqtg_f.useOptions |= VEQT_USE_SHORT;
    // typedef enum Level { low } Level, Grade;  at file level, Grade named in M.
    Entry *level = enumType("Level", scope({"Level"}), {"low"});
    Entry *statement = typedefOf(level, {typedefName("Grade", scope({"M", "Grade"}))});
    Entry *point = structType("Point", scope({"M", "Point"}), {member(builtin("long"), {data("x")})});
    std::string text = types({statement, point});
    // Only the short-name part of the text is compared, from the first block opening to the end.
    std::string shortNames = text.substr(text.find("\n#ifndef VEQ_DONT_USE_SHORT_NAMES"));
    // The enum's two names are equal: the block opens, no macro follows; the
    // declarators get a block of their own.
    EXPECT_EQ(shortNames, "\n#ifndef VEQ_DONT_USE_SHORT_NAMES\n"
                          "\n#ifndef VEQ_DONT_USE_SHORT_NAMES\n"
                          "#ifndef VEQTGD_Grade\n"
                          "    #ifdef Grade\n"
                          "        #undef Grade\n"
                          "        #define VEQTGD_Grade 1\n"
                          "    #else\n"
                          "        #define Grade M_Grade\n"
                          "    #endif /* Grade */\n"
                          "#endif /* VEQTGD_Grade */\n"
                          "#endif /* VEQ_DONT_USE_SHORT_NAMES */\n"
                          "#ifndef VEQTGD_Point\n"
                          "    #ifdef Point\n"
                          "        #undef Point\n"
                          "        #define VEQTGD_Point 1\n"
                          "    #else\n"
                          "        #define Point M_Point\n"
                          "    #endif /* Point */\n"
                          "#endif /* VEQTGD_Point */\n"
                          "#endif /* VEQ_DONT_USE_SHORT_NAMES */\n" +
                              kEnd);
}

// The predefined block is written once per compile: the second file of one
// compile has none, the first file of the next compile has it again.
TEST_F(TypeDecls, ThePredefinedBlockOncePerCompile) {
    // The tcconsts global modifier turns on TypeCode constants, so the first text of the compile
    // starts with the predefined block.
    tctest::globalModifier("tcconsts");
    const std::string block =
        "/* Start of Predefined TypeCode*/\n#include <veqtcnst.h>\n/* Modified from veqtcci.h */ \n";
    EXPECT_EQ(types({}).rfind(block, 0), 0u);
    EXPECT_EQ(types({}).find("Predefined"), std::string::npos);
    // After the reset, the built-in types are entered again and tcconsts is set again before the
    // first text of the new compile.
    veqtfreeWorld();
    veqtInitialiseVeqc();
    veqtinitMalloc(1);
    idlfix::begin();
    tctest::globalModifier("tcconsts");
    EXPECT_EQ(types({}).rfind(block, 0), 0u);
}

// The file-globals call has neither a table nor a class name.
TEST_F(TypeDecls, TypeCodeConstantsOfTheFileGlobalsCall) {
    tctest::globalModifier("tcconsts");
    Entry *k = constant("K", scope({"K"}), builtin("long"), VEQTUnsignedLongBE, "1", 1);
    Entry *i = interface("I", scope({"I"}), "mine.idl");
    veqtglbdefs = list({k, i});
    veqtclassName = nullptr;
    std::string globals = types(list({k}), nullptr);
    // The file-globals call leaves veqtstab null; it does not create a table.
    EXPECT_EQ(veqtstab, nullptr);
    EXPECT_NE(globals.find("#include <veqtcnst.h>\n#define TC__K TC_long\n"), std::string::npos);
    EXPECT_EQ(globals.find("TC__I"), std::string::npos);
}

TEST_F(TypeDecls, TheClassBeingEmittedGetsItsConstant) {
    tctest::globalModifier("tcconsts");
    Entry *i = interface("I", scope({"I"}), "mine.idl");
    veqtglbdefs = list({i});
    veqtclassName = const_cast<char *>("I");
    std::string text = types(nullptr, veqtstab);
    EXPECT_NE(text.find("} TC__I = {tk_objref, 8, 1, 0, \"::I\"};\n"), std::string::npos);
}

// --- The broad fixture, written by a process of its own -------------------

class BroadFixture : public veqctest::Compile {
  protected:
    void SetUp() override {
        Compile::SetUp();
        // Each test gets a scratch directory. The header placed in inc is found through the -I
        // option that compile adds.
        dir_ = scratch();
        mkdir((dir_ + "/inc").c_str(), 0700);
        veqctest::writeFile(dir_ + "/inc/other.h", "typedef long OtherType;\n");
    }

    // Writes the fixture's declarations into each named file (one compile each).
    std::string emit(std::vector<std::string> options, std::initializer_list<const char *> files) {
        // The fixture program gets the options and then one path per file, one compile each. The
        // answer is the text of the first file.
        std::vector<std::string> argv{VEQC_EMITFIXTURE};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const char *f : files)
            argv.push_back(dir_ + "/" + f);
        std::string output;
        EXPECT_EQ(run(argv, &output), 0) << output;
        return veqctest::readFile(dir_ + "/" + *files.begin());
    }

    // A translation unit that includes the header after the basic types.
    std::string unit(const char *header, const char *name, const char *extra = "") {
        std::string path = dir_ + "/" + name;
        // veqbase.h and the VEQObject typedef come before the header, because the emitted
        // declarations use them.
        veqctest::writeFile(path, std::string("#include <veqbase.h>\n"
                                              "typedef struct VEQObjectRecord VEQObject;\n"
                                              "#include \"") +
                                      header + "\"\n" + extra);
        return path;
    }

    int compile(std::vector<std::string> argv, std::string *diagnostics) {
        // Both include directories are appended after the caller's arguments.
        argv.insert(argv.end(), {"-I" VEQ_INCLUDE, "-I" + dir_ + "/inc"});
        return run(argv, diagnostics);
    }

    std::string dir_;
};

TEST_F(BroadFixture, DeclarationsMatchTheGoldenFile) {
    EXPECT_EQ(emit({}, {"broad.h"}), veqctest::readFile(VEQC_TEST_GOLDEN "/broad.h"));
}

TEST_F(BroadFixture, DeclarationsCompileAsCAndCxx) {
    emit({}, {"broad.h"});
    std::string diagnostics;
    // -fsyntax-only checks without producing output. With -Wall, an empty diagnostics string also
    // rules out warnings.
    EXPECT_EQ(
        compile({VEQ_C_COMPILER, "-std=c99", "-Wall", "-fsyntax-only", unit("broad.h", "c.c")}, &diagnostics),
        0);
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(compile({VEQ_CXX_COMPILER, "-Wall", "-fsyntax-only", "-x", "c++", unit("broad.h", "cxx.cpp")},
                      &diagnostics),
              0);
    EXPECT_EQ(diagnostics, "");
}

TEST_F(BroadFixture, TypeCodeConstantsCompileAndLinkFromTwoFiles) {
    emit({"-tcconsts"}, {"consts.h"});
    std::string diagnostics;
    // Here only errors fail the C check; warnings from the constants are tolerated.
    EXPECT_EQ(compile({VEQ_C_COMPILER, "-std=c99", "-Wall", "-fsyntax-only", unit("consts.h", "c.c")},
                      &diagnostics),
              0)
        << diagnostics;
    EXPECT_EQ(diagnostics.find("error"), std::string::npos) << diagnostics;
    EXPECT_EQ(
        compile({VEQ_CXX_COMPILER, "-fsyntax-only", "-x", "c++", unit("consts.h", "cxx.cpp")}, &diagnostics),
        0)
        << diagnostics;
    // Two files of one program include the binding: the predefined
    // constants they both define link.
    std::string a = unit("consts.h", "a.c", "TypeCode first(void) { return TC_M_Point; }\n");
    // a.c and b.c both include the constants header. Linking them into one program succeeds only
    // if the predefined constants both define do not clash, and -w silences warnings.
    std::string b =
        unit("consts.h", "b.c", "TypeCode first(void);\nint main(void) { return first() == TC_M_Shape; }\n");
    EXPECT_EQ(compile({VEQ_C_COMPILER, "-std=c99", "-w", "-o", dir_ + "/prog", a, b}, &diagnostics), 0)
        << diagnostics;
}

// Anonymous names come from content: two runs, two compiles of one run and
// the file-globals call give the same text.
TEST_F(BroadFixture, OutputIsTheSameInEveryRunAndCompile) {
    // One run writes two files, and two.h must equal one.h. A second run and the file-globals call
    // must give the same text, which includes the predefined block.
    std::string first = emit({"-tcconsts"}, {"one.h", "two.h"});
    EXPECT_EQ(veqctest::readFile(dir_ + "/two.h"), first);
    EXPECT_EQ(emit({"-tcconsts"}, {"three.h"}), first);
    EXPECT_EQ(emit({"-tcconsts", "-globals"}, {"globals.h"}), first);
    EXPECT_NE(first.find("/* Start of Predefined TypeCode*/"), std::string::npos);
}

} // namespace
