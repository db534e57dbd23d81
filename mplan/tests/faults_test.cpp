// Memory exhaustion at every allocation of a compile: each failing run
// returns 30001 after reporting NO_MEMORY and leaves no block behind (the
// accounting here, LeakSanitizer in the sanitizer build).
#include "testutil.h"

namespace {

using csrtest::Plan;

// Runs compile with allocation k failing (only it, or it and every later
// one), for k = 1, 2, ... until a run meets no failure; returns the number
// of failing runs.
template <typename Compile> long failEveryAllocation(const char *what, Compile compile, bool failAll) {
    veqtest::AllocationFaults &memory = csrhost::memory();
    long failures = veqtest::failInTurn(
        memory,
        [&](long k) {
            csrhost::resetLog();
            const size_t live = memory.live();
            // A recycled array on the local chain keeps the compile away from the
            // process-wide chain, whose arrays this accounting would miscount.
            StorFreeChain chain{};
            memory.aside([&] { chain.head = static_cast<void **>(csrServices.allocate(1000 * sizeof(void *))); });
            chain.head[0] = nullptr;
            chain.head[1] = reinterpret_cast<void *>(uintptr_t{1000});
            CsrCompiled *compiled = nullptr;
            int32_t minor = compile(&chain, &compiled);
            if (minor == CSR_OK) {
                EXPECT_NE(compiled, nullptr);
                csrFreeCompiled(compiled);
                csrhost::releaseChain(chain);
                EXPECT_EQ(memory.live(), live) << what;
                return;
            }
            EXPECT_EQ(minor, CSR_NO_MEMORY) << what << " at allocation " << k;
            EXPECT_EQ(compiled, nullptr);
            EXPECT_FALSE(csrhost::reports().empty()) << what << " at allocation " << k;
            for (const auto &r : csrhost::reports()) {
                EXPECT_EQ(r.name, "NO_MEMORY") << what << " at allocation " << k;
                EXPECT_EQ(r.minor, CSR_NO_MEMORY);
            }
            csrhost::releaseChain(chain);
            EXPECT_EQ(memory.live(), live) << what << " at allocation " << k;
        },
        failAll ? veqtest::Failing::onward : veqtest::Failing::only);
    if (failures < 0)
        ADD_FAILURE() << what << " never succeeds";
    return failures;
}

class Exhaustion : public ::testing::TestWithParam<bool> {};

TEST_P(Exhaustion, EverySampleMethod) {
    for (const auto &sample : csrhost::samples()) {
        long failures = failEveryAllocation(
            sample.name,
            [&sample](StorFreeChain *chain, CsrCompiled **out) {
                return csrhost::compile(sample.method, out, chain);
            },
            GetParam());
        EXPECT_GT(failures, 0) << sample.name;
    }
}

TEST_P(Exhaustion, DeepTypeCodes) {
    csrhost::TypeCodes t;
    TypeCode tlong = t.basic(tk_long);
    // Deep enough to grow the type stack, the item list and the buffer.
    TypeCode tc = t.unionType("U0", tlong, {{TCREGULAR_CASE, 1, "a", tlong}});
    for (int i = 0; i < 60; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "S%d", i);
        tc = t.structure(name, {{"x", tc},
                                {"y", t.unionType("U", t.basic(tk_char), {{TCREGULAR_CASE, 1, "c", tlong}})},
                                {"z", t.foreign("F", "struct, dynamic(M, a)", 12)}});
        if (i % 20 == 19) tc = t.sequence(tc);
    }
    Environment ev{};
    long failures = failEveryAllocation(
        "deep",
        [tc, &ev](StorFreeChain *chain, CsrCompiled **out) {
            return csrCompileTypeCode(tc, &ev, 1, 0xC0, chain, out);
        },
        GetParam());
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, Exhaustion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "FromKOn" : "OnlyK");
                         });

TEST(Exhaustion, FinalizeLeavesThePlanToTheCaller) {
    const csrhost::Sample *big = nullptr;
    for (const auto &sample : csrhost::samples())
        if (std::string(sample.name) == "bigResult") big = &sample;
    ASSERT_NE(big, nullptr);
    for (long k = 1; k <= 2; ++k) {
        Plan plan;
        ASSERT_EQ(csrhost::compile(big->method, plan.out()), 0);
        const std::string bytes = plan.hex();
        const size_t live = csrhost::memory().live();
        csrhost::memory().failOnly(k); // the row, then the block
        EXPECT_EQ(csrFinalizePlan(plan.c, 0), nullptr);
        csrhost::memory().failNone();
        EXPECT_EQ(csrhost::memory().live(), live);
        EXPECT_EQ(plan.hex(), bytes);
    }
}

} // namespace
