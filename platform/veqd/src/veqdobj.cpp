// VEQDObject in the distributed-core stand-in: no object is remote here, so
// the reference a stream keeps for an object is the object itself.
#define VEQ_SourceUnit "veqdobj"
#define VEQDObject_Class_Source
#include "veqdobj.xih"

VEQ_Scope VEQObject *VEQLINK stream_reference(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "stream_reference");
    return veqSelf;
}

VEQ_Scope void VEQLINK release(VEQDObject *veqSelf, Environment *)
{
    VEQDObjectMethodDebug("VEQDObject", "release");
    veqSelf->veqFree();
}
