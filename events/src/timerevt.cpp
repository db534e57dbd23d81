// VEQDTimerEvent: a one-shot timer of the loop. A fired timer's record
// stays the event's until the next Start, Cancel or the destructor frees
// it; each expiry needs a Start.
#define VEQDTimerEvent_Class_Source
#include "veqdevt.xih"

#include "classes.h"

using namespace veqdem;

namespace {

// Without an engine (shut down) the timer heap is gone, and with it the
// record's link: it is only freed.
void cancel(VEQDTimerEventData *d) {
    if (d->timer == nullptr)
        return;
    EngineHold hold;
    emTimerCancel(static_cast<emTimer *>(d->timer));
    d->timer = nullptr;
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDTimerEvent *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDTimerEventData *veqThis;
    VEQDTimerEvent_BeginInitializer_veqDefaultInit;
    VEQDTimerEvent_Init_VEQDEvent_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDTimerEvent *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDTimerEventData *veqThis;
    VEQDTimerEvent_BeginDestructor;
    cancel(veqThis);
    VEQDTimerEvent_EndDestructor;
}

VEQ_Scope void VEQLINK SetInterval(VEQDTimerEvent *veqSelf, Environment *ev, long milliseconds, boolean restart)
{
    VEQDTimerEventGetData(veqSelf)->interval = milliseconds;
    if (restart)
        veqSelf->Start(ev);
}

// The new timer is made before the armed one goes, so that a refusal
// leaves the event as it was.
VEQ_Scope void VEQLINK Start(VEQDTimerEvent *veqSelf, Environment *ev)
{
    VEQDTimerEventData *d = VEQDTimerEventGetData(veqSelf);
    if (d->interval <= 0 || d->callback == nullptr)
        return;
    EngineHold hold(ev);
    if (!hold.held())
        return;
    emTimer *timer = emTimerAdd(d->interval, reinterpret_cast<emCallback>(d->callback), d->argument);
    if (timer == nullptr) {
        raiseNoMemory(ev, VEQDEM_MINOR_TIMER_MEMORY);
        return;
    }
    if (d->timer != nullptr)
        emTimerCancel(static_cast<emTimer *>(d->timer));
    d->timer = timer;
}

VEQ_Scope void VEQLINK Cancel(VEQDTimerEvent *veqSelf, Environment *)
{
    cancel(VEQDTimerEventGetData(veqSelf));
}

VEQ_Scope void VEQLINK RegisterHandlerFcn(VEQDTimerEvent *veqSelf, Environment *ev, void *function, void *argument)
{
    veqSelf->Cancel(ev);
    VEQDTimerEventData *d = VEQDTimerEventGetData(veqSelf);
    d->callback = function;
    d->argument = argument;
}

VEQ_Scope void VEQLINK RegisterHandlerObject(VEQDTimerEvent *veqSelf, Environment *ev, VEQDEventHandler *handler,
                                             long tag)
{
    veqSelf->Cancel(ev);
    VEQDTimerEventData *d = VEQDTimerEventGetData(veqSelf);
    d->handler = VEQDEvent_HandlerRecord{handler, ev, tag};
    d->callback = reinterpret_cast<void *>(emCallHandler);
    d->argument = &d->handler;
}

VEQ_Scope void VEQLINK Unregister(VEQDTimerEvent *veqSelf, Environment *ev)
{
    veqSelf->Cancel(ev);
    VEQDTimerEventGetData(veqSelf)->callback = nullptr;
}
