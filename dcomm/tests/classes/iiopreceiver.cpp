// The receiver of the GIOP stream tests: the method runs on the object the
// key named, and the answer goes back unless none is expected.
#define TestIiopReceiver_Class_Source
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "iiopreceiver.xih"

#include "veqd.h"
#include "veqdcstrm.h"

#include <cstdarg>

VEQ_Scope void VEQLINK tir_deliver_request(TestIiopReceiver *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *base) {
    auto *call = static_cast<VEQDMarshalRI_RemoteCallRI *>(base);
    VEQObject *object = nullptr;
    veqId method = nullptr;
    void *result = nullptr;
    void *args = nullptr;
    unsigned long flags = 0;
    call->get_params(ev, &object, &method, &result, &args, &flags);
    TestIiopReceiverData *data = TestIiopReceiverGetData(veqSelf);
    ++data->served;
    if (auto *principal = static_cast<Principal *>(call->_get_principal_object(ev))) {
        if (principal->_get_userName(ev) != nullptr)
            ++data->named;
        if (data->name_callers)
            principal->_set_userName(ev, const_cast<char *>("named by the method"));
    }
    {
        va_list list;
        va_copy(list, *static_cast<va_list *>(args));
        object->VEQObject_veqDispatch(static_cast<veqToken *>(result), method, list);
        va_end(list);
    }
    auto *stream = static_cast<VEQDCallStrm_CallStream *>(call->_get_call_stream(ev));
    if ((flags & VEQD_CALL_NO_RESPONSE) == 0) {
        stream->send_response(ev, call);
    } else {
        // A method asked for without a response may still have results:
        // writing the reply into a buffer that is dropped releases them.
        VEQClass *cls = VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                                        VEQDTrans_Encapsulation_MinorVersion);
        auto *sink = static_cast<VEQDTrans_Encapsulation *>(cls->veqNew());
        Environment own{};
        sink->begin_write_size_unknown(&own);
        unsigned long status = call->get_reply_status(&own);
        call->send_response(&own, sink, status);
        octet *buffer = nullptr;
        long size = 0;
        sink->end_write_size_unknown(&own, &buffer, &size);
        VEQFree(buffer);
        sink->veqFree();
        veqExceptionFree(&own);
    }
    Environment own{};
    stream->free_call_object(&own, &base);
    veqExceptionFree(&own);
}
