// TDC utilities and the type stack: skipping, sizes, alignments and union
// layouts over hand-written byte code, SELF resolution, and the abandons for
// sizes past 2^31 - 1 and for values that contain themselves.
#include "testutil.h"

#include <csetjmp>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A measurement with its own type stack and unwind point; returns the minor
// code of an abandon, else 0 with the size and alignment.
struct Measure {
    // size and align are filled by tdcSize. dbl receives the double flag tdcSize reports through
    // its fourth argument.
    uint32_t size = 0;
    uint32_t align = 0;
    unsigned char dbl = 0;
};

// Resets the static owner, stack and chain, then sets the unwind point. After an abandon it frees
// the stack and chain and returns owner.minor. With alignmentOnly set it calls tdcAlignment and
// leaves m->size untouched.
int32_t measure(const unsigned char *tdc, unsigned char flagMode, void **attrs, Measure *m,
                bool alignmentOnly = false) {
    // Static: they are read again after the jump.
    static CsrUnwind owner;
    static TdcTypeStack stack;
    static StorFreeChain chain;
    static Environment ev;
    owner = CsrUnwind{};
    owner.ev = &ev;
    stack = TdcTypeStack{};
    stack.owner = &owner;
    chain = StorFreeChain{};
    stack.freeChain = &chain;
    // setjmp returns non-zero only when an abandon jumps back through owner.point.
    if (setjmp(owner.point) != 0) {
        tdcStackRelease(&stack);
        csrhost::releaseChain(chain);
        return owner.minor;
    }
    if (alignmentOnly)
        m->align = tdcAlignment(tdc, flagMode, attrs, &stack);
    else
        m->size = tdcSize(tdc, flagMode, &m->align, &m->dbl, attrs, &stack);
    // Every push made while measuring must have been popped again.
    EXPECT_EQ(stack.count, 0u);
    tdcStackRelease(&stack);
    csrhost::releaseChain(chain);
    return 0;
}

// Each case gives the bytes, the flag mode and the span of one entry. A trailing 0xEE lies outside
// that span, so reading too far shows up as a wrong end pointer.
TEST(TdcSkip, PassesEveryOperandShape) {
    struct Case {
        Bytes bytes;
        unsigned char flagMode;
        size_t length;
    } cases[] = {
        {{0xDF, 0x21, 0x00, 0x03, 0xEE}, 1, 4}, // inout union: escape, opcode, index, discriminator
        {{0x43, 0xEE}, 1, 1},                   // flagged Long
        {{0x0C, 0x08, 0x04, 0x02, 0x00, 0x09, 0xEE}, 0, 6}, // laid-out struct
        {{0x0B, 0x02, 0x09, 0x03, 0xEE}, 0, 4},             // raw struct
        {{0x0F, 0x80, 0x00, 0x00, 0xC8, 0x03, 0xEE}, 0, 6}, // bounded sequence, four-byte bound
        {{0x12, 0x02, 0x04, 0x01, 0xEE}, 0, 4},             // array with element size
        {{0x22, 0x08, 0x08, 0x00, 0xEE}, 0, 4},             // foreign
        {{0x2C, 0xFF, 0x17, 0x09, 0xEE}, 0, 4},             // storage around OptPtr Character
        {{0x1B, 0x02, 0xEE}, 0, 2},                         // SELF
        {{0x1D, 0xEE}, 0, 1},                               // 29 is one byte
    };
    // The first two bytes in hex identify a failing case.
    for (const auto &c : cases)
        EXPECT_EQ(tdcSkip(c.bytes.data(), c.flagMode), c.bytes.data() + c.length)
            << csrhost::hex(c.bytes.data(), 2);
}

// Each single-byte TDC is measured in flag mode 0 with no attributes. Opcode 0 gives size 0 with
// alignment 1.
TEST(TdcSize, FixedOpcodesFollowTheHostLayout) {
    struct Case {
        unsigned char op;
        uint32_t size, align;
    } cases[] = {
        {1, 2, 2},
        {3, sizeof(long), alignof(long)},
        {4, 8, 8},
        {5, 4, 4},
        {6, 8, 8},
        {7, 1, 1},
        {9, 1, 1},
        {10, 8, 8},
        {19, sizeof(any), alignof(any)},
        {20, 8, 8},
        {22, 8, 8},
        {28, 8, 8},
        {29, sizeof(Environment), alignof(Environment)},
        {42, 8, 8},
        {0, 0, 1},
    };
    for (const auto &c : cases) {
        Measure m;
        ASSERT_EQ(measure(&c.op, 0, nullptr, &m), 0);
        EXPECT_EQ(m.size, c.size) << int(c.op);
        EXPECT_EQ(m.align, c.align) << int(c.op);
    }
    // A sequence measures as sizeof(veqSequence), whatever its element.
    const Bytes sequence = {0x0D, 0x03};
    Measure m;
    measure(sequence.data(), 0, nullptr, &m);
    EXPECT_EQ(m.size, sizeof(veqSequence));
    EXPECT_EQ(m.align, alignof(veqSequence));
}

TEST(TdcSize, LaidOutStructAnswersFromItsOperands) {
    const Bytes laid = {0x0C, 0x08, 0x04, 0x7F}; // the members are never looked at
    Measure m;
    ASSERT_EQ(measure(laid.data(), 0, nullptr, &m), 0);
    // Size 8 and alignment 4 come straight from the two operand bytes.
    EXPECT_EQ(m.size, 8u);
    EXPECT_EQ(m.align, 4u);
}

TEST(TdcSize, ArraysAndRawStructs) {
    Measure m;
    const Bytes shorts = {0x11, 0x03, 0x01};
    measure(shorts.data(), 0, nullptr, &m);
    // Three shorts give 3 × 2 = 6 bytes with alignment 2.
    EXPECT_EQ(m.size, 6u);
    EXPECT_EQ(m.align, 2u);

    const Bytes charLong = {0x0B, 0x02, 0x09, 0x03}; // {char; long}
    measure(charLong.data(), 0, nullptr, &m);
    // The char sits at 0 and the long is padded to 8, so the struct is 16 bytes with alignment 8.
    EXPECT_EQ(m.size, 16u);
    EXPECT_EQ(m.align, 8u);

    const Bytes empty = {0x0B, 0x00};
    measure(empty.data(), 0, nullptr, &m);
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.align, 1u);

    const Bytes flagged = {0x4B, 0x03, 0x01, 0x09, 0x09}; // in struct {short; char; char}
    measure(flagged.data(), 1, nullptr, &m);
    // Read in flag mode 1: short at 0 and chars at 2 and 3 give size 4 with alignment 2.
    EXPECT_EQ(m.size, 4u);
    EXPECT_EQ(m.align, 2u);
}

// dbl is 1 only when the TDC measured is itself a double. A struct holding just a double, or
// nesting one, leaves dbl at 0 although its size is 8.
TEST(TdcSize, DoubleFlagOnlyForADoubleMeasuredItself) {
    const Bytes single = {0x06};
    const Bytes onlyDouble = {0x0B, 0x01, 0x06};
    const Bytes nested = {0x0B, 0x03, 0x0B, 0x01, 0x06};
    Measure m;
    measure(single.data(), 0, nullptr, &m);
    EXPECT_EQ(m.dbl, 1);
    // m is reset so a value left by the previous measurement cannot satisfy the next check.
    m = {};
    measure(onlyDouble.data(), 0, nullptr, &m);
    EXPECT_EQ(m.dbl, 0);
    EXPECT_EQ(m.size, 8u);
    m = {};
    measure(nested.data(), 0, nullptr, &m);
    EXPECT_EQ(m.dbl, 0);
}

// attrs[0] gives case 1 a long and case 2 a double. The 2-byte discriminator is padded to the case
// alignment 8, and with the 8-byte area the union is 16 bytes aligned to 8.
TEST(TdcUnionLayout, ShortDiscriminatorWithLongAndDoubleCases) {
    unsigned char caseLong[] = {0x03};
    unsigned char caseDouble[] = {0x06};
    veqcsr_union_case cases[] = {{1, {1, caseLong}}, {2, {1, caseDouble}}};
    veqcsr_Union_Attributes table = {-1, 2, cases};
    void *attrs[] = {&table};
    const Bytes u = {0x21, 0x00, 0x01};
    Measure m;
    ASSERT_EQ(measure(u.data(), 0, attrs, &m), 0);
    EXPECT_EQ(m.size, 16u);
    EXPECT_EQ(m.align, 8u);

    TdcTypeStack stack{};
    uint32_t unionAlign = 0, area = 0, caseAlign = 0;
    // tdcUnionLayout returns the total size and reports the parts separately: the union's
    // alignment, the largest case as area, and the case alignment.
    EXPECT_EQ(tdcUnionLayout(u.data(), 0, &unionAlign, &area, &caseAlign, attrs, &stack), 16u);
    EXPECT_EQ(unionAlign, 8u);
    EXPECT_EQ(area, 8u);
    EXPECT_EQ(caseAlign, 8u);
    EXPECT_EQ(stack.count, 0u);
    tdcStackRelease(&stack);

    // The same union written with an escape and flag bits, and read in flag mode 1, measures the
    // same 16 bytes.
    const Bytes flagged = {0xDF, 0x21, 0x00, 0x01};
    m = {};
    ASSERT_EQ(measure(flagged.data(), 1, attrs, &m), 0);
    EXPECT_EQ(m.size, 16u);
    m = {};
    ASSERT_EQ(measure(u.data(), 0, attrs, &m, true), 0);
    EXPECT_EQ(m.align, 8u);
}

TEST(TdcTypeStack, PeekGrowAndRelease) {
    CsrUnwind owner{};
    StorFreeChain chain{};
    TdcTypeStack stack{};
    stack.owner = &owner;
    stack.freeChain = &chain;
    static const unsigned char tdcs[60] = {};
    for (int i = 0; i < 60; ++i)
        tdcStackPush(&stack, &tdcs[i], static_cast<unsigned char>(i & 1));
    EXPECT_EQ(stack.capacity, 200u); // two growths by 100 slots
    unsigned char flag = 9;
    // Peeking counts from the top: depth 1 is the last push and depth 60 the first. Depth 61 lies
    // below the bottom, which yields null and sets flag to 0.
    EXPECT_EQ(tdcStackPeek(&stack, 1, &flag), &tdcs[59]);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(tdcStackPeek(&stack, 60, &flag), &tdcs[0]);
    EXPECT_EQ(flag, 0);
    flag = 9;
    EXPECT_EQ(tdcStackPeek(&stack, 61, &flag), nullptr);
    EXPECT_EQ(flag, 0);
    // Release hands the array to the chain, whose slot 1 records the capacity of 200.
    tdcStackRelease(&stack);
    ASSERT_NE(chain.head, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chain.head[1]), 200u);
    csrhost::releaseChain(chain);
}

// With the first allocation failing, the first push cannot get an array. It reports NO_MEMORY,
// stores the minor code in the owner and jumps to owner.point, so setjmp returns 1. The statics
// stay valid after the jump.
TEST(TdcTypeStack, PushThatCannotGrowReportsAndAbandonsTheOwner) {
    static CsrUnwind owner;
    static TdcTypeStack stack;
    static StorFreeChain chain;
    owner = CsrUnwind{};
    stack = TdcTypeStack{};
    stack.owner = &owner;
    stack.freeChain = &chain;
    csrhost::resetLog();
    csrhost::memory().failOnly(1);
    int jumped = setjmp(owner.point);
    if (!jumped) tdcStackPush(&stack, nullptr, 0);
    // Failure injection is turned off before the checks, so the assertions below do not run with
    // it still active.
    csrhost::memory().failNone();
    EXPECT_EQ(jumped, 1);
    EXPECT_EQ(owner.minor, CSR_NO_MEMORY);
    ASSERT_FALSE(csrhost::reports().empty());
    EXPECT_EQ(csrhost::reports().back().name, "NO_MEMORY");
    EXPECT_EQ(stack.array, nullptr);
}

TEST(TdcSize, SelfResolvesThroughTheStack) {
    // struct { long; OptPtr SELF 1 }: the pointer is 8 bytes, SELF is never measured.
    const Bytes list = {0x0B, 0x04, 0x03, 0x17, 0x1B, 0x01};
    Measure m;
    ASSERT_EQ(measure(list.data(), 0, nullptr, &m), 0);
    EXPECT_EQ(m.size, 16u);

    // An interpreter walking that struct measures its pointee: the struct itself.
    CsrUnwind owner{};
    TdcTypeStack stack{};
    stack.owner = &owner;
    tdcStackPush(&stack, list.data(), 0);
    const unsigned char self[] = {0x1B, 0x01};
    uint32_t align = 0;
    EXPECT_EQ(tdcSize(self, 0, &align, nullptr, nullptr, &stack), 16u);
    EXPECT_EQ(align, 8u);
    EXPECT_EQ(tdcAlignment(self, 0, nullptr, &stack), 8u);
    // The pop balances the push before the stack is released.
    tdcStackPop(&stack);
    tdcStackRelease(&stack);
}

// A value that contains itself has no size: measuring one used to recurse
// without end.
TEST(TdcSize, SelfByValueIsRejected) {
    // One case holds SELF as a member by value, the other as an array element. Both the size walk
    // and the alignment-only walk must abandon with CSR_BAD_TYPECODE.
    const Bytes byValue = {0x0B, 0x02, 0x03, 0x1B, 0x01};
    const Bytes inArray = {0x0B, 0x03, 0x11, 0x02, 0x1B, 0x01};
    for (const Bytes *bytes : {&byValue, &inArray}) {
        Measure m;
        EXPECT_EQ(measure(bytes->data(), 0, nullptr, &m), CSR_BAD_TYPECODE);
        EXPECT_EQ(measure(bytes->data(), 0, nullptr, &m, true), CSR_BAD_TYPECODE);
    }
}

// count x element size used to wrap in 32 bits.
TEST(TdcSize, SizesPastTheLimitAreRejected) {
    const Bytes doubles = {0x11, 0xC0, 0x00, 0x00, 0x00, 0x06};        // 2^30 doubles
    const Bytes justFits = {0x11, 0x8F, 0xFF, 0xFF, 0xFF, 0x07};       // 2^28 - 1 + ... octets
    const Bytes sum = {0x0B, 0x12, 0x11, 0x88, 0x00, 0x00, 0x00, 0x03, // three arrays of 2^27 longs
                       0x11, 0x88, 0x00, 0x00, 0x00, 0x03, 0x11, 0x88, 0x00, 0x00, 0x00, 0x03};
    const Bytes sized = {0x12, 0x84, 0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x07};
    Measure m;
    // 2^30 doubles are 2^33 bytes, and three arrays of 2^27 longs are 3 × 2^30 bytes with an
    // 8-byte long. Both exceed 2^31 - 1 and abandon. The last case stays below the limit and
    // measures 0x0FFFFFFF bytes.
    EXPECT_EQ(measure(doubles.data(), 0, nullptr, &m), CSR_BAD_TYPECODE);
    EXPECT_EQ(measure(sum.data(), 0, nullptr, &m), CSR_BAD_TYPECODE);
    EXPECT_EQ(measure(sized.data(), 0, nullptr, &m), CSR_BAD_TYPECODE);
    ASSERT_EQ(measure(justFits.data(), 0, nullptr, &m), 0);
    EXPECT_EQ(m.size, 0x0FFFFFFFu);
}

} // namespace
