// VEQDMsgQEvent: an event of the class tree that watches nothing; its
// operations accept their arguments and do nothing.
#define VEQDMsgQEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

VEQ_Scope void VEQLINK veqDefaultInit(VEQDMsgQEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDMsgQEventData *veqThis;
    VEQDMsgQEvent_BeginInitializer_veqDefaultInit;
    VEQDMsgQEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK SetMsgQAffinity(VEQDMsgQEvent *, Environment *, void *, long, long)
{
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDMsgQEvent *, Environment *, void *, void *)
{
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDMsgQEvent *, Environment *, VEQDEventHandler *, long)
{
}

VEQ_Scope void VEQLINK Unregister(VEQDMsgQEvent *, Environment *)
{
}
