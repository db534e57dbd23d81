// The socket transport's event handlers, called on the thread that runs
// the event loop: connect completion and its timer, message arrival, the
// socket's room for what waits to be sent, the message deadlines and
// shutdown for a connection; connect requests and the back-off after a
// failed accept for a listener. A lost connection is never an exception:
// its receiver gets message kind 25, once, and after that the handler
// touches neither transport nor receiver.
#define VEQ_SourceUnit "tiphandler"
#define VEQDtip_IPTransportHandler_Class_Source
#define VEQDtip_IPListenTransportHandler_Class_Source
#include "tip.h"

#include "giop.h"

#include <cstdio>
#include <initializer_list>

namespace tip {

namespace {

// Asked at every event of a connection: initial-exec, as the kernel's
// thread identifier.
thread_local int tLoopDepth __attribute__((tls_model("initial-exec"))) = 0;

// A transport whose connection has ended watches nothing more: its socket
// would otherwise stay ready, at its end, for every cycle of the loop.
void stopWatching(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    ScratchEnv scratch;
    if (d->read_event != nullptr)
        d->read_event->Unregister(&scratch.ev);
    stopWatchingWrites(t);
    if (d->deadline_timer != nullptr)
        d->deadline_timer->Cancel(&scratch.ev);
    d->deadline_at = 0;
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

// Message 904 of the core's catalog, once for each burst of accepts that
// fail for want of descriptors or memory. A burst ends only after a quiet
// spell: while descriptors come free one by one, single connections are
// taken between failures of the same shortage.
constexpr long kBackOffMessage = 904;
constexpr long kBurstQuietMs = 5000;
// How long a listener is not watched after such a failure: long enough
// that the loop does not spin on a socket that stays ready, short enough
// that connections are taken soon after descriptors come free.
constexpr long kBackOffMs = 100;

enum class AcceptFailure { Passes, BacksOff, EndsListener };

// What a failed accept means for the listener. The listening socket's own
// faults end it, as before; a connection that went away before it was
// taken, or whose own set-up failed, costs nothing more; anything else is
// taken for a shortage that passes (descriptors, buffers, memory), and the
// listener rests a moment. The peer's name counts among the shortages: a
// peer whose address has no name is known by its text, so the lookup fails
// only when the process cannot open what it reads.
AcceptFailure judgeAccept(Environment *ev) {
    static constexpr long kListenerFaults[] = {VEQS_EBADF, VEQS_ENOTSOCK, VEQS_EINVAL, VEQS_EFAULT,
                                               VEQS_EOPNOTSUPP};
    static constexpr long kConnectionGone[] = {VEQS_ECONNABORTED, VEQS_EACCES,      VEQS_ECONNRESET,
                                               VEQS_ENETDOWN,     VEQS_ENETUNREACH, VEQS_EHOSTUNREACH,
                                               VEQS_ENOPROTOOPT,  VEQS_ETIMEDOUT,   VEQS_EINTR};
    static constexpr unsigned long kShortages[] = {kNoMemory, kUnknownHost,
                                                   kNoHostName};
    auto *value = ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev)) : nullptr;
    if (value == nullptr)
        return AcceptFailure::BacksOff;
    if (value->minor <= kSocketErrorBase) {
        for (unsigned long shortage : kShortages)
            if (value->minor == shortage)
                return AcceptFailure::BacksOff;
        return AcceptFailure::Passes;
    }
    long error = static_cast<long>(value->minor - kSocketErrorBase);
    for (long fault : kListenerFaults)
        if (error == fault)
            return AcceptFailure::EndsListener;
    for (long gone : kConnectionGone)
        if (error == gone)
            return AcceptFailure::Passes;
    return AcceptFailure::BacksOff;
}

// The listener stays, unwatched for a moment; the first failure of a burst
// is told, with the minor code of its exception.
void backOff(VEQDtip_IPTransport *listener, Environment *ev) {
    Data *d = dataOf(listener);
    auto *value = ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev)) : nullptr;
    unsigned long minor = value != nullptr ? value->minor : 0;
    ScratchEnv scratch;
    d->read_event->Unregister(&scratch.ev);
    if (!armTimer(listener, nowMs() + kBackOffMs, kTagTimer)) {
        // Without a timer the listener can only be watched on.
        resumeListening(listener);
        return;
    }
    long now = nowMs();
    bool told = d->accept_failed_at != 0 && now - d->accept_failed_at < kBurstQuietMs;
    d->accept_failed_at = now;
    if (told)
        return;
    VEQDTrans_TransportAddress *at = listener->_get_local_address(&scratch.ev);
    char text[VEQD_MSG_BUFSIZE];
    char line[2 * VEQD_MSG_BUFSIZE];
    std::snprintf(line, sizeof line, veqdMsg(kBackOffMessage, text),
                  at != nullptr && at->host != nullptr ? at->host : "", unsigned(at != nullptr ? at->port : 0), minor,
                  kBackOffMs);
    veqdPrintMsg(kBackOffMessage, "%s", line);
}

// The transport's timer: large blocks due are given back, and a message
// overdue either way ends the connection.
void deadlineReached(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    d->deadline_at = 0;
    long now = nowMs();
    giveBackRead(d, now);
    giveBackLarge(d, now);
    if (stateOf(t) != kConnected)
        return;
    long reading = readDeadline(d);
    long sending = sendDeadline(d);
    if ((reading != 0 && reading <= now) || (sending != 0 && sending <= now)) {
        trace(d->trace_flags, kTraceEvents, "Message timed out", t->_get_foreign_address(ev),
              t->_get_local_address(ev));
        connectionLost(t, ev);
        return;
    }
    armDeadlines(t);
}

} // namespace

namespace {

// The library's own handlers hold their transport in their field, which
// is read and cleared as the atomic it is used as.
bool ownHandler(VEQDTrans_TransportHandler *handler) {
    return isExactly(handler, VEQDtip_IPTransportHandlerCClassData.parentMtab) ||
           isExactly(handler, VEQDtip_IPListenTransportHandlerCClassData.parentMtab);
}

} // namespace

VEQDTrans_Transport *servedBy(VEQDTrans_TransportHandler *handler) {
    if (ownHandler(handler))
        return __atomic_load_n(&VEQDTrans_TransportHandlerGetData(handler)->trans_object, __ATOMIC_ACQUIRE);
    ScratchEnv scratch;
    return handler->_get_trans_object(&scratch.ev);
}

void stopServing(VEQDTrans_TransportHandler *handler) {
    if (ownHandler(handler)) {
        __atomic_store_n(&VEQDTrans_TransportHandlerGetData(handler)->trans_object,
                         static_cast<VEQDTrans_Transport *>(nullptr), __ATOMIC_RELEASE);
        return;
    }
    ScratchEnv scratch;
    handler->_set_trans_object(&scratch.ev, nullptr);
}

LoopScope::LoopScope() {
    ++tLoopDepth;
}

LoopScope::~LoopScope() {
    --tLoopDepth;
}

bool onLoopThread() {
    return tLoopDepth > 0;
}

boolean deliver(VEQDtip_IPTransport *t, Environment *ev, VEQDTrans_Transport *subject, octet kind) {
    VEQDTrans_MessageRcvr *rcvr = ownClass(t) ? VEQDTrans_TransportGetData(t)->msg_rcvr : t->_get_msg_rcvr(ev);
    return rcvr != nullptr ? rcvr->receive_message(ev, subject, kind) : TRUE;
}

void connectionLost(VEQDtip_IPTransport *t, Environment *ev) {
    stopWatching(t);
    if (stateOf(t) == kBroken)
        return;
    setState(t, kBroken);
    veqdExceptionFree(ev);
    deliver(t, ev, t, GIOP_CONNECTION_LOST);
}

bool armTimer(VEQDtip_IPTransport *t, long at, long tag) {
    Data *d = dataOf(t);
    ScratchEnv scratch;
    if (d->deadline_timer == nullptr) {
        auto *timer = TIP_MAKE(VEQDTimerEvent);
        if (timer == nullptr)
            return false;
        auto *timerEv = static_cast<Environment *>(d->deadline_ev);
        timer->RegisterHandlerObject(timerEv, t->_get_transHandler(&scratch.ev), tag);
        if (failed(timerEv)) {
            veqdExceptionFree(timerEv);
            release(timer);
            return false;
        }
        d->deadline_timer = timer;
    }
    if (d->deadline_at != 0 && d->deadline_at <= at)
        return true;
    long wait = at - nowMs();
    d->deadline_timer->SetInterval(&scratch.ev, wait > 0 ? wait : 1, TRUE);
    d->deadline_at = at;
    return true;
}

void armDeadlines(VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    long at = 0;
    for (long due : {readDeadline(d), sendDeadline(d), readGiveBackAt(d), largeGiveBackAt(d)})
        if (due != 0 && (at == 0 || due < at))
            at = due;
    if (at != 0)
        armTimer(t, at, kTagDeadline);
}

void resumeListening(VEQDtip_IPTransport *listener) {
    Data *d = dataOf(listener);
    d->deadline_at = 0;
    ScratchEnv scratch;
    auto *readEv = static_cast<Environment *>(d->read_event_ev);
    d->read_event->RegisterHandlerObject(readEv, listener->_get_transHandler(&scratch.ev), kTagRead);
    veqdExceptionFree(readEv);
}

// The event's Environment is the one connect registered the write event
// with and reads on its own thread: the handler reports into one of its
// own, and the outcome reaches connect as the state it leaves, which the
// waitpoint's raise publishes. connect raises the caller's failure itself.
void connectCompleted(VEQDtip_IPTransport *t, Environment *) {
    if (stateOf(t) != kConnecting)
        return;
    Data *d = dataOf(t);
    ScratchEnv own;
    bool ok = learnEndPoints(t, d, &own.ev);
    if (ok) {
        d->write_event->Unregister(&own.ev);
        auto *readEv = static_cast<Environment *>(d->read_event_ev);
        d->read_event->RegisterHandlerObject(readEv, t->_get_transHandler(&own.ev), kTagRead);
        ok = !failed(readEv);
    }
    // Traced first: once raised, connect may let a failed transport go.
    trace(d->trace_flags, kTraceEvents, "Connection accepted", t->_get_local_address(&own.ev),
          t->_get_foreign_address(&own.ev));
    t->post_connection_accepted(&own.ev, ok ? kConnected : kBroken);
}

void connectTimedOut(VEQDtip_IPTransport *t, Environment *ev) {
    if (stateOf(t) != kConnecting)
        return;
    trace(dataOf(t)->trace_flags, kTraceEvents, "Connection timed out", nullptr, nullptr);
    t->post_connection_accepted(ev, kTimedOut);
}

void shutdownRaised(VEQDtip_IPTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    trace(d->trace_flags, kTraceEvents, "Shutdown event raised", nullptr, nullptr);
    if (stateOf(t) == kBroken)
        return;
    if (!flagOf(d->is_shutdown)) {
        readToEnd(t, ev);
        return;
    }
    stopWatching(t);
    setState(t, kBroken);
    deliver(t, ev, t, GIOP_CONNECTION_LOST);
}

} // namespace tip

VEQ_Scope void VEQLINK VEQDtip_IPTransportHandlerHandleEvent(VEQDtip_IPTransportHandler *veqSelf,
                                                             Environment *ev, long tag) {
    VEQDtip_IPTransportHandlerMethodDebug("VEQDtip_IPTransportHandler", "HandleEvent");
    tip::LoopScope loop;
    // The event's Environment is also the one its registration reported
    // into, which connect may still be reading on its own thread: left
    // untouched unless it holds something to clear.
    if (ev->_major != NO_EXCEPTION)
        veqdExceptionFree(ev);
    auto *t = static_cast<VEQDtip_IPTransport *>(tip::servedBy(veqSelf));
    if (t == nullptr)
        return;
    switch (tag) {
    case tip::kTagWrite:
        // The write event tells first that a connect completed, then that
        // the socket takes what waits to be sent.
        if (tip::stateOf(t) == tip::kConnected)
            tip::sendQueued(t, ev);
        else
            tip::connectCompleted(t, ev);
        break;
    case tip::kTagTimer:
        tip::connectTimedOut(t, ev);
        break;
    case tip::kTagShutdown:
        tip::shutdownRaised(t, ev);
        break;
    case tip::kTagDeadline:
        tip::deadlineReached(t, ev);
        break;
    default:
        tip::messageArrived(t, ev);
        break;
    }
}

// An accepted connection is told to the listener's receiver as kind 23
// with its new transport. A failed accept is told as kind 25 without a
// transport only when the listening socket itself failed: descriptors or
// memory running out, or a connection that went before it was taken, pass,
// and the listener goes on (after a short rest for a shortage).
VEQ_Scope void VEQLINK VEQDtip_IPListenTransportHandlerHandleEvent(VEQDtip_IPListenTransportHandler *veqSelf,
                                                                   Environment *ev, long tag) {
    VEQDtip_IPListenTransportHandlerMethodDebug("VEQDtip_IPListenTransportHandler", "HandleEvent");
    tip::LoopScope loop;
    veqdExceptionFree(ev);
    auto *listener = static_cast<VEQDtip_IPTransport *>(tip::servedBy(veqSelf));
    VEQDTrans_TransportFactory *factory = veqSelf->_get_transFactory(ev);
    if (listener == nullptr || factory == nullptr)
        return;
    if (tag == tip::kTagTimer) {
        tip::resumeListening(listener);
        return;
    }
    tip::trace(veqSelf->_get_trace_flags(ev), tip::kTraceEvents, "Connect request arrived", nullptr, nullptr);
    VEQDTrans_Transport *accepted = factory->create_accept(ev, 0, tip::dataOf(listener)->sockid);
    if (accepted == reinterpret_cast<VEQDTrans_Transport *>(tip::kNothingPending)) {
        veqdExceptionFree(ev);
        return;
    }
    if (accepted == nullptr) {
        tip::AcceptFailure judged = tip::judgeAccept(ev);
        if (judged == tip::AcceptFailure::BacksOff)
            tip::backOff(listener, ev);
        veqdExceptionFree(ev);
        if (judged != tip::AcceptFailure::EndsListener)
            return;
    }
    VEQDTrans_MessageRcvr *rcvr = listener->_get_msg_rcvr(ev);
    if (rcvr == nullptr) {
        tip::release(accepted);
        return;
    }
    rcvr->receive_message(ev, accepted,
                          accepted != nullptr ? tip::kKindAccepted : octet(GIOP_CONNECTION_LOST));
}
