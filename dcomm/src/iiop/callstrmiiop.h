// What the sources of the GIOP call stream share: the handlers of the
// messages each role receives and the bodies of the methods a role
// carries, called from the class's methods in callstrmiiop.cpp.
#ifndef VEQDCOMM_CALLSTRMIIOP_H
#define VEQDCOMM_CALLSTRMIIOP_H

#include "iiop.h"

#include "veqdtabl.h"

// Inside the library only: not among its exports.
#pragma GCC visibility push(hidden)

namespace iiop {

using StreamData = VEQDCallStrmIIOP_CallStreamIIOPData;
using Call = VEQDMarshal_RemoteCall;
using CallRI = VEQDMarshalRI_RemoteCallRI;

inline VEQDCallStrmRI_CallStreamRIData *riOf(Stream *self) {
    return VEQDCallStrmRI_CallStreamRIGetData(self);
}

inline veqLookupTable *tableOf(void *table) {
    return static_cast<veqLookupTable *>(table);
}

// A client's side (iiopclient.cpp).
void handleReply(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void handleLocateReply(Stream *self, VEQDTrans_Transport *t, Environment *ev);
LocateCall *takeLocateCall(StreamData *s, Environment *ev, unsigned long requestId);
void sendRequest(Stream *self, Environment *ev, Call *base);
long locateObject(Stream *self, Environment *ev, void *profileArg, void *ior);

// A server's side (iiopserver.cpp).
void handleRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void handleCancel(VEQDTrans_Transport *t, Environment *ev);
void handleLocateRequest(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void sendResponse(Stream *self, Environment *ev, Call *base);

// A server's link to its location agent (iiopagentlink.cpp).
void handleRegisterServerReply(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void registerImpl(Stream *self, Environment *ev, ImplementationDef *impl, void *profileArg);
void unregisterImpl(Stream *self, Environment *ev, ImplementationDef *impl, void *tag);

} // namespace iiop

#pragma GCC visibility pop

#endif
