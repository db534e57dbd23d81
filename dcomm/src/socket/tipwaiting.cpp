// What waits unread at the front of a socket connection, looked at with a
// peek that neither takes it nor waits, so that a client can tell that its
// peer closed an idle connection before it writes a request on it.
#define VEQ_SourceUnit "tipwaiting"
#include "tip.h"

#include "giop.h"
#include "streamholds.h"

namespace tip {

namespace {

// Bytes of a header that the event loop has begun to take are not at the
// front any more: what follows them fails the header check and counts as
// nothing known, never as a close.
octet waitingKind(VEQDTrans_Transport *transport) {
    auto *t = reinterpret_cast<VEQDtip_IPTransport *>(transport);
    if (stateOf(t) != kConnected)
        return GIOP_CONNECTION_LOST;
    Data *d = dataOf(t);
    ScratchEnv scratch;
    octet header[kHeaderSize];
    long got = d->socket_obj->recv(&scratch.ev, d->sockid, header, kHeaderSize, VEQS_MSG_PEEK);
    if (got == 0)
        return GIOP_CONNECTION_LOST;
    if (got < 0)
        return d->socket_obj->lastError(&scratch.ev) == VEQS_EWOULDBLOCK ? 0 : octet(GIOP_CONNECTION_LOST);
    GiopHeader found;
    if (got < kHeaderSize || !giopReadHeader(header, FALSE, &found))
        return 0;
    return found.kind;
}

__attribute__((constructor)) void registerWaitingKind() {
    dcomm::registerWaiting(&VEQDtip_IPTransportClassData.classObject, waitingKind);
}

} // namespace

} // namespace tip
