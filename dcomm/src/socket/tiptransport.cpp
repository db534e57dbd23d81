// VEQDtip::IPTransport, the transport of one socket: its life, its typed
// reads and writes (through its two encapsulations, so items align from
// the message header and widen or narrow as the encapsulation's do), the
// connect with its timer and waitpoint, and the marshalled form of an
// address. Framing, receiving, sending and the handler's work live in
// tipframing.cpp, tipreceive.cpp, tipsend.cpp and tiphandler.cpp.
#define VEQ_SourceUnit "tiptransport"
#define VEQDtip_IPTransport_Class_Source
#define VEQDtip_TCPIPTransport_Class_Source
#define VEQDtip_IPXIPTransport_Class_Source
#define VEQDtip_NBIPTransport_Class_Source
#include "tip.h"

#include <cstring>
#include <initializer_list>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

using namespace tip;

Environment *newEnvironment() {
    return static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
}

// The buffers exist for every transport but a listener, which carries no
// messages.
VEQDTrans_Encapsulation *writer(VEQDtip_IPTransport *t, Environment *ev) {
    VEQDTrans_Encapsulation *enc = dataOf(t)->write_encap_obj;
    if (enc == nullptr)
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    return enc;
}

VEQDTrans_Encapsulation *reader(VEQDtip_IPTransport *t, Environment *ev) {
    VEQDTrans_Encapsulation *enc = dataOf(t)->read_encap_obj;
    if (enc == nullptr)
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
    return enc;
}

// A socket still watched for writing after a connect that did not succeed
// would stay ready, with its error, for every cycle of the loop.
void stopWatchingConnect(Data *d) {
    ScratchEnv scratch;
    d->write_event->Unregister(&scratch.ev);
}

} // namespace

// Builds a transport with no socket yet: the parent Transport is initialized first, then the
// fields. The sockid of -1 is what the destructor checks before closing, and the byte order stays
// unknown until a message sets it. Each event gets its own environment here so that its
// registrations report failures apart from any caller's.
VEQ_Scope void VEQLINK VEQDtip_IPTransportveqDefaultInit(VEQDtip_IPTransport *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    // veqThis is set by this begin macro; every field access below relies on it.
    VEQDtip_IPTransport_BeginInitializer_veqDefaultInit;
    VEQDtip_IPTransport_Init_VEQDTrans_Transport_veqDefaultInit(veqSelf, ctrl);
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "veqDefaultInit");
    // The initializer takes no Environment, so the setter's failures land in a scratch one and are
    // dropped.
    ScratchEnv scratch;
    veqSelf->_set_blocking_on(&scratch.ev, TRUE);
    veqThis->byte_swap = kOrderUnknown;
    veqThis->sockid = -1;
    veqThis->read_event_ev = newEnvironment();
    veqThis->write_event_ev = newEnvironment();
    veqThis->shutdown_event_ev = newEnvironment();
    veqThis->deadline_ev = newEnvironment();
    veqThis->send_queue = newSendQueue();
    // Both mutexes are created the same way; the first failure stops the loop, and the read_lock
    // is then never created.
    for (veqMutexSem *mutex : {&veqThis->lock, &veqThis->read_lock}) {
        int error = VEQCreateMutexSem(mutex);
        // The mutex is zeroed on failure because the destructor skips any mutex that reads 0.
        if (error != 0) {
            *mutex = 0;
            // The failure is raised with a null environment, as no caller environment reaches an
            // initializer.
            DCOMM_RAISE(nullptr, "INTERNAL", veqdMapSysError(error));
            return;
        }
        traceMutex("Creating CS Mutex", *mutex, VEQ_SourceUnit, __LINE__);
    }
}

// Tears down in dependency order: the handler stops serving, then the events, timer, handler and
// waitpoint are released, then the mutexes go. After that the socket closes and the addresses,
// encapsulations, buffers and send queue are freed. The per-event environments go last, after the
// events registered with them are released.
VEQ_Scope void VEQLINK VEQDtip_IPTransportveqDestruct(VEQDtip_IPTransport *veqSelf, octet doFree,
                                                      veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    Data *veqThis;
    VEQDtip_IPTransport_BeginDestructor;
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "veqDestruct");
    ScratchEnv scratch;
    Environment *ev = &scratch.ev;
    // The events leave the loop before their socket closes; an event the
    // loop runs before its own leaves finds no transport to serve.
    VEQDTrans_TransportHandler *handler = veqSelf->_get_transHandler(ev);
    // A transport that never got a handler has nothing to stop.
    if (handler != nullptr)
        stopServing(handler);
    release(veqThis->write_event);
    release(veqThis->read_event);
    release(veqThis->shutdown_event);
    release(veqThis->deadline_timer);
    release(handler);
    // Cleared after the release so the getter no longer hands out the released handler.
    veqSelf->_set_transHandler(ev, nullptr);
    release(veqThis->wp);
    for (veqMutexSem *mutex : {&veqThis->lock, &veqThis->read_lock}) {
        if (*mutex == 0)
            continue;
        traceMutex("Destroying CS Mutex", *mutex, VEQ_SourceUnit, __LINE__);
        VEQDestroyMutexSem(*mutex);
        *mutex = 0;
    }
    // A socket is closed only if one was opened (sockid not -1) and a socket object exists to
    // close it with.
    if (veqThis->sockid >= 0 && veqThis->socket_obj != nullptr)
        veqThis->socket_obj->close(ev, veqThis->sockid);
    veqThis->sockid = -1;
    // freeAddress frees the host text too, and it ignores a null address, so a transport that
    // never got an address passes through.
    freeAddress(veqSelf->_get_local_address(ev));
    freeAddress(veqSelf->_get_foreign_address(ev));
    veqSelf->_set_local_address(ev, nullptr);
    veqSelf->_set_foreign_address(ev, nullptr);
    VEQFree(veqThis->local_sockaddr);
    VEQFree(veqThis->foreign_sockaddr);
    // Every freed pointer is nulled so nothing later in teardown can use or free it again.
    veqThis->local_sockaddr = veqThis->foreign_sockaddr = nullptr;
    release(veqThis->read_encap_obj);
    release(veqThis->write_encap_obj);
    dropGathered(veqThis);
    VEQFree(veqThis->write_buffer);
    VEQFree(veqThis->spare_block);
    veqThis->write_buffer = veqThis->spare_block = nullptr;
    freeSendQueue(veqThis->send_queue);
    veqThis->send_queue = nullptr;
    freeEnvironment(veqThis->read_event_ev);
    freeEnvironment(veqThis->write_event_ev);
    freeEnvironment(veqThis->shutdown_event_ev);
    freeEnvironment(veqThis->deadline_ev);
    veqThis->read_event_ev = veqThis->write_event_ev = veqThis->shutdown_event_ev = veqThis->deadline_ev = nullptr;
    VEQDtip_IPTransport_EndDestructor;
}

// Each generated method only forwards to the encapsulation, which does alignment and byte order.
// When writer or reader finds no encapsulation it has already raised COMM_FAILURE, and the
// elements are neither written nor filled.
#define TIP_ARRAY_OPS(name, type)                                                                            \
    VEQ_Scope void VEQLINK VEQDtip_IPTransportwrite_##name(VEQDtip_IPTransport *veqSelf, Environment *ev,    \
                                                           type *elements, unsigned long count) {            \
        VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "write_" #name);                               \
        if (VEQDTrans_Encapsulation *enc = writer(veqSelf, ev))                                              \
            enc->write_##name(ev, elements, count);                                                          \
    }                                                                                                        \
    VEQ_Scope void VEQLINK VEQDtip_IPTransportread_##name(VEQDtip_IPTransport *veqSelf, Environment *ev,     \
                                                          type *elements, unsigned long count) {             \
        VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "read_" #name);                                \
        if (VEQDTrans_Encapsulation *enc = reader(veqSelf, ev))                                              \
            enc->read_##name(ev, elements, count);                                                           \
    }

// One read and write pair for each basic type the encapsulation handles in arrays.
TIP_ARRAY_OPS(chars, char)
TIP_ARRAY_OPS(octets, octet)
TIP_ARRAY_OPS(shorts, short)
TIP_ARRAY_OPS(longs, long)
TIP_ARRAY_OPS(ushorts, unsigned short)
TIP_ARRAY_OPS(ulongs, unsigned long)
TIP_ARRAY_OPS(booleans, boolean)
TIP_ARRAY_OPS(floats, float)
TIP_ARRAY_OPS(doubles, double)

#define TIP_VALUE_OPS(name, type)                                                                            \
    VEQ_Scope void VEQLINK VEQDtip_IPTransportwrite_##name(VEQDtip_IPTransport *veqSelf, Environment *ev,    \
                                                           type item) {                                      \
        VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "write_" #name);                               \
        if (VEQDTrans_Encapsulation *enc = writer(veqSelf, ev))                                              \
            enc->write_##name(ev, item);                                                                     \
    }                                                                                                        \
    VEQ_Scope type VEQLINK VEQDtip_IPTransportread_##name(VEQDtip_IPTransport *veqSelf, Environment *ev) {   \
        VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "read_" #name);                                \
        VEQDTrans_Encapsulation *enc = reader(veqSelf, ev);                                                  \
        return enc != nullptr ? enc->read_##name(ev) : static_cast<type>(0);                                 \
    }

TIP_VALUE_OPS(char, char)
TIP_VALUE_OPS(octet, octet)
TIP_VALUE_OPS(short, short)
TIP_VALUE_OPS(long, long)
TIP_VALUE_OPS(unsigned_short, unsigned short)
TIP_VALUE_OPS(unsigned_long, unsigned long)
TIP_VALUE_OPS(boolean, boolean)
TIP_VALUE_OPS(float, float)
TIP_VALUE_OPS(double, double)

VEQ_Scope void VEQLINK VEQDtip_IPTransportwrite_string(VEQDtip_IPTransport *veqSelf, Environment *ev,
                                                       string item) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "write_string");
    // When mayWriteText refuses, the method returns before the write encapsulation is even looked
    // up, so nothing is written.
    if (!mayWriteText(veqSelf, ev))
        return;
    if (VEQDTrans_Encapsulation *enc = writer(veqSelf, ev))
        enc->write_string(ev, item);
}

// The encapsulation checks the length against what the message holds
// before it takes memory for the text, and terminates the text.
VEQ_Scope string VEQLINK VEQDtip_IPTransportread_string(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "read_string");
    VEQDTrans_Encapsulation *enc = reader(veqSelf, ev);
    // With no read encapsulation the caller gets nullptr, with COMM_FAILURE already in ev.
    return enc != nullptr ? enc->read_string(ev) : nullptr;
}

// A send that could not finish on a transport that does not block is not
// taken up again.
VEQ_Scope void VEQLINK VEQDtip_IPTransportcontinue_streamio(VEQDtip_IPTransport *, Environment *) {
    // Does nothing beyond the debug trace.
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "continue_streamio");
}

// This method and the five below only trace the call and hand it on, with their arguments
// unchanged, to the framing functions of the same name.
VEQ_Scope void VEQLINK VEQDtip_IPTransportbegin_read(VEQDtip_IPTransport *veqSelf, Environment *ev,
                                                     octet kind) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "begin_read");
    beginRead(veqSelf, ev, kind);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportend_read(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "end_read");
    endRead(veqSelf, ev);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportbegin_write(VEQDtip_IPTransport *veqSelf, Environment *ev,
                                                      octet kind) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "begin_write");
    beginWrite(veqSelf, ev, kind);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportend_write(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "end_write");
    endWrite(veqSelf, ev);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportflush_read(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "flush_read");
    flushRead(veqSelf, ev);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportflush_write(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "flush_write");
    flushWrite(veqSelf, ev);
}

// Returns once the connection stands, failed or timed out: the handler
// raises the waitpoint when the socket becomes writable, the timer after
// the receive wait.
VEQ_Scope void VEQLINK VEQDtip_IPTransportconnect(VEQDtip_IPTransport *veqSelf, Environment *ev,
                                                  VEQDTrans_MessageRcvr *rcvr) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "connect");
    Data *d = dataOf(veqSelf);
    // Only an outgoing transport may connect; any other kind gets COMM_FAILURE with kBadData and
    // nothing is touched.
    if (d->transport_type != kOutgoing) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return;
    }
    // The receiver is set first, since once the read event is registered the handler can deliver
    // messages at any time.
    veqSelf->_set_msg_rcvr(ev, rcvr);
    VEQDTrans_TransportHandler *handler = veqSelf->_get_transHandler(ev);
    // The timer's calls report into their own environment, so a timer failure never lands in ev;
    // that environment is freed at the end.
    Environment *timerEv = newEnvironment();
    auto *timer = TIP_MAKE(VEQDTimerEvent);
    // If either allocation fails, whatever was made is given back and NO_MEMORY is raised before
    // any socket call.
    if (timerEv == nullptr || timer == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        release(timer);
        VEQFree(timerEv);
        return;
    }
    // rtimeout is multiplied by 1000, so an rtimeout of 30 gives an interval of 30000.
    timer->SetInterval(timerEv, d->rtimeout * 1000, FALSE);
    // The timer's firing reaches the handler under kTagTimer, which lets the handler tell a
    // timeout from the write readiness tagged kTagWrite.
    timer->RegisterHandlerObject(timerEv, handler, kTagTimer);
    timer->Start(timerEv);
    // If the timer could not be set up, no connect is tried; the state is then never kConnected,
    // so the check at the end raises kCallFailed.
    if (!failed(timerEv)) {
        setState(veqSelf, kConnecting);
        // A connect that succeeds at once needs no write watch: only reads are watched from here
        // on.
        if (d->socket_obj->connect(ev, d->sockid, d->foreign_sockaddr, sizeof(VEQSSockAddrIn)) == 0) {
            setState(veqSelf, kConnected);
            d->write_event->Unregister(ev);
            auto *readEv = static_cast<Environment *>(d->read_event_ev);
            d->read_event->RegisterHandlerObject(readEv, handler, kTagRead);
            // A read registration that failed leaves the connection unusable, so the state becomes
            // broken and the check at the end raises.
            if (failed(readEv))
                setState(veqSelf, tip::kBroken);
        } else {
            long error = d->socket_obj->lastError(ev);
            if (error == VEQS_EINPROGRESS || error == VEQS_EWOULDBLOCK) {
                // Watched from now on only: before the call the socket reads
                // as writable without being connected, and a handler on
                // another thread would take that for the connect's end.
                auto *writeEv = static_cast<Environment *>(d->write_event_ev);
                d->write_event->RegisterHandlerObject(writeEv, handler, kTagWrite);
                if (!failed(writeEv)) {
                    // Blocks until the handler or the timer raises the waitpoint. Reset rearms it
                    // so that a later wait blocks again instead of passing at once.
                    d->wp->Wait(ev);
                    d->wp->Reset(ev);
                }
            } else {
                // Any other connect error breaks the connection right away, with no wait.
                setState(veqSelf, tip::kBroken);
            }
        }
    }
    // The timer is cancelled and unregistered on every path before its release, so it cannot fire
    // into the handler after connect returns.
    timer->Cancel(timerEv);
    timer->Unregister(timerEv);
    release(timer);
    freeEnvironment(timerEv);
    // A state left at kConnecting means the wait ended without the connection being set, and it is
    // counted as broken. Every outcome other than kConnected stops the write watch and raises
    // COMM_FAILURE with kCallFailed.
    if (stateOf(veqSelf) != kConnected) {
        if (stateOf(veqSelf) == kConnecting)
            setState(veqSelf, tip::kBroken);
        stopWatchingConnect(d);
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
    }
}

namespace tip {

namespace {

bool anyInterfaceHas(unsigned int address) {
    if ((ntohl(address) >> 24) == 127)
        return true;
    ifaddrs *all = nullptr;
    // If the interfaces cannot be listed, the peer is reported as not local.
    if (getifaddrs(&all) != 0)
        return false;
    bool found = false;
    // Only IPv4 entries are compared, both sides in network order, and the loop stops at the first
    // match.
    for (ifaddrs *i = all; i != nullptr && !found; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == address;
    freeifaddrs(all);
    return found;
}

} // namespace

// A plain, non-const function pointer, so assigning it changes how peer_is_local decides; it
// starts as anyInterfaceHas.
bool (*hostOwnsAddress)(unsigned int address) = anyInterfaceHas;

} // namespace tip

// Judged by the numeric address the socket reports for its peer: a name
// the peer's address resolves to proves nothing.
VEQ_Scope boolean VEQLINK VEQDtip_IPTransportpeer_is_local(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "peer_is_local");
    Data *d = dataOf(veqSelf);
    // A transport without a socket has no peer and reports FALSE.
    if (d->sockid < 0 || d->socket_obj == nullptr)
        return FALSE;
    VEQSSockAddrIn peer{};
    long length = sizeof peer;
    // A getpeername failure is cleared from ev, so the query answers FALSE rather than failing.
    if (d->socket_obj->getpeername(ev, d->sockid, &peer, &length) != 0) {
        veqdExceptionFree(ev);
        return FALSE;
    }
    // A peer that is not IPv4 is never reported as local.
    return peer.family == VEQS_AF_INET && hostOwnsAddress(peer.address) ? TRUE : FALSE;
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportaccept(VEQDtip_IPTransport *veqSelf, Environment *ev,
                                                 VEQDTrans_MessageRcvr *rcvr) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "accept");
    Data *d = dataOf(veqSelf);
    veqSelf->_set_msg_rcvr(ev, rcvr);
    // With no read event there is nothing to register: only the receiver is set.
    if (d->read_event == nullptr)
        return;
    auto *readEv = static_cast<Environment *>(d->read_event_ev);
    d->read_event->RegisterHandlerObject(readEv, veqSelf->_get_transHandler(ev), kTagRead);
    if (!failed(readEv))
        return;
    // The registration's failure is carried over into ev with its exception id and minor code.
    // readEv is then cleared so later registrations start clean.
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(readEv));
    veqdError(ev, veqExceptionId(readEv), value != nullptr ? value->minor : 0, VEQD_COMPLETED_NO,
              VEQ_SourceUnit, __LINE__, 0, 0, 0);
    veqdExceptionFree(readEv);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportpost_connection_accepted(VEQDtip_IPTransport *veqSelf,
                                                                   Environment *ev, long state) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "post_connection_accepted");
    // The state is set before the waitpoint is raised, so connect, once woken, reads the new state
    // in its final check.
    setState(veqSelf, state);
    if (VEQDWaitpoint *wp = dataOf(veqSelf)->wp)
        wp->Raise(ev);
}

// The host name with its zero byte, then the port, little endian.
VEQ_Scope _IDL_SEQUENCE_octet VEQLINK VEQDtip_IPTransportmarshal_address(
    VEQDtip_IPTransport *, Environment *ev, VEQDTrans_TransportAddress *address) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "marshal_address");
    _IDL_SEQUENCE_octet seq{0, 0, nullptr};
    // A null address or host marshals as an empty name: a single zero byte and then the port,
    // three bytes in all.
    const char *host = address != nullptr && address->host != nullptr ? address->host : "";
    unsigned short port = address != nullptr ? address->port : 0;
    // The length counts the terminating zero byte. For host "ab" and port 0x1234 the bytes are
    // 'a', 'b', 0, 0x34, 0x12, five in all.
    unsigned long name = std::strlen(host) + 1;
    auto *bytes = static_cast<octet *>(VEQMalloc(name + 2));
    if (bytes == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return seq;
    }
    std::memcpy(bytes, host, name);
    bytes[name] = octet(port);
    bytes[name + 1] = octet(port >> 8);
    seq = {name + 2, name + 2, bytes};
    return seq;
}

// The name must fill the octets before the port exactly, its zero byte
// last.
VEQ_Scope VEQDTrans_TransportAddress *VEQLINK
VEQDtip_IPTransportdemarshal_address(VEQDtip_IPTransport *, Environment *ev, _IDL_SEQUENCE_octet *data) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "demarshal_address");
    const octet *bytes = data != nullptr ? data->_buffer : nullptr;
    unsigned long length = bytes != nullptr ? data->_length : 0;
    unsigned long name = length > 2 ? length - 2 : 0;
    const char *text = reinterpret_cast<const char *>(bytes);
    // A buffer of two bytes or fewer, or a null one, leaves name at 0 and is refused. Otherwise
    // the first zero byte must be the last byte before the port: for "a\0b" plus the port, strnlen
    // gives 1 and 1 + 1 is not 3, so it is refused. An empty name (length 3) is accepted.
    if (name == 0 || strnlen(text, name) + 1 != name) {
        DCOMM_RAISE(ev, "INTERNAL", kBadParameter);
        return nullptr;
    }
    // The port is rebuilt little endian, the reverse of marshal_address: 0x34 and 0x12 give
    // 0x1234.
    auto port = static_cast<unsigned short>(bytes[name] | bytes[name + 1] << 8);
    // newAddress copies the text, so the returned address does not point into data.
    return newAddress(ev, text, port);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportshutdown(VEQDtip_IPTransport *veqSelf, Environment *ev) {
    VEQDtip_IPTransportMethodDebug("VEQDtip_IPTransport", "shutdown");
    // Only traces the call and hands it on to tip::shutdown.
    tip::shutdown(veqSelf, ev);
}

// A variant adds no fields or work of its own: its initializer runs only IPTransport's default
// init, and its destructor has nothing between its begin and end macros.
#define TIP_VARIANT(Variant)                                                                                 \
    VEQ_Scope void VEQLINK VEQDtip_##Variant##veqDefaultInit(VEQDtip_##Variant *veqSelf,                     \
                                                             veqInitCtrl *ctrl) {                            \
        veqInitCtrl globalCtrl;                                                                              \
        octet *myMask;                                                                                       \
        VEQDtip_##Variant##_BeginInitializer_veqDefaultInit;                                                 \
        VEQDtip_##Variant##_Init_VEQDtip_IPTransport_veqDefaultInit(veqSelf, ctrl);                          \
    }                                                                                                        \
    VEQ_Scope void VEQLINK VEQDtip_##Variant##veqDestruct(VEQDtip_##Variant *veqSelf, octet doFree,          \
                                                          veqDestructCtrl *ctrl) {                           \
        veqDestructCtrl globalCtrl;                                                                          \
        octet *myMask;                                                                                       \
        VEQDtip_##Variant##_BeginDestructor;                                                                 \
        VEQDtip_##Variant##_EndDestructor;                                                                   \
    }

// The three transport variants are generated in the same way.
TIP_VARIANT(TCPIPTransport)
TIP_VARIANT(IPXIPTransport)
TIP_VARIANT(NBIPTransport)
