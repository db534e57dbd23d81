// VEQDITCMgr: the switch of every waitpoint and queue between unthreaded
// and threaded operation. It keeps no state of its own: the registry is
// process-wide.
#define VEQ_SourceUnit "itc"
#define VEQDITCMgr_Class_Source
#include "veqdevt.xih"

#include "itc.h"

namespace {

constexpr const char *kClass = "VEQDITCMgr";

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDITCMgr *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDITCMgrData *veqThis;
    VEQDITCMgr_BeginInitializer_veqDefaultInit;
    VEQDITCMgr_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDITCMgrMethodDebug(kClass, "veqDefaultInit");
}

VEQ_Scope void VEQLINK veqDestruct(VEQDITCMgr *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDITCMgrData *veqThis;
    VEQDITCMgr_BeginDestructor;
    VEQDITCMgrMethodDebug(kClass, "itcmgrveqDestruct");
    VEQDITCMgr_EndDestructor;
}

VEQ_Scope void VEQLINK BecomeThreaded(VEQDITCMgr *, Environment *)
{
    VEQDITCMgrMethodDebug(kClass, "itcmgrBecomeThreaded");
    itcBecomeThreaded();
}

VEQ_Scope void VEQLINK BecomeUnthreaded(VEQDITCMgr *, Environment *)
{
    VEQDITCMgrMethodDebug(kClass, "itcmgrBecomeUnthreaded");
    itcBecomeUnthreaded();
}
