// The printers: exact texts for plans and single TDCs, flag words, unions,
// foreign descriptors, exceptions and contexts, and the error line for bytes
// the printer does not know.
#include "testutil.h"

#include <cstring>

namespace {

using csrhost::Method;
using csrtest::Plan;
using csrtest::printed;

// Fixture for the printer tests: each test starts with an empty host log and owns a TypeCodes
// builder, whose tlong and tshort are shared by the tests.
class Printer : public ::testing::Test {
  protected:
    // Clearing the log here keeps reports from an earlier test from being seen by this one.
    void SetUp() override { csrhost::resetLog(); }
    csrhost::TypeCodes t;
    TypeCode tlong = t.basic(tk_long);
    TypeCode tshort = t.basic(tk_short);

    // Compiles the method into a fresh Plan and requires compile to return 0. If no plan was
    // produced, it returns an empty string, so the text comparison fails instead of printing
    // through a null pointer.
    std::string planText(const Method &m) {
        Plan plan;
        EXPECT_EQ(csrhost::compile(m, plan.out()), 0);
        return plan.c ? printed(plan.c) : "";
    }
};

// A plan record over hand-written bytes, without attributes.
struct RawPlan {
    std::vector<unsigned char> bytes;
    // Value-initialised, so any field the constructor does not set, such as the attribute list,
    // stays zero.
    CsrCompiled c{};
    // bodyOffset splits the bytes: the plan header comes before it and the body from it on. For
    // five bytes with offset 2, planLength is 5 and bodyLength is 3. The offset must not exceed
    // the byte count, or the unsigned subtraction wraps.
    RawPlan(std::initializer_list<unsigned char> b, size_t bodyOffset) : bytes(b) {
        c.plan = bytes.data();
        c.planLength = static_cast<uint32_t>(bytes.size());
        c.body = bytes.data() + bodyOffset;
        c.bodyLength = static_cast<uint32_t>(bytes.size() - bodyOffset);
    }
};

// A method with a long result and one long parameter prints a header line, a RESULT line, and one
// line per argument numbered from 1.
TEST_F(Printer, ExamplePlan) {
    Method m;
    m.name = "f";
    m.result = tlong;
    m.params = {{"a", tlong, 0}};
    EXPECT_EQ(planText(m), "[CALLTYPE_IDL (2)][RESULT][VERSION 0]\nRESULT[out]: Long\nARG 1[in]: Long\n");
}

// The third plan is three header bytes with an empty body, so only its header line prints.
TEST_F(Printer, EntryFlags) {
    RawPlan plain({0x02, 0x03, 0xC3, 0xE3, 0x23}, 2);
    EXPECT_EQ(printed(&plain.c),
              "[CALLTYPE_IDL (2)][VERSION 0]\nARG 0[inout]: Long\nARG 1[object-owns inout]: Long\n"
              "ARG 2[object-owns ]: Long\n");
    // The first plan prints no [RESULT] and starts at ARG 0. Here the header shows [RESULT], the
    // first body entry prints as RESULT, and arguments start at ARG 1.
    RawPlan flagBytes({0x15, 0x08, 0x06, 0x86, 0x03, 0x4F, 0x01, 0xC0, 0x08}, 3);
    EXPECT_EQ(printed(&flagBytes.c), "[CALLTYPE_OIDL (1)][RESULT][EXT_HEADER][VERSION 0][NOPTDCS]\n"
                                     "RESULT[OBJECTKEEP PROXYREGISTERout]: Long\n"
                                     "ARG 1[CALLERKEEP OBJECTKEEP PROXYREGISTERNOORBFREEin]: Short\n"
                                     "ARG 2[inout]: Boolean\n");
    RawPlan header({0xFB, 0x3F, 0x00}, 3);
    EXPECT_EQ(printed(&header.c),
              "[CALLTYPE_IDL2 (3)][ONEWAY][EXT_HEADER][VERSION 3][ISMPLAN][HASATTR][HASCONTEXT]"
              "[USEREXCEPT][NOPTDCS][VELDRIN][HASOFFSETS]\n");
}

// The header carries RESULT, but the body is empty (offset 2 of 2 bytes), so no RESULT line
// follows.
TEST_F(Printer, ResultLineOnlyWithABody) {
    RawPlan empty({0x06, 0x00}, 2);
    EXPECT_EQ(printed(&empty.c), "[CALLTYPE_IDL (2)][RESULT][VERSION 0]\n");
}

// A union compiled as a single TDC is printed twice: alone through csrPrintTdc and inside its
// plan. The default case is labelled *.
TEST_F(Printer, TopLevelUnion) {
    TypeCode u = t.unionType("U", tlong,
                             {{TCREGULAR_CASE, 1, "a", tlong},
                              {TCREGULAR_CASE, 2, "b", tshort},
                              {TCDEFAULT_CASE, 0, "c", t.string()}});
    Plan plan;
    ASSERT_EQ(csrtest::compileTc(u, plan, 0, 0), 0);
    // csrPrintTdc writes to stdout, so its output is captured and compared as text.
    testing::internal::CaptureStdout();
    // The case list is printed from plan.c->items, so the attribute list must be passed along with
    // the body.
    csrPrintTdc(plan.c->body, 1, 0, plan.c->items); // escaped: 1F 21 ...
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "union[#0 Long]{<1,Long> <2,Short> <*,String>}\n");
    // Inside the plan the entry is ARG 0 with an empty flag bracket, and the header shows
    // CALLTYPE_FCN and HASATTR.
    EXPECT_EQ(printed(plan.c), "[CALLTYPE_FCN (0)][EXT_HEADER][VERSION 0][HASATTR]\n"
                               "ARG 0[]: union[#0 Long]{<1,Long> <2,Short> <*,String>}\n");
}

// The expected text gives the member offsets 0, 8 and 32. With 8-byte pointers, the two-pointer
// array at offset 32 ends at 48, which is the struct size. The inner struct refers back to Node
// through [SELF 0].
TEST_F(Printer, NestedTypesAndDepths) {
    TypeCode node =
        t.structure("Node", {{"v", t.basic(tk_double)},
                             {"s", t.sequence(t.structure("In", {{"up", t.sequence(t.self("Node"))}}), 5)},
                             {"a", t.array(t.pointer(t.basic(tk_octet)), 2)}});
    Plan plan;
    ASSERT_EQ(csrtest::compileTc(node, plan, 1, 0x40), 0);
    testing::internal::CaptureStdout();
    csrPrintTdc(plan.c->body, 1, 0, plan.c->items);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ReqPtr struct[#0,size=48,align=8] {[OFFSET 0]Double [OFFSET 8][BndSequence<5> "
              "struct[#1,size=24,align=8] {[OFFSET 0][Sequence [SELF 0]]}] [OFFSET 32][Array<2> [OptPtr "
              "Octet]]}]\n");

    // Printed without attributes, a raw struct shows no size or alignment, unlike the laid-out
    // structs above.
    const unsigned char raw[] = {0x0B, 0x03, 0x09, 0x2C, 0x1F, 0x01};
    testing::internal::CaptureStdout();
    csrPrintTdc(raw, 0, 2, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "struct[#2] {Character storage[0x1f]{Short}}\n");

    // Each one-byte TDC prints one word and a newline. The outputs are concatenated in order, so a
    // missing or extra line shifts the whole comparison.
    const unsigned char words[] = {0x13, 0x14, 0x16, 0x1C, 0x2A, 0x2B, 0x00, 0x0A, 0x05};
    std::string all;
    for (unsigned char w : words) {
        testing::internal::CaptureStdout();
        csrPrintTdc(&w, 0, 0, nullptr);
        all += testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(all, "Any\nString\nObjREF\nTypeCode\nObjCOPY\nObjOPTI\n[IGNORED]\nEnum\nFloat\n");
}

TEST_F(Printer, ForeignDescriptors) {
    veqcsr_ForeignStatic_Attributes st = {const_cast<char *>("mine"), nullptr, const_cast<char *>("12"),
                                          nullptr};
    // The dynamic record prints as module:number.number followed by the trailing string, as in
    // <My::M:1.2,x>.
    veqcsr_ForeignDynamic_Attributes dy = {const_cast<char *>("My::M"), 1, 2, const_cast<char *>("x")};
    veqcsr_Foreign_Attributes staticRec = {0, 1, &st, nullptr};
    veqcsr_Foreign_Attributes dynamicRec = {0, 0, nullptr, &dy};
    veqcsr_Foreign_Attributes bound = {1, 1, &st, nullptr};
    // Set after st is initialised. The static line still prints st's strings, while the bound
    // record prints pointer values in hex, among them this 0x1234.
    st.argumentValue = reinterpret_cast<void *>(0x1234);
    // The records are listed in the same order as the three expected output lines.
    void *attrs[] = {&staticRec, &dynamicRec, &bound};
    const unsigned char a[] = {0x22, 0x08, 0x08, 0x00};
    const unsigned char b[] = {0x23, 0x10, 0x04, 0x01};
    const unsigned char c[] = {0x25, 0x03, 0x01, 0x02};
    std::string out;
    // Each descriptor is printed separately and its captured stdout appended, so out holds exactly
    // one line per TDC.
    for (const unsigned char *tdc : {a, b, c}) {
        testing::internal::CaptureStdout();
        csrPrintTdc(tdc, 0, 0, attrs);
        out += testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(out, "[FOREIGN(pointer) STATIC (len=8,align=8) <mine,12>]\n"
                   "[FOREIGN(scalar) DYNAMIC (len=16,align=4) <My::M:1.2,x>]\n"
                   "[!!! COMPILED FOREIGN(array) STATIC (len=3,align=1) <0x0,0x1234>]\n");
}

TEST_F(Printer, RaisesAndContext) {
    Method m;
    m.name = "f";
    m.result = t.basic(tk_void);
    // An exception whose type is tk_null prints as <noparams>. Any exception sets HASATTR and
    // USEREXCEPT in the header.
    m.exceptions = {{"E", t.basic(tk_null)}};
    EXPECT_EQ(planText(m),
              "[CALLTYPE_IDL (2)][EXT_HEADER][VERSION 0][HASATTR][USEREXCEPT]\nRAISES: [E <noparams>]\n");
    // A second exception with a struct body prints its full layout. The contexts turn on
    // HASCONTEXT and are printed space-separated on a CONTEXT line.
    m.exceptions.push_back({"::X::F", t.structure("F", {{"code", tlong}})});
    m.contexts = {"a", "b.*"};
    EXPECT_EQ(planText(m),
              "[CALLTYPE_IDL (2)][EXT_HEADER][VERSION 0][HASATTR][HASCONTEXT][USEREXCEPT]\n"
              "RAISES: [E <noparams>] [::X::F [ReqPtr struct[#0,size=8,align=8] {[OFFSET 0]Long}]]\n"
              "CONTEXT: a b.*\n");
}

// When the walk meets a byte it cannot print, it writes an error line to stderr and stops. The
// text printed so far is kept, so the second argument ends after its flag bracket.
TEST_F(Printer, UnknownOpcodeEndsTheWalkWithTheErrorLine) {
    RawPlan reserved({0x02, 0x03, 0x43, 0x5E, 0x03}, 2);
    testing::internal::CaptureStderr();
    std::string text = printed(&reserved.c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in TDC print routine  -- 0x1 != 0x3\n");
    EXPECT_EQ(text, "[CALLTYPE_IDL (2)][VERSION 0]\nARG 0[in]: Long\nARG 1[in]: \n");

    // The recorded body length is lowered below the bytes the entry occupies, so the walk runs
    // past bodyLength and reports the length mismatch.
    RawPlan overrun({0x02, 0x02, 0x4D, 0x03, 0x03}, 2); // body length 2 but the sequence is longer
    overrun.c.bodyLength = 1;
    testing::internal::CaptureStderr();
    printed(&overrun.c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in TDC print routine  -- 0x2 != 0x1\n");
}

} // namespace
