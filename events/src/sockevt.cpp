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

// With the engine lock held; false when the engine refused.
bool add(Environment *ev, VEQDSocketEventData *d, emCallback callback, void *argument) {
    int refusal = emSocketListUpdate(d->sockets, d->socket, callback, argument, int(d->affinity));
    if (refusal != 0)
        raiseSocketRefusal(ev, refusal);
    return refusal == 0;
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
    EngineHold hold(ev);
    if (!hold.held())
        return;
    add(ev, d, reinterpret_cast<emCallback>(function), argument);
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDSocketEvent *veqSelf, Environment *ev, VEQDEventHandler *handler,
                                             long tag)
{
    VEQDSocketEventData *d = VEQDSocketEventGetData(veqSelf);
    if (!hasList(d))
        return;
    EngineHold hold(ev);
    if (!hold.held())
        return;
    // A record already listed reads the same handler record: a refused
    // second registration must leave it as it was.
    VEQDEvent_HandlerRecord previous = d->handler;
    d->handler = VEQDEvent_HandlerRecord{handler, ev, tag};
    if (!add(ev, d, emCallHandler, &d->handler))
        d->handler = previous;
}

VEQ_Scope void VEQLINK Unregister(VEQDSocketEvent *veqSelf, Environment *)
{
    remove(VEQDSocketEventGetData(veqSelf));
}
