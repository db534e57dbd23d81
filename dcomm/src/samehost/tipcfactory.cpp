// The same-host transport's factory: client ends, listeners and server
// ends, each with its mailslot, handler and events registered, and the
// connection's shared region. Its initialiser starts the process's
// keep-alive watcher and removes what killed processes left behind.
//
// How the named objects of this transport are kept on Linux:
// - A mailslot "clt_", "svr_" or "lis_%04x.mls" is a Unix datagram socket
//   bound in the per-user run directory ($XDG_RUNTIME_DIR/veq, else
//   /tmp/veq-<uid>; 0700, so no other user reaches it). A writer connects
//   a socket of its own to it and sends with MSG_NOSIGNAL. The bound
//   socket is also its side's event: it polls readable while notices wait,
//   and it is the descriptor that the side's semaphore event watches, so
//   sending the notice signals the event. A mailslot whose socket refuses
//   sends is stale: its process died and its id is free again.
// - The region "pri_%04x.mmf" and the overflow mappings "alt_%04x.mmf" are
//   shared memory: files (0600, created exclusively, owner checked when
//   opened) in the per-user shared directory ($XDG_RUNTIME_DIR/veq, else
//   /dev/shm/veq-<uid>; 0700 as well, and home of the keep-alive mutexes
//   too), so another user can neither take a name first nor be found under
//   one. Their creator holds an open-file-description lock on the first byte
//   for as long as it keeps the descriptor, so memory that nobody holds is
//   known to be left over. "pri_" loses its name once the server end maps
//   it; an "alt_" name stays until its writer drops the entry.
// - Pages are committed by touching them; freeing them punches them out of
//   the memory again, except the first four of the pool, which nearly every
//   message takes and which stay committed once touched. An overflow entry's descriptor and view live in this
//   process's resource, so the 52-byte entry keeps its layout.
// - Release times are CLOCK_MONOTONIC milliseconds.
#define VEQ_SourceUnit "tipcfactory"
#define VEQDtipc_IPCTransportFactory_Class_Source
#include "tipc.h"

#include "keepalive.h"
#include "eventreg.h"
#include "veqtc.h"
#include "vequtenv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tipc {

void failSystem(Environment *ev, const char *label, int error, long line) {
    long number = error;
    veqdError(ev, "INTERNAL", kSystemErrorBase + static_cast<unsigned long>(error), VEQD_COMPLETED_NO,
              VEQ_SourceUnit, line, 0, 0, kSystemMessage, 0, TC_string, &label, TC_long, &number, 0);
}

void failSystemInsert(Environment *ev, const char *insert, long line) {
    veqdError(ev, "INTERNAL", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, line, 0, 0,
              kSystemMessage, 0, TC_string, &insert, TC_long, &line, 0);
}

void trace(long flags, long bit, const char *label, const VEQDTrans_TransportAddress *first,
           const VEQDTrans_TransportAddress *second) {
    if ((flags & bit) != 0)
        traceTransportEvent(label, first, second);
}

const char *configuredHost() {
    const char *host = vequtgetenv("HOSTNAME", "[VEQD_IPC]");
    return host != nullptr ? host : "";
}

VEQDTrans_TransportAddress *newAddress(const char *host, unsigned short port) {
    auto *address = static_cast<VEQDTrans_TransportAddress *>(VEQCalloc(1, sizeof(VEQDTrans_TransportAddress)));
    if (address == nullptr)
        return nullptr;
    const char *text = host != nullptr ? host : "";
    address->host = static_cast<char *>(VEQMalloc(std::strlen(text) + 1));
    if (address->host == nullptr) {
        VEQFree(address);
        return nullptr;
    }
    std::strcpy(address->host, text);
    address->port = port;
    return address;
}

void freeAddress(VEQDTrans_TransportAddress *address) {
    if (address == nullptr)
        return;
    VEQFree(address->host);
    VEQFree(address);
}

} // namespace tipc

namespace {

using namespace tipc;
using FactoryData = VEQDtipc_IPCTransportFactoryData;

Environment *newEnvironment() {
    return static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
}

template <typename T> T *make(VEQClass *cls) {
    return cls != nullptr ? static_cast<T *>(cls->veqNew()) : nullptr;
}
#define TIPC_MAKE(Cls) make<Cls>(Cls##NewClass(Cls##_MajorVersion, Cls##_MinorVersion))

// The address's host is this host as configured.
bool hostMatches(Environment *ev, const VEQDTrans_TransportAddress *address) {
    if (address->host != nullptr && std::strcmp(address->host, configuredHost()) == 0)
        return true;
    veqSetException(ev, SYSTEM_EXCEPTION, const_cast<char *>("::StExcep::COMM_FAILURE"), nullptr);
    return false;
}

// Binds the first free mailslot of prefix from a random start: its id, or
// -1 with errno.
long chooseMailslot(const char *prefix, int *fd, std::string *path) {
    unsigned start = ipcRandomId();
    int error = EEXIST;
    for (int i = 0; i < kIdTries; ++i) {
        unsigned id = static_cast<uint16_t>(start + i);
        std::string at = mailslotPath(prefix, id);
        *fd = createMailslot(at);
        if (*fd >= 0) {
            *path = at;
            return id;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    errno = error;
    return -1;
}

// A transport over r, which it takes over, with its handler; NULL when it
// cannot be made (r is then freed).
VEQDtipc_IPCTransport *newTransport(Environment *ev, VEQDtipc_IPCTransportFactory *factory, IPCResource *r,
                                    long state) {
    auto *t = TIPC_MAKE(VEQDtipc_IPCTransport);
    auto *handler = TIPC_MAKE(VEQDtipc_IPCTransportHandler);
    if (t == nullptr || handler == nullptr) {
        if (handler != nullptr)
            handler->veqFree();
        if (t != nullptr)
            t->veqFree();
        for (int fd : {r->listenSlot, r->clientSlot, r->serverSlot})
            if (fd >= 0)
                close(fd);
        if (!r->ownPath.empty())
            unlink(r->ownPath.c_str());
        VEQFree(r->listenBuffer);
        delete r;
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    Data *d = dataOf(t);
    FactoryData *f = VEQDtipc_IPCTransportFactoryGetData(factory);
    d->localResource = r;
    d->trace_flags = f->trace_flags;
    d->stimeout = f->stimeout;
    d->rtimeout = f->rtimeout;
    t->_set_local_resource(ev, r);
    handler->_set_trans_object(ev, t);
    handler->_set_transFactory(ev, factory);
    t->_set_transHandler(ev, handler);
    t->_set_blocking_on(ev, FALSE);
    setState(t, state);
    return t;
}

// The event on this side's own mailslot (tag 0) and, for a connection
// end, the shutdown event (tag 1).
bool attachEvents(Environment *ev, VEQDtipc_IPCTransport *t, int own, bool withShutdown) {
    IPCResource *r = resourceOf(t);
    r->event = TIPC_MAKE(VEQDSemaphoreEvent);
    r->eventEv = newEnvironment();
    if (withShutdown) {
        r->shutdownEvent = TIPC_MAKE(VEQDUserEvent);
        r->shutdownEv = newEnvironment();
    }
    if (r->event == nullptr || r->eventEv == nullptr ||
        (withShutdown && (r->shutdownEvent == nullptr || r->shutdownEv == nullptr))) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    VEQDTrans_TransportHandler *handler = t->_get_transHandler(ev);
    r->event->SetSemaphoreAffinity(r->eventEv, own);
    r->event->RegisterHandlerObject(r->eventEv, handler, kTagNotice);
    if (!veqdcommRegistered(r->eventEv, ev))
        return false;
    if (!withShutdown)
        return true;
    r->shutdownEvent->RegisterHandlerObject(r->shutdownEv, handler, kTagShutdown);
    return veqdcommRegistered(r->shutdownEv, ev);
}

VEQDTrans_Transport *failedWith(VEQDtipc_IPCTransport *t) {
    if (t != nullptr)
        t->veqFree();
    return nullptr;
}

// Messages 905 and 906 of the core's catalog: why a listener cannot have
// the directories that its mailslot and its connections' memory go in.
constexpr long kDirectoryRefused = 905;
constexpr long kDirectoryUnmade = 906;

// Whether the run directory and the shared directory are this user's
// alone; false after telling why not, with errno the error to report. A
// listener without them would be published but never reached.
bool listenerDirectoriesHeld() {
    DirectoryRefusal why;
    std::string path;
    if (runDirectory(&why).empty())
        path = runDirectoryPath();
    else if (sharedDirectory(&why).empty())
        path = sharedDirectoryPath();
    else
        return true;
    char text[VEQD_MSG_BUFSIZE];
    char line[2 * VEQD_MSG_BUFSIZE];
    if (why.error != 0) {
        std::snprintf(line, sizeof line, veqdMsg(kDirectoryUnmade, text), path.c_str(), why.error);
        veqdPrintMsg(kDirectoryUnmade, "%s", line);
    } else {
        std::snprintf(line, sizeof line, veqdMsg(kDirectoryRefused, text), path.c_str(), why.owner,
                      why.mode & 07777);
        veqdPrintMsg(kDirectoryRefused, "%s", line);
    }
    errno = why.error != 0 ? why.error : EACCES;
    return false;
}

void publishOwnName(IPCResource *r, size_t at) {
    char name[kNameRoom] = {};
    keepaliveOwnName(name, sizeof name);
    std::memcpy(r->region + at, name, kNameRoom);
}

} // namespace

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportFactoryveqDefaultInit(VEQDtipc_IPCTransportFactory *veqSelf,
                                                                  veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDtipc_IPCTransportFactory_BeginInitializer_veqDefaultInit;
    VEQDtipc_IPCTransportFactory_Init_VEQDTrans_TransportFactory_veqDefaultInit(veqSelf, ctrl);
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "veqDefaultInit");
    auto number = [](const char *name, long absent) {
        const char *text = veqdGetenv(name);
        return text != nullptr ? static_cast<long>(std::strtoul(text, nullptr, 10)) : absent;
    };
    veqThis->trace_flags = number("VEQDCOMMDEBUGFLAG", 0);
    veqThis->rtimeout = number("VEQDTIMEOUT", 30);
    veqThis->rtimeout = number("VEQDRECVWAIT", 30);
    veqThis->stimeout = number("VEQDSENDWAIT", 30);
    reclaimStale();
    veqThis->watching = keepaliveStart() == 0 ? TRUE : FALSE;
    if (!veqThis->watching)
        DCOMM_RAISE(nullptr, "COMM_FAILURE", kBadData);
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportFactoryveqDestruct(VEQDtipc_IPCTransportFactory *veqSelf,
                                                               octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDtipc_IPCTransportFactory_BeginDestructor;
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "veqDestruct");
    if (veqThis->watching)
        keepaliveStop();
    veqThis->watching = FALSE;
    VEQDtipc_IPCTransportFactory_EndDestructor;
}

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportFactorydeinitialize_self(VEQDtipc_IPCTransportFactory *veqSelf,
                                                                     Environment *) {
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "deinitialize_self");
    FactoryData *f = VEQDtipc_IPCTransportFactoryGetData(veqSelf);
    if (f->watching)
        keepaliveStop();
    f->watching = FALSE;
}

VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDtipc_IPCTransportFactorycreate(VEQDtipc_IPCTransportFactory *veqSelf,
                                                                          Environment *ev,
                                                                          VEQDTrans_TransportAddress *remote,
                                                                          VEQDTrans_MessageRcvr *rcvr) {
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "create");
    if (remote == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    if (!hostMatches(ev, remote))
        return nullptr;
    auto *r = new IPCResource;
    long id = chooseMailslot("clt_", &r->clientSlot, &r->ownPath);
    if (id < 0) {
        int error = errno;
        delete r;
        TIPC_FAIL_SYSTEM(ev, "CreateMailslot - client_mailslot", error);
        return nullptr;
    }
    r->id = static_cast<uint16_t>(id);
    r->role = kClientEnd;
    VEQDtipc_IPCTransport *t = newTransport(ev, veqSelf, r, kCreated);
    if (t == nullptr)
        return nullptr;
    if (!openSharedRegion(r, ev)) {
        veqdExceptionFree(ev);
        DCOMM_RAISE(ev, "INTERNAL", kNoMemory);
        return failedWith(t);
    }
    VEQDTrans_TransportAddress *foreign = newAddress(remote->host, remote->port);
    VEQDTrans_TransportAddress *local = newAddress(configuredHost(), r->id);
    t->_set_foreign_address(ev, foreign);
    t->_set_local_address(ev, local);
    if (foreign == nullptr || local == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return failedWith(t);
    }
    t->_set_msg_rcvr(ev, rcvr);
    if (!attachEvents(ev, t, r->clientSlot, true))
        return failedWith(t);
    publishOwnName(r, kClientName);
    trace(dataOf(t)->trace_flags, kTraceEvents, "Create IPC Transport", local, foreign);
    return t;
}

VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDtipc_IPCTransportFactorycreate_listener(
    VEQDtipc_IPCTransportFactory *veqSelf, Environment *ev, VEQDTrans_TransportAddress *local,
    VEQDTrans_MessageRcvr *rcvr) {
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "create_listener");
    if (!listenerDirectoriesHeld()) {
        TIPC_FAIL_SYSTEM(ev, "CreateMailslot - listen_mailslot", errno);
        return nullptr;
    }
    auto *r = new IPCResource;
    long id;
    if (local != nullptr && local->port != 0) {
        id = local->port;
        r->ownPath = mailslotPath("lis_", local->port);
        r->listenSlot = createMailslot(r->ownPath);
        if (r->listenSlot < 0) {
            r->ownPath.clear();
            id = -1;
        }
    } else {
        id = chooseMailslot("lis_", &r->listenSlot, &r->ownPath);
    }
    if (id < 0) {
        int error = errno;
        delete r;
        if (error == EEXIST)
            DCOMM_RAISE(ev, "INITIALIZE", 30004);
        else
            TIPC_FAIL_SYSTEM(ev, "CreateMailslot - listen_mailslot", error);
        return nullptr;
    }
    r->id = static_cast<uint16_t>(id);
    r->role = kListener;
    r->listenBuffer = static_cast<octet *>(VEQMalloc(kListenRoom));
    VEQDtipc_IPCTransport *t = newTransport(ev, veqSelf, r, kListening);
    if (t == nullptr)
        return nullptr;
    VEQDTrans_TransportAddress *address = newAddress(configuredHost(), r->id);
    t->_set_local_address(ev, address);
    if (address == nullptr || r->listenBuffer == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return failedWith(t);
    }
    t->_set_msg_rcvr(ev, rcvr);
    if (!attachEvents(ev, t, r->listenSlot, false))
        return failedWith(t);
    trace(dataOf(t)->trace_flags, kTraceEvents, "Create IPC Listener Transport", address, nullptr);
    return t;
}

// first carries the client's address from its connect request; the
// receiver is set by accept.
VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDtipc_IPCTransportFactorycreate_accept(
    VEQDtipc_IPCTransportFactory *veqSelf, Environment *ev, long first, long) {
    VEQDtipc_IPCTransportFactoryMethodDebug("VEQDtipc_IPCTransportFactory", "create_accept");
    auto *client = reinterpret_cast<VEQDTrans_TransportAddress *>(first);
    if (client == nullptr) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    if (!hostMatches(ev, client))
        return nullptr;
    auto *r = new IPCResource;
    r->id = client->port;
    r->role = kServerEnd;
    r->ownPath = mailslotPath("svr_", r->id);
    r->serverSlot = createMailslot(r->ownPath);
    if (r->serverSlot < 0) {
        int error = errno;
        delete r;
        TIPC_FAIL_SYSTEM(ev, "CreateMailslot - server_mailslot", error);
        return nullptr;
    }
    r->clientSlot = openMailslot(mailslotPath("clt_", r->id));
    if (r->clientSlot < 0) {
        int error = errno;
        close(r->serverSlot);
        unlink(r->ownPath.c_str());
        delete r;
        TIPC_FAIL_SYSTEM(ev, "CreateFile - client_mailslot", error);
        return nullptr;
    }
    VEQDtipc_IPCTransport *t = newTransport(ev, veqSelf, r, kConnected);
    if (t == nullptr)
        return nullptr;
    VEQDTrans_TransportAddress *foreign = newAddress(client->host, client->port);
    VEQDTrans_TransportAddress *local = newAddress(client->host, client->port);
    t->_set_foreign_address(ev, foreign);
    t->_set_local_address(ev, local);
    if (foreign == nullptr || local == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return failedWith(t);
    }
    if (!openSharedRegion(r, ev) || !attachEvents(ev, t, r->serverSlot, true))
        return failedWith(t);
    publishOwnName(r, kServerName);
    char peer[kNameRoom];
    std::memcpy(peer, r->region + kClientName, kNameRoom);
    if (std::memchr(peer, 0, kNameRoom) == nullptr || keepaliveWatch(peer, t) != 0) {
        DCOMM_RAISE(ev, "INTERNAL", kNoMemory);
        return failedWith(t);
    }
    std::memcpy(r->watched, peer, kNameRoom);
    trace(dataOf(t)->trace_flags, kTraceEvents, "CreateAccept IPC Transport", local, foreign);
    return t;
}
