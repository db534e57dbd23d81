// veqOS::ServiceBase in the object-services stand-in: the steps of a
// service object's life do nothing at this level, and capture starts from
// a cleared state, so a class adds its own work to its parent's.
#define VEQ_SourceUnit "servbase"
#define veqOS_ServiceBase_Class_Source
#include "veqos.xih"

#include <cstring>

VEQ_Scope void VEQLINK veqOS_ServiceBaseinit_for_object_creation(veqOS_ServiceBase *, Environment *)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "init_for_object_creation");
}

VEQ_Scope void VEQLINK veqOS_ServiceBaseuninit_for_object_destruction(veqOS_ServiceBase *, Environment *)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "uninit_for_object_destruction");
}

VEQ_Scope void VEQLINK veqOS_ServiceBaseuninit_for_object_passivation(veqOS_ServiceBase *, Environment *)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "uninit_for_object_passivation");
}

VEQ_Scope void VEQLINK veqOS_ServiceBasereinit(veqOS_ServiceBase *, Environment *, veqOS_CapturedState *)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "reinit");
}

VEQ_Scope void VEQLINK veqOS_ServiceBasecapture(veqOS_ServiceBase *, Environment *, veqOS_CapturedState *state)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "capture");
    if (state != nullptr)
        std::memset(state, 0, sizeof *state);
}

VEQ_Scope void VEQLINK veqOS_ServiceBaseinit_for_object_copy(veqOS_ServiceBase *, Environment *)
{
    veqOS_ServiceBaseMethodDebug("veqOS_ServiceBase", "init_for_object_copy");
}
