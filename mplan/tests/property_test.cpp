// Random TypeCodes: whatever compiles is walked alike by the utilities, the
// printer and an independent model of the host layout.
#include "testutil.h"

#include <algorithm>
#include <random>

namespace {

// Size and alignment in bytes, as model computes them.
struct Layout {
    uint64_t size;
    uint64_t align;
};

// Smallest multiple of a that is not below n; a must be non-zero. For example, roundUp(9, 8) is 16
// and roundUp(16, 8) is 16.
uint64_t roundUp(uint64_t n, uint64_t a) {
    return (n + a - 1) / a * a;
}

// The host C layout of a value of tc, from the TypeCode alone.
Layout model(TypeCode tc) {
    // Follows host C layout: fixed sizes for the small scalars, sizeof(long) for the long-based
    // kinds including enums, and recursion for aggregates.
    switch (tc->tag) {
    case tk_short:
    case tk_ushort:
        return {2, 2};
    case tk_long:
    case tk_ulong:
    case tk_enum:
        return {sizeof(long), alignof(long)};
    case tk_float:
        return {4, 4};
    case tk_double:
        return {8, 8};
    case tk_boolean:
    case tk_char:
    case tk_octet:
        return {1, 1};
    case tk_any:
    case tk_Principal:
        return {sizeof(any), alignof(any)};
    case tk_sequence:
        return {sizeof(veqSequence), alignof(veqSequence)};
    // An array is viewed as a TCSequenceRec, with its bound in maxBound. Its size is element size
    // times bound, with the element's alignment; three shorts give {6, 2}.
    case tk_array: {
        auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
        Layout e = model(rec->tc);
        return {e.size * static_cast<uint64_t>(rec->maxBound), e.align};
    }
    // Each member starts at the next multiple of its alignment, and the total is rounded to the
    // largest alignment. {char, long} with an 8-byte long gives offsets 0 and 8, size 16 and
    // alignment 8. A struct with no members is {0, 1}.
    case tk_struct: {
        auto *rec = reinterpret_cast<const TCStructRec *>(tc);
        uint64_t size = 0, align = 1;
        for (long i = 0; i < rec->rptCount; ++i) {
            Layout m = model(rec->mbrs[i].mbrTc);
            size = roundUp(size, m.align) + m.size;
            align = std::max(align, m.align);
        }
        return {roundUp(size, align), align};
    }
    // The discriminator and an area as large as the largest case are each padded to the strictest
    // case alignment. With a short discriminator and long and double cases: roundUp(2,8) +
    // roundUp(8,8) = 16, aligned to 8.
    case tk_union: {
        auto *rec = reinterpret_cast<const TCUnionRec *>(tc);
        uint64_t area = 0, caseAlign = 1;
        for (long i = 0; i < rec->rptCount; ++i) {
            Layout m = model(rec->mbrs[i].mbrTc);
            area = std::max(area, m.size);
            caseAlign = std::max(caseAlign, m.align);
        }
        Layout d = model(rec->swTc);
        uint64_t align = std::max(d.align, caseAlign);
        return {roundUp(roundUp(d.size, caseAlign) + roundUp(area, caseAlign), align), align};
    }
    default:
        // Every other kind is pointer-sized. The generator puts SELF only under pointers and
        // sequences, so model never has to follow one.
        return {sizeof(void *), alignof(void *)}; // string, objref, TypeCode, pointer
    }
}

// Draws random TypeCodes from a seeded mt19937, so every run produces the same cases. Structs and
// unions keep their name on enclosing_ while their members are built, so a SELF can refer to any
// of them.
class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    TypeCode type(int depth) {
        // At depth 0 only the leaf picks 0–5 are drawn. Above it, picks 6–11 add nested types
        // built at depth - 1, so nesting stops after depth levels. Picks 0 and 4 both give a basic
        // type.
        int pick = static_cast<int>(rng_() % (depth > 0 ? 12 : 6));
        switch (pick) {
        case 0:
            return basic();
        case 1:
            return t_.string(static_cast<long>(rng_() % 3));
        case 2:
            return t_.objref("::X");
        case 3:
            return t_.enumeration("E", {"a"}, rng_() % 2);
        case 4:
            return basic();
        case 5:
            return t_.basic(rng_() % 2 ? tk_any : tk_TypeCode);
        case 6:
            // When the first draw is odd the sequence is unbounded (0); otherwise the bound is a
            // second draw modulo 300, which can also be 0.
            return t_.sequence(type(depth - 1), static_cast<long>(rng_() % 2 ? 0 : rng_() % 300));
        case 7:
            // Array bounds run from 1 to 4, never 0.
            return t_.array(type(depth - 1), static_cast<long>(1 + rng_() % 4));
        case 8:
            // A SELF is reached only through a pointer or a sequence, never by value; tdc_test
            // shows that a value containing itself is rejected.
            return t_.pointer(enclosing_.empty() || rng_() % 2 ? type(depth - 1) : self());
        case 9:
            if (!enclosing_.empty() && rng_() % 2) return t_.sequence(self());
            // Outside any struct or union, or on the other half of the draw, pick 9 builds a
            // struct just as pick 10 does.
            [[fallthrough]];
        case 10:
            return structure(depth);
        default:
            return unionType(depth);
        }
    }

  private:
    TypeCode basic() {
        static const TCKind kinds[] = {tk_short,  tk_ushort,  tk_long, tk_ulong, tk_float,
                                       tk_double, tk_boolean, tk_char, tk_octet};
        return t_.basic(kinds[rng_() % 9]);
    }
    // Any enclosing name may be chosen, not only the innermost, so a SELF can reach several levels
    // up.
    TypeCode self() { return t_.self(enclosing_[rng_() % enclosing_.size()].c_str()); }
    // Names T0, T1, … keep every generated struct and union distinct.
    std::string name() { return "T" + std::to_string(counter_++); }

    TypeCode structure(int depth) {
        enclosing_.push_back(name());
        std::vector<std::pair<const char *, TypeCode>> members;
        // Zero to four members; zero gives an empty struct.
        int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i)
            members.push_back({"m", type(depth - 1)});
        TypeCode tc = t_.structure(enclosing_.back().c_str(), members);
        enclosing_.pop_back();
        return tc;
    }

    TypeCode unionType(int depth) {
        static const TCKind discriminators[] = {tk_short, tk_long, tk_char, tk_boolean, tk_ulong};
        enclosing_.push_back(name());
        std::vector<csrhost::TypeCodes::Case> cases;
        // One to four cases, whose labels are their indices. hasDefault lets at most one of them
        // become the default case.
        int n = 1 + static_cast<int>(rng_() % 4);
        bool hasDefault = false;
        for (int i = 0; i < n; ++i) {
            bool dflt = !hasDefault && rng_() % 4 == 0;
            hasDefault = hasDefault || dflt;
            cases.push_back({dflt ? TCDEFAULT_CASE : TCREGULAR_CASE, i, "c", type(depth - 1)});
        }
        TypeCode tc = t_.unionType(enclosing_.back().c_str(), t_.basic(discriminators[rng_() % 5]), cases);
        enclosing_.pop_back();
        return tc;
    }

    std::mt19937 rng_;
    csrhost::TypeCodes t_;
    std::vector<std::string> enclosing_;
    int counter_ = 0;
};

// For each of 400 types: compile must succeed, tdcSkip must end exactly at the body's end,
// printing must write nothing to stderr, and tdcSize and tdcAlignment must match model.
TEST(RandomTypeCodes, CompilePrintSkipAndSizeAgree) {
    // The fixed seed makes a failure reproducible, and the "case i" in each message names the
    // failing type.
    Generator gen(20240601);
    int compiled = 0;
    for (int i = 0; i < 400; ++i) {
        TypeCode tc = gen.type(4);
        csrtest::Plan plan;
        ASSERT_EQ(csrtest::compileTc(tc, plan, 0, 0xC0), 0) << "case " << i;
        ++compiled;
        const unsigned char *entry = plan.c->body;
        // A skip that stops short or runs past the body means skip and compile disagree on some
        // operand's length.
        EXPECT_EQ(tdcSkip(entry, 1), plan.c->body + plan.c->bodyLength) << "case " << i;

        testing::internal::CaptureStderr();
        std::string text = csrtest::printed(plan.c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "case " << i << "\n" << text;

        // Only an owner is attached to the stack, with no free chain. The stack must be back to
        // zero entries after measuring and is released for each case.
        CsrUnwind owner{};
        TdcTypeStack stack{};
        stack.owner = &owner;
        uint32_t align = 0;
        // The compiled entry carries flag bits, so it is read with flag mode 1, the same mode
        // tdcSkip used above.
        uint32_t size = tdcSize(entry, 1, &align, nullptr, plan.c->items, &stack);
        Layout expected = model(tc);
        EXPECT_EQ(size, expected.size) << "case " << i << "\n" << text;
        EXPECT_EQ(align, expected.align) << "case " << i << "\n" << text;
        EXPECT_EQ(tdcAlignment(entry, 1, plan.c->items, &stack), expected.align) << "case " << i;
        EXPECT_EQ(stack.count, 0u);
        tdcStackRelease(&stack);
    }
    EXPECT_EQ(compiled, 400);
}

} // namespace
