// What a location agent does on the connections it accepts: it answers
// Requests and LocateRequests for a registered server with a forward to
// it, starts a server that is not running and keeps the question until the
// server registers, and takes the registrations of the servers of its own
// host. Registration and withdrawal are accepted only from a peer on this
// host: anyone else could otherwise remove a server or claim the id of one
// not running and draw its clients.
#define VEQ_SourceUnit "agent"
#include "iiop.h"
#include "locate.h"
#include "streamholds.h"

#include "veqdimpl.xh"

#include <cstdio>
#include <cstring>

namespace iiop {

namespace {

using namespace calls;
using StreamData = VEQDCallStrmIIOP_CallStreamIIOPData;

// The text that names a started server's process.
constexpr long kTitleMessage = 230;
constexpr size_t kTitleRoom = 255;

// What a question to the agent is about: the server its key names, the
// registry, and the protocol (profile tag) of the stream's factory.
struct Question {
    char *serverId = nullptr;
    LocationManager *mgr = nullptr;
    VEQDCallStrm_CallStreamFactory *factory = nullptr;
    unsigned long tag = 0;
    Question() = default;
    Question(const Question &) = delete;
    Question &operator=(const Question &) = delete;
    ~Question() { VEQFree(serverId); }
};

bool askAbout(Stream *self, Environment *ev, const _IDL_SEQUENCE_octet &key, Question &q) {
    q.factory = self->get_call_factory(ev);
    if (failed(ev))
        return false;
    if (q.factory == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return false;
    }
    q.serverId = veqdExtractUUID(ev, &key);
    if (q.serverId == nullptr) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    q.mgr = locationManager(ev);
    if (q.mgr == nullptr)
        return false;
    q.tag = q.factory->get_profile_tag(ev);
    return !failed(ev);
}

// Starts the program registered for the server id, its process named by
// message 230 and the registration's alias.
void startServer(Environment *ev, const char *serverId) {
    if (_ImplRepository == nullptr)
        ImplRepositoryNewClass(ImplRepository_MajorVersion, ImplRepository_MinorVersion);
    auto *repository = _ImplRepository != nullptr ? static_cast<ImplRepository *>(_ImplRepository->veqNew()) : nullptr;
    if (repository == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return;
    }
    ImplementationDef *impl = repository->find_impldef(ev, const_cast<char *>(serverId));
    repository->veqFree();
    if (impl == nullptr) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return;
    }
    char *program = impl->_get_impl_program(ev);
    char *alias = program != nullptr ? impl->_get_impl_alias(ev) : nullptr;
    impl->veqFree();
    if (program == nullptr || alias == nullptr) {
        VEQFree(program);
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    char text[VEQD_MSG_BUFSIZE];
    char title[kTitleRoom];
    std::snprintf(title, sizeof title, "%s %s", veqdMsg(kTitleMessage, text), alias);
    veqdStartProcess(ev, program, program, serverId, 0, title);
    VEQFree(program);
    VEQFree(alias);
}

// Queues the question for the answer that comes when the server registers
// (or fails), starting the server unless an earlier question did.
void queueQuestion(Question &q, Environment *ev, VEQDTrans_Transport *t, octet kind, unsigned long requestId,
                   const _IDL_SEQUENCE_octet &key, ServiceContextList *contexts) {
    if (!q.mgr->are_requests_pending(ev, q.serverId)) {
        startServer(ev, q.serverId);
        if (failed(ev))
            return;
    }
    auto *copy = static_cast<octet *>(VEQMalloc(key._length + 1));
    if (copy == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    if (key._length != 0)
        std::memcpy(copy, key._buffer, key._length);
    _IDL_SEQUENCE_octet kept{key._length, key._length, copy};
    q.mgr->add_to_pending_queue(ev, q.serverId, q.tag, &kept, t, kind, requestId, contexts);
    giopFreeOctets(&kept);
}

// The Reply that sends the client to the registered server: one profile of
// the factory's protocol, the server's end point with the request's key.
void writeForward(Question &q, Environment *ev, VEQDTrans_Transport *t, const GiopRequestHeader &h,
                  const ProfileBody &registered) {
    ProfileBody body{registered.major, registered.minor, registered.host, registered.port, h.object_key};
    TaggedProfile profile{q.tag, {0, 0, nullptr}, &body};
    _IDL_SEQUENCE_octet data{};
    q.factory->marshal_profile(ev, &profile, &data);
    if (failed(ev)) {
        giopFreeOctets(&profile.profile_data);
        return;
    }
    IOR forward{const_cast<char *>(""), {1, 1, &profile}};
    GiopReplyHeader header{h.service_context, h.request_id, GIOP_LOCATION_FORWARD};
    t->begin_write(ev, GIOP_REPLY);
    if (!failed(ev))
        endOrDiscardWrite(t, ev, giopWriteReplyHeader(t, ev, &header) && giopWriteIOR(t, ev, &forward));
    giopFreeOctets(&profile.profile_data);
}

// The registered profile of the question's server, parsed when it was
// registered (shared with the registry); FALSE when there is none. A
// server whose registering connection has ended before the event loop
// read that end (its process was killed a moment ago, say) is let go
// first, as that end lets it go: its clients come to ask as soon as they
// find it gone, and are to have a new one started, not be sent back.
bool registeredProfile(Question &q, Environment *ev, TaggedProfile *registered) {
    ProfileRegistration *r = findRegistration(q.mgr, q.serverId, q.tag);
    if (r != nullptr && r->connection != nullptr && dcomm::waitingOn(r->connection) == GIOP_CONNECTION_LOST)
        q.mgr->unregister_connection(ev, r->connection);
    q.mgr->get_server_profile(ev, q.serverId, q.tag, registered);
    return !failed(ev) && registered->body != nullptr;
}

// The message of kind on an AGENT stream, read whole into the caller's
// record by read; FALSE (the connection shut down) when it cannot be.
template <typename Read> bool readAgentMessage(Stream *self, VEQDTrans_Transport *t, Environment *ev, octet kind,
                                               Read read) {
    t->begin_read(ev, kind);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return false;
    }
    if (VEQDCallStrmIIOP_CallStreamIIOPGetData(self)->call_stream_kind != kAgent || !read()) {
        shutdownQuietly(t, true);
        return false;
    }
    t->end_read(ev);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return false;
    }
    return true;
}

// Whether the peer of t runs on this host; a transport that cannot tell
// counts as elsewhere.
bool fromThisHost(VEQDTrans_Transport *t) {
    ScratchEnv scratch;
    boolean local = t->peer_is_local(&scratch.ev);
    return !failed(&scratch.ev) && local != FALSE;
}

} // namespace

void agentRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev, GiopRequestHeader &h, bool *read) {
    {
        // The arguments are the server's business.
        ScratchEnv scratch;
        t->flush_read(&scratch.ev);
        t->end_read(&scratch.ev);
        *read = true;
    }
    if (!h.response_expected)
        return;
    Question q;
    if (!askAbout(self, ev, h.object_key, q))
        return;
    TaggedProfile registered{};
    if (registeredProfile(q, ev, &registered)) {
        writeForward(q, ev, t, h, *registered.body);
        return;
    }
    if (!failed(ev))
        queueQuestion(q, ev, t, GIOP_REQUEST, h.request_id, h.object_key, &h.service_context);
}

unsigned long agentLocate(Stream *self, VEQDTrans_Transport *t, Environment *ev, unsigned long requestId,
                          const _IDL_SEQUENCE_octet &key, TaggedProfileList *forward, bool *queued) {
    *queued = false;
    Question q;
    if (!askAbout(self, ev, key, q))
        return GIOP_UNKNOWN_OBJECT;
    TaggedProfile registered{};
    if (registeredProfile(q, ev, &registered)) {
        TaggedProfile decided{};
        q.mgr->get_object_profile(ev, &registered, const_cast<_IDL_SEQUENCE_octet *>(&key), &decided);
        TaggedProfileList shared{};
        if (!failed(ev))
            q.mgr->get_profiles_for_uuid(ev, q.serverId, &shared);
        if (!failed(ev))
            q.mgr->copy_profiles_with_object_key(ev, &shared, const_cast<_IDL_SEQUENCE_octet *>(&key), forward);
        return failed(ev) ? GIOP_UNKNOWN_OBJECT : GIOP_OBJECT_FORWARD;
    }
    if (failed(ev))
        return GIOP_UNKNOWN_OBJECT;
    queueQuestion(q, ev, t, GIOP_LOCATE_REQUEST, requestId, key, nullptr);
    *queued = !failed(ev);
    return GIOP_UNKNOWN_OBJECT;
}

void handleRegisterServer(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    GiopRegisterServer m{};
    if (!readAgentMessage(self, t, ev, GIOP_REGISTER_SERVER, [&] { return giopReadRegisterServer(t, ev, &m); }))
        return;
    // A peer elsewhere is answered "not registered" and changes nothing.
    bool local = fromThisHost(t);
    LocationManager *mgr = nullptr;
    long result = 0;
    if (local) {
        VEQDCallStrm_CallStreamFactory *factory = self->get_call_factory(ev);
        if (factory == nullptr && !failed(ev))
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        if (!failed(ev) && factory->demarshal_profile(ev, &m.profile) == nullptr && !failed(ev))
            DCOMM_RAISE(ev, "INTERNAL", kBadData);
        if (!failed(ev))
            mgr = locationManager(ev);
        if (failed(ev)) {
            giopFreeRegisterServer(&m);
            shutdownQuietly(t, false);
            return;
        }
        // A registration the registry cannot keep is answered as refused.
        ScratchEnv registering;
        result = mgr->register_server(&registering.ev, m.server_id, m.registration_tag, t, &m.profile,
                                      &m.listening_profiles)
                     ? 1
                     : 0;
    }
    GiopRegisterServerReply reply{m.request_id, m.server_id, m.registration_tag, result};
    t->begin_write(ev, GIOP_REGISTER_SERVER_REPLY);
    if (!failed(ev))
        endOrDiscardWrite(t, ev, giopWriteRegisterServerReply(t, ev, &reply));
    if (failed(ev)) {
        shutdownQuietly(t, false);
    } else if (local) {
        // Those waiting for the server can go to it now.
        ScratchEnv scratch;
        if (mgr->is_server_registered(&scratch.ev, m.server_id))
            mgr->process_pending_queue(ev, m.server_id, m.registration_tag, nullptr, TRUE);
    }
    giopFreeRegisterServer(&m);
}

void handleUnregisterServer(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    GiopUnregisterServer m{};
    if (!readAgentMessage(self, t, ev, GIOP_UNREGISTER_SERVER, [&] { return giopReadUnregisterServer(t, ev, &m); }))
        return;
    LocationManager *mgr = fromThisHost(t) ? locationManager(ev) : nullptr;
    if (mgr != nullptr) {
        // Only the connection a registration was made on may withdraw it;
        // an id never registered still releases those waiting for it.
        ProfileRegistration *registration = findRegistration(mgr, m.server_id, m.registration_tag);
        if (registration == nullptr || registration->connection == t)
            mgr->unregister_server(ev, m.server_id, m.registration_tag);
    }
    VEQFree(m.server_id);
}

void handleIsServerRegistered(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    char *serverId = nullptr;
    if (!readAgentMessage(self, t, ev, GIOP_IS_SERVER_REGISTERED,
                          [&] { return giopReadIsServerRegistered(t, ev, &serverId); }))
        return;
    LocationManager *mgr = locationManager(ev);
    long registered = mgr != nullptr && mgr->is_server_registered(ev, serverId) ? 1 : 0;
    VEQFree(serverId);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    t->begin_write(ev, GIOP_IS_SERVER_REGISTERED_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    endOrDiscardWrite(t, ev, giopWriteIsServerRegisteredReply(t, ev, registered));
    if (failed(ev))
        shutdownQuietly(t, false);
}

} // namespace iiop
