// The same-host transport's handler, called on the thread that runs the
// event loop: connect requests at a listener, notices at a connection end
// and the shutdown that the keep-alive watcher raised. A notice names
// where a message lies; one that names nothing inside the region yields
// no message, and one whose message reaches past its room ends the
// connection, since the peer no longer writes what this end can read.
#define VEQ_SourceUnit "tipchandler"
#define VEQDtipc_IPCTransportHandler_Class_Source
#include "tipc.h"

#include "giop.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tipc {

namespace {

void deliver(VEQDtipc_IPCTransport *t, Environment *ev, VEQDTrans_Transport *subject, octet kind) {
    if (VEQDTrans_MessageRcvr *rcvr = t->_get_msg_rcvr(ev))
        rcvr->receive_message(ev, subject, kind);
}

int ownSlot(const IPCResource *r) {
    return r->role == kServerEnd ? r->serverSlot : r->clientSlot;
}

// The body length of the header at start, when header and body fit room.
// Only the kind and the length are read: both ends are this transport.
bool fits(const octet *start, size_t room, unsigned long *length) {
    if (room < kHeaderSize)
        return false;
    *length = static_cast<uint32_t>(field32(start + 8));
    return *length <= room - kHeaderSize;
}

// A connect still waiting fails; a connection's receiver hears of the loss
// once.
void connectionLost(VEQDtipc_IPCTransport *t, Environment *ev) {
    long was = stateOf(t);
    if (was == kCreated)
        return;
    setState(t, kCreated);
    veqdExceptionFree(ev);
    IPCResource *r = resourceOf(t);
    if (was == kConnecting) {
        if (r->connectWait != nullptr)
            r->connectWait->Raise(ev);
        return;
    }
    deliver(t, ev, t, kKindLost);
}

// A client whose request the listener could not serve hears so at once
// rather than waiting for an answer that never comes.
void refuse(const VEQDTrans_TransportAddress *address) {
    int fd = openMailslot(mailslotPath("clt_", address->port));
    if (fd < 0)
        return;
    int error = 0;
    sendInline(fd, kKindLost, configuredHost(), address->port, &error);
    close(fd);
}

// A connect request in the listen buffer: the address it names, or NULL.
VEQDTrans_TransportAddress *requestedAddress(const octet *request, ssize_t got) {
    if (got < static_cast<ssize_t>(kNoticeSize + kHeaderSize))
        return nullptr;
    const octet *start = request + kNoticeSize;
    unsigned long length = 0;
    if (!fits(start, static_cast<size_t>(got) - kNoticeSize, &length) || start[7] != kKindConnect || length < 3)
        return nullptr;
    const char *host = reinterpret_cast<const char *>(start + kHeaderSize);
    size_t name = strnlen(host, length - 2);
    if (name + 3 != length)
        return nullptr;
    uint16_t id;
    std::memcpy(&id, start + kHeaderSize + name + 1, sizeof id);
    return newAddress(host, id);
}

void listenerEvent(VEQDtipc_IPCTransportHandler *handler, VEQDtipc_IPCTransport *listener, Environment *ev) {
    IPCResource *r = resourceOf(listener);
    ssize_t got = recv(r->listenSlot, r->listenBuffer, kListenRoom, MSG_DONTWAIT);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            TIPC_FAIL_SYSTEM(ev, "ReadFile - listen_mailslot", errno);
        return;
    }
    VEQDTrans_TransportAddress *address = requestedAddress(r->listenBuffer, got);
    if (address == nullptr)
        return;
    VEQDTrans_TransportFactory *factory = handler->_get_transFactory(ev);
    VEQDTrans_Transport *accepted =
        factory != nullptr ? factory->create_accept(ev, reinterpret_cast<long>(address), 0) : nullptr;
    if (accepted == nullptr)
        refuse(address);
    freeAddress(address);
    veqdExceptionFree(ev);
    if (accepted == nullptr)
        return;
    VEQDTrans_MessageRcvr *rcvr = listener->_get_msg_rcvr(ev);
    if (rcvr == nullptr) {
        accepted->veqFree();
        return;
    }
    rcvr->receive_message(ev, accepted, kKindConnect);
}

// Notices waiting are taken a batch at a time; the loop calls again while
// more wait.
constexpr int kBatch = 64;

// Only a client end whose connect waits takes the listener's answer.
bool awaitsAnswer(VEQDtipc_IPCTransport *t) {
    return resourceOf(t)->role == kClientEnd && stateOf(t) == kConnecting;
}

// A closed end still empties its mailslot, dropping what arrives (and
// giving back the pages a message holds): what waits there unread would
// keep the event loop coming back to this end without end.
void dropWaiting(VEQDtipc_IPCTransport *t, Environment *ev) {
    for (int taken = 0; taken < kBatch; ++taken) {
        bool broken = false;
        octet *start = readMessageNotice(t, ev, &broken);
        bool none = start == nullptr && !broken && !failed(ev);
        veqdExceptionFree(ev);
        t->end_read(ev);
        if (none)
            return;
    }
}

void noticesWaiting(VEQDtipc_IPCTransport *t, Environment *ev) {
    Data *d = dataOf(t);
    for (int taken = 0; taken < kBatch && stateOf(t) != kCreated; ++taken) {
        bool broken = false;
        octet *start = readMessageNotice(t, ev, &broken);
        if (broken) {
            // The peer writes what this end cannot read: both ends close.
            IPCResource *r = resourceOf(t);
            int error = 0;
            sendInline(r->role == kServerEnd ? r->clientSlot : r->serverSlot, kKindLost, configuredHost(), r->id,
                       &error);
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
            connectionLost(t, ev);
            return;
        }
        if (start == nullptr) {
            if (!failed(ev))
                return;
            veqdExceptionFree(ev); // a forged notice: the next may be sound
            continue;
        }
        octet kind = start[7];
        if (kind == kKindConnect || (kind == kKindAccepted && !awaitsAnswer(t))) {
            // A handshake out of place comes from no peer of this
            // connection: it is dropped, and the connection goes on.
            t->end_read(ev);
            continue;
        }
        if (kind == kKindAccepted) {
            t->post_connection_accepted(ev, kConnected);
            continue;
        }
        if (kind == kKindLost) {
            t->end_read(ev);
            connectionLost(t, ev);
            return;
        }
        bool goOn = false;
        if (VEQDTrans_MessageRcvr *rcvr = t->_get_msg_rcvr(ev))
            goOn = rcvr->receive_message(ev, t, kind) != FALSE;
        if (!goOn)
            return;
        // A receiver that left the message unread has let it go.
        if (!d->read_in_progress && d->read_start != nullptr)
            t->end_read(ev);
    }
}

} // namespace

void releaseRead(IPCResource *r) {
    MessagePlace &m = r->read;
    if (m.mode == kInPages) {
        poolFreePages(r, m.page);
    } else if (m.mode == kInOverflow) {
        if (m.view != nullptr)
            munmap(m.view, m.viewSize);
        overflowRelease(r, m.entry);
    } else if (m.mode == kInCopy) {
        VEQFree(m.copy);
    }
    m = MessagePlace{};
}

octet *readMessageNotice(VEQDtipc_IPCTransport *t, Environment *ev, bool *broken) {
    *broken = false;
    IPCResource *r = resourceOf(t);
    Data *d = dataOf(t);
    if (r == nullptr || r->region == nullptr)
        return nullptr;
    octet buffer[kListenRoom];
    ssize_t got = recv(ownSlot(r), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            TIPC_FAIL_SYSTEM(ev, "ReadFile", errno);
        return nullptr;
    }
    if (got < static_cast<ssize_t>(kNoticeSize)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    // A message still held (its receiver never read it) goes first.
    releaseRead(r);
    d->read_start = nullptr;
    d->read_in_progress = FALSE;
    int32_t kind = field32(buffer);
    int32_t index = field32(buffer + 4);
    MessagePlace place;
    octet *start = nullptr;
    size_t room = 0;
    if (kind == kNoticePages && index >= 0 && index < kPages) {
        int32_t count = pageTable(r)[index];
        if (count < 1 || count > kPages - index) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
            return nullptr;
        }
        place.mode = kInPages;
        place.page = index;
        start = pageAt(r, index);
        room = kPageSize * static_cast<size_t>(count);
    } else if (kind == kNoticeOverflow && index >= 0 && index < kEntries) {
        char name[kNameRoom + 1] = {"/"};
        if (!entryNamed(r, index) || std::strncmp(reinterpret_cast<char *>(entryAt(r, index)), "alt_", 4) != 0) {
            DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
            return nullptr;
        }
        std::memcpy(name + 1, entryAt(r, index), kNameRoom - 1);
        size_t size = 0;
        int fd = openShared(name, &size);
        if (fd < 0) {
            TIPC_FAIL_SYSTEM(ev, "OpenFileMapping", errno);
            return nullptr;
        }
        void *view = size >= kHeaderSize ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        int error = errno;
        close(fd);
        if (view == MAP_FAILED) {
            TIPC_FAIL_SYSTEM(ev, "MapViewOfFile", size >= kHeaderSize ? error : EINVAL);
            return nullptr;
        }
        place.mode = kInOverflow;
        place.entry = index;
        place.view = static_cast<octet *>(view);
        place.viewSize = size;
        start = place.view;
        room = size;
    } else if (kind == kNoticeInline && got > static_cast<ssize_t>(kNoticeSize)) {
        room = static_cast<size_t>(got) - kNoticeSize;
        place.mode = kInCopy;
        place.copy = static_cast<octet *>(VEQMalloc(room));
        if (place.copy == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return nullptr;
        }
        std::memcpy(place.copy, buffer + kNoticeSize, room);
        start = place.copy;
    } else {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBadData);
        return nullptr;
    }
    place.start = start;
    r->read = place;
    unsigned long length = 0;
    if (!fits(start, room, &length)) {
        *broken = true;
        releaseRead(r);
        return nullptr;
    }
    d->read_start = start;
    d->read_length = length;
    d->read_position = 0;
    return start;
}

bool sendInline(int fd, octet kind, const char *host, uint16_t id, int *error) {
    size_t name = std::strlen(host) + 1;
    if (kNoticeSize + kHeaderSize + name + 2 > kListenRoom) {
        *error = ENAMETOOLONG;
        return false;
    }
    octet message[kListenRoom] = {};
    int32_t notice[2] = {kNoticeInline, -1};
    std::memcpy(message, notice, sizeof notice);
    giopWriteLocalHeader(message + kNoticeSize, kind, name + 2);
    std::memcpy(message + kNoticeSize + kHeaderSize, host, name);
    std::memcpy(message + kNoticeSize + kHeaderSize + name, &id, sizeof id);
    if (sendDatagram(fd, message, kNoticeSize + kHeaderSize + name + 2))
        return true;
    *error = errno;
    return false;
}

} // namespace tipc

VEQ_Scope void VEQLINK VEQDtipc_IPCTransportHandlerHandleEvent(VEQDtipc_IPCTransportHandler *veqSelf,
                                                               Environment *ev, long tag) {
    VEQDtipc_IPCTransportHandlerMethodDebug("VEQDtipc_IPCTransportHandler", "HandleEvent");
    if (ev->_major != NO_EXCEPTION)
        veqdExceptionFree(ev);
    auto *t = static_cast<VEQDtipc_IPCTransport *>(veqSelf->_get_trans_object(ev));
    tipc::IPCResource *r = t != nullptr ? tipc::resourceOf(t) : nullptr;
    if (r == nullptr)
        return;
    if (r->role == tipc::kListener) {
        tipc::listenerEvent(veqSelf, t, ev);
        return;
    }
    if (tag == tipc::kTagConnectTimer) {
        if (tipc::stateOf(t) == tipc::kConnecting)
            tipc::connectionLost(t, ev);
        return;
    }
    if (tag == tipc::kTagShutdown) {
        tipc::connectionLost(t, ev);
        return;
    }
    if (tipc::stateOf(t) == tipc::kCreated)
        tipc::dropWaiting(t, ev);
    else
        tipc::noticesWaiting(t, ev);
}
