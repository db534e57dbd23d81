// VEQDEvent, the base of the event classes: its operations do nothing;
// each kind of event overrides them.
#define VEQDEvent_Class_Source
#include "veqdevt.xih"

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDEvent *, Environment *, void *, void *)
{
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDEvent *, Environment *, VEQDEventHandler *, long)
{
}

VEQ_Scope void VEQLINK Unregister(VEQDEvent *, Environment *)
{
}
