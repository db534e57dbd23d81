// The optimizer: raw structs become laid-out structs with host offsets, other
// opcodes pass unchanged, and opcodes it does not handle abandon the compile.
#include "testutil.h"

#include "csrstate.h"

namespace {

using csrtest::compileTc;
using csrtest::Plan;

class Optimizer : public ::testing::Test {
  protected:
    csrhost::TypeCodes t;
    TypeCode tchar = t.basic(tk_char);
    TypeCode tlong = t.basic(tk_long);
    TypeCode tdouble = t.basic(tk_double);
    TypeCode tshort = t.basic(tk_short);

    std::string body(TypeCode tc) {
        Plan plan;
        EXPECT_EQ(compileTc(tc, plan, 0, 0), 0);
        return plan.c ? plan.body() : "";
    }
};

TEST_F(Optimizer, LaysOutStructsForTheHost) {
    struct Case {
        const char *about;
        TypeCode tc;
        const char *bytes;
    } cases[] = {
        // char and long: the long (8 bytes on the host) at offset 8, size 16.
        {"char long", t.structure("A", {{"c", tchar}, {"l", tlong}}), "0c 10 08 04 00 09 08 03"},
        {"long double", t.structure("B", {{"l", tlong}, {"d", tdouble}}), "0c 10 08 04 00 03 08 06"},
        {"short float char", t.structure("C", {{"s", tshort}, {"f", t.basic(tk_float)}, {"c", tchar}}),
         "0c 0c 04 06 00 01 04 05 08 09"},
        {"empty", t.structure("E", {}), "0c 00 01 00"},
        {"nested", t.structure("O", {{"c", tchar}, {"in", t.structure("I", {{"c", tchar}, {"s", tshort}})}}),
         "0c 06 02 0b 00 09 02 0c 04 02 04 00 09 02 01"},
        {"sequence of self", t.structure("N", {{"c", tchar}, {"kids", t.sequence(t.self("N"))}}),
         "0c 20 08 06 00 09 08 0d 1b 01"},
        {"any and string", t.structure("X", {{"a", t.basic(tk_any)}, {"s", t.string()}, {"c", tchar}}),
         "0c 20 08 06 00 13 10 14 18 09"},
        {"array of structs", t.array(t.structure("P", {{"c", tchar}, {"s", tshort}}), 4),
         "11 04 0c 04 02 04 00 09 02 01"},
        {"pointer to struct", t.pointer(t.structure("P", {{"d", tdouble}})), "17 0c 08 08 02 00 06"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.tc), c.bytes) << c.about;
}

TEST_F(Optimizer, UnionMembersUseTheUnionLayout) {
    TypeCode u =
        t.unionType("U", tshort, {{TCREGULAR_CASE, 1, "l", tlong}, {TCREGULAR_CASE, 2, "d", tdouble}});
    Plan plan;
    ASSERT_EQ(compileTc(t.structure("S", {{"c", tchar}, {"u", u}, {"e", tchar}}), plan, 0, 0), 0);
    // The union: 16 bytes aligned 8, so it sits at 8 and the char after it at 24.
    EXPECT_EQ(plan.body(), "0c 20 08 08 00 09 08 21 00 01 18 09");
}

TEST_F(Optimizer, BodyPastOneHundredTwentySevenBytesGetsFourByteLength) {
    // 70 shorts: 70 raw bytes, but offsets past 127 take four bytes each.
    std::vector<std::pair<const char *, TypeCode>> members(70, {"m", tshort});
    Plan plan;
    ASSERT_EQ(compileTc(t.structure("S", members), plan, 0, 0), 0);
    // Offsets 0..126 take one byte (64 members), 128..138 four bytes (6 members).
    const uint32_t bodyLength = 64 * 2 + 6 * 5;
    EXPECT_EQ(plan.body().substr(0, 23), "0c 80 00 00 8c 02 80 00");
    EXPECT_EQ(plan.c->bodyLength, 1u + 4 + 1 + 4 + bodyLength);
    EXPECT_EQ(tdcSkip(plan.c->body, 0), plan.c->body + plan.c->bodyLength);
}

// Runs the optimizer over hand-made bytes; returns the abandon's minor code.
int32_t optimizeBytes(std::initializer_list<unsigned char> bytes) {
    Environment ev{};
    csr::State *s = csr::createState(&ev, 0, nullptr);
    struct Job {
        std::vector<unsigned char> bytes;
    } job{bytes};
    int32_t minor = csr::runGuarded(
        s,
        [](csr::State *st, void *arg) {
            for (unsigned char b : static_cast<Job *>(arg)->bytes)
                csr::append(st, b);
            csr::optimize(st, 0);
        },
        &job);
    csr::freeState(s);
    return minor;
}

TEST(OptimizerOpcodes, UnhandledOpcodesAbandonTheCompile) {
    struct Case {
        unsigned char op;
        const char *message;
    } cases[] = {
        {14, "TDC Optimizer encountered a type, 14, that is not yet implemented!\n"},
        {16, "TDC Optimizer routine encountered a type, 16, that is not yet implemented!\n"},
        {29, "TDC Optimizer routine encountered a type, 29, that is not yet implemented!\n"},
        {55, "TDC Optimizer routine encountered a type, 55, that is not yet implemented!\n"},
        {12, ""},
        {56, ""},
        {200, ""},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(optimizeBytes({0x0D, c.op}), CSR_BAD_TYPECODE) << int(c.op);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    EXPECT_EQ(optimizeBytes({0x2C, 0x07, 0x0B, 0x01, 0x09}), 0); // storage around a struct
}

} // namespace
