// The call stream of one GIOP connection, its life: made for a client, a
// server or an agent, the messages it receives handed to the role that
// reads them, a lost connection, the pool and table of its locate calls,
// and the class's methods, which the bindings keep in this one source;
// the client's, the server's and the agent link's work is in
// iiopclient.cpp, iiopserver.cpp and iiopagentlink.cpp.
#define VEQ_SourceUnit "csiiop"
#define VEQDCallStrmIIOP_CallStreamIIOP_Class_Source
#define VEQDLocate_RemoteCall_Class_Source
#include "callstrmiiop.h"
#include "locate.h"

#include "veqsecau.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace iiop {

namespace {

using namespace calls;

using LocatePool = Pool<LocateCall>;

LocatePool *locatePoolOf(StreamData *s) {
    return poolAt<LocateCall>(&s->locate_pool_maximum);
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
        ScratchEnv scratch;
        auto *env = static_cast<Environment *>(call->get_locate_environment(&scratch.ev));
        if (env != nullptr)
            dcomm::raise(env, name, minor, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
        call->Raise(&scratch.ev);
    }
    VEQFree(keys);
}

// What a lost connection leaves of the stream: FALSE when the stream is
// gone. A client's stream to a server outlives its connection (see
// endConnection).
boolean connectionLost(Stream *self, Environment *ev, VEQDTrans_Transport *trans) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    Placement placement = placementOf(self);
    if (placement.kind == kClientToServer)
        return endConnection(self, ev, trans, false);
    veqExceptionFree(ev);
    self->broken_connection(ev);
    veqExceptionFree(ev);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return TRUE;
    bool destroy = false;
    switch (placement.kind) {
    case kServer:
        destroy = riOf(self)->call_objects_count == 0;
        break;
    case kAgent:
        destroy = true;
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
    // A stream to an agent goes with the last of its holds: its binders'
    // (a binder that asks it meanwhile) and its connection's, which this
    // lets go; one that no table entered is its binder's, which lets it
    // go itself (and may have done so already on its own thread). Its
    // binder may still make it the server's after this look: it then
    // stays broken, and the binder's.
    if (placement.kind == kClientToAgent)
        destroy = letGoAgent(self, true);
    if (!destroy)
        return TRUE;
    self->veqFree();
    return FALSE;
}

// Whether the call is finished. Asking raises a forward that no one took
// yet; the call is being let go, so its reference goes with it.
bool finishedQuietly(CallRI *call) {
    ScratchEnv scratch;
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

// A reply's handler marks its call finished before it wakes the caller,
// which it does once it has let go of the stream's mutex: a caller that saw
// the mark without waiting lets the wake land before the call goes back to
// the pool, where it would reach the call's next use.
void awaitWake(CallRI *call) {
    ScratchEnv scratch;
    if (VEQDWaitpoint *waitpoint = call->_get_condition_variable(&scratch.ev))
        waitpoint->Wait(&scratch.ev);
}

bool isLocateKind(long kind) {
    return kind == kClientToAgent || kind == kServerToAgent;
}

// The registrations made and the questions asked over an agent's
// connection go with it.
void forgetConnection(StreamData *s) {
    if (s->transport == nullptr)
        return;
    ScratchEnv scratch;
    if (LocationManager *mgr = locationManager(&scratch.ev))
        mgr->unregister_connection(&scratch.ev, s->transport);
}

} // namespace

void shutdownQuietly(VEQDTrans_Transport *trans, bool reading) {
    if (trans == nullptr)
        return;
    ScratchEnv scratch;
    if (reading) {
        trans->flush_read(&scratch.ev);
        trans->end_read(&scratch.ev);
        veqExceptionFree(&scratch.ev);
    }
    trans->shutdown(&scratch.ev);
}

void discardWrite(VEQDTrans_Transport *trans) {
    ScratchEnv scratch;
    trans->flush_write(&scratch.ev);
    veqExceptionFree(&scratch.ev);
    trans->end_write(&scratch.ev);
}

void endOrDiscardWrite(VEQDTrans_Transport *trans, Environment *ev, bool written) {
    if (written)
        trans->end_write(ev);
    else
        discardWrite(trans);
}

void endOrDiscardWrite(dcomm::Framed &message, Environment *ev, bool written) {
    if (written)
        message.endWrite(ev);
    else
        discardWrite(message.transport());
}

char *hostPortKey(const char *host, unsigned short port) {
    const char *h = host != nullptr ? host : "";
    size_t size = std::strlen(h) + 8;
    auto *key = static_cast<char *>(VEQMalloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%s:%d", h, static_cast<int>(port));
    return key;
}

unsigned long sessionWord(StreamData *s, Environment *ev) {
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return kSessionFailed;
    unsigned long session = s->sec_session_id;
    CALLS_UNLOCK(s->stream_mutex);
    return session;
}

bool replaceSessionWord(StreamData *s, unsigned long before, unsigned long after) {
    ScratchEnv scratch;
    if (!CALLS_LOCK(&scratch.ev, s->stream_mutex))
        return false;
    bool same = s->sec_session_id == before;
    if (same)
        s->sec_session_id = after;
    CALLS_UNLOCK(s->stream_mutex);
    return same;
}

LocateCall *newLocateCall() {
    VEQClass *cls = VEQDLocate_RemoteCallNewClass(VEQDLocate_RemoteCall_MajorVersion,
                                                  VEQDLocate_RemoteCall_MinorVersion);
    return cls != nullptr ? static_cast<LocateCall *>(cls->veqNew()) : nullptr;
}

} // namespace iiop

using namespace iiop;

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
    veqThis->transport_users = 0;
    veqThis->ended_transports = nullptr;
    veqThis->last_request_time = 0;
    veqThis->connect_mutex = 0;
    veqThis->session_mutex = 0;
    veqThis->request_marks = nullptr;
    veqThis->ending_transports = nullptr;
    veqThis->replies_read = 0;
    calls::createMutex(nullptr, &veqThis->stream_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK iiop_veqDestruct(Stream *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    StreamData *veqThis;
    VEQDCallStrmIIOP_CallStreamIIOP_BeginDestructor;
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "veqDestruct");
    ScratchEnv scratch;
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
    freeEndedConnections(veqThis);
    forgetRequestMarks(veqThis);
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
    failLocateCalls(veqThis, "COMM_FAILURE", kBroken);
    if (veqThis->locate_call_table != nullptr)
        RemoteCallTable_delete(tableOf(veqThis->locate_call_table));
    veqThis->locate_call_table = nullptr;
    calls::destroyMutex(&scratch.ev, &veqThis->connect_mutex, VEQ_SourceUnit, __LINE__);
    calls::destroyMutex(&scratch.ev, &veqThis->session_mutex, VEQ_SourceUnit, __LINE__);
    calls::destroyMutex(&scratch.ev, &veqThis->stream_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrmIIOP_CallStreamIIOP_EndDestructor;
}

// A binder changes the kind while the stream's receiving thread reads it.
VEQ_Scope long VEQLINK iiop_get_call_stream_kind(Stream *veqSelf, Environment *) {
    return loadShared(&VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf)->call_stream_kind);
}

VEQ_Scope void VEQLINK iiop_set_call_stream_kind(Stream *veqSelf, Environment *, long kind) {
    storeShared(&VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf)->call_stream_kind, kind);
}

VEQ_Scope void VEQLINK iiop_client_call_stream_init(Stream *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                                     VEQDCallStrm_CallStreamFactory *factory, long kind) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "client_call_stream_init");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    s->call_stream_kind = kind;
    veqSelf->set_call_factory(ev, factory);
    if (kind != kClientToServer && kind != kClientToAgent && kind != kServerToAgent) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    if (trans == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return;
    }
    if (s->connect_mutex == 0 && !calls::createMutex(ev, &s->connect_mutex, VEQ_SourceUnit, __LINE__))
        return;
    if (s->session_mutex == 0 && !calls::createMutex(ev, &s->session_mutex, VEQ_SourceUnit, __LINE__))
        return;
    trans->connect(ev, receiverOf(veqSelf));
    if (!failed(ev)) {
        s->transport = trans;
        s->last_request_time = requestClock();
    }
}

// Accepted connections: the stream becomes the receiver of the
// transport's messages.
static void acceptInto(Stream *self, Environment *ev, VEQDTrans_Transport *trans,
                       VEQDCallStrm_CallStreamFactory *factory, long kind) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (trans == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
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
        return connectionLost(veqSelf, ev, trans);
    case GIOP_CLOSE_CONNECTION:
        if (loadShared(&VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf)->call_stream_kind) == kClientToServer)
            return endConnection(veqSelf, ev, trans, true);
        shutdownQuietly(trans, false);
        break;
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

namespace {

// The replies the stream had read when this thread last sent a request,
// and its call: the wait for that call counts replies from then on, as
// its request may be cut off before the wait begins.
thread_local Call *tSentCall = nullptr;
thread_local unsigned long tRepliesAtSend = 0;

} // namespace

VEQ_Scope void VEQLINK iiop_send_request(Stream *veqSelf, Environment *ev, Call *base) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "send_request");
    tSentCall = base;
    tRepliesAtSend = repliesRead(veqSelf);
    sendRequest(veqSelf, ev, base);
}

// A request that its connection's end cut off before the server took it
// goes once more, on a new connection; again only while the server answers
// other requests meanwhile (threads sharing a server that closes after
// each answer), so a server that answers nothing costs one more try. The
// connection a request goes on again is made after its last cut, which
// the wait before saw: a reply read since that wait began came from that
// connection or a later one, even when it came before the request went.
VEQ_Scope boolean VEQLINK iiop_get_response(Stream *veqSelf, Environment *ev, Call *base, boolean wait) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "get_response");
    auto waitFor = [&](boolean blocking) {
        return VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_get_response(veqSelf, ev, base,
                                                                                              blocking);
    };
    unsigned long waitBegan = tSentCall == base ? tRepliesAtSend : repliesRead(veqSelf);
    tSentCall = nullptr;
    boolean done = waitFor(wait);
    auto *call = static_cast<CallRI *>(base);
    if (!wait)
        return done;
    unsigned long cutSeenSince = waitBegan;
    for (bool again = false; wasCutOff(call, ev); again = true) {
        if (again && repliesRead(veqSelf) == cutSeenSince) {
            failCutOff(ev, call);
            break;
        }
        cutSeenSince = waitBegan;
        waitBegan = repliesRead(veqSelf);
        sendAgain(veqSelf, ev, call);
        if (failed(ev))
            return TRUE;
        done = waitFor(TRUE);
    }
    return done;
}

VEQ_Scope void VEQLINK iiop_send_response(Stream *veqSelf, Environment *ev, Call *base) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "send_response");
    sendResponse(veqSelf, ev, base);
}

VEQ_Scope void VEQLINK iiop_free_call_object(Stream *veqSelf, Environment *ev, Call **callRef) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "free_call_object");
    if (callRef == nullptr || *callRef == nullptr)
        return;
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    auto *call = static_cast<CallRI *>(*callRef);
    bool client = s->call_stream_kind == kClientToServer;
    bool answerable = client && (flagsOf(call, ev) & VEQD_CALL_NO_RESPONSE) == 0;
    bool woken = answerable && finishedQuietly(call);
    if (woken)
        awaitWake(call);
    // A call answered left the table with its answer: nothing of the
    // stream is left to touch but its pool.
    if (woken && !loadShared(&VEQDMarshalRI_RemoteCallRIGetData(call)->call_failed)) {
        veqExceptionFree(ev);
        VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_free_call_object(veqSelf, ev, callRef);
        return;
    }
    // What a request's arguments and the method's results hold is the
    // call's until it is answered; a call let go unanswered (no response
    // expected, or the receiver gave up) releases it here.
    if (s->call_stream_kind == kServer)
        calls::releaseRequestStorage(call);
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return;
    if (client) {
        unsigned long id = correlationOf(call, ev);
        if (riOf(veqSelf)->remote_call_table != nullptr)
            RemoteCallTable_remove_key(tableOf(riOf(veqSelf)->remote_call_table), id);
        // Answered meanwhile: the wake may still be on its way.
        if (answerable && !woken && finishedQuietly(call)) {
            CALLS_UNLOCK(s->stream_mutex);
            awaitWake(call);
            if (!CALLS_LOCK(ev, s->stream_mutex))
                return;
        }
        if (answerable && !finishedQuietly(call)) {
            call->terminate_call(ev);
            CALLS_UNLOCK(s->stream_mutex);
            veqExceptionFree(ev);
            DCOMM_RAISE(ev, "BAD_INV_ORDER", kBadData);
            return;
        }
        veqExceptionFree(ev);
    }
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
    Placement placement = placementOf(veqSelf);
    if (placement.kind == kAgent)
        forgetConnection(s);
    if ((placement.kind == kClientToServer || placement.kind == kClientToAgent) && placement.inTable) {
        auto *factory = reinterpret_cast<Factory *>(veqSelf->get_call_factory(ev));
        if (factory != nullptr && _VEQDCallStrmIIOP_CallStreamFactoryIIOP != nullptr &&
            factory->veqIsA(_VEQDCallStrmIIOP_CallStreamFactoryIIOP))
            factory->remove_callstream(ev, veqSelf);
    }
    if (isLocateKind(placement.kind) && CALLS_LOCK(ev, s->stream_mutex)) {
        if (placement.kind == kServerToAgent)
            failLocateCalls(s, "INITIALIZE", kAgentLost);
        else
            failLocateCalls(s, "COMM_FAILURE", kBroken);
        CALLS_UNLOCK(s->stream_mutex);
    }
    // The walk through the table of calls holds the mutex under which this
    // stream adds and removes them (callers let calls go at any time);
    // taken before the parent's, as free_call_object takes them.
    if (!CALLS_LOCK(ev, s->stream_mutex))
        return;
    VEQDCallStrmIIOP_CallStreamIIOP_parent_VEQDCallStrmRI_CallStreamRI_broken_connection(veqSelf, ev);
    CALLS_UNLOCK(s->stream_mutex);
}

VEQ_Scope void *VEQLINK iiop_get_locate_call_pool(Stream *veqSelf, Environment *ev) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "get_locate_call_pool");
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(veqSelf);
    LocatePool *pool = locatePoolOf(s);
    if (!isLocateKind(s->call_stream_kind)) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return pool;
    }
    if (loadShared(&pool->buffer) != nullptr)
        return pool;
    auto *factory = reinterpret_cast<VEQDCallStrmRI_CallStreamFactoryRI *>(veqSelf->get_call_factory(ev));
    if (factory == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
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
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    if (s->locate_call_table != nullptr)
        return s->locate_call_table;
    veqLookupTable *table = RemoteCallTable_new();
    if (table == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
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
            DCOMM_RAISE(ev, "INTERNAL", kBadData);
        else
            call->reinitialize_locate_call(ev);
    } else {
        call = newLocateCall();
        if (call == nullptr)
            DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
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
        dcomm::raise(ev, "COMM_FAILURE", kBroken, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
    CALLS_UNLOCK(s->stream_mutex);
    if (!kept)
        call->veqFree();
}

VEQ_Scope long VEQLINK iiop_locate_object(Stream *veqSelf, Environment *ev, void *profileArg, void *ior) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "locate_object");
    return locateObject(veqSelf, ev, profileArg, ior);
}

VEQ_Scope void VEQLINK iiop_register_impl(Stream *veqSelf, Environment *ev, ImplementationDef *impl,
                                          void *profileArg) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "register_impl");
    registerImpl(veqSelf, ev, impl, profileArg);
}

VEQ_Scope void VEQLINK iiop_unregister_impl(Stream *veqSelf, Environment *ev, ImplementationDef *impl, void *tag) {
    VEQDCallStrmIIOP_CallStreamIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamIIOP", "unregister_impl");
    unregisterImpl(veqSelf, ev, impl, tag);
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
