// The location agent: its registry on its own, an agent of this process
// listening on loopback and met by plain sockets of the test that speak
// GIOP and the private registration messages, and a server's registration
// with a scripted agent of the test.
#include "callsupport.h"
#include "giopwire.h"
#include "support.h"
#include "tipsupport.h"

#include "veqdiiop.xh"
#include "veqdimpl.xh"

#include "giop.h"
#include "locate.h"
#include "tiphost.h"
#include "veqd.h"
#include "veqdcomm.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace giopwire;
using calltest::configure;
using calltest::Setting;
using dcommtest::clean;
using dcommtest::raised;
using Factory = VEQDCallStrmIIOP_CallStreamFactoryIIOP;
using Registry = VEQDLocate_LocationServiceManager;

constexpr char kSections[] = "[IIOPT]\nCSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                             "CSTransportClass=VEQDtip::TCPIPTransportFactory\nCSProfileTag=0\n"
                             "CSLocationName=IIOPLOC\n"
                             "[IIOPLOC]\nHOSTNAME=127.0.0.1\nVEQDPORT=9\n";

// Handed to Wire::receive as the step it repeats while it waits, so that the agent running in this
// process gets to read and answer between the test's reads.
void pumpOnce() {
    tiptest::pumpFor(5);
}

// An object key of a server: its id, a zero byte, the object's id.
Bytes keyOf(const std::string &serverId, const std::string &object = "obj") {
    // For example, keyOf("Echo", "first") gives the ten bytes E c h o 0 f i r s t, and
    // keyOf("Echo", "") gives "Echo" followed by the zero byte alone.
    Bytes key(serverId.begin(), serverId.end());
    key.push_back(0);
    key.insert(key.end(), object.begin(), object.end());
    return key;
}

// A profile record whose data (VEQMalloc) the registry may take.
TaggedProfile ownedProfile(unsigned long tag, const std::string &bytes) {
    // The buffer comes from VEQMalloc so the registry can keep it as its own. The sequence's
    // length and maximum are both bytes.size(), and the profile body stays null.
    auto *data = static_cast<octet *>(VEQMalloc(bytes.size() + 1));
    std::memcpy(data, bytes.data(), bytes.size());
    return {tag, {bytes.size(), bytes.size(), data}, nullptr};
}

// Each n gives a distinct non-null value: 1 gives 64 and 3 gives 192. The registry can compare
// these values for equality, but none of them points at a real transport.
VEQDTrans_Transport *fakeConnection(uintptr_t n) {
    return reinterpret_cast<VEQDTrans_Transport *>(n * 64);
}

// Walks the registration table as a list linked through next and compares server ids with strcmp.
// Returns the first record that matches, or null when none does or the table is empty.
ServerRegistration *serverRecord(Registry *registry, const char *id) {
    Environment ev{};
    for (auto *s = static_cast<ServerRegistration *>(registry->_get_registration_table(&ev)); s != nullptr;
         s = s->next)
        if (std::strcmp(s->server_id, id) == 0)
            return s;
    return nullptr;
}

// The registry on its own: connections are only compared, never used.
class LocationRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sections must be in place before VEQD_Init so that initialization reads them.
        configure(kSections);
        VEQD_Init(&ev);
        registry = iiop::locationManager(&ev);
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        // Every test must withdraw all it entered. A registration or question left behind shows up
        // here as a non-null list head.
        EXPECT_EQ(registry->_get_registration_table(&ev), nullptr);
        EXPECT_EQ(registry->_get_pending_requests(&ev), nullptr);
    }
    // Registers id through tag with the given profile and an empty list of other profiles. Returns
    // register_server's answer, which is false when that id already holds that tag, as the first
    // test shows.
    boolean enter(const char *id, unsigned long tag, uintptr_t connection, const std::string &bytes) {
        TaggedProfile p = ownedProfile(tag, bytes);
        TaggedProfileList none{0, 0, nullptr};
        boolean done = registry->register_server(&ev, const_cast<char *>(id), tag, fakeConnection(connection), &p,
                                                 &none);
        giopFreeTaggedProfile(&p); // what it did not take
        return done;
    }
    // Any nonzero answer counts as registered.
    bool registered(const char *id) { return registry->is_server_registered(&ev, const_cast<char *>(id)) != FALSE; }
    void withdraw(const char *id, unsigned long tag) {
        registry->unregister_server(&ev, const_cast<char *>(id), tag);
    }

    Environment ev{};
    Registry *registry = nullptr;
};

// Traced: tag 0 on connection 1 is taken, tag 0 again on connection 2 is refused, and tag 7 on
// connection 1 is taken. Withdrawing tag 0 only marks its record as withdrawn. Registering tag 0
// again on connection 3 reuses that same record: it clears the mark and takes the new connection
// and profile.
TEST_F(LocationRegistry, TheSameTagTwiceIsRefusedAndAWithdrawnRegistrationIsUsedAgain) {
    EXPECT_TRUE(enter("Twice", 0, 1, "first"));
    EXPECT_FALSE(enter("Twice", 0, 2, "second"));
    EXPECT_TRUE(enter("Twice", 7, 1, "other protocol"));
    ProfileRegistration *first = iiop::findRegistration(registry, "Twice", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->connection, fakeConnection(1));
    withdraw("Twice", 0);
    EXPECT_EQ(first->withdrawn, 1);
    EXPECT_TRUE(enter("Twice", 0, 3, "again"));
    EXPECT_EQ(iiop::findRegistration(registry, "Twice", 0), first);
    EXPECT_EQ(first->withdrawn, 0);
    EXPECT_EQ(first->connection, fakeConnection(3));
    // The first five bytes of the reused record's profile are the new ones, not "first".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first->profile.profile_data._buffer), 5), "again");
    // Both tag 0 and tag 7 count as active again.
    EXPECT_EQ(serverRecord(registry, "Twice")->active_count, 2);
    withdraw("Twice", 0);
    withdraw("Twice", 7);
    EXPECT_FALSE(registered("Twice"));
    EXPECT_TRUE(clean(&ev));
}

// The second withdrawal of tag 0 changes nothing, so active_count drops from 2 only to 1. The
// server stays registered until tag 1 is withdrawn as well.
TEST_F(LocationRegistry, TwoProtocolsStayRegisteredUntilBothAreWithdrawnAlsoWhenOneIsWithdrawnTwice) {
    ASSERT_TRUE(enter("Both", 0, 1, "a"));
    ASSERT_TRUE(enter("Both", 1, 2, "b"));
    withdraw("Both", 0);
    withdraw("Both", 0);
    EXPECT_TRUE(registered("Both"));
    ASSERT_NE(serverRecord(registry, "Both"), nullptr);
    EXPECT_EQ(serverRecord(registry, "Both")->active_count, 1);
    // The withdrawn one is not handed out.
    TaggedProfile profile{};
    // A withdrawn tag raises INTERNAL with minor 30009 and leaves the output buffer null.
    registry->get_server_profile(&ev, const_cast<char *>("Both"), 0, &profile);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30009));
    EXPECT_EQ(profile.profile_data._buffer, nullptr);
    registry->get_server_profile(&ev, const_cast<char *>("Both"), 1, &profile);
    // Tag 1's profile is the single byte "b".
    EXPECT_EQ(profile.profile_data._length, 1u);
    withdraw("Both", 1);
    EXPECT_FALSE(registered("Both"));
    // Once the last tag is withdrawn, the whole server record leaves the table, which is what
    // TearDown checks.
    EXPECT_EQ(serverRecord(registry, "Both"), nullptr);
    EXPECT_TRUE(clean(&ev));
}

// The room starts at 1024 bytes or more. A 100-byte profile leaves it unchanged, and a 2000-byte
// one raises it to at least 2000. In both cases the result carries exactly the caller's length and
// bytes.
TEST_F(LocationRegistry, TheObjectProfileBufferGrowsToTheLongestProfile) {
    TaggedProfile small = ownedProfile(0, std::string(100, 's'));
    TaggedProfile large = ownedProfile(0, std::string(2000, 'l'));
    TaggedProfile result{};
    registry->get_object_profile(&ev, &small, nullptr, &result);
    unsigned long room = iiop::objectProfileRoom();
    EXPECT_GE(room, 1024u);
    EXPECT_EQ(result.profile_data._length, 100u);
    EXPECT_EQ(result.profile_data._buffer[99], 's');
    registry->get_object_profile(&ev, &large, nullptr, &result);
    EXPECT_EQ(iiop::objectProfileRoom(), std::max(room, 2000ul));
    EXPECT_EQ(result.profile_data._length, 2000u);
    EXPECT_EQ(result.profile_data._buffer[1999], 'l');
    EXPECT_EQ(result.body, nullptr);
    EXPECT_TRUE(clean(&ev));
    // Both inputs stay the test's own and are freed here.
    giopFreeTaggedProfile(&small);
    giopFreeTaggedProfile(&large);
}

// --- an agent of this process ---------------------------------------------------

// This process as a location agent: an IIOP factory listening on loopback
// for the agent, and an implementation repository of its own in a core
// directory of the test.
class LocationAgentThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named after the process id and cleared first, so neither another
        // process nor an earlier run shares its repository.
        dir = fs::temp_directory_path() / ("veqd_agent_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // These settings are held by the fixture, so they last until it is destroyed. They are
        // made before VEQD_Init reads its configuration.
        core = std::make_unique<Setting>("VEQDDIR", dir.c_str());
        fromEnvironment = std::make_unique<Setting>("VEQDGETENV", "1");
        configure(kSections);
        VEQD_Init(&ev);
        protocols = std::make_unique<Setting>("VEQDPROTOCOLS", "IIOPT");
        auto *mgr = static_cast<VEQDCallStrm_CallStreamMgr *>(
            static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(&ev));
        // The call stream manager set up by VEQD_Init is deinitialized before the test builds the
        // IIOP factory it listens with.
        mgr->deinitialize_self(&ev);
        VEQClass *cls = VEQDCallStrmIIOP_CallStreamFactoryIIOPNewClass(
            VEQDCallStrmIIOP_CallStreamFactoryIIOP_MajorVersion, VEQDCallStrmIIOP_CallStreamFactoryIIOP_MinorVersion);
        factory = static_cast<Factory *>(cls->veqNew());
        factory->init_call_stream_factory(&ev, const_cast<char *>("IIOPT"), nullptr);
        // Port 0 lets the system pick a free port, which is read back just below and used by every
        // Wire::connectTo.
        VEQDTrans_TransportAddress here{const_cast<char *>("127.0.0.1"), 0};
        factory->start_listening(&ev, nullptr, &here);
        ASSERT_TRUE(clean(&ev));
        port = factory->get_listening_address(&ev)->port;
        registry = iiop::locationManager(&ev);
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        // Dropping the wires closes every test connection. The pumping then lets the agent notice
        // the closes and let go of the registrations and questions tied to them.
        wires.clear();
        tiptest::pumpFor(50);
        // Closed connections take their registrations and questions along.
        tiptest::pumpUntil(
            [&] {
                return registry->_get_registration_table(&ev) == nullptr &&
                       registry->_get_pending_requests(&ev) == nullptr;
            },
            kWaitMs);
        EXPECT_EQ(registry->_get_registration_table(&ev), nullptr);
        EXPECT_EQ(registry->_get_pending_requests(&ev), nullptr);
        factory->stop_listening(&ev, nullptr);
        factory->veqFree();
        veqExceptionFree(&ev);
        // A test may have replaced the host check with one that always answers false; this puts
        // the real one back.
        tip::hostOwnsAddress = realHostCheck;
        fs::remove_all(dir);
    }

    // Each Wire lives in its own unique_ptr, so the returned reference stays valid when later
    // connects grow the vector.
    Wire &connect() {
        wires.push_back(std::make_unique<Wire>(Wire::connectTo(port)));
        return *wires.back();
    }
    // Sends message and returns whatever arrives within ms. An empty result means no answer came
    // in that time.
    Bytes exchange(Wire &wire, const Bytes &message, long ms = kWaitMs) {
        EXPECT_TRUE(wire.send(message));
        return wire.receive(pumpOnce, ms);
    }
    // The IIOP profile body of host, port and key.
    Bytes profileData(unsigned short at, const Bytes &key) {
        // The key is pointed at, not copied, and marshal_profile only reads it. The returned bytes
        // are a copy of what it writes into data.
        ProfileBody body{1, 0, const_cast<char *>("127.0.0.1"), at,
                         {key.size(), key.size(), const_cast<octet *>(key.data())}};
        TaggedProfile profile{0, {0, 0, nullptr}, &body};
        _IDL_SEQUENCE_octet data{};
        factory->marshal_profile(&ev, &profile, &data);
        Bytes bytes(data._buffer, data._buffer + data._length);
        VEQFree(profile.profile_data._buffer);
        return bytes;
    }
    // RegisterServer for id through tag 0, the server listening at port
    // 4242; the answer's result, or -99 when none came.
    long registerServer(Wire &wire, const std::string &id, uint32_t requestId = 1) {
        Bytes data = profileData(4242, keyOf(id, ""));
        // Message type 25 carries, in order: the request id, the server id, tag 0, a zero, the
        // profile data, a count of 1, tag 0, and the same profile again. The answer, of type 27,
        // echoes the request id, the server id and the tag before the result.
        Reader in(exchange(wire, Message(25).ulong(requestId).text(id).ulong(0).ulong(0).octets(data).ulong(1).ulong(0)
                                     .octets(data).done()));
        if (in.type() != 27)
            return -99;
        EXPECT_EQ(in.ulong(), requestId);
        EXPECT_EQ(in.text(), id);
        EXPECT_EQ(in.ulong(), 0u);
        // The result is read as signed 32 bits, so 0xFFFFFFFF comes back as -1.
        return long(int32_t(in.ulong()));
    }
    long askRegistered(Wire &wire, const std::string &id) {
        // Type 28 asks about id. The type 29 answer carries 1 for a registered server and 0
        // otherwise, as the first agent test shows.
        Reader in(exchange(wire, Message(28).text(id).done()));
        return in.type() == 29 ? long(int32_t(in.ulong())) : -99;
    }
    void unregisterServer(Wire &wire, const std::string &id) {
        // Type 26 gets no answer, so the test pumps for a while instead of waiting for a reply.
        // This gives the agent time to act before the next question.
        EXPECT_TRUE(wire.send(Message(26).ulong(0).text(id).ulong(0).done()));
        tiptest::pumpFor(50);
    }
    // The forward IOR's profiles, parsed: key and port of each.
    std::vector<std::pair<Bytes, unsigned short>> forwardedTo(Reader &in) {
        // Reads an IOR with an empty type id and a count of profiles, each of which must have tag
        // 0. demarshal_profile parses each profile's octets to get its key and port. The loop
        // stops early once the reader fails.
        std::vector<std::pair<Bytes, unsigned short>> all;
        EXPECT_EQ(in.text(), "");
        for (uint32_t n = in.ulong(), i = 0; i < n && in.ok; ++i) {
            EXPECT_EQ(in.ulong(), 0u);
            Bytes data = in.octets();
            TaggedProfile p{0, {data.size(), data.size(), data.data()}, nullptr};
            auto *body = static_cast<ProfileBody *>(factory->demarshal_profile(&ev, &p));
            if (body != nullptr)
                all.push_back({Bytes(body->object_key._buffer, body->object_key._buffer + body->object_key._length),
                               body->port});
            giopFreeProfileBody(p.body);
        }
        return all;
    }
    // A registration in the repository whose program is program.
    void registerImplementation(const char *id, const char *program) {
        // The repository class is made on first use. The definition is added to the repository
        // kept under the test's core directory, and add_impldef answering 0 is what the tests
        // expect.
        if (_ImplRepository == nullptr)
            ImplRepositoryNewClass(ImplRepository_MajorVersion, ImplRepository_MinorVersion);
        auto *repository = static_cast<ImplRepository *>(_ImplRepository->veqNew());
        auto *impl = static_cast<ImplementationDef *>(_ImplementationDef->veqNew());
        impl->_set_impl_id(&ev, const_cast<char *>(id));
        impl->_set_impl_alias(&ev, const_cast<char *>(id));
        impl->_set_impl_program(&ev, const_cast<char *>(program));
        EXPECT_EQ(repository->add_impldef(&ev, impl), 0);
        EXPECT_TRUE(clean(&ev));
        impl->veqFree();
        repository->veqFree();
    }

    Environment ev{};
    fs::path dir;
    std::unique_ptr<Setting> core;
    std::unique_ptr<Setting> fromEnvironment;
    std::unique_ptr<Setting> protocols;
    Factory *factory = nullptr;
    Registry *registry = nullptr;
    unsigned short port = 0;
    std::vector<std::unique_ptr<Wire>> wires;
    // Captured when the fixture is built, so TearDown and the test that replaces the host check
    // can put it back.
    bool (*realHostCheck)(unsigned int) = tip::hostOwnsAddress;
};

TEST_F(LocationAgentThreads, IsServerRegisteredAnswersOneForARegisteredServerAndZeroOtherwise) {
    Wire &server = connect();
    // The server's own registration is answered with result 1.
    EXPECT_EQ(registerServer(server, "Echo"), 1);
    Wire &client = connect();
    EXPECT_EQ(askRegistered(client, "Echo"), 1);
    EXPECT_EQ(askRegistered(client, "Nobody"), 0);
    // A second registration of the id through that tag is refused.
    EXPECT_EQ(registerServer(client, "Echo", 2), 0);
    unregisterServer(server, "Echo");
    EXPECT_EQ(askRegistered(client, "Echo"), 0);
}

// A withdrawal from another connection has no effect: Echo stays registered until the connection
// that registered it withdraws it.
TEST_F(LocationAgentThreads, OnlyTheConnectionARegistrationWasMadeOnMayWithdrawIt) {
    Wire &server = connect();
    ASSERT_EQ(registerServer(server, "Echo"), 1);
    Wire &other = connect();
    unregisterServer(other, "Echo");
    EXPECT_EQ(askRegistered(other, "Echo"), 1);
    unregisterServer(server, "Echo");
    EXPECT_EQ(askRegistered(other, "Echo"), 0);
}

TEST_F(LocationAgentThreads, APeerOnAnotherHostNeitherRegistersNorWithdraws) {
    Wire &server = connect();
    ASSERT_EQ(registerServer(server, "Echo"), 1);
    // With this check every peer counts as being on another host, and that includes the connection
    // Echo was registered on. So both withdrawals below are ignored, and Claimed is refused.
    tip::hostOwnsAddress = [](unsigned int) { return false; };
    Wire &stranger = connect();
    EXPECT_EQ(registerServer(stranger, "Claimed"), 0);
    EXPECT_EQ(askRegistered(stranger, "Claimed"), 0);
    // Not even the connection the registration was made on, once it
    // counts as elsewhere.
    unregisterServer(server, "Echo");
    unregisterServer(stranger, "Echo");
    EXPECT_EQ(askRegistered(stranger, "Echo"), 1);
    tip::hostOwnsAddress = realHostCheck;
}

TEST_F(LocationAgentThreads, QuestionsForARegisteredServerAreForwardedToItWithTheirKey) {
    Wire &server = connect();
    ASSERT_EQ(registerServer(server, "Echo"), 1);
    Wire &client = connect();
    Bytes key = keyOf("Echo", "first");
    // A Request with id 7 that expects a response. The Reply, of type 1, carries an empty service
    // context list, the id, LOCATION_FORWARD, and then an IOR that points at the registered
    // server's port 4242 and carries the client's whole key.
    Reader reply(exchange(client, request(7, true, key, "op").done()));
    ASSERT_EQ(reply.type(), 1);
    EXPECT_EQ(reply.ulong(), 0u); // contexts
    EXPECT_EQ(reply.ulong(), 7u);
    EXPECT_EQ(reply.ulong(), uint32_t(GIOP_LOCATION_FORWARD));
    auto to = forwardedTo(reply);
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(to[0].first, key);
    EXPECT_EQ(to[0].second, 4242);
    // No answer to a Request that expects none; the connection goes on.
    EXPECT_TRUE(exchange(client, request(8, false, key, "op").done(), 200).empty());
    EXPECT_FALSE(client.closed);
    // A LocateRequest, type 3, with id 9. Its LocateReply, type 4, forwards to the same key with
    // OBJECT_FORWARD.
    Reader located(exchange(client, Message(3).ulong(9).octets(key).done()));
    ASSERT_EQ(located.type(), 4);
    EXPECT_EQ(located.ulong(), 9u);
    EXPECT_EQ(located.ulong(), uint32_t(GIOP_OBJECT_FORWARD));
    to = forwardedTo(located);
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(to[0].first, key);
    EXPECT_TRUE(located.ok);
}

TEST_F(LocationAgentThreads, AQuestionForAnUnknownServerIsAnsweredAtOnce) {
    Wire &client = connect();
    // No implementation is registered under "Nobody", so nothing is started and nothing waits. The
    // LocateRequest gets UNKNOWN_OBJECT at once, and the Request gets a system exception reply,
    // status 2, of NO_RESOURCES with minor 30001.
    Reader located(exchange(client, Message(3).ulong(3).octets(keyOf("Nobody")).done()));
    ASSERT_EQ(located.type(), 4);
    EXPECT_EQ(located.ulong(), 3u);
    EXPECT_EQ(located.ulong(), uint32_t(GIOP_UNKNOWN_OBJECT));
    SystemReply refused = parseReply(exchange(client, request(4, true, keyOf("Nobody"), "op").done()));
    EXPECT_EQ(refused.id, 4u);
    EXPECT_EQ(refused.status, 2u);
    EXPECT_EQ(refused.exception, "IDL:omg.org/CORBA/NO_RESOURCES:1.0");
    EXPECT_EQ(refused.minor, 30001u);
}

TEST_F(LocationAgentThreads, QuestionsWaitForAServerStartedOnceAndAreAnsweredNewestFirstWhenItRegisters) {
    // /bin/true starts and ends without registering, so questions for Sleeper are left waiting.
    registerImplementation("Sleeper", "/bin/true");
    Wire &client = connect();
    Bytes key = keyOf("Sleeper");
    EXPECT_TRUE(client.send(Message(3).ulong(1).octets(key).done()));
    EXPECT_TRUE(client.send(Message(3).ulong(2).octets(key).done()));
    EXPECT_TRUE(client.send(request(3, true, key, "op").done()));
    // Waits until the Request with id 3 heads the pending list. New questions go to the head, so
    // this shows all three are queued before the server registers.
    tiptest::pumpUntil(
        [&] {
            auto *head = static_cast<PendingRequest *>(registry->_get_pending_requests(&ev));
            return head != nullptr && head->request_id == 3;
        },
        kWaitMs);
    EXPECT_TRUE(registry->are_requests_pending(&ev, const_cast<char *>("Sleeper")));
    Wire &server = connect();
    ASSERT_EQ(registerServer(server, "Sleeper"), 1);
    std::vector<uint32_t> order;
    for (int i = 0; i < 3; ++i) {
        // A LocateReply, type 4, has the id first. A Reply, type 1, has a context count before the
        // id. The answers arrive in the order 3, 2, 1.
        Reader in(client.receive(pumpOnce));
        if (in.type() == 4) {
            order.push_back(in.ulong());
            EXPECT_EQ(in.ulong(), uint32_t(GIOP_OBJECT_FORWARD));
        } else if (in.type() == 1) {
            EXPECT_EQ(in.ulong(), 0u);
            order.push_back(in.ulong());
            EXPECT_EQ(in.ulong(), uint32_t(GIOP_LOCATION_FORWARD));
        } else {
            ADD_FAILURE() << "no answer " << i;
            break;
        }
        auto to = forwardedTo(in);
        ASSERT_EQ(to.size(), 1u);
        EXPECT_EQ(to[0].first, key);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_FALSE(registry->are_requests_pending(&ev, const_cast<char *>("Sleeper")));
}

TEST_F(LocationAgentThreads, AServerThatNeverRegistersReleasesItsWaitingClients) {
    registerImplementation("Sleeper", "/bin/true");
    Wire &client = connect();
    Bytes key = keyOf("Sleeper");
    EXPECT_TRUE(client.send(Message(3).ulong(1).octets(key).done()));
    EXPECT_TRUE(client.send(request(2, true, key, "op").done()));
    tiptest::pumpUntil([&] { return registry->_get_pending_requests(&ev) != nullptr; }, kWaitMs);
    // Gives the started program time to end before the withdrawal is sent.
    tiptest::pumpFor(50);
    Wire &server = connect();
    // A withdrawal of Sleeper, which was never registered, still releases its waiting clients. The
    // Request with id 2 fails with COMM_FAILURE, minor 30024, completion status 1. After it, the
    // LocateRequest with id 1 gets UNKNOWN_OBJECT.
    unregisterServer(server, "Sleeper");
    SystemReply failed = parseReply(client.receive(pumpOnce));
    EXPECT_EQ(failed.id, 2u);
    EXPECT_EQ(failed.status, 2u);
    EXPECT_EQ(failed.exception, "IDL:omg.org/CORBA/COMM_FAILURE:1.0");
    EXPECT_EQ(failed.minor, 30024u);
    EXPECT_EQ(failed.completion, 1u);
    Reader unknown(client.receive(pumpOnce));
    ASSERT_EQ(unknown.type(), 4);
    EXPECT_EQ(unknown.ulong(), 1u);
    EXPECT_EQ(unknown.ulong(), uint32_t(GIOP_UNKNOWN_OBJECT));
}

TEST_F(LocationAgentThreads, ALostConnectionTakesItsQuestionsOrItsServerAlong) {
    registerImplementation("Sleeper", "/bin/true");
    Wire &server = connect();
    ASSERT_EQ(registerServer(server, "Echo"), 1);
    {
        // A local Wire, closed when the block ends, so the agent should drop its one pending
        // question.
        Wire client = Wire::connectTo(port);
        EXPECT_TRUE(client.send(Message(3).ulong(1).octets(keyOf("Sleeper")).done()));
        tiptest::pumpUntil([&] { return registry->_get_pending_requests(&ev) != nullptr; }, kWaitMs);
        ASSERT_NE(registry->_get_pending_requests(&ev), nullptr);
    }
    tiptest::pumpUntil([&] { return registry->_get_pending_requests(&ev) == nullptr; }, kWaitMs);
    EXPECT_EQ(registry->_get_pending_requests(&ev), nullptr);
    // A connection that registered a server and also asked a question
    // leaves neither behind.
    EXPECT_TRUE(server.send(Message(3).ulong(2).octets(keyOf("Sleeper")).done()));
    tiptest::pumpUntil([&] { return registry->_get_pending_requests(&ev) != nullptr; }, kWaitMs);
    ASSERT_NE(registry->_get_pending_requests(&ev), nullptr);
    // Closing it must remove both Echo's registration and the question.
    wires.clear();
    tiptest::pumpUntil(
        [&] {
            return registry->_get_registration_table(&ev) == nullptr &&
                   registry->_get_pending_requests(&ev) == nullptr;
        },
        kWaitMs);
    EXPECT_FALSE(registry->is_server_registered(&ev, const_cast<char *>("Echo")));
    EXPECT_EQ(registry->_get_pending_requests(&ev), nullptr);
}

// --- a server and a scripted agent -------------------------------------------------

// The factory of a server whose location section names an agent of the
// test that answers every RegisterServer with result.
class ServerToAgentThreads : public ::testing::Test {
  protected:
    void start(long result) {
        // The scripted agent ignores everything except type 25. It answers each registration with
        // type 27, echoing the id, server and tag and adding result. registrations counts the
        // messages it received, and the test reads that count after register_impl returns.
        agent = std::make_unique<RawGiopServer>("127.0.0.1", 0, [result, this](Wire &wire, const Bytes &m) {
            Reader in(m);
            if (in.type() != 25)
                return;
            ++registrations;
            uint32_t id = in.ulong();
            std::string server = in.text();
            uint32_t tag = in.ulong();
            wire.send(Message(27).ulong(id).text(server).ulong(tag).ulong(uint32_t(result)).done());
        });
        // The LOC section points the server at the scripted agent's port, which the system chose.
        configure(std::string("[IIOPT]\nCSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                              "CSTransportClass=VEQDtip::TCPIPTransportFactory\nCSProfileTag=0\n"
                              "CSLocationName=LOC\n[LOC]\nHOSTNAME=127.0.0.1\nVEQDPORT=") +
                  std::to_string(agent->port()) +
                  "\nCSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                  "CSTransportClass=VEQDtip::TCPIPTransportFactory\nCSProfileTag=0\n");
        VEQD_Init(&ev);
        protocols = std::make_unique<Setting>("VEQDPROTOCOLS", "IIOPT");
        static_cast<VEQDCallStrm_CallStreamMgr *>(static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(&ev))
            ->deinitialize_self(&ev);
        impl = static_cast<ImplementationDef *>(_ImplementationDef->veqNew());
        impl->_set_impl_id(&ev, const_cast<char *>("Registering"));
        impl->_set_impl_protocols(&ev, const_cast<char *>("IIOPT "));
        // The process's implementation definition is set before the factory is built, and its
        // location service is obtained from that factory.
        VEQD_ImplDefObject = impl;
        VEQClass *cls = VEQDCallStrmIIOP_CallStreamFactoryIIOPNewClass(
            VEQDCallStrmIIOP_CallStreamFactoryIIOP_MajorVersion, VEQDCallStrmIIOP_CallStreamFactoryIIOP_MinorVersion);
        factory = static_cast<Factory *>(cls->veqNew());
        factory->init_call_stream_factory(&ev, const_cast<char *>("IIOPT"), nullptr);
        location = factory->get_location_service(&ev);
        ASSERT_TRUE(clean(&ev));
        ASSERT_NE(location, nullptr);
    }
    void TearDown() override {
        if (location != nullptr) {
            // Withdrawn (and the connection dropped) before the agent goes,
            // or losing it would end this process.
            unsigned long tag = 0;
            location->unregister_impl(&ev, impl, &tag);
        }
        if (factory != nullptr)
            factory->veqFree();
        // The agent goes only after the withdrawal and the factory are gone.
        agent.reset();
        protocols.reset();
        // Cleared before impl is freed, so no global still points at it.
        VEQD_ImplDefObject = nullptr;
        if (impl != nullptr)
            impl->veqFree();
        veqExceptionFree(&ev);
    }
    // Captures what veqPrintSelf prints. " and transport: NIL" in that text marks a location
    // stream with no connection.
    std::string described() {
        return dcommtest::printed([this] { location->veqPrintSelf(); });
    }
    // In a process of its own: registered, the server loses its agent.
    void loseTheAgent() {
        // Exits with 3 if registration fails. Exits with 4 if the process is still running after
        // pumping for 5000 once the agent is gone. The test expects exit 1, so losing the agent
        // must end the process before either of these.
        TaggedProfile profile = ownedProfile(0, "profile");
        location->register_impl(&ev, impl, &profile);
        giopFreeTaggedProfile(&profile);
        if (!clean(&ev))
            std::exit(3);
        agent.reset();
        tiptest::pumpFor(5000);
        std::exit(4);
    }

    Environment ev{};
    std::unique_ptr<Setting> protocols;
    std::unique_ptr<RawGiopServer> agent;
    std::atomic<int> registrations{0};
    ImplementationDef *impl = nullptr;
    Factory *factory = nullptr;
    VEQDCallStrmIIOP_CallStreamIIOP *location = nullptr;
};

TEST_F(ServerToAgentThreads, TheAgentsResultDecides) {
    struct Case {
        long result;
        const char *exception; // nullptr: registered
        unsigned long minor;
    } cases[] = {{1, nullptr, 0}, {0, "INITIALIZE", 30049}, {-1, "INITIALIZE", 30109}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        start(c.result);
        TaggedProfile profile = ownedProfile(0, "profile");
        location->register_impl(&ev, impl, &profile);
        giopFreeTaggedProfile(&profile);
        EXPECT_EQ(registrations, 1);
        if (c.exception == nullptr) {
            EXPECT_TRUE(clean(&ev));
            EXPECT_EQ(described().find(" and transport: NIL"), std::string::npos);
        } else {
            EXPECT_TRUE(raised(&ev, c.exception, c.minor));
            // A refused server keeps no connection to its agent.
            EXPECT_NE(described().find(" and transport: NIL"), std::string::npos);
        }
        // Each case tears down its own objects, and the nulled pointers make the fixture's final
        // TearDown skip them. start then builds a fresh agent, factory and definition for the next
        // case.
        TearDown();
        location = nullptr;
        factory = nullptr;
        impl = nullptr;
        registrations = 0;
    }
}

TEST_F(ServerToAgentThreads, AServerThatLosesItsAgentEndsWithStatusOne) {
    // The threadsafe style runs the test program again for the child, instead of forking a process
    // that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start(1);
            loseTheAgent();
        },
        ::testing::ExitedWithCode(1), "");
}

// --- forwards without end ----------------------------------------------------------

// In a process of its own, with MAXIMUMHOPS at hops: an agent that forwards
// every question to itself. The number of LocateRequests it saw when the
// client gave up with COMM_FAILURE 30024, or 0.
int forwardsToItself(const char *hops) {
    // The settings hold only while this call runs. Because MAXIMUMHOPS is read once per process,
    // each value needs a fresh process.
    Setting limit("MAXIMUMHOPS", hops);
    Setting protocols("VEQDPROTOCOLS", "IIOPT");
    configure(kSections);
    Environment ev{};
    VEQD_Init(&ev);
    std::atomic<int> asked{0};
    std::atomic<unsigned short> self{0};
    Bytes forward;
    auto *mgr =
        static_cast<VEQDCallStrm_CallStreamMgr *>(static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(&ev));
    auto *table = static_cast<FactoryTable *>(mgr->get_factory_table(&ev));
    // Only a table holding exactly one factory is used. Any other setup returns 0, which fails the
    // expected exit code.
    if (table == nullptr || table->count != 1)
        return 0;
    auto *factory = table->factories[0];
    // forward is captured by reference and filled after the agent starts, because its profile
    // needs the agent's port. Every LocateRequest is answered with OBJECT_FORWARD back to that
    // same profile.
    RawGiopServer agent("127.0.0.1", 0, [&](Wire &wire, const Bytes &m) {
        Reader in(m);
        if (in.type() != 3)
            return;
        ++asked;
        wire.send(Message(4).ulong(in.ulong()).ulong(GIOP_OBJECT_FORWARD).text("").ulong(1).ulong(0).octets(forward)
                      .done());
    });
    Bytes key = keyOf("Loop");
    ProfileBody body{1, 0, const_cast<char *>("127.0.0.1"), agent.port(),
                     {key.size(), key.size(), key.data()}};
    TaggedProfile profile{0, {0, 0, nullptr}, &body};
    _IDL_SEQUENCE_octet data{};
    factory->marshal_profile(&ev, &profile, &data);
    forward.assign(data._buffer, data._buffer + data._length);
    // The caller's one profile points at the marshalled buffer, which is freed separately after
    // the list is.
    auto *list = static_cast<veqdTaggedProfile *>(VEQCalloc(1, sizeof(veqdTaggedProfile)));
    list[0] = {0, {forward.size(), forward.size(), data._buffer}, nullptr};
    veqdTaggedProfileList profiles{1, 1, list};
    veqdTaggedProfile bound{};
    VEQDCallStrm_CallStream *stream = mgr->get_call_stream(&ev, &profiles, nullptr, &bound);
    // A count is returned only if no stream came back and the failure is COMM_FAILURE with minor
    // 30024.
    bool gaveUp = stream == nullptr && raised(&ev, "COMM_FAILURE", 30024);
    // The factory parsed the caller's profile in place.
    giopFreeProfileBody(static_cast<ProfileBody *>(list[0].body));
    VEQFree(list);
    VEQFree(data._buffer);
    return gaveUp ? asked.load() : 0;
}

// MAXIMUMHOPS is read once per process: each value is tried in a process of
// its own, the test program run again for this test alone.
TEST(LocationForwardsThreads, AForwardToItselfEndsAfterOneMoreQuestionThanTheHopLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int hops : {1, 3}) {
        std::string value = std::to_string(hops);
        // The child's exit code is the number of questions the agent saw. Hops 1 should give 2 and
        // hops 3 should give 4; any other outcome exits with 0.
        EXPECT_EXIT(std::exit(forwardsToItself(value.c_str())), ::testing::ExitedWithCode(hops + 1), "") << hops;
    }
}

} // namespace
