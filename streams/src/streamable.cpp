// The streamable bases: CosStream::Streamable, whose id tells a stream
// whether it has written an object already, and the system's
// veqStream::Streamable, which adds the service base as a parent.
#define VEQ_SourceUnit "streamable"
#define CosStream_Streamable_Class_Source
#define veqStream_Streamable_Class_Source
#include "cosstrm.xih"
#include "veqstrm.xih"

#include "streamid.h"

// Writing and reading are the work of the classes that are streamed.
VEQ_Scope void VEQLINK CosStream_Streamableexternalize_to_stream(CosStream_Streamable *, Environment *,
                                                                 CosStream_StreamIO *)
{
    CosStream_StreamableMethodDebug("CosStream_Streamable", "externalize_to_stream");
}

VEQ_Scope void VEQLINK CosStream_Streamableinternalize_from_stream(CosStream_Streamable *, Environment *,
                                                                   CosStream_StreamIO *,
                                                                   CosLifeCycle_FactoryFinder *)
{
    CosStream_StreamableMethodDebug("CosStream_Streamable", "internalize_from_stream");
}

// Fixed at the first request for the object's lifetime.
VEQ_Scope CosObjectIdentity_ObjectIdentifier VEQLINK
CosStream_Streamable_get_constant_random_id(CosStream_Streamable *veqSelf, Environment *)
{
    CosStream_StreamableMethodDebug("CosStream_Streamable", "_get_constant_random_id");
    CosStream_StreamableData *data = CosStream_StreamableGetData(veqSelf);
    if (data->randomId == 0)
        data->randomId = streamNextId();
    return data->randomId;
}

// Both ids are asked for through the objects' classes, so a class that
// fixes its ids decides what is identical.
VEQ_Scope boolean VEQLINK CosStream_Streamableis_identical(CosStream_Streamable *veqSelf, Environment *ev,
                                                           CosObjectIdentity_IdentifiableObject *other_object)
{
    CosStream_StreamableMethodDebug("CosStream_Streamable", "is_identical");
    if (other_object == nullptr || !veqIsObj(other_object))
        return FALSE;
    return other_object->_get_constant_random_id(ev) == veqSelf->_get_constant_random_id(ev);
}
