// New methods: their declarations, the method information in direct form,
// and the marshal plans written through emitmp, whose bytes are the
// marshal-plan compiler's for the same signature.
#include "csrhost.h"
#include "ihtest.h"

#include <cstdlib>
#include <cstring>

namespace {

using ihtest::holds;
using ihtest::lacks;

// Fixture for the method tests. Classes built with klass alone use the default call style, whose
// methods take an Environment *ev after the receiver. oidlClass builds the same class with the
// callstyle modifier set to oidl, which drops that argument.
class Methods : public ihtest::IhEmit {
  protected:
    // A class whose methods are called without an Environment.
    Entry *oidlClass(std::initializer_list<ihtest::Mod> mods = {}) {
        Entry *foo = klass("Foo", {veqObject_}, mods);
        // The modifier is added after klass has entered the class, next to any mods the caller
        // passed.
        idlfix::modifier(foo, "callstyle", "oidl");
        return foo;
    }
};

// The bytes of the plan structure named name in a binding.
std::vector<unsigned char> planBytes(const std::string &text, const std::string &name) {
    // Returns an empty vector when the structure is not found; compare treats that as a failure.
    std::vector<unsigned char> bytes;
    // Matches the head of a plan structure as the emitter writes it, e.g. "}
    // Foo_m_mp={&Foo_m_mp_minfoRow, {\n0x86, 0x02, 0x83, 0x43},".
    size_t at = text.find("} " + name + "={");
    if (at == std::string::npos)
        return bytes;
    // at + name.size() + 3 lands on the '{' after "} name=". That brace is followed by the rows
    // pointer, not a newline, so the search finds the csr initialiser's brace on the next line
    // instead.
    at = text.find("{\n", at + name.size() + 3);
    size_t end = text.find('}', at);
    // Reads hex values from just past "{\n" up to the first '}'. In the example the loop reads
    // 0x86, 0x02, 0x83 and 0x43, then stops with p on the closing brace.
    for (const char *p = text.c_str() + at + 2; p < text.c_str() + end;) {
        char *next = nullptr;
        // Base 16 lets strtoul accept the "0x" prefix, and it skips any leading whitespace such as
        // the newline.
        unsigned long value = std::strtoul(p, &next, 16);
        // Stops when no number can be read before the closing brace.
        if (next == p)
            break;
        bytes.push_back(static_cast<unsigned char>(value));
        p = next;
        // Skips the ", " separators so that the next strtoul starts on a value.
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return bytes;
}

// With functionprefix foo_, the add function is named foo_add. An argument's comment trails its
// parameter, and the method's comment follows the prototype. The procedure with noself and noenv
// gets no receiver or ev, no veqId and no method information. Its function is instead stored
// straight into FooClassData.
TEST_F(Methods, DeclarationsOfNewMethodsAndProcedures) {
    Entry *foo = klass("Foo", {veqObject_}, {{"functionprefix", "foo_"}});
    Entry *a = arg("a", "long");
    // The comment field is a plain char pointer, so the literal needs a const_cast.
    a->comment = const_cast<char *>("the a\n");
    Entry *add = op(foo, "add", "long", {a, arg("b", "short")});
    add->comment = const_cast<char *>("Adds.");
    // namelookup changes only the heading comment written above the method.
    op(foo, "look", "void", {}, {{"namelookup"}});
    op(foo, "direct", "void", {arg("n", "long")}, {{"procedure"}, {"noself"}, {"noenv"}});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/*\n * New Method: add\n */\nVEQ_Scope long  VEQLINK foo_add(Foo veqSelf, Environment *ev,\n"
                         "\t\tlong a,  /* the a */\n\t\tshort b);\n/*\n * Adds.\n */\n"
                         "#ifndef veqId_add\n#define veqId_add ((veqId)&(__veqC_Foo_regIdsArray[__veqC_Foo_regIds_add]))\n"
                         "#endif\n"));
    EXPECT_TRUE(holds(t, "/*\n * New Name Lookup Method: look\n */\n"));
    EXPECT_TRUE(holds(t, "/*\n * New Direct Call Procedure: direct\n */\nVEQ_Scope void  VEQLINK foo_direct(\n\t\tlong n);\n"));
    EXPECT_TRUE(lacks(t, "veqId_direct"));
    EXPECT_TRUE(lacks(t, "direct_veqMethodInfoValue"));
    EXPECT_TRUE(holds(t, "   FooClassData.direct = (veqMethodProc*)foo_direct;\n"));
}

// One method-information case: idl false selects the oidl call style. classMods go on the class,
// and methodMods on the method m. expected lists pieces that must all appear in the binding.
struct InfoCase {
    const char *name;
    bool idl;
    std::vector<ihtest::Mod> classMods;
    const char *result;
    std::vector<const char *> argTypes;
    std::vector<ihtest::Mod> methodMods;
    std::vector<std::string> expected;
};

// Parameterised form of the Methods fixture, fed by the InfoCase list below.
class DirectForm : public Methods, public testing::WithParamInterface<InfoCase> {};

TEST_P(DirectForm, MethodInformation) {
    const InfoCase &c = GetParam();
    Entry *foo = klass("Foo", {veqObject_});
    if (!c.idl)
        idlfix::modifier(foo, "callstyle", "oidl");
    for (const ihtest::Mod &m : c.classMods)
        idlfix::modifier(foo, m.name, m.value);
    // m is created without arguments. The argument types come from a runtime vector, which op's
    // initializer_list cannot take, so they are appended below.
    Entry *m = op(foo, "m", c.result);
    for (size_t i = 0; i < c.argTypes.size(); ++i) {
        // Only four names exist, so a case may list at most four argument types.
        static const char *names[] = {"p0", "p1", "p2", "p3"};
        Entry *a = arg(names[i], c.argTypes[i]);
        // Walks to the end of the u.decl.next chain so that the arguments keep their order.
        // argCount is raised with each one so that it matches the chain.
        Entry **tail = &m->u.method.args;
        while (*tail != nullptr)
            tail = &(*tail)->u.decl.next;
        *tail = a;
        ++m->u.method.argCount;
    }
    for (const ihtest::Mod &mod : c.methodMods)
        idlfix::modifier(m, mod.name, mod.value);
    std::string t = emitText(foo);
    for (const std::string &piece : c.expected)
        EXPECT_TRUE(holds(t, piece));
    // Every case turns plans off, by nomplans on the class or mplan none on the method, so no
    // "_mp" plan symbol may appear.
    EXPECT_TRUE(lacks(t, "_mp"));
}

// Arguments travel in pointer-sized slots: the receiver and each implicit
// argument take 8 bytes on this host.
INSTANTIATE_TEST_SUITE_P(
    Parts, DirectForm,
    testing::Values(
        InfoCase{"ReceiverOnlyNeedsNone", false, {{"nomplans"}}, "long", {}, {},
                 {"#define m_veqMethodInfoValue -1\n#define m_veqApplyStubValue 0\n#define m_veqHasMPlan 0\n"}},
        InfoCase{"DoubleAfterEnvironment", true, {{"nomplans"}}, "void", {"double"}, {},
                 {"static veqFloatMap mFloatMap = {\n18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, };\n"
                  "static veqMethodInfo mMethodInfo = {1, 24, &mFloatMap};\n"}},
        InfoCase{"FloatsAndDoubles", false, {{"nomplans"}}, "void", {"float", "long", "double"}, {},
                 {"static veqFloatMap mFloatMap = {\n9, 26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, };\n"
                  "static veqMethodInfo mMethodInfo = {1, 32, &mFloatMap};\n"}},
        InfoCase{"FloatResult", false, {{"nomplans"}}, "float", {}, {},
                 {"static veqMethodInfo mMethodInfo = {2, 8, 0};\n"}},
        InfoCase{"DoubleResult", false, {{"nomplans"}}, "double", {}, {},
                 {"static veqMethodInfo mMethodInfo = {4, 8, 0};\n"}},
        InfoCase{"CharResult", false, {{"nomplans"}}, "char", {}, {},
                 {"static veqMethodInfo mMethodInfo = {10, 8, 0};\n"}},
        InfoCase{"ShortResult", false, {{"nomplans"}}, "short", {}, {},
                 {"static veqMethodInfo mMethodInfo = {12, 8, 0};\n"}},
        InfoCase{"MplanNoneOnTheMethod", false, {}, "long", {"long"}, {{"mplan", "none"}},
                 {"static veqMethodInfo mMethodInfo = {0, 16, 0};\n"}}),
    [](const testing::TestParamInfo<InfoCase> &info) { return std::string(info.param.name); });

// Without novadefault, a receiver-only oidl method needs no information (value -1, as in
// ReceiverOnlyNeedsNone). The global novadefault forces a record, here {0, 8, 0}, where 8 is the
// receiver's one slot.
TEST_F(Methods, NoVaDefaultGlobal) {
    Entry *foo = oidlClass({{"nomplans"}});
    op(foo, "m", "long");
    globalModifier("novadefault");
    EXPECT_TRUE(holds(emitText(foo), "static veqMethodInfo mMethodInfo = {0, 8, 0};\n"));
}

// The global nomplans acts like the class modifier. The record is {0, 16, 0}, 8 for the receiver
// plus 8 for the long, and no contract comment is written.
TEST_F(Methods, NoMPlansGlobal) {
    Entry *foo = oidlClass();
    op(foo, "m", "long", {arg("a", "long")});
    globalModifier("nomplans");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static veqMethodInfo mMethodInfo = {0, 16, 0};\n"));
    EXPECT_TRUE(lacks(t, "Contract specification"));
}

// For a void oidl method without arguments, the apply-stub value is the literal 0x1 and no csr
// byte array is written.
TEST_F(Methods, SmallPlanTravelsInline) {
    Entry *foo = oidlClass();
    op(foo, "m", "void");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "/* Contract specification:\n[CALLTYPE_OIDL (1)][VERSION 0]\n*/\n"
                         "#define m_veqMethodInfoValue 0\n#define m_veqApplyStubValue 0x1\n#define m_veqHasMPlan 24\n"));
    EXPECT_TRUE(lacks(t, "csr["));
}

// In the default IDL style, the slot size is 8 + 8 + 8 = 24: receiver, ev and the long. The plan
// structure's rows pointer leads to a method-information row holding that record. The apply-stub
// value points at the plan's csr bytes.
TEST_F(Methods, PlanWithMethodInformationRow) {
    Entry *foo = klass("Foo", {veqObject_});
    op(foo, "m", "long", {arg("a", "long")});
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "#define VEQ_MPR_MINFO_m {0, 24, 0}\n"
                         "static veqMethodInfo Foo_m_mp_minfo = VEQ_MPR_MINFO_m;\n"
                         "static veqMpRowMethodInfo Foo_m_mp_minfoRow = {{0, VEQ_MP_ROWTYPE_METHODINFO}, &Foo_m_mp_minfo};\n"
                         "#ifndef DEFINEDFoo_m_mp\n#define DEFINEDFoo_m_mp\n/*[ ::Foo::m Foo_m_mp ]*/\n"
                         "/* Contract specification:\n[CALLTYPE_IDL (2)][RESULT][VERSION 0]\nRESULT[out]: Long\n"
                         "ARG 1[in]: Long\n*/\n"
                         "static struct { void * rows; unsigned char csr[8]; } Foo_m_mp={&Foo_m_mp_minfoRow, {\n"
                         "0x86, 0x02, 0x83, 0x43},\n};\n#endif\n"
                         "#define m_veqMethodInfoValue 0\n#define m_veqApplyStubValue &Foo_m_mp.csr\n"
                         "#define m_veqHasMPlan 8\n"));
}

TEST_F(Methods, VaListMethodGetsNoPlan) {
    Entry *foo = klass("Foo", {veqObject_});
    // Builds a typedef named va_list for void* so that the argument has a named type, then marks
    // the declaration with isVaList.
    Entry *list = idlfix::typedefName("va_list", idlfix::scope({"va_list"}));
    idlfix::typedefOf(idlfix::builtin("void*"), {list});
    Entry *ap = argOf("ap", list);
    ap->u.decl.isVaList = 1;
    op(foo, "m", "void", {arg("n", "long"), ap});
    ihtest::EmitRun run = emit(foo);
    // A va_list argument means no plan is attempted, and unlike a failed plan it prints nothing on
    // standard error.
    EXPECT_TRUE(holds(run.text, "#define m_veqApplyStubValue 0\n#define m_veqHasMPlan 0\n"));
    EXPECT_TRUE(lacks(run.text, "Contract specification"));
    EXPECT_EQ(run.err, "");
}

TEST_F(Methods, FailedPlanWarnsAndFallsBack) {
    Entry *foo = klass("Foo", {veqObject_});
    // With this pair of result modifiers, plan generation fails. The emitter warns and falls back
    // to a method-information record of 16: receiver plus ev.
    op(foo, "m", "long", {}, {{"pass_by_copy_result"}, {"maybe_by_value_result"}});
    ihtest::EmitRun run = emit(foo);
    EXPECT_TRUE(holds(run.err, "Warning: Generation of marshaling information for signature ::Foo::m failed with "
                               "code 30016\nInvoking this method remotely via RAVO will result in a runtime error.\n"));
    EXPECT_TRUE(holds(run.text, "#define VEQ_MPR_MINFO_m {0, 16, 0}\nstatic veqMethodInfo mMethodInfo = {0, 16, 0};\n"
                                "#define m_veqMethodInfoValue &mMethodInfo\n"));
    EXPECT_TRUE(lacks(run.text, "Contract specification"));
}

// reintroduce names ghost, which no parent has, along with again and direct from Base. Only again
// and direct get name strings. ghost leaves no trace and no message.
TEST_F(Methods, ReintroducedMethodsSkipEmptySlots) {
    Entry *base = klass("Base", {veqObject_});
    op(base, "again", "long", {}, {{"nonstatic"}});
    op(base, "direct", "void", {}, {{"procedure"}});
    Entry *foo = klass("Foo", {base}, {{"reintroduce", "ghost,again,direct"}});
    ihtest::EmitRun run = emit(foo);
    EXPECT_EQ(run.err, "");
    const std::string &t = run.text;
    EXPECT_TRUE(holds(t, "static char __veqC_Strings_Foo1[] = {\"again\"}; /* method name */\n"
                         "static char __veqC_Strings_Foo2[] = {\"direct\"}; /* method name */\n"
                         "static char __veqC_Strings_Foo3[] = {\"Base\"}; /* parent name */\n"));
    // The reintroduced method is declared as a new method of Foo, with no prefix since none is
    // set.
    EXPECT_TRUE(holds(t, "/*\n * New Method: again\n */\nVEQ_Scope long  VEQLINK again(Foo veqSelf, Environment *ev);"));
    EXPECT_TRUE(holds(t, "(veqMethodInfo *) again_veqMethodInfoValue, &FooClassData.again, 0, 1 },\n"));
    EXPECT_TRUE(holds(t, "static struct { void * rows; unsigned char csr[8]; } Foo_again_mp={"));
    EXPECT_TRUE(lacks(t, "ghost"));
}

// With the global veqboot, methods get a redispatch stub (veqRD_) and an apply stub (veqAP_)
// instead of method-information values. Their veqHasMPlan macros are 0.
TEST_F(Methods, KernelClassesGetStubsInsteadOfInformation) {
    Entry *foo = klass("Foo", {veqObject_}, {{"functionprefix", "f_"}});
    Entry *longType = idlfix::builtin("long");
    Entry *point = idlfix::structType("Point", idlfix::scope({"Point"}), {idlfix::member(longType, {idlfix::data("x")})});
    op(foo, "count", "long", {arg("n", "short")});
    // The struct result with generateapply gets a veqApRdInfo record naming both of its stubs.
    opOf(foo, "where", point, {}, {{"generateapply"}});
    Entry *fill = op(foo, "fill", "void");
    // fill's argument is built by hand so that its array dimensions and text can be set. op only
    // takes a type name.
    Entry *a = argOf("cells", longType);
    a->u.decl.arrayDims = idlfix::dims({3, 2});
    a->u.decl.arrayText = const_cast<char *>("[3][2]");
    veqtsetTypeDefn(longType, a, nullptr, a);
    fill->u.method.args = a;
    fill->u.method.argCount = 1;
    // declText is replaced because op built the method's texts with no arguments.
    fill->u.method.declText = const_cast<char *>("void fill(long cells[3][2])");
    globalModifier("veqboot");
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "static long  VEQLINK veqRD_f_count(Foo veqSelf, Environment *ev,\n\t\tshort n)\n{\n"
                         "\tlong __retVal;\n\n"
                         "\tveqva_VEQObject_veqDispatch(veqSelf, (void **)&__retVal, veqId_count, veqSelf , ev\n"
                         "\t\t,n);\n\treturn __retVal;\n}\n"));
    // The record of a struct result names its apply stub, declared first.
    EXPECT_TRUE(holds(t, "}\n\nVEQEXTERN void VEQLINK veqAP_f_where(Foo veqSelf,\n\t\tPoint *__retVal,\n"
                         "\t\tveqMethodProc *__methodPtr,\n\t\tva_list __ap);\n"
                         "\nstatic veqApRdInfo whereStubs = \n{(veqMethodProc *)veqRD_f_where,\n"
                         " (veqMethodProc *)veqAP_f_where, 0};\n"));
    // No plan flag: the row's plan slots hold the stubs.
    EXPECT_TRUE(holds(t, "\treturn __retVal;\n}\n#define f_count_veqHasMPlan 0\n"));
    EXPECT_TRUE(holds(t, "#define f_where_veqHasMPlan 0\n"));
    EXPECT_TRUE(holds(t, "#define f_fill_veqHasMPlan 0\n"));
    EXPECT_TRUE(holds(t, "/*\n * -- Apply Stubs for New Methods\n */\n"
                         "static void VEQLINK veqAP_f_count(Foo veqSelf,\n\t\tlong *__retVal,\n"
                         "\t\tveqMethodProc *__methodPtr,\n\t\tva_list __ap)\n{\n"
                         "\tFoo __veqSelf = va_arg(__ap, Foo);\n"
                         "\tEnvironment *ev = va_arg(__ap, Environment*);\n"
                         "\tshort n = va_arg(__ap, int);\n\n"
                         "\t*__retVal = ((veqTD_Foo_count) __methodPtr) (__veqSelf, ev, n);\n}\n\n"));
    EXPECT_TRUE(holds(t, "#define veqAP_f_whereD 1\nVEQEXTERN void VEQLINK veqAP_f_where(Foo veqSelf,\n"));
    EXPECT_TRUE(holds(t, "\tVEQ_IgnoreWarning(__ap);\n"));
    EXPECT_TRUE(holds(t, "\tVEQ_IgnoreWarning(__retVal);\n"));
    // The apply stub passes the [3][2] array as a pointer to rows of two longs, dropping the first
    // dimension.
    EXPECT_TRUE(holds(t, "\n\t((veqTD_Foo_fill) __methodPtr) (__veqSelf, ev, (long (*)   [2])cells);\n}\n\n"));
    EXPECT_TRUE(holds(t, "\t{  (0 | f_count_veqHasMPlan), 0, (veqMToken)0, (veqMethodPtr)f_count, \n"
                         "\t   (veqMethodPtr)veqRD_f_count, (veqMethodPtr)veqAP_f_count, \n\t  \n\t   0, "
                         "&FooClassData.count, 0, 1 }"));
    EXPECT_TRUE(lacks(t, "veqMethodInfoValue"));
}

// The same signature built as entries and as the compiler's own test host
// compiles to the same bytes.
class SameBytes : public Methods {
  protected:
    // Type codes from the test host, used to build the reference signatures.
    csrhost::TypeCodes tcs;

    // Emits cls, compiles the same signature with the host, and compares the plan bytes of the
    // structure named Class_method_mp. Both sides are turned into hex text, so a mismatch shows
    // readable bytes.
    void compare(Entry *cls, Entry *method, const csrhost::Method &reference) {
        std::string t = emitText(cls);
        CsrCompiled *compiled = nullptr;
        // An assertion failing here returns from compare only; the calling test still fails.
        ASSERT_EQ(csrhost::compile(reference, &compiled), 0);
        std::vector<unsigned char> expected(compiled->plan, compiled->plan + compiled->planLength);
        // compiled is freed once expected holds its own copy of the plan.
        csrFreeCompiled(compiled);
        std::string name = std::string(cls->name) + "_" + method->name + "_mp";
        std::vector<unsigned char> written = planBytes(t, name);
        ASSERT_FALSE(written.empty()) << t;
        // The written first byte may carry the CSR_ISMPLAN bit. The bit is cleared so that only
        // the plan itself is compared with the host's bytes.
        written[0] &= static_cast<unsigned char>(~CSR_ISMPLAN);
        EXPECT_EQ(csrhost::hex(written.data(), written.size()), csrhost::hex(expected.data(), expected.size()));
    }
};

TEST_F(SameBytes, LongResultInParameter) {
    Entry *foo = klass("Foo", {veqObject_});
    Entry *m = op(foo, "m", "long", {arg("a", "long")});
    csrhost::Method r;
    r.name = "m";
    r.result = tcs.basic(tk_long);
    r.params = {{"a", tcs.basic(tk_long), 0}};
    compare(foo, m, r);
}

TEST_F(SameBytes, DirectionsAndOwnership) {
    Entry *foo = klass("Foo", {veqObject_});
    // Front-end directions 1, 2 and 3 match host directions 0, 1 and 2. In object_owns_parameters
    // only k names a parameter, so only k gets the owner flag of 1, and object_owns_result sets
    // resultOwner.
    Entry *m = op(foo, "m", "string", {arg("s", "string", 2), arg("d", "double", 3), arg("k", "long")},
                  {{"object_owns_parameters", "k, nothing"}, {"object_owns_result"}});
    csrhost::Method r;
    r.name = "m";
    r.result = tcs.string();
    r.resultOwner = 1;
    r.params = {{"s", tcs.string(), 1}, {"d", tcs.basic(tk_double), 2}, {"k", tcs.basic(tk_long), 0, 1}};
    compare(foo, m, r);
}

TEST_F(SameBytes, StructResultExceptionsContextsOneway) {
    Entry *foo = klass("Foo", {veqObject_});
    Entry *longType = idlfix::builtin("long");
    Entry *point = idlfix::structType("Point", idlfix::scope({"Foo", "Point"}),
                                      {idlfix::member(longType, {idlfix::data("x"), idlfix::data("y")})});
    Entry *bad = idlfix::structType("Bad", idlfix::scope({"Foo", "Bad"}),
                                    {idlfix::member(idlfix::builtin("short"), {idlfix::data("code")})}, true);
    // Empty has no members; the host reference gives it tk_null, and the text shows it as
    // {0,NULL}.
    Entry *empty = idlfix::structType("Empty", idlfix::scope({"Foo", "Empty"}), {}, true);
    // The struct types are entered as nested in Foo so that the scoped names ::Foo::Bad and
    // ::Foo::Empty are used.
    foo->u.cls.nested = idlfix::list({point, bad, empty});
    Entry *m = opOf(foo, "m", point, {arg("n", "short")});
    m->u.method.raises = idlfix::list({bad, empty});
    // The contexts array ends with a null pointer, which the emitted list mirrors as its closing
    // 0.
    static char *contexts[] = {const_cast<char *>("a.b"), const_cast<char *>("c*"), nullptr};
    m->u.method.contexts = contexts;
    Entry *w = op(foo, "w", "void", {arg("n", "octet")});
    w->u.method.oneway = 1;

    csrhost::Method r;
    r.name = "m";
    r.result = tcs.structure("Point", {{"x", tcs.basic(tk_long)}, {"y", tcs.basic(tk_long)}});
    r.params = {{"n", tcs.basic(tk_short), 0}};
    r.exceptions = {{"::Foo::Bad", tcs.structure("Bad", {{"code", tcs.basic(tk_short)}})},
                    {"::Foo::Empty", tcs.basic(tk_null)}};
    r.contexts = {"a.b", "c*"};
    compare(foo, m, r);
    // The class is emitted again to check the exception table and the context list written next to
    // the plan.
    std::string t = emitText(foo);
    EXPECT_TRUE(holds(t, "\t{\"::Foo::Bad\",{"));
    EXPECT_TRUE(holds(t, "\t{\"::Foo::Empty\",{0,NULL}}"));
    EXPECT_TRUE(holds(t, "\"a.b\", \"c*\", 0};\n"));

    // The oneway method w sets no result in the reference, matching its void result.
    csrhost::Method o;
    o.name = "w";
    o.oneway = true;
    o.params = {{"n", tcs.basic(tk_octet), 0}};
    compare(foo, w, o);
}

} // namespace
