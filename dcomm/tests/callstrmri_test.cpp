// Call streams with request identifiers, their pool of call objects and the
// failing of outstanding calls when the connection breaks.
#include "callsupport.h"
#include "support.h"
#include "veqdtabl.h"

#include <gtest/gtest.h>

namespace {

using namespace calltest;
using dcommtest::clean;
using dcommtest::raised;

// A has no CALL_POOL_SIZE, so its pool takes the default of 16; B sets 2.
constexpr char kSections[] = "[A]\nCSFactoryClass=TestCallFactory\nCSProfileTag=10\n"
                             "[B]\nCSFactoryClass=TestCallFactory\nCSProfileTag=20\nCALL_POOL_SIZE=2\n";

using Call = VEQDMarshalRI_RemoteCallRI;

// Each test gets a fresh factory and a stream bound to it; section() then initializes the factory
// from a section, without alias.
class CallStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure(kSections);
        makeClasses();
        factory = static_cast<TestCallFactory *>(_TestCallFactory->veqNew());
        stream = static_cast<VEQDCallStrmRI_CallStreamRI *>(_TestCallStream->veqNew());
        stream->set_call_factory(&ev, factory);
    }
    void TearDown() override {
        stream->veqFree();
        factory->veqFree();
        veqExceptionFree(&ev);
    }
    void section(const char *name) { factory->init_call_stream_factory(&ev, const_cast<char *>(name), nullptr); }

    Call *take() { return static_cast<Call *>(stream->get_call_object(&ev, nullptr)); }
    // Returns a call to the stream, which must clear the caller's pointer.
    void give(Call *call) {
        auto *base = static_cast<VEQDMarshal_RemoteCall *>(call);
        stream->free_call_object(&ev, &base);
        EXPECT_EQ(base, nullptr);
    }

    Environment ev{};
    TestCallFactory *factory = nullptr;
    VEQDCallStrmRI_CallStreamRI *stream = nullptr;
};

// Worked example: the first two calls get ids 1 and 2; the first, freed and taken again, is the
// same object with id 3, so ids keep rising across reuse.
TEST_F(CallStreamTest, IdentifiersRiseFromOneAcrossReuse) {
    section("A");
    Call *first = take();
    Call *second = take();
    EXPECT_EQ(first->_get_correlation_id(&ev), 1u);
    EXPECT_EQ(second->_get_correlation_id(&ev), 2u);
    // The count tracks calls handed out and not yet freed.
    EXPECT_EQ(stream->_get_call_objects_count(&ev), 2);
    give(first);
    Call *again = take();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->_get_correlation_id(&ev), 3u);
    EXPECT_EQ(again->_get_callRole(&ev), VEQD_ROLE_CLIENT);
    EXPECT_EQ(again->_get_call_stream(&ev), stream);
    give(again);
    give(second);
    EXPECT_EQ(stream->_get_call_objects_count(&ev), 0);
    EXPECT_TRUE(clean(&ev));
}

TEST_F(CallStreamTest, APoolOfTwoKeepsTheLastFreedFirstAndResetsItsWaitpoint) {
    section("B");
    EXPECT_EQ(factory->get_call_pool_size(&ev), 2);
    // Three calls out with a pool of two: freeing them in order keeps the first two and destroys
    // the third.
    Call *calls[3] = {take(), take(), take()};
    for (Call *call : calls)
        call->terminate_call(&ev); // raises the waitpoint
    give(calls[0]);
    give(calls[1]);
    give(calls[2]); // the pool is full: destroyed
    auto *pool = static_cast<CallPool *>(stream->get_remote_call_pool(&ev));
    EXPECT_EQ(pool->count, 2u);
    // The last call freed into the pool, calls[1], comes out first, and its finished state from
    // terminate_call is reset on reuse.
    Call *next = take();
    EXPECT_EQ(next, calls[1]);
    EXPECT_FALSE(next->_get_is_finished(&ev));
    // A wait on the reset waitpoint would not return by itself: a raise from
    // the reply side is what ends it.
    next->terminate_call(&ev);
    next->wait_response(&ev);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30044));
    give(next);
}

TEST_F(CallStreamTest, ThePoolSizeComesFromTheSectionOrDefaultsTo16) {
    section("A");
    EXPECT_EQ(factory->get_call_pool_size(&ev), 16);
    EXPECT_EQ(factory->get_call_pool_size(&ev), 16);
    TestCallFactory *aliased = static_cast<TestCallFactory *>(_TestCallFactory->veqNew());
    // With alias B the pool size is read from the alias section, 2, though the section name is A.
    aliased->init_call_stream_factory(&ev, const_cast<char *>("A"), const_cast<char *>("B"));
    EXPECT_EQ(aliased->get_call_pool_size(&ev), 2);
    aliased->veqFree();
    // A stream with no factory cannot hand out calls and raises INITIALIZE 30003.
    auto *orphan = new VEQDCallStrmRI_CallStreamRI;
    EXPECT_EQ(orphan->get_call_object(&ev, nullptr), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    orphan->veqFree();
}

TEST_F(CallStreamTest, ABrokenConnectionFailsEachOpenCallOnceAndWakesItsWaiter) {
    section("A");
    auto *table = static_cast<veqLookupTable *>(stream->get_remote_call_table(&ev));
    ASSERT_NE(table, nullptr);
    Environment callerEv[2]{};
    Call *open[2] = {take(), take()};
    for (int i = 0; i < 2; ++i) {
        // Each open call reports into its own caller environment and sits in the remote-call table
        // under its correlation id, which is where broken_connection finds it.
        open[i]->_set_client_environment(&ev, &callerEv[i]);
        RemoteCallTable_at_put(table, open[i]->_get_correlation_id(&ev), open[i]);
    }
    stream->broken_connection(&ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_TRUE(stream->_get_is_broken(&ev));
    for (int i = 0; i < 2; ++i) {
        // Worked example: each caller environment holds COMM_FAILURE with minor 30025 and
        // completion MAYBE, and the call is finished, so wait_response returns at once with 30044.
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(&callerEv[i]));
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(veqExceptionId(&callerEv[i]), "::StExcep::COMM_FAILURE");
        EXPECT_EQ(value->minor, 30025u);
        EXPECT_EQ(value->completed, static_cast<unsigned long>(VEQD_COMPLETED_MAYBE));
        veqExceptionFree(&callerEv[i]);
        EXPECT_TRUE(open[i]->_get_is_finished(&ev));
        open[i]->wait_response(&ev); // returns at once
        EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30044));
    }
    // A second break sets nothing in the caller environments: each call is failed once.
    stream->broken_connection(&ev);
    EXPECT_TRUE(clean(&callerEv[0]));
    EXPECT_TRUE(clean(&callerEv[1]));
    // The table stays with its calls; no new call is handed out.
    EXPECT_EQ(stream->get_remote_call_table(&ev), table);
    EXPECT_EQ(stream->get_call_object(&ev, nullptr), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30025));
    for (Call *call : open) {
        // The calls leave the table before they are given back.
        RemoteCallTable_remove_key(table, call->_get_correlation_id(&ev));
        give(call);
    }
}

TEST_F(CallStreamTest, AStreamBrokenBeforeItHadATableGetsNone) {
    section("A");
    // Breaking a stream that never made a table does not make one.
    stream->broken_connection(&ev);
    EXPECT_EQ(stream->get_remote_call_table(&ev), nullptr);
    EXPECT_TRUE(clean(&ev));
}

TEST_F(CallStreamTest, GetResponseAnswersAtOnceForACallTheBreakFinished) {
    section("A");
    Environment callerEv{};
    Call *call = take();
    call->_set_client_environment(&ev, &callerEv);
    RemoteCallTable_at_put(static_cast<veqLookupTable *>(stream->get_remote_call_table(&ev)), 1, call);
    // Before the break a non-waiting get_response on an open call returns FALSE; after it even a
    // waiting one returns TRUE at once, the caller environment holding COMM_FAILURE.
    EXPECT_FALSE(stream->get_response(&ev, call, FALSE));
    EXPECT_TRUE(clean(&ev));
    stream->broken_connection(&ev);
    EXPECT_TRUE(stream->get_response(&ev, call, TRUE));
    EXPECT_TRUE(clean(&ev));
    EXPECT_STREQ(veqExceptionId(&callerEv), "::StExcep::COMM_FAILURE");
    veqExceptionFree(&callerEv);
    RemoteCallTable_remove_key(static_cast<veqLookupTable *>(stream->get_remote_call_table(&ev)), 1);
    give(call);
}

TEST_F(CallStreamTest, PrintSelf) {
    section("A");
    Call *call = take();
    give(call);
    std::string text = dcommtest::printed([&] { stream->veqPrintSelf(); });
    // The freed call sits in the pool, length 1, and no call object is counted as out.
    EXPECT_EQ(text.substr(0, 34), "a TestCallStream with call_factory");
    EXPECT_NE(text.find(" and use_count: 0 and _call_objects_count: 0 and remote_call_table: NIL"
                        " and remote_call_pool: length: 1"),
              std::string::npos)
        << text;
    // A broken stream adds a marker to its printout.
    stream->broken_connection(&ev);
    EXPECT_NE(dcommtest::printed([&] { stream->veqPrintSelf(); }).find("**** BROKEN *****"), std::string::npos);
}

} // namespace
