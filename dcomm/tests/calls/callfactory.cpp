// The scripted factory and the streams of the framework's tests.
#define TestCallFactory_Class_Source
#define TestCallStream_Class_Source
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "callfactory.xih"

#include "callsupport.h"
#include "veqdmarsh.h"
#include "vequexcp.h"
#include "vequtenv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace calltest {

// Implements a scripted test factory and call stream. Both are driven by the single Script
// returned by script(): tests set its answer function and error minors, and the factory methods
// record offers, streams made and freed, registrations and listening profiles into it. tcf_bind
// asks the script's answer whether to fail, raise a forward, or make a TestCallStream.
// tcs_send_request carries a call inside the process: it writes the request into an encapsulation,
// reads it back as a server call, dispatches it, and returns the reply the same way. makeClasses
// must run before any instance is made, which manager() ensures.
Script &script() {
    // Built on the first call and kept for the whole process, so records build up across every
    // caller.
    static Script s;
    return s;
}

veqdTaggedProfileList newList(const std::vector<Profile> &profiles) {
    veqdTaggedProfileList list{};
    // One extra entry keeps the buffer allocated even for an empty list, and the zeroed entries
    // leave fields not set below, such as body, null.
    list._buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(profiles.size() + 1, sizeof(veqdTaggedProfile)));
    list._maximum = list._length = profiles.size();
    for (size_t i = 0; i < profiles.size(); ++i) {
        veqdTaggedProfile &p = list._buffer[i];
        p.tag = profiles[i].first;
        // The extra byte gives empty data a buffer too; no terminator is written.
        p.profile_data._buffer = static_cast<octet *>(VEQMalloc(profiles[i].second.size() + 1));
        std::memcpy(p.profile_data._buffer, profiles[i].second.data(), profiles[i].second.size());
        p.profile_data._maximum = p.profile_data._length = profiles[i].second.size();
    }
    return list;
}

Profile profileOf(const veqdTaggedProfile &profile) {
    // Exactly _length bytes are taken, so embedded zero bytes survive.
    return {profile.tag, std::string(reinterpret_cast<const char *>(profile.profile_data._buffer),
                                     profile.profile_data._length)};
}

void configure(const std::string &text) {
    static std::string path;
    // The file is created once per process, and later calls overwrite the same file.
    if (path.empty()) {
        char name[] = "/tmp/veqdcomm-calls-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        path = name;
        // The lambda captures nothing; it can use path only because path is static.
        std::atexit([] { unlink(path.c_str()); });
    }
    // O_TRUNC stops a shorter text from keeping the tail of the previous one. Any open or
    // short-write failure aborts the process.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    close(fd);
    vequtresetenv(path.c_str());
}

Setting::Setting(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    // The old value is copied into old_, because setenv may invalidate the pointer returned by
    // getenv.
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

Setting::~Setting() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void makeClasses() {
    TestCallFactoryNewClass(TestCallFactory_MajorVersion, TestCallFactory_MinorVersion);
    TestCallStreamNewClass(TestCallStream_MajorVersion, TestCallStream_MinorVersion);
    VEQDCallStrm_CallStreamMgrNewClass(VEQDCallStrm_CallStreamMgr_MajorVersion,
                                       VEQDCallStrm_CallStreamMgr_MinorVersion);
    // The lookup gives a factory's profile while it is listening and null otherwise.
    registerListeningProfile(_TestCallFactory, [](VEQDCallStrm_CallStreamFactory *factory) {
        auto found = script().listening.find(factory);
        return found != script().listening.end() ? &found->second.first : nullptr;
    });
}

VEQDCallStrm_CallStreamMgr *manager() {
    // Called every time, so the classes exist before veqNew.
    makeClasses();
    return static_cast<VEQDCallStrm_CallStreamMgr *>(_VEQDCallStrm_CallStreamMgr->veqNew());
}

} // namespace calltest

using namespace calltest;

VEQ_Scope void VEQLINK tcf_free_profile(TestCallFactory *, Environment *, void *profile) {
    auto *p = static_cast<veqdTaggedProfile *>(profile);
    VEQFree(p->profile_data._buffer);
    VEQFree(p->body);
    // Zeroing leaves no freed pointers in the profile.
    p->profile_data = {};
    p->body = nullptr;
}

VEQ_Scope VEQDCallStrm_CallStream *VEQLINK tcf_bind(TestCallFactory *veqSelf, Environment *ev, void *profile,
                                                   void *) {
    Offer offer{veqSelf->get_profile_name(ev), profileOf(*static_cast<veqdTaggedProfile *>(profile))};
    // The offer is recorded before the answer is taken, so failed and forwarded binds appear too.
    script().offers.push_back(offer);
    Answer answer = script().answer(offer);
    if (answer.kind == Answer::kFail) {
        veqdError(ev, "TRANSIENT", 1, VEQD_COMPLETED_NO, "test", __LINE__, 0, 0, 0);
        return nullptr;
    }
    if (answer.kind == Answer::kForward) {
        // With emptyForward, the forward carries a null IOR. Otherwise the IOR has type id
        // "IDL:T:1", whose 8 bytes include the terminator.
        auto *value = static_cast<VEQDForwardValue *>(VEQMalloc(sizeof(VEQDForwardValue)));
        value->ior = nullptr;
        if (!answer.emptyForward) {
            value->ior = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
            value->ior->type_id = static_cast<char *>(VEQMalloc(8));
            std::strcpy(value->ior->type_id, "IDL:T:1");
            value->ior->profiles = newList(answer.forward);
            // Records the data buffer of each forwarded profile in forwardBuffers.
            for (unsigned long i = 0; i < value->ior->profiles._length; ++i)
                script().forwardBuffers.push_back(value->ior->profiles._buffer[i].profile_data._buffer);
        }
        // The forward is reported only through the exception, and bind returns null.
        veqSetException(ev, USER_EXCEPTION, VEQD_FORWARDED_ID, value);
        return nullptr;
    }
    auto *stream = static_cast<TestCallStream *>(_TestCallStream->veqNew());
    stream->set_call_factory(ev, veqSelf);
    ++script().streamsMade;
    script().lastStream = stream;
    return stream;
}

VEQ_Scope void VEQLINK tcf_unbind(TestCallFactory *, Environment *, VEQDCallStrm_CallStream **stream) {
    if (*stream != nullptr) {
        // Clearing lastStream keeps it from naming a freed stream. *stream is nulled even when it
        // was already null.
        if (script().lastStream == *stream)
            script().lastStream = nullptr;
        (*stream)->veqFree();
        ++script().streamsFreed;
    }
    *stream = nullptr;
}

VEQ_Scope void VEQLINK tcf_get_id(TestCallFactory *, Environment *, void *profile, void *key) {
    auto *p = static_cast<veqdTaggedProfile *>(profile);
    auto *out = static_cast<_IDL_SEQUENCE_octet *>(key);
    // The key is a copy of the profile data, with one spare byte so empty data still gets a
    // buffer.
    out->_buffer = static_cast<octet *>(VEQMalloc(p->profile_data._length + 1));
    std::memcpy(out->_buffer, p->profile_data._buffer, p->profile_data._length);
    out->_maximum = out->_length = p->profile_data._length;
}

VEQ_Scope void VEQLINK tcf_start_listening(TestCallFactory *veqSelf, Environment *ev, ImplementationDef *,
                                           VEQDTrans_TransportAddress *) {
    // A nonzero startMinor fails with COMM_FAILURE and records nothing.
    if (script().startMinor != 0) {
        veqdError(ev, "COMM_FAILURE", script().startMinor, VEQD_COMPLETED_NO, "test", __LINE__, 0, 0, 0);
        return;
    }
    ++script().started;
    auto &entry = script().listening[veqSelf];
    // The string is set before the profile takes its characters. The profile's data points into
    // the map entry and stays valid until tcf_stop_listening erases it.
    entry.second = std::string("listen:") + veqSelf->get_profile_name(ev);
    entry.first = {veqSelf->get_profile_tag(ev),
                   {entry.second.size(), entry.second.size(), reinterpret_cast<octet *>(entry.second.data())},
                   nullptr};
}

VEQ_Scope void VEQLINK tcf_stop_listening(TestCallFactory *veqSelf, Environment *, ImplementationDef *) {
    // Nothing checks that this factory was started.
    --script().started;
    script().listening.erase(veqSelf);
}

VEQ_Scope VEQObject *VEQLINK tcf_get_location_service(TestCallFactory *, Environment *ev) {
    if (script().locationMinor != 0) {
        veqdError(ev, "INITIALIZE", script().locationMinor, VEQD_COMPLETED_NO, "test", __LINE__, 0, 0, 0);
        return nullptr;
    }
    return script().location;
}

VEQ_Scope void VEQLINK tcs_register_impl(TestCallStream *, Environment *, ImplementationDef *impl, void *profile) {
    // A copy of the profile is kept, so the caller's buffer may be freed afterwards.
    script().registered.emplace_back(impl, profileOf(*static_cast<veqdTaggedProfile *>(profile)));
}

VEQ_Scope void VEQLINK tcs_veqDefaultInit(TestCallStream *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    TestCallStreamData *veqThis;
    TestCallStream_BeginInitializer_veqDefaultInit;
    TestCallStream_Init_VEQDCallStrmRI_CallStreamRI_veqDefaultInit(veqSelf, ctrl);
    // reply starts null for each new stream.
    veqThis->reply = nullptr;
}

namespace {

// The octets that write leaves in the encapsulation (VEQFree); none when it
// failed.
template <typename Write>
std::pair<octet *, long> written(VEQDTrans_Encapsulation *enc, Environment *ev, Write write) {
    enc->begin_write_size_unknown(ev);
    write();
    octet *bytes = nullptr;
    long length = 0;
    Environment scratch{};
    // end runs with a scratch Environment, so its result cannot replace an error that write left
    // in ev.
    enc->end_write_size_unknown(&scratch, &bytes, &length);
    veqExceptionFree(&scratch);
    if (failed(ev)) {
        VEQFree(bytes);
        return {nullptr, 0};
    }
    return {bytes, length};
}

template <typename Read>
void readBack(VEQDTrans_Encapsulation *enc, Environment *ev, std::pair<octet *, long> bytes, Read read) {
    // readBack takes ownership of the bytes and frees them after reading.
    enc->begin_read(ev, bytes.first, bytes.second);
    read();
    Environment scratch{};
    enc->end_read(&scratch);
    veqExceptionFree(&scratch);
    VEQFree(bytes.first);
}

} // namespace

// The call goes to the object that the target's key names in this process:
// its request is written, read back as a server's call and executed there,
// and the reply is written and read back into the client's call.
VEQ_Scope void VEQLINK tcs_send_request(TestCallStream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *base) {
    auto *call = static_cast<VEQDMarshalRI_RemoteCallRI *>(base);
    ++script().requests;
    // One encapsulation carries the request and then the reply.
    auto *enc = new VEQDTrans_Encapsulation;
    auto request = written(enc, ev, [&] { call->send_request(ev, enc); });
    // A queued replyForward answers this one request with an IOR of those profiles, read back as
    // the response with status 4. The written request is discarded.
    if (!script().replyForward.empty() && request.first != nullptr) {
        VEQFree(request.first);
        veqdIOR ior{nullptr, newList(script().replyForward)};
        script().replyForward.clear();
        auto reply = written(enc, ev, [&] { VEQD_MarshalVEQDIOR(&ior, ev, enc, nullptr); });
        VEQD_FreeVEQDIOR(&ior, ev, nullptr);
        readBack(enc, ev, reply, [&] { call->get_response(ev, enc, nullptr, 4); });
        enc->veqFree();
        return;
    }
    auto *target = static_cast<VEQDObject *>(call->_get_obj_ref(ev));
    _IDL_SEQUENCE_octet key = target->get_object_key(ev);
    // Only the no-response bit is kept; when it is set, no reply is written.
    unsigned long flags = call->_get_flags(ev) & VEQD_CALL_NO_RESPONSE;
    // Without written request bytes, no server call is made.
    VEQDMarshal_RemoteCall *served =
        request.first == nullptr
            ? nullptr
            : veqSelf->get_server_call_object(ev, &key, veqStringFromId(call->_get_method_info(ev)),
                                              call->_get_correlation_id(ev), nullptr, nullptr, flags);
    auto *server = static_cast<VEQDMarshalRI_RemoteCallRI *>(served);
    if (server == nullptr || failed(ev)) {
        VEQFree(request.first);
        enc->veqFree();
        return;
    }
    readBack(enc, ev, request, [&] { server->get_request(ev, enc); });
    if (!failed(ev)) {
        VEQObject *object = nullptr;
        veqId method = nullptr;
        void *result = nullptr;
        void *args = nullptr;
        unsigned long ignored = 0;
        server->get_params(ev, &object, &method, &result, &args, &ignored);
        // current_call names the served call only for the duration of the dispatch.
        veqdGetAnchorBlock()->current_call = server;
        va_list list;
        // The copy lets dispatch consume its own va_list without advancing the one held in args.
        va_copy(list, *static_cast<va_list *>(args));
        object->VEQObject_veqDispatch(static_cast<veqToken *>(result), method, list);
        va_end(list);
        veqdGetAnchorBlock()->current_call = nullptr;
    }
    std::pair<octet *, long> reply{nullptr, 0};
    unsigned long status = 0;
    // A reply is produced only when nothing has failed and a response is expected.
    if (!failed(ev) && flags == 0) {
        status = server->get_reply_status(ev);
        if (!failed(ev))
            reply = written(enc, ev, [&] { server->send_response(ev, enc, status); });
    }
    // The server call is freed first; the reply bytes are owned by reply, not by it.
    veqSelf->free_call_object(ev, &served);
    if (reply.first != nullptr)
        readBack(enc, ev, reply, [&] { call->get_response(ev, enc, nullptr, status); });
    enc->veqFree();
}
