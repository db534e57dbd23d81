// The call-stream manager: its factory tables from the protocols' sections,
// get_call_stream's walk over profiles and forwards, and the profile lists.
#include "callsupport.h"
#include "interp_support.h"
#include "support.h"
#include "vequtenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace calltest;
using dcommtest::clean;
using dcommtest::raised;

// Six sections feed the tests: A and B are plain factories with tags 10 and 20, C has only an
// alias so its class and tag 30 come from ALIAS, MISSING names a class the manager cannot find,
// and NOTAG has no tag.
constexpr char kSections[] = "[A]\nCSFactoryClass=TestCallFactory\nCSProfileTag=10\n"
                             "[B]\nCSFactoryClass=TestCallFactory\nCSProfileTag=20\nCALL_POOL_SIZE=2\n"
                             "[C]\nCSProfileAlias=ALIAS\n"
                             "[ALIAS]\nCSFactoryClass=TestCallFactory\nCSProfileTag=30\n"
                             "[MISSING]\nCSFactoryClass=NoSuchFactoryClass\nCSProfileTag=40\n"
                             "[NOTAG]\nCSFactoryClass=TestCallFactory\n";

// The manager with its tables dropped, a fresh script and the sections.
class CallStreamMgrTest : public ::testing::Test {
  protected:
    // Dropping the manager's tables makes each test build them under its own VEQDPROTOCOLS, and
    // the fresh script starts counters such as started, offers and streamsFreed empty.
    void SetUp() override {
        configure(kSections);
        mgr = manager();
        mgr->deinitialize_self(&ev);
        script() = Script{};
    }
    // Tables built under this test's settings are dropped again and anything left in ev is freed,
    // so no exception carries into the next test.
    void TearDown() override {
        mgr->deinitialize_self(&ev);
        veqExceptionFree(&ev);
    }

    // The table is rebuilt under the given VEQDPROTOCOLS; the Setting is undone when this returns,
    // but the table already built stays with the manager.
    FactoryTable *table(const char *protocols) {
        Setting setting("VEQDPROTOCOLS", protocols);
        mgr->deinitialize_self(&ev);
        return static_cast<FactoryTable *>(mgr->get_factory_table(&ev));
    }

    // Tags come out in table order; a null table gives an empty vector, so a failed build can be
    // passed in without a check.
    std::vector<unsigned long> tags(FactoryTable *t) {
        std::vector<unsigned long> out;
        for (unsigned long i = 0; t != nullptr && i < t->count; ++i)
            out.push_back(t->factories[i]->get_profile_tag(&ev));
        return out;
    }

    Environment ev{};
    VEQDCallStrm_CallStreamMgr *mgr = nullptr;
};

TEST_F(CallStreamMgrTest, TheFactoryTableTakesEachTagOnceAndSkipsBrokenProtocols) {
    // Worked example: "A B A" yields {10, 20} because the repeated A adds nothing, and "  B\tA  "
    // yields {20, 10}: tabs separate names like spaces, outer whitespace is ignored and the order
    // of names is kept.
    struct Case {
        const char *protocols;
        std::vector<unsigned long> tags;
    } cases[] = {
        {"A B A", {10, 20}},
        {"C", {30}},              // class and tag from the alias section
        {"MISSING A", {10}},      // a class that cannot be found is skipped
        {"NOTAG B", {20}},        // a section without a tag is skipped
        {"  B\tA  ", {20, 10}},
    };
    for (const Case &c : cases) {
        FactoryTable *t = table(c.protocols);
        // A broken section beside a working one leaves ev clean: skipping it raises nothing.
        EXPECT_TRUE(clean(&ev)) << c.protocols;
        EXPECT_EQ(tags(t), c.tags) << c.protocols;
    }
    // Alias and name as the factory reports them.
    FactoryTable *t = table("C");
    // The name reported is the section asked for, C, while the alias names the section that
    // supplied class and tag.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->factories[0]->get_profile_name(&ev), "C");
    EXPECT_STREQ(t->factories[0]->get_profile_alias(&ev), "ALIAS");
}

TEST_F(CallStreamMgrTest, ATableThatCannotBeBuiltIsTriedAgainLater) {
    // When no named section yields a factory the manager returns null with INITIALIZE 30003.
    EXPECT_EQ(table("MISSING NOTAG"), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    {
        // No deinitialize_self here: the failed build above left no table behind, so this call
        // builds one from the new setting.
        Setting setting("VEQDPROTOCOLS", "MISSING A");
        EXPECT_NE(mgr->get_factory_table(&ev), nullptr);
        EXPECT_TRUE(clean(&ev));
    }
    // An unset VEQDPROTOCOLS gives 30003 like an all-broken list, whereas a setting of only
    // whitespace is a BAD_PARAM with minor 30066.
    EXPECT_EQ(table(nullptr), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    EXPECT_EQ(table("   "), nullptr);
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", 30066));
}

TEST_F(CallStreamMgrTest, ListeningProtocolsAreThoseFoundInsideTheProtocolSetting) {
    auto *impl = new ImplementationDef;
    VEQD_ImplDefObject = impl;
    // Neither A nor B stands alone in this setting; both are found only inside AB, which the cases
    // rely on.
    Setting setting("VEQDPROTOCOLS", "AB C");
    struct Case {
        const char *listening;
        std::vector<unsigned long> tags;
    } cases[] = {
        {"A", {10}}, // a part of "AB" is accepted
        {"B C", {20, 30}},
        {"A B", {10, 20}}, // no duplicate check on this side
    };
    for (const Case &c : cases) {
        // The listening list is dropped before each case so it is built from this case's
        // protocols.
        mgr->deinitialize_self(&ev);
        impl->_set_impl_protocols(&ev, const_cast<char *>(c.listening));
        EXPECT_EQ(tags(static_cast<FactoryTable *>(mgr->get_listening_factories(&ev))), c.tags) << c.listening;
        EXPECT_TRUE(clean(&ev));
    }
    mgr->deinitialize_self(&ev);
    // NOTAG yields no listening factory here, and the empty result is reported as INITIALIZE
    // 30003.
    impl->_set_impl_protocols(&ev, const_cast<char *>("NOTAG"));
    EXPECT_EQ(mgr->get_listening_factories(&ev), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    impl->veqFree();
    // An implementation with no protocols set fails with a different minor, 30081, which tells it
    // apart from protocols that match nothing.
    impl = new ImplementationDef; // no protocols
    VEQD_ImplDefObject = impl;
    EXPECT_EQ(mgr->get_listening_factories(&ev), nullptr);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30081));
    VEQD_ImplDefObject = nullptr;
    impl->veqFree();
}

TEST_F(CallStreamMgrTest, ListeningStartsEveryFactoryAndCarriesAFailureOf30049) {
    auto *impl = new ImplementationDef;
    VEQD_ImplDefObject = impl;
    Setting setting("VEQDPROTOCOLS", "A B");
    impl->_set_impl_protocols(&ev, const_cast<char *>("A B"));
    auto *receiver = new VEQDCallStrm_RequestRcvr;
    // Starting builds the listening factories from impl's protocols and starts each one;
    // script().started counts the starts, 2 here, and stop_all_listening brings it back to 0.
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(script().started, 2);
    EXPECT_EQ(mgr->get_request_rcvr(&ev), receiver);
    mgr->stop_all_listening(&ev, impl);
    EXPECT_EQ(script().started, 0);
    // With every start failing on minor 1, the manager reports its own INITIALIZE 30003 rather
    // than minor 1.
    script().startMinor = 1;
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003)); // none started
    // Minor 30049 is passed through to the caller unchanged.
    script().startMinor = 30049;
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30049));
    // deinitialize_self also drops the receiver that start_all_listening stored.
    mgr->deinitialize_self(&ev);
    EXPECT_EQ(mgr->get_request_rcvr(&ev), nullptr);
    VEQD_ImplDefObject = nullptr;
    impl->veqFree();
    receiver->veqFree();
}

// A bound stream's profile and the list it came from.
struct Bound {
    VEQDCallStrm_CallStream *stream = nullptr;
    veqdTaggedProfile profile{};
};

TEST_F(CallStreamMgrTest, AServerRegistersWithEachAgentAndWritesItsListeningProfiles) {
    auto *impl = new ImplementationDef;
    VEQD_ImplDefObject = impl;
    Setting setting("VEQDPROTOCOLS", "A B");
    impl->_set_impl_protocols(&ev, const_cast<char *>("A B"));
    auto *receiver = new VEQDCallStrm_RequestRcvr;
    // The object only has to exist: storing it in script().location is what the factories take as
    // an agent.
    auto *location = static_cast<VEQObject *>(_TestCallStream->veqNew());

    // Without an agent nothing is registered.
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(clean(&ev));
    EXPECT_TRUE(script().registered.empty());
    mgr->stop_all_listening(&ev, impl);

    // With one, each factory registers its own listening profile.
    script().location = location;
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(clean(&ev));
    using Registration = std::pair<ImplementationDef *, Profile>;
    // Each factory registers the implementation with the listening profile built from its section
    // name, in table order: tag 10 with listen:A, then tag 20 with listen:B.
    std::vector<Registration> expected{{impl, {10, "listen:A"}}, {impl, {20, "listen:B"}}};
    EXPECT_EQ(script().registered, expected);

    // The registration message's list: the count, then tag, length and data.
    interptest::Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(&ev);
    writeListeningProfiles(mgr, &ev, enc.get());
    octet *bytes = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &bytes, &length);
    ASSERT_TRUE(clean(&ev));
    enc->begin_read(&ev, bytes, length);
    // Worked example: the count 2 comes first, then tag 10, the length 8 of listen:A and its eight
    // octets, then the same for tag 20.
    EXPECT_EQ(enc->read_long(&ev), 2);
    for (const Registration &r : expected) {
        EXPECT_EQ(static_cast<unsigned long>(enc->read_long(&ev)), r.second.first);
        long size = enc->read_long(&ev);
        ASSERT_EQ(size, static_cast<long>(r.second.second.size()));
        std::string data(static_cast<size_t>(size), '\0');
        enc->read_octets(&ev, reinterpret_cast<octet *>(data.data()), static_cast<unsigned long>(size));
        EXPECT_EQ(data, r.second.second);
    }
    enc->end_read(&ev);
    EXPECT_TRUE(clean(&ev));
    VEQFree(bytes);
    mgr->stop_all_listening(&ev, impl);

    // A failure of this pass is the caller's.
    script().locationMinor = 30109;
    // With locationMinor set the agent lookup fails, and start_all_listening reports INITIALIZE
    // with that same minor.
    mgr->start_all_listening(&ev, impl, receiver);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30109));
    mgr->stop_all_listening(&ev, impl);

    mgr->deinitialize_self(&ev);
    VEQD_ImplDefObject = nullptr;
    location->veqFree();
    impl->veqFree();
    receiver->veqFree();
}

TEST_F(CallStreamMgrTest, ProfilesAreOfferedFactoryByFactoryInListOrder) {
    Setting setting("VEQDPROTOCOLS", "A B");
    script().answer = [](const Offer &) { return Answer{Answer::kFail}; };
    // Worked example: the table order is A then B, so A is offered a1 and a2, then B b1 and b2,
    // each in list order; tag 99 has no factory and is never offered, and with every offer failing
    // the call ends in COMM_FAILURE 30024.
    veqdTaggedProfileList list = newList({{20, "b1"}, {10, "a1"}, {99, "x"}, {20, "b2"}, {10, "a2"}});
    veqdTaggedProfile out{};
    EXPECT_EQ(mgr->get_call_stream(&ev, &list, nullptr, &out), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30024));
    std::vector<std::string> offered;
    for (const Offer &o : script().offers)
        offered.push_back(o.factory + ":" + o.profile.second);
    EXPECT_EQ(offered, (std::vector<std::string>{"A:a1", "A:a2", "B:b1", "B:b2"}));
    mgr->free_profiles(&ev, &list);
    EXPECT_EQ(list._buffer, nullptr);
}

TEST_F(CallStreamMgrTest, ABindAtTheFirstHopReturnsACopyAndAfterAForwardTheForwardedBuffer) {
    Setting setting("VEQDPROTOCOLS", "A");
    veqdTaggedProfileList list = newList({{10, "first"}});
    veqdTaggedProfile out{};
    VEQDCallStrm_CallStream *stream = mgr->get_call_stream(&ev, &list, nullptr, &out);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(clean(&ev));
    // The bound profile in out is a copy: its data buffer differs from the list's, the list keeps
    // its record, and the caller frees out's buffer.
    EXPECT_EQ(profileOf(out), (Profile{10, "first"}));
    EXPECT_NE(out.profile_data._buffer, list._buffer[0].profile_data._buffer);
    EXPECT_EQ(profileOf(list._buffer[0]), (Profile{10, "first"}));
    // free_call_stream nulls the caller's pointer and the script counts the stream as freed once.
    mgr->free_call_stream(&ev, &stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(script().streamsFreed, 1);
    VEQFree(out.profile_data._buffer);

    // One forward, then a bind: the forwarded list's own buffer comes out.
    octet *forwardedBuffer = nullptr;
    // The forwarded list's tag-99 record has no factory, so the bind happens on the tag-10 record,
    // there.
    script().answer = [&](const Offer &o) {
        if (o.profile.second == "first")
            return Answer{Answer::kForward, {{99, "other"}, {10, "there"}}};
        return Answer{};
    };
    stream = mgr->get_call_stream(&ev, &list, nullptr, &out);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(profileOf(out), (Profile{10, "there"}));
    // After a forward, out holds the forwarded record's own buffer, the second one the script
    // recorded, rather than a copy; the caller frees it.
    forwardedBuffer = out.profile_data._buffer;
    ASSERT_EQ(script().forwardBuffers.size(), 2u);
    EXPECT_EQ(forwardedBuffer, script().forwardBuffers[1]);
    mgr->free_call_stream(&ev, &stream);
    VEQFree(forwardedBuffer);
    mgr->free_profiles(&ev, &list);
}

TEST_F(CallStreamMgrTest, TwoForwardsInARowFailAndAForwardWithoutAReferenceIsRefused) {
    Setting setting("VEQDPROTOCOLS", "A");
    veqdTaggedProfileList list = newList({{10, "first"}});
    veqdTaggedProfile out{};
    // Every forwarded list is freed (LeakSanitizer watches).
    script().answer = [](const Offer &o) {
        // Worked example: first forwards to first+, whose offer forwards again; that second
        // forward in a row ends the call with COMM_FAILURE 30024 after exactly two offers, and tag
        // 20 is never offered with only A in the table.
        return Answer{Answer::kForward, {{10, o.profile.second + "+"}, {20, "unbound"}}};
    };
    EXPECT_EQ(mgr->get_call_stream(&ev, &list, nullptr, &out), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30024));
    EXPECT_EQ(script().offers.size(), 2u);
    script().answer = [](const Offer &) {
        // A forward answer without a forwarded reference is refused with OBJ_ADAPTOR 30081 instead
        // of being followed.
        Answer a{Answer::kForward};
        a.emptyForward = true;
        return a;
    };
    EXPECT_EQ(mgr->get_call_stream(&ev, &list, nullptr, &out), nullptr);
    EXPECT_TRUE(raised(&ev, "OBJ_ADAPTOR", 30081));
    mgr->free_profiles(&ev, &list);
}

// In a process of its own: with MAXIMUMHOPS set to hops, two forwards in a
// row fail and one forward followed by a bind succeeds. 0 when both hold.
int hopScenario(VEQDCallStrm_CallStreamMgr *mgr, const char *hops) {
    Setting limit("MAXIMUMHOPS", hops);
    Setting setting("VEQDPROTOCOLS", "A");
    Environment own{};
    veqdTaggedProfileList list = newList({{10, "start"}});
    veqdTaggedProfile out{};
    // First pass: start forwards to once and once forwards to twice, so two forwards in a row are
    // needed and the call must fail.
    script().answer = [](const Offer &o) {
        if (o.profile.second == "start")
            return Answer{Answer::kForward, {{10, "once"}}};
        if (o.profile.second == "once")
            return Answer{Answer::kForward, {{10, "twice"}}};
        return Answer{};
    };
    VEQDCallStrm_CallStream *stream = mgr->get_call_stream(&own, &list, nullptr, &out);
    bool failedAfterTwo = stream == nullptr && raised(&own, "COMM_FAILURE", 30024);
    // Second pass: start forwards to bound, which then binds, so a single forward must succeed.
    script().answer = [](const Offer &o) {
        if (o.profile.second == "start")
            return Answer{Answer::kForward, {{10, "bound"}}};
        return Answer{};
    };
    stream = mgr->get_call_stream(&own, &list, nullptr, &out);
    bool boundAfterOne = stream != nullptr && profileOf(out).second == "bound";
    mgr->free_call_stream(&own, &stream);
    VEQFree(out.profile_data._buffer);
    mgr->free_profiles(&own, &list);
    mgr->deinitialize_self(&own);
    return failedAfterTwo && boundAfterOne ? 0 : 1;
}

// MAXIMUMHOPS is read once per process: each value is tried in a process of
// its own, the test program run again for this test alone.
TEST_F(CallStreamMgrTest, HopLimitsBelowOneOrMissingFollowOneForward) {
    // The threadsafe style runs the test program anew for each EXPECT_EXIT, so each child reads
    // MAXIMUMHOPS afresh instead of inheriting a value already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null value leaves MAXIMUMHOPS unset; 0, -1 and unset must all act as a limit of one
    // forward.
    for (const char *hops : {"0", "-1", static_cast<const char *>(nullptr)})
        EXPECT_EXIT(std::exit(hopScenario(mgr, hops)), ::testing::ExitedWithCode(0), "")
            << (hops != nullptr ? hops : "unset");
}

TEST_F(CallStreamMgrTest, ProfileListsAreCopiedFreedAndAskedForTheirKey) {
    Setting setting("VEQDPROTOCOLS", "A");
    veqdTaggedProfileList list = newList({{99, "orphan"}, {10, "key"}});
    veqdTaggedProfileList copy{};
    mgr->copy_profiles(&ev, &list, &copy);
    ASSERT_EQ(copy._length, 2u);
    EXPECT_EQ(profileOf(copy._buffer[1]), (Profile{10, "key"}));
    EXPECT_NE(copy._buffer[1].profile_data._buffer, list._buffer[1].profile_data._buffer);
    _IDL_SEQUENCE_octet key{};
    // get_id takes the key from the record whose tag has a factory, tag 10 here, skipping the
    // orphan with tag 99; the caller frees the key buffer.
    mgr->get_id(&ev, &copy, &key);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key._buffer), key._length), "key");
    VEQFree(key._buffer);
    // A record whose tag has no factory is freed and zeroed directly.
    mgr->free_profiles(&ev, &copy);
    EXPECT_EQ(copy._length, 0u);
    veqdTaggedProfileList none = newList({{99, "orphan"}});
    mgr->get_id(&ev, &none, &key);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    mgr->free_profiles(&ev, &none);
    mgr->free_profiles(&ev, &list);
}

TEST_F(CallStreamMgrTest, PrintSelfAndTheAbstractBase) {
    Setting setting("VEQDPROTOCOLS", "A");
    std::string text = dcommtest::printed([&] { mgr->veqPrintSelf(); });
    // Right after SetUp the manager holds no receiver and no tables, so all three print as NIL.
    EXPECT_EQ(text, "a VEQDCallStrm::CallStreamMgr  with request_receiver: NIL and factory_table: NIL"
                    " and listening_factories: NIL");
    auto *t = static_cast<FactoryTable *>(mgr->get_factory_table(&ev));
    ASSERT_NE(t, nullptr);
    text = dcommtest::printed([&] { t->factories[0]->veqPrintSelf(); });
    EXPECT_EQ(text, "a TestCallFactory with profile_tag: 10with profile_name: Awith profile_alias: NIL"
                    "with call_pool_size: NIL and call_stream_table: NIL and unauth_call_stream_table: NIL");
    auto *base = new VEQDCallStrm_CallStream;
    // The base call stream hands out no call objects: get_call_object raises BAD_OPERATION 30090.
    EXPECT_EQ(base->get_call_object(&ev, nullptr), nullptr);
    EXPECT_TRUE(raised(&ev, "BAD_OPERATION", 30090));
    base->veqFree();
    auto *factory = new VEQDCallStrm_CallStreamFactory;
    // A null section name is refused with BAD_PARAM 30066 and leaves the factory uninitialized, so
    // its tag is 0 with INITIALIZE 30003, while the location address is just null with no
    // exception.
    factory->init_call_stream_factory(&ev, nullptr, nullptr);
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", 30066));
    EXPECT_EQ(factory->get_profile_tag(&ev), 0u);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", 30003));
    EXPECT_EQ(factory->get_location_address(&ev), nullptr);
    EXPECT_TRUE(clean(&ev));
    factory->veqFree();
}

// Threads that reach a fresh manager at once, as the first calls of a
// threaded client do.
using CallStreamMgrThreads = CallStreamMgrTest;

TEST_F(CallStreamMgrThreads, ThreadsReachingAFreshManagerAtOnceShareOneTableTagAndAlias) {
    Setting setting("VEQDPROTOCOLS", "C");
    // The configuration file is read once by the process before its threads
    // start calling.
    ASSERT_NE(vequtgetenv("CSProfileTag", "ALIAS"), nullptr);
    constexpr int kThreads = 8;
    struct Seen {
        void *table = nullptr;
        unsigned long tag = 0;
        std::string alias;
        bool clean = false;
    } seen[kThreads];
    // Each thread spins on go so all eight call get_factory_table at about the same time, each
    // with its own Environment.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (Seen &mine : seen)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            Environment own{};
            auto *t = static_cast<FactoryTable *>(mgr->get_factory_table(&own));
            mine.table = t;
            if (t != nullptr && t->count == 1) {
                mine.tag = t->factories[0]->get_profile_tag(&own);
                const char *alias = t->factories[0]->get_profile_alias(&own);
                mine.alias = alias != nullptr ? alias : "(null)";
            }
            mine.clean = clean(&own);
            veqExceptionFree(&own);
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    // After the join the main thread gets back the very table every thread saw, with tag 30 and
    // alias ALIAS.
    void *table = mgr->get_factory_table(&ev);
    ASSERT_NE(table, nullptr);
    for (const Seen &s : seen) {
        EXPECT_TRUE(s.clean);
        EXPECT_EQ(s.table, table);
        EXPECT_EQ(s.tag, 30u);
        EXPECT_EQ(s.alias, "ALIAS");
    }
}

} // namespace
