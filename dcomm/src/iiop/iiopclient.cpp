// A client's side of a GIOP call stream: Requests written and Replies
// matched to the waiting calls, and LocateRequests to an agent with their
// LocateReplies.
#define VEQ_SourceUnit "csiiop"
#include "callstrmiiop.h"

#include "veqsecau.h"

#include <cstring>

namespace iiop {

namespace {

using namespace calls;

// Moves the exception of ev into the locate call's Environment (which
// then owns its value).
void passException(LocateCall *call, Environment *ev) {
    ScratchEnv scratch;
    auto *env = static_cast<Environment *>(call->get_locate_environment(&scratch.ev));
    if (env == nullptr || env == ev)
        return;
    veqExceptionFree(env);
    *env = *ev;
    *ev = Environment{};
}

} // namespace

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
        ScratchEnv scratch;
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
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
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
        ScratchEnv scratch;
        call->Raise(&scratch.ev);
        shutdownQuietly(t, true);
        return;
    }
    call->set_locate_status(ev, status + 1);
    t->end_read(ev);
    call->Raise(ev);
}

void sendRequest(Stream *self, Environment *ev, Call *base) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *call = static_cast<CallRI *>(base);
    if (s->call_stream_kind != kClientToServer) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    auto *table = tableOf(self->get_remote_call_table(ev));
    if (failed(ev) || !CALLS_LOCK(ev, s->stream_mutex))
        return;
    unsigned long id = call->_get_correlation_id(ev);
    if (loadShared(&riOf(self)->is_broken) || table == nullptr || s->transport == nullptr) {
        auto *clientEv = static_cast<Environment *>(call->_get_client_environment(ev));
        if (clientEv != nullptr)
            DCOMM_RAISE(clientEv, "COMM_FAILURE", kBroken);
        call->terminate_call(ev);
        CALLS_UNLOCK(s->stream_mutex);
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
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
        VEQDCallStrm_CallStreamFactory *factory = self->get_call_factory(ev);
        if (factory == nullptr) {
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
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
            DCOMM_RAISE(ev, "NO_PERMISSION", kNoAuthentication);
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
    ScratchEnv scratch;
    call->terminate_call(&scratch.ev);
}

long locateObject(Stream *self, Environment *ev, void *profileArg, void *ior) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *table = tableOf(self->get_locate_call_table(ev));
    if (failed(ev))
        return 0;
    LocateCall *call = self->get_locate_call_object(ev);
    if (call == nullptr)
        return 0;
    call->set_locate_objref(ev, ior);
    call->set_locate_environment(ev, ev);
    unsigned long id = 0;
    bool entered = false;
    if (CALLS_LOCK(ev, s->stream_mutex)) {
        if (table == nullptr || loadShared(&riOf(self)->is_broken) || s->transport == nullptr) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        } else {
            id = self->gen_request_id(ev);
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
    ScratchEnv own;
    if (entered && failed(ev) && CALLS_LOCK(&own.ev, s->stream_mutex)) {
        RemoteCallTable_remove_key(table, id);
        CALLS_UNLOCK(s->stream_mutex);
    }
    call->set_locate_environment(&own.ev, nullptr);
    self->free_locate_call_object(&own.ev, &call);
    return status;
}

} // namespace iiop
