// The core's client proxies over call streams: a proxy made from an IOR
// binds once, carries each call on a remote-call object of its stream,
// binds anew after the stream broke and frees its stream with its last
// reference. The scripted factory's streams loop back into this process.
#include "callsupport.h"
#include "support.h"

#include "aiop.xh"

#include "interp_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace calltest;
using dcommtest::clean;
using dcommtest::raised;

constexpr char kSections[] = "[LOOP]\nCSFactoryClass=TestCallFactory\nCSProfileTag=0\n";

class ClientProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(interptest::startCore(&ev));
        configure(kSections);
        manager()->deinitialize_self(&ev);
        script() = Script{};
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
        auto *ior = static_cast<veqdIOR *>(orb()->object_to_ior(&ev, target));
        ASSERT_NE(ior, nullptr);
        proxy = static_cast<AiopTest_Target *>(orb()->ior_to_object(&ev, ior));
        veqdFreeIOR(ior);
        ASSERT_NE(proxy, nullptr);
        ASSERT_TRUE(clean(&ev));
    }
    void TearDown() override {
        if (proxy != nullptr)
            static_cast<VEQDClientProxy *>(static_cast<VEQObject *>(proxy))->release(&ev);
        target->veqFree();
        manager()->deinitialize_self(&ev);
        veqExceptionFree(&ev);
    }

    static VEQDORB *orb() { return static_cast<VEQDORB *>(VEQD_ORBObject); }

    // One call of add: its sum, with text and half checked.
    long add(long a) {
        char *text = static_cast<char *>(VEQMalloc(2));
        std::strcpy(text, "x");
        double half = 0;
        long sum = proxy->add(&ev, a, &text, &half);
        EXPECT_STREQ(text, "x!");
        EXPECT_EQ(half, a / 2.0);
        VEQFree(text);
        return sum;
    }

    Environment ev{};
    Setting protocols{"VEQDPROTOCOLS", "LOOP"};
    AiopTest_Target *target = nullptr;
    AiopTest_Target *proxy = nullptr;
};

TEST_F(ClientProxy, AProxyBindsOnceAndCarriesEveryCall) {
    EXPECT_TRUE(static_cast<VEQObject *>(proxy)->veqIsA(_VEQDClientProxy));
    EXPECT_NE(static_cast<VEQObject *>(proxy), static_cast<VEQObject *>(target));
    for (long i = 0; i < 100; ++i) {
        ASSERT_EQ(add(i), i + 1);
        ASSERT_TRUE(clean(&ev)) << i;
    }
    EXPECT_EQ(script().streamsMade, 1);
    EXPECT_EQ(script().offers.size(), 1u);
    EXPECT_EQ(script().requests, 100);

    // Exceptions reach the caller's Environment; a oneway call runs on the
    // target and answers nothing.
    proxy->refuse(&ev, 1);
    ASSERT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::AiopTest::Refused");
    auto *refused = static_cast<AiopTest_Refused *>(veqExceptionValue(&ev));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code, 1);
    EXPECT_STREQ(refused->why, "no");
    VEQFree(refused->why);
    veqExceptionFree(&ev);
    proxy->refuse(&ev, 2);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", 7));
    proxy->note(&ev, 42);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(target->_get_noted(&ev), 42);
    EXPECT_EQ(script().streamsMade, 1);
}

TEST_F(ClientProxy, ABrokenStreamIsLeftAndTheNextCallBindsAnew) {
    ASSERT_EQ(add(1), 2);
    auto *first = static_cast<VEQDCallStrmRI_CallStreamRI *>(script().lastStream);
    ASSERT_NE(first, nullptr);
    first->broken_connection(&ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(add(2), 3);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(script().streamsMade, 2);
    EXPECT_EQ(script().streamsFreed, 1);
    EXPECT_NE(script().lastStream, nullptr);
    EXPECT_EQ(add(3), 4);
    EXPECT_EQ(script().streamsMade, 2);
}

TEST_F(ClientProxy, TheLastReferenceFreesTheStream) {
    auto *base = static_cast<VEQDClientProxy *>(static_cast<VEQObject *>(proxy));
    veqdDuplicate(base);
    ASSERT_EQ(add(1), 2);
    base->release(&ev);
    EXPECT_EQ(script().streamsFreed, 0) << "one reference is left";
    ASSERT_EQ(add(2), 3);
    base->release(&ev);
    proxy = nullptr;
    EXPECT_EQ(script().streamsMade, 1);
    EXPECT_EQ(script().streamsFreed, 1);
}

TEST_F(ClientProxy, ACallThatCannotBindFailsInTheCallersEnvironment) {
    script().answer = [](const Offer &) { return Answer{Answer::kFail, {}, false}; };
    double half = 0;
    char *text = nullptr;
    proxy->add(&ev, 1, &text, &half);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30024));
    EXPECT_EQ(script().streamsMade, 0);
    // A later call tries again.
    script().answer = [](const Offer &) { return Answer{}; };
    EXPECT_EQ(add(5), 6);
    EXPECT_EQ(script().streamsMade, 1);
}

// A call looks its method's plan up once: through the remote-call object
// that carries it, or, when it cannot bind, to find the caller's
// Environment for the failure.
TEST_F(ClientProxy, ACallLooksItsMethodsPlanUpOnce) {
    static int lookups = 0;
    auto *saved = veqdClientPlanHook;
    veqdClientPlanHook = [](VEQObject *, veqId) { ++lookups; };
    script().answer = [](const Offer &) { return Answer{Answer::kFail, {}, false}; };
    double half = 0;
    char *text = nullptr;
    proxy->add(&ev, 1, &text, &half);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30024));
    int unbound = lookups;
    script().answer = [](const Offer &) { return Answer{}; };
    EXPECT_EQ(add(5), 6);
    veqdClientPlanHook = saved;
    EXPECT_EQ(unbound, 1);
    EXPECT_EQ(lookups, 2);
}

TEST_F(ClientProxy, ABindThatIsForwardedKeepsTheForwardedProfile) {
    script().answer = [](const Offer &offer) {
        Answer answer;
        if (offer.profile.second != "moved") {
            answer.kind = Answer::kForward;
            answer.forward = {{0, "moved"}};
        }
        return answer;
    };
    // Every later call goes over the stream bound to the forwarded profile;
    // the target's key stays the proxy's.
    EXPECT_EQ(add(1), 2);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(script().streamsMade, 1);
    ASSERT_EQ(script().offers.size(), 2u);
    EXPECT_EQ(script().offers[1].profile.second, "moved");
    EXPECT_EQ(add(2), 3);
    EXPECT_EQ(script().offers.size(), 2u);
}

TEST_F(ClientProxy, AForwardingReplyMovesTheBindingAndTheCallGoesAgain) {
    ASSERT_EQ(add(1), 2);
    script().replyForward = {{0, "elsewhere"}};
    EXPECT_EQ(add(2), 3);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(script().requests, 3);
    EXPECT_EQ(script().streamsMade, 2);
    EXPECT_EQ(script().streamsFreed, 1);
    ASSERT_EQ(script().offers.size(), 2u);
    EXPECT_EQ(script().offers[1].profile.second, "elsewhere");
    EXPECT_EQ(add(3), 4);
    EXPECT_EQ(script().streamsMade, 2);
    // A forward that follows a forward within one call is a failure.
    script().replyForward = {{0, "again"}};
    script().answer = [](const Offer &) {
        script().replyForward = {{0, "third"}};
        return Answer{};
    };
    char *text = nullptr;
    double half = 0;
    proxy->add(&ev, 1, &text, &half);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30024));
}

} // namespace
