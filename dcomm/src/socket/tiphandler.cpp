// The socket transport's event handlers, called on the thread that runs
// the event loop: connect completion and its timer, message arrival and
// shutdown for a connection, connect requests for a listener. A lost
// connection is never an exception: its receiver gets message kind 25,
// once, and after that the handler touches neither transport nor receiver.
#define VEQ_SourceUnit "tiphandler"
#define VEQDtip_IPTransportHandler_Class_Source
#define VEQDtip_IPListenTransportHandler_Class_Source
#include "tip.h"

#include "giop.h"

namespace tip {

namespace {

// The receiver's answer does not matter here: nothing follows the call.
void deliver(VEQDtip_IPTransport *t, Environment *ev, VEQDTrans_Transport *subject, octet kind) {
    VEQDTrans_MessageRcvr *rcvr = t->_get_msg_rcvr(ev);
    if (rcvr != nullptr)
        rcvr->receive_message(ev, subject, kind);
}

// A transport whose connection has ended stops reading: its socket would
// otherwise stay ready, at its end, for every cycle of the loop.
void stopReading(Data *d) {
    ScratchEnv scratch;
    if (d->read_event != nullptr)
        d->read_event->Unregister(&scratch.ev);
}

void connectionLost(VEQDtip_IPTransport *t, Environment *ev) {
    stopReading(dataOf(t));
    if (stateOf(t) == kBroken)
        return;
    setState(t, kBroken);
    veqdExceptionFree(ev);
    deliver(t, ev, t, GIOP_CONNECTION_LOST);
}

// The names and ports of both ends once the connection stands.
bool learnEndPoints(VEQDtip_IPTransport *t, Data *d, Environment *ev) {
    auto *local = static_cast<VEQSSockAddrIn *>(d->local_sockaddr);
    auto *foreign = static_cast<VEQSSockAddrIn *>(d->foreign_sockaddr);
    long length = sizeof(VEQSSockAddrIn);
    if (d->socket_obj->getsockname(ev, d->sockid, local, &length) != 0) {
        TIP_FAIL_SOCKET(ev, d->socket_obj, "_veqsGetsockname");
        return false;
    }
    length = sizeof(VEQSSockAddrIn);
    if (d->socket_obj->getpeername(ev, d->sockid, foreign, &length) != 0) {
        TIP_FAIL_SOCKET(ev, d->socket_obj, "_veqsGetpeername");
        return false;
    }
    bool named = namesEndPoints(d->trace_flags);
    char *localName = nameOf(ev, d->socket_obj, local, named);
    if (localName == nullptr)
        return false;
    VEQDTrans_TransportAddress *localAddress = adoptAddress(ev, localName, portOf(local));
    if (localAddress == nullptr)
        return false;
    freeAddress(t->_get_local_address(ev));
    t->_set_local_address(ev, localAddress);
    char *foreignName = nameOf(ev, d->socket_obj, foreign, named);
    if (foreignName == nullptr)
        return false;
    VEQDTrans_TransportAddress *foreignAddress = t->_get_foreign_address(ev);
    VEQFree(foreignAddress->host);
    foreignAddress->host = foreignName;
    foreignAddress->port = portOf(foreign);
    return true;
}

} // namespace

void connectCompleted(VEQDtip_IPTransport *t, Environment *ev) {
    if (stateOf(t) != kConnecting)
        return;
    Data *d = dataOf(t);
    bool ok = learnEndPoints(t, d, ev);
    if (ok) {
        d->write_event->Unregister(ev);
        auto *readEv = static_cast<Environment *>(d->read_event_ev);
        d->read_event->RegisterHandlerObject(readEv, t->_get_transHandler(ev), kTagRead);
        ok = !failed(readEv);
    }
    t->post_connection_accepted(ev, ok ? kConnected : kBroken);
    trace(d->trace_flags, kTraceEvents, "Connection accepted", t->_get_local_address(ev),
          t->_get_foreign_address(ev));
}

void connectTimedOut(VEQDtip_IPTransport *t, Environment *ev) {
    if (stateOf(t) != kConnecting)
        return;
    t->post_connection_accepted(ev, kTimedOut);
    trace(dataOf(t)->trace_flags, kTraceEvents, "Connection timed out", nullptr, nullptr);
}

void shutdownRaised(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    trace(d->trace_flags, kTraceEvents, "Shutdown event raised", nullptr, nullptr);
    if (stateOf(t) == kBroken)
        return;
    stopReading(d);
    setState(t, kBroken);
    deliver(t, ev, t, GIOP_CONNECTION_LOST);
}

// The header is taken as far as it has arrived and kept until its twelve
// bytes are in, so a peer that stalls part-way through one costs one call,
// not one per cycle of the loop. A header the connection cannot go on
// after, or one that announces more than a peer may make this process
// hold, ends the connection.
void messageArrived(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    trace(d->trace_flags, kTraceEvents, "Message arrived", t->_get_foreign_address(ev),
          t->_get_local_address(ev));
    long noted = stateOf(t);
    long got =
        d->socket_obj->recv(ev, d->sockid, d->header + d->header_count, kHeaderSize - d->header_count, 0);
    if (got < 0 && d->socket_obj->lastError(ev) == VEQS_EWOULDBLOCK)
        return;
    if (got <= 0) {
        if ((d->trace_flags & kTraceEvents) != 0)
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        connectionLost(t, ev);
        return;
    }
    d->header_count += got;
    if (d->header_count < kHeaderSize)
        return;
    d->header_count = 0;
    GiopHeader header;
    if (!giopReadHeader(d->header, FALSE, &header) || header.size > kLargestBody) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        connectionLost(t, ev);
        return;
    }
    if (d->byte_swap == kOrderUnknown)
        d->byte_swap = header.byte_order == 1 ? kPeerLittleEndian : kPeerBigEndian;
    d->message_size = static_cast<long>(header.size) + kHeaderSize;
    if (noted == kConnected)
        deliver(t, ev, t, header.kind);
}

} // namespace tip

VEQ_Scope void VEQLINK VEQDtip_IPTransportHandlerHandleEvent(VEQDtip_IPTransportHandler *veqSelf,
                                                             Environment *ev, long tag) {
    VEQDtip_IPTransportHandlerMethodDebug("VEQDtip_IPTransportHandler", "HandleEvent");
    // The event's Environment is also the one its registration reported
    // into, which connect may still be reading on its own thread: left
    // untouched unless it holds something to clear.
    if (ev->_major != NO_EXCEPTION)
        veqdExceptionFree(ev);
    auto *t = static_cast<VEQDtip_IPTransport *>(veqSelf->_get_trans_object(ev));
    if (t == nullptr)
        return;
    switch (tag) {
    case tip::kTagWrite:
        tip::connectCompleted(t, ev);
        break;
    case tip::kTagTimer:
        tip::connectTimedOut(t, ev);
        break;
    case tip::kTagShutdown:
        tip::shutdownRaised(t, ev);
        break;
    default:
        tip::messageArrived(t, ev);
        break;
    }
}

// A failed accept is told to the listener's receiver as kind 25 without a
// transport; an accepted connection as kind 23 with its new transport.
VEQ_Scope void VEQLINK VEQDtip_IPListenTransportHandlerHandleEvent(VEQDtip_IPListenTransportHandler *veqSelf,
                                                                   Environment *ev, long tag) {
    VEQDtip_IPListenTransportHandlerMethodDebug("VEQDtip_IPListenTransportHandler", "HandleEvent");
    veqdExceptionFree(ev);
    auto *listener = static_cast<VEQDtip_IPTransport *>(veqSelf->_get_trans_object(ev));
    VEQDTrans_TransportFactory *factory = veqSelf->_get_transFactory(ev);
    if (listener == nullptr || factory == nullptr)
        return;
    tip::trace(veqSelf->_get_trace_flags(ev), tip::kTraceEvents, "Connect request arrived", nullptr, nullptr);
    VEQDTrans_Transport *accepted = factory->create_accept(ev, 0, tip::dataOf(listener)->sockid);
    veqdExceptionFree(ev);
    if (accepted == reinterpret_cast<VEQDTrans_Transport *>(tip::kNothingPending))
        return;
    VEQDTrans_MessageRcvr *rcvr = listener->_get_msg_rcvr(ev);
    if (rcvr == nullptr) {
        tip::release(accepted);
        return;
    }
    rcvr->receive_message(ev, accepted,
                          accepted != nullptr ? tip::kKindAccepted : octet(GIOP_CONNECTION_LOST));
}
