/* VEQClassMgr, the class manager, written with its generated implementation
   binding. The registry it keeps is not carried out by this kernel yet: each
   method reports so and answers nothing. */
#define VEQClassMgr_Class_Source
#include "veqcm.ih"

#include "rootimpl.h"

VEQ_Scope void VEQLINK veqUnregisterClass(VEQClassMgr veqSelf, VEQClass classObj)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(classObj);
    veqkUnsupported("VEQClassMgr", "veqUnregisterClass");
}

VEQ_Scope VEQObject VEQLINK veqGetInterfaceRepository(VEQClassMgr veqSelf)
{
    VEQ_IgnoreWarning(veqSelf);
    veqkUnsupported("VEQClassMgr", "veqGetInterfaceRepository");
    return 0;
}

VEQ_Scope void VEQLINK veqRegisterClassReference(VEQClassMgr veqSelf, veqToken cell, VEQClass classObj)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(cell);
    VEQ_IgnoreWarning(classObj);
    veqkUnsupported("VEQClassMgr", "veqRegisterClassReference");
}
