// The tests over the interpreter fixture's class: the core started, one
// Interp::Fixture made before each test and freed after it, the run's
// Environment left clean, the core's switches put back.
#ifndef DCOMM_TESTS_FIXTURE_TEST_H
#define DCOMM_TESTS_FIXTURE_TEST_H

#include "interp_support.h"

#include "interp.xh"
#include "veqd.h"

namespace interptest {

class FixtureTest : public ::testing::Test {
  protected:
    Environment ev{};
    Environment cev{}; // the caller's Environment of a method
    Interp_Fixture *fixture = nullptr;

    void SetUp() override {
        ASSERT_TRUE(startCore(&ev));
        if (_Interp_Fixture == nullptr)
            Interp_FixtureNewClass(Interp_Fixture_MajorVersion, Interp_Fixture_MinorVersion);
        fixture = new Interp_Fixture;
    }
    void TearDown() override {
        fixture->veqFree();
        veqdMemoryMgrAcceptHook = nullptr;
        veqdCommDebugFlag = 0;
        EXPECT_TRUE(dcommtest::clean(&ev));
    }

    // A call's first two arguments.
    ArgList &head(ArgList &a) { return a.pointer(fixture).pointer(&cev); }

    // The client's call of a, received by the fixture's server into call.
    ::testing::AssertionResult deliver(const unsigned char *plan, ArgList &a, ServerCall &call, Lists &lists) {
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        if (request.code != 0)
            return ::testing::AssertionFailure() << "the client's call failed with " << request.code;
        long code = serverReceive(plan, request.bytes, fixture, call, &ev);
        if (code != 0)
            return ::testing::AssertionFailure() << "the server's receipt failed with " << code;
        return ::testing::AssertionSuccess();
    }
};

} // namespace interptest

#endif
