// Method layouts from new-method rows: method information given directly,
// or carried by a marshal plan (in its row chain, or inline), and results
// read from the plan's result entry.
#include "methodlayout.h"

#include <veqcsr.h>

#include <cstring>
#include <gtest/gtest.h>

namespace {

using veqk::layoutOfRow;
using veqk::MethodLayout;
using veqk::ResultClass;
using veqk::SlotClass;

// A zeroed row whose only set field is the method information: no plan flags, so layoutOfRow reads
// the information directly.
veqMethodDefn rowWithInfo(const veqMethodInfo *info) {
    veqMethodDefn row{};
    row.methodInfo = const_cast<veqMethodInfo *>(info);
    return row;
}

// Each case gives a result kind and the result class the layout must report; only kinds 8 and 9
// make the result come back in memory.
TEST(MethodLayouts, FromMethodInformation) {
    struct Case {
        long resultKind;
        ResultClass result;
        bool inMemory;
    } cases[] = {
        {0, ResultClass::Integer8, false},  {1, ResultClass::Integer8, false},
        {2, ResultClass::Float, false},     {3, ResultClass::Float, false},
        {4, ResultClass::Double, false},    {10, ResultClass::Integer1, false},
        {12, ResultClass::Integer2, false}, {14, ResultClass::Integer8, false},
        {8, ResultClass::StructInMemory, true}, {9, ResultClass::StructInMemory, true},
    };
    for (const Case &c : cases) {
        veqMethodInfo info = {c.resultKind, 24, nullptr};
        MethodLayout layout = layoutOfRow(rowWithInfo(&info));
        // The layout keeps the caller's own pointer, which is checked by address and not by
        // content.
        EXPECT_EQ(layout.info, &info) << c.resultKind;
        EXPECT_EQ(layout.result, c.result) << c.resultKind;
        EXPECT_EQ(layout.resultInMemory, c.inMemory) << c.resultKind;
    }
    // -1 and none: the receiver only, an integer result.
    for (const veqMethodInfo *info : {static_cast<const veqMethodInfo *>(nullptr),
                                      reinterpret_cast<const veqMethodInfo *>(-1)}) {
        // The -1 marker must be recognised before anything is read through it; both it and null
        // give no information and the default integer result.
        MethodLayout layout = layoutOfRow(rowWithInfo(info));
        EXPECT_EQ(layout.info, nullptr);
        EXPECT_EQ(layout.result, ResultClass::Integer8);
        EXPECT_FALSE(layout.resultInMemory);
    }
}

// A plan as generated code lays it out: the row slot, then the plan bytes
// followed by its attribute words.
struct PlanBlock {
    // alignas puts csr straight after rows with no padding, so the word just before the plan bytes
    // is the row slot.
    void *rows;
    alignas(void *) unsigned char csr[40];
};

MethodLayout layoutOfPlan(PlanBlock &block, const veqMethodInfo *info) {
    // One row shared by every call and overwritten by each, so its address stays good in
    // block.rows for the layoutOfRow call below.
    static veqMpRowMethodInfo row;
    row = {{nullptr, VEQ_MP_ROWTYPE_METHODINFO}, const_cast<veqMethodInfo *>(info)};
    block.rows = &row;
    veqMethodDefn defn{};
    // kPlanInRows tells layoutOfRow that applyStub points at a plan with a row chain in front of
    // it.
    defn.flags = veqk::kPlanInRows;
    defn.applyStub = reinterpret_cast<veqMethodPtr>(block.csr);
    return layoutOfRow(defn);
}

TEST(MethodLayouts, FromPlansResultEntries) {
    // The information's kind is 8, which alone would give a struct in memory, yet the cases below
    // expect floats, shorts and no result, so the plan's result entry decides over the
    // information.
    veqMethodInfo info = {8, 16, nullptr};
    const unsigned char unionCaseLong[] = {CSR_OP_LONG};
    const unsigned char unionCaseDouble[] = {CSR_OP_DOUBLE};
    veqcsr_union_case cases[] = {{1, {1, const_cast<unsigned char *>(unionCaseLong)}},
                                 {2, {1, const_cast<unsigned char *>(unionCaseDouble)}}};
    // Union attributes with two cases, one whose members are a long and one a double, are shared
    // by every plan below.
    veqcsr_Union_Attributes unionAttributes = {-1, 2, cases};
    struct Case {
        const char *what;
        std::vector<unsigned char> plan;
        ResultClass result;
        // Size is 0 for a result that is not a struct; the 24-byte struct goes to memory, while
        // 16-byte ones stay in registers with their member classes listed.
        uint32_t size; // of a struct
        bool inMemory;
        std::vector<SlotClass> members;
    } table[] = {
        {"three longs", {0x86, 10, 0x8c, 24, 8, 6, 0, 3, 8, 3, 16, 3}, ResultClass::Struct, 24, true, {}},
        {"any", {0x86, 1, 0x93}, ResultClass::Struct, 16, false, {SlotClass::Integer, SlotClass::Integer}},
        {"two doubles", {0x86, 8, 0x8c, 16, 8, 4, 0, 6, 8, 6}, ResultClass::Struct, 16, false,
         {SlotClass::Double, SlotClass::Double}},
        {"a sequence", {0x86, 2, 0x8d, 3}, ResultClass::Struct, 24, true, {}},
        {"a float", {0x86, 1, 0x85}, ResultClass::Float, 0, false, {}},
        {"a short", {0x86, 1, 0x81}, ResultClass::Integer2, 0, false, {}},
        {"a string", {0x86, 1, 0x94}, ResultClass::Integer8, 0, false, {}},
        {"no result", {0x82, 1, 0x43}, ResultClass::None, 0, false, {}},
        {"a union", {0x86, 4, 0x9f, 33, 0, 3}, ResultClass::Struct, 16, false,
         {SlotClass::Integer, SlotClass::Integer, SlotClass::Double}},
    };
    for (const Case &c : table) {
        // Zeroing the block leaves every byte after the plan at 0 and the row slot null until
        // layoutOfPlan fills it.
        PlanBlock block{};
        std::memcpy(block.csr, c.plan.data(), c.plan.size());
        void *attribute = &unionAttributes;
        // The attribute pointer is written after every plan, at the offset CSR_ATTR_OFFSET gives
        // for its length, whether or not its result entry refers to one.
        std::memcpy(block.csr + CSR_ATTR_OFFSET(c.plan.size()), &attribute, sizeof attribute);
        MethodLayout layout = layoutOfPlan(block, &info);
        EXPECT_EQ(layout.info, &info) << c.what;
        EXPECT_EQ(layout.result, c.result) << c.what;
        EXPECT_EQ(layout.resultSize, c.size) << c.what;
        EXPECT_EQ(layout.resultInMemory, c.inMemory) << c.what;
        // The call layer takes the shape as it stands.
        veqcall::ResultShape shape = layout.shape();
        // The call layer must accept the shape exactly as the layout produced it, with no
        // adjustment by the test.
        EXPECT_NE(veqcall::layoutOf(layout.info, &shape), nullptr) << c.what;
        // ASSERT rather than EXPECT, so the member loop never indexes past the end of
        // layout.members.
        ASSERT_EQ(layout.members.size(), c.members.size()) << c.what;
        for (size_t i = 0; i < c.members.size(); ++i)
            EXPECT_EQ(layout.members[i].memberClass, c.members[i]) << c.what << " " << i;
    }
}

TEST(MethodLayouts, PlansWithoutRowsAndInlinePlansCarryTheReceiverOnly) {
    // No row slot in front of the plan: the receiver only.
    PlanBlock block{};
    // block.rows is never set here and stays null from the zeroing, so no row chain can supply
    // method information.
    const unsigned char plan[] = {0x06, 1, 0x83};
    std::memcpy(block.csr, plan, sizeof plan);
    veqMethodDefn defn{};
    defn.flags = veqk::kPlanInRows | 2;
    defn.applyStub = reinterpret_cast<veqMethodPtr>(block.csr);
    MethodLayout layout = layoutOfRow(defn);
    EXPECT_EQ(layout.info, nullptr);
    EXPECT_EQ(layout.result, ResultClass::Integer8);

    // Inline plans travel as the value's own bytes.
    struct Case {
        unsigned char bytes[4];
        ResultClass result;
    } cases[] = {{{0x05, 1, 0x83}, ResultClass::Integer8},
                 {{0x01, 0}, ResultClass::None},
                 {{0x05, 1, 0x86}, ResultClass::Double}};
    for (const Case &c : cases) {
        uint32_t value;
        // The first four bytes form a 32-bit value in host byte order; bytes a case leaves out are
        // 0 from its initialiser.
        std::memcpy(&value, c.bytes, sizeof value);
        veqMethodDefn inlined{};
        inlined.flags = veqk::kPlanInline | 4;
        // The value itself stands in the pointer field, widened through uintptr_t; kPlanInline
        // tells layoutOfRow to read it rather than follow it.
        inlined.applyStub = reinterpret_cast<veqMethodPtr>(static_cast<uintptr_t>(value));
        MethodLayout got = layoutOfRow(inlined);
        EXPECT_EQ(got.info, nullptr);
        EXPECT_EQ(got.result, c.result);
    }
}

} // namespace
