// A server's side of a GIOP call stream: Requests parsed, their limits and
// the caller's session checked and handed to the process's request
// receiver, Replies written, and LocateRequests answered.
#define VEQ_SourceUnit "csiiop"
#include "callstrmiiop.h"

#include "veqsecau.h"

namespace iiop {

namespace {

using namespace calls;

// The object key and operation of the Request being read. The event loop
// runs one handler at a time, and what a request keeps (its object, its
// operation's id) is converted from them before the handler returns.
GiopRequestBuffers gRequest;
// The key of the LocateRequest being read.
octet gLocateKey[GIOP_MAX_OBJECT_KEY];

// A length-limited field read into one of the process-wide buffers; over
// the limit it is refused (NO_RESOURCES 30001) and its bytes left unread.
bool readLimited(VEQDTrans_Transport *t, Environment *ev, octet *buffer, unsigned long limit, unsigned long *length) {
    *length = t->read_unsigned_long(ev);
    if (failed(ev))
        return false;
    if (*length > limit) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return false;
    }
    if (*length != 0)
        t->read_octets(ev, buffer, *length);
    return !failed(ev);
}

// The Reply that tells the peer a request failed with the system exception
// in failing; written with an Environment of its own.
void writeSystemExceptionReply(VEQDTrans_Transport *t, unsigned long requestId, Environment *failing,
                               unsigned long completion) {
    ScratchEnv own;
    Environment *ev = &own.ev;
    const char *name = veqExceptionId(failing);
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(failing));
    char *id = veqdTypeIdFromRepId(ev, name, VEQD_REPID_SYSTEM_EXCEPTION);
    if (id == nullptr) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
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
    endOrDiscardWrite(t, ev, giopWriteReplyHeader(t, ev, &header) && giopWriteSystemException(t, ev, &body));
    VEQFree(id);
    if (failed(ev))
        shutdownQuietly(t, false);
}

// The completion status of a reply that failed after the method ran, from
// what the method left in the call's Environment.
unsigned long completionOf(Call *call) {
    ScratchEnv scratch;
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
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
    return receiver;
}

// The rest of a Request on a server: the caller's session, the call object
// with its arguments, and the receiver. The transport is released (the
// message read whole) once the arguments are in; *read tells the caller.
void serveRequest(Stream *self, dcomm::Framed &message, Environment *ev, GiopRequestHeader &h, bool *read) {
    VEQDTrans_Transport *t = message.transport();
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    // A caller without names gets the principal that the call keeps for
    // such callers, rather than one made and freed per request.
    // The check works on a copy of the session word: only this
    // connection's reader changes it, while the stream's end, on whichever
    // thread lets its last call go, reads it to free the session.
    boolean nameless = FALSE;
    unsigned long session = sessionWord(s, ev);
    unsigned long checked = session;
    VEQObject *principal =
        failed(ev) ? nullptr : veqsec_verify_session(&checked, &h.requesting_principal, ev, &nameless);
    if (checked != session && !replaceSessionWord(s, session, checked))
        free_session_info(checked);
    if (failed(ev) || (principal == nullptr && !nameless)) {
        veqExceptionFree(ev);
        if (principal != nullptr)
            principal->veqFree();
        DCOMM_RAISE(ev, "NO_PERMISSION", kSessionRefused);
        return;
    }
    unsigned long flags = h.response_expected ? 0 : VEQD_CALL_NO_RESPONSE;
    Call *call = self->get_server_call_object(ev, &h.object_key, h.operation, h.request_id, &h.service_context,
                                              principal, flags);
    if (failed(ev) || call == nullptr) {
        // The call took neither the contexts nor the principal.
        if (principal != nullptr)
            principal->veqFree();
        if (call != nullptr) {
            ScratchEnv scratch;
            self->free_call_object(&scratch.ev, &call);
        }
        if (!failed(ev))
            DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return;
    }
    h.service_context = {0, 0, nullptr};
    if (nameless && !lendNamelessPrincipal(static_cast<CallRI *>(call), ev)) {
        ScratchEnv scratch;
        self->free_call_object(&scratch.ev, &call);
        return;
    }
    static_cast<CallRI *>(call)->get_request(ev, t);
    if (failed(ev)) {
        ScratchEnv scratch;
        self->free_call_object(&scratch.ev, &call);
        return;
    }
    message.endRead(ev);
    *read = true;
    VEQDCallStrm_RequestRcvr *receiver = failed(ev) ? nullptr : requestReceiver(ev);
    if (receiver == nullptr) {
        ScratchEnv scratch;
        self->free_call_object(&scratch.ev, &call);
        return;
    }
    // The call is the receiver's from here on, its answer too: what the
    // receiver raises is not answered a second time.
    ScratchEnv delivered;
    receiver->deliver_request(&delivered.ev, call);
}

// Writes the answer to a LocateRequest, with an Environment of its own;
// a forward carries the profiles given.
void writeLocateReply(VEQDTrans_Transport *t, unsigned long requestId, unsigned long status,
                      const TaggedProfileList *forward = nullptr) {
    ScratchEnv own;
    t->begin_write(&own.ev, GIOP_LOCATE_REPLY);
    if (failed(&own.ev)) {
        shutdownQuietly(t, false);
        return;
    }
    GiopLocateReply reply{requestId, status, {const_cast<char *>(""), {0, 0, nullptr}}};
    if (forward != nullptr)
        reply.forward.profiles = *forward;
    endOrDiscardWrite(t, &own.ev, giopWriteLocateReply(t, &own.ev, &reply));
    if (failed(&own.ev))
        shutdownQuietly(t, false);
}

} // namespace

void handleRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    dcomm::Framed message(t);
    message.beginRead(ev, GIOP_REQUEST);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    GiopRequestHeader h{};
    boolean answerable = FALSE;
    bool read = false;
    if (giopReadRequestHeader(t, message.buffer(true), ev, &h, &gRequest, &answerable)) {
        if (s->call_stream_kind == kServer)
            serveRequest(self, message, ev, h, &read);
        else if (s->call_stream_kind == kAgent)
            agentRequest(self, t, ev, h, &read);
        else
            DCOMM_RAISE(ev, "INTERNAL", kBadData);
    }
    bool respond = answerable && h.response_expected;
    unsigned long requestId = h.request_id;
    giopFreeRequestHeader(&h);
    if (!failed(ev))
        return;
    if (!read) {
        ScratchEnv scratch;
        t->flush_read(&scratch.ev);
        t->end_read(&scratch.ev);
    }
    if (respond)
        writeSystemExceptionReply(t, requestId, ev, VEQD_COMPLETED_NO);
    else
        shutdownQuietly(t, false);
}

void handleCancel(VEQDTrans_Transport *t, Environment *ev) {
    t->begin_read(ev, GIOP_CANCEL_REQUEST);
    if (failed(ev)) {
        shutdownQuietly(t, false);
        return;
    }
    ScratchEnv scratch;
    t->flush_read(&scratch.ev);
    t->end_read(&scratch.ev);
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
        ScratchEnv scratch;
        if (!keyRead)
            t->flush_read(&scratch.ev);
        t->end_read(&scratch.ev);
    }
    unsigned long status = GIOP_UNKNOWN_OBJECT;
    _IDL_SEQUENCE_octet key{keyLength, keyLength, gLocateKey};
    TaggedProfileList forward{0, 0, nullptr};
    if (keyRead && s->call_stream_kind == kServer) {
        ScratchEnv scratch;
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

void sendResponse(Stream *self, Environment *ev, Call *base) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *call = static_cast<CallRI *>(base);
    unsigned long flags = flagsOf(call, ev);
    if ((flags & VEQD_CALL_NO_RESPONSE) != 0) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        shutdownQuietly(s->transport, false);
        return;
    }
    unsigned long id = correlationOf(call, ev);
    if (s->call_stream_kind != kServer || s->transport == nullptr) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
    } else {
        unsigned long status = call->get_reply_status(ev);
        bool writing = false;
        dcomm::Framed message(s->transport);
        if (!failed(ev)) {
            message.beginWrite(ev, GIOP_REPLY);
            writing = !failed(ev);
        }
        GiopReplyHeader h{};
        auto *contexts = static_cast<ServiceContextList *>(call->_get_service_contexts(ev));
        if (contexts != nullptr)
            h.service_context = *contexts;
        h.request_id = id;
        h.reply_status = status - 1;
        if (writing) {
            bool written = giopWriteReplyHeader(s->transport, message.buffer(false), ev, &h);
            if (written)
                call->send_response(ev, s->transport, status);
            endOrDiscardWrite(message, ev, written && !failed(ev));
            // The write has ended: the stream no longer sends from the
            // reply's storage.
            calls::releaseRequestStorage(call);
        }
    }
    if (!failed(ev) || s->transport == nullptr)
        return;
    writeSystemExceptionReply(s->transport, id, ev, completionOf(call));
}

} // namespace iiop
