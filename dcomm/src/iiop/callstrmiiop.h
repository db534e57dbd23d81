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

// The stream's remote-call table, or NULL before its first request: it is
// made on first use under another mutex than the stream's, and a thread
// that did not make it, as the receiving one, reads it as it was
// published.
inline veqLookupTable *remoteCallsOf(Stream *self) {
    return tableOf(calls::loadShared(&riOf(self)->remote_call_table));
}

// The flags and the request identifier of a call, read in place from a
// call of the library's own class.
inline bool ownCallClass(Call *call) {
    return dcomm::isExactly(call, VEQDMarshalRI_RemoteCallRICClassData.parentMtab);
}

inline unsigned long flagsOf(Call *call, Environment *ev) {
    return ownCallClass(call) ? VEQDMarshal_RemoteCallGetData(call)->flags : call->_get_flags(ev);
}

inline unsigned long correlationOf(CallRI *call, Environment *ev) {
    return ownCallClass(call) ? VEQDMarshalRI_RemoteCallRIGetData(call)->correlation_id
                              : call->_get_correlation_id(ev);
}

// The stream's session word, which each side reads and sets under the
// stream's mutex but not over the security library's check of it, which
// may ask the vault or the centre (callstrmiiop.cpp).
// The word; kSessionFailed with the error in ev when the mutex fails.
unsigned long sessionWord(StreamData *s, Environment *ev);
// Sets the word from before to after unless it changed meanwhile; whether
// it was set.
bool replaceSessionWord(StreamData *s, unsigned long before, unsigned long after);

// A client's side (iiopclient.cpp).
void handleReply(Stream *self, VEQDTrans_Transport *t, Environment *ev);
void handleLocateReply(Stream *self, VEQDTrans_Transport *t, Environment *ev);
LocateCall *takeLocateCall(StreamData *s, Environment *ev, unsigned long requestId);
void sendRequest(Stream *self, Environment *ev, Call *base);
long locateObject(Stream *self, Environment *ev, void *profileArg, void *ior);
// Ends the wait of a locate call whose handlers reported into answer:
// takes the call out of the table when it is there (entered under id),
// else waits for the handler that took it to raise it; then the caller's
// ev gets answer's exception unless it holds one already.
void settleLocateCall(StreamData *s, Environment *ev, LocateCall *call, bool entered, unsigned long id,
                      Environment *answer);
// The clock of a stream's last_request_time: microseconds of the steady
// clock.
unsigned long requestClock();
// A client's connection t to its server ended: in order (the server sent
// CloseConnection) or by its end alone. Calls waiting for a reply are woken
// unfinished, to be sent again, unless the end came without a
// CloseConnection while they waited: then those whose request may have
// reached the server fail (COMM_FAILURE, MAYBE). The stream connects again
// for its next request. FALSE: the stream has let go of t (a t it no
// longer had too).
boolean endConnection(Stream *self, Environment *ev, VEQDTrans_Transport *t, bool inOrder);
// Whether the call, back from its wait without an exception, was cut off
// by its connection's end and waits to be sent again.
bool wasCutOff(CallRI *call, Environment *ev);
void sendAgain(Stream *self, Environment *ev, CallRI *call);
// A call cut off once too often: not sent, as on a broken stream.
void failCutOff(Environment *ev, CallRI *call);
// The replies the stream has read.
unsigned long repliesRead(Stream *self);
// Closes the connections that ended while writers held them, and those
// let go by writers that the loop has not yet ended (the stream goes).
void freeEndedConnections(StreamData *s);
// Forgets what the stream noted of its requests; when nobody else holds
// the stream.
void forgetRequestMarks(StreamData *s);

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
