// Special methods: the entry macros of assignments, initializers and the
// destructor, the ancestor macros with their "not available" comments and
// fast resolve forms, shadow classes, and the flags and tables they set.
#include "ihtest.h"

namespace {

using ihtest::holds;
using ihtest::lacks;
using ihtest::messages;

// Each test builds classes under the fixture's VEQObject, adds overrides, then matches fragments
// of the emitted text. SetUp adds the ten special methods to VEQObject so that overrides of them
// are recognised.
class Special : public ihtest::IhEmit {
  protected:
    void SetUp() override {
        IhEmit::SetUp();
        // Only veqDefaultInit and veqDestruct are kept in fields. The eight copy and assignment
        // methods are declared without keeping a pointer, so tests reach them through objectMethod
        // by name.
        defaultInit_ = op(veqObject_, "veqDefaultInit", "void", {arg("ctrl", "void*")});
        destruct_ = op(veqObject_, "veqDestruct", "void", {arg("doFree", "octet"), arg("ctrl", "void*")});
        for (const char *n : {"veqDefaultCopyInit", "veqDefaultConstCopyInit", "veqDefaultVCopyInit",
                              "veqDefaultConstVCopyInit", "veqDefaultAssign", "veqDefaultConstAssign",
                              "veqDefaultVAssign", "veqDefaultConstVAssign"})
            op(veqObject_, n, "void", {arg("ctrl", "void*"), arg("fromObj", "void*")});
    }
    // Does a linear search of VEQObject's method chain for an exact name and returns nullptr when
    // none matches. Tests pass the result straight to override, so the name must be one declared
    // in SetUp.
    Entry *objectMethod(const char *name) {
        for (Entry *m = veqObject_->u.cls.methods; m != nullptr; m = m->u.method.next)
            if (std::string(m->name) == name)
                return m;
        return nullptr;
    }
    Entry *defaultInit_ = nullptr;
    Entry *destruct_ = nullptr;
};

// Overriding only veqDefaultAssign writes the assignmentOp begin macro and ancestor macros for all
// four assignment variants. The non-virtual ones call through ctrl->info fields, and the V forms
// go through veqClassResolve.
TEST_F(Special, AssignmentAloneWithObjectAncestor) {
    Entry *foo = klass("Foo", {veqObject_});
    override(foo, objectMethod("veqDefaultAssign"));
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Special Method Support\n */\n\n/*\n * Macro for assignmentOp entry\n */\n"
                         "#define Foo_BeginAssignmentOp \\\n   if (!ctrl) { \\\n      ctrl = &globalCtrl;\\\n"
                         "      memcpy(ctrl,&((FooCClassData.parentMtab)->assignCtrl),sizeof(veqAssignCtrl)); \\\n"
                         "   } \\\n   myMask = ctrl->mask; \\\n"
                         "   ctrl->info = (veqAssignInfo*)(ctrl->infoSize + (char*)(ctrl->info)); \\\n"
                         "   ctrl->mask += 1;\n\n/*\n * Ancestor_AssignmentOp Macros\n */\n\n/* ...for VEQObject */\n"
                         "#define Foo_Assign_VEQObject_veqDefaultAssign(veqSelf, ctrl, fromObj) \\\n"
                         "   if (myMask[0]&1) \\\n      ((veqTD_VEQObject_veqDefaultAssign) \\\n"
                         "          ctrl->info->defaultNCArgAssign) \\\n"
                         "              ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define Foo_Assign_VEQObject_veqDefaultConstAssign(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultConstAssign) \\\n"
                         "           ctrl->info->defaultConstAssign) \\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define Foo_Assign_VEQObject_veqDefaultVAssign(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultVAssign) \\\n"
                         "           veqClassResolve(_VEQObject,_VEQMTOKEN_VEQObject(veqDefaultVAssign)))\\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define Foo_Assign_VEQObject_veqDefaultConstVAssign(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultConstVAssign) \\\n"
                         "           veqClassResolve(_VEQObject,_VEQMTOKEN_VEQObject(veqDefaultConstVAssign)))\\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"));
    // The special overrides table holds exactly one row. constFlags includes the 0x400 bit that
    // kSpecialFlags gives veqDefaultAssign.
    EXPECT_TRUE(holds(t, "static veqSpecialOverrides __veqC_Foo_specialOverridesArray[] = {\n"
                         "  {0, 0, (veqMethodPtr)veqDefaultAssign },\n};\n\n"));
    EXPECT_TRUE(holds(t, "\t0x60404,\t/* constFlags */\n"));
    // An assignment override writes no initializer section. Because veqDefaultAssign goes only
    // into the special table, no ordinary overrides array is written either.
    EXPECT_TRUE(lacks(t, "Ancestor_Init Macros"));
    EXPECT_TRUE(lacks(t, "Foo_overridesArray"));
}

// Base overrides nothing special, so for the three assignment variants Foo does not override, the
// expected text holds "not available" comments instead of macros.
TEST_F(Special, AncestorAssignmentsNotAvailable) {
    Entry *base = klass("Base", {veqObject_});
    Entry *foo = klass("Foo", {base});
    override(foo, objectMethod("veqDefaultAssign"));
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/* Foo_Assign_Base_veqDefaultConstAssign is not available */\n"
                         "/* Foo_Assign_Base_veqDefaultVAssignis not available */\n"
                         "/* Foo_Assign_Base_veqDefaultConstVAssign is not available */\n"));
    // Once Base overrides any one assignment variant, the expected text holds no "not available"
    // comment at all, not just none for that variant.
    override(base, objectMethod("veqDefaultConstVAssign"));
    t = emitText(foo);
    EXPECT_TRUE(lacks(t, "is not available"));
}

// Base introduces one initializer, make, and overrides Top's initializer setup. Foo overrides
// veqDefaultInit with the fast init style, so each ancestor macro is followed by a __VEQR_ resolve
// macro.
TEST_F(Special, DefaultInitAndAncestorInitializers) {
    Entry *top = klass("Top", {veqObject_});
    Entry *setup = op(top, "setup", "void", {arg("ctrl", "void*")}, {{"init"}});
    Entry *base = klass("Base", {top});
    op(base, "make", "void", {arg("ctrl", "void*"), arg("n", "long")}, {{"init"}});
    override(base, setup, {{"init"}});
    // This puts make in slot 0 of Base's release order, which is why its ancestor macro reads
    // BaseCClassData.parentMtab->resolvedInits[0].
    releaseOrder(base, {"make"});
    Entry *foo = klass("Foo", {base}, {{"initstyle", "fast"}});
    // Foo has instance data, and the expected begin macro sets veqThis from ctrl->info->dataOffset
    // before advancing ctrl->info.
    data(foo, "x");
    override(foo, defaultInit_);
    std::string t = emitText(foo);
    // Base's make is resolved through Base's resolvedInits table. setup was introduced by Top, so
    // it is looked up at run time by the string "Top::setup" through _veqFindSMethodOk. Its
    // typedef is Top's.
    EXPECT_TRUE(holds(t, "#define Foo_BeginInitializer_veqDefaultInit \\\n   if (!ctrl) { \\\n"
                         "      ctrl = &globalCtrl;\\\n"
                         "      memcpy(ctrl,&((FooCClassData.parentMtab)->initCtrl),sizeof(veqInitCtrl)); \\\n"
                         "   } \\\n   myMask = ctrl->mask; \\\n"
                         "   veqThis = (FooData*)((char*)veqSelf + ctrl->info->dataOffset);\\\n"
                         "   ctrl->info = (veqInitInfo*)(ctrl->infoSize + (char*)(ctrl->info)); \\\n"
                         "   ctrl->mask += 1;\n\n/*\n * Ancestor_Init Macros\n */\n"
                         "#define Foo_Init_Base_veqDefaultInit(veqSelf, ctrl) \\\n    if (myMask[0]&1) \\\n"
                         "       ((veqTD_VEQObject_veqDefaultInit) \\\n           ctrl->info->defaultInit) \\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl)\n"
                         "#define __VEQR_Base_veqDefaultInit \\\n\t((veqTD_VEQObject_veqDefaultInit)"
                         "veqClassResolve(_Base,_VEQMTOKEN_VEQObject(veqDefaultInit)))\n"
                         "#define Foo_Init_Base_make(veqSelf,ev, ctrl, n) \\\n    if (myMask[0]&1) \\\n"
                         "        ((veqTD_Base_make) \\\n(BaseCClassData.parentMtab->resolvedInits[0])) \\\n"
                         "\t\t(veqSelf,ev, ctrl, n)\n"
                         "static char *const veqIMN_Foo_Base_setup = (char *)\"Top::setup\";\n"
                         "#define Foo_Init_Base_setup(veqSelf,ev, ctrl) \\\n    if (myMask[0]&1) \\\n"
                         "        ((veqTD_Top_setup) \\\n              _veqFindSMethodOk(_Base,\\\n"
                         "                                (veqId)&veqIMN_Foo_Base_setup))\\\n"
                         "\t\t(veqSelf,ev, ctrl)\n"
                         "#define __VEQR_Base_make \\\n\t((veqTD_Base_make)veqClassResolve(_Base,_VEQMTOKEN_Base(make)))\n"
                         "#define __VEQR_Base_setup \\\n\t((veqTD_Top_setup)veqClassResolve(_Base,_VEQMTOKEN_Top(setup)))\n"));
    // constFlags includes 0x10, the kSpecialFlags bit of veqDefaultInit.
    EXPECT_TRUE(holds(t, "\t0x70014,\t/* constFlags */\n"));
}

// With no special overrides, the section heading is followed directly by the next section and the
// special overrides pointer is 0.
TEST_F(Special, NothingSpecialWritesNoAncestorMacros) {
    Entry *foo = klass("Foo", {veqObject_});
    op(foo, "plain", "void");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Special Method Support\n */\n\n/*\n * -- Routines and Structures"));
    EXPECT_TRUE(lacks(t, "Ancestor_Init Macros"));
    EXPECT_TRUE(holds(t, "\t0,\t/* special overrides */\n"));
}

// Under the fast init style each copy initializer macro is paired with a __VEQR_ macro. The
// non-const V variant resolves through VEQObjectClassData.veqDefaultVCopyInit rather than through
// ctrl->info.
TEST_F(Special, CopyInitializersWithFastResolveMacros) {
    Entry *foo = klass("Foo", {veqObject_}, {{"initstyle", "fast"}});
    override(foo, objectMethod("veqDefaultCopyInit"));
    override(foo, objectMethod("veqDefaultConstCopyInit"));
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Copy Initializer Macros\n */\n#define Foo_BeginInitializer_veqDefaultCopyInit \\\n"));
    EXPECT_TRUE(holds(t, "#define Foo_Init_VEQObject_veqDefaultCopyInit(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultCopyInit) \\\n"
                         "           ctrl->info->defaultNCArgCopyInit) \\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define __VEQR_VEQObject_veqDefaultCopyInit \\\n\t((veqTD_VEQObject_veqDefaultCopyInit)"
                         "veqClassResolve(_VEQObject,_VEQMTOKEN_VEQObject(veqDefaultCopyInit)))\n"
                         "#define Foo_Init_VEQObject_veqDefaultConstCopyInit(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultConstCopyInit) \\\n"
                         "           ctrl->info->defaultConstCopyInit) \\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define __VEQR_VEQObject_veqDefaultConstCopyInit \\\n"
                         "\t((veqTD_VEQObject_veqDefaultConstCopyInit)"
                         "veqClassResolve(_VEQObject,_VEQMTOKEN_VEQObject(veqDefaultConstCopyInit)))\n"
                         "#define Foo_Init_VEQObject_veqDefaultVCopyInit(veqSelf, ctrl, fromObj) \\\n"
                         "    if (myMask[0]&1) \\\n       ((veqTD_VEQObject_veqDefaultVCopyInit) \\\n"
                         "           veqClassResolve(_VEQObject,VEQObjectClassData.veqDefaultVCopyInit))\\\n"
                         "               ((VEQObject )((void *) veqSelf), ctrl, (VEQObject )((void *) fromObj))\n"
                         "#define __VEQR_VEQObject_veqDefaultVCopyInit \\\n\t((veqTD_VEQObject_veqDefaultVCopyInit)"
                         "veqClassResolve(_VEQObject,_VEQMTOKEN_VEQObject(veqDefaultVCopyInit)))\n"));
    // Each overridden copy initializer gets its own begin macro, in the order the overrides were
    // added, and the special table rows keep that order.
    EXPECT_TRUE(holds(t, "#define Foo_BeginInitializer_veqDefaultConstCopyInit \\\n"));
    EXPECT_TRUE(lacks(t, "Ancestor_Init Macros"));
    EXPECT_TRUE(holds(t, "  {0, 0, (veqMethodPtr)veqDefaultCopyInit },\n"
                         "  {0, 0, (veqMethodPtr)veqDefaultConstCopyInit },\n};\n"));
}

// Base is an ancestor that overrides nothing special. Foo gets a real macro only for the copy
// initializer it overrides itself. Each other copy variant is written as a pair of "not available"
// comments, one for the ancestor macro and one for the __VEQR_ form.
TEST_F(Special, CopyGroupsOfAnAncestorWithoutOverrides) {
    Entry *base = klass("Base", {veqObject_});
    Entry *foo = klass("Foo", {base});
    override(foo, objectMethod("veqDefaultCopyInit"));
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "#define Foo_Init_Base_veqDefaultCopyInit(veqSelf, ctrl, fromObj) \\\n"));
    EXPECT_TRUE(holds(t, "/* Foo_Init_Base_veqDefaultConstCopyInit is not available */\n"
                         "/* __VEQR_Base_veqDefaultConstCopyInit is not available */\n"
                         "/* Foo_Init_Base_veqDefaultVCopyInit is not available */\n"
                         "/* __VEQR_Base_veqDefaultVCopyInit is not available */\n"
                         "/* Foo_Init_Base_veqDefaultConstVCopyInit is not available */\n"
                         "/* __VEQR_Base_veqDefaultConstVCopyInit is not available */\n"));
}

// Foo has two parents. The expected end macro advances ctrl->mask by 2, destroys Right before Left
// with doFree 0, and frees the object only when the caller's doFree is set.
TEST_F(Special, DestructorOverTwoAncestors) {
    Entry *left = klass("Left", {veqObject_});
    Entry *right = klass("Right", {veqObject_});
    Entry *foo = klass("Foo", {left, right}, {{"initstyle", "fast"}});
    data(foo, "x");
    override(foo, destruct_);
    std::string t = emitText(foo);
    // Left's DeInit macro tests myMask[1] and Right's tests myMask[0], so the mask slots run
    // opposite to the parent order.
    EXPECT_TRUE(holds(t, "/*\n * veqDestruct Macros\n */\n#define Foo_BeginDestructor \\\n   if (!ctrl) { \\\n"
                         "      ctrl = &globalCtrl;\\\n"
                         "      memcpy(ctrl,&((FooCClassData.parentMtab)->destructCtrl),sizeof(veqDestructCtrl)); \\\n"
                         "   } \\\n   veqThis = (FooDataPtr)((char*)veqSelf + ctrl->info->dataOffset);\\\n"
                         "   myMask = ctrl->mask; \n#define Foo_EndDestructor \\\n"
                         "   ctrl->info = (veqDestructInfo*)(ctrl->infoSize + (char*)(ctrl->info)); \\\n"
                         "   ctrl->mask += 2; \\\n   Foo_DeInit_Right_veqDestruct(veqSelf,0,ctrl); \\\n"
                         "   Foo_DeInit_Left_veqDestruct(veqSelf,0,ctrl); \\\n"
                         "   if (doFree) _veqDeallocate((VEQClass)((void*)_Foo),(veqToken)veqSelf);\n"
                         "#define Foo_DeInit_Left_veqDestruct(veqSelf, doFree, ctrl) \\\n    if (myMask[1]&1) \\\n"
                         "       ((veqTD_VEQObject_veqDestruct) \\\n           ctrl->info->defaultDestruct) \\\n"
                         "               ((VEQObject )((void *) veqSelf), 0, ctrl)\n"
                         "#define __VEQR_Left_veqDestruct \\\n\t((veqTD_VEQObject_veqDestruct)"
                         "veqClassResolve(_Left,_VEQMTOKEN_VEQObject(veqDestruct)))\n"
                         "#define Foo_DeInit_Right_veqDestruct(veqSelf, doFree, ctrl) \\\n    if (myMask[0]&1) \\\n"));
    EXPECT_TRUE(holds(t, "  {0, 0, (veqMethodPtr)veqDestruct },\n"));
}

// The release order lists build before make, the reverse of declaration. The begin macros, the
// symbols array and resolvedInits all follow that order.
TEST_F(Special, NewInitializersInReleaseOrder) {
    Entry *foo = klass("Foo", {veqObject_});
    op(foo, "make", "void", {arg("ctrl", "void*")}, {{"init"}});
    op(foo, "build", "void", {arg("c2", "void*")}, {{"init"}});
    releaseOrder(foo, {"build", "make"});
    std::string t = emitText(foo);
    // The begin macro uses the initializer's own first argument name, here c2, as the control
    // pointer rather than a fixed name ctrl.
    EXPECT_TRUE(holds(t, "/*\n * Newly Introduced Initializer Macros\n */\n#define Foo_BeginInitializer_build \\\n"
                         "   if (!c2) { \\\n"));
    EXPECT_TRUE(holds(t, "   c2->mask += 1;\n#define Foo_BeginInitializer_make \\\n"));
    EXPECT_TRUE(holds(t, "/*\n * Ancestor_Init Macros\n */\n#define Foo_Init_VEQObject_veqDefaultInit(veqSelf, ctrl)"));
    EXPECT_TRUE(holds(t, "static veqInitSymbols __veqC_Foo_newInitializerSymbolsArray[] = {\n"
                         "  { &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_build]),\n    0, 0   },\n"
                         "  { &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_make]),\n    0, 0   }\n};\n\n"));
    // resolvedInits is sized by the number of newly introduced initializers, here 2.
    EXPECT_TRUE(holds(t, "static veqMethodProc * __veqC_Foo_resolvedInits[2];\n"));
    EXPECT_TRUE(holds(t, "\t2,\t/* numNewInitializers */\n\t__veqC_Foo_newInitializerSymbolsArray,"
                         "\t/* newInitializerSymbols */\n"));
    EXPECT_TRUE(holds(t, "\t__veqC_Foo_resolvedInits,\t/* resolvedInits */\n"));
    EXPECT_TRUE(holds(t, "\t{  (4 | make_veqHasMPlan), "));
}

// The class modifier "other" with "init,migrate" makes the plain override of other an initializer
// as well. It gets a begin macro, but only setup is listed among the overridden initializer
// symbols, so the count is 1.
TEST_F(Special, InitializerOverridesOfOtherClasses) {
    Entry *top = klass("Top", {veqObject_});
    Entry *setup = op(top, "setup", "void", {arg("ctrl", "void*")}, {{"init"}});
    Entry *other = op(top, "other", "void", {arg("oc", "void*")});
    Entry *foo = klass("Foo", {top}, {{"other", "init,migrate"}});
    override(foo, setup, {{"init"}});
    override(foo, other);
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * Macros for (non-VEQObject) initializer overrides\n */\n"
                         "#define Foo_BeginInitializer_setup \\\n"));
    EXPECT_TRUE(holds(t, "#define Foo_BeginInitializer_other \\\n"));
    EXPECT_TRUE(holds(t, "static veqInitSymbols __veqC_Foo_ovInitializerSymbolsArray[] = {\n"
                         "  { &(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_setup]),\n    0, 0   }\n};\n\n"));
    EXPECT_TRUE(holds(t, "\t1,\t/* numOvInitializers */\n"));
}

// Foo shadows Base, which is itself a shadow, and overrides only the head of Base's method list,
// make. The emitter reports two errors, both with message code 33, and still writes text.
TEST_F(Special, ShadowClassMustOverrideTheInitializers) {
    Entry *base = klass("Base", {veqObject_}, {{"shadow", "VEQObject"}});
    op(base, "make", "void", {arg("ctrl", "void*")}, {{"init"}});
    op(base, "build", "void", {arg("ctrl", "void*")}, {{"init"}});
    Entry *foo = klass("Foo", {base}, {{"shadow", "Base"}});
    override(foo, defaultInit_);
    override(foo, base->u.cls.methods, {{"init"}});
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.out, "error -- class Foo cannot shadow the shadow class Base\n"
                       "error -- shadow class Foo must override parent initializer Base::build\n");
    EXPECT_EQ(messages(run.err), (std::vector<int>{33, 33}));
    EXPECT_TRUE(holds(run.text, "static char *const veqIMN_Foo_Base_make = (char *)\"Base::make\";\n"));
    // For a shadow class the initializer macro finds make through Foo's first direct-init class at
    // run time, not through Base's class object.
    EXPECT_TRUE(holds(run.text, "        ((veqTD_Base_make) \\\n"
                                "              _veqFindSMethodOk(__get_veqDirectInitClasses(_Foo)._buffer[0],\\\n"
                                "                                (veqId)&veqIMN_Foo_Base_make))\\\n"));
}

} // namespace
