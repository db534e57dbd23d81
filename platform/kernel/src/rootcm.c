/* VEQClassMgr, the class manager, written with its generated implementation
   binding; what each procedure does is the kernel's (rootimpl.h). */
#define VEQClassMgr_Class_Source
#include "veqcm.ih"

#include "rootimpl.h"

/* veqSelf is unused: the kernel looks the class up by id and version alone. */
VEQ_Scope VEQClass VEQLINK veqFindClass(VEQClassMgr veqSelf, veqId classId, long majorVersion, long minorVersion)
{
    VEQClassMgrMethodDebug("VEQClassMgr", "veqFindClass");
    VEQ_IgnoreWarning(veqSelf);
    return veqkFindClass(classId, majorVersion, minorVersion);
}

VEQ_Scope void VEQLINK veqUnregisterClass(VEQClassMgr veqSelf, VEQClass classObj)
{
    VEQClassMgrMethodDebug("VEQClassMgr", "veqUnregisterClass");
    VEQ_IgnoreWarning(veqSelf);
    veqkUnregisterClass(classObj);
}

/* Returns a new instance of the class named "Repository", or NULL when there is none. */
VEQ_Scope VEQObject VEQLINK veqGetInterfaceRepository(VEQClassMgr veqSelf)
{
    VEQClassMgrMethodDebug("VEQClassMgr", "veqGetInterfaceRepository");
    VEQ_IgnoreWarning(veqSelf);
    return veqkInterfaceRepository();
}

/* Hands the cell and the class straight to the kernel; the manager object plays no part here, as
   in its other methods. */
VEQ_Scope void VEQLINK veqRegisterClassReference(VEQClassMgr veqSelf, veqToken cell, VEQClass classObj)
{
    VEQClassMgrMethodDebug("VEQClassMgr", "veqRegisterClassReference");
    VEQ_IgnoreWarning(veqSelf);
    veqkRegisterClassReference(cell, classObj);
}
