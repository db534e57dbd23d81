// emitmp of veqmplan called directly: the plan name, the inline and the
// structure forms, the method-information row, methods without a plan, and
// the object-owned parameters the method source reports.
#include "ihtest.h"

#include "veqcsr.h"
#include "veqmplan.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ihtest::holds;
using ihtest::lacks;

using EmitMp = int32_t (*)(FILE *, Entry *, const char *, char *, uint32_t *);

// Loads libveqmplan.so at run time and looks up emitmp by name, so the plan emitter is called
// directly rather than through the ih plugin. Foo is scoped as Mod::Foo, which gives every plan
// name its Mod_Foo_ prefix.
class EmitMpTest : public ihtest::IhEmit {
  protected:
    void SetUp() override {
        IhEmit::SetUp();
        // RTLD_NOW resolves every symbol at load, so a missing one fails here with the dlerror
        // text. RTLD_LOCAL keeps the library's symbols out of the global namespace.
        library_ = dlopen((std::string(VEQ_IH_TEST_LIBDIR) + "/libveqmplan.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        emitmp_ = reinterpret_cast<EmitMp>(dlsym(library_, "emitmp"));
        ASSERT_NE(emitmp_, nullptr);
        foo_ = klass("Foo", {veqObject_}, {}, {"Mod", "Foo"});
    }
    void TearDown() override {
        // library_ stays null when SetUp's assertion failed, so it is closed only if it was
        // opened.
        if (library_ != nullptr)
            dlclose(library_);
        IhEmit::TearDown();
    }

    struct Result {
        int32_t code;
        std::string text;
    };

    // Calls emitmp with a compile's TypeCodes made, on a memory stream.
    Result call(Entry *method, const char *infoName, char *planName, uint32_t *inlineValue) {
        veqtglbdefs = idlfix::list({veqObject_, foo_});
        char *text = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&text, &size);
        Job job{emitmp_, stream, method, infoName, planName, inlineValue, 0};
        ihtest::Capture err(2);
        int guarded = veqctest::runGuarded(run, &job);
        err_ = err.finish();
        // The stream is closed before text and size are read, because open_memstream only settles
        // them on fflush or fclose. The buffer is allocated by the stream, hence free.
        std::fclose(stream);
        Result result{guarded == veqctest::kReturned ? job.code : guarded, std::string(text, size)};
        std::free(text);
        return result;
    }

    void *library_ = nullptr;
    EmitMp emitmp_ = nullptr;
    std::string err_;
    Entry *foo_ = nullptr;

  private:
    struct Job {
        EmitMp emitmp;
        FILE *stream;
        Entry *method;
        const char *infoName;
        char *planName;
        uint32_t *inlineValue;
        int32_t code;
    };
    // The TypeCodes are created inside the guarded call, just before emitmp, as a compile would
    // have them.
    static void run(void *argument) {
        auto *job = static_cast<Job *>(argument);
        veqtcreateTypeCodes(veqtstab);
        job->code = job->emitmp(job->stream, job->method, job->infoName, job->planName, job->inlineValue);
    }
};

// With callstyle oidl and no information name, the plan goes inline. The name buffer is emptied
// and the value 0xffffffff is overwritten. The expected value is built from bytes with memcpy, so
// the comparison holds on either byte order.
TEST_F(EmitMpTest, SmallPlanInline) {
    idlfix::modifier(foo_, "callstyle", "oidl");
    Entry *m = op(foo_, "m", "void");
    char name[EMITMP_NAME_SIZE] = "x";
    uint32_t value = 0xffffffff;
    Result r = call(m, nullptr, name, &value);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "/* Contract specification:\n[CALLTYPE_OIDL (1)][VERSION 0]\n*/\n");
    EXPECT_STREQ(name, "");
    const unsigned char bytes[4] = {0x01, 0x00, 0x00, 0x00};
    uint32_t expected;
    std::memcpy(&expected, bytes, sizeof expected);
    EXPECT_EQ(value, expected);
}

// Giving the same method the information name "INFO" turns the plan into a structure named
// Mod_Foo_m_mp. The buffer receives that name with ".csr", the inline value stays 7, and the
// structure gains a rows pointer to a method-info row. The DEFINED guard keeps a second emission
// from redefining it.
TEST_F(EmitMpTest, SamePlanWithInformationIsAStructure) {
    idlfix::modifier(foo_, "callstyle", "oidl");
    Entry *m = op(foo_, "m", "void");
    char name[EMITMP_NAME_SIZE] = "";
    uint32_t value = 7;
    Result r = call(m, "INFO", name, &value);
    EXPECT_EQ(r.code, 0);
    EXPECT_STREQ(name, "Mod_Foo_m_mp.csr");
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(holds(r.text, "static veqMethodInfo Mod_Foo_m_mp_minfo = INFO;\n"
                              "static veqMpRowMethodInfo Mod_Foo_m_mp_minfoRow = {{0, VEQ_MP_ROWTYPE_METHODINFO}, "
                              "&Mod_Foo_m_mp_minfo};\n#ifndef DEFINEDMod_Foo_m_mp\n#define DEFINEDMod_Foo_m_mp\n"
                              "/*[ ::Mod::Foo::m Mod_Foo_m_mp ]*/\n/* Contract specification:\n"));
    EXPECT_TRUE(holds(r.text, "static struct { void * rows; unsigned char csr[8]; } Mod_Foo_m_mp="
                              "{&Mod_Foo_m_mp_minfoRow, {\n0x81, 0x00},\n};\n#endif\n"));
}

// With neither a name buffer nor an inline address, the plan is written as a structure. Having no
// information name, it carries no method-info row.
TEST_F(EmitMpTest, WithoutNameBufferOrInlineAddress) {
    Entry *m = op(foo_, "m", "long", {arg("a", "long")});
    Result r = call(m, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(holds(r.text, "static struct {  unsigned char csr[8]; } Mod_Foo_m_mp={ {\n0x06, 0x02, 0x83, 0x43},\n};\n"));
    EXPECT_TRUE(lacks(r.text, "minfo"));
}

// A method whose last argument is a va_list makes emitmp return EMITMP_NO_PLAN and write nothing,
// even when it is given an information name and a buffer.
TEST_F(EmitMpTest, VaListMethodHasNoPlan) {
    Entry *list = idlfix::typedefName("va_list", idlfix::scope({"va_list"}));
    idlfix::typedefOf(idlfix::builtin("void*"), {list});
    Entry *ap = argOf("ap", list);
    // isVaList must be set before op(), because opOf marks the method from its last argument as it
    // builds it.
    ap->u.decl.isVaList = 1;
    Entry *m = op(foo_, "m", "void", {ap});
    char name[EMITMP_NAME_SIZE] = "";
    Result r = call(m, "INFO", name, nullptr);
    EXPECT_EQ(r.code, EMITMP_NO_PLAN);
    EXPECT_EQ(r.text, "");
}

// The modifier lists "nothing" and b, and only b is reported as object-owned in the plan's
// comment.
TEST_F(EmitMpTest, ObjectOwnedParameters) {
    Entry *m = op(foo_, "m", "void", {arg("a", "string"), arg("b", "string")},
                  {{"object_owns_parameters", "nothing, b"}});
    Result r = call(m, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.code, 0);
    // a in, caller-owned: 0x54; b in and object-owned: 0x74.
    EXPECT_TRUE(holds(r.text, "ARG 0[in]: String\nARG 1[object-owns in]: String\n"));
    EXPECT_TRUE(holds(r.text, "{\n0x02, 0x02, 0x54, 0x74},\n"));
}

// The compile's allocator frees every block when a compile ends; nothing of
// one compile's plans may be reused by the next one in the same process.
TEST_F(EmitMpTest, NextCompileInTheSameProcess) {
    // Round 0 uses the fixture's compile. Round 1 frees the world, re-initialises the compiler and
    // the allocator, and rebuilds VEQObject and Foo, so the same struct-returning, raising method
    // is planned twice.
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            veqtfreeWorld();
            veqtInitialiseVeqc();
            veqtinitMalloc(1);
            idlfix::begin();
            veqObject_ = klass("VEQObject");
            foo_ = klass("Foo", {veqObject_}, {}, {"Mod", "Foo"});
        }
        Entry *longType = idlfix::builtin("long");
        Entry *point = idlfix::structType("Point", idlfix::scope({"Mod", "Foo", "Point"}),
                                          {idlfix::member(longType, {idlfix::data("x"), idlfix::data("y")})});
        Entry *bad = idlfix::structType("Bad", idlfix::scope({"Mod", "Foo", "Bad"}),
                                        {idlfix::member(point, {idlfix::data("where")})}, true);
        foo_->u.cls.nested = idlfix::list({point, bad});
        Entry *m = opOf(foo_, "m", point, {argOf("p", point)});
        m->u.method.raises = idlfix::list({bad});
        Result r = call(m, nullptr, nullptr, nullptr);
        EXPECT_EQ(r.code, 0) << round;
        EXPECT_TRUE(holds(r.text, "RAISES: [::Mod::Foo::Bad ")) << round;
    }
}

// A method name of EMITMP_NAME_SIZE characters cannot fit, with its terminator, in a buffer of
// that size. emitmp then returns -1, writes nothing and reports fatal error 901.
TEST_F(EmitMpTest, LongPlanNameEndsTheCompile) {
    std::string longName(EMITMP_NAME_SIZE, 'n');
    Entry *m = op(foo_, longName.c_str(), "void");
    char name[EMITMP_NAME_SIZE] = "";
    Result r = call(m, nullptr, name, nullptr);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(ihtest::messages(err_, "fatal error"), std::vector<int>{901});
}

} // namespace
