// VEQDSemaphoreEvent: a wait handle in the loop's wait table. A handle that
// is registered again keeps its one entry with the newest callback; a full
// table refuses a new one.
#define VEQDSemaphoreEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

using namespace veqdem;

namespace {

// Any nonzero answer from the wait table is reported as a full table, so the caller always learns
// when a handle was refused.
void registerHandle(Environment *ev, VEQDSemaphoreEventData *d, emCallback callback, void *argument) {
    if (emRegisterHandle(emHandle(d->handle), callback, argument) != 0)
        raiseNoResources(ev, VEQDEM_MINOR_TABLE_FULL);
}

void remove(VEQDSemaphoreEventData *d) {
    if (!d->hasHandle)
        return;
    // This hold takes no Environment and raises nothing, so destruction and Unregister stay quiet
    // when the engine cannot be held.
    EngineHold hold;
    if (hold.held())
        emRegisterHandle(emHandle(d->handle), nullptr, nullptr);
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDSemaphoreEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDSemaphoreEventData *veqThis;
    VEQDSemaphoreEvent_BeginInitializer_veqDefaultInit;
    VEQDSemaphoreEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDSemaphoreEvent *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDSemaphoreEventData *veqThis;
    VEQDSemaphoreEvent_BeginDestructor;
    // The entry goes before the object does, since a handler-object registration left the loop
    // holding the address of this event's handler record.
    remove(veqThis);
    VEQDSemaphoreEvent_EndDestructor;
}

VEQ_Scope void VEQLINK SetSemaphoreAffinity(VEQDSemaphoreEvent *veqSelf, Environment *ev, long handle)
{
    VEQDSemaphoreEventData *d = VEQDSemaphoreEventGetData(veqSelf);
    // The old handle's entry is taken out first; the new handle is not in the table until a
    // Register call.
    if (d->hasHandle)
        veqSelf->Unregister(ev);
    d->handle = handle;
    d->hasHandle = TRUE;
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDSemaphoreEvent *veqSelf, Environment *ev, void *function,
                                          void *argument)
{
    VEQDSemaphoreEventData *d = VEQDSemaphoreEventGetData(veqSelf);
    if (!d->hasHandle)
        return;
    EngineHold hold(ev);
    if (!hold.held())
        return;
    registerHandle(ev, d, reinterpret_cast<emCallback>(function), argument);
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDSemaphoreEvent *veqSelf, Environment *ev,
                                             VEQDEventHandler *handler, long tag)
{
    VEQDSemaphoreEventData *d = VEQDSemaphoreEventGetData(veqSelf);
    if (!d->hasHandle)
        return;
    EngineHold hold(ev);
    if (!hold.held())
        return;
    // The record lives in the event so that its address stays valid while listed; a second
    // registration rewrites it in place, and the table keeps its one entry for the handle.
    d->handler = VEQDEvent_HandlerRecord{handler, ev, tag};
    registerHandle(ev, d, emCallHandler, &d->handler);
}

VEQ_Scope void VEQLINK Unregister(VEQDSemaphoreEvent *veqSelf, Environment *)
{
    remove(VEQDSemaphoreEventGetData(veqSelf));
}
