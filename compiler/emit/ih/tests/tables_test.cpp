// The class-creation tables, the class-initialisation block and the
// NewClass function: parents, direct-init classes, metaclasses, the root
// classes, migrated methods and the class variables.
#include "ihtest.h"

namespace {

using ihtest::holds;
using ihtest::lacks;

// Each test declares classes through the fixture, emits one of them and checks fragments of its
// creation tables and NewClass function.
class Tables : public ihtest::IhEmit {};

// A class with no parents writes no parent array, and all parent and direct-init counts and
// pointers are 0. Its metaclass is stored in the init block at run time just before it is
// required.
TEST_F(Tables, ParentlessClassWithMetaclass) {
    Entry *meta = klass("M_Lone", {});
    Entry *lone = klass("Lone", {});
    this->meta(lone, meta);
    std::string t = emitText(lone);
    EXPECT_TRUE(lacks(t, "parentArray"));
    EXPECT_TRUE(holds(t, "\t0,\t/* numParents */\n\t0,\t/* parents */\n\t0,\t/* numDirectInitClasses */\n"
                         "\t0,\t/* directInitClasses */\n"));
    EXPECT_TRUE(holds(t, "\t(veqMethodTabPtr *)0,\t/* parentMtabs */\n"));
    EXPECT_TRUE(holds(t, "\tNULL,\t/* classMeta */\n"));
    EXPECT_TRUE(holds(t, "Lone_ClassInitBlock.classMeta= \n\t(VEQClass *)&M_LoneClassData.classObject;"
                         "\t/* classMeta */\n   /* require parents */\n   /* require metaclass */\n"
                         "   if (!_VEQCLASS_M_Lone) M_LoneNewClass(M_Lone_MajorVersion,M_Lone_MinorVersion);\n"
                         "   /* return new class */\n"
                         "   return veqBuildClass2( &Lone_ClassInitBlock, reqMajorVersion, reqMinorVersion );\n}\n\n"));
}

// The parent array is written with NULL entries and filled at run time with the addresses of the
// parents' class variables. NewClass requires every parent in declaration order and then the
// metaclass once.
TEST_F(Tables, MetaclassRequiredOnceAfterTheParents) {
    Entry *meta = klass("M_Both", {veqObject_});
    Entry *left = klass("Left", {veqObject_});
    Entry *right = klass("Right", {veqObject_});
    Entry *both = klass("Both", {left, right});
    this->meta(both, meta);
    std::string t = emitText(both);
    EXPECT_TRUE(holds(t, "static VEQClass * __veqC_Both_parentArray[] = {\n\tNULL,\n\tNULL,\n};\n"
                         "void * __veqC_Both_parentMtabs[2];\n\n"));
    EXPECT_TRUE(holds(t, "__veqC_Both_parentArray[0] = (VEQClass *)&_VEQCLASS_Left;\n"
                         "__veqC_Both_parentArray[1] = (VEQClass *)&_VEQCLASS_Right;\n"));
    EXPECT_TRUE(holds(t, "   /* require parents */\n"
                         "   if (!_VEQCLASS_Left) LeftNewClass(Left_MajorVersion,Left_MinorVersion);\n"
                         "   if (!_VEQCLASS_Right) RightNewClass(Right_MajorVersion,Right_MinorVersion);\n"
                         "   /* require metaclass */\n"
                         "   if (!_VEQCLASS_M_Both) M_BothNewClass(M_Both_MajorVersion,M_Both_MinorVersion);\n"
                         "   /* return new class */\n"));
    // Without abstractparents or directinitclasses, the direct-init classes are the parent array
    // itself, so no separate directinit array is written.
    EXPECT_TRUE(holds(t, "\t2,\t/* numDirectInitClasses */\n"
                         "\t(VEQClass**)__veqC_Both_parentArray,\t/* directInitClasses */\n"));
    EXPECT_TRUE(lacks(t, "directinitArray"));
}

// A class that is its own metaclass writes no "require metaclass" step. The expected text ends the
// CIB and follows it with a VEQClassCIB_Name macro.
TEST_F(Tables, RootClassesNeitherRequireTheirMetaclassNorHideTheirBlock) {
    Entry *cls = klass("VEQClass", {veqObject_});
    this->meta(cls, cls);
    std::string t = emitText(cls);
    EXPECT_TRUE(lacks(t, "require metaclass"));
    EXPECT_TRUE(holds(t, "};\t/* CIB */\n\n#define VEQClassCIB_Name VEQClass_ClassInitBlock\n\n"));
}

// Marking Left as an abstract parent removes it from the direct-init classes. Only Right remains,
// in a separate one-entry array filled at run time.
TEST_F(Tables, AbstractParentsNeedADirectInitArray) {
    Entry *left = klass("Left", {veqObject_});
    Entry *right = klass("Right", {veqObject_}, {}, {"Mod", "Right"});
    Entry *foo = klass("Foo", {left, right}, {{"abstractparents", "Left"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static VEQClass * __veqC_Foo_directinitArray[] = {\nNULL, \n\n};\n"));
    EXPECT_TRUE(holds(t, "\t1,\t/* numDirectInitClasses */\n"
                         "\t(VEQClass**)__veqC_Foo_directinitArray,\t/* directInitClasses */\n"));
    EXPECT_TRUE(holds(t, "__veqC_Foo_directinitArray[0] = (VEQClass *)&_VEQCLASS_Right;\n"));
    EXPECT_TRUE(holds(t, "\t0x2,\t/* inheritVars */\n"));
}

// Each name in directinitclasses is written as its own string with the space after the comma
// dropped. The count of registered ids goes up to 4. "Mod::Top" matches Top's scoped name and
// becomes _VEQCLASS_Mod_Top, while "Nowhere" matches no class and is emitted under its own name.
TEST_F(Tables, DirectInitClassesByModifier) {
    Entry *top = klass("Top", {veqObject_}, {}, {"Mod", "Top"});
    Entry *left = klass("Left", {top});
    Entry *foo = klass("Foo", {left}, {{"directinitclasses", "Mod::Top, Nowhere"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static char __veqC_Strings_Foo2[] = {\"Mod::Top\"}; /* directinitclass name */\n"
                         "static char __veqC_Strings_Foo3[] = {\"Nowhere\"}; /* directinitclass name */\n"));
    EXPECT_TRUE(holds(t, "\t4,\t/* numRegIds */\n"));
    EXPECT_TRUE(holds(t, "__veqC_Foo_directinitArray[0] = (VEQClass *)&_VEQCLASS_Mod_Top;\n"
                         "__veqC_Foo_directinitArray[1] = (VEQClass *)&_VEQCLASS_Nowhere;\n"));
    EXPECT_TRUE(holds(t, "\t2,\t/* numDirectInitClasses */\n"));
}

// moved migrates through a class modifier and other through an override modifier. The migrated
// table lists the two in that order, and kept, which has neither, is left out.
TEST_F(Tables, MigratedMethods) {
    Entry *base = klass("Base", {veqObject_});
    op(base, "moved", "void");
    Entry *other = op(base, "other", "void");
    op(base, "kept", "void");
    Entry *foo = klass("Foo", {base}, {{"moved", "migrate"}});
    override(foo, other, {{"migrate"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static char __veqC_Strings_Foo3[] = {\"moved\"}; /* migrated method name */\n"));
    EXPECT_TRUE(holds(t, "static veqMigratedMethod_t2 __veqC_Foo_migratedMethodsArray[] = {\n"
                         "\t{ &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_moved]), &(FooClassData.moved), 0} ,\n"
                         "\t{ &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_other]), &(FooClassData.other), 0} \n};\n\n"));
    EXPECT_TRUE(holds(t, "\t2,\t/* numMigratedMethods */\n\t__veqC_Foo_migratedMethodsArray,\t/* migrated methods */\n"));
}

// The double data member gives dataAlignment 8. The allocate and deallocate names from the
// modifiers are declared and then placed in the class variables table.
TEST_F(Tables, ClassVariablesAndFlags) {
    Entry *foo = klass("Foo", {veqObject_},
                       {{"abstractclass"}, {"dataaccess", "register"}, {"sharedmetadata"},
                        {"veqallocate", "fooAlloc"}, {"veqdeallocate", "fooFree"}});
    data(foo, "x", {}, "double");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "VEQ_Scope void * VEQLINK fooAlloc(VEQClass cls, size_t size);\n"
                         "VEQ_Scope void VEQLINK fooFree(void *addr, size_t size);\n"
                         "static veqClassVars1 __veqC_Foo_classVars1 = {\n\t1,\t\t/* layoutVersion */\n"
                         "\t(void *)NULL,\t/* extension */\n\tsizeof(FooData),\t/* dataSize */\n"
                         "\t8,\t\t/* type code dataAlignment */\n\t(veqMethodPtr)fooAlloc,\t/* classAllocate */\n"
                         "\t(veqMethodPtr)fooFree\t/* classDeallocate */\n};\n\n"));
    EXPECT_TRUE(holds(t, "\t0x24006,\t/* constFlags */\n"));
}

// functionprefix puts f_ in front of every function name in a row. The procedure proc is not
// counted among the new ND methods, so maxNDMethods is 2, and instead its pointer is stored
// straight into FooClassData when the class is created.
TEST_F(Tables, NewMethodTableRows) {
    Entry *foo = klass("Foo", {veqObject_}, {{"functionprefix", "f_"}});
    op(foo, "plain", "void");
    op(foo, "both", "void", {}, {{"init"}, {"nonstatic"}});
    op(foo, "proc", "void", {}, {{"procedure"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "veqMethodDefn __veqC_Foo_newNDMethodsArray[] = {\n"
                         "\t{  (0 | f_plain_veqHasMPlan), 0, (veqMToken)0, (veqMethodPtr)f_plain, \n"
                         "\t   0, (veqMethodPtr)f_plain_veqApplyStubValue, \n"
                         "\t   (veqMethodInfo *) f_plain_veqMethodInfoValue, &FooClassData.plain, 0, 1 },\n"
                         "\t{  (6 | f_both_veqHasMPlan), "));
    EXPECT_TRUE(holds(t, "\t2,\t/* maxNDMethods */\n\t__veqC_Foo_newNDMethodsArray,\t/* newNDMethods */\n"));
    EXPECT_TRUE(holds(t, "   FooClassData.proc = (veqMethodProc*)f_proc;\n"));
}

} // namespace
