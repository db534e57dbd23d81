// The socket transport's factories: transports for outgoing connections,
// for listening and for accepted connections, each with its handler and
// events registered. The factory reads the settings once, when its single
// instance is made; each named variant makes the Sockets object through
// which every socket call goes.
#define VEQ_SourceUnit "tipfactory"
#define VEQDtip_IPTransportFactory_Class_Source
#define VEQDtip_TCPIPTransportFactory_Class_Source
#define VEQDtip_IPXIPTransportFactory_Class_Source
#define VEQDtip_NBIPTransportFactory_Class_Source
#include "tip.h"

#include "eventreg.h"
#include "veqtc.h"

namespace {

using namespace tip;
using FactoryData = VEQDtip_IPTransportFactoryData;

// What a new transport is made of until the transport takes it over; what
// is left here when a step fails is released.
struct Pending {
    Sockets *sockets = nullptr;
    VEQDTrans_Encapsulation *readEncap = nullptr;
    VEQDTrans_Encapsulation *writeEncap = nullptr;
    VEQSSockAddrIn *local = nullptr;
    VEQSSockAddrIn *foreign = nullptr;
    long socket = -1;

    Pending() = default;
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    ~Pending() {
        release(readEncap);
        release(writeEncap);
        VEQFree(local);
        VEQFree(foreign);
        if (socket >= 0) {
            ScratchEnv scratch;
            sockets->close(&scratch.ev, socket);
        }
    }
};

// Both message buffers; the socket transport counts alignment from the
// message header, so neither starts with a byte-order octet.
bool makeEncapsulations(Environment *ev, Pending &p) {
    p.readEncap = TIP_MAKE(VEQDTrans_Encapsulation);
    p.writeEncap = TIP_MAKE(VEQDTrans_Encapsulation);
    if (p.readEncap == nullptr || p.writeEncap == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    p.readEncap->_set_byte_order_in_stream(ev, FALSE);
    p.writeEncap->_set_byte_order_in_stream(ev, FALSE);
    return true;
}

bool makeNonBlocking(Environment *ev, Sockets *sockets, long socket) {
    long on = 1;
    if (sockets->ioctl(ev, socket, VEQS_FIONBIO, &on) == 0)
        return true;
    TIP_FAIL_SOCKET(ev, sockets, "_veqsIoctl");
    return false;
}

// A message goes out as it is written. Otherwise a message written while
// an earlier one is unacknowledged waits in the socket for the peer's
// acknowledgement: a request for the answers to the requests before it, a
// call after a oneway call for the peer's delayed acknowledgement (tens of
// milliseconds). Its result does not matter: without it messages only go
// out later.
void sendWithoutDelay(Sockets *sockets, long socket) {
    int on = 1;
    ScratchEnv ignored;
    sockets->setsockopt(&ignored.ev, socket, VEQS_IPPROTO_TCP, VEQS_TCP_NODELAY, &on, sizeof on);
}

// The socket's buffer sizes, kept in the factory for the next transport.
bool noteBufferSizes(Environment *ev, FactoryData *f, long socket) {
    int send = 0;
    int receive = 0;
    long length = sizeof send;
    bool ok = f->socket_obj->getsockopt(ev, socket, VEQS_SOL_SOCKET, VEQS_SO_SNDBUF, &send, &length) == 0;
    length = sizeof receive;
    ok = ok && f->socket_obj->getsockopt(ev, socket, VEQS_SOL_SOCKET, VEQS_SO_RCVBUF, &receive, &length) == 0;
    if (!ok) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return false;
    }
    // Transports made at once on several threads each note their sizes.
    __atomic_store_n(&f->sndbuf_size, static_cast<long>(send), __ATOMIC_RELAXED);
    __atomic_store_n(&f->rcvbuf_size, static_cast<long>(receive), __ATOMIC_RELAXED);
    return true;
}

// A transport with the parts and settings that every kind shares; NULL
// (with the failure in ev) when it cannot be made.
VEQDtip_IPTransport *newTransport(Environment *ev, FactoryData *f, Pending &p, long role, long state) {
    auto *t = TIP_MAKE(VEQDtip_IPTransport);
    if (t == nullptr || !ready(t)) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        release(t);
        return nullptr;
    }
    Data *d = dataOf(t);
    d->socket_obj = f->socket_obj;
    d->sockid = p.socket;
    p.socket = -1;
    d->local_sockaddr = p.local;
    d->foreign_sockaddr = p.foreign;
    d->read_encap_obj = p.readEncap;
    d->write_encap_obj = p.writeEncap;
    p.local = p.foreign = nullptr;
    p.readEncap = p.writeEncap = nullptr;
    d->transport_type = role;
    d->trace_flags = f->trace_flags;
    d->stimeout = f->stimeout;
    d->rtimeout = f->rtimeout;
    d->sndbuf_size = __atomic_load_n(&f->sndbuf_size, __ATOMIC_RELAXED);
    d->rcvbuf_size = __atomic_load_n(&f->rcvbuf_size, __ATOMIC_RELAXED);
    t->_set_local_resource(ev, reinterpret_cast<void *>(d->sockid));
    setState(t, state);
    return t;
}

// The handler of a transport, of the class given.
template <typename Handler>
bool attachHandler(Environment *ev, VEQDtip_IPTransportFactory *factory, VEQDtip_IPTransport *t,
                   Handler *handler) {
    if (handler == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    Data *d = dataOf(t);
    handler->_set_trans_object(ev, t);
    handler->_set_transFactory(ev, factory);
    handler->_set_socket_obj(ev, d->socket_obj);
    handler->_set_trace_flags(ev, d->trace_flags);
    t->_set_transHandler(ev, handler);
    return true;
}

// The read and write events of a connection with their affinities, its
// shutdown event registered and the waitpoint of its connect.
bool attachEvents(Environment *ev, VEQDtip_IPTransport *t) {
    Data *d = dataOf(t);
    d->write_event = TIP_MAKE(VEQDSocketEvent);
    d->read_event = TIP_MAKE(VEQDSocketEvent);
    d->shutdown_event = TIP_MAKE(VEQDUserEvent);
    d->wp = TIP_MAKE(VEQDWaitpoint);
    if (d->write_event == nullptr || d->read_event == nullptr || d->shutdown_event == nullptr ||
        d->wp == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    d->write_event->SetSocketAffinity(ev, d->socket_obj, d->sockid, kWriteAffinity);
    d->read_event->SetSocketAffinity(ev, d->socket_obj, d->sockid, kReadAffinity);
    auto *shutdownEv = static_cast<Environment *>(d->shutdown_event_ev);
    d->shutdown_event->RegisterHandlerObject(shutdownEv, t->_get_transHandler(ev), kTagShutdown);
    return veqdcommRegistered(shutdownEv, ev);
}

VEQDTrans_Transport *failedWith(VEQDtip_IPTransport *t) {
    release(t);
    return nullptr;
}

void reportNoSockets(long line) {
    const char *insert = "Sockets";
    veqdError(nullptr, "INITIALIZE", kClassNotFound, VEQD_COMPLETED_NO, VEQ_SourceUnit, line, 0, 0,
              kNoClassMessage, 0, TC_string, &insert, 0);
}

// Each named variant makes the factory's Sockets object.
void makeSockets(VEQDtip_IPTransportFactory *factory) {
    FactoryData *f = VEQDtip_IPTransportFactoryGetData(factory);
    f->socket_obj = TIP_MAKE(Sockets);
    if (f->socket_obj == nullptr)
        reportNoSockets(__LINE__);
    f->sndbuf_size = 0;
    f->rcvbuf_size = 0;
}

} // namespace

VEQ_Scope void VEQLINK VEQDtip_IPTransportFactoryveqDefaultInit(VEQDtip_IPTransportFactory *veqSelf,
                                                                veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDtip_IPTransportFactory_BeginInitializer_veqDefaultInit;
    VEQDtip_IPTransportFactory_Init_VEQDTrans_TransportFactory_veqDefaultInit(veqSelf, ctrl);
    VEQDtip_IPTransportFactoryMethodDebug("VEQDtip_IPTransportFactory", "veqDefaultInit");
    veqThis->trace_flags = setting("VEQDCOMMDEBUGFLAG", 0);
    // VEQDTIMEOUT is read and then replaced: what it was to bound is not
    // settled, so it changes nothing.
    veqThis->rtimeout = setting("VEQDTIMEOUT", kDefaultWait);
    veqThis->rtimeout = setting("VEQDRECVWAIT", kDefaultWait);
    veqThis->stimeout = setting("VEQDSENDWAIT", kDefaultWait);
}

VEQ_Scope void VEQLINK VEQDtip_IPTransportFactoryveqDestruct(VEQDtip_IPTransportFactory *veqSelf,
                                                             octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDtip_IPTransportFactory_BeginDestructor;
    VEQDtip_IPTransportFactoryMethodDebug("VEQDtip_IPTransportFactory", "veqDestruct");
    release(veqThis->socket_obj);
    VEQDtip_IPTransportFactory_EndDestructor;
}

VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDtip_IPTransportFactorycreate(VEQDtip_IPTransportFactory *veqSelf,
                                                                        Environment *ev,
                                                                        VEQDTrans_TransportAddress *remote,
                                                                        VEQDTrans_MessageRcvr *rcvr) {
    VEQDtip_IPTransportFactoryMethodDebug("VEQDtip_IPTransportFactory", "create");
    FactoryData *f = VEQDtip_IPTransportFactoryGetData(veqSelf);
    Pending p;
    p.sockets = f->socket_obj;
    if (!makeEncapsulations(ev, p))
        return nullptr;
    if (f->socket_obj == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    if (remote == nullptr) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    Sockets *sockets = f->socket_obj;
    p.foreign = newSockAddr(ev);
    if (p.foreign == nullptr || !resolve(ev, sockets, remote->host, remote->port, p.foreign))
        return nullptr;
    p.socket = sockets->socket(ev, VEQS_AF_INET, VEQS_SOCK_STREAM, 0);
    if (p.socket < 0) {
        TIP_FAIL_SOCKET(ev, sockets, "_veqsSocket");
        return nullptr;
    }
    int on = 1;
    if (sockets->setsockopt(ev, p.socket, VEQS_SOL_SOCKET, VEQS_SO_KEEPALIVE, &on, sizeof on) != 0) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    p.local = newSockAddr(ev);
    if (p.local == nullptr || !makeNonBlocking(ev, sockets, p.socket))
        return nullptr;
    // Its result does not matter: the sockets library knows no such option
    // and closes gracefully anyway.
    int linger = 0;
    ScratchEnv ignored;
    sockets->setsockopt(&ignored.ev, p.socket, VEQS_SOL_SOCKET, VEQS_SO_DONTLINGER, &linger, sizeof linger);
    sendWithoutDelay(sockets, p.socket);
    if (!noteBufferSizes(ev, f, p.socket))
        return nullptr;

    VEQDtip_IPTransport *t = newTransport(ev, f, p, kOutgoing, kCreated);
    if (t == nullptr)
        return nullptr;
    Data *d = dataOf(t);
    if (!attachHandler(ev, veqSelf, t, TIP_MAKE(VEQDtip_IPTransportHandler)))
        return failedWith(t);
    VEQDTrans_TransportAddress *foreign = newAddress(ev, remote->host, remote->port);
    VEQDTrans_TransportAddress *local = foreign != nullptr ? newAddress(ev, nullptr, 0) : nullptr;
    t->_set_foreign_address(ev, foreign);
    t->_set_local_address(ev, local);
    if (local == nullptr)
        return failedWith(t);
    t->_set_msg_rcvr(ev, rcvr);
    // The write event is registered by connect, once the socket is
    // connecting.
    if (!attachEvents(ev, t))
        return failedWith(t);
    trace(d->trace_flags, kTraceEvents, "Create IP Transport", nullptr, foreign);
    return t;
}

// The host name is taken whole, however long.
VEQ_Scope VEQDTrans_Transport *VEQLINK
VEQDtip_IPTransportFactorycreate_listener(VEQDtip_IPTransportFactory *veqSelf, Environment *ev,
                                          VEQDTrans_TransportAddress *local, VEQDTrans_MessageRcvr *rcvr) {
    VEQDtip_IPTransportFactoryMethodDebug("VEQDtip_IPTransportFactory", "create_listener");
    FactoryData *f = VEQDtip_IPTransportFactoryGetData(veqSelf);
    Sockets *sockets = f->socket_obj;
    if (sockets == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    if (local == nullptr) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    Pending p;
    p.sockets = sockets;
    p.local = newSockAddr(ev);
    if (p.local == nullptr || !resolve(ev, sockets, local->host, local->port, p.local))
        return nullptr;
    p.socket = sockets->socket(ev, VEQS_AF_INET, VEQS_SOCK_STREAM, 0);
    if (p.socket < 0) {
        TIP_FAIL_SOCKET(ev, sockets, "_veqsSocket");
        return nullptr;
    }
    int on = 1;
    long length = sizeof(VEQSSockAddrIn);
    const char *label = nullptr;
    if (sockets->setsockopt(ev, p.socket, VEQS_SOL_SOCKET, VEQS_SO_REUSEADDR, &on, sizeof on) != 0)
        label = "_veqsSetsockopt";
    else if (sockets->bind(ev, p.socket, p.local, sizeof(VEQSSockAddrIn)) != 0)
        label = "_vesqBind";
    else if (sockets->getsockname(ev, p.socket, p.local, &length) != 0)
        label = "_veqsGetsockname";
    else if (!makeNonBlocking(ev, sockets, p.socket))
        return nullptr;
    else if (sockets->listen(ev, p.socket, kListenBacklog) != 0 && sockets->lastError(ev) != VEQS_EINPROGRESS)
        label = "_veqsListen";
    if (label != nullptr) {
        TIP_FAIL_SOCKET(ev, sockets, label);
        return nullptr;
    }
    unsigned short port = portOf(p.local);

    VEQDtip_IPTransport *t = newTransport(ev, f, p, kListener, kListening);
    if (t == nullptr)
        return nullptr;
    Data *d = dataOf(t);
    if (!attachHandler(ev, veqSelf, t, TIP_MAKE(VEQDtip_IPListenTransportHandler)))
        return failedWith(t);
    VEQDTrans_TransportAddress *address = newAddress(ev, local->host, port);
    t->_set_local_address(ev, address);
    if (address == nullptr)
        return failedWith(t);
    t->_set_msg_rcvr(ev, rcvr);
    d->read_event = TIP_MAKE(VEQDSocketEvent);
    if (d->read_event == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return failedWith(t);
    }
    d->read_event->SetSocketAffinity(ev, sockets, d->sockid, kReadAffinity);
    auto *readEv = static_cast<Environment *>(d->read_event_ev);
    d->read_event->RegisterHandlerObject(readEv, t->_get_transHandler(ev), kTagRead);
    if (!veqdcommRegistered(readEv, ev))
        return failedWith(t);
    trace(d->trace_flags, kTraceEvents, "Create Listener", address, nullptr);
    return t;
}

// A peer whose address has no name is known by the address's text. What
// the socket of the accepted connection cannot be made into is closed.
VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDtip_IPTransportFactorycreate_accept(
    VEQDtip_IPTransportFactory *veqSelf, Environment *ev, long, long listening) {
    VEQDtip_IPTransportFactoryMethodDebug("VEQDtip_IPTransportFactory", "create_accept");
    FactoryData *f = VEQDtip_IPTransportFactoryGetData(veqSelf);
    Pending p;
    p.sockets = f->socket_obj;
    if (!makeEncapsulations(ev, p))
        return nullptr;
    Sockets *sockets = f->socket_obj;
    if (sockets == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    p.foreign = newSockAddr(ev);
    if (p.foreign == nullptr)
        return nullptr;
    long length = sizeof(VEQSSockAddrIn);
    p.socket = sockets->accept(ev, listening, p.foreign, &length);
    if (p.socket < 0) {
        if (sockets->lastError(ev) == VEQS_EWOULDBLOCK)
            return reinterpret_cast<VEQDTrans_Transport *>(kNothingPending);
        TIP_FAIL_SOCKET(ev, sockets, "_veqsAccept");
        return nullptr;
    }
    p.local = newSockAddr(ev);
    if (p.local == nullptr)
        return nullptr;
    length = sizeof(VEQSSockAddrIn);
    if (sockets->getsockname(ev, p.socket, p.local, &length) != 0) {
        TIP_FAIL_SOCKET(ev, sockets, "_veqsGetsockname");
        return nullptr;
    }
    if (!makeNonBlocking(ev, sockets, p.socket) || !noteBufferSizes(ev, f, p.socket))
        return nullptr;
    sendWithoutDelay(sockets, p.socket);
    char *peerName = nameOf(ev, sockets, p.foreign, namesEndPoints(f->trace_flags));
    if (peerName == nullptr)
        return nullptr;
    VEQDTrans_TransportAddress *foreign = adoptAddress(ev, peerName, portOf(p.foreign));
    if (foreign == nullptr)
        return nullptr;
    char hostName[kHostNameRoom];
    VEQDTrans_TransportAddress *local = nullptr;
    if (sockets->gethostname(ev, hostName, kHostNameRoom) != 0)
        DCOMM_RAISE(ev, "COMM_FAILURE", kNoHostName);
    else
        local = newAddress(ev, hostName, portOf(p.local));
    if (local == nullptr) {
        freeAddress(foreign);
        return nullptr;
    }

    VEQDtip_IPTransport *t = newTransport(ev, f, p, kAccepted, kConnected);
    if (t == nullptr) {
        freeAddress(foreign);
        freeAddress(local);
        return nullptr;
    }
    Data *d = dataOf(t);
    t->_set_foreign_address(ev, foreign);
    t->_set_local_address(ev, local);
    if (!attachHandler(ev, veqSelf, t, TIP_MAKE(VEQDtip_IPTransportHandler)) || !attachEvents(ev, t))
        return failedWith(t);
    trace(d->trace_flags, kTraceEvents, "Accept Connection", local, foreign);
    return t;
}

// Each named variant makes the factory's Sockets object once its parent
// has read the settings.
#define TIP_FACTORY_VARIANT(Variant)                                                                         \
    VEQ_Scope void VEQLINK VEQDtip_##Variant##veqDefaultInit(VEQDtip_##Variant *veqSelf,                     \
                                                             veqInitCtrl *ctrl) {                            \
        veqInitCtrl globalCtrl;                                                                              \
        octet *myMask;                                                                                       \
        VEQDtip_##Variant##_BeginInitializer_veqDefaultInit;                                                 \
        VEQDtip_##Variant##_Init_VEQDtip_IPTransportFactory_veqDefaultInit(veqSelf, ctrl);                   \
        makeSockets(veqSelf);                                                                                \
    }                                                                                                        \
    VEQ_Scope void VEQLINK VEQDtip_##Variant##veqDestruct(VEQDtip_##Variant *veqSelf, octet doFree,          \
                                                          veqDestructCtrl *ctrl) {                           \
        veqDestructCtrl globalCtrl;                                                                          \
        octet *myMask;                                                                                       \
        VEQDtip_##Variant##_BeginDestructor;                                                                 \
        VEQDtip_##Variant##_EndDestructor;                                                                   \
    }

TIP_FACTORY_VARIANT(TCPIPTransportFactory)
TIP_FACTORY_VARIANT(IPXIPTransportFactory)
TIP_FACTORY_VARIANT(NBIPTransportFactory)
