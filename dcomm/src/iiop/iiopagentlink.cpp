// A server's link to its location agent: the server registered and
// unregistered over it, and the agent's answer to a registration.
#define VEQ_SourceUnit "csiiop"
#include "callstrmiiop.h"

#include <cstring>

namespace iiop {

namespace {

using namespace calls;

// Takes the transport from the stream under its mutex and destroys it,
// which delivers nothing more to the stream.
void dropTransport(StreamData *s) {
    ScratchEnv scratch;
    bool locked = CALLS_LOCK(&scratch.ev, s->stream_mutex);
    VEQDTrans_Transport *gone = s->transport;
    s->transport = nullptr;
    if (locked)
        CALLS_UNLOCK(s->stream_mutex);
    calls::release(gone);
}

// Writes the RegisterServer message of the server's id and profile, with
// the listening profiles of every protocol of the process.
void writeRegisterServer(VEQDTrans_Transport *t, Environment *ev, unsigned long id, char *serverId,
                         const TaggedProfile *profile) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr = orb != nullptr ? static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(ev)) : nullptr;
    if (mgr == nullptr) {
        if (!failed(ev))
            DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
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
    endOrDiscardWrite(t, ev, !failed(ev));
}

} // namespace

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

void registerImpl(Stream *self, Environment *ev, ImplementationDef *impl, void *profileArg) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *table = tableOf(self->get_locate_call_table(ev));
    LocateCall *call = failed(ev) ? nullptr : self->get_locate_call_object(ev);
    unsigned long id = 0;
    bool entered = false;
    // Its handlers report into the call's own Environment, as a locate's.
    ScratchEnv answer;
    if (call != nullptr) {
        call->set_locate_environment(ev, &answer.ev);
        if (CALLS_LOCK(ev, s->stream_mutex)) {
            if (s->transport == nullptr)
                DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
            else if (table == nullptr || loadShared(&riOf(self)->is_broken))
                dcomm::raise(ev, "INITIALIZE", kAgentLost, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
            else {
                id = self->gen_request_id(ev);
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
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        }
    }
    if (entered && !failed(ev)) {
        TaggedProfile none{};
        writeRegisterServer(s->transport, ev, id, serverId, profile != nullptr ? profile : &none);
    }
    VEQFree(serverId);
    if (entered && !failed(ev))
        call->Wait(ev);
    if (call != nullptr)
        settleLocateCall(s, ev, call, entered, id, &answer.ev);
    if (call != nullptr && !failed(ev)) {
        // The agent's result + 1: -1 it could not answer, 0 it refused.
        unsigned long status = call->get_locate_status(ev);
        if (status == 0)
            DCOMM_RAISE(ev, "INITIALIZE", kAgentLost);
        else if (status == 1)
            DCOMM_RAISE(ev, "INITIALIZE", kStartFailed);
    }
    ScratchEnv own;
    if (call != nullptr) {
        call->set_locate_environment(&own.ev, nullptr);
        self->free_locate_call_object(&own.ev, &call);
    }
    // A server the agent does not know as registered keeps no connection
    // to it.
    if (failed(ev))
        dropTransport(s);
}

void unregisterImpl(Stream *self, Environment *ev, ImplementationDef *impl, void *tag) {
    StreamData *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(self);
    if (!loadShared(&riOf(self)->is_broken)) {
        if (s->transport == nullptr) {
            DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        } else {
            char *id = impl != nullptr ? impl->_get_impl_id(ev) : nullptr;
            GiopUnregisterServer message{0, id, tag != nullptr ? *static_cast<unsigned long *>(tag) : 0};
            s->transport->begin_write(ev, GIOP_UNREGISTER_SERVER);
            if (!failed(ev))
                endOrDiscardWrite(s->transport, ev, giopWriteUnregisterServer(s->transport, ev, &message));
            VEQFree(id);
        }
    }
    dropTransport(s);
}

} // namespace iiop
