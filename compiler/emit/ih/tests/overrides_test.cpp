// Overrides: their declarations, the parent-call macros and resolvers, the
// resolution of parent calls in the class-initialisation function, and the
// errors for overrides that cannot be written.
#include "ihtest.h"

namespace {

using ihtest::holds;
using ihtest::lacks;
using ihtest::messages;

// No helpers beyond those of IhEmit.
class Overrides : public ihtest::IhEmit {};

TEST_F(Overrides, OneParent) {
    Entry *base = klass("Base", {veqObject_});
    Entry *get = op(base, "get", "long", {arg("n", "long")});
    Entry *foo = klass("Foo", {base});
    // A single parent gives parent number 1 in veqParentNumResolve. The parent_Base_get and
    // parent_get shorthands are guarded: if either is already defined, it is undefined rather than
    // redefined. The override's row uses the pcall pointer and resolver only while VEQPCALLFoo_get
    // is defined.
    override(foo, get);
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Overridden method: get\n */\nVEQ_Scope long  VEQLINK get(Foo veqSelf, Environment *ev,\n"
                         "\t\tlong n);\n"
                         "static veqMethodProc* Foo_parent_Base_get_resolved;\n"
                         "#define Foo_parent_Base_get(veqSelf,ev,n) \\\n  ((( veqTD_Base_get ) \\\n"
                         "    Foo_parent_Base_get_resolved)(veqSelf,ev,n))\n"
                         "#ifndef VEQGD_pmc_Base_get\n  #ifdef parent_Base_get\n     #define VEQGD_pmc_Base_get 1\n"
                         "     #undef parent_Base_get\n  #else\n     #define parent_Base_get Foo_parent_Base_get\n"
                         "  #endif /* parent_Base_get */\n#endif /* VEQGD_pmc_Base_get */\n"
                         "#ifndef VEQGD_pmc_parent_get\n  #ifdef parent_get\n    #define VEQGD_pmc_parent_get\n"
                         "    #undef parent_get\n  #else\n#define parent_get Foo_parent_Base_get\n  #endif\n#endif\n"
                         "#define Foo_parents_get(veqSelf,ev,n) (\\\n   Foo_parent_Base_get(veqSelf,ev,n))\n"
                         "#define VEQPCALLFoo_get\nstatic veqMethodProc* Foo_pcall_get_resolved;\n"
                         "#define Foo_pcall_get(veqSelf,ev,n) \\\n  ((( veqTD_Base_get ) \\\n"
                         "    Foo_pcall_get_resolved)(veqSelf,ev,n))\n"
                         "static long  VEQLINK Foo_pcallResolve_get(Foo veqSelf, Environment *ev,\n\t\tlong n)\n{\n"
                         "   return ((veqTD_Base_get) \n      veqPCallResolve(veqSelf, _Foo, _VEQMTOKEN_Base(get)))"
                         "(veqSelf,ev,n);\n}\n\n"));
    EXPECT_TRUE(holds(t, "   VEQ_IgnoreWarning(veqSelf);\n   Foo_parent_Base_get_resolved = \n"
                         "\tveqParentNumResolve(FooCClassData.parentMtab, 1, _VEQMTOKEN_Base(get)); \n}\n"));
    EXPECT_TRUE(holds(t, "static veqOverrideMethod_t2 __veqC_Foo_overridesArray[] = {\n"
                         "{ &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_get]), \n#ifdef VEQPCALLFoo_get\n"
                         "   (veqMethodPtr*)&Foo_pcall_get_resolved, \n   (veqMethodPtr)Foo_pcallResolve_get, \n#else\n"
                         "   (veqMethodPtr*)0, \n   (veqMethodPtr)0, \n#endif\n(veqMethodPtr)get }\n};\n\n"));
    EXPECT_TRUE(holds(t, "\t1,\t/* numOverrides */\n\t__veqC_Foo_overridesArray,\t/* overrides */\n"));
}

// With a void result, the resolver calls through without returning. With functionprefix f_, the
// override's function, and so its row, is f_put.
TEST_F(Overrides, VoidResolverAndNameLookupComment) {
    Entry *base = klass("Base", {veqObject_});
    Entry *put = op(base, "put", "void", {}, {{"namelookup"}});
    Entry *foo = klass("Foo", {base}, {{"functionprefix", "f_"}});
    override(foo, put);
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Overridden name lookup method: put\n */\nVEQ_Scope void  VEQLINK f_put(Foo veqSelf, "
                         "Environment *ev);\n"));
    EXPECT_TRUE(holds(t, "{\n   ((veqTD_Base_put) \n      veqPCallResolve(veqSelf, _Foo, _VEQMTOKEN_Base(put)))"
                         "(veqSelf,ev);\n}\n\n"));
    EXPECT_TRUE(holds(t, "(veqMethodPtr)f_put }"));
}

// Left and Right are resolved as parents 1 and 2, and Both_parents_get calls them in that declared
// order.
TEST_F(Overrides, TwoParentsAndAnAbstractOne) {
    Entry *top = klass("Top", {veqObject_});
    Entry *get = op(top, "get", "void");
    Entry *left = klass("Left", {top});
    Entry *right = klass("Right", {top});
    Entry *both = klass("Both", {left, right});
    override(both, get);
    std::string t = emitText(both);
    EXPECT_TRUE(holds(t, "#define Both_parents_get(veqSelf,ev) (\\\n   Both_parent_Left_get(veqSelf,ev),\\\n"
                         "   Both_parent_Right_get(veqSelf,ev))\n"));
    EXPECT_TRUE(holds(t, "\tveqParentNumResolve(BothCClassData.parentMtab, 1, _VEQMTOKEN_Top(get)); \n"
                         "   Both_parent_Right_get_resolved = \n"
                         "\tveqParentNumResolve(BothCClassData.parentMtab, 2, _VEQMTOKEN_Top(get)); \n"));

    // With Left abstract, its parent macro is not written, and parent_get goes to Right alone.
    Entry *some = klass("Some", {left, right}, {{"abstractparents", "Left"}});
    override(some, get);
    t = emitText(some);
    EXPECT_TRUE(lacks(t, "Some_parent_Left_get"));
    EXPECT_TRUE(holds(t, "#define Some_parents_get(veqSelf,ev) (\\\n   Some_parent_Right_get(veqSelf,ev))\n"));
    EXPECT_TRUE(holds(t, "#define parent_get Some_parent_Right_get\n"));
    EXPECT_TRUE(holds(t, "\t0x2,\t/* inheritVars */\n"));

    // With both parents abstract, no parent macros are written and VEQPCALLNone_get is never
    // defined. The overrides row then takes its #else branch of zero pointers.
    Entry *none = klass("None", {left, right}, {{"abstractparents", "Left, Right"}});
    override(none, get);
    t = emitText(none);
    EXPECT_TRUE(lacks(t, "None_parent_"));
    EXPECT_TRUE(lacks(t, "#define VEQPCALLNone_get"));
    EXPECT_TRUE(holds(t, "#ifdef VEQPCALLNone_get"));
}

// For veqInit, the parent macros expand to nothing and neither a resolver nor a resolution is
// written. The override is also stored as legacyInit.
TEST_F(Overrides, ParentCallsOfInitAreTurnedOff) {
    Entry *init = op(veqObject_, "veqInit", "void");
    Entry *foo = klass("Foo", {veqObject_});
    override(foo, init);
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/* pcalls for veqInit/veqUninit are turned off */\n"
                         "#define Foo_parent_VEQObject_veqInit(__veqSelf) \n#ifndef parent_VEQObject_veqInit\n"
                         "   #define parent_VEQObject_veqInit(__veqSelf) \n#endif\n#ifndef parent_veqInit\n"
                         "   #define parent_veqInit(__veqSelf) \n#endif\n#define Foo_parents_veqInit(__veqSelf) \n"));
    EXPECT_TRUE(lacks(t, "pcallResolve_veqInit("));
    EXPECT_TRUE(lacks(t, "_resolved = "));
    EXPECT_TRUE(holds(t, "\t(veqMethodPtr) veqInit,\t/* legacyInit */\n"));
}

// veqDefaultAssign, an init override and select overrides all get no parent macros. Each select
// adds an inherited-selection entry: Base gives 1 and Nowhere gives 0, along with message 240.
TEST_F(Overrides, InitializersAndSelectionsGetNoParentCalls) {
    Entry *base = klass("Base", {veqObject_});
    Entry *assign = op(veqObject_, "veqDefaultAssign", "void");
    Entry *make = op(base, "make", "void", {}, {{"init"}});
    Entry *pick = op(base, "pick", "void");
    Entry *foo = klass("Foo", {base});
    override(foo, assign);
    override(foo, make, {{"init"}});
    override(foo, pick, {{"select", "Base"}});
    Entry *lost = override(foo, pick, {{"select", "Nowhere"}});
    // Line numbers set on entries let the tests check where a message points.
    lost->line = 9;
    ihtest::EmitRun run = emit(foo);
    EXPECT_TRUE(lacks(run.text, "Foo_parent_"));
    EXPECT_TRUE(holds(run.text, "static veqInheritedMethod_t2 __veqC_Foo_inheritedSelectionsArray[] = {\n"
                                "{ &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_pick]), 1, 0 }\n,\n"
                                "{ &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_pick]), 0, 0 }\n};\n\n"));
    EXPECT_TRUE(holds(run.text, "\t2,\t/* numInheritedSelections */\n"));
    EXPECT_EQ(messages(run.err), std::vector<int>{240});
}

// An override of a procedure gives message 26 at the override's line. No declaration is written
// for it, yet the header is still closed.
TEST_F(Overrides, ProcedureCannotBeOverridden) {
    Entry *base = klass("Base", {veqObject_});
    Entry *direct = op(base, "direct", "void", {}, {{"procedure"}});
    Entry *foo = klass("Foo", {base});
    Entry *over = override(foo, direct);
    over->line = 7;
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(messages(run.err), std::vector<int>{26});
    EXPECT_TRUE(holds(run.err, "line 7"));
    EXPECT_TRUE(lacks(run.text, "Overridden method: direct"));
    EXPECT_TRUE(holds(run.text, "#endif       /* VEQ_Foo_ih */\n"));
}

// When no parent of Foo has get, an internal error 25 ends the compile with code -1, and no text
// is written.
TEST_F(Overrides, NoParentHasTheMethodEndsTheCompile) {
    Entry *other = klass("Other", {veqObject_});
    Entry *get = op(other, "get", "void");
    Entry *foo = klass("Foo", {veqObject_});
    override(foo, get);
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.code, -1);
    EXPECT_EQ(messages(run.err, "internal error"), std::vector<int>{25});
    EXPECT_EQ(run.text, "");
}

} // namespace
