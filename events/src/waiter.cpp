// VEQDEventWaiter: a handler that remembers that its event came, on which a
// thread waits: unthreaded by running cycles of the loop, threaded by
// sleeping until the handler has run. The flag is read by the waiting
// thread and set by whichever thread runs the handler.
#define VEQDEventWaiter_Class_Source
#include "veqdevt.xih"

#include "classes.h"

VEQ_Scope void VEQLINK veqDefaultInit(VEQDEventWaiter *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDEventWaiterData *veqThis;
    VEQDEventWaiter_BeginInitializer_veqDefaultInit;
    VEQDEventWaiter_Init_VEQDEventHandler_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK HandleEvent(VEQDEventWaiter *veqSelf, Environment *, long tag)
{
    VEQDEventWaiterData *w = VEQDEventWaiterGetData(veqSelf);
    __atomic_store_n(&w->tag, tag, __ATOMIC_RELAXED);
    __atomic_store_n(&w->seen, boolean(TRUE), __ATOMIC_RELEASE);
    emWakeSleepers();
}

VEQ_Scope long VEQLINK WaitEvent(VEQDEventWaiter *veqSelf, Environment *)
{
    VEQDEventWaiterData *w = VEQDEventWaiterGetData(veqSelf);
    while (!__atomic_load_n(&w->seen, __ATOMIC_ACQUIRE)) {
        if (emIsThreaded() && !emInLoop())
            emSleepUntilSet(&w->seen);
        else
            emProcessEvents();
    }
    return __atomic_load_n(&w->tag, __ATOMIC_RELAXED);
}

VEQ_Scope void VEQLINK ResetEvent(VEQDEventWaiter *veqSelf, Environment *)
{
    __atomic_store_n(&VEQDEventWaiterGetData(veqSelf)->seen, boolean(FALSE), __ATOMIC_RELEASE);
}
