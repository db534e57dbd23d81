// The call stream of one GIOP connection: on a client it writes Requests
// and LocateRequests and matches Replies and LocateReplies to the waiting
// calls; on a server it parses Requests, checks their limits and the
// caller's session, hands them to the process's request receiver and
// writes Replies.
#define VEQ_SourceUnit "csiiop"
#define VEQDCallStrmIIOP_CallStreamIIOP_Class_Source
#define VEQDLocate_RemoteCall_Class_Source
#include "iiop.h"
#include "locate.h"

#include "chunked.h"
#include "veqdtabl.h"
#include "veqsecau.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace iiop {

namespace {

using namespace calls;
using StreamData = VEQDCallStrmIIOP_CallStreamIIOPData;
using RIData = VEQDCallStrmRI_CallStreamRIData;
using Call = VEQDMarshal_RemoteCall;
using CallRI = VEQDMarshalRI_RemoteCallRI;

constexpr unsigned long kNoContextsLimit = 16;

// The object key and operation of the Request being read. The event loop
// runs one handler at a time, and what a request keeps (its object, its
// operation's id) is converted from them before the handler returns.
octet gKey[GIOP_MAX_OBJECT_KEY];
char gOperation[GIOP_MAX_OPERATION + 1];
// The key of the LocateRequest being read.
octet gLocateKey[GIOP_MAX_OBJECT_KEY];

using LocatePool = Pool<LocateCall>;

LocatePool *locatePoolOf(StreamData *s) {
    return poolAt<LocateCall>(&s->locate_pool_maximum);
}

RIData *riOf(Stream *self) {
    return VEQDCallStrmRI_CallStreamRIGetData(self);
}

veqLookupTable *tableOf(void *table) {
    return static_cast<veqLookupTable *>(table);
}

// Reads count bytes of the stream into buffer.
bool readBytes(VEQDTrans_Transport *t, Environment *ev, octet *buffer, unsigned long count) {
    if (count != 0)
        t->read_octets(ev, buffer, count);
    return !failed(ev);
}

// Skips an octet sequence, a chunk at a time.
bool skipOctets(VEQDTrans_Transport *t, Environment *ev) {
    unsigned long length = t->read_unsigned_long(ev);
    octet chunk[1024];
    while (!failed(ev) && length > 0) {
        unsigned long step = length < sizeof chunk ? length : sizeof chunk;
        t->read_octets(ev, chunk, step);
        length -= step;
    }
    return !failed(ev);
}

// An octet sequence of the message, in a new block (VEQMalloc).
bool readOctets(VEQDTrans_Transport *t, Environment *ev, _IDL_SEQUENCE_octet *seq) {
    *seq = {0, 0, nullptr};
    unsigned long length = t->read_unsigned_long(ev);
    std::vector<octet> bytes;
    if (failed(ev) || !dcomm::readChunked(t, ev, length, bytes, &VEQDTrans_OptimizedStreamIO::read_octets))
        return false;
    if (length == 0)
        return true;
    auto *block = static_cast<octet *>(VEQMalloc(length));
    if (block == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    std::memcpy(block, bytes.data(), length);
    *seq = {length, length, block};
    return true;
}

// The service contexts of a Request. A list over the limit, or one whose
// entries cannot be kept, is read past all the same so that the request
// id and the response flag behind it can still be answered: the refusal
// stays in refusal, ev is for what makes the message unreadable.
bool readRequestContexts(VEQDTrans_Transport *t, Environment *ev, ServiceContextList *list,
                         Environment *refusal) {
    *list = {0, 0, nullptr};
    unsigned long count = t->read_unsigned_long(ev);
    if (failed(ev))
        return false;
    ServiceContext *entries = nullptr;
    if (count >= kNoContextsLimit)
        CALLS_RAISE(refusal, "NO_RESOURCES", kNoMemory);
    else if (count > 0 && (entries = static_cast<ServiceContext *>(VEQCalloc(count, sizeof(ServiceContext)))) ==
                              nullptr)
        CALLS_RAISE(refusal, "NO_RESOURCES", kNoMemory);
    if (entries != nullptr)
        *list = {count, count, entries};
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long id = t->read_unsigned_long(ev);
        if (failed(ev))
            break;
        if (entries == nullptr) {
            if (!skipOctets(t, ev))
                break;
            continue;
        }
        entries[i].context_id = id;
        if (!readOctets(t, ev, &entries[i].context_data))
            break;
    }
    if (failed(ev) || failed(refusal)) {
        giopFreeServiceContexts(list);
        *list = {0, 0, nullptr};
    }
    return !failed(ev);
}

// A length-limited field read into one of the process-wide buffers; over
// the limit it is refused (NO_RESOURCES 30001) and its bytes left unread.
bool readLimited(VEQDTrans_Transport *t, Environment *ev, octet *buffer, unsigned long limit, unsigned long *length) {
    *length = t->read_unsigned_long(ev);
    if (failed(ev))
        return false;
    if (*length > limit) {
        CALLS_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return false;
    }
    return readBytes(t, ev, buffer, *length);
}

// The Reply that tells the peer a request failed with the system exception
// in failing; written with an Environment of its own.
void writeSystemExceptionReply(VEQDTrans_Transport *t, unsigned long requestId, Environment *failing,
                               unsigned long completion) {
    Scratch own;
    Environment *ev = &own.ev;
    const char *name = veqExceptionId(failing);
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(failing));
    char *id = veqdTypeIdFromRepId(ev, name, VEQD_REPID_SYSTEM_EXCEPTION);
    if (id == nullptr) {
        veqExceptionFree(ev);
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
    }
    t->begin_write(ev, GIOP_REPLY);
    if (failed(ev)) {
        VEQFree(id);
        shutdownQuietly(t, false);
        return;
    }
    GiopReplyHeader header{{0, 0, nullptr}, requestId,
                           failing->_major == USER_EXCEPTION ? GIOP_USER_EXCEPTION : GIOP_SYSTEM_EXCEPTION};
    GiopSystemException body{id, value != nullptr ? value->minor : 0, completion};
    if (giopWriteReplyHeader(t, ev, &header) && giopWriteSystemException(t, ev, &body))
        t->end_write(ev);
    VEQFree(id);
    if (failed(ev)) {
        discardWrite(t);
        shutdownQuietly(t, false);
    }
}

// The completion status of a reply that failed after the method ran, from
// what the method left in the call's Environment.
unsigned long completionOf(Call *call) {
    Scratch scratch;
    auto *env = static_cast<Environment *>(call->_get_client_environment(&scratch.ev));
    if (env == nullptr || env->_major == NO_EXCEPTION)
        return VEQD_COMPLETED_YES;
    if (env->_major == USER_EXCEPTION)
        return VEQD_COMPLETED_MAYBE;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(env));
    return value != nullptr ? value->completed : VEQD_COMPLETED_MAYBE;
}

// The process's request receiver, or NULL with the error in ev.
VEQDCallStrm_RequestRcvr *requestReceiver(Environment *ev) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr = orb != nullptr ? static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(ev)) : nullptr;
    VEQDCallStrm_RequestRcvr *receiver = mgr != nullptr && !failed(ev) ? mgr->get_request_rcvr(ev) : nullptr;
    if (!failed(ev) && receiver == nullptr)
        CALLS_RAISE(ev, "NO_RESOURCES", kNoMemory);
    return receiver;
}

// The rest of a Request on a server: the caller's session, the call object
// with its arguments, and the receiver. The transport is released (the
// message read whole) once the arguments are in; *read tells the caller.
void serveRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev, GiopRequestHeader &h, bool *read) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    VEQObject *principal = verify_session(&s->sec_session_id, &h.requesting_principal, ev);
    if (failed(ev) || principal == nullptr) {
        veqExceptionFree(ev);
        if (principal != nullptr)
            principal->veqFree();
        CALLS_RAISE(ev, "NO_PERMISSION", kSessionRefused);
        return;
    }
    unsigned long flags = h.response_expected ? 0 : VEQD_CALL_NO_RESPONSE;
    Call *call = self->get_server_call_object(ev, &h.object_key, h.operation, h.request_id, &h.service_context,
                                              principal, flags);
    if (failed(ev) || call == nullptr) {
        // The call took neither the contexts nor the principal.
        principal->veqFree();
        if (call != nullptr) {
            Scratch scratch;
            self->free_call_object(&scratch.ev, &call);
        }
        if (!failed(ev))
            CALLS_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return;
    }
    h.service_context = {0, 0, nullptr};
    static_cast<CallRI *>(call)->get_request(ev, t);
    if (failed(ev)) {
        Scratch scratch;
        self->free_call_object(&scratch.ev, &call);
        return;
    }
    t->end_read(ev);
    *read = true;
    VEQDCallStrm_RequestRcvr *receiver = failed(ev) ? nullptr : requestReceiver(ev);
    if (receiver == nullptr) {
        Scratch scratch;
        self->free_call_object(&scratch.ev, &call);
        return;
    }
    // The call is the receiver's from here on, its answer too: what the
    // receiver raises is not answered a second time.
    Scratch delivered;
    receiver->deliver_request(&delivered.ev, call);
}

void handleRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_REQUEST);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    GiopRequestHeader h{};
    Environment refusal{};
    bool flagKnown = false;
    bool read = false;
    if (readRequestContexts(t, ev, &h.service_context, &refusal)) {
        h.request_id = t->read_unsigned_long(ev);
        if (!failed(ev))
            h.response_expected = t->read_boolean(ev) != 0 ? TRUE : FALSE;
        flagKnown = !failed(ev);
    }
    if (flagKnown && failed(&refusal)) {
        veqExceptionFree(ev);
        *ev = refusal;
        refusal = Environment{};
    }
    unsigned long keyLength = 0;
    unsigned long opLength = 0;
    if (flagKnown && !failed(ev) && readLimited(t, ev, gKey, GIOP_MAX_OBJECT_KEY, &keyLength) &&
        readLimited(t, ev, reinterpret_cast<octet *>(gOperation), GIOP_MAX_OPERATION, &opLength)) {
        gOperation[opLength] = '\0';
        h.object_key = {keyLength, keyLength, gKey};
        h.operation = gOperation;
        if (readOctets(t, ev, &h.requesting_principal)) {
            if (s->call_stream_kind == kServer)
                serveRequest(self, t, ev, h, &read);
            else if (s->call_stream_kind == kAgent)
                agentRequest(self, t, ev, h, &read);
            else
                CALLS_RAISE(ev, "INTERNAL", kBadData);
        } else if (ev->_major == SYSTEM_EXCEPTION && minorOf(ev) == kNoMemory) {
            veqExceptionFree(ev);
            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        }
    }
    veqExceptionFree(&refusal);
    giopFreeServiceContexts(&h.service_context);
    giopFreeOctets(&h.requesting_principal);
    if (!failed(ev))
        return;
    if (!read) {
        Scratch scratch;
        t->flush_read(&scratch.ev);
        t->end_read(&scratch.ev);
    }
    if (flagKnown && h.response_expected)
        writeSystemExceptionReply(t, h.request_id, ev, VEQD_COMPLETED_NO);
    else
        shutdownQuietly(t, false);
}

void handleReply(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    if (s->call_stream_kind != kClientToServer) {
        shutdownQuietly(t, true);
        return;
    }
    GiopReplyHeader h{};
    if (!giopReadReplyHeader(t, ev, &h)) {
        shutdownQuietly(t, true);
        return;
    }
    bool answered = false;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        auto *table = tableOf(riOf(self)->remote_call_table);
        auto *call = table != nullptr ? static_cast<CallRI *>(RemoteCallTable_at(table, h.request_id)) : nullptr;
        Scratch scratch;
        if (call != nullptr && (call->_get_flags(&scratch.ev) & VEQD_CALL_NO_RESPONSE) == 0) {
            // The call reads its body and wakes its caller; the contexts
            // are the call's from here on.
            call->get_response(ev, t, &h.service_context, h.reply_status + 1);
            h.service_context = {0, 0, nullptr};
            answered = !failed(ev);
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    giopFreeServiceContexts(&h.service_context);
    if (!answered) {
        // A reply nobody waits for: the connection can no longer be
        // trusted to pair replies with calls.
        shutdownQuietly(t, true);
        return;
    }
    t->end_read(ev);
}

void handleCancel(VEQDTrans_Transport *t, Environment *ev) {
    t->begin_read(ev, GIOP_CANCEL_REQUEST);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    Scratch scratch;
    t->flush_read(&scratch.ev);
    t->end_read(&scratch.ev);
}

// Writes the answer to a LocateRequest, with an Environment of its own;
// a forward carries the profiles given.
void writeLocateReply(VEQDTrans_Transport *t, unsigned long requestId, unsigned long status,
                      const TaggedProfileList *forward = nullptr) {
    Scratch own;
    t->begin_write(&own.ev, GIOP_LOCATE_REPLY);
    if (failed(&own.ev)) {
        shutdownQuietly(t, false);
        return;
    }
    GiopLocateReply reply{requestId, status, {const_cast<char *>(""), {0, 0, nullptr}}};
    if (forward != nullptr)
        reply.forward.profiles = *forward;
    if (giopWriteLocateReply(t, &own.ev, &reply))
        t->end_write(&own.ev);
    if (failed(&own.ev)) {
        discardWrite(t);
        shutdownQuietly(t, false);
    }
}

// A LocateRequest is never answered with an exception: once its id is
// known, whatever goes wrong makes the object unknown.
void handleLocateRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_LOCATE_REQUEST);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    unsigned long requestId = t->read_unsigned_long(ev);
    if (failed(ev)) {
        shutdownQuietly(t, true);
        return;
    }
    unsigned long keyLength = 0;
    bool keyRead = readLimited(t, ev, gLocateKey, GIOP_MAX_OBJECT_KEY, &keyLength);
    {
        Scratch scratch;
        if (!keyRead)
            t->flush_read(&scratch.ev);
        t->end_read(&scratch.ev);
    }
    unsigned long status = GIOP_UNKNOWN_OBJECT;
    _IDL_SEQUENCE_octet key{keyLength, keyLength, gLocateKey};
    TaggedProfileList forward{0, 0, nullptr};
    if (keyRead && s->call_stream_kind == kServer) {
        Scratch scratch;
        if (veqdObjectKeyToObject(&scratch.ev, &key) != nullptr)
            status = GIOP_OBJECT_HERE;
    } else if (keyRead && s->call_stream_kind == kAgent) {
        bool queued = false;
        status = agentLocate(self, t, ev, requestId, key, &forward, &queued);
        if (queued)
            return;
    }
    writeLocateReply(t, requestId, status, &forward);
    giopFreeProfiles(&forward);
}

// Moves the exception of ev into the locate call's Environment (which
// then owns its value).
void passException(LocateCall *call, Environment *ev) {
    Scratch scratch;
    auto *env = static_cast<Environment *>(call->get_locate_environment(&scratch.ev));
    if (env == nullptr || env == ev)
        return;
    veqExceptionFree(env);
    *env = *ev;
    *ev = Environment{};
}

// The locate call waiting under requestId, taken out of the table (the
// answer's handler owns waking it from here on), or NULL.
LocateCall *takeLocateCall(StreamData *s, Environment *ev, unsigned long requestId) {
    LocateCall *call = nullptr;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (s->locate_call_table != nullptr)
            call = static_cast<LocateCall *>(RemoteCallTable_remove_key(tableOf(s->locate_call_table), requestId));
        CALLS_UNLOCK(s->stream_mutex);
    }
    return call;
}

void handleLocateReply(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_LOCATE_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    unsigned long requestId = t->read_unsigned_long(ev);
    if (failed(ev) || s->call_stream_kind != kClientToAgent) {
        shutdownQuietly(t, true);
        return;
    }
    LocateCall *call = takeLocateCall(s, ev, requestId);
    if (call == nullptr) {
        shutdownQuietly(t, true);
        return;
    }
    unsigned long status = t->read_unsigned_long(ev);
    if (!failed(ev) && status > GIOP_OBJECT_FORWARD)
        CALLS_RAISE(ev, "MARSHAL", kBadData);
    if (!failed(ev) && status == GIOP_OBJECT_FORWARD) {
        auto *ior = static_cast<IOR *>(call->get_locate_objref(ev));
        IOR read{};
        if (giopReadIOR(t, ev, &read, GIOP_MAX_FORWARD_PROFILES)) {
            auto *factory = self->get_call_factory(ev);
            for (unsigned long i = 0; !failed(ev) && factory != nullptr && i < read.profiles._length; ++i)
                factory->demarshal_profile(ev, &read.profiles._buffer[i]);
            if (ior != nullptr && !failed(ev)) {
                giopFreeIOR(ior);
                *ior = read;
            } else {
                giopFreeIOR(&read);
            }
        }
    }
    if (failed(ev)) {
        // The waiter learns why, and is woken now: the call has left the
        // table that a lost connection would wake it through.
        passException(call, ev);
        Scratch scratch;
        call->Raise(&scratch.ev);
        shutdownQuietly(t, true);
        return;
    }
    call->set_locate_status(ev, status + 1);
    t->end_read(ev);
    call->Raise(ev);
}

// The agent's answer to this server's registration: its result + 1 is the
// status the waiting register_impl reads.
void handleRegisterServerReply(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    t->begin_read(ev, GIOP_REGISTER_SERVER_REPLY);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    GiopRegisterServerReply reply{};
    if (s->call_stream_kind != kServerToAgent || !giopReadRegisterServerReply(t, ev, &reply)) {
        shutdownQuietly(t, true);
        return;
    }
    VEQFree(reply.server_id);
    t->end_read(ev);
    LocateCall *call = failed(ev) ? nullptr : takeLocateCall(s, ev, reply.request_id);
    if (call == nullptr) {
        shutdownQuietly(t, false);
        return;
    }
    call->set_locate_status(ev, static_cast<unsigned long>(reply.result + 1));
    call->Raise(ev);
}

// Every locate call in the table gets the exception and is woken.
void failLocateCalls(StreamData *s, const char *name, unsigned long minor) {
    if (s->locate_call_table == nullptr)
        return;
    auto *table = tableOf(s->locate_call_table);
    unsigned long count = 0;
    unsigned long *keys = RemoteCallTable_keys(table, &count);
    for (unsigned long i = 0; i < count; ++i) {
        auto *call = static_cast<LocateCall *>(RemoteCallTable_at(table, keys[i]));
        if (call == nullptr)
            continue;
        Scratch scratch;
        auto *env = static_cast<Environment *>(call->get_locate_environment(&scratch.ev));
        if (env != nullptr)
            calls::raise(env, name, minor, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
        call->Raise(&scratch.ev);
    }
    VEQFree(keys);
}

// What a lost connection leaves of the stream: FALSE when the stream is
// gone.
boolean connectionLost(Stream *self, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (s->call_stream_kind == kClientToServer) {
            // The last user of a client's stream frees it as soon as it shows
            // broken, so the transport leaves the stream before the mark and
            // nothing of the stream is touched after it. The transport's lock
            // comes before the stream's: the transport is closed after the
            // stream's mutex is let go.
            VEQDTrans_Transport *gone = s->transport;
            s->transport = nullptr;
            CALLS_UNLOCK(s->stream_mutex);
            self->broken_connection(ev);
            veqExceptionFree(ev);
            if (gone != nullptr) {
                Scratch scratch;
                gone->shutdown(&scratch.ev);
                gone->veqFree();
            }
            return FALSE;
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    veqExceptionFree(ev);
    self->broken_connection(ev);
    veqExceptionFree(ev);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return TRUE;
    bool destroy = false;
    switch (s->call_stream_kind) {
    case kServer:
        destroy = riOf(self)->call_objects_count == 0;
        break;
    case kAgent:
        destroy = true;
        break;
    case kClientToAgent:
        destroy = s->locate_call_objects_count == 0;
        break;
    case kServerToAgent:
        if (s->locate_call_objects_count == 0) {
            char buffer[VEQD_MSG_BUFSIZE];
            veqdPrintf("%s", veqdMsg(200, buffer));
            std::exit(1);
        }
        break;
    default:
        break;
    }
    CALLS_UNLOCK(s->stream_mutex);
    if (!destroy)
        return TRUE;
    self->veqFree();
    return FALSE;
}

// Whether the call is finished. Asking raises a forward that no one took
// yet; the call is being let go, so its reference goes with it.
bool finishedQuietly(CallRI *call) {
    Scratch scratch;
    boolean finished = call->_get_is_finished(&scratch.ev);
    if (scratch.ev._major == USER_EXCEPTION && std::strcmp(veqExceptionId(&scratch.ev), VEQD_FORWARDED_ID) == 0) {
        auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(&scratch.ev));
        if (value != nullptr && value->ior != nullptr)
            veqdFreeIOR(value->ior);
        if (value != nullptr)
            value->ior = nullptr;
    }
    return finished != FALSE;
}

bool isLocateKind(long kind) {
    return kind == kClientToAgent || kind == kServerToAgent;
}

// The registrations made and the questions asked over an agent's
// connection go with it.
void forgetConnection(StreamData *s) {
    if (s->transport == nullptr)
        return;
    Scratch scratch;
    if (LocationManager *mgr = locationManager(&scratch.ev))
        mgr->unregister_connection(&scratch.ev, s->transport);
}

// Takes the transport from the stream under its mutex and destroys it,
// which delivers nothing more to the stream.
void dropTransport(StreamData *s) {
    Scratch scratch;
    bool locked = CALLS_LOCK(&scratch.ev, s->stream_mutex);
    VEQDTrans_Transport *gone = s->transport;
    s->transport = nullptr;
    if (locked)
        CALLS_UNLOCK(s->stream_mutex);
    calls::release(gone);
}

} // namespace

void shutdownQuietly(VEQDTrans_Transport *trans, bool reading) {
    if (trans == nullptr)
        return;
    Scratch scratch;
    if (reading) {
        trans->flush_read(&scratch.ev);
        trans->end_read(&scratch.ev);
        veqExceptionFree(&scratch.ev);
    }
    trans->shutdown(&scratch.ev);
}

void discardWrite(VEQDTrans_Transport *trans) {
    Scratch scratch;
    trans->flush_write(&scratch.ev);
    veqExceptionFree(&scratch.ev);
    trans->end_write(&scratch.ev);
}

char *hostPortKey(const char *host, unsigned short port) {
    const char *h = host != nullptr ? host : "";
    size_t size = std::strlen(h) + 8;
    auto *key = static_cast<char *>(VEQMalloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%s:%d", h, static_cast<int>(port));
    return key;
}

LocateCall *newLocateCall() {
    VEQClass *cls = VEQDLocate_RemoteCallNewClass(VEQDLocate_RemoteCall_MajorVersion,
                                                  VEQDLocate_RemoteCall_MinorVersion);
    return cls != nullptr ? static_cast<LocateCall *>(cls->veqNew()) : nullptr;
}

} // namespace iiop

using namespace iiop;
using calls::failed;
using calls::Scratch;
using StreamData = VEQDCallStrmIIOP_CallStreamIIOPData;

// ---- the locate call ------------------------------------------------------------------------------

VEQ_Scope void VEQLINK loc_veqDefaultInit(LocateCall *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDLocate_RemoteCallData *veqThis;
    VEQDLocate_RemoteCall_BeginInitializer_veqDefaultInit;
    VEQDLocate_RemoteCall_Init_VEQDWaitpoint_veqDefaultInit(veqSelf, ctrl);
    VEQDLocate_RemoteCallMethodDebug("VEQDLocate_RemoteCall", "veqDefaultInit");
    veqThis->locate_status = 0;
    veqThis->locate_objref = nullptr;
    veqThis->locate_environment = nullptr;
}

VEQ_Scope void VEQLINK loc_veqDestruct(LocateCall *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDLocate_RemoteCallData *veqThis;
    VEQDLocate_RemoteCall_BeginDestructor;
    VEQDLocate_RemoteCallMethodDebug("VEQDLocate_RemoteCall", "veqDestruct");
    veqThis->locate_status = 0;
    veqThis->locate_objref = nullptr;
    veqThis->locate_environment = nullptr;
    VEQDLocate_RemoteCall_EndDestructor;
}

VEQ_Scope void VEQLINK loc_reinitialize_locate_call(LocateCall *veqSelf, Environment *) {
    VEQDLocate_RemoteCallData *d = VEQDLocate_RemoteCallGetData(veqSelf);
    d->locate_status = 0;
    d->locate_objref = nullptr;
    d->locate_environment = nullptr;
}

VEQ_Scope unsigned long VEQLINK loc_get_locate_status(LocateCall *veqSelf, Environment *) {
    return VEQDLocate_RemoteCallGetData(veqSelf)->locate_status;
}

VEQ_Scope void VEQLINK loc_set_locate_status(LocateCall *veqSelf, Environment *, unsigned long status) {
    VEQDLocate_RemoteCallGetData(veqSelf)->locate_status = status;
}

VEQ_Scope void *VEQLINK loc_get_locate_objref(LocateCall *veqSelf, Environment *) {
    return VEQDLocate_RemoteCallGetData(veqSelf)->locate_objref;
}

VEQ_Scope void VEQLINK loc_set_locate_objref(LocateCall *veqSelf, Environment *, void *ior) {
    VEQDLocate_RemoteCallGetData(veqSelf)->locate_objref = ior;
}

VEQ_Scope void *VEQLINK loc_get_locate_environment(LocateCall *veqSelf, Environment *) {
    return VEQDLocate_RemoteCallGetData(veqSelf)->locate_environment;
}

VEQ_Scope void VEQLINK loc_set_locate_environment(LocateCall *veqSelf, Environment *, void *env) {
    VEQDLocate_RemoteCallGetData(veqSelf)->locate_environment = env;
}

// ---- the stream ---------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK iiop_veqDefaultInit(Stream *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    StreamData *veqThis;
    VEQDCallStrmIIOP_CallStreamIIOP_BeginInitializer_veqDefaultInit;
    VEQDCallStrmIIOP_CallStreamIIOP_Init_VEQDCallStrmRI_CallStreamRI_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmIIOP_CallStreamIIOP_Init_VEQDTrans_MessageRcvr_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "veqDefaultInit");
    veqThis->impl_id = nullptr;
    veqThis->is_in_table = FALSE;
    veqThis->authenticated = FALSE;
    veqThis->locate_call_objects_count = 0;
    veqThis->locate_call_table = nullptr;
    *locatePoolOf(veqThis) = {};
    veqThis->sec_session_id = 0;
    veqThis->transport = nullptr;
    veqThis->call_stream_kind = 0;
    calls::createMutex(nullptr, &veqThis->stream_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK iiop_veqDestruct(Stream *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    StreamData *veqThis;
    VEQDCallStrmIIOP_CallStreamIIOP_BeginDestructor;
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "veqDestruct");
    Scratch scratch;
    if (veqThis->call_stream_kind == kAgent && !loadShared(&riOf(veqSelf)->is_broken))
        forgetConnection(veqThis);
    // A lost connection takes the transport away under the mutex on the
    // receiving thread; take it out the same way before releasing it.
    bool locked = veqThis->stream_mutex != 0 && CALLS_LOCK(&scratch.ev, veqThis->stream_mutex);
    VEQDTrans_Transport *transport = veqThis->transport;
    veqThis->transport = nullptr;
    if (locked)
        CALLS_UNLOCK(veqThis->stream_mutex);
    calls::release(transport);
    veqThis->call_stream_kind = 0;
    VEQFree(veqThis->impl_id);
    veqThis->impl_id = nullptr;
    if (veqThis->sec_session_id != 0)
        free_session_info(veqThis->sec_session_id);
    veqThis->sec_session_id = 0;
    veqThis->is_in_table = veqThis->authenticated = FALSE;
    LocatePool *pool = locatePoolOf(veqThis);
    for (unsigned long i = 0; i < pool->length; ++i)
        calls::release(pool->buffer[i]);
    VEQFree(pool->buffer);
    *pool = {};
    failLocateCalls(veqThis, "COMM_FAILURE", calls::kBroken);
    if (veqThis->locate_call_table != nullptr)
        RemoteCallTable_delete(tableOf(veqThis->locate_call_table));
    veqThis->locate_call_table = nullptr;
    calls::destroyMutex(&scratch.ev, &veqThis->stream_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrmIIOP_CallStreamIIOP_EndDestructor;
}

VEQ_Scope long VEQLINK iiop_get_call_stream_kind(Stream *veqSelf, Environment *) {
    return VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf)->call_stream_kind;
}

VEQ_Scope void VEQLINK iiop_set_call_stream_kind(Stream *veqSelf, Environment *, long kind) {
    VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf)->call_stream_kind = kind;
}

VEQ_Scope void VEQLINK iiop_client_call_stream_init(Stream *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                                     VEQDCallStrm_CallStreamFactory *factory, long kind) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "client_call_stream_init");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    s->call_stream_kind = kind;
    veqSelf->set_call_factory(ev, factory);
    if (kind != kClientToServer && kind != kClientToAgent && kind != kServerToAgent) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        return;
    }
    if (trans == nullptr) {
        CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
        return;
    }
    trans->connect(ev, receiverOf(veqSelf));
    if (!failed(ev))
        s->transport = trans;
}

// Accepted connections: the stream becomes the receiver of the
// transport's messages.
static void acceptInto(Stream *self, Environment *ev, VEQDTrans_Transport *trans,
                       VEQDCallStrm_CallStreamFactory *factory, long kind) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (trans == nullptr) {
        CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
        return;
    }
    trans->accept(ev, receiverOf(self));
    if (failed(ev))
        return;
    s->call_stream_kind = kind;
    s->transport = trans;
    self->set_call_factory(ev, factory);
}

VEQ_Scope void VEQLINK iiop_server_call_stream_init(Stream *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                                     VEQDCallStrm_CallStreamFactory *factory) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "server_call_stream_init");
    acceptInto(veqSelf, ev, trans, factory, kServer);
}

VEQ_Scope void VEQLINK iiop_agent_call_stream_init(Stream *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                                    VEQDCallStrm_CallStreamFactory *factory) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "agent_call_stream_init");
    acceptInto(veqSelf, ev, trans, factory, kAgent);
}

VEQ_Scope boolean VEQLINK iiop_receive_message(Stream *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                               octet kind) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "receive_message");
    switch (kind) {
    case GIOP_REQUEST:
        handleRequest(veqSelf, trans, ev);
        break;
    case GIOP_REPLY:
        handleReply(veqSelf, trans, ev);
        break;
    case GIOP_CANCEL_REQUEST:
        handleCancel(trans, ev);
        break;
    case GIOP_LOCATE_REQUEST:
        handleLocateRequest(veqSelf, trans, ev);
        break;
    case GIOP_LOCATE_REPLY:
        handleLocateReply(veqSelf, trans, ev);
        break;
    case GIOP_CONNECTION_LOST:
        return connectionLost(veqSelf, ev);
    case GIOP_REGISTER_SERVER:
        handleRegisterServer(veqSelf, trans, ev);
        break;
    case GIOP_UNREGISTER_SERVER:
        handleUnregisterServer(veqSelf, trans, ev);
        break;
    case GIOP_REGISTER_SERVER_REPLY:
        handleRegisterServerReply(veqSelf, trans, ev);
        break;
    case GIOP_IS_SERVER_REGISTERED:
        handleIsServerRegistered(veqSelf, trans, ev);
        break;
    default:
        // Nothing else is served here (an answer to IsServerRegistered
        // included): the connection ends.
        shutdownQuietly(trans, false);
        break;
    }
    return TRUE;
}

VEQ_Scope void VEQLINK iiop_send_request(Stream *veqSelf, Environment *ev, Call *base) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "send_request");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *call = static_cast<CallRI *>(base);
    if (s->call_stream_kind != kClientToServer) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        return;
    }
    auto *table = tableOf(veqSelf->get_remote_call_table(ev));
    if (failed(ev) || !CALLS_LOCK(ev, s->stream_mutex))
        return;
    unsigned long id = call->_get_correlation_id(ev);
    if (loadShared(&riOf(veqSelf)->is_broken) || table == nullptr || s->transport == nullptr) {
        auto *clientEv = static_cast<Environment *>(call->_get_client_environment(ev));
        if (clientEv != nullptr)
            CALLS_RAISE(clientEv, "COMM_FAILURE", calls::kBroken);
        call->terminate_call(ev);
        CALLS_UNLOCK(s->stream_mutex);
        veqExceptionFree(ev);
        CALLS_RAISE(ev, "COMM_FAILURE", calls::kBroken);
        return;
    }
    RemoteCallTable_at_put(table, id, call);
    CALLS_UNLOCK(s->stream_mutex);

    GiopRequestHeader h{};
    auto *contexts = static_cast<ServiceContextList *>(call->_get_service_contexts(ev));
    if (contexts != nullptr)
        h.service_context = *contexts;
    h.request_id = id;
    unsigned long flags = call->_get_flags(ev);
    h.response_expected = (flags & VEQD_CALL_NO_RESPONSE) == 0 ? TRUE : FALSE;
    VEQObject *target = call->_get_obj_ref(ev);
    auto *reference = target != nullptr && _VEQDObject != nullptr && target->veqIsA(_VEQDObject)
                          ? static_cast<VEQDObject *>(target)
                          : nullptr;
    if (reference != nullptr)
        h.object_key = reference->get_object_key(ev);
    if (!failed(ev) && (h.object_key._buffer == nullptr || h.object_key._length == 0)) {
        VEQDCallStrm_CallStreamFactory *factory = veqSelf->get_call_factory(ev);
        if (factory == nullptr) {
            CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
        } else {
            factory->get_id(ev, call->_get_call_stream_profile(ev), &h.object_key);
            if (!failed(ev) && reference != nullptr)
                reference->set_object_key(ev, &h.object_key);
        }
    }
    veqId method = call->_get_method_info(ev);
    h.operation = method != nullptr ? veqStringFromId(method) : nullptr;
    // The principal comes before anything is written: a call that may not
    // go out leaves nothing on the connection.
    if (!failed(ev)) {
        if (!s->authenticated) {
            veqsec_get_authn_stream(ev, VEQSEC_STATE_UNAUTHENTICATED, &h.requesting_principal);
        } else {
            char *repositoryId = reference != nullptr ? reference->repository_id(ev) : nullptr;
            bool special = repositoryId != nullptr && std::strstr(repositoryId, ":FileXNaming/FileENC:") != nullptr &&
                           h.operation != nullptr && std::strcmp(h.operation, "resolvex") == 0;
            if (special)
                veqsec_get_authn_stream(ev, VEQSEC_STATE_SPECIAL, &h.requesting_principal);
            else
                h.requesting_principal = ravo_authenticate(&s->sec_session_id, s->impl_id, ev);
        }
        if (failed(ev) || s->sec_session_id == kSessionFailed) {
            giopFreeOctets(&h.requesting_principal);
            veqExceptionFree(ev);
            CALLS_RAISE(ev, "NO_PERMISSION", kNoAuthentication);
        }
    }
    bool writing = false;
    if (!failed(ev)) {
        s->transport->begin_write(ev, GIOP_REQUEST);
        writing = !failed(ev);
    }
    if (writing && giopWriteRequestHeader(s->transport, ev, &h)) {
        call->send_request(ev, s->transport);
        if (!failed(ev))
            s->transport->end_write(ev);
    }
    giopFreeOctets(&h.requesting_principal);
    if (!failed(ev))
        return;
    if (writing)
        discardWrite(s->transport);
    // The call went nowhere: it is finished, so freeing it takes it back.
    Scratch scratch;
    call->terminate_call(&scratch.ev);
}

VEQ_Scope void VEQLINK iiop_send_response(Stream *veqSelf, Environment *ev, Call *base) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "send_response");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *call = static_cast<CallRI *>(base);
    unsigned long flags = call->_get_flags(ev);
    if ((flags & VEQD_CALL_NO_RESPONSE) != 0) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        shutdownQuietly(s->transport, false);
        return;
    }
    unsigned long id = call->_get_correlation_id(ev);
    bool writing = false;
    if (s->call_stream_kind != kServer || s->transport == nullptr) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
    } else {
        unsigned long status = call->get_reply_status(ev);
        if (!failed(ev)) {
            s->transport->begin_write(ev, GIOP_REPLY);
            writing = !failed(ev);
        }
        GiopReplyHeader h{};
        auto *contexts = static_cast<ServiceContextList *>(call->_get_service_contexts(ev));
        if (contexts != nullptr)
            h.service_context = *contexts;
        h.request_id = id;
        h.reply_status = status - 1;
        if (writing && giopWriteReplyHeader(s->transport, ev, &h)) {
            call->send_response(ev, s->transport, status);
            if (!failed(ev))
                s->transport->end_write(ev);
        }
    }
    if (!failed(ev) || s->transport == nullptr)
        return;
    if (writing)
        discardWrite(s->transport);
    writeSystemExceptionReply(s->transport, id, ev, completionOf(call));
}

VEQ_Scope void VEQLINK iiop_free_call_object(Stream *veqSelf, Environment *ev, Call **callRef) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "free_call_object");
    if (callRef == nullptr || *callRef == nullptr)
        return;
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *call = static_cast<CallRI *>(*callRef);
    if (s->call_stream_kind == kClientToServer) {
        if (!CALLS_LOCK(ev, s->stream_mutex))
            return;
        unsigned long id = call->_get_correlation_id(ev);
        if (riOf(veqSelf)->remote_call_table != nullptr)
            RemoteCallTable_remove_key(tableOf(riOf(veqSelf)->remote_call_table), id);
        bool waiting = (call->_get_flags(ev) & VEQD_CALL_NO_RESPONSE) == 0 && !finishedQuietly(call);
        if (waiting) {
            call->terminate_call(ev);
            CALLS_UNLOCK(s->stream_mutex);
            veqExceptionFree(ev);
            CALLS_RAISE(ev, "BAD_INV_ORDER", calls::kBadData);
            return;
        }
        CALLS_UNLOCK(s->stream_mutex);
        veqExceptionFree(ev);
    }
    // What a request's arguments and the method's results hold is the
    // call's until it is answered; a call let go unanswered (no response
    // expected, or the receiver gave up) releases it here.
    if (s->call_stream_kind == kServer)
        calls::releaseRequestStorage(call);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return;
    VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_free_call_object(veqSelf, ev, callRef);
    bool destroy = s->call_stream_kind == kServer && loadShared(&riOf(veqSelf)->is_broken) &&
                   riOf(veqSelf)->call_objects_count == 0;
    CALLS_UNLOCK(s->stream_mutex);
    if (destroy)
        veqSelf->veqFree();
}

VEQ_Scope void VEQLINK iiop_broken_connection(Stream *veqSelf, Environment *ev) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "broken_connection");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    if (loadShared(&riOf(veqSelf)->is_broken))
        return;
    if (s->call_stream_kind == kAgent)
        forgetConnection(s);
    if ((s->call_stream_kind == kClientToServer || s->call_stream_kind == kClientToAgent) && s->is_in_table) {
        auto *factory = reinterpret_cast<Factory *>(veqSelf->get_call_factory(ev));
        if (factory != nullptr && _VEQDCallStrmIIOP_CallStreamFactoryIIOP != nullptr &&
            factory->veqIsA(_VEQDCallStrmIIOP_CallStreamFactoryIIOP))
            factory->remove_callstream(ev, veqSelf);
    }
    if (isLocateKind(s->call_stream_kind) && CALLS_LOCK(ev, s->stream_mutex)) {
        if (s->call_stream_kind == kServerToAgent)
            failLocateCalls(s, "INITIALIZE", kAgentLost);
        else
            failLocateCalls(s, "COMM_FAILURE", calls::kBroken);
        CALLS_UNLOCK(s->stream_mutex);
    }
    VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_broken_connection(veqSelf, ev);
}

VEQ_Scope void *VEQLINK iiop_get_locate_call_pool(Stream *veqSelf, Environment *ev) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "get_locate_call_pool");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    LocatePool *pool = locatePoolOf(s);
    if (!isLocateKind(s->call_stream_kind)) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        return pool;
    }
    if (loadShared(&pool->buffer) != nullptr)
        return pool;
    auto *factory = reinterpret_cast<VEQDCallStrmRI_CallStreamFactoryRI *>(veqSelf->get_call_factory(ev));
    if (factory == nullptr) {
        CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
        return pool;
    }
    long size = factory->get_call_pool_size(ev);
    if (!failed(ev))
        installPool(ev, pool, size < 1 ? 1 : size, s->stream_mutex);
    return pool;
}

VEQ_Scope void *VEQLINK iiop_get_locate_call_table(Stream *veqSelf, Environment *ev) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "get_locate_call_table");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    if (!isLocateKind(s->call_stream_kind)) {
        CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        return nullptr;
    }
    if (s->locate_call_table != nullptr)
        return s->locate_call_table;
    veqLookupTable *table = RemoteCallTable_new();
    if (table == nullptr) {
        CALLS_RAISE(ev, "NO_RESOURCES", calls::kNoMemory);
        return nullptr;
    }
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (s->locate_call_table == nullptr && !loadShared(&riOf(veqSelf)->is_broken)) {
            s->locate_call_table = table;
            table = nullptr;
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    if (table != nullptr)
        RemoteCallTable_delete(table);
    return s->locate_call_table;
}

VEQ_Scope LocateCall *VEQLINK iiop_get_locate_call_object(Stream *veqSelf, Environment *ev) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "get_locate_call_object");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *pool = static_cast<LocatePool *>(veqSelf->get_locate_call_pool(ev));
    if (failed(ev) || !CALLS_LOCK(ev, s->stream_mutex))
        return nullptr;
    LocateCall *call = nullptr;
    if (pool->length > 0) {
        call = pool->buffer[--pool->length];
        pool->buffer[pool->length] = nullptr;
        if (call == nullptr)
            CALLS_RAISE(ev, "INTERNAL", calls::kBadData);
        else
            call->reinitialize_locate_call(ev);
    } else {
        call = newLocateCall();
        if (call == nullptr)
            CALLS_RAISE(ev, "NO_RESOURCES", calls::kNoMemory);
    }
    if (call != nullptr)
        ++s->locate_call_objects_count;
    CALLS_UNLOCK(s->stream_mutex);
    return call;
}

VEQ_Scope void VEQLINK iiop_free_locate_call_object(Stream *veqSelf, Environment *ev, LocateCall **callRef) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "free_locate_call_object");
    if (callRef == nullptr || *callRef == nullptr)
        return;
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    LocateCall *call = *callRef;
    *callRef = nullptr;
    LocatePool *pool = locatePoolOf(s);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return;
    bool kept = !loadShared(&riOf(veqSelf)->is_broken) && pool->buffer != nullptr && pool->length < pool->maximum;
    if (kept) {
        pool->buffer[pool->length++] = call;
        call->Reset(ev);
    }
    --s->locate_call_objects_count;
    if (s->locate_call_objects_count == 0 && loadShared(&riOf(veqSelf)->is_broken))
        calls::raise(ev, "COMM_FAILURE", calls::kBroken, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
    CALLS_UNLOCK(s->stream_mutex);
    if (!kept)
        call->veqFree();
}

VEQ_Scope long VEQLINK iiop_locate_object(Stream *veqSelf, Environment *ev, void *profileArg, void *ior) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "locate_object");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *table = tableOf(veqSelf->get_locate_call_table(ev));
    if (failed(ev))
        return 0;
    LocateCall *call = veqSelf->get_locate_call_object(ev);
    if (call == nullptr)
        return 0;
    call->set_locate_objref(ev, ior);
    call->set_locate_environment(ev, ev);
    unsigned long id = 0;
    bool entered = false;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (table == nullptr || loadShared(&riOf(veqSelf)->is_broken) || s->transport == nullptr) {
            CALLS_RAISE(ev, "COMM_FAILURE", calls::kBroken);
        } else {
            id = veqSelf->gen_request_id(ev);
            RemoteCallTable_at_put(table, id, call);
            entered = true;
        }
        CALLS_UNLOCK(s->stream_mutex);
    }
    GiopLocateRequest request{id, {0, 0, nullptr}};
    if (!failed(ev)) {
        if (profile != nullptr && profile->body != nullptr) {
            request.object_key = profile->body->object_key;
        } else if (profile != nullptr) {
            octet *key = nullptr;
            unsigned long length = 0;
            if (giopProfileKey(ev, &profile->profile_data, &key, &length))
                request.object_key = {length, length, key};
        }
    }
    if (!failed(ev)) {
        s->transport->begin_write(ev, GIOP_LOCATE_REQUEST);
        if (!failed(ev)) {
            if (giopWriteLocateRequest(s->transport, ev, &request))
                s->transport->end_write(ev);
            if (failed(ev))
                discardWrite(s->transport);
        }
    }
    if (!failed(ev))
        call->Wait(ev);
    long status = failed(ev) ? 0 : static_cast<long>(call->get_locate_status(ev));
    Scratch own;
    if (entered && failed(ev) && CALLS_LOCK(&own.ev, s->stream_mutex)) {
        RemoteCallTable_remove_key(table, id);
        CALLS_UNLOCK(s->stream_mutex);
    }
    call->set_locate_environment(&own.ev, nullptr);
    veqSelf->free_locate_call_object(&own.ev, &call);
    return status;
}

// Writes the RegisterServer message of the server's id and profile, with
// the listening profiles of every protocol of the process.
static void writeRegisterServer(VEQDTrans_Transport *t, Environment *ev, unsigned long id, char *serverId,
                                const TaggedProfile *profile) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr = orb != nullptr ? static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(ev)) : nullptr;
    if (mgr == nullptr) {
        if (!failed(ev))
            CALLS_RAISE(ev, "NO_RESOURCES", calls::kNoMemory);
        return;
    }
    t->begin_write(ev, GIOP_REGISTER_SERVER);
    if (failed(ev))
        return;
    unsigned long idLength = std::strlen(serverId) + 1;
    unsigned long dataLength = profile->profile_data._buffer != nullptr ? profile->profile_data._length : 0;
    t->write_unsigned_long(ev, id);
    t->write_unsigned_long(ev, idLength);
    t->write_chars(ev, serverId, idLength);
    t->write_unsigned_long(ev, profile->tag);
    t->write_unsigned_long(ev, profile->tag);
    t->write_unsigned_long(ev, dataLength);
    if (dataLength != 0)
        t->write_octets(ev, profile->profile_data._buffer, dataLength);
    if (!failed(ev))
        writeListeningProfiles(mgr, ev, t);
    if (!failed(ev))
        t->end_write(ev);
    if (failed(ev))
        discardWrite(t);
}

VEQ_Scope void VEQLINK iiop_register_impl(Stream *veqSelf, Environment *ev, ImplementationDef *impl,
                                          void *profileArg) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "register_impl");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *table = tableOf(veqSelf->get_locate_call_table(ev));
    LocateCall *call = failed(ev) ? nullptr : veqSelf->get_locate_call_object(ev);
    unsigned long id = 0;
    bool entered = false;
    if (call != nullptr) {
        call->set_locate_environment(ev, ev);
        if (CALLS_LOCK(ev, s->stream_mutex)) {
            if (s->transport == nullptr)
                CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
            else if (table == nullptr || loadShared(&riOf(veqSelf)->is_broken))
                calls::raise(ev, "INITIALIZE", kAgentLost, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
            else {
                id = veqSelf->gen_request_id(ev);
                RemoteCallTable_at_put(table, id, call);
                entered = true;
            }
            CALLS_UNLOCK(s->stream_mutex);
        }
    }
    char *serverId = nullptr;
    if (entered && !failed(ev)) {
        serverId = impl != nullptr ? impl->_get_impl_id(ev) : nullptr;
        if (serverId == nullptr) {
            veqExceptionFree(ev);
            CALLS_RAISE(ev, "NO_MEMORY", calls::kNoMemory);
        }
    }
    if (entered && !failed(ev)) {
        TaggedProfile none{};
        writeRegisterServer(s->transport, ev, id, serverId, profile != nullptr ? profile : &none);
    }
    VEQFree(serverId);
    if (entered && !failed(ev))
        call->Wait(ev);
    if (call != nullptr && !failed(ev)) {
        // The agent's result + 1: -1 it could not answer, 0 it refused.
        unsigned long status = call->get_locate_status(ev);
        if (status == 0)
            CALLS_RAISE(ev, "INITIALIZE", kAgentLost);
        else if (status == 1)
            CALLS_RAISE(ev, "INITIALIZE", calls::kStartFailed);
    }
    Scratch own;
    if (entered && failed(ev) && CALLS_LOCK(&own.ev, s->stream_mutex)) {
        RemoteCallTable_remove_key(table, id);
        CALLS_UNLOCK(s->stream_mutex);
    }
    if (call != nullptr) {
        call->set_locate_environment(&own.ev, nullptr);
        veqSelf->free_locate_call_object(&own.ev, &call);
    }
    // A server the agent does not know as registered keeps no connection
    // to it.
    if (failed(ev))
        dropTransport(s);
}

VEQ_Scope void VEQLINK iiop_unregister_impl(Stream *veqSelf, Environment *ev, ImplementationDef *impl, void *tag) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "unregister_impl");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    if (!loadShared(&riOf(veqSelf)->is_broken)) {
        if (s->transport == nullptr) {
            CALLS_RAISE(ev, "INITIALIZE", calls::kNotReady);
        } else {
            char *id = impl != nullptr ? impl->_get_impl_id(ev) : nullptr;
            GiopUnregisterServer message{0, id, tag != nullptr ? *static_cast<unsigned long *>(tag) : 0};
            s->transport->begin_write(ev, GIOP_UNREGISTER_SERVER);
            if (!failed(ev)) {
                if (giopWriteUnregisterServer(s->transport, ev, &message))
                    s->transport->end_write(ev);
                if (failed(ev))
                    discardWrite(s->transport);
            }
            VEQFree(id);
        }
    }
    dropTransport(s);
}

VEQ_Scope VEQObject *VEQLINK iiop_veqPrintSelf(Stream *veqSelf) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "veqPrintSelf");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_veqPrintSelf(veqSelf);
    veqPrintf("%s", " and call_stream_kind: ");
    switch (s->call_stream_kind) {
    case kClientToServer:
        veqPrintf("%s", "CLT2SVR");
        break;
    case kClientToAgent:
        veqPrintf("%s", "CLT2AGT");
        break;
    case kServerToAgent:
        veqPrintf("%s", "SVR2AGT");
        break;
    case kServer:
        veqPrintf("%s", "SERVER");
        break;
    case kAgent:
        veqPrintf("%s", "AGENT");
        break;
    default:
        veqPrintf("Invalid kind[%d]!", static_cast<int>(s->call_stream_kind));
        break;
    }
    veqPrintf("%s", " and transport: ");
    if (s->transport != nullptr)
        s->transport->veqPrintSelf();
    else
        veqPrintf("%s", "NIL");
    veqPrintf("%s", " and impl_id: ");
    veqPrintf("%s", s->impl_id != nullptr ? s->impl_id : "NIL");
    veqPrintf(" and sec_session_id: %d", static_cast<int>(s->sec_session_id));
    veqPrintf(" and is_in_table: %d", static_cast<int>(s->is_in_table));
    veqPrintf("and authenticated: %d", static_cast<int>(s->authenticated));
    veqPrintf("%s", " and locate_call_table: ");
    veqPrintf("%s", s->locate_call_table != nullptr ? "TBD" : "NIL");
    veqPrintf("%s", " and locate_call_pool: ");
    veqPrintf("length: %d", static_cast<int>(locatePoolOf(s)->length));
    return veqSelf;
}
