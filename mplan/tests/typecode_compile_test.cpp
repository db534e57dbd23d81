// The TypeCode compiler through csrCompileTypeCode: the bytes of each kind,
// stand-alone plans with their flags, union tables and item order, SELF,
// foreign types, and the failures that abandon a compile.
#include "testutil.h"

#include <climits>

namespace {

using csrtest::compileTc;
using csrtest::Plan;

// Each test gets a fresh TypeCodes factory and a cleared host log, so printed() and reports() hold
// only what that test caused.
class TypeCodeCompile : public ::testing::Test {
  protected:
    void SetUp() override { csrhost::resetLog(); }
    csrhost::TypeCodes t;
    TypeCode tlong = t.basic(tk_long);
    TypeCode tshort = t.basic(tk_short);
    TypeCode tstring = t.string();

    // The body of a stand-alone plan of tc in plain form (flags 0).
    std::string body(TypeCode tc) {
        // The Plan frees the compile when body returns, so the hex text is copied out first; on
        // failure the expectation fails and an empty string comes back, which also fails the
        // caller's comparison.
        Plan plan;
        EXPECT_EQ(compileTc(tc, plan, 0, 0), 0);
        return plan.c ? plan.body() : "";
    }
    // Compiles with the default flags 0x40 and expects failure: a failed compile must leave the
    // output pointer null, and the minor code is handed back for the caller to check.
    int32_t minor(TypeCode tc) {
        Plan plan;
        int32_t m = compileTc(tc, plan);
        EXPECT_EQ(plan.c, nullptr);
        return m;
    }
};

// Each kind is compiled alone in plain form. any and Principal share 13, and an enum built with
// the third argument true compiles as 04, like unsigned long. A bounded sequence is 0f followed by
// its bound: 127 fits in one byte (7f), while 200 takes the four-byte form 80 00 00 c8, where c8
// is 200 and the top bit of the first byte marks the wide form.
TEST_F(TypeCodeCompile, KindsTable) {
    struct Case {
        TypeCode tc;
        const char *bytes;
    } cases[] = {
        {t.basic(tk_short), "01"},
        {t.basic(tk_ushort), "02"},
        {t.basic(tk_long), "03"},
        {t.basic(tk_ulong), "04"},
        {t.basic(tk_float), "05"},
        {t.basic(tk_double), "06"},
        {t.basic(tk_boolean), "08"},
        {t.basic(tk_char), "09"},
        {t.basic(tk_octet), "07"},
        {t.basic(tk_any), "13"},
        {t.basic(tk_Principal), "13"},
        {t.basic(tk_TypeCode), "1c"},
        {t.objref("::A"), "16"},
        {t.enumeration("E", {"a", "b"}), "0a"},
        {t.enumeration("Z", {"a"}, true), "04"},
        {t.string(10), "14"},
        {t.sequence(tlong), "0d 03"},
        {t.sequence(tlong, 200), "0f 80 00 00 c8 03"},
        {t.sequence(tlong, 127), "0f 7f 03"},
        {t.array(tshort, 3), "11 03 01"},
        {t.pointer(tstring), "17 14"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto &c : cases)
        EXPECT_EQ(body(c.tc), c.bytes);
}

TEST_F(TypeCodeCompile, StandAlonePlanCarriesTheFlags) {
    Plan plan;
    // The flags are ORed into the opcode, so long's 03 becomes c3. A stand-alone long produces no
    // result size and no items.
    ASSERT_EQ(compileTc(tlong, plan, 0, 0xC0), 0);
    EXPECT_EQ(plan.hex(), "00 01 c3");
    EXPECT_EQ(plan.c->resultSize, 0u);
    EXPECT_EQ(plan.c->itemCount, 0u);

    Plan pointer;
    // The whole plan is longer than the body: hex() includes the bytes in front of the sequence's
    // 0d 03, while body() returns only the type's own bytes.
    ASSERT_EQ(compileTc(t.sequence(tlong), pointer, 1, 0x40), 0);
    EXPECT_EQ(pointer.hex(), "00 03 59 0d 03");

    // An opcode above 30 takes the escape; the flags go into the escape byte.
    TypeCode u = t.unionType("U", tlong, {{TCREGULAR_CASE, 1, "a", tlong}});
    Plan flagged;
    // 0xC0 ORed into the escape byte 1f gives df, followed by the union opcode 21 and its item
    // index 00; the case table becomes item 0.
    ASSERT_EQ(compileTc(u, flagged, 0, 0xC0), 0);
    EXPECT_EQ(flagged.hex(), "10 01 04 df 21 00 03");
    EXPECT_EQ(flagged.body(), "df 21 00 03");
    ASSERT_EQ(flagged.c->itemCount, 1u);
    EXPECT_EQ(flagged.c->itemKinds[0], CSR_ITEM_UNION);

    // An opcode of 30 or less never takes it, even without flags.
    Plan plain;
    // TypeCode's opcode 1c is 28, which is not above 30, so it is written directly and carries no
    // flag bits.
    ASSERT_EQ(compileTc(t.basic(tk_TypeCode), plain, 0, 0), 0);
    EXPECT_EQ(plain.hex(), "00 01 1c");
}

TEST_F(TypeCodeCompile, UnionCaseTable) {
    // With a short discriminator the label -1 is stored as 65535, its 16-bit unsigned pattern; a
    // long discriminator keeps -2 (the third union below). With no default case, defaultIndex is
    // -1.
    TypeCode u =
        t.unionType("U", tshort, {{TCREGULAR_CASE, -1, "a", tlong}, {TCREGULAR_CASE, 7, "b", tstring}});
    Plan plan;
    ASSERT_EQ(compileTc(u, plan), 0);
    auto *table = static_cast<veqcsr_Union_Attributes *>(plan.c->items[0]);
    EXPECT_EQ(table->defaultIndex, -1);
    ASSERT_EQ(table->count, 2);
    EXPECT_EQ(table->cases[0].label, 65535);
    EXPECT_EQ(table->cases[1].label, 7);
    // Each case carries its own compiled bytes; the string case holds the single byte 14.
    EXPECT_EQ(csrhost::hex(table->cases[1].tdc.bytes, static_cast<size_t>(table->cases[1].tdc.length)), "14");

    TypeCode byChar = t.unionType("C", t.basic(tk_char),
                                  {{TCREGULAR_CASE, 'x', "a", tlong}, {TCDEFAULT_CASE, 0, "d", tshort}});
    Plan chars;
    ASSERT_EQ(compileTc(byChar, chars), 0);
    table = static_cast<veqcsr_Union_Attributes *>(chars.c->items[0]);
    EXPECT_EQ(table->defaultIndex, 1);
    EXPECT_EQ(table->cases[0].label, 'x');
    EXPECT_EQ(table->cases[1].label, 0);

    TypeCode byLong = t.unionType("L", tlong, {{TCREGULAR_CASE, -2, "a", tlong}});
    Plan longs;
    ASSERT_EQ(compileTc(byLong, longs), 0);
    EXPECT_EQ(static_cast<veqcsr_Union_Attributes *>(longs.c->items[0])->cases[0].label, -2);
}

TEST_F(TypeCodeCompile, TwoDefaultCasesFailWithTheWarning) {
    // The duplicate default is reported only as printed text, never through reports(), and the
    // compile returns CSR_BAD_TYPECODE with a null plan.
    TypeCode u = t.unionType("U", tlong, {{TCDEFAULT_CASE, 0, "a", tlong}, {TCDEFAULT_CASE, 0, "b", tlong}});
    EXPECT_EQ(minor(u), CSR_BAD_TYPECODE);
    EXPECT_EQ(csrhost::printed(), "Warning: TypeCode 17 has multiple default cases.\n");
    EXPECT_TRUE(csrhost::reports().empty());
}

TEST_F(TypeCodeCompile, InnerUnionTablesComeFirst) {
    TypeCode inner = t.unionType("In", tlong, {{TCREGULAR_CASE, 1, "a", tshort}});
    TypeCode outer =
        t.unionType("Out", tlong, {{TCREGULAR_CASE, 1, "a", inner}, {TCREGULAR_CASE, 2, "b", tlong}});
    // inner is used twice, inside outer's case and as member y, and each use gets its own table:
    // three items, numbered in the order their compiles finish, so the inner table precedes the
    // outer one.
    TypeCode pair = t.structure("Pair", {{"x", outer}, {"y", inner}});
    Plan plan;
    ASSERT_EQ(compileTc(pair, plan, 0, 0), 0);
    ASSERT_EQ(plan.c->itemCount, 3u);
    auto *first = static_cast<veqcsr_Union_Attributes *>(plan.c->items[0]);
    auto *second = static_cast<veqcsr_Union_Attributes *>(plan.c->items[1]);
    EXPECT_EQ(first->count, 1);  // the inner union, met while compiling the outer's cases
    EXPECT_EQ(second->count, 2); // the outer union
    // The outer case refers to item 0, the outer union to item 1, the second member to item 2.
    EXPECT_EQ(csrhost::hex(second->cases[0].tdc.bytes, 3), "21 00 03");
    EXPECT_NE(plan.body().find("21 01 03"), std::string::npos);
    EXPECT_NE(plan.body().find("21 02 03"), std::string::npos);
}

TEST_F(TypeCodeCompile, SelfThroughSequences) {
    TypeCode node = t.structure("Node", {{"kids", t.sequence(t.self("Node"))}});
    // The expected bytes show SELF as 1b followed by how many struct levels up its target lies: 01
    // for Node from inside its own sequence, 02 for Outer reached through Inner.
    EXPECT_EQ(body(node), "0c 18 08 04 00 0d 1b 01");

    TypeCode outer =
        t.structure("Outer", {{"inner", t.structure("Inner", {{"back", t.sequence(t.self("Outer"))}})}});
    EXPECT_EQ(body(outer), "0c 18 08 09 00 0c 18 08 04 00 0d 1b 02");

    TypeCode viaPointer = t.structure("P", {{"next", t.pointer(t.self("P"))}, {"v", tlong}});
    // A pointer breaks the by-value cycle just as a sequence does.
    EXPECT_EQ(body(viaPointer), "0c 10 08 06 00 17 1b 01 08 03");

    // Inside a union the SELF reference is compiled into the case's bytes in the table, not into
    // the plan body.
    TypeCode inUnion = t.unionType("Tree", tlong, {{TCREGULAR_CASE, 1, "kids", t.sequence(t.self("Tree"))}});
    Plan plan;
    ASSERT_EQ(compileTc(inUnion, plan), 0);
    auto *table = static_cast<veqcsr_Union_Attributes *>(plan.c->items[0]);
    EXPECT_EQ(csrhost::hex(table->cases[0].tdc.bytes, 3), "0d 1b 01");
}

TEST_F(TypeCodeCompile, UncompilableTypeCodes) {
    // None of these failures prints a warning or files a report, unlike the duplicate default
    // case.
    EXPECT_EQ(minor(t.basic(tk_null)), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.basic(static_cast<TCKind>(77))), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.structure("S", {{"v", t.basic(tk_void)}})), CSR_VOID_VALUE);
    EXPECT_EQ(minor(t.basic(tk_void)), CSR_VOID_VALUE);
    // SELF naming a type that does not enclose it fails.
    EXPECT_EQ(minor(t.structure("S", {{"x", t.sequence(t.self("Other"))}})), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(nullptr), CSR_BAD_TYPECODE);
    EXPECT_TRUE(csrhost::reports().empty());
    EXPECT_TRUE(csrhost::printed().empty());
}

// Values of 2^31 or more used to be written truncated into the four-byte form.
TEST_F(TypeCodeCompile, VarlenValuesPastTheLimitAreRejected) {
    // Accepted values run from 0 to 0x7FFFFFFF: 2^31, -1 and 2^32 all fail, while 0x7FFFFFFF still
    // compiles, as ff ff ff ff in the four-byte form.
    EXPECT_EQ(minor(t.sequence(tlong, 0x80000000L)), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.sequence(tlong, -1)), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.array(tlong, 0x100000000L)), CSR_BAD_TYPECODE);
    EXPECT_EQ(body(t.array(t.basic(tk_octet), 0x7FFFFFFF)), "11 ff ff ff ff 07");
}

// A struct holding itself by value has no size: its layout recursed without end.
TEST_F(TypeCodeCompile, SelfByValueIsRejected) {
    // SELF used directly, as an array element, or as a union case embeds the type in itself by
    // value, so each is refused.
    EXPECT_EQ(minor(t.structure("S", {{"v", tlong}, {"me", t.self("S")}})), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.structure("S", {{"me", t.array(t.self("S"), 2)}})), CSR_BAD_TYPECODE);
    EXPECT_EQ(minor(t.unionType("U", tlong, {{TCREGULAR_CASE, 1, "me", t.self("U")}})), CSR_BAD_TYPECODE);
    // Inside a sequence that is itself inside the struct: fine again.
    EXPECT_EQ(body(t.structure("S", {{"s", t.sequence(t.structure("T", {{"up", t.self("S")}}))}})),
              "0c 18 08 09 00 0d 0c 18 08 03 00 1b 02");
}

// A struct's size used to be computed as count x element size in 32 bits.
TEST_F(TypeCodeCompile, OversizedStructsAreRejected) {
    // 0x20000000 doubles at 8 bytes each come to 2^32 bytes, which 32 bits cannot hold.
    EXPECT_EQ(minor(t.structure("S", {{"a", t.array(t.basic(tk_double), 0x20000000L)}})), CSR_BAD_TYPECODE);
    // Here the three members are rejected together.
    EXPECT_EQ(minor(t.structure("S", {{"a", t.array(tlong, 0x8000000L)},
                                      {"b", t.array(tlong, 0x8000000L)},
                                      {"c", t.array(tlong, 0x8000000L)}})),
              CSR_BAD_TYPECODE);
    // A top-level array is never measured.
    EXPECT_EQ(body(t.array(t.basic(tk_double), 0x20000000L)), "11 a0 00 00 00 06");
}

TEST_F(TypeCodeCompile, LongStructBodiesWidenInPlace) {
    // Forty members of 300 longs push the body past 127 bytes, so its size and length need the
    // four-byte form. The length is known only after the members are compiled, so the prefix in
    // front of them has to grow in place.
    std::vector<std::pair<const char *, TypeCode>> members(40, {"m", t.array(tlong, 300)});
    Plan plan;
    ASSERT_EQ(compileTc(t.structure("Wide", members), plan, 0, 0), 0);
    // 12, size 96000, align 8, body length 397, then offset 0 and the first member.
    const std::string text = plan.body();
    EXPECT_EQ(text.substr(0, 50), "0c 80 01 77 00 08 80 00 01 8d 00 11 80 00 01 2c 03");
    // 1 opcode + 4 size + 1 alignment + 4 length + 397 = 407 bytes.
    EXPECT_EQ(plan.c->bodyLength, 1u + 4 + 1 + 4 + 397);
    // 407 is 0x197, so the plan's own length also switches to the four-byte form, 80 00 01 97.
    EXPECT_EQ(plan.hex().substr(0, 14), "00 80 00 01 97");
    // Skipping from offset 0 must land exactly on the end, so the widened lengths still describe
    // the whole body.
    EXPECT_EQ(tdcSkip(plan.c->body, 0), plan.c->body + plan.c->bodyLength);
}

// --- Foreign types ---------------------------------------------------------

struct ForeignCase {
    // The impctx text, which may be null; length is the byte length given to the foreign TypeCode,
    // and runtime picks a run-time rather than a build-time method compile.
    const char *context;
    long length;
    bool runtime;
    const char *bytes;  // body in plain form, or nullptr for a failure
    const char *output; // printed warning, or the descriptor as printed
};

// Inherits the fixture's TypeCodes and its log reset.
class ForeignTypes : public TypeCodeCompile, public ::testing::WithParamInterface<ForeignCase> {};

// A method compile decides build time or run time; a one-parameter method
// exercises both.
int32_t compileForeign(TypeCode tc, bool runtime, Plan &plan) {
    // The method has one parameter x of the tested type; csrhost::compile writes into plan, which
    // frees the result later.
    csrhost::Method m;
    m.name = "f";
    m.runtime = runtime;
    m.params = {{"x", tc, 0}};
    return csrhost::compile(m, plan.out());
}

// On failure only the exact warning text is checked. On success the body after its first byte is
// the parameter's bytes: 22 for pointer class or 24 for struct class, then length, alignment and
// item index. The printed plan must contain the descriptor text.
TEST_P(ForeignTypes, ImpctxSelectsClassAndMarshaler) {
    const ForeignCase &c = GetParam();
    Plan plan;
    int32_t minor = compileForeign(t.foreign("F", c.context, c.length), c.runtime, plan);
    if (!c.bytes) {
        EXPECT_EQ(minor, CSR_BAD_TYPECODE);
        EXPECT_EQ(csrhost::printed(), c.output);
        return;
    }
    // Streaming printed() makes an unexpected failure show the warning behind it.
    ASSERT_EQ(minor, 0) << csrhost::printed();
    EXPECT_EQ(csrhost::hex(plan.c->body + 1, plan.c->bodyLength - 1), c.bytes);
    std::string text = csrtest::printed(plan.c);
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
}

const char kMissing[] = "Warning: incorrect or missing impctx modifier for VEQFOREIGN type.\n";
const char kSyntax[] = "Warning: Invalid impctx modifier syntax for VEQFOREIGN type.\n";

// Static marshalers are refused at run time. A bare opaque picks a default octet marshaler,
// dynamic at run time and static at build time. struct selects struct class only when it comes
// before the marshaler clause. Spaces inside words are dropped, as in "st atic" and "a b", yet
// "opaque " with a trailing space fails. Without struct a length of 4 fails the pointer-size
// check, and a negative length fails without printing anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignTypes,
    ::testing::Values(
        ForeignCase{"static(myMarshaler, 12)", 8, false, "22 08 08 00", "<myMarshaler,12>"},
        ForeignCase{"static(myMarshaler, 12)", 8, true, nullptr,
                    "Warning: impctx modifier incorrect; can only use dynamic VEQFOREIGNs at runtime.\n"},
        ForeignCase{"struct, dynamic(My::Marshaler, x)", 16, true, "24 10 08 00",
                    "[FOREIGN(struct) DYNAMIC (len=16,align=8) <My::Marshaler:0.0,x>]"},
        ForeignCase{"opaque", 8, true, "22 08 08 00",
                    "<VEQDMarshalRI::VEQDDefaultForeignOctetMarshaler:0.0,8>"},
        ForeignCase{"struct,opaque", 16, true, "24 10 08 00",
                    "DYNAMIC (len=16,align=8) <VEQDMarshalRI::VEQDDefaultForeignOctetMarshaler:0.0,16>"},
        ForeignCase{"struct, opaque", 24, false, "24 18 08 00",
                    "STATIC (len=24,align=8) <veqcsr_static_foreign_octet_marshaler,24>"},
        ForeignCase{"opaque ", 8, true, nullptr, kMissing},
        ForeignCase{"dynamic(M, a), struct", 8, true, "22 08 08 00", "FOREIGN(pointer) DYNAMIC"},
        ForeignCase{"  st atic ( m , a b ) ", 8, false, "22 08 08 00", "<m,ab>"},
        ForeignCase{nullptr, 8, false, nullptr, kMissing}, ForeignCase{"struct", 8, false, nullptr, kMissing},
        ForeignCase{"(m, a)", 8, false, nullptr, kMissing},
        ForeignCase{"static(, a)", 8, false, nullptr, kSyntax},
        ForeignCase{"static(m,  )", 8, false, nullptr, kSyntax},
        ForeignCase{"static(m)", 8, false, nullptr, kSyntax},
        ForeignCase{"struct, static(m, a", 8, false, nullptr, kMissing},
        ForeignCase{"static(m, a)", 0, false, nullptr,
                    "Warning: zero length in impctx modifier for VEQFOREIGN type.\n"},
        ForeignCase{
            "static(m, a)", 4, false, nullptr,
            "Warning: incorrect length in impctx modifier for pointer-class VEQFOREIGN -- must be size of "
            "pointer.\n"},
        ForeignCase{"struct, static(m, a)", 4, false, "24 04 08 00", "<m,a>"},
        ForeignCase{"other(m, a)", 8, false, nullptr,
                    "Warning: incorrect impctx modifier for VEQFOREIGN type -- must be either 'static' or "
                    "'dynamic'.\n"},
        ForeignCase{"struct, static(m, a)", -5, false, nullptr, ""}));

TEST_F(TypeCodeCompile, ForeignAlignmentComesFromTheHost) {
    Plan plan;
    // The fourth argument 4 is the host's alignment and shows up as 04 in the body in place of 08.
    ASSERT_EQ(compileForeign(t.foreign("F", "struct, dynamic(M, a)", 12, 4), true, plan), 0);
    EXPECT_EQ(csrhost::hex(plan.c->body + 1, plan.c->bodyLength - 1), "24 0c 04 00");
    auto *d = static_cast<veqcsr_Foreign_Attributes *>(plan.c->items[0]);
    // The compiler's own record is not marked compiled, holds no static information, and keeps the
    // class name and argument parsed from the impctx text.
    EXPECT_EQ(d->compiled, 0);
    EXPECT_EQ(d->isStatic, 0);
    EXPECT_EQ(d->staticInfo, nullptr);
    EXPECT_STREQ(d->dynamicInfo->className, "M");
    EXPECT_STREQ(d->dynamicInfo->argument, "a");
}

} // namespace
