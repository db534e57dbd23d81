// VEQDUserEvent: an event raised by the program, from any thread. It takes
// a slot of the loop's user-event list at its first registration and keeps
// it until it is destroyed; a raise marks the slot and wakes the loop.
#define VEQDUserEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

using namespace veqdem;

namespace {

// Raise reads the slot without the engine lock.
emUserSlot *slotOf(VEQDUserEventData *d) {
    // Acquire pairs with the release store in registerCallback, so a thread that sees the pointer
    // also sees the slot's fields as emUserEventSlot left them.
    return static_cast<emUserSlot *>(__atomic_load_n(&d->slot, __ATOMIC_ACQUIRE));
}

// Both callers hold the engine lock. The slot is taken only at the first registration. If none can
// be had, no memory is raised on ev and the pointer stays null, so a later registration tries
// again.
void registerCallback(Environment *ev, VEQDUserEventData *d, emCallback callback, void *argument) {
    emUserSlot *slot = slotOf(d);
    if (slot == nullptr) {
        slot = emUserEventSlot();
        if (slot == nullptr) {
            raiseNoMemory(ev, VEQDEM_MINOR_SLOT_MEMORY);
            return;
        }
        __atomic_store_n(&d->slot, static_cast<void *>(slot), __ATOMIC_RELEASE);
    }
    emUserSlotSetCallback(slot, callback, argument);
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDUserEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDUserEventData *veqThis;
    VEQDUserEvent_BeginInitializer_veqDefaultInit;
    VEQDUserEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    VEQDUserEvent_Init_VEQDEventTrigger_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDUserEvent *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDUserEventData *veqThis;
    VEQDUserEvent_BeginDestructor;
    if (emUserSlot *slot = slotOf(veqThis)) {
        EngineHold hold;
        emUserEventRelease(slot);
        __atomic_store_n(&veqThis->slot, static_cast<void *>(nullptr), __ATOMIC_RELEASE);
    }
    VEQDUserEvent_EndDestructor;
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDUserEvent *veqSelf, Environment *ev, void *function, void *argument)
{
    EngineHold hold(ev);
    if (!hold.held())
        return;
    registerCallback(ev, VEQDUserEventGetData(veqSelf), reinterpret_cast<emCallback>(function), argument);
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDUserEvent *veqSelf, Environment *ev, VEQDEventHandler *handler,
                                             long tag)
{
    EngineHold hold(ev);
    if (!hold.held())
        return;
    VEQDUserEventData *d = VEQDUserEventGetData(veqSelf);
    // The record lives in the object's data, and its address becomes the callback's argument, so
    // emCallHandler reads whatever record is stored here at the time it runs.
    d->handler = VEQDEvent_HandlerRecord{handler, ev, tag};
    registerCallback(ev, d, emCallHandler, &d->handler);
}

VEQ_Scope void VEQLINK Unregister(VEQDUserEvent *veqSelf, Environment *)
{
    VEQDUserEventData *d = VEQDUserEventGetData(veqSelf);
    // The slot is kept, so a later registration reuses it.
    emUserSlot *slot = slotOf(d);
    if (slot == nullptr)
        return;
    EngineHold hold;
    // A raise that lands while no callback is set keeps the slot's flag up, since the runner skips
    // slots without callbacks, and it fires once one is registered.
    emUserSlotSetCallback(slot, nullptr, nullptr);
}

VEQ_Scope void VEQLINK Raise(VEQDUserEvent *veqSelf, Environment *)
{
    // Before the first registration there is no slot, so the raise is dropped.
    if (emUserSlot *slot = slotOf(VEQDUserEventGetData(veqSelf)))
        emUserSlotRaise(slot);
}
