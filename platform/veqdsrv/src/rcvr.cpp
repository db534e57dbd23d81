// The core's request receiver. A call arrives with its arguments read; the
// receiver runs the method on the call's object, with the call as the
// process's current call so that the method can ask about its caller, then
// answers through the call's stream (unless the caller wants no answer)
// and gives the call back to the stream.
#define VEQ_SourceUnit "rcvr"
#define VEQDRequestRcvr_Class_Source
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"
#include "veqdrcvr.xih"

#include "minors.h"
#include "veqd.h"
#include "veqdcstrm.h"


VEQ_Scope void VEQLINK vrcv_deliver_request(VEQDRequestRcvr *veqSelf, Environment *ev,
                                            VEQDMarshal_RemoteCall *call)
{
    VEQDRequestRcvrMethodDebug("VEQDRequestRcvr", "deliver_request");
    if (call == nullptr) {
        veqdError(ev, "BAD_PARAM", kBadData, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return;
    }
    auto *stream = static_cast<VEQDCallStrm_CallStream *>(call->_get_call_stream(ev));
    if (ev->_major != NO_EXCEPTION)
        return;
    if (stream == nullptr) {
        veqdError(ev, "OBJECT_NOT_EXIST", kBadData, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return;
    }
    unsigned long flags = 0;
    if (!veqdApplyCall(ev, call, &flags))
        return;
    if ((flags & VEQD_CALL_NO_RESPONSE) != 0) {
        // Nobody reads the outcome: the arguments go now.
        veqdReleaseServedArguments(call);
    } else {
        // A failed answer has been answered with the failure by the stream.
        Environment answer{};
        stream->send_response(&answer, call);
        veqExceptionFree(&answer);
    }
    stream->free_call_object(ev, &call);
}
