// The methods of a class binding: call macros, procedures, name lookup,
// vararg stubs, pass-by-copy stubs, inherited-method macros and
// constructors.
#include "hsupport.h"

#include <cstring>

namespace {

using htest::holds;

// Every test starts from a root class VEQObject with an initializer veqDefaultInit whose ctrl is
// inout, and a class A derived from it; most tests add methods to A and emit A alone.
class Methods : public htest::HEmit {
protected:
    void SetUp() override {
        HEmit::SetUp();
        root_ = cls("VEQObject");
        // init_ is kept so that a test can override it in A and check that no constructor is made
        // for it.
        init_ = op(root_, "veqDefaultInit", "void", {arg("ctrl", "long", 3)});
        a_ = cls("A", {root_});
    }
    // Emits only A and expects no messages, showing the error text otherwise; the header text is
    // returned even then, so the caller's checks still run.
    std::string emitted() {
        htest::Output out = emit(a_);
        EXPECT_TRUE(out.messages.empty()) << out.err;
        return out.text;
    }
    Entry *root_ = nullptr;
    Entry *init_ = nullptr;
    Entry *a_ = nullptr;
};

TEST_F(Methods, ANewMethodGetsTypedefsDescriptorCallMacroAndShortName) {
    // s is inout (direction 3), so its type becomes string* in the typedef, and the comment text
    // becomes the block comment before the descriptor macro.
    Entry *f = op(a_, "f", "long", {arg("x", "long"), arg("s", "string", 3)});
    f->comment = veqtuniqString(veqtstab->arena, "Does f.");
    Entry *g = op(a_, "g");
    // A modifier's value replaces the default descriptor "::A::f" and is written as given, quotes
    // included; g takes the default void result and no arguments, so its macro takes only veqSelf
    // and ev.
    g->modifiers->value = veqtuniqString(veqtstab->arena, "\"quoted\"");
    std::string text = emitted();
    // The short name _f is defined only when neither _f nor __f already is; otherwise both are
    // undefined and VEQGD_f marks the clash, which leaves the short name unusable.
    EXPECT_TRUE(holds(text, " * New Method: f\n */\ntypedef long   VEQLINK veqTP_A_f(A veqSelf, Environment *ev, \n"
                            "\t\tlong x, \n\t\tstring* s);\ntypedef veqTP_A_f *veqTD_A_f;\n/*\n * Does f.\n */\n"
                            "#define veqMD_A_f \"::A::f\"\n#define A_f(veqSelf,ev,x,s) \\\n"
                            "    (VEQ_Resolve(veqSelf, A, f) \\\n\t(veqSelf,ev,x,s))\n#ifndef VEQGD_f\n"
                            "    #if (defined(_f) || defined(__f))\n        #undef _f\n        #undef __f\n"
                            "        #define VEQGD_f 1\n    #else\n        #define _f A_f\n    #endif /* _f */\n"
                            "#endif /* VEQGD_f */\n"));
    EXPECT_TRUE(holds(text, "typedef veqTP_A_g *veqTD_A_g;\n#define veqMD_A_g \"quoted\"\n"
                            "#define A_g(veqSelf,ev) \\\n"));
}

// The macro's body names the class and the method: arguments named like
// them take other names there, and only there.
TEST_F(Methods, ArgumentsNamedLikeTheClassOrMethodAreRenamedInTheCallMacro) {
    // wait matches the method and A the class, so both are renamed in the macro; waits only begins
    // with the method's name and keeps its own, which shows the match is on whole names, while the
    // typedef keeps every name.
    op(a_, "wait", "long", {arg("wait", "long"), arg("A", "long"), arg("waits", "long")});
    std::string text = emitted();
    EXPECT_TRUE(holds(text, "veqTP_A_wait(A veqSelf, Environment *ev, \n\t\tlong wait, \n\t\tlong A, \n"));
    EXPECT_TRUE(holds(text, "#define A_wait(veqSelf,ev,__veqarg_wait,__veqarg_A,waits) \\\n"
                            "    (VEQ_Resolve(veqSelf, A, wait) \\\n\t(veqSelf,ev,__veqarg_wait,__veqarg_A,waits))\n"));
}

// The oidl call style drops the Environment from both the typedef and the call macro.
TEST_F(Methods, OidlCallStyleHasNoEnvironment) {
    idlfix::modifier(a_, "callstyle", "oidl");
    op(a_, "f", "void", {arg("x", "long")});
    std::string text = emitted();
    EXPECT_TRUE(holds(text, "veqTP_A_f(A veqSelf, \n\t\tlong x);\n"));
    EXPECT_TRUE(holds(text, "#define A_f(veqSelf,x) \\\n    (VEQ_Resolve(veqSelf, A, f) \\\n\t(veqSelf,x))\n"));
}

// A procedure's full name casts the slot in AClassData instead of resolving through VEQ_Resolve;
// noself additionally drops veqSelf from q's typedef, and the short name _p is still defined.
TEST_F(Methods, AProcedureIsCalledThroughItsClassDataSlot) {
    Entry *p = op(a_, "p", "long", {arg("x", "long")});
    idlfix::modifier(p, "procedure");
    Entry *q = op(a_, "q", "void", {arg("x", "long")});
    idlfix::modifier(q, "procedure");
    idlfix::modifier(q, "noself");
    std::string text = emitted();
    EXPECT_TRUE(holds(text, " * Direct call procedure\n */\ntypedef long   VEQLINK veqTP_A_p(A veqSelf, "
                            "Environment *ev, \n\t\tlong x);\ntypedef veqTP_A_p *veqTD_A_p;\n"
                            "#define A_p ((veqTD_A_p) AClassData.p)\n"));
    EXPECT_TRUE(holds(text, "veqTP_A_q(Environment *ev, \n\t\tlong x);\n"));
    EXPECT_TRUE(holds(text, "        #define _p A_p\n"));
}

// The lookup macro resolves the method by name at run time through veqLId_find, and the short name
// _find points at lookup_find instead of A_find; the #ifndef lookup_find guard skips the block
// when the name is already defined.
TEST_F(Methods, ANameLookupMethodGetsALookupMacro) {
    Entry *n = op(a_, "find", "long", {arg("x", "long")});
    idlfix::modifier(n, "namelookup");
    std::string text = emitted();
    EXPECT_TRUE(holds(text, " * New Name Lookup Method: find\n"));
    EXPECT_TRUE(holds(text, "\n#ifndef lookup_find\nstatic char *veqLMN_find = \"find\";\n"
                            "static veqId veqLId_find = &veqLMN_find;\n#define lookup_find(veqSelf,ev,x) \\\n"
                            "    ((( veqTD_A_find ) \\\n\t_veqLookupMethod(VEQ_GetClass(veqSelf), veqLId_find)) \\\n"
                            "\t    (veqSelf,ev,x))\n#define _find lookup_find\n#endif     /* lookup_find */\n"));
    EXPECT_EQ(text.find("#define _find A_find"), std::string::npos);
}

// Without switches both stubs appear: the legacy va_A_v without VEQLINK and the normal veqva_A_v
// with it. Each body starts the va_list from n and returns through __veqResult, and the short
// names va_v and _v point at veqva_A_v, never at A_v.
TEST_F(Methods, VarargStubsPassTheArgumentListOn) {
    op(a_, "v", "long", {arg("n", "long"), vaArg("ap")});
    std::string text = emitted();
    EXPECT_TRUE(holds(text, " * legacy support for non-system-linkage vararg stub\n"
                            " * use -mnolegacy to avoid generating this stub.\n */\n#ifdef A_VA_EXTERN\n"
                            "    VEQEXTERN\n#else\n    static\n#endif\nlong   va_A_v(A veqSelf, Environment *ev,\n"
                            "\t\tlong n,\n\t\t...)\n#if (defined(A_VA_STUBS)||!defined(A_VA_EXTERN))\n{\n"
                            "    long __veqResult;\n    va_list ap;\n    va_start(ap, n);\n"
                            "    __veqResult = A_v(veqSelf,ev,n,ap);\n    va_end(ap);\n"
                            "    return (__veqResult);\n}    \n"
                            "#else\n    ;\n#endif\n"));
    EXPECT_TRUE(holds(text, " * normal vararg stubs\n */\n#ifndef VEQGD_va_v\n   #ifdef va_v\n      #undef va_v\n"
                            "      #define VEQGD_va_v 1\n   #else\n      #define va_v veqva_A_v\n"
                            "   #endif /* va_v */\n#endif /* VEQGD_va_v */\n#ifndef VEQGD_v\n"));
    EXPECT_TRUE(holds(text, "        #define _v veqva_A_v\n"));
    EXPECT_TRUE(holds(text, "long  VEQLINK veqva_A_v(A veqSelf, Environment *ev,\n\t\tlong n,\n\t\t...)\n"
                            "#if (defined(A_VA_STUBS)||!defined(A_VA_EXTERN))\n{\n"));
    EXPECT_EQ(text.find("#define _v A_v"), std::string::npos);
}

TEST_F(Methods, VarargSwitches) {
    global("nolegacy");
    global("novarargs");
    global("kruc");
    op(a_, "v", "void", {arg("n", "long"), vaArg("ap")});
    std::string text = emitted();
    EXPECT_EQ(text.find("legacy support"), std::string::npos);
    EXPECT_TRUE(holds(text, "#ifdef A_VA_EXTERN\n#pragma linkage(veqva_A_v, system)\n    VEQEXTERN\n#else\n"
                            "    static\n#endif\nvoid  VEQLINK veqva_A_v(A veqSelf, Environment *ev,\n"
                            "\t\tlong n,\n\t\t...)\n#if 0 /* no generated vararg stubs */\n{\n    va_list ap;\n"
                            "    va_start(ap, n);\n    A_v(veqSelf,ev,n,ap);\n    va_end(ap);\n}    \n"
                            "#else\n    ;\n#endif\n"));
}

// With the va_list as the only explicit argument, va_start takes the last
// named parameter of the stub's prototype.
TEST_F(Methods, VaStartTakesTheLastNamedParameter) {
    struct Case {
        const char *what;
        const char *start;
        const char *prototype;
    };
    // For noself the prototype keeps blanks where "A veqSelf, " stood: the ten characters through
    // the comma are blanked and the space after them stays, giving eleven spaces before
    // "Environment".
    const Case cases[] = {
        {"idl", "va_start(ap, ev);", "(A veqSelf, Environment *ev,\n\t\t...)"},
        {"context", "va_start(ap, ctx);", "(A veqSelf, Environment *ev, Context ctx,\n\t\t...)"},
        {"noenv", "va_start(ap, veqSelf);", "(A veqSelf,\n\t\t...)"},
        {"oidl", "va_start(ap, veqSelf);", "(A veqSelf,\n\t\t...)"},
        {"noself", "va_start(ap, ev);", "(           Environment *ev,\n\t\t...)"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh state and rebuilds the classes, so one case's modifiers
        // never reach the next.
        idlfix::begin();
        root_ = cls("VEQObject");
        a_ = cls("A", {root_});
        Entry *v = op(a_, "v", "void", {vaArg("ap")});
        if (std::strcmp(c.what, "context") == 0) {
            // The context names form a null-terminated array; it adds the implicit Context ctx,
            // which as the last implicit parameter is what va_start takes.
            static char *names[] = {const_cast<char *>("a.b*"), nullptr};
            v->u.method.contexts = names;
        } else if (std::strcmp(c.what, "oidl") == 0) {
            idlfix::modifier(a_, "callstyle", "oidl");
        } else if (std::strcmp(c.what, "noenv") == 0 || std::strcmp(c.what, "noself") == 0) {
            idlfix::modifier(v, c.what);
        }
        std::string text = emitted();
        EXPECT_TRUE(holds(text, std::string("    ") + c.start + "\n")) << c.what;
        EXPECT_TRUE(holds(text, std::string("va_A_v") + c.prototype)) << c.what;
    }
}

// For a name-lookup method the va_find and _find short names point at the legacy stub va_A_find,
// whose body calls lookup_find; the normal stub's section has no short-name block and goes
// straight to its storage class.
TEST_F(Methods, ANameLookupVarargMethodPointsItsShortNameAtTheLegacyStub) {
    Entry *n = op(a_, "find", "void", {arg("n", "long"), vaArg("ap")});
    idlfix::modifier(n, "namelookup");
    std::string text = emitted();
    EXPECT_TRUE(holds(text, "      #define va_find va_A_find\n   #endif /* va_find */\n#endif /* VEQGD_va_find */\n"
                            "#define _find va_A_find\n#endif     /* lookup_find */\n"));
    EXPECT_TRUE(holds(text, "    lookup_find(veqSelf,ev,n,ap);\n"));
    EXPECT_TRUE(holds(text, " * normal vararg stubs\n */\n#ifdef A_VA_EXTERN\n"));
}

// The pass_by_copy list "p o,\tr pa" is split at spaces, commas and tabs. Named struct arguments
// are copied by assignment and passed by address, and the object o is copied into a new instance
// that is freed after the call. q is not named, and r, although named, is inout and passes through
// unchanged; A_move becomes a static function instead of a macro.
TEST_F(Methods, PassByCopyCopiesTheNamedInArguments) {
    Entry *point = idlfix::structType("Point", idlfix::scope({"Point"}), {});
    Entry *b = cls("B", {root_});
    Entry *m = op(a_, "move", "long",
                  {arg("p", point), arg("o", b), arg("q", point), arg("pa", point), arg("r", point, 3)});
    idlfix::modifier(m, "pass_by_copy", "p o,\tr pa");
    Entry *v = op(a_, "put", "void", {arg("p", point)});
    idlfix::modifier(v, "pass_by_copy", "p");
    Entry *none = op(a_, "keep", "void", {arg("p", point)});
    // "px" names no argument, so keep gets no copying function and keeps the plain call macro.
    idlfix::modifier(none, "pass_by_copy", "px");
    std::string text = emitted();
    EXPECT_TRUE(holds(text, "#define veqMD_A_move \"::A::move\"\nstatic long  VEQLINK A_move(A veqSelf, "
                            "Environment *ev,\n\tPoint* p,\n\tB o,\n\tPoint* q,\n\tPoint* pa,\n\tPoint* r)\n{\n"
                            "    long __veqResult;\n    Point __veqcopyof_p;\n    B *__veqcopyof_o;\n"
                            "    Point __veqcopyof_pa;\n\n    /* copy args passed by value */\n"
                            "    __veqcopyof_p = *p;\n    __veqcopyof_o = _veqNewNoInit(_B);\n"
                            "    _veqDefaultCopyInit(__veqcopyof_o, 0, o);\n    __veqcopyof_pa = *pa;\n\n"
                            "    /* invoke method procedure */\n    __veqResult = \n     (VEQ_Resolve(veqSelf, A, move) "
                            "\\\n\t(veqSelf,ev,&__veqcopyof_p,__veqcopyof_o,q,&__veqcopyof_pa,r));\n\n"
                            "    /* free object args passed by copy */\n    _veqFree(__veqcopyof_o);\n\n"
                            "    return __veqResult;\n}\n"));
    // put returns nothing and copies no object, so it has no __veqResult and its free section is
    // empty.
    EXPECT_TRUE(holds(text, "    /* invoke method procedure */\n    (VEQ_Resolve(veqSelf, A, put) \\\n"
                            "\t(veqSelf,ev,&__veqcopyof_p));\n\n    /* free object args passed by copy */\n}\n"));
    EXPECT_TRUE(holds(text, "#define A_keep(veqSelf,ev,p) \\\n"));
}

// D reaches f and g through both B and C, yet each is named only once. The overridden g comes
// first and unguarded; the rest sit under VEQ_DONT_USE_INHERITED_MACROS, each mapped to the class
// that introduced it: h to C, veqDefaultInit to VEQObject.
TEST_F(Methods, InheritedMethodsAreNamedOnceEachOverriddenFirst) {
    // A diamond: B and C both descend from A, D from B and C.
    op(a_, "f");
    Entry *g = op(a_, "g");
    Entry *b = cls("B", {a_});
    Entry *c = cls("C", {a_});
    op(c, "h");
    Entry *d = cls("D", {b, c});
    overrides(d, g);
    // A name no ancestor has leaves an empty reintroduced slot.
    idlfix::modifier(d, "reintroduce", "nosuch");
    htest::Output out = emit(d);
    ASSERT_TRUE(out.messages.empty()) << out.err;
    EXPECT_TRUE(holds(out.text, " * Full Names for Inherited Methods\n */\n/* overridden methods */\n"
                                "#define D_g A_g\n\n#ifndef VEQ_DONT_USE_INHERITED_MACROS\n#define D_f A_f\n"
                                "#define D_veqDefaultInit VEQObject_veqDefaultInit\n#define D_h C_h\n"
                                "#endif /* VEQ_DONT_USE_INHERITED_MACROS */\n"));
}

TEST_F(Methods, ReintroducingAStaticMethodIsAnError) {
    op(a_, "f");
    Entry *p = op(a_, "p");
    idlfix::modifier(p, "procedure");
    Entry *b = cls("B", {a_});
    // The class's line, 5, is the third field of the expected message.
    b->line = 5;
    // Reintroducing f and p removes their inherited macros, and f, named nonstatic in B while A's
    // f is static, raises error 229; f then gets its own New Method section in B.
    idlfix::modifier(b, "reintroduce", "f,p");
    idlfix::modifier(b, "f", "nonstatic");
    b->u.cls.methodList = veqtallocMethodList(b, 0);
    htest::Output out = emit(b);
    EXPECT_EQ(out.messages, (std::vector<emittest::Message>{{'e', 229, 5}})) << out.err;
    EXPECT_TRUE(holds(out.err, "\"f\" (nonstatic) in \"B\": \"f\" inherits the static method \"A::f\""));
    EXPECT_EQ(out.text.find("#define B_f A_f"), std::string::npos);
    EXPECT_EQ(out.text.find("#define B_p A_p"), std::string::npos);
    EXPECT_TRUE(holds(out.text, " * New Method: f\n"));
}

// Each initializer gets an ANew_ function that creates the class when needed, allocates an
// instance without initializing it, and calls the initializer with 0 as the control argument; the
// inout ctrl is therefore left out of ANew's parameters.
TEST_F(Methods, ConstructorsCallTheInitializerOnANewInstance) {
    Entry *make = op(a_, "make", "void", {arg("ctrl", "long", 3), arg("size", "long"), arg("name", "string")});
    idlfix::modifier(make, "init");
    Entry *plain = op(a_, "plain", "void", {arg("ctrl", "long", 3)});
    idlfix::modifier(plain, "init");
    overrides(a_, init_);
    std::string text = emitted();
    EXPECT_TRUE(holds(text, " * Constructors for A objects\n */\n"
                            "static A ANew_make(Environment *ev,long size,string name)\n{\n   A __veqtmp_A;\n"
                            "   if (!_A) ANewClass(A_MajorVersion, A_MinorVersion);\n"
                            "   __veqtmp_A = VEQClass_veqNewNoInit(_A);\n   A_make(__veqtmp_A,ev,0,size,name);\n"
                            "   return __veqtmp_A;\n}\n\n"
                            "static A ANew_plain(Environment *ev)\n{\n"));
    EXPECT_TRUE(holds(text, "   A_plain(__veqtmp_A,ev,0);\n"));
    // Initializers overridden from VEQObject get none.
    EXPECT_EQ(text.find("ANew_veqDefaultInit"), std::string::npos);
}

// Under oidl both the constructor and its call to the initializer drop the Environment.
TEST_F(Methods, OidlConstructorsTakeNoEnvironment) {
    idlfix::modifier(a_, "callstyle", "oidl");
    Entry *make = op(a_, "make", "void", {arg("ctrl", "long", 3), arg("size", "long")});
    idlfix::modifier(make, "init");
    std::string text = emitted();
    EXPECT_TRUE(holds(text, "static A ANew_make(long size)\n{\n"));
    EXPECT_TRUE(holds(text, "   A_make(__veqtmp_A,0,size);\n"));
}

} // namespace
