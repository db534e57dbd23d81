// The frame of the binding: guard, DLL names, scope, passthru, includes,
// class data and identifiers, the segment pragmas, and the inputs for which
// no binding is written.
#include "ihtest.h"

#include <cstdlib>

namespace {

using ihtest::holds;
using ihtest::lacks;
using ihtest::messages;

// TearDown unsets __PX9__ so a case that sets it cannot change the output of later cases.
class Frame : public ihtest::IhEmit {
  protected:
    void TearDown() override {
        unsetenv("__PX9__");
        IhEmit::TearDown();
    }
    // Builds a passthru entry keyed by the target file, such as "C.ih", with its text held in
    // comment and "after" given as a modifier. It is appended at the tail, so the chain keeps the
    // order of the calls.
    Entry *passthru(Entry *cls, const char *key, const char *text, bool after) {
        Entry *p = idlfix::make(VEQTPassthruE, key);
        p->comment = const_cast<char *>(text);
        if (after)
            idlfix::modifier(p, "after");
        Entry **tail = &cls->u.cls.passthrus;
        while (*tail != nullptr)
            tail = &(*tail)->u.passthru.nextPassthru;
        *tail = p;
        return p;
    }
};

TEST_F(Frame, GuardScopeIncludesAndClose) {
    Entry *foo = klass("Foo", {veqObject_});
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.code, 0);
    const std::string &t = run.text;
    EXPECT_TRUE(holds(t, "#define VEQ_STRICT_IDL 1\n\n\n#ifndef VEQ_Foo_ih\n#define VEQ_Foo_ih\n\n\n/*\n"
                         " * Set the scope of method functions\n */\n#ifndef VEQ_Scope\n#define VEQ_Scope static\n#endif\n"
                         "\n#ifndef VEQ_Foo_h\n#include \"foo.h\"\n#endif\n#include <veqcsr.h>\n"
                         "#if defined(__KRUC__) && (__KRUC__ >= 300)\n  #pragma info(none)\n#else\n"
                         "  #if defined(__KRUC__)\n     #pragma checkout(suspend)\n  #endif\n#endif\n\n"));
    EXPECT_TRUE(holds(t, "#if (defined(Foo_Class_Source) || defined(VEQ_Module_foo_Source))\n\n"
                         "#ifndef FooMethodDebug\n   #define FooMethodDebug(c,m) VEQMethodDebug(c,m)\n"
                         "#endif  /* FooMethodDebug */\n\n"
                         "static void VEQLINK __veqC_Foo_classInit(VEQClass cls);\n\n"));
    EXPECT_TRUE(holds(t, "struct FooClassDataStructure VEQDLLEXPORT VEQDLINK FooClassData = {0};\n"
                         "struct FooCClassDataStructure VEQDLLEXPORT VEQDLINK FooCClassData = {0};\n\n"));
    EXPECT_TRUE(holds(t, "#endif       /* Primary Implementation Support */\n"
                         "#if defined(__KRUC__) && (__KRUC__ >= 300)\n  #pragma info(restore)\n#else\n"
                         "  #if defined(__KRUC__)\n    #pragma checkout(resume)\n  #endif\n#endif\n\n"
                         "#endif       /* VEQ_Foo_ih */\n"));
    EXPECT_TRUE(lacks(t, "data_seg"));
    EXPECT_TRUE(lacks(t, "VEQ_DLL_"));
}

// Only C.ih passthrus reach this file. "before" ones come ahead of the header include and "after"
// ones follow it. The first before line appears without its leading spaces, and the second does
// not appear at all.
TEST_F(Frame, PassthruBeforeAndAfterTheInclude) {
    Entry *foo = klass("Foo", {veqObject_});
    passthru(foo, "C.h", "not for the ih file\n", false);
    passthru(foo, "C.ih", "  before one\n", false);
    passthru(foo, "C.ih", "before two\n", false);
    passthru(foo, "C.ih", "after one\n", true);
    std::string t = emitText(foo);
    size_t before = t.find("before one");
    size_t include = t.find("#include \"foo.h\"");
    size_t after = t.find("after one");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(before, include);
    EXPECT_GT(after, include);
    EXPECT_TRUE(holds(t, "Passthru lines: File: \"C.ih\", \"before\""));
    EXPECT_TRUE(lacks(t, "  before one"));
    EXPECT_TRUE(lacks(t, "before two"));
    EXPECT_TRUE(lacks(t, "not for the ih file"));
}

// From dllname "mylib.dll" the stem mylib is taken. It gives a VEQ_DLL_mylib define inside the
// source guard and the storage class VEQ_IMPORTEXPORT_mylib_foo, where foo is the file stem, on
// the class data and on FooNewClass.
TEST_F(Frame, DllStemGivesImportExportNames) {
    Entry *foo = klass("Foo", {veqObject_}, {{"dllname", "mylib.dll"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "#define VEQ_Foo_ih\n\n\n#if (defined(Foo_Class_Source) || defined(VEQ_Module_foo_Source))\n"
                         "#ifndef VEQ_DLL_mylib\n#define VEQ_DLL_mylib\n#endif\n#endif\n\n"));
    EXPECT_TRUE(holds(t, "struct FooClassDataStructure VEQ_IMPORTEXPORT_mylib_foo VEQDLINK FooClassData = {0};\n"));
    EXPECT_TRUE(holds(t, "VEQEXTERN VEQ_IMPORTEXPORT_mylib_foo VEQClass  VEQLINK FooNewClass (long reqMajorVersion, "
                         "long reqMinorVersion)\n"));
}

// dllprivate keeps the VEQ_DLL_ guard but leaves the storage class blank, which is why two spaces
// remain before VEQDLINK.
TEST_F(Frame, DllPrivateClassHasNoStorageClass) {
    Entry *foo = klass("Foo", {veqObject_}, {{"dllname", "mylib"}, {"dllprivate"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "#ifndef VEQ_DLL_mylib\n"));
    EXPECT_TRUE(holds(t, "struct FooClassDataStructure  VEQDLINK FooClassData = {0};\n"));
}

// Two classes in one emit with different dllname values give message 277. The output stops after
// the opening include guard, with no scope block and no closing guard.
TEST_F(Frame, ConflictingDllNamesLeaveOnlyTheGuard) {
    Entry *foo = klass("Foo", {veqObject_}, {{"dllname", "one"}});
    Entry *bar = klass("Bar", {veqObject_}, {{"dllname", "two"}});
    ihtest::EmitRun run = emit(foo, {foo, bar});
    EXPECT_EQ(messages(run.err), std::vector<int>{277});
    EXPECT_TRUE(holds(run.text, "\n#ifndef VEQ_Foo_ih\n#define VEQ_Foo_ih\n\n"));
    EXPECT_TRUE(lacks(run.text, "VEQ_Scope"));
    EXPECT_TRUE(lacks(run.text, "#endif       /* VEQ_Foo_ih */"));
}

// A metaclass's source guard also accepts the source define of the class it serves, listed first.
// Its MethodDebug macro keeps the metaclass's own name.
TEST_F(Frame, MetaclassSourceTestNamesItsClass) {
    Entry *meta = klass("M_Foo", {veqObject_});
    Entry *foo = klass("Foo", {veqObject_});
    // The local meta hides the fixture's member function, hence this->.
    this->meta(foo, meta);
    std::string t = emitText(meta);
    EXPECT_TRUE(holds(t, "#if (defined(Foo_Class_Source) || defined(M_Foo_Class_Source) || "
                         "defined(VEQ_Module_foo_Source))\n\n#ifndef M_FooMethodDebug\n"));
}

// With __PX9__ set, a sharedmetadata class puts its class data in the default segment, its
// CClassData in VEQMETA and its strings in VEQCONST, each under VEQ_DATASEG_PRAGMAS. The variable
// is read at each emit, so Bar, emitted after unsetting it, gets none.
TEST_F(Frame, SegmentPragmasOnlyWithTheVariable) {
    setenv("__PX9__", "1", 1);
    Entry *foo = klass("Foo", {veqObject_}, {{"sharedmetadata"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg ( )\n#endif\n"
                         "struct FooClassDataStructure"));
    EXPECT_TRUE(holds(t, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg (VEQMETA)\n#endif\n"
                         "struct FooCClassDataStructure"));
    EXPECT_TRUE(holds(t, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg (VEQCONST)\n#endif\n"
                         "static char __veqC_Strings_Foo0[]"));
    unsetenv("__PX9__");
    Entry *bar = klass("Bar", {veqObject_});
    t = emitText(bar);
    EXPECT_TRUE(lacks(t, "data_seg"));
}

// Strings are numbered in this order: class name, introduced methods, explicit metaclass, parents
// in base order (VEQObject then Base), then overridden methods. The procedure direct gets none.
// Index macros are written only for the method strings (first 1, inherited 5), and numRegIds
// counts all six.
TEST_F(Frame, IdentifiersAndTheirIndices) {
    Entry *meta = klass("M_Foo", {veqObject_});
    Entry *base = klass("Base", {veqObject_});
    Entry *inherited = op(base, "inherited", "void");
    Entry *foo = klass("Foo", {veqObject_, base}, {}, {"Mod", "Foo"});
    this->meta(foo, meta);
    op(foo, "first", "void");
    op(foo, "direct", "void", {}, {{"procedure"}});
    override(foo, inherited);
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static char __veqC_Strings_Foo0[] = {\"Mod::Foo\"}; /* class name */\n"
                         "static char __veqC_Strings_Foo1[] = {\"first\"}; /* method name */\n"
                         "static char __veqC_Strings_Foo2[] = {\"M_Foo\"}; /* explicit metaclass name */\n"
                         "static char __veqC_Strings_Foo3[] = {\"VEQObject\"}; /* parent name */\n"
                         "static char __veqC_Strings_Foo4[] = {\"Base\"}; /* parent name */\n"
                         "static char __veqC_Strings_Foo5[] = {\"inherited\"}; /* overridden method name */\n"
                         "static char * __veqC_Foo_regIdsArray[] = {\n\t__veqC_Strings_Foo0,\n"
                         "#ifndef __veqC_Foo_regIds_first\n#define __veqC_Foo_regIds_first 1\n#endif\n"
                         "\t__veqC_Strings_Foo1,\n\t__veqC_Strings_Foo2,\n\t__veqC_Strings_Foo3,\n"
                         "\t__veqC_Strings_Foo4,\n"
                         "#ifndef __veqC_Foo_regIds_inherited\n#define __veqC_Foo_regIds_inherited 5\n#endif\n"
                         "\t__veqC_Strings_Foo5\n};\n\n"));
    EXPECT_TRUE(holds(t, "\t6,\t/* numRegIds */\n"));
}

// Under the global modifier csc nothing is written. The first message is 234 and names ".ih", and
// the error count rises.
TEST_F(Frame, OidlInputAndMissingTypeCodesWriteNothing) {
    Entry *foo = klass("Foo", {veqObject_});
    globalModifier("csc");
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.text, "");
    ASSERT_FALSE(messages(run.err).empty());
    EXPECT_EQ(messages(run.err)[0], 234);
    EXPECT_TRUE(holds(run.err, "\".ih\""));
    EXPECT_GT(veqtg_f.errorCount, 0);
}

// With veqtnotc set nothing is written, and the first message is 235.
TEST_F(Frame, NoTypeCodesIsError235) {
    Entry *foo = klass("Foo", {veqObject_});
    veqtnotc = 1;
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.text, "");
    ASSERT_FALSE(messages(run.err).empty());
    EXPECT_EQ(messages(run.err)[0], 235);
}

// For a module input only the file's opening banner is written: no guard and nothing of its
// typedef.
TEST_F(Frame, ModuleOnlyOpensItsFile) {
    Entry *longType = idlfix::builtin("long");
    Entry *count = idlfix::typedefName("Count", idlfix::scope({"M", "Count"}));
    Entry *module = idlfix::module("M", idlfix::scope({"M"}), {idlfix::typedefOf(longType, {count})});
    std::string t = emitText(module);
    EXPECT_TRUE(holds(t, "This file was generated by the VEQ Compiler."));
    EXPECT_TRUE(lacks(t, "Count"));
    EXPECT_TRUE(lacks(t, "#ifndef"));
}

// The functionprefix applies to classinit and classuninit. The uninit is declared static and
// placed in the class table, while the init is declared with VEQ_Scope and called with veqSelf.
TEST_F(Frame, ClassInitAndUninitCarryThePrefix) {
    Entry *foo = klass("Foo", {veqObject_},
                       {{"functionprefix", "foo_"}, {"classinit", "setUp"}, {"classuninit", "tearDown"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static void VEQLINK foo_tearDown(VEQClass cls);\n\n"));
    EXPECT_TRUE(holds(t, "\t(veqMethodPtr) foo_tearDown,\t/* classUninit */\n"));
    EXPECT_TRUE(holds(t, "VEQ_Scope void VEQLINK foo_setUp(VEQClass cls);\n"));
    EXPECT_TRUE(holds(t, "   foo_setUp(veqSelf);\n}\n\n"));
}

} // namespace
