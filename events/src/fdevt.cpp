// VEQDFDEvent: an event of the class tree that watches nothing; its
// operations accept their arguments and do nothing.
#define VEQDFDEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

VEQ_Scope void VEQLINK veqDefaultInit(VEQDFDEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDFDEventData *veqThis;
    VEQDFDEvent_BeginInitializer_veqDefaultInit;
    VEQDFDEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK SetFDAffinity(VEQDFDEvent *, Environment *, long, long)
{
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDFDEvent *, Environment *, void *, void *)
{
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDFDEvent *, Environment *, VEQDEventHandler *, long)
{
}

VEQ_Scope void VEQLINK Unregister(VEQDFDEvent *, Environment *)
{
}
