// VEQUTId, the identifier interface: no operation is implemented here, so
// each reports it and answers a neutral result for the caller to go on with.
#define VEQ_SourceUnit "veqida"
#define VEQUTId_Class_Source
#include "vequtid.xih"

#include "vequerr.h"

VEQ_Scope void VEQLINK vequtSetIdId(VEQUTId *, Environment *, VEQUTId *)
{
    VEQUTIdMethodDebug("VEQUTId", "vequtSetIdId");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope boolean VEQLINK vequtEqualsId(VEQUTId *, Environment *, VEQUTId *)
{
    VEQUTIdMethodDebug("VEQUTId", "vequtEqualsId");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return FALSE;
}

VEQ_Scope short VEQLINK vequtCompareId(VEQUTId *, Environment *, VEQUTId *)
{
    VEQUTIdMethodDebug("VEQUTId", "vequtCompareId");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return 0;
}

VEQ_Scope unsigned long VEQLINK vequtHashId(VEQUTId *, Environment *)
{
    VEQUTIdMethodDebug("VEQUTId", "vequtHashId");
    VEQError(VEQUERROR_NotImplemented, VEQ_SourceUnit, __LINE__);
    return 0;
}
