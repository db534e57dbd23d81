// What the same-host transport's class sources share beyond the region:
// the transport's data, its state, and the work of its handler. A source
// that implements one of the module's classes defines its _Class_Source
// before it includes this header.
#ifndef VEQDCOMM_TIPC_H
#define VEQDCOMM_TIPC_H

#include "tipcregion.h"

#include "veqdtipc.xih"
#include "veqdtrans.xih"

namespace tipc {

using Data = VEQDtipc_IPCTransportData;
inline Data *dataOf(VEQDtipc_IPCTransport *t) {
    return VEQDtipc_IPCTransportGetData(t);
}
inline IPCResource *resourceOf(VEQDtipc_IPCTransport *t) {
    return static_cast<IPCResource *>(dataOf(t)->localResource);
}
inline long stateOf(VEQDtipc_IPCTransport *t) {
    return __atomic_load_n(&VEQDTrans_TransportGetData(t)->connect_state, __ATOMIC_ACQUIRE);
}
inline void setState(VEQDtipc_IPCTransport *t, long state) {
    __atomic_store_n(&VEQDTrans_TransportGetData(t)->connect_state, state, __ATOMIC_RELEASE);
}

// The handshake's and this host's name: "HOSTNAME" of "[VEQD_IPC]", "" when
// it is not set.
const char *configuredHost();
VEQDTrans_TransportAddress *newAddress(const char *host, unsigned short port);
void freeAddress(VEQDTrans_TransportAddress *address);

// Lets go of the message being read (pages, mapping or copy).
void releaseRead(IPCResource *r);
// Takes the next notice of this end's mailslot and places its message in
// r->read: the message's start, or NULL when none waits or the notice
// names nothing inside the region. *broken is set when the notice names a
// message that reaches beyond its pages, mapping or copy.
octet *readMessageNotice(VEQDtipc_IPCTransport *t, Environment *ev, bool *broken);
// Whether the message being read still holds need bytes (else COMM_FAILURE
// 30081 into ev); TRUE when none is being read.
bool messageHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need);

} // namespace tipc

#endif
