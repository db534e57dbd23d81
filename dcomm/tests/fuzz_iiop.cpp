// Whole GIOP messages from elsewhere into the call stream of a server, of
// a client, of a location agent and of a server's connection to its agent,
// over a transport that keeps the connection in memory. The first byte
// says which stream (bit 0x80 a client's end, bit 0x40 the location side)
// and which kind of message (its low four bits), the rest is the body.
// Whatever arrives, the stream answers or closes the connection, nothing
// it took is left behind, and the agent's registry keeps nothing of a
// connection that is gone.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "aiop.xh"
#include "iiopreceiver.xh"
#include "memtransport.xh"
#include "veqdiiop.xh"

#include "giop.h"
#include "locate.h"
#include "veqd.h"
#include "veqdcstrm.h"
#include "veqsecau.h"
#include "vequtenv.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMostInput = 64 << 10;
const octet kKinds[] = {1, 2, 3, 4, 5, 6, 8, 30, 26, 27, 28, 29, 1, 4, 26, 28};
static_assert(sizeof kKinds == 16);

// The in-memory transport cannot tell the interpreter how much of the
// message is left (the socket transport can), so a length that claims
// more than the input holds is refused at the allocation instead.
void *(*realMalloc)(size_t) = nullptr;
size_t gMostBlock = 0;
void *cappedMalloc(size_t size) {
    return size > gMostBlock ? nullptr : realMalloc(size);
}

struct Setup {
    VEQDCallStrmIIOP_CallStreamFactoryIIOP *factory = nullptr;
    AiopTest_Target *target = nullptr;
    TestIiopReceiver *receiver = nullptr;
    TaggedProfile profile{};
};

void writeConfiguration() {
    char name[] = "/tmp/veqdcomm-iiopfuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    const std::string text = "[IIOPT]\nCSTransportClass=VEQDtip::TCPIPTransportFactory\nCSProfileTag=0\n"
                             "CALL_POOL_SIZE=2\nCSLocationName=IIOPLOC\n[IIOPLOC]\nHOSTNAME=127.0.0.1\nVEQDPORT=9\n";
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    close(fd);
    static std::string path = name;
    // The agent looks servers up in the core's directory: an empty one of
    // its own, so that nothing is ever started.
    static char core[] = "/tmp/veqdcomm-iiopfuzz-core-XXXXXX";
    if (mkdtemp(core) == nullptr)
        std::abort();
    setenv("VEQDGETENV", "1", 1);
    setenv("VEQDDIR", core, 1);
    std::atexit([] {
        unlink(path.c_str());
        std::filesystem::remove_all(core);
    });
    vequtresetenv(path.c_str());
}

Setup &setup() {
    static Setup s = [] {
        Setup made;
        Environment ev{};
        writeConfiguration();
        VEQD_Init(&ev);
        veqdSECInit(&ev);
        veqExceptionFree(&ev);
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        TestIiopReceiverNewClass(TestIiopReceiver_MajorVersion, TestIiopReceiver_MinorVersion);
        TestMemTransportNewClass(TestMemTransport_MajorVersion, TestMemTransport_MinorVersion);
        // Object keys begin with the server's id, which the seeds spell.
        ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
        auto *impl = static_cast<ImplementationDef *>(_ImplementationDef->veqNew());
        impl->_set_impl_id(&ev, const_cast<char *>("IiopFuzzServer"));
        VEQD_ImplDefObject = impl;
        VEQClass *cls = VEQDCallStrmIIOP_CallStreamFactoryIIOPNewClass(
            VEQDCallStrmIIOP_CallStreamFactoryIIOP_MajorVersion, VEQDCallStrmIIOP_CallStreamFactoryIIOP_MinorVersion);
        made.factory = static_cast<VEQDCallStrmIIOP_CallStreamFactoryIIOP *>(cls->veqNew());
        made.factory->init_call_stream_factory(&ev, const_cast<char *>("IIOPT"), nullptr);
        made.target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
        made.receiver = static_cast<TestIiopReceiver *>(_TestIiopReceiver->veqNew());
        // The manager hands requests to the receiver; this process listens
        // nowhere, so the rest of the start fails and is dropped.
        auto *mgr = static_cast<VEQDCallStrm_CallStreamMgr *>(
            static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(&ev));
        mgr->start_all_listening(&ev, nullptr, made.receiver);
        veqExceptionFree(&ev);
        // The target's reference names it to the server stream.
        VEQObject *ref = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(&ev, made.target);
        _IDL_SEQUENCE_octet key = static_cast<VEQDObject *>(ref)->get_object_key(&ev);
        ProfileBody body{1, 0, const_cast<char *>("127.0.0.1"), 9, key};
        TaggedProfile parsed{0, {0, 0, nullptr}, &body};
        _IDL_SEQUENCE_octet data{};
        made.factory->marshal_profile(&ev, &parsed, &data);
        made.profile = {0, data, nullptr};
        static_cast<VEQDObject *>(ref)->release(&ev);
        veqExceptionFree(&ev);
        return made;
    }();
    return s;
}

// A call in flight on the client's stream, as a proxy leaves it, while the
// message arrives; its arguments (the target and the caller's Environment)
// follow result and live until the call is freed.
void clientExchange(Setup &s, VEQDCallStrmIIOP_CallStreamIIOP *stream, VEQDTrans_Transport *t, octet kind,
                    long *result, ...) {
    Environment ev{};
    va_list args;
    va_start(args, result);
    VEQDMarshal_RemoteCall *call = stream->get_call_object(&ev, &s.profile);
    if (call != nullptr) {
        static veqId method = veqIdFromString(const_cast<char *>("_get_noted"));
        call->set_params(&ev, s.target, method, result, &args, 0);
        stream->send_request(&ev, call);
    }
    veqExceptionFree(&ev);
    stream->receive_message(&ev, t, kind);
    veqExceptionFree(&ev);
    // A call the reply did not finish is ended by its first free and
    // taken back by the second.
    for (int i = 0; i < 2 && call != nullptr; ++i) {
        stream->free_call_object(&ev, &call);
        veqExceptionFree(&ev);
    }
    va_end(args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kMostInput)
        return 0;
    Setup &s = setup();
    Environment ev{};
    bool client = (data[0] & 0x80) != 0;
    bool location = (data[0] & 0x40) != 0;
    octet kind = kKinds[data[0] & 0x0F];
    std::vector<octet> body(data + 1, data + size);

    if (realMalloc == nullptr)
        realMalloc = VEQMalloc;
    gMostBlock = size + (64 << 10);
    VEQMalloc = cappedMalloc;
    auto *t = static_cast<TestMemTransport *>(_TestMemTransport->veqNew());
    t->load(&ev, body.data(), long(body.size()));
    VEQClass *cls = VEQDCallStrmIIOP_CallStreamIIOPNewClass(VEQDCallStrmIIOP_CallStreamIIOP_MajorVersion,
                                                            VEQDCallStrmIIOP_CallStreamIIOP_MinorVersion);
    auto *stream = static_cast<VEQDCallStrmIIOP_CallStreamIIOP *>(cls->veqNew());
    if (client && location) {
        // A server's connection to its agent.
        stream->client_call_stream_init(&ev, t, s.factory, 5);
        veqExceptionFree(&ev);
        stream->receive_message(&ev, t, kind);
        veqExceptionFree(&ev);
    } else if (location) {
        stream->agent_call_stream_init(&ev, t, s.factory);
        veqExceptionFree(&ev);
        stream->receive_message(&ev, t, kind);
        veqExceptionFree(&ev);
    } else if (client) {
        long result = 0;
        Environment callEv{};
        stream->client_call_stream_init(&ev, t, s.factory, 3);
        veqExceptionFree(&ev);
        clientExchange(s, stream, t, kind, &result, s.target, &callEv);
        veqExceptionFree(&callEv);
    } else {
        stream->server_call_stream_init(&ev, t, s.factory);
        veqExceptionFree(&ev);
        stream->receive_message(&ev, t, kind);
        veqExceptionFree(&ev);
    }
    stream->veqFree();
    VEQMalloc = realMalloc;
    // The agent's end went with its stream, and with it all it registered
    // or asked.
    if (VEQDLocate_LocationServiceManager *registry = iiop::locationManager(&ev))
        if (registry->_get_registration_table(&ev) != nullptr || registry->_get_pending_requests(&ev) != nullptr)
            std::abort();
    veqExceptionFree(&ev);
    return 0;
}
