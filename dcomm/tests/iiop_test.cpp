// The GIOP call stream and its factory over loopback: a server of this
// process listening through the call-stream manager, met by a plain socket
// of the test that speaks GIOP bytes, and a client whose peer is such a
// socket on another thread.
#include "callsupport.h"
#include "giopwire.h"
#include "support.h"
#include "tipsupport.h"

#include "aiop.xh"
#include "iiopreceiver.xh"
#include "memtransport.xh"
#include "tipvariant.xh"
#include "veqdiiop.xh"

#include "giop.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "veqsecau.h"
#include "veqwait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include <unistd.h>

// The security library's client stood in for while a test asks: a new
// session opens after a pause, as a round trip to the centre takes, with
// 12 octets that begin 0x10 'O', and each later request of the session
// carries 8 octets that begin 'T'. The sessions it opens are its own to
// forget; everything else goes to the library.
namespace standin {

std::atomic<bool> sessions{false};
std::atomic<unsigned long> opened{0};
// Set on the thread that was given a session's opening until it next lets
// a mutex go, which is the stream's once the word is the session's: it is
// held up there (held counts it) while the test lets others call.
thread_local bool opening = false;
std::atomic<int> held{0};
constexpr unsigned long kFirstSession = VEQSEC_CLIENT_CONTEXT_BASE + 0x10000000UL;

template <typename Function> Function library(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

_IDL_SEQUENCE_octet octetsOf(std::initializer_list<octet> bytes) {
    auto *buffer = static_cast<octet *>(VEQMalloc(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    return {bytes.size(), bytes.size(), buffer};
}

} // namespace standin

extern "C" _IDL_SEQUENCE_octet ravo_authenticate(unsigned long *session, const char *target, Environment *ev) {
    using Function = _IDL_SEQUENCE_octet (*)(unsigned long *, const char *, Environment *);
    static const Function real = standin::library<Function>("ravo_authenticate");
    if (!standin::sessions)
        return real(session, target, ev);
    if (*session < standin::kFirstSession) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *session = standin::kFirstSession + ++standin::opened;
        standin::opening = true;
        return standin::octetsOf({0x10, 'O', 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
    }
    return standin::octetsOf({'T', 'T', 'T', 'T', 'T', 'T', 'T', 'T'});
}

extern "C" int VEQReleaseMutexSem(veqMutexSem sem) {
    using Function = int (*)(veqMutexSem);
    static const Function real = standin::library<Function>("VEQReleaseMutexSem");
    int result = real(sem);
    if (standin::opening) {
        standin::opening = false;
        ++standin::held;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}

extern "C" void free_session_info(unsigned long session) {
    using Function = void (*)(unsigned long);
    static const Function real = standin::library<Function>("free_session_info");
    if (session < standin::kFirstSession)
        real(session);
}

namespace {

using calltest::configure;
using calltest::Setting;
using dcommtest::clean;
using dcommtest::raised;

constexpr char kSections[] = "[IIOPT]\nCSFactoryClass=VEQDCallStrmIIOP::CallStreamFactoryIIOP\n"
                             "CSTransportClass=VEQDtip::TCPIPTransportFactory\nCSProfileTag=0\n"
                             "CSLocationName=IIOPLOC\n"
                             "[IIOPLOC]\nHOSTNAME=127.0.0.1\nVEQDPORT=9\n";

using namespace giopwire;

// --- the server of this process ---------------------------------------------

void pumpOnce() {
    tiptest::pumpFor(5);
}

// A server listening on the protocol section IIOPT through the call-stream
// manager, with an object of AiopTest::Target and the test's receiver.
class IiopServerThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        configure(kSections);
        VEQD_Init(&ev);
        veqdSECInit(&ev);
        veqExceptionFree(&ev);
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        TestIiopReceiverNewClass(TestIiopReceiver_MajorVersion, TestIiopReceiver_MinorVersion);
        ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
        target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
        target->_set_noted(&ev, 4711);
        receiver = static_cast<TestIiopReceiver *>(_TestIiopReceiver->veqNew());
        impl = static_cast<ImplementationDef *>(_ImplementationDef->veqNew());
        impl->_set_impl_id(&ev, const_cast<char *>("IiopTestServer"));
        impl->_set_impl_protocols(&ev, const_cast<char *>("IIOPT "));
        VEQD_ImplDefObject = impl;
        mgr = static_cast<VEQDCallStrm_CallStreamMgr *>(
            static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(&ev));
        ASSERT_NE(mgr, nullptr);
        protocols = std::make_unique<Setting>("VEQDPROTOCOLS", "IIOPT");
        mgr->deinitialize_self(&ev);
        mgr->start_all_listening(&ev, impl, receiver);
        ASSERT_TRUE(clean(&ev));
        auto *table = static_cast<FactoryTable *>(mgr->get_listening_factories(&ev));
        ASSERT_TRUE(table != nullptr && table->count == 1);
        factory = reinterpret_cast<VEQDCallStrmIIOP_CallStreamFactoryIIOP *>(table->factories[0]);
        VEQDTrans_TransportAddress *address = factory->get_listening_address(&ev);
        ASSERT_NE(address, nullptr);
        port = address->port;
        VEQObject *ref = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(&ev, target);
        ASSERT_NE(ref, nullptr);
        _IDL_SEQUENCE_octet k = static_cast<VEQDObject *>(ref)->get_object_key(&ev);
        key.assign(k._buffer, k._buffer + k._length);
        static_cast<VEQDObject *>(ref)->release(&ev);
        ASSERT_TRUE(clean(&ev));
    }
    void TearDown() override {
        mgr->stop_all_listening(&ev, impl);
        mgr->deinitialize_self(&ev);
        veqExceptionFree(&ev);
        VEQD_ImplDefObject = nullptr;
        impl->veqFree();
        receiver->veqFree();
        target->veqFree();
    }

    long served() { return receiver->_get_served(&ev); }

    // The Reply to a request for "_get_noted" with that many contexts, or
    // to the message given.
    Bytes exchange(Wire &wire, const Bytes &message) {
        EXPECT_TRUE(wire.send(message));
        return wire.receive(pumpOnce);
    }

    Environment ev{};
    AiopTest_Target *target = nullptr;
    TestIiopReceiver *receiver = nullptr;
    ImplementationDef *impl = nullptr;
    VEQDCallStrm_CallStreamMgr *mgr = nullptr;
    VEQDCallStrmIIOP_CallStreamFactoryIIOP *factory = nullptr;
    std::unique_ptr<Setting> protocols;
    unsigned short port = 0;
    Bytes key;
};

TEST_F(IiopServerThreads, ARequestIsServedAndAnsweredWithItsResult) {
    Wire wire = Wire::connectTo(port);
    Bytes reply = exchange(wire, request(7, true, key, "_get_noted").done());
    Reader in(reply);
    ASSERT_EQ(in.type(), 1);
    EXPECT_EQ(in.ulong(), 0u); // contexts
    EXPECT_EQ(in.ulong(), 7u);
    EXPECT_EQ(in.ulong(), 0u); // NO_EXCEPTION
    EXPECT_EQ(in.ulong(), 4711u);
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(served(), 1);
}

// The calls of a connection serve one request after another: a caller
// without names finds a principal without names each time, though a method
// gave the one before a name, and each request runs its own method.
TEST_F(IiopServerThreads, RequestsOfACallerWithoutNamesKeepNothingOfTheRequestBefore) {
    receiver->_set_name_callers(&ev, TRUE);
    Wire wire = Wire::connectTo(port);
    for (uint32_t value : {5u, 6u}) {
        Reader set(exchange(wire, request(value, true, key, "_set_noted").ulong(value).done()));
        ASSERT_EQ(set.type(), 1);
        Reader get(exchange(wire, request(value + 10, true, key, "_get_noted").done()));
        ASSERT_EQ(get.type(), 1);
        get.ulong(); // contexts
        EXPECT_EQ(get.ulong(), value + 10);
        EXPECT_EQ(get.ulong(), 0u); // NO_EXCEPTION
        EXPECT_EQ(get.ulong(), value);
    }
    EXPECT_EQ(served(), 4);
    EXPECT_EQ(receiver->_get_named(&ev), 0);
}

TEST_F(IiopServerThreads, SixteenContextsAreRefusedAfterTheRequestIdIsRead) {
    Wire wire = Wire::connectTo(port);
    SystemReply refused = parseReply(exchange(wire, request(41, true, key, "_get_noted", 16).done()));
    EXPECT_EQ(refused.id, 41u);
    EXPECT_EQ(refused.status, 2u);
    EXPECT_EQ(refused.exception, "IDL:omg.org/CORBA/NO_RESOURCES:1.0");
    EXPECT_EQ(refused.minor, 30001u);
    EXPECT_EQ(refused.completion, 1u);
    EXPECT_EQ(served(), 0);
    // The connection goes on: fifteen are served.
    SystemReply accepted = parseReply(exchange(wire, request(42, true, key, "_get_noted", 15).done()));
    EXPECT_EQ(accepted.id, 42u);
    EXPECT_EQ(accepted.status, 0u);
    EXPECT_EQ(served(), 1);
}

TEST_F(IiopServerThreads, ARequestWhoseSessionCannotBeVerifiedIsRefused) {
    // Without the security service's vault no session can be verified.
    veqsec_uninit(&ev);
    veqExceptionFree(&ev);
    Wire wire = Wire::connectTo(port);
    SystemReply r = parseReply(exchange(wire, request(3, true, key, "_get_noted").done()));
    veqdSECInit(&ev);
    veqExceptionFree(&ev);
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(r.exception, "IDL:omg.org/CORBA/NO_PERMISSION:1.0");
    EXPECT_EQ(r.minor, 30072u);
    EXPECT_EQ(r.completion, 1u);
    EXPECT_EQ(served(), 0);
}

TEST_F(IiopServerThreads, KeyAndOperationLimits) {
    struct Case {
        size_t keyLength;
        size_t opLength; // with its zero byte
        bool refused;
    } cases[] = {
        {4096, 11, false},
        {4097, 11, true},
        {0, 1024, false},
        {0, 1025, true},
    };
    Wire wire = Wire::connectTo(port);
    uint32_t id = 100;
    for (const Case &c : cases) {
        Bytes k = c.keyLength == 0 ? key : Bytes(c.keyLength, 'k');
        std::string op = c.opLength == 11 ? "_get_noted" : std::string(c.opLength - 1, 'o');
        SystemReply r = parseReply(exchange(wire, request(++id, true, k, op).done()));
        EXPECT_EQ(r.id, id) << c.keyLength << " " << c.opLength;
        EXPECT_EQ(r.status, 2u);
        // Within the limits the request is read whole and fails later on
        // (no such object or operation here), not for its size.
        EXPECT_EQ(r.exception == "IDL:omg.org/CORBA/NO_RESOURCES:1.0", c.refused) << r.exception;
    }
}

TEST_F(IiopServerThreads, ARefusedRequestWithoutResponseClosesTheConnectionUnanswered) {
    Wire wire = Wire::connectTo(port);
    Bytes reply = exchange(wire, request(5, false, key, "_get_noted", 16).done());
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(wire.closed);
}

TEST_F(IiopServerThreads, KindsThatNoStreamServesCloseTheConnection) {
    // The private messages of a location agent included, here where no
    // agent listens.
    for (octet type : {octet(29), octet(7), octet(6), octet(25), octet(26), octet(27), octet(28)}) {
        Wire wire = Wire::connectTo(port);
        Bytes reply = exchange(wire, Message(type).ulong(1).done());
        EXPECT_TRUE(reply.empty()) << int(type);
        EXPECT_TRUE(wire.closed) << int(type);
    }
}

TEST_F(IiopServerThreads, ACancelRequestIsSkippedAndTheConnectionGoesOn) {
    Wire wire = Wire::connectTo(port);
    EXPECT_TRUE(wire.send(Message(2).ulong(9).done()));
    SystemReply r = parseReply(exchange(wire, request(10, true, key, "_get_noted").done()));
    EXPECT_EQ(r.id, 10u);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(served(), 1);
}

// Requests that came in one read are all answered, in order, though what
// follows them ends the connection: a header that is none, or a kind that
// no stream serves.
TEST_F(IiopServerThreads, RequestsThatCameTogetherAreAnsweredBeforeWhatEndsTheConnection) {
    const Bytes trailers[] = {Bytes{'G', 'I', 'O', 'X', 1, 0, 1, 0, 0, 0, 0, 0}, Message(7).ulong(1).done()};
    for (const Bytes &trailer : trailers) {
        Wire wire = Wire::connectTo(port);
        Bytes together;
        for (unsigned long id : {1ul, 2ul, 3ul}) {
            Bytes one = request(id, true, key, "_get_noted").done();
            together.insert(together.end(), one.begin(), one.end());
        }
        together.insert(together.end(), trailer.begin(), trailer.end());
        ASSERT_TRUE(wire.send(together));
        for (unsigned long id : {1ul, 2ul, 3ul}) {
            SystemReply r = parseReply(wire.receive(pumpOnce));
            EXPECT_EQ(r.id, id);
            EXPECT_EQ(r.status, 0u);
        }
        EXPECT_TRUE(wire.receive(pumpOnce).empty());
        EXPECT_TRUE(wire.closed);
    }
}

TEST_F(IiopServerThreads, LocateRequestsAreAnsweredHereOrUnknown) {
    struct Case {
        Bytes key;
        uint32_t status;
    } cases[] = {
        {key, GIOP_OBJECT_HERE},
        {Bytes{'n', 'o', 0, '9', '9'}, GIOP_UNKNOWN_OBJECT},
        {Bytes(4097, 'k'), GIOP_UNKNOWN_OBJECT},
    };
    Wire wire = Wire::connectTo(port);
    uint32_t id = 60;
    for (const Case &c : cases) {
        Reader in(exchange(wire, Message(3).ulong(++id).octets(c.key).done()));
        EXPECT_EQ(in.type(), 4);
        EXPECT_EQ(in.ulong(), id);
        EXPECT_EQ(in.ulong(), c.status) << c.key.size();
        EXPECT_TRUE(in.ok);
    }
}

TaggedProfile profileFor(VEQDCallStrmIIOP_CallStreamFactoryIIOP *factory, const char *host, unsigned short port,
                         const Bytes &key);

// An answer whose end_write fails (its connection broke under it) has been
// ended by that failure: the stream gives the connection up without ending
// the write a second time, which would end the write of whichever thread
// holds the connection next. Each message comes to a stream of its kind
// over a transport in memory whose ends fail.
TEST_F(IiopServerThreads, AnAnswerWhoseEndFailsIsNotEndedAgain) {
    TestMemTransportNewClass(TestMemTransport_MajorVersion, TestMemTransport_MinorVersion);
    TaggedProfile profile = profileFor(factory, "127.0.0.1", 4242, key);
    Bytes data(profile.profile_data._buffer, profile.profile_data._buffer + profile.profile_data._length);
    giopFreeTaggedProfile(&profile);
    struct Case {
        const char *label;
        bool agent;
        octet kind;
        Bytes message;
    } cases[] = {
        {"reply", false, GIOP_REQUEST, request(1, true, key, "_get_noted").done()},
        {"exception reply", false, GIOP_REQUEST, request(2, true, {'n', 'o'}, "_get_noted").done()},
        {"locate reply", false, GIOP_LOCATE_REQUEST, Message(3).ulong(3).octets(key).done()},
        {"registration reply", true, GIOP_REGISTER_SERVER,
         Message(25).ulong(4).text("Echo").ulong(0).ulong(0).octets(data).ulong(0).done()},
        {"registered reply", true, GIOP_IS_SERVER_REGISTERED, Message(28).text("Echo").done()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto *t = static_cast<TestMemTransport *>(_TestMemTransport->veqNew());
        Bytes body(c.message.begin() + 12, c.message.end());
        t->load(&ev, body.data(), long(body.size()));
        t->_set_ends_fail(&ev, TRUE);
        VEQClass *cls = VEQDCallStrmIIOP_CallStreamIIOPNewClass(VEQDCallStrmIIOP_CallStreamIIOP_MajorVersion,
                                                                VEQDCallStrmIIOP_CallStreamIIOP_MinorVersion);
        auto *stream = static_cast<VEQDCallStrmIIOP_CallStreamIIOP *>(cls->veqNew());
        if (c.agent)
            stream->agent_call_stream_init(&ev, t, factory);
        else
            stream->server_call_stream_init(&ev, t, factory);
        ASSERT_TRUE(clean(&ev));
        stream->receive_message(&ev, t, c.kind);
        veqExceptionFree(&ev);
        EXPECT_EQ(t->_get_stray_ends(&ev), 0);
        EXPECT_TRUE(t->_get_shut(&ev));
        // The stream's transport goes with it.
        stream->veqFree();
    }
}

// A stream frames its messages itself only on the library's own socket
// transports: on a class a program derived from one, the stream reads
// through the class's methods, so its override is called.
TEST_F(IiopServerThreads, AStreamReadsThroughTheMethodsOfADerivedTransport) {
    auto *t = static_cast<TestTipVariant *>(
        TestTipVariantNewClass(TestTipVariant_MajorVersion, TestTipVariant_MinorVersion)->veqNew());
    VEQClass *cls = VEQDCallStrmIIOP_CallStreamIIOPNewClass(VEQDCallStrmIIOP_CallStreamIIOP_MajorVersion,
                                                            VEQDCallStrmIIOP_CallStreamIIOP_MinorVersion);
    auto *stream = static_cast<VEQDCallStrmIIOP_CallStreamIIOP *>(cls->veqNew());
    stream->server_call_stream_init(&ev, t, factory);
    ASSERT_TRUE(clean(&ev));
    // Never connected: the read is refused after the override counted it.
    stream->receive_message(&ev, t, GIOP_REQUEST);
    veqExceptionFree(&ev);
    EXPECT_EQ(t->_get_reads_begun(&ev), 1);
    stream->veqFree();
}

// --- the client side -----------------------------------------------------------

// A profile of host, port and key, as a reference carries it (data only).
TaggedProfile profileFor(VEQDCallStrmIIOP_CallStreamFactoryIIOP *factory, const char *host, unsigned short port,
                         const Bytes &key) {
    Environment ev{};
    ProfileBody body{1, 0, const_cast<char *>(host), port,
                     {uint32_t(key.size()), uint32_t(key.size()), const_cast<octet *>(key.data())}};
    TaggedProfile profile{0, {0, 0, nullptr}, &body};
    _IDL_SEQUENCE_octet data{};
    factory->marshal_profile(&ev, &profile, &data);
    EXPECT_TRUE(clean(&ev));
    profile.body = nullptr;
    return profile;
}

// Calls operation on target's class over stream; the arguments follow
// result (the target and the caller's Environment first).
void invoke(VEQDCallStrm_CallStream *stream, Environment *ev, TaggedProfile *profile, const char *operation,
            void *result, ...) {
    va_list args;
    va_start(args, result);
    VEQDMarshal_RemoteCall *call = stream->get_call_object(ev, profile);
    if (call != nullptr) {
        va_list copy;
        va_copy(copy, args);
        VEQObject *target = va_arg(copy, VEQObject *);
        va_end(copy);
        veqId method = veqIdFromString(const_cast<char *>(operation));
        call->set_params(ev, target, method, result, &args, 0);
        if (ev->_major == NO_EXCEPTION)
            stream->invoke_call(ev, call);
        Environment own{};
        stream->free_call_object(&own, &call);
        EXPECT_TRUE(clean(&own));
        VEQFree(method);
    }
    va_end(args);
}

long streamCount() {
    auto *collective = reinterpret_cast<VEQMCMeta_VEQMCollective *>(_VEQDCallStrmIIOP_CallStreamIIOP);
    VEQMCMeta_veqmObjects all = collective->veqmGetAllInstances();
    VEQFree(all._buffer);
    return long(all._length);
}

std::string described(VEQObject *obj) {
    return dcommtest::printed([obj] { obj->veqPrintSelf(); });
}

// The client's factory for the section IIOPT, on its own.
class IiopClientThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        configure(kSections);
        VEQD_Init(&ev);
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
        VEQClass *cls = VEQDCallStrmIIOP_CallStreamFactoryIIOPNewClass(
            VEQDCallStrmIIOP_CallStreamFactoryIIOP_MajorVersion, VEQDCallStrmIIOP_CallStreamFactoryIIOP_MinorVersion);
        factory = static_cast<VEQDCallStrmIIOP_CallStreamFactoryIIOP *>(cls->veqNew());
        factory->init_call_stream_factory(&ev, const_cast<char *>("IIOPT"), nullptr);
        ASSERT_TRUE(clean(&ev));
    }
    void TearDown() override {
        for (TaggedProfile &p : profiles)
            giopFreeTaggedProfile(&p);
        // Connections the factory keeps for later binds (an agent's).
        auto *collective = reinterpret_cast<VEQMCMeta_VEQMCollective *>(_VEQDCallStrmIIOP_CallStreamIIOP);
        VEQMCMeta_veqmObjects all = collective->veqmGetAllInstances();
        for (unsigned long i = 0; i < all._length; ++i) {
            auto *stream = static_cast<VEQDCallStrm_CallStream *>(all._buffer[i]);
            if (stream->get_call_factory(&ev) == factory)
                factory->unbind(&ev, &stream);
        }
        VEQFree(all._buffer);
        factory->veqFree();
        target->veqFree();
        veqExceptionFree(&ev);
    }
    TaggedProfile *profile(const char *host, unsigned short port, const Bytes &key) {
        profiles.push_back(profileFor(factory, host, port, key));
        return &profiles.back();
    }
    // A stream bound to the server on loopback (its profile in *p).
    VEQDCallStrm_CallStream *bindTo(const RawGiopServer &server, TaggedProfile **p) {
        *p = profile("127.0.0.1", server.port(), {'k', 'e', 'y'});
        VEQDCallStrm_CallStream *stream = factory->bind(&ev, *p, nullptr);
        EXPECT_TRUE(clean(&ev));
        return stream;
    }

    Environment ev{};
    AiopTest_Target *target = nullptr;
    VEQDCallStrmIIOP_CallStreamFactoryIIOP *factory = nullptr;
    std::deque<TaggedProfile> profiles;
};

// "name minor completion" of the system exception in ev ("" for none); ev
// is cleared.
std::string systemException(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return "";
    std::string text = veqExceptionId(ev);
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    if (ev->_major == SYSTEM_EXCEPTION && value != nullptr)
        text += " " + std::to_string(value->minor) + " " + std::to_string(value->completed);
    veqExceptionFree(ev);
    return text;
}

TEST_F(IiopClientThreads, AReplyWithAnUnknownIdClosesTheConnectionAndTheWaitingCallFails) {
    RawGiopServer server("127.0.0.1", 0, RawGiopServer::here(1000));
    ASSERT_TRUE(server.listening());
    TaggedProfile *p = profile("127.0.0.1", server.port(), {'k', 'e', 'y'});
    VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, nullptr);
    ASSERT_TRUE(clean(&ev));
    ASSERT_NE(stream, nullptr);
    Environment callEv{};
    long result = 0;
    // The request went out: the stream's failure, as the call's, says it
    // may have been taken.
    invoke(stream, &ev, p, "_get_noted", &result, target, &callEv);
    EXPECT_EQ(systemException(&ev), "::StExcep::COMM_FAILURE 30025 2");
    EXPECT_EQ(systemException(&callEv), "::StExcep::COMM_FAILURE 30025 2");
    // The connection is not used again: the next call connects anew.
    EXPECT_FALSE(static_cast<VEQDCallStrmRI_CallStreamRI *>(stream)->_get_is_broken(&ev));
    invoke(stream, &ev, p, "_get_noted", &result, target, &callEv);
    EXPECT_EQ(systemException(&ev), "::StExcep::COMM_FAILURE 30025 2");
    veqExceptionFree(&callEv);
    factory->unbind(&ev, &stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(server.connections(), 2);
}

// What a server of the test does with the requests it reads, one after the
// other: answer, answer and then end the connection (with a CloseConnection
// first, or without), or end it without an answer (the same two ways).
// Requests past the list are answered.
// After an answer the server may also close its end at once: after a
// CloseConnection, without one, or with a reset.
enum class Serve { Answer, AnswerThenClose, AnswerThenDrop, Close, Drop, AnswerCloseShut, AnswerThenShut, AnswerThenReset };

bool answersFirst(Serve what) {
    return what != Serve::Close && what != Serve::Drop;
}

// The answer to "add" (a + 1, the text with "!", a / 2), or here()'s.
void answerAdd(Wire &wire, const Bytes &m) {
    Reader in(m);
    for (uint32_t n = in.ulong(), i = 0; i < n; ++i) {
        in.ulong();
        in.octets();
    }
    uint32_t id = in.ulong();
    in.octet1();
    in.octets();
    if (in.text() != "add") {
        RawGiopServer::here()(wire, m);
        return;
    }
    in.octets();
    uint32_t a = in.ulong();
    std::string text = in.text();
    wire.send(Message(1).ulong(0).ulong(id).ulong(0).ulong(a + 1).text(text + "!").dbl(a / 2.0).done());
}

struct ServedRequests {
    std::vector<Serve> plan;
    Serve every = Serve::Answer; // past the plan
    std::atomic<int> read{0};
    std::atomic<int> ended{0};

    RawGiopServer::Answer answer() {
        return [this](Wire &wire, const Bytes &m) {
            if (Reader(m).type() != 0) {
                RawGiopServer::here()(wire, m);
                return;
            }
            size_t n = size_t(read++);
            Serve what = n < plan.size() ? plan[n] : every;
            if (answersFirst(what))
                answerAdd(wire, m);
            if (what == Serve::Answer)
                return;
            if (what == Serve::AnswerThenClose || what == Serve::Close || what == Serve::AnswerCloseShut)
                wire.send(Message(5).done());
            if (what == Serve::AnswerCloseShut || what == Serve::AnswerThenShut || what == Serve::AnswerThenReset)
                wire.close(what == Serve::AnswerThenReset);
            else
                wire.hangUp();
            ++ended;
        };
    }
};

// A server may end a connection; what a caller of the client that waits in
// its own thread sees of it. A connection ended while it idles is made
// again for the next request. A request that a CloseConnection cut off,
// which the server did not take, goes once more on a new connection and
// fails, not sent (completion NO), when that is cut off too; one whose
// connection ends without a CloseConnection may have been taken (MAYBE)
// and does not go again.
TEST_F(IiopClientThreads, WhatTheServersEndOfAConnectionCostsTheCaller) {
    struct Case {
        const char *label;
        std::vector<Serve> plan;
        int calls;
        const char *last; // the last call's exception
        int connections;
    };
    const Case cases[] = {
        {"closed in order while idle", {Serve::AnswerThenClose}, 2, "", 2},
        {"dropped while idle", {Serve::AnswerThenDrop}, 2, "", 2},
        {"cut off, then answered", {Serve::Close}, 1, "", 2},
        {"cut off twice", {Serve::Close, Serve::Close}, 1, "::StExcep::COMM_FAILURE 30025 1", 2},
        {"dropped under a request", {Serve::Drop}, 1, "::StExcep::COMM_FAILURE 30025 2", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ServedRequests served;
        served.plan = c.plan;
        RawGiopServer server("127.0.0.1", 0, served.answer());
        ASSERT_TRUE(server.listening());
        TaggedProfile *p = nullptr;
        VEQDCallStrm_CallStream *stream = bindTo(server, &p);
        ASSERT_NE(stream, nullptr);
        std::string last;
        for (int call = 0; call < c.calls; ++call) {
            if (call > 0) {
                // The end has reached this side, and the connection idles.
                ASSERT_TRUE(veqtest::eventually([&] { return served.ended == 1; }));
                ASSERT_TRUE(veqtest::eventually([&] { return !tiptest::connectionStandsTo(server.port()); }));
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            Environment callEv{};
            long result = 0;
            invoke(stream, &ev, p, "_get_noted", &result, target, &callEv);
            veqExceptionFree(&ev);
            last = systemException(&callEv);
            if (last.empty())
                EXPECT_EQ(result, 42) << call;
            else if (call + 1 < c.calls)
                ADD_FAILURE() << call << ": " << last;
        }
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(server.connections(), c.connections);
        factory->unbind(&ev, &stream);
        EXPECT_TRUE(clean(&ev));
    }
}

// One call of "_get_noted" on stream: "" when it is answered 42, else the
// exception of the call (or of the stream) and the result.
std::string noted(VEQDCallStrm_CallStream *stream, TaggedProfile *p, AiopTest_Target *target) {
    Environment own{};
    Environment callEv{};
    long result = 0;
    invoke(stream, &own, p, "_get_noted", &result, target, &callEv);
    std::string failure = systemException(&callEv);
    std::string streamFailure = systemException(&own);
    if (failure.empty())
        failure = streamFailure;
    return failure.empty() && result == 42 ? "" : failure + " " + std::to_string(result);
}

// Calls "add" with a text of size bytes: "" when answered right, else the
// failure ("name minor completion") of the call or of the stream.
std::string add(VEQDCallStrm_CallStream *stream, TaggedProfile *p, AiopTest_Target *target, size_t size) {
    Environment own{};
    Environment callEv{};
    long result = 0;
    std::string sent(size, 'x');
    char *text = static_cast<char *>(VEQMalloc(size + 1));
    std::memcpy(text, sent.c_str(), size + 1);
    double half = 0;
    invoke(stream, &own, p, "add", &result, target, &callEv, 6L, &text, &half);
    std::string failure = systemException(&callEv);
    std::string streamFailure = systemException(&own);
    if (failure.empty())
        failure = streamFailure;
    if (failure.empty() && (result != 7 || half != 3.0 || text == nullptr || text != sent + "!"))
        failure = "wrong answer";
    VEQFree(text);
    return failure;
}

// A server that ends each connection at once after its answer (a reset,
// or a CloseConnection and a close): the next call, made before the client
// looks at an idle connection, finds it dead as it writes; a request none
// of whose bytes left, or that the CloseConnection cut off, goes on a new
// connection, small or large. A close without a CloseConnection may lose
// a call that went out whole into the closing socket (MAYBE), never the
// stream.
TEST_F(IiopClientThreads, ACallRightAfterTheServerEndsItsConnectionGoesOnANewOne) {
    struct Case {
        const char *label;
        Serve every;
        size_t size;
        bool allAnswered;
    };
    const Case cases[] = {
        {"reset, small", Serve::AnswerThenReset, 16, true},
        {"reset, 1 MiB", Serve::AnswerThenReset, 1 << 20, true},
        {"CloseConnection and close, small", Serve::AnswerCloseShut, 16, true},
        {"CloseConnection and close, 1 MiB", Serve::AnswerCloseShut, 1 << 20, true},
        {"closed, small", Serve::AnswerThenShut, 16, false},
        {"closed, 1 MiB", Serve::AnswerThenShut, 1 << 20, false},
    };
    constexpr int kCalls = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ServedRequests served;
        served.every = c.every;
        RawGiopServer server("127.0.0.1", 0, served.answer());
        ASSERT_TRUE(server.listening());
        TaggedProfile *p = nullptr;
        VEQDCallStrm_CallStream *stream = bindTo(server, &p);
        ASSERT_NE(stream, nullptr);
        int answered = 0;
        // The server has ended the connection of each request it read
        // (whether or not the caller saw the answer).
        auto serverDone = [&] { return served.ended == served.read; };
        for (int call = 0; call < kCalls; ++call) {
            // The server's end is on its way; the client does not wait
            // for it to show.
            ASSERT_TRUE(veqtest::eventually(serverDone));
            std::string failure = add(stream, p, target, c.size);
            if (failure.empty())
                ++answered;
            else if (c.allAnswered || failure.rfind("::StExcep::COMM_FAILURE", 0) != 0 ||
                     failure.substr(failure.size() - 2) != " 2")
                ADD_FAILURE() << call << ": " << failure;
        }
        if (c.allAnswered) {
            EXPECT_EQ(answered, kCalls);
        }
        // After a pause the client looks before it writes: answered.
        ASSERT_TRUE(veqtest::eventually(serverDone));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(add(stream, p, target, c.size), "");
        EXPECT_FALSE(static_cast<VEQDCallStrmRI_CallStreamRI *>(stream)->_get_is_broken(&ev));
        factory->unbind(&ev, &stream);
        EXPECT_TRUE(clean(&ev));
    }
}

// A server that closes a connection while a large request is on its way
// (it read only its start): the request went out in part, so it may have
// been taken and does not go again (MAYBE); the next call connects anew.
TEST_F(IiopClientThreads, AConnectionClosedUnderALargeRequestCostsThatCallOnly) {
    std::atomic<int> cut{0};
    RawGiopServer::Answer answer = [&](Wire &wire, const Bytes &m) { answerAdd(wire, m); };
    RawGiopServer server("127.0.0.1", 0, [&](Wire &wire, const Bytes &m) {
        // The LocateRequest of the first connection is answered; its
        // first request is read in part and the connection closed.
        answer(wire, m);
        if (Reader(m).type() == 3 && cut++ == 0) {
            for (int tries = 0; wire.buffered() == 0 && !wire.closed && tries < 200; ++tries)
                wire.receive(nullptr, 1);
            wire.close(false);
        }
    });
    ASSERT_TRUE(server.listening());
    TaggedProfile *p = profile("127.0.0.1", server.port(), {'k', 'e', 'y'});
    VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, nullptr);
    ASSERT_TRUE(clean(&ev));
    ASSERT_NE(stream, nullptr);
    std::string failure = add(stream, p, target, 1 << 20);
    EXPECT_EQ(failure.rfind("::StExcep::COMM_FAILURE", 0), 0u) << failure;
    EXPECT_EQ(failure.substr(failure.size() - 2), " 2") << failure;
    EXPECT_EQ(add(stream, p, target, 1 << 20), "");
    EXPECT_EQ(server.connections(), 2);
    factory->unbind(&ev, &stream);
    EXPECT_TRUE(clean(&ev));
}

// Threads that share a connection: a large request goes out in part to a
// server that reads none of it, and small requests written meanwhile wait
// behind it. The server resets the connection: the large call may have
// been taken (MAYBE); nothing of the small ones left, and they go on a new
// connection, answered.
TEST_F(IiopClientThreads, RequestsQueuedBehindOneThatAResetCutsOffGoOnANewConnection) {
    std::atomic<int> held{-1};
    std::atomic<bool> reset{false};
    std::atomic<int> locates{0};
    RawGiopServer server("127.0.0.1", 0, [&](Wire &wire, const Bytes &m) {
        // The first connection's LocateRequest is answered; nothing after
        // it is read.
        answerAdd(wire, m);
        if (Reader(m).type() == 3 && locates++ == 0) {
            held = wire.fd();
            veqtest::eventually([&] { return reset.load(); });
            wire.close(true);
        }
    });
    ASSERT_TRUE(server.listening());
    TaggedProfile *p = nullptr;
    VEQDCallStrm_CallStream *stream = bindTo(server, &p);
    ASSERT_NE(stream, nullptr);
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    events->BecomeThreaded(&ev);
    ASSERT_TRUE(clean(&ev));
    std::string large;
    std::thread first([&] { large = add(stream, p, target, 32 << 20); });
    EXPECT_TRUE(veqtest::eventually([&] {
        int pending = 0;
        return held >= 0 && ioctl(held, FIONREAD, &pending) == 0 && pending > 0;
    }));
    constexpr int kBehind = 4;
    std::vector<std::string> small(kBehind);
    std::vector<std::thread> behind;
    for (int i = 0; i < kBehind; ++i)
        behind.emplace_back([&, i] { small[size_t(i)] = add(stream, p, target, 16); });
    // Time for the small requests to join the queue (were one late, it
    // would go on the new connection all the same).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reset = true;
    first.join();
    for (std::thread &t : behind)
        t.join();
    events->BecomeUnthreaded(&ev);
    events->veqFree();
    EXPECT_EQ(large.rfind("::StExcep::COMM_FAILURE", 0), 0u) << large;
    EXPECT_EQ(large.substr(large.size() - 2), " 2") << large;
    for (const std::string &failure : small)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(server.connections(), 2);
    factory->unbind(&ev, &stream);
    EXPECT_TRUE(clean(&ev));
}

// Calls on stream from threads, each several times, while a dispatcher
// thread reads the answers; every call is to be answered 42.
void callFromThreads(VEQDCallStrm_CallStream *stream, TaggedProfile *p, AiopTest_Target *target) {
    Environment ev{};
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    events->BecomeThreaded(&ev);
    ASSERT_TRUE(clean(&ev));
    constexpr int kThreads = 8, kCalls = 25;
    std::atomic<int> answered{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                std::string failure = noted(stream, p, target);
                if (failure.empty())
                    ++answered;
                else if (failures[size_t(t)].empty())
                    failures[size_t(t)] = failure;
            }
        });
    for (std::thread &t : threads)
        t.join();
    events->BecomeUnthreaded(&ev);
    events->veqFree();
    EXPECT_EQ(answered, kThreads * kCalls);
    for (const std::string &f : failures)
        EXPECT_EQ(f, "");
}

// Threads that share one connection call on while the server ends it in
// order under their requests: a dispatcher thread reads the end, and every
// call is answered, those that were cut off over a new connection. On a
// stream that authenticates its requests the threads share its session
// word too, which each request reads and sets and the new connection
// starts again under them.
TEST_F(IiopClientThreads, ThreadsCallOnWhileTheServerEndsTheirConnection) {
    veqdSECInit(&ev);
    veqExceptionFree(&ev);
    ServiceContext authenticated{VEQD_AUTHENTICATED_CONTEXT, {0, 0, nullptr}};
    ServiceContextList withSession{1, 1, &authenticated};
    for (ServiceContextList *contexts : {static_cast<ServiceContextList *>(nullptr), &withSession}) {
        SCOPED_TRACE(contexts != nullptr ? "authenticated" : "plain");
        ServedRequests served;
        served.plan.assign(20, Serve::Answer);
        served.plan.push_back(Serve::Close);
        RawGiopServer server("127.0.0.1", 0, served.answer());
        ASSERT_TRUE(server.listening());
        TaggedProfile *p = profile("127.0.0.1", server.port(), {'k', 'e', 'y'});
        VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, contexts);
        ASSERT_TRUE(clean(&ev));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(static_cast<VEQDCallStrmIIOP_CallStreamIIOP *>(stream)->_get_authenticated(&ev),
                  contexts != nullptr ? TRUE : FALSE);
        callFromThreads(stream, p, target);
        EXPECT_EQ(served.ended, 1);
        EXPECT_GE(server.connections(), 2);
        factory->unbind(&ev, &stream);
        EXPECT_TRUE(clean(&ev));
    }
}

// Threads that make the first calls of an authenticated stream at once:
// one of them opens the session, and no request of the session leaves
// before the one that opens it, which the server would refuse (the
// session is unknown to it until then). The thread that opens it is held
// up once its session is the stream's (as it lets the stream's mutex go)
// while the others call.
TEST_F(IiopClientThreads, NoRequestOfASessionGoesBeforeTheOneThatOpensIt) {
    struct Order {
        std::mutex mutex;
        int connection = 0;
        bool opened = false;
        int openings = 0;
        int early = 0;
    } order;
    RawGiopServer *server = nullptr;
    RawGiopServer::Answer answer = [&](Wire &wire, const Bytes &m) {
        Reader in(m);
        if (in.type() == 0) {
            for (uint32_t n = in.ulong(), i = 0; i < n; ++i) {
                in.ulong();
                in.octets();
            }
            in.ulong();
            in.octet1();
            in.octets();
            in.text();
            Bytes principal = in.octets();
            std::lock_guard<std::mutex> lock(order.mutex);
            // Connections are served one after the other.
            if (server->connections() != order.connection) {
                order.connection = server->connections();
                order.opened = false;
            }
            bool opening = principal.size() == 12 && principal[0] == 0x10;
            order.openings += opening ? 1 : 0;
            order.opened = order.opened || opening;
            order.early += order.opened ? 0 : 1;
        }
        RawGiopServer::here()(wire, m);
    };
    RawGiopServer listening("127.0.0.1", 0, answer);
    server = &listening;
    ASSERT_TRUE(listening.listening());
    ServiceContext authenticated{VEQD_AUTHENTICATED_CONTEXT, {0, 0, nullptr}};
    ServiceContextList withSession{1, 1, &authenticated};
    TaggedProfile *p = profile("127.0.0.1", listening.port(), {'k', 'e', 'y'});
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    events->BecomeThreaded(&ev);
    ASSERT_TRUE(clean(&ev));
    standin::sessions = true;
    constexpr int kRounds = 3, kThreads = 6;
    std::atomic<int> answered{0};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, &withSession);
        ASSERT_TRUE(clean(&ev));
        ASSERT_NE(stream, nullptr);
        auto call = [&] { answered += noted(stream, p, target).empty() ? 1 : 0; };
        int before = standin::held;
        std::vector<std::thread> threads;
        threads.emplace_back(call);
        EXPECT_TRUE(veqtest::eventually([&] { return standin::held != before; }));
        for (int t = 1; t < kThreads; ++t)
            threads.emplace_back(call);
        for (std::thread &t : threads)
            t.join();
        factory->unbind(&ev, &stream);
        EXPECT_EQ(stream, nullptr) << "each round connects anew";
    }
    standin::sessions = false;
    events->BecomeUnthreaded(&ev);
    events->veqFree();
    EXPECT_EQ(answered, kRounds * kThreads);
    EXPECT_EQ(listening.connections(), kRounds);
    EXPECT_EQ(order.openings, kRounds);
    EXPECT_EQ(order.early, 0) << "requests of a session that went before its opening";
}

// A stream made to ask an agent becomes the server's when the answer is
// OBJECT_HERE, while the agent's end of its connection (a CloseConnection,
// then the end) may be read on the receiving thread:
// the binder's change and the receiving thread's look at the stream are
// one step each. Whichever comes first, the bind gives a stream whose
// calls are answered over a new connection; only when the end is read in
// the moment between the two may the call fail (COMM_FAILURE), and the
// stream leaves its table. The streams go with their last unbind.
TEST_F(IiopClientThreads, ABindMeetsTheLostConnectionOfTheAgentItAsked) {
    RawGiopServer server("127.0.0.1", 0, [](Wire &wire, const Bytes &m) {
        RawGiopServer::here()(wire, m);
        if (Reader(m).type() == 3) {
            wire.send(Message(5).done());
            wire.hangUp();
        }
    });
    ASSERT_TRUE(server.listening());
    TaggedProfile *p = profile("127.0.0.1", server.port(), {'k', 'e', 'y'});
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    events->BecomeThreaded(&ev);
    ASSERT_TRUE(clean(&ev));
    long before = streamCount();
    constexpr int kRounds = 40;
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, nullptr);
        ASSERT_TRUE(clean(&ev));
        ASSERT_NE(stream, nullptr);
        std::string failure = noted(stream, p, target);
        if (failure.empty())
            ++answered;
        else
            EXPECT_EQ(failure.substr(0, 23), "::StExcep::COMM_FAILURE") << failure;
        factory->unbind(&ev, &stream);
        EXPECT_TRUE(clean(&ev));
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_TRUE(veqtest::eventually([&] { return streamCount() == before; }));
    events->BecomeUnthreaded(&ev);
    events->veqFree();
    // How many rounds meet the end in that moment depends on how the two
    // threads are scheduled (on a loaded machine, most may): some are
    // answered.
    EXPECT_GT(answered, 0);
}

// Binds that find an agent's stream in the table ask it while its
// connection is lost (the agent forwards, and closes every connection
// after a few answers): each bind is forwarded or fails COMM_FAILURE, and every
// stream to the agent goes, whichever of its binders and its lost
// connection lets it go last.
TEST_F(IiopClientThreads, BindsAskAnAgentWhoseConnectionIsLost) {
    TaggedProfile elsewhere = profileFor(factory, "127.0.0.1", 1234, {'f'});
    Bytes elsewhereData(elsewhere.profile_data._buffer, elsewhere.profile_data._buffer + elsewhere.profile_data._length);
    giopFreeTaggedProfile(&elsewhere);
    std::atomic<int> asked{0};
    auto agent = std::make_unique<RawGiopServer>("127.0.0.1", 0, [&](Wire &wire, const Bytes &m) {
        Reader in(m);
        if (in.type() != 3)
            return;
        wire.send(Message(4).ulong(in.ulong()).ulong(GIOP_OBJECT_FORWARD).text("").ulong(1).ulong(0)
                      .octets(elsewhereData).done());
        if (++asked % 4 == 0)
            wire.close(false);
    });
    ASSERT_TRUE(agent->listening());
    TaggedProfile *p = profile("127.0.0.1", agent->port(), {'k', 'e', 'y'});
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    events->BecomeThreaded(&ev);
    ASSERT_TRUE(clean(&ev));
    long before = streamCount();
    constexpr int kThreads = 4, kBinds = 100;
    std::atomic<int> forwarded{0}, done{0};
    std::mutex mutex;
    std::vector<std::string> others;
    auto binds = [&] {
        while (done++ < kBinds) {
            Environment own{};
            EXPECT_EQ(factory->bind(&own, p, nullptr), nullptr);
            if (own._major == USER_EXCEPTION && std::strcmp(veqExceptionId(&own), VEQD_FORWARDED_ID) == 0) {
                auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(&own));
                if (value != nullptr && value->ior != nullptr)
                    veqdFreeIOR(value->ior);
                if (value != nullptr)
                    value->ior = nullptr;
                veqExceptionFree(&own);
                ++forwarded;
                continue;
            }
            std::string failure = systemException(&own);
            if (failure.substr(0, 23) != "::StExcep::COMM_FAILURE") {
                std::lock_guard<std::mutex> lock(mutex);
                others.push_back(failure);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(binds);
    // The agent serves one connection at a time: a bind whose own
    // connection waits behind one that no other bind asks any more fails
    // as the agent ends.
    EXPECT_TRUE(veqtest::eventually([&] { return done >= kBinds; }));
    EXPECT_GT(agent->connections(), 1);
    agent.reset();
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(others.empty()) << others.front();
    EXPECT_GT(forwarded, 0);
    EXPECT_TRUE(veqtest::eventually([&] { return streamCount() == before; }));
    events->BecomeUnthreaded(&ev);
    events->veqFree();
}

// Threads sharing a reference to a server that answers one request per
// connection, then sends CloseConnection and closes it (at once, which
// resets what it did not read, or after a half-close): the
// CloseConnection read before the end tells which requests go again, and
// every call is answered.
TEST_F(IiopClientThreads, ThreadsCallOnAServerThatEndsEachConnectionAfterOneAnswer) {
    for (Serve every : {Serve::AnswerCloseShut, Serve::AnswerThenClose}) {
        SCOPED_TRACE(every == Serve::AnswerCloseShut ? "closed at once" : "half-closed");
        ServedRequests served;
        served.every = every;
        RawGiopServer server("127.0.0.1", 0, served.answer());
        ASSERT_TRUE(server.listening());
        TaggedProfile *p = nullptr;
        VEQDCallStrm_CallStream *stream = bindTo(server, &p);
        ASSERT_NE(stream, nullptr);
        callFromThreads(stream, p, target);
        factory->unbind(&ev, &stream);
        EXPECT_TRUE(clean(&ev));
    }
}

// The largest block the process was asked for while a test ran.
size_t gLargest = 0;
void *(*gRealMalloc)(size_t) = nullptr;
void *notingMalloc(size_t size) {
    gLargest = std::max(gLargest, size);
    return gRealMalloc(size);
}

TEST_F(IiopClientThreads, AReplyThatClaimsMoreThanItHoldsIsRefusedBeforeAnythingIsTaken) {
    // A system exception whose id claims 2 GiB in a message of a few bytes.
    RawGiopServer server("127.0.0.1", 0, [](Wire &wire, const Bytes &m) {
        Reader in(m);
        if (in.type() == 3) {
            wire.send(Message(4).ulong(in.ulong()).ulong(GIOP_OBJECT_HERE).done());
        } else if (in.type() == 0) {
            in.ulong();
            uint32_t id = in.ulong();
            wire.send(Message(1).ulong(0).ulong(id).ulong(2).ulong(0x80000024u).ulong(1).done());
        }
    });
    TaggedProfile *p = profile("127.0.0.1", server.port(), {'k'});
    VEQDCallStrm_CallStream *stream = factory->bind(&ev, p, nullptr);
    ASSERT_NE(stream, nullptr);
    Environment callEv{};
    long result = 0;
    gLargest = 0;
    gRealMalloc = VEQMalloc;
    VEQMalloc = notingMalloc;
    invoke(stream, &ev, p, "_get_noted", &result, target, &callEv);
    VEQMalloc = gRealMalloc;
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30044));
    veqExceptionFree(&callEv);
    EXPECT_LT(gLargest, size_t(1) << 20);
    factory->unbind(&ev, &stream);
}

TEST_F(IiopClientThreads, AddressKeysKeepHostsAndPortsApart) {
    // "127.0.0.1" with port 1nnnn and "127.0.0.11" with port nnnn would
    // share a key made of the host and the port without a separator.
    std::unique_ptr<RawGiopServer> first;
    std::unique_ptr<RawGiopServer> second;
    for (unsigned short low = 2000; low < 5000 && (first == nullptr || second == nullptr); low += 97) {
        first = std::make_unique<RawGiopServer>("127.0.0.1", static_cast<unsigned short>(10000 + low),
                                                RawGiopServer::here());
        second = std::make_unique<RawGiopServer>("127.0.0.11", low, RawGiopServer::here());
        if (!first->listening() || !second->listening())
            first.reset(), second.reset();
    }
    ASSERT_NE(first, nullptr);
    Bytes key{'n', 'o', 's', 'e', 'r', 'v', 'e', 'r'}; // names no server: shared by address
    TaggedProfile *p1 = profile("127.0.0.1", first->port(), key);
    TaggedProfile *p2 = profile("127.0.0.11", second->port(), key);
    VEQDCallStrm_CallStream *a = factory->bind(&ev, p1, nullptr);
    VEQDCallStrm_CallStream *b = factory->bind(&ev, p2, nullptr);
    VEQDCallStrm_CallStream *a2 = factory->bind(&ev, p1, nullptr);
    ASSERT_TRUE(clean(&ev));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a2);
    Environment callEv{};
    long result = 0;
    invoke(b, &ev, p2, "_get_noted", &result, target, &callEv);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(result, 42);
    for (VEQDCallStrm_CallStream **s : {&a, &a2, &b})
        factory->unbind(&ev, s);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(first->connections(), 1);
    EXPECT_EQ(second->connections(), 1);
}

TEST_F(IiopServerThreads, TwoObjectsOfOneServerShareOneConnectionUntilBothAreUnbound) {
    AiopTest_Target *other = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
    other->_set_noted(&ev, 99);
    VEQObject *ref = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(&ev, other);
    _IDL_SEQUENCE_octet k = static_cast<VEQDObject *>(ref)->get_object_key(&ev);
    Bytes otherKey(k._buffer, k._buffer + k._length);
    static_cast<VEQDObject *>(ref)->release(&ev);
    TaggedProfile p1 = profileFor(factory, "127.0.0.1", port, key);
    TaggedProfile p2 = profileFor(factory, "127.0.0.1", port, otherKey);
    long before = streamCount();
    VEQDCallStrm_CallStream *a = factory->bind(&ev, &p1, nullptr);
    VEQDCallStrm_CallStream *b = factory->bind(&ev, &p2, nullptr);
    ASSERT_TRUE(clean(&ev));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(described(a).find(" and use_count: 2"), std::string::npos) << described(a);
    EXPECT_NE(described(a).find("CLT2SVR"), std::string::npos);
    EXPECT_EQ(streamCount(), before + 2); // ours and the server's end
    // Calls to each object go over it.
    for (auto [p, want] : {std::pair{&p1, 4711l}, std::pair{&p2, 99l}}) {
        Environment callEv{};
        long result = 0;
        invoke(a, &ev, p, "_get_noted", &result, target, &callEv);
        EXPECT_TRUE(clean(&ev));
        EXPECT_TRUE(clean(&callEv));
        EXPECT_EQ(result, want);
    }
    factory->unbind(&ev, &a);
    EXPECT_EQ(streamCount(), before + 2);
    factory->unbind(&ev, &b);
    EXPECT_EQ(b, nullptr);
    // The server's end goes once it sees the connection closed.
    tiptest::pumpUntil([&] { return streamCount() == before; }, kWaitMs);
    EXPECT_EQ(streamCount(), before);
    giopFreeTaggedProfile(&p1);
    giopFreeTaggedProfile(&p2);
    other->veqFree();
}

TEST_F(IiopClientThreads, TheLocateAnswerDecidesWhatBindGives) {
    // An agent's forward carries one profile for another address.
    TaggedProfile elsewhere = profileFor(factory, "127.0.0.1", 1234, {'f'});
    Bytes elsewhereData(elsewhere.profile_data._buffer, elsewhere.profile_data._buffer + elsewhere.profile_data._length);
    giopFreeTaggedProfile(&elsewhere);
    auto answer = [elsewhereData](uint32_t status) {
        return [status, elsewhereData](Wire &wire, const Bytes &m) {
            Reader in(m);
            if (in.type() != 3)
                return;
            Message reply(4);
            reply.ulong(in.ulong()).ulong(status);
            if (status == GIOP_OBJECT_FORWARD)
                reply.text("").ulong(1).ulong(0).octets(elsewhereData);
            wire.send(reply.done());
        };
    };
    {
        RawGiopServer unknown("127.0.0.1", 0, answer(GIOP_UNKNOWN_OBJECT));
        long before = streamCount();
        EXPECT_EQ(factory->bind(&ev, profile("127.0.0.1", unknown.port(), {'k'}), nullptr), nullptr);
        EXPECT_TRUE(clean(&ev));
        EXPECT_EQ(streamCount(), before);
    }
    RawGiopServer agent("127.0.0.1", 0, answer(GIOP_OBJECT_FORWARD));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(factory->bind(&ev, profile("127.0.0.1", agent.port(), {'k', octet('0' + round)}), nullptr),
                  nullptr);
        ASSERT_EQ(ev._major, USER_EXCEPTION);
        EXPECT_STREQ(veqExceptionId(&ev), VEQD_FORWARDED_ID);
        auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(&ev));
        ASSERT_TRUE(value != nullptr && value->ior != nullptr);
        ASSERT_EQ(value->ior->profiles._length, 1u);
        EXPECT_EQ(value->ior->profiles._buffer[0].profile_data._length, elsewhereData.size());
        veqdFreeIOR(value->ior);
        value->ior = nullptr;
        veqExceptionFree(&ev);
    }
    // The second question went over the agent's first connection.
    EXPECT_EQ(agent.connections(), 1);
}

TEST_F(IiopClientThreads, SettingsAndProfileTemplates) {
    EXPECT_EQ(factory->get_encap_pool_size(&ev), 4);
    EXPECT_EQ(factory->get_location_veqdport(&ev), 9);
    EXPECT_STREQ(factory->get_location_hostname(&ev), "127.0.0.1");
    EXPECT_STREQ(factory->get_location_name(&ev), "IIOPLOC");
    EXPECT_EQ(factory->get_location_service(&ev), nullptr); // the location section names no factory
    EXPECT_TRUE(clean(&ev));
    // Not listening: no template to make a profile from.
    _IDL_SEQUENCE_octet key{5, 5, reinterpret_cast<octet *>(const_cast<char *>("abcde"))};
    TaggedProfile made{};
    factory->get_direct_profile(&ev, &key, &made);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    struct Case {
        const char *section;
        long poolSize;
        unsigned long portMinor; // 0: the port is read
    } cases[] = {
        {"[IIOPT]\nENCAP_POOL_SIZE=-1\nCSLocationName=L\n[L]\nHOSTNAME=h\nVEQDPORT=0\n", 4, 30003},
        {"[IIOPT]\nENCAP_POOL_SIZE=0\nCSLocationName=L\n[L]\nHOSTNAME=h\n", 0, 30003},
        {"[IIOPT]\nENCAP_POOL_SIZE=2\nCSLocationName=L\n[L]\nHOSTNAME=h\nVEQDPORT=77\n", 2, 0},
    };
    for (const Case &c : cases) {
        configure(c.section);
        VEQClass *cls = _VEQDCallStrmIIOP_CallStreamFactoryIIOP;
        auto *f = static_cast<VEQDCallStrmIIOP_CallStreamFactoryIIOP *>(cls->veqNew());
        f->init_call_stream_factory(&ev, const_cast<char *>("IIOPT"), nullptr);
        EXPECT_EQ(f->get_encap_pool_size(&ev), c.poolSize) << c.section;
        unsigned short port = f->get_location_veqdport(&ev);
        if (c.portMinor != 0)
            EXPECT_TRUE(raised(&ev, "INITIALIZE", c.portMinor)) << c.section;
        else
            EXPECT_EQ(port, 77);
        // Encapsulations come back to a pool of that size.
        VEQDTrans_Encapsulation *e1 = f->get_encapsulation(&ev);
        VEQDTrans_Encapsulation *e2 = f->get_encapsulation(&ev);
        f->free_encapsulation(&ev, &e1);
        f->free_encapsulation(&ev, &e2);
        EXPECT_EQ(e1, nullptr);
        auto *pool = static_cast<unsigned long *>(f->get_encap_pool(&ev));
        EXPECT_EQ(long(pool[1]), std::min(c.poolSize, 2l)) << c.section;
        EXPECT_TRUE(clean(&ev));
        f->veqFree();
    }
}

TEST_F(IiopServerThreads, ProfilesCarryTheListenerAndTheKey) {
    _IDL_SEQUENCE_octet k{5, 5, reinterpret_cast<octet *>(const_cast<char *>("abcde"))};
    TaggedProfile direct{};
    factory->get_direct_profile(&ev, &k, &direct);
    ASSERT_TRUE(clean(&ev));
    auto *body = static_cast<ProfileBody *>(factory->demarshal_profile(&ev, &direct));
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body->host, "127.0.0.1");
    EXPECT_EQ(body->port, port);
    ASSERT_EQ(body->object_key._length, 5u);
    EXPECT_EQ(std::memcmp(body->object_key._buffer, "abcde", 5), 0);
    _IDL_SEQUENCE_octet id{};
    factory->get_id(&ev, &direct, &id);
    EXPECT_EQ(id._buffer, body->object_key._buffer);
    TaggedProfile indirect{};
    factory->get_indirect_profile(&ev, &k, &indirect);
    body = static_cast<ProfileBody *>(factory->demarshal_profile(&ev, &indirect));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->port, 9); // the agent's
    // The key of an unparsed profile is found in its bytes.
    TaggedProfile bare = profileFor(factory, "h", 1, {'x', 'y'});
    factory->get_id(&ev, &bare, &id);
    ASSERT_EQ(id._length, 2u);
    EXPECT_EQ(id._buffer[1], 'y');
    EXPECT_TRUE(clean(&ev));
    for (TaggedProfile *p : {&direct, &indirect, &bare})
        factory->free_profile(&ev, p);
    EXPECT_EQ(direct.body, nullptr);
}

} // namespace
