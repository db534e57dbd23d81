// VEQDEventMgr: the process's event manager, through which callers run the
// loop. Its destruction shuts the engine down.
#define VEQDEventMgr_Class_Source
#include "veqdevt.xih"

#include "classes.h"
#include "instance.h"

VEQ_Scope void VEQLINK veqDefaultInit(VEQDEventMgr *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDEventMgrData *veqThis;
    VEQDEventMgr_BeginInitializer_veqDefaultInit;
    VEQDEventMgr_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDEventMgr *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDEventMgrData *veqThis;
    VEQDEventMgr_BeginDestructor;
    if (veqdem::endsEngine(veqSelf))
        emEngineTerm();
    VEQDEventMgr_EndDestructor;
}

VEQ_Scope boolean VEQLINK ProcessSomeEvents(VEQDEventMgr *, Environment *)
{
    return emProcessEvents() == 1 ? TRUE : FALSE;
}

// Answers the poll's result itself: 0, 1 or 3.
VEQ_Scope boolean VEQLINK ProcessSomeEventsIfAny(VEQDEventMgr *, Environment *, long kinds)
{
    if (emIsThreaded())
        return FALSE;
    return boolean(emPoll(kinds));
}

VEQ_Scope void VEQLINK BecomeThreaded(VEQDEventMgr *, Environment *)
{
}

VEQ_Scope void VEQLINK BecomeUnthreaded(VEQDEventMgr *, Environment *)
{
}
