// The frame of the C++ usage binding: guard, comment, versions, parents,
// metaclass, the class API with DLL block, class data and typedefs, the
// class head, passthru, root classes, modules, globals and errors.
#include "xhtest.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;
using xhtest::holds;
using xhtest::Outcome;

// Each test compiles IDL in the fixture's scratch directory dir_ and inspects the generated text,
// checking exact substrings with holds and occurrences with count.
class Frame : public xhtest::Scratch {};

TEST_F(Frame, AClassHasItsGuardCommentVersionsParentsAndApi) {
    // The percent sign in the class comment must reach the output unchanged, and the releaseorder
    // names the single method x.
    Outcome made = compileSource("interface Point : VEQObject\n// A point 100% on the plane.\n{\n    long x();\n"
                                 "    implementation { releaseorder: x; majorversion = 2; minorversion = 3; };\n};\n");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    const std::string comment = "/*\n *  A point 100% on the plane.\n */\n";
    // Expected order: include guard, class comment, version macros from majorversion and
    // minorversion, forward declaration, the comment again, the parent's include choosing local or
    // system form by VEQLOCALINCLUDES, the C++ defs and the start of the API guard.
    EXPECT_TRUE(holds(text, "#ifndef VEQ_Point_xh\n#define VEQ_Point_xh\n\n\n" + comment +
                                "\n#define Point_MajorVersion 2\n#define Point_MinorVersion 3\nclass Point;\n\n" + comment +
                                "\n/* Parents */\n#ifndef VEQ_VEQObject_xh\n#ifdef VEQLOCALINCLUDES\n"
                                "#include \"veqobj.xh\"\n#else\n#include <veqobj.xh>\n#endif\n#endif\n\n"
                                "/* Useful C++ VEQ defs */\n#include <veqcls.xh>\n#include <veqcm.xh>\n\n"
                                "#ifndef Point_API\n#define Point_API\n/*\n * -- The Class API\n */\n"));
    // Without a dllname the creation function is exported when VEQ_Module_t_Source is defined, t
    // being the source file's stem, and imported otherwise.
    EXPECT_TRUE(holds(text, "/*\n * A function to create the Point class object...\n */\nVEQEXTERN \n"
                            "#if defined(VEQ_Module_t_Source)\n    VEQDLLEXPORT\n#else\n    VEQDLLIMPORT\n#endif\n"
                            " VEQClass * VEQLINK PointNewClass(\n\t\tinteger4 majorVersion,\n"
                            "\t\tinteger4 minorVersion);\n\n"));
    // The class data holds the class object and one method token per releaseorder entry, here only
    // x.
    EXPECT_TRUE(holds(text, "/*\n * The API 2 ClassData Structures...\n */\n"
                            "VEQEXTERN struct PointClassDataStructure {\n\tVEQClass *classObject;\n\tveqMToken x;\n"
                            "} VEQDLINK \n#if defined(VEQ_Module_t_Source)\n"));
    // The parentMtab member here is what the emitter's "(PointCClassData.parentMtab)" expression
    // reaches.
    EXPECT_TRUE(holds(text, " PointClassData;\nVEQEXTERN struct PointCClassDataStructure {\n"
                            "\tveq3ClassDetailsPtr    parentMtab;\n\tveqDToken              instanceDataToken;\n"
                            "} VEQDLINK \n"));
    // Method procedure typedefs take the receiver as veqSelf and then the Environment argument.
    EXPECT_TRUE(holds(text, "#define Point_classObj _VEQCLASS_Point\n"
                            "#define _VEQMTOKEN_Point(method) ((veqMToken)PointClassData.method)\n\n"
                            "/*\n * -- Typedefs for Point Method Procedures\n */\nVEQEXTERN {\n"
                            "typedef long   VEQLINK veqTP_Point_x(Point *veqSelf, Environment *ev);\n"
                            "typedef veqTP_Point_x *veqTD_Point_x;\n"));
    // With parents the head starts on the comment's last line.
    EXPECT_TRUE(holds(text, "}\n\n#endif /* Point_API */\n\n\n/*\n * -- The C++ Wrapper Class for Point\n */\n"
                            "class Point : public VEQObject\n{\n" + comment + "public:\n\n"));
    // The class body closes with its name, followed by the end of the include guard.
    EXPECT_TRUE(holds(text, "\n\n};   /* Point */\n\n\n\n#endif       /* VEQ_Point_xh */\n"));
    // The C binding's New and Renew macros have no place in C++.
    EXPECT_EQ(text.find("PointNew()"), std::string::npos);
}

// Public data is reached through instanceDataToken directly, protected data through the parent
// method table's protectedDataToken.
TEST_F(Frame, TheIntroducedDataIsReachedAsInTheCBinding) {
    Outcome made = compileSource("interface Shape : VEQObject {\n  implementation {\n    releaseorder: pub, prot;\n"
                                 "    long pub;\n    pub: public;\n    short prot;\n    prot: protected;\n  };\n};\n");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    EXPECT_TRUE(holds(text, "/*\n * Public Introduced Data\n */\ntypedef struct {\nlong pub;\n} veqTPD_Shape_PublicData;\n"
                            "typedef veqTPD_Shape_PublicData* VEQLINK veqTPD_Shape_veqGetPublicData(void*);\n"
                            "typedef veqTPD_Shape_veqGetPublicData *veqTDD_Shape_veqGetPublicData;\n"
                            "#define _VEQPUBLIC_Shape(obj) \\\n"
                            "(((veqTDD_Shape_veqGetPublicData)(ShapeCClassData.instanceDataToken))(obj))\n"));
    EXPECT_TRUE(holds(text, "#define _VEQPROTECTED_Shape(obj) \\\n(((veqTDD_Shape_veqGetProtectedData)"
                            "(ShapeCClassData.parentMtab->protectedDataToken))(obj))\n"));
}

TEST_F(Frame, AnExplicitMetaclassIsTheClassObjectsType) {
    // nocfront leaves only the special-result methods and those seen twice with wrappers, so
    // veqNew and veqGetClass appear here because of their result types.
    Outcome made = compile(fs::path(IH_FIXTURE_DIR) / "meta.idl", "xh", "-m nocfront");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("meta.xh");
    // The metaclass's binding knows the class it is the metaclass of; its
    // veqNew returns that class.
    EXPECT_TRUE(holds(text, "/*\n * -- M_Widget is a metaclass for Widget. Make sure Widget is known.\n */\n"
                            "class Widget;\n\n\n#ifndef M_Widget_API\n"));
    // veqNew of the metaclass returns the class it is the metaclass of, and veqGetClass of the
    // class returns its metaclass, not VEQClass.
    EXPECT_TRUE(holds(text, "typedef Widget*   VEQLINK veqTP_M_Widget_veqNew(M_Widget *veqSelf);\n"));
    EXPECT_TRUE(holds(text, "\n/* method: veqNew */\nWidget*  veqNew()\n{\n"));
    // The class's binding: its class object is a M_Widget.
    EXPECT_TRUE(holds(text, "\n/* Metaclass */\n\n/* Useful C++ VEQ defs */\n"));
    EXPECT_TRUE(holds(text, " M_Widget * VEQLINK WidgetNewClass(\n"));
    EXPECT_TRUE(holds(text, "class M_Widget;\nVEQEXTERN struct WidgetClassDataStructure {\n\tM_Widget *classObject;\n"));
    EXPECT_TRUE(holds(text, "typedef M_Widget*   VEQLINK veqTP_Widget_veqGetClass(Widget *veqSelf);\n"));
    EXPECT_TRUE(holds(text, "\n/* method: veqGetClass */\nM_Widget*  veqGetClass()\n{\n"));
}

TEST_F(Frame, AMetaclassOfAnotherFileIsIncluded) {
    // The metaclass lives in another IDL file, written into dir_ and found through -I, so the
    // class's binding includes meta.xh under M_Thing's guard.
    std::ofstream(dir_ / "meta.idl") << "#include <veqcls.idl>\ninterface M_Thing : VEQClass {};\n";
    Outcome made = compileSource("#include \"meta.idl\"\ninterface Thing : VEQObject {\n"
                                 "  implementation { metaclass = M_Thing; };\n};\n",
                                 "xh", "-I " + xhtest::quoted(dir_));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(holds(generated("t.xh"), "\n/* Metaclass */\n#ifndef VEQ_M_Thing_xh\n#ifdef VEQLOCALINCLUDES\n"
                                         "#include \"meta.xh\"\n#else\n#include <meta.xh>\n#endif\n#endif\n"));
}

TEST_F(Frame, AParentReachedThroughAnotherParentIsNoBaseClass) {
    // C reaches A both directly and through B, so A's path count is 2 and A is no C++ parent; B,
    // reached once, becomes the only base class.
    Outcome made = compileSource("interface A : VEQObject { void fa(); };\ninterface B : A { void fb(); };\n"
                                 "interface C : A, B { void fc(); };\n",
                                 "xh", "-m nocfront");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    size_t c = text.find("#ifndef VEQ_C_xh");
    ASSERT_NE(c, std::string::npos);
    std::string cText = text.substr(c);
    // Both parents' bindings are included, but only B is a base class, and
    // A's methods are not collected through A (fa would be seen twice).
    EXPECT_TRUE(holds(cText, "#ifndef VEQ_A_xh\n"));
    EXPECT_TRUE(holds(cText, "#ifndef VEQ_B_xh\n"));
    EXPECT_TRUE(holds(cText, "\nclass C : public B\n{\n"));
    // With B as sole C++ parent no later parents exist, and under nocfront an inherited method
    // gets a wrapper only when seen twice, so fa has none.
    EXPECT_EQ(cText.find("/* method: fa */"), std::string::npos);
}

TEST_F(Frame, TheRootClassesIncludeTheKernelAndTheClassApi) {
    // The kernel's root IDL files are compiled from their own directory, and each must succeed
    // before its output is read.
    for (const char *stem : {"veqobj", "veqcls"})
        ASSERT_EQ(compile(fs::path(KERNEL_IDL_DIR) / (std::string(stem) + ".idl"), "xh").status, 0) << stem;
    std::string object = generated("veqobj.xh");
    // Only the object root includes veq.xh; the class root's defs section is empty before its API
    // guard.
    EXPECT_TRUE(holds(object, "\n/* Useful C++ VEQ defs */\n#include <veq.xh>\n"));
    EXPECT_TRUE(holds(object, "// special veqclass api for use in VEQObject.xh\n#include \"veqcls.api\"\n\n"
                              "class VEQObject\n{\npublic:\n\n"));
    // The root's constructors leave the object to the kernel.
    EXPECT_TRUE(holds(object, "VEQObject()\n{\n}\n\nVEQObject(VEQObject* fromObj)\n{\n}\n\n"));
    std::string cls = generated("veqcls.xh");
    EXPECT_TRUE(holds(cls, "\n/* Useful C++ VEQ defs */\n\n#ifndef VEQClass_API\n"));
    EXPECT_TRUE(holds(cls, "class VEQClass : public VEQObject\n{"));
}

// Two classes share one DLL name, and Two is also dllprivate.
TEST_F(Frame, ADllNameGivesTheImportExportBlock) {
    Outcome made = compileSource("interface One : VEQObject { void f(); implementation { dllname = \"ones.dll\"; }; };\n"
                                 "interface Two : VEQObject { void g(); implementation { dllname = \"ones.dll\";"
                                 " dllprivate; }; };\n");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    EXPECT_TRUE(holds(text, "/*\n * -- The Class API\n */\n#ifndef VEQ_IMPORTEXPORT_ones_t\n#ifdef VEQ_DLL_ones\n"
                            "\t/* export semantics */\n\t#if defined(VEQ_DEFFILE_ones)\\\n"
                            "\t||(defined(VEQ_DEFFILE_BY_DEFAULT)&&!defined(VEQ_NODEFFILE_ones))\\\n"
                            "\t|| !defined(VEQ_Module_t_Source)\n\t#define VEQ_IMPORTEXPORT_ones_t\n\t#else\n"
                            "\t#define VEQ_IMPORTEXPORT_ones_t VEQDLLEXPORT\n\t#endif\n#else\n"
                            "\t#define VEQ_IMPORTEXPORT_ones_t VEQDLLIMPORT\n#endif\n#endif\n"));
    // The import/export macro defined by the block replaces the module-source test used when there
    // is no DLL name.
    EXPECT_TRUE(holds(text, "VEQEXTERN VEQ_IMPORTEXPORT_ones_t VEQClass * VEQLINK OneNewClass(\n"));
    EXPECT_TRUE(holds(text, "} VEQDLINK VEQ_IMPORTEXPORT_ones_t OneClassData;\n"));
    // The block belongs to the first class; a private class is fenced.
    EXPECT_EQ(xhtest::count(text, "#ifndef VEQ_IMPORTEXPORT_ones_t"), 1u);
    // A class private to the DLL is fenced as a whole (its fence nests with
    // the API's guard).
    EXPECT_TRUE(holds(text, "class Two;\n\n/* Parents */\n"));
    EXPECT_TRUE(holds(text, "#include <veqcm.xh>\n#ifdef VEQ_DLL_ones\n\n#ifndef Two_API\n#define Two_API\n"
                            "/*\n * -- The Class API\n */\n\n/*\n * Start of bindings"));
    EXPECT_TRUE(holds(text, "VEQEXTERN  VEQClass * VEQLINK TwoNewClass(\n"));
    EXPECT_TRUE(holds(text, "#endif /* VEQ_DLL_ones */\n\n#endif       /* VEQ_Two_xh */\n"));
    // The header is compiled both with and without VEQ_DLL_ones, so the fenced and the unfenced
    // form must each be valid C++.
    EXPECT_EQ(compileCxx({"t.xh"}).status, 0);
    EXPECT_EQ(compileCxx({"t.xh"}, "-DVEQ_DLL_ones").status, 0);
}

// A second class naming a different DLL fails the run with a nonzero status and an error naming
// the second name.
TEST_F(Frame, ConflictingDllNamesEndTheClass) {
    Outcome made = compileSource("interface One : VEQObject { implementation { dllname = \"one.dll\"; }; };\n"
                                 "interface Two : VEQObject { implementation { dllname = \"two.dll\"; }; };\n");
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(holds(made.output, "error: The DLL name \"two.dll\" differs"));
}

TEST_F(Frame, PassthruForCppAndWithPasshForC) {
    const std::string source = "interface P : VEQObject {\n  implementation {\n"
                               "    passthru C_xh_before = \"// xh before\";\n    passthru C_xh_after = \"// xh after\";\n"
                               "    passthru C_h_before = \"// h before\";\n  };\n};\n";
    ASSERT_EQ(compileSource(source).status, 0);
    std::string text = generated("t.xh");
    // Only the C.xh passthru blocks are copied, each under a heading naming file and position; C.h
    // lines are dropped.
    EXPECT_TRUE(holds(text, "class P;\n\n/*\n * Passthru lines: File: \"C.xh\", \"before\"\n */\n// xh before\n"));
    EXPECT_TRUE(holds(text, "/*\n * End of bindings for IDL types.\n */\n\n"
                            "/*\n * Passthru lines: File: \"C.xh\", \"after\"\n */\n// xh after\n"));
    EXPECT_EQ(text.find("// h before"), std::string::npos);
    // With passh the C block stands in where no C++ block is given.
    const std::string cOnly = "interface Q : VEQObject {\n  implementation {\n"
                              "    passthru C_h_before = \"// h before\";\n  };\n};\n";
    // With passh a C.h block is used when the class gives no C.xh block in that position.
    ASSERT_EQ(compileSource(cOnly, "xh", "-m passh").status, 0);
    EXPECT_TRUE(holds(generated("t.xh"), "class Q;\n\n/*\n * Passthru lines: File: \"C.h\", \"before\"\n */\n"
                                         "// h before\n"));
}

TEST_F(Frame, ModulesAndGlobalDefinitionsGetTheirTypes) {
    // Globals go under a guard named after the file stem; a module's types include veq.xh and its
    // classes are named with the module prefix.
    ASSERT_EQ(compile(fs::path(H_FIXTURE_DIR) / "globals.idl", "xh").status, 0);
    std::string globals = generated("globals.xh");
    EXPECT_TRUE(holds(globals, "\n#ifndef VEQ_GLOBALINCLUDES_globals\n#define VEQ_GLOBALINCLUDES_globals\n"));
    EXPECT_TRUE(holds(globals, "\n#endif       /* VEQ_GLOBALINCLUDES_globals */\n"));
    EXPECT_TRUE(holds(globals, "long  Count;"));
    ASSERT_EQ(compile(fs::path(H_FIXTURE_DIR) / "module.idl", "xh").status, 0);
    std::string module = generated("module.xh");
    EXPECT_TRUE(holds(module, "#ifndef VEQ_Module_module_Geo_defined\n"));
    EXPECT_TRUE(holds(module, "#include <veq.xh>\n"));
    EXPECT_TRUE(holds(module, "class Geo_Ruler :"));
}

TEST_F(Frame, ReintroducingAStaticMethodIsAnError) {
    // The checks report it first; without them the emitter does.
    Outcome made = compileSource("interface A : VEQObject { void f(); };\n"
                                 "interface B : A { implementation { f: reintroduce; }; };\n",
                                 "xh", "-m nochk");
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(holds(made.output, "Reintroducing \"f\" (static) in \"B\": \"f\" inherits the static method "
                                   "\"A::f\", which cannot be reintroduced."));
}

TEST_F(Frame, WithoutAddstarNothingIsWritten) {
    // noaddstar makes the entry report the missing modifier with the output base path and return
    // before opening any file, so t.xh must not exist.
    Outcome made = compileSource("interface A : VEQObject {};\n", "xh", "-m noaddstar");
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(holds(made.output, "The C++ bindings of \"" + dir_.string() + "/t\" need the global modifier addstar"));
    EXPECT_FALSE(fs::exists(dir_ / "t.xh"));
}

TEST_F(Frame, Level2AcceptsANameIntroducedTwice) {
    // Under level2 two unrelated parents may both introduce f.
    Outcome made = compileSource("interface A : VEQObject { void f(); };\ninterface B : VEQObject { void f(); };\n"
                                 "interface C : A, B {};\n",
                                 "xh", "-m level2 -m nochk");
    EXPECT_EQ(made.status, 0) << made.output;
    // Seen through both parents, f gets one wrapper even without cfront.
    made = compileSource("interface A : VEQObject { void f(); };\ninterface B : VEQObject { void f(); };\n"
                         "interface C : A, B {};\n",
                         "xh", "-m level2 -m nochk -m nocfront");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    std::string cText = text.substr(text.find("#ifndef VEQ_C_xh"));
    EXPECT_EQ(xhtest::count(cText, "/* method: f */"), 1u);
    EXPECT_TRUE(compileCxx({"t.xh"}).status == 0);
}

} // namespace
