// VEQDSocketEvent: a socket in the loop's read, write or exception list,
// chosen by the event's affinity. Registering twice without Unregister
// lists the socket twice; Unregister takes out its first record.
#define VEQDSocketEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

using namespace veqdem;

namespace {

bool hasList(const VEQDSocketEventData *d) {
    return d->affinity >= emReadList && d->affinity <= emExceptList;
}

// With the engine lock held.
void add(Environment *ev, VEQDSocketEventData *d, emCallback callback, void *argument) {
    int refusal = emSocketListUpdate(d->sockets, d->socket, callback, argument, int(d->affinity));
    if (refusal != 0)
        raiseSocketRefusal(ev, refusal);
}

void remove(VEQDSocketEventData *d) {
    if (!hasList(d))
        return;
    EngineHold hold;
    if (hold.held())
        emSocketListUpdate(d->sockets, d->socket, nullptr, nullptr, int(d->affinity));
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDSocketEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDSocketEventData *veqThis;
    VEQDSocketEvent_BeginInitializer_veqDefaultInit;
    VEQDSocketEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDSocketEvent *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDSocketEventData *veqThis;
    VEQDSocketEvent_BeginDestructor;
    remove(veqThis);
    VEQDSocketEvent_EndDestructor;
}

VEQ_Scope void VEQLINK SetSocketAffinity(VEQDSocketEvent *veqSelf, Environment *ev, Sockets *sockets, long socket,
                                         long affinity)
{
    VEQDSocketEventData *d = VEQDSocketEventGetData(veqSelf);
    if (d->affinity != 0)
        veqSelf->Unregister(ev);
    d->affinity = affinity;
    d->socket = socket;
    d->sockets = sockets;
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDSocketEvent *veqSelf, Environment *ev, void *function, void *argument)
{
    VEQDSocketEventData *d = VEQDSocketEventGetData(veqSelf);
    if (!hasList(d))
        return;
    EngineHold hold;
    if (!hold.held()) {
        raiseNoResources(ev, VEQDEM_MINOR_NO_LOOP);
        return;
    }
    add(ev, d, reinterpret_cast<emCallback>(function), argument);
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDSocketEvent *veqSelf, Environment *ev, VEQDEventHandler *handler,
                                             long tag)
{
    VEQDSocketEventData *d = VEQDSocketEventGetData(veqSelf);
    if (!hasList(d))
        return;
    EngineHold hold;
    if (!hold.held()) {
        raiseNoResources(ev, VEQDEM_MINOR_NO_LOOP);
        return;
    }
    d->handler = VEQDEvent_HandlerRecord{handler, ev, tag};
    add(ev, d, callHandler, &d->handler);
}

VEQ_Scope void VEQLINK Unregister(VEQDSocketEvent *veqSelf, Environment *)
{
    remove(VEQDSocketEventGetData(veqSelf));
}
