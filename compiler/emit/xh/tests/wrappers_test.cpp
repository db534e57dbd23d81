// The members of the C++ wrapper class in each mode: inherited wrappers,
// va_list and varargs forms, chkexcept, nothunks, procedures, copies,
// constructors, name lookup; and hand-made cases the front end refuses.
#include "xhtest.h"

#include "idlfixture.h"
#include "support.h"

#include <cstring>

namespace {

namespace fs = std::filesystem;
using xhtest::holds;
using xhtest::Outcome;

// Fixture for tests that run the real compiler over fixture IDL or inline IDL. It reads the
// generated headers back out of the scratch directory and, for most tests, passes them through g++
// as well.
class Wrappers : public xhtest::Scratch {
protected:
    // The binding of a fixture of the h emitter, of the ih emitter or of
    // this one, compiled with the options.
    std::string binding(const char *fixtureDir, const std::string &stem, const std::string &options = "") {
        // EXPECT rather than ASSERT, so a failed compile is reported with the compiler's output
        // and the test goes on to check whatever text is read back.
        Outcome made = compile(fs::path(fixtureDir) / (stem + ".idl"), "xh", options);
        EXPECT_EQ(made.status, 0) << made.output;
        return generated(stem + ".xh");
    }
    // The part of text from the guard of the class on.
    static std::string classPart(const std::string &text, const std::string &cls) {
        // The cut runs from the class's guard to the end of the file, so later classes of the same
        // header are included too. If the guard is absent the result is empty, and every holds
        // check on it fails and shows the empty text.
        size_t at = text.find("#ifndef VEQ_" + cls + "_xh");
        return at == std::string::npos ? std::string() : text.substr(at);
    }
};

// One row per -m option; each flag says whether Bottom's part of diamond.xh should wrap one group
// of inherited methods.
struct ModeCase {
    const char *options;
    bool plain;   // a method reached through one parent: goLeft
    bool twice;   // a method reached through both parents: up, veqFree
    bool special; // veqDefaultAssign
};

// Which inherited methods the class wraps again, by mode.
TEST_F(Wrappers, InheritedMethodsAreWrappedByMode) {
    // Trace of the rows: by default all three groups are wrapped. With nocfront, goLeft (reached
    // through one parent only) loses its wrapper, but up and veqFree keep theirs. With
    // noreintroduce, only veqDefaultAssign is still wrapped.
    const ModeCase cases[] = {
        {"", true, true, true},
        {"-m nocfront", false, true, true},
        {"-m noreintroduce", false, false, true},
    };
    for (const ModeCase &c : cases) {
        // Each pass recompiles diamond.idl with that row's options and overwrites diamond.xh in
        // the scratch directory, so the compileCxx at the end of the pass checks this mode's
        // output.
        std::string bottom = classPart(binding(H_FIXTURE_DIR, "diamond", c.options), "Bottom");
        // Labels later failures with the mode string; the default mode shows as an empty label.
        SCOPED_TRACE(c.options);
        // The comment marker and the typedef name for goLeft must come and go together; checking
        // both catches a wrapper emitted without its typedef, or the reverse.
        EXPECT_EQ(bottom.find("/* method: goLeft */") != std::string::npos, c.plain);
        EXPECT_EQ(bottom.find("veqTP_Bottom_goLeft") != std::string::npos, c.plain);
        EXPECT_EQ(bottom.find("/* method: up */") != std::string::npos, c.twice);
        EXPECT_EQ(bottom.find("/* method: veqFree */") != std::string::npos, c.twice);
        EXPECT_EQ(bottom.find("/* method: veqDefaultAssign */") != std::string::npos, c.special);
        // Derived from the first parent only; the second is a conversion,
        // and what only it brings is wrapped in every mode.
        EXPECT_TRUE(holds(bottom, "class Bottom : public Left\n{"));
        // The conversion casts through void*, so Bottom seen as Right has the object's own address
        // rather than an offset one.
        EXPECT_TRUE(holds(bottom, "Right *veqAs_Right()\n{\n   return (Right*)(void*)this;\n}\n\n"));
        EXPECT_TRUE(holds(bottom, "/* method: goRight */"));
        EXPECT_TRUE(holds(bottom, "veqTP_Bottom_goRight"));
        // Only syntax is checked (see compileCxx): the header must parse and type-check on its own
        // in this mode.
        EXPECT_EQ(compileCxx({"diamond.xh"}).status, 0);
    }
}

TEST_F(Wrappers, AnInheritedWrapperCallsThroughTheIntroducersToken) {
    std::string bottom = classPart(binding(H_FIXTURE_DIR, "diamond"), "Bottom");
    EXPECT_TRUE(holds(bottom, "/*\n * -- Typedefs for Reintroduced Wrapper Methods\n */\n"));
    // The typedef takes Bottom* as its receiver, even though up is introduced higher in the
    // hierarchy.
    EXPECT_TRUE(holds(bottom, "typedef void   VEQLINK veqTP_Bottom_up(Bottom *veqSelf, Environment *ev);\n"
                              "typedef veqTP_Bottom_up *veqTD_Bottom_up;\n"));
    // The special methods return the class itself.
    EXPECT_TRUE(holds(bottom, "typedef Bottom*   VEQLINK veqTP_Bottom_veqDefaultAssign(Bottom *veqSelf, \n"));
    EXPECT_TRUE(holds(bottom, "/*\n * Reintroduce inherited methods\n */\n"));
    // The wrapper tests the object against Top, the class that introduces up, and calls through
    // Top's class-data slot, passing this cast to Bottom*.
    EXPECT_TRUE(holds(bottom, "\n/* method: up */\nvoid   up(Environment *ev)\n{\n   \t(\n"
                              "\t VEQ_TestCls(this,_VEQCLASS_Top),\n"
                              "\t ((veqTD_Bottom_up)(TopClassData.up))(((Bottom *)((void *)this)), ev)\n\t);\n}\n\n"));
    // veqDefaultAssign is tested against VEQObject, its introducer, and its wrapper returns the
    // call's result.
    EXPECT_TRUE(holds(bottom, "\n/* method: veqDefaultAssign */\nBottom*  veqDefaultAssign(\n\t\tveqAssignCtrl* ctrl, \n"
                              "\t\tVEQObject* fromObj)\n{\n   return \t(\n"
                              "\t VEQ_TestCls(this,_VEQCLASS_VEQObject),\n"));
}

TEST_F(Wrappers, AVarargsMethodHasAVaListMemberAndAVarargsMember) {
    std::string calls = binding(H_FIXTURE_DIR, "calls");
    // The call expression shared by both forms; it passes ap, so the varargs form must build ap
    // before reaching it.
    const std::string call = "\t(\n\t VEQ_TestCls(this,_VEQCLASS_Calls),\n"
                             "\t ((veqTD_Calls_sum)(CallsClassData.sum))(((Calls *)((void *)this)), ev,count,ap)\n\t);\n";
    // The va_list form gets the class-prefixed name Calls_sum and returns the call directly.
    const std::string vaListForm = "\n/* va_list method: sum */\n\n/* the va_list invocation form */\n"
                                   "long   Calls_sum(Environment *ev, \n\t\tlong count, \n\t\tva_list ap)\n{   return " +
                                   call + "}\n\n";
    // The varargs form starts ap from count, the last named parameter. It keeps the result in
    // __veqResult so that va_end can run before the return.
    EXPECT_TRUE(holds(calls, vaListForm + "/* the varargs invocation form */\n"
                                          "long   sum(Environment *ev, \n\t\tlong count, \n\t\t...)\n{\n"
                                          "   va_list ap;\n   va_start(ap, count);\n   long __veqResult = \n      " +
                                          call + "   va_end(ap);\n   return __veqResult;\n}\n\n"));
    // With novarargs, the va_list form is followed directly by find's wrapper, which shows that no
    // varargs sum member was written.
    std::string novarargs = binding(H_FIXTURE_DIR, "calls", "-m novarargs");
    EXPECT_TRUE(holds(novarargs, vaListForm + "\n/* method: find */\n"));
    // This compiles the novarargs calls.xh, the last one generated.
    EXPECT_EQ(compileCxx({"calls.xh"}).status, 0);
}

TEST_F(Wrappers, ChkexceptChecksTheEnvironmentAfterTheCall) {
    std::string calls = binding(H_FIXTURE_DIR, "calls", "-m chkexcept");
    const std::string add = "\t(\n\t VEQ_TestCls(this,_VEQCLASS_Calls),\n"
                            "\t ((veqTD_Calls_add)(CallsClassData.add))(((Calls *)((void *)this)), ev,a,b)\n\t);\n";
    // The method's IDL comment sits inside the body ahead of the #ifdef. With VEQCHKEXCEPT
    // defined, the result is kept and ev->_major is checked; without it, the call is returned
    // directly.
    EXPECT_TRUE(holds(calls, "\t\tlong b)\n{\n/*\n *  Adds two numbers.\n */\n#ifdef VEQCHKEXCEPT\n"
                             "   long __veqResult = \n      " +
                                 add +
                                 "   if ( ev->_major != NO_EXCEPTION )\n      VEQCHKEXCEPT;\n   return __veqResult;\n"
                                 "#else\n   return " +
                                 add + "#endif\n}\n\n"));
    // A void method has no result to keep, so the check simply follows the call.
    EXPECT_TRUE(holds(calls, "void   ping(Environment *ev)\n{\n   \t(\n\t VEQ_TestCls(this,_VEQCLASS_Calls),\n"
                             "\t ((veqTD_Calls_ping)(CallsClassData.ping))(((Calls *)((void *)this)), ev)\n\t);\n"
                             "#ifdef VEQCHKEXCEPT\n   if ( ev->_major != NO_EXCEPTION )\n      VEQCHKEXCEPT;\n"
                             "#endif\n}\n\n"));
    // In the varargs form the check comes after va_end, so the list is always ended before
    // VEQCHKEXCEPT runs.
    EXPECT_TRUE(holds(calls, "   va_end(ap);\n#ifdef VEQCHKEXCEPT\n   if ( ev->_major != NO_EXCEPTION )\n"
                             "      VEQCHKEXCEPT;\n#endif\n   return __veqResult;\n}\n\n"));
    // The va_list form's check starts on a line of its own.
    EXPECT_TRUE(holds(calls, "\t\tva_list ap)\n{\n#ifdef VEQCHKEXCEPT\n   long __veqResult = \n      \t(\n"));
    // The root's methods take no Environment: no check.
    std::string free = calls.substr(calls.find("/* method: veqFree */"));
    // veqFree's body must end before the next VEQCHKEXCEPT, so its wrapper holds no check. If no
    // check follows at all, find returns npos, which is the largest value, and the comparison
    // still holds.
    EXPECT_LT(free.find("}\n\n"), free.find("VEQCHKEXCEPT"));
    // Compiled both without and with the macro. The backslash keeps "throw 1" as one shell word,
    // so the check becomes a throw expression in both wrapper shapes.
    for (const char *defined : {"", "-DVEQCHKEXCEPT=throw\\ 1"})
        EXPECT_EQ(compileCxx({"calls.xh"}, defined).status, 0) << defined;
}

// A procedure with "noenv" passes a context but no Environment to check.
TEST_F(Wrappers, ChkexceptNeedsTheEnvironment) {
    // compileSource writes this as t.idl after the root include. The procedure takes a context
    // but, being noenv, no Environment.
    Outcome made = compileSource("interface Finder : VEQObject {\n  string look(in long x) context (\"a.b\");\n"
                                 "  implementation { look: procedure, noenv; };\n};\n",
                                 "xh", "-m chkexcept");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string text = generated("t.xh");
    // The procedure is a static member that passes veqSelf and then ctx; with no Environment to
    // test, no chkexcept check is written.
    EXPECT_TRUE(holds(text, "\n/* noenv  procedure: look */\nstatic string   look(Finder *veqSelf,  Context *ctx, \n"
                            "\t\tlong x)\n{\n   return  ((veqTD_Finder_look)FinderClassData.look)"
                            "(((Finder *)((void *)veqSelf)), ctx,x);\n}\n\n"));
    EXPECT_EQ(compileCxx({"t.xh"}, "-DVEQCHKEXCEPT=throw\\ 1").status, 0);
}

// The copy fixture's wrapper frees its copied arguments first, then checks the Environment, then
// returns the result it kept.
TEST_F(Wrappers, ChkexceptWithCopiesReturnsTheKeptResult) {
    std::string copy = binding(H_FIXTURE_DIR, "copy", "-m chkexcept");
    EXPECT_TRUE(holds(copy, "\n    /* free args passed by value */\n#ifdef VEQCHKEXCEPT\n"
                            "   if ( ev->_major != NO_EXCEPTION )\n      VEQCHKEXCEPT;\n#endif\n\n"
                            "    return __veqResult;\n}\n\n"));
    EXPECT_EQ(compileCxx({"copy.xh"}, "-DVEQCHKEXCEPT=throw\\ 1").status, 0);
}

// nothunks: instead of reading a class-data slot, each wrapper resolves the method token against
// the object at the time of the call.
TEST_F(Wrappers, NothunksResolvesTheTokenForTheObject) {
    std::string calls = binding(H_FIXTURE_DIR, "calls", "-m nothunks");
    EXPECT_TRUE(holds(calls, "\t ((veqTD_Calls_add)veqResolve((VEQObject *)((void *)this), _VEQMTOKEN_Calls(add)))"
                             "(((Calls *)((void *)this)), ev,a,b)\n"));
    // The inherited veqFree resolves VEQObject's token, the token of the class that introduces it.
    EXPECT_TRUE(holds(calls, "\t ((veqTD_Calls_veqFree)veqResolve((VEQObject *)((void *)this), "
                             "_VEQMTOKEN_VEQObject(veqFree)))(((Calls *)((void *)this)))\n"));
    EXPECT_EQ(compileCxx({"calls.xh"}).status, 0);
}

// This test and the next use the xh emitter's own fixture, wrappers.idl.
TEST_F(Wrappers, ProceduresAreStaticMembersCallingTheirSlot) {
    std::string tools = classPart(binding(XH_FIXTURE_DIR, "wrappers"), "Tools");
    // A procedure wrapper is static, takes its receiver as an explicit veqSelf, and calls the slot
    // without a VEQ_TestCls test.
    EXPECT_TRUE(holds(tools, "\n/* procedure: direct */\nstatic long   direct(Tools *veqSelf, Environment *ev, \n"
                             "\t\tlong n)\n{\n"
                             "   return  ((veqTD_Tools_direct)ToolsClassData.direct)(((Tools *)((void *)veqSelf)), ev,n);"
                             "\n}\n\n"));
    // A noself procedure has no receiver at all, so the argument list starts with ev, leaving a
    // blank after the opening parenthesis.
    EXPECT_TRUE(holds(tools, "\n/* noself procedure: bare */\nstatic void   bare(Environment *ev, \n\t\tlong n)\n{\n"
                             "    ((veqTD_Tools_bare)ToolsClassData.bare)( ev,n);\n}\n\n"));
    // The receiver is also dropped from the typedef itself, not just from the wrapper.
    EXPECT_TRUE(holds(tools, "typedef void   VEQLINK veqTP_Tools_bare(Environment *ev, \n\t\tlong n);\n"));
}

TEST_F(Wrappers, ArgumentsPassedByCopyAreCopiedAroundTheCall) {
    std::string tools = classPart(binding(XH_FIXTURE_DIR, "wrappers"), "Tools");
    // The object argument s is copied with its class's copy constructor and deleted after the
    // call. The struct size is copied by value and its address is passed. The result is kept
    // across the cleanup.
    EXPECT_TRUE(holds(tools, "\n/* method: measure */\nlong   measure(Environment *ev, \n\t\tShape* s, \n\t\tSize* size)\n"
                             "{\n    long __veqResult;\n    Shape *__veqcopyof_s = new Shape(s);\n"
                             "    Size __veqcopyof_size = *size;\n\n    __veqResult = \n    \t(\n"
                             "\t VEQ_TestCls(this,_VEQCLASS_Tools),\n\t ((veqTD_Tools_measure)(ToolsClassData.measure))"
                             "(((Tools *)((void *)this)), ev,__veqcopyof_s,&__veqcopyof_size)\n\t);\n\n"
                             "    /* free args passed by value */\n    delete __veqcopyof_s;\n\n"
                             "    return __veqResult;\n}\n\n"));
}

TEST_F(Wrappers, InitializersBecomeConstructors) {
    std::string wrappers = binding(XH_FIXTURE_DIR, "wrappers");
    // Only the control argument: a constructor taking the Environment.
    EXPECT_TRUE(holds(classPart(wrappers, "Tools"), "\nTools(Environment *ev) \n{\n   make(ev,0);\n}\n\n"));
    // OIDL call style: the arguments after the control argument, no Environment.
    EXPECT_TRUE(holds(classPart(wrappers, "Plain"), "\nPlain(long first) \n{\n   start(0,first);\n}\n\n"));
    // init.idl's two initializers give two constructors, in declaration order. Each forwards its
    // arguments after a zero control argument.
    EXPECT_TRUE(holds(binding(H_FIXTURE_DIR, "init"),
                      "\nCounter(Environment *ev,long start,long step) \n{\n   withStart(ev,0,start,step);\n}\n\n"
                      "Counter(Environment *ev) \n{\n   plain(ev,0);\n}\n\n"));
    // The fixed constructors: default and copy through the kernel's initializers.
    EXPECT_TRUE(holds(wrappers, "Tools()\n{\n   if (*(void**)this != (ToolsCClassData.parentMtab)->mtab)\n"
                                "      return;\n   ((VEQObject*)((void*)this))->veqDefaultInit(0);\n}\n\n"
                                "Tools(Tools* fromObj)\n{\n"
                                "   if (*(void**)this != (ToolsCClassData.parentMtab)->mtab)\n      return;\n"
                                "   ((VEQObject*)((void*)this))->veqDefaultCopyInit(0,((VEQObject*)((void*)fromObj)));\n"
                                "}\n\n"));
}

TEST_F(Wrappers, NameLookupMethodsAreReachedByName) {
    std::string calls = binding(H_FIXTURE_DIR, "calls");
    // The veqLUM_find guard keeps a second header's lookup of the same name from defining the id
    // twice. The macro finds the method by name in the object's class and casts it to Calls'
    // typedef.
    EXPECT_TRUE(holds(calls, "/*\n * Type Independent (name lookup) Method Invocation Support\n */\n\n"
                             "#ifndef veqLUM_find\n#define veqLUM_find\nstatic char *veqLMN_find = \"find\";\n"
                             "static veqId veqLId_find = &veqLMN_find;\n#define Calls_lookup_find(veqSelf,ev,key) \\\n"
                             "    ((( veqTD_Calls_find ) \\\n"
                             "\tVEQ_GetClass(veqSelf)->veqLookupMethod(veqLId_find)) \\\n"
                             "\t    ((Calls*)veqSelf,ev,key))\n#define lookup_find Calls_lookup_find\n#endif\n\n"));
    std::string tools = classPart(binding(XH_FIXTURE_DIR, "wrappers"), "Tools");
    // The varargs function names its va_list as the method does.
    EXPECT_TRUE(holds(tools, "/* The va_list invocation form */\n#define Tools_lookup_report(veqSelf,ev,format,args) \\\n"
                             "    ((( veqTD_Tools_report ) \\\n"
                             "\tVEQ_GetClass(veqSelf)->veqLookupMethod(veqLId_report)) \\\n"
                             "\t    ((Tools*)veqSelf,ev,format,args))\n/* The varargs invocation form */\n"
                             "static void  VEQLINK lookup_report(VEQObject *veqSelf, Environment *ev,\n"
                             "\t\tstring format,\n\t\t...)\n{\n   va_list args;\n   va_start(args, format);\n"
                             "   (((veqTD_Tools_report ) \\\n"
                             "\tveqSelf->veqGetClass()->veqLookupMethod(veqLId_report)) \\\n"
                             "\t    ((Tools *)veqSelf,ev,format,args));\n   va_end(args);\n}\n#endif\n\n"));
    // Both headers in one translation unit, so their name-lookup blocks must coexist.
    EXPECT_EQ(compileCxx({"wrappers.xh", "calls.xh"}).status, 0);
}

// Client code calls through the members the bindings declare.
TEST_F(Wrappers, ClientCodeCompiles) {
    // One compiler run per fixture; every header must exist before use.cpp is compiled.
    for (const char *stem : {"calls", "copy", "init"})
        ASSERT_EQ(compile(fs::path(H_FIXTURE_DIR) / (std::string(stem) + ".idl"), "xh").status, 0) << stem;
    ASSERT_EQ(compile(fs::path(XH_FIXTURE_DIR) / "wrappers.idl", "xh").status, 0);
    // XH_FIXTURE_DIR must be a string literal, since it is joined to "/use.cpp" by literal
    // concatenation.
    Outcome compiled = compileCxx({"calls.xh", "copy.xh", "init.xh", "wrappers.xh", XH_FIXTURE_DIR "/use.cpp"});
    EXPECT_EQ(compiled.status, 0) << compiled.output;
}

// ---- classes made by hand ----

// The front end refuses a method whose only parameter is its va_list and
// lets the checks refuse names that match no inherited method; these go
// through the plug-in directly.
class HandMade : public emittest::Compile {
protected:
    // Sets up the global compiler state that the plug-in reads: the IDL call-style parse option,
    // addstar on, and an output prefix inside a fresh directory.
    void SetUp() override {
        emittest::Compile::SetUp();
        // Class-level callstyle modifiers can still override this per class, as
        // WithoutANamedParameterThereIsNoVarargsMember shows.
        veqtg_f.parseOptions |= VEQT_PARSE_IDLCALL;
        // OidlInputAndAMissingAddstarWriteNothing shows that with this at 0 the plug-in reports a
        // message and writes no file.
        veqtaddstar = 1;
        char pattern[] = "/tmp/xhhandXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The prefix ends in "t.", so the header lands at dir_/t.xh, where emit reads it.
        std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s/t.", dir_.c_str());
        root_ = cls("VEQObject");
        // The root declares the OIDL call style.
        idlfix::modifier(root_, "callstyle", "oidl");
    }
    void TearDown() override {
        // The directory is removed before the base fixture tears down the compiler state.
        fs::remove_all(dir_);
        emittest::Compile::TearDown();
    }
    // Every class gets the file stem t, so whichever class is emitted, the output goes to the same
    // file.
    static Entry *cls(const char *name, std::initializer_list<Entry *> parents = {}) {
        Entry *c = emittest::iface(name, parents);
        idlfix::modifier(c, "filestem", "t");
        return c;
    }
    // A method of owner whose only argument is the va_list ap.
    static Entry *vaOnly(Entry *owner, const char *name) {
        // va_list is declared as a typedef of void*; both the statement and the name are marked
        // impctx.
        Entry *vaList = idlfix::typedefName("va_list", idlfix::scope({"va_list"}));
        Entry *statement = idlfix::typedefOf(idlfix::builtin("void*"), {vaList});
        idlfix::modifier(statement, "impctx");
        idlfix::modifier(vaList, "impctx");
        Entry *ap = idlfix::argument("ap", vaList, nullptr, 1);
        // Links ap back to its typedef.
        veqtsetTypeDefn(vaList, ap, nullptr, ap);
        // Setting isVaList on the argument is what method copies to the method.
        ap->u.decl.isVaList = 1;
        return method(owner, name, {ap});
    }
    static Entry *method(Entry *owner, const char *name, std::initializer_list<Entry *> args) {
        Entry *m = idlfix::method(name, owner, idlfix::builtin("long"), args);
        std::string parameters;
        for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
            parameters += (parameters.empty() ? "" : ", ") + std::string(a->u.decl.declText);
            // The flag is overwritten on each pass, so the method takes it from its last argument;
            // for vaOnly that is ap.
            m->u.method.isVaList = a->u.decl.isVaList;
        }
        m->u.method.returnText = veqtuniqString(veqtstab->arena, "long");
        // The declaration text is rebuilt from the arguments' own texts, for example "long
        // scan(<ap's text>)".
        m->u.method.declText = veqtuniqFmt(veqtstab->arena, "long %s(%s)", name, parameters.c_str());
        m->line = 7;
        return m;
    }
    std::string emit(Entry *c) {
        // Any message fails the test, but the file is still read, so the holds checks show what
        // was written.
        std::string err = emittest::runPlugin(XH_PLUGIN, c);
        EXPECT_TRUE(messages(err).empty()) << err;
        return xhtest::readFile(dir_ / "t.xh");
    }

    fs::path dir_;
    Entry *root_ = nullptr;
};

// In the IDL call style the method has no named parameter, so va_start starts from ev, the last
// implicit one.
TEST_F(HandMade, AVaListAloneStartsFromTheLastImplicitParameter) {
    Entry *a = cls("A", {root_});
    vaOnly(a, "scan");
    Entry *lookup = vaOnly(a, "seek");
    idlfix::modifier(lookup, "namelookup");
    std::string text = emit(a);
    EXPECT_TRUE(holds(text, "long   scan(Environment *ev, \n\t\t...)\n{\n   va_list ap;\n   va_start(ap, ev);\n"));
    // The name-lookup varargs function starts its list from ev in the same way.
    EXPECT_TRUE(holds(text, "static long  VEQLINK lookup_seek(VEQObject *veqSelf, Environment *ev,\n\t\t...)\n{\n"
                            "   va_list ap;\n   va_start(ap, ev);\n"));
}

TEST_F(HandMade, WithoutANamedParameterThereIsNoVarargsMember) {
    Entry *a = cls("A", {root_});
    idlfix::modifier(a, "callstyle", "oidl");
    // With the class set to oidl and the IDL parse option cleared, there is no Environment, so
    // nothing precedes ap.
    veqtg_f.parseOptions &= static_cast<unsigned char>(~VEQT_PARSE_IDLCALL);
    vaOnly(a, "scan");
    Entry *p = vaOnly(a, "direct");
    idlfix::modifier(p, "procedure");
    std::string text = emit(a);
    // Only the va_list form is written; a varargs form would have no parameter to pass to
    // va_start.
    EXPECT_TRUE(holds(text, "long   A_scan(\n\t\tva_list ap)\n{"));
    EXPECT_EQ(text.find("long   scan("), std::string::npos);
    // A procedure keeps its receiver, from which the list starts.
    EXPECT_TRUE(holds(text, "static long   direct(A *veqSelf, \n\t\t...)\n{\n   va_list ap;\n"
                            "   va_start(ap, veqSelf);\n"));
}

// The reintroduce list names ghost, which matches no inherited method, and f; its empty slot is
// skipped rather than emitted.
TEST_F(HandMade, EmptyReintroduceSlotsAreSkipped) {
    Entry *a = cls("A", {root_});
    Entry *f = method(a, "f", {});
    idlfix::modifier(f, "nonstatic");
    Entry *b = cls("B", {a});
    idlfix::modifier(b, "reintroduce", "ghost,f");
    std::string text = emit(b);
    EXPECT_TRUE(holds(text, "typedef long   VEQLINK veqTP_B_f(B *veqSelf, Environment *ev);\n"));
    // f is wrapped exactly once, and through B's own class-data slot.
    EXPECT_EQ(xhtest::count(text, "\n/* method: f */\n"), 1u);
    EXPECT_TRUE(holds(text, "((veqTD_B_f)(BClassData.f))"));
}

TEST_F(HandMade, OidlInputAndAMissingAddstarWriteNothing) {
    Entry *a = cls("A", {root_});
    veqtaddstar = 0;
    // The first run, with addstar off, must report message 271 and write no file.
    std::vector<emittest::Message> found = messages(emittest::runPlugin(XH_PLUGIN, a));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].number, 271);
    EXPECT_FALSE(fs::exists(dir_ / "t.xh"));
    veqtaddstar = 1;
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, "csc");
    // The error count from the first run is cleared so that it does not affect the second run.
    veqtg_f.errorCount = 0;
    found = messages(emittest::runPlugin(XH_PLUGIN, a));
    ASSERT_FALSE(found.empty());
    // With addstar back on and the global csc modifier added, the first message must be 234, and
    // again no file is written.
    EXPECT_EQ(found[0].number, 234);
    EXPECT_FALSE(fs::exists(dir_ / "t.xh"));
}

} // namespace
