// The base versions of the transport abstractions: a message receiver,
// a transport factory, the array stream and a transport each leave every
// operation to the concrete class and raise NO_IMPLEMENT when reached.
// The attribute operations are the bindings' own and only store and fetch.
#define VEQ_SourceUnit "transport"
#define VEQDTrans_MessageRcvr_Class_Source
#define VEQDTrans_TransportFactory_Class_Source
#define VEQDTrans_TransportHandler_Class_Source
#define VEQDTrans_OptimizedStreamIO_Class_Source
#define VEQDTrans_Transport_Class_Source
#include "veqdtrans.xih"

#include "eventreg.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "raise.h"

// Hands on the outcome of a call made with the separate environment eventEv. With no exception
// there it answers true and leaves ev alone. Otherwise it raises into ev the same exception id
// with its minor (0 when the exception carries no value), completion NO and this unit's name and
// line, then frees eventEv's exception and answers false. The caller keeps one ev, and eventEv is
// empty again afterwards.
bool veqdcommRegistered(Environment *eventEv, Environment *ev) {
    if (eventEv->_major == NO_EXCEPTION)
        return true;
    // The id and the minor are read from eventEv and copied into ev before the free below, which
    // is why veqdError comes first.
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(eventEv));
    veqdError(ev, veqExceptionId(eventEv), value != nullptr ? value->minor : 0, VEQD_COMPLETED_NO, VEQ_SourceUnit,
              __LINE__, 0, 0, 0);
    veqdExceptionFree(eventEv);
    return false;
}

// The body of every base operation in this unit: it traces the call through the class's
// MethodDebug, with the class and method names turned into strings, then raises NO_IMPLEMENT with
// kNotImplemented (30090), completion NO, at the line where the macro is used. It needs a variable
// named ev in scope, so each function below names only its Environment parameter and leaves the
// rest unnamed.
#define VEQDCOMM_ABSTRACT(cls, method)                                                                       \
    cls##MethodDebug(#cls, #method);                                                                         \
    DCOMM_RAISE(ev, "NO_IMPLEMENT", kNotImplemented)

// Answers FALSE only after raising, so a caller has to look at ev rather than at the returned
// boolean.
VEQ_Scope boolean VEQLINK VEQDTrans_MessageRcvrreceive_message(VEQDTrans_MessageRcvr *, Environment *ev,
                                                               VEQDTrans_Transport *, octet) {
    VEQDCOMM_ABSTRACT(VEQDTrans_MessageRcvr, receive_message);
    return FALSE;
}

// No transport is made: the caller gets nullptr together with NO_IMPLEMENT in ev.
VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDTrans_TransportFactorycreate(VEQDTrans_TransportFactory *,
                                                                        Environment *ev,
                                                                        VEQDTrans_TransportAddress *,
                                                                        VEQDTrans_MessageRcvr *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_TransportFactory, create);
    return nullptr;
}

VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDTrans_TransportFactorycreate_listener(VEQDTrans_TransportFactory *,
                                                                                 Environment *ev,
                                                                                 VEQDTrans_TransportAddress *,
                                                                                 VEQDTrans_MessageRcvr *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_TransportFactory, create_listener);
    return nullptr;
}

// The two long arguments are ignored: nothing is accepted and nullptr comes back.
VEQ_Scope VEQDTrans_Transport *VEQLINK VEQDTrans_TransportFactorycreate_accept(VEQDTrans_TransportFactory *,
                                                                               Environment *ev, long, long) {
    VEQDCOMM_ABSTRACT(VEQDTrans_TransportFactory, create_accept);
    return nullptr;
}

// A factory that holds nothing has nothing to release.
VEQ_Scope void VEQLINK VEQDTrans_TransportFactorydeinitialize_self(VEQDTrans_TransportFactory *,
                                                                   Environment *) {
    // Unlike the other base operations it only traces, so ev comes back exactly as it was passed
    // in.
    VEQDTrans_TransportFactoryMethodDebug("VEQDTrans_TransportFactory", "deinitialize_self");
}

// Defines one base array operation, VEQDTrans_OptimizedStreamIO followed by the method name,
// taking a pointer to type and a count. For example, write_octets becomes
// VEQDTrans_OptimizedStreamIOwrite_octets(stream, ev, octet *, unsigned long). The buffer and the
// count are never touched, so nothing is read or written before the raise.
#define VEQDCOMM_ABSTRACT_ARRAY(method, type)                                                                \
    VEQ_Scope void VEQLINK VEQDTrans_OptimizedStreamIO##method(VEQDTrans_OptimizedStreamIO *,                \
                                                               Environment *ev, type *, unsigned long) {     \
        VEQDCOMM_ABSTRACT(VEQDTrans_OptimizedStreamIO, method);                                              \
    }

// Eighteen of them: a write and a read operation for each of char, octet, short, long, unsigned
// short, unsigned long, boolean, float and double.
VEQDCOMM_ABSTRACT_ARRAY(write_chars, char)
VEQDCOMM_ABSTRACT_ARRAY(write_octets, octet)
VEQDCOMM_ABSTRACT_ARRAY(write_shorts, short)
VEQDCOMM_ABSTRACT_ARRAY(write_longs, long)
VEQDCOMM_ABSTRACT_ARRAY(write_ushorts, unsigned short)
VEQDCOMM_ABSTRACT_ARRAY(write_ulongs, unsigned long)
VEQDCOMM_ABSTRACT_ARRAY(write_booleans, boolean)
VEQDCOMM_ABSTRACT_ARRAY(write_floats, float)
VEQDCOMM_ABSTRACT_ARRAY(write_doubles, double)
VEQDCOMM_ABSTRACT_ARRAY(read_chars, char)
VEQDCOMM_ABSTRACT_ARRAY(read_octets, octet)
VEQDCOMM_ABSTRACT_ARRAY(read_shorts, short)
VEQDCOMM_ABSTRACT_ARRAY(read_longs, long)
VEQDCOMM_ABSTRACT_ARRAY(read_ushorts, unsigned short)
VEQDCOMM_ABSTRACT_ARRAY(read_ulongs, unsigned long)
VEQDCOMM_ABSTRACT_ARRAY(read_booleans, boolean)
VEQDCOMM_ABSTRACT_ARRAY(read_floats, float)
VEQDCOMM_ABSTRACT_ARRAY(read_doubles, double)

VEQ_Scope void VEQLINK VEQDTrans_OptimizedStreamIOcontinue_streamio(VEQDTrans_OptimizedStreamIO *,
                                                                    Environment *ev) {
    VEQDCOMM_ABSTRACT(VEQDTrans_OptimizedStreamIO, continue_streamio);
}

// The same pattern for the transport steps that take nothing but ev.
#define VEQDCOMM_ABSTRACT_STEP(method)                                                                       \
    VEQ_Scope void VEQLINK VEQDTrans_Transport##method(VEQDTrans_Transport *, Environment *ev) {             \
        VEQDCOMM_ABSTRACT(VEQDTrans_Transport, method);                                                      \
    }

// Five steps: end_read, end_write, flush_read, flush_write and shutdown.
VEQDCOMM_ABSTRACT_STEP(end_read)
VEQDCOMM_ABSTRACT_STEP(end_write)
VEQDCOMM_ABSTRACT_STEP(flush_read)
VEQDCOMM_ABSTRACT_STEP(flush_write)
VEQDCOMM_ABSTRACT_STEP(shutdown)

// A transport that does not say otherwise joins processes of one host.
VEQ_Scope boolean VEQLINK VEQDTrans_Transportpeer_is_local(VEQDTrans_Transport *, Environment *) {
    return TRUE;
}

// The octet parameter is the message kind. The base version ignores it, as it does in begin_write
// below.
VEQ_Scope void VEQLINK VEQDTrans_Transportbegin_read(VEQDTrans_Transport *, Environment *ev, octet) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, begin_read);
}

VEQ_Scope void VEQLINK VEQDTrans_Transportbegin_write(VEQDTrans_Transport *, Environment *ev, octet) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, begin_write);
}

VEQ_Scope void VEQLINK VEQDTrans_Transportconnect(VEQDTrans_Transport *, Environment *ev,
                                                  VEQDTrans_MessageRcvr *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, connect);
}

VEQ_Scope void VEQLINK VEQDTrans_Transportaccept(VEQDTrans_Transport *, Environment *ev,
                                                 VEQDTrans_MessageRcvr *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, accept);
}

VEQ_Scope void VEQLINK VEQDTrans_Transportpost_connection_accepted(VEQDTrans_Transport *, Environment *ev,
                                                                   long) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, post_connection_accepted);
}

// Raises, then returns an empty sequence (maximum 0, length 0, no buffer), so a caller that frees
// the buffer has nothing to free.
VEQ_Scope _IDL_SEQUENCE_octet VEQLINK VEQDTrans_Transportmarshal_address(VEQDTrans_Transport *,
                                                                         Environment *ev,
                                                                         VEQDTrans_TransportAddress *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, marshal_address);
    _IDL_SEQUENCE_octet none = {0, 0, nullptr};
    return none;
}

// No address comes out of the octets: the caller gets nullptr alongside NO_IMPLEMENT.
VEQ_Scope VEQDTrans_TransportAddress *VEQLINK VEQDTrans_Transportdemarshal_address(VEQDTrans_Transport *,
                                                                                   Environment *ev,
                                                                                   _IDL_SEQUENCE_octet *) {
    VEQDCOMM_ABSTRACT(VEQDTrans_Transport, demarshal_address);
    return nullptr;
}
