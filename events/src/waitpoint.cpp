// VEQDWaitpoint: the rendezvous on which a caller waits until a handler has
// done its work. Unthreaded, the waiting thread runs the loop until the
// raise; threaded, it sleeps on the waitpoint's condition while the
// dispatcher runs the loop. The raised flag is set and read by any thread.
#define VEQ_SourceUnit "itc"
#define VEQDWaitpoint_Class_Source
#include "veqdevt.xih"

#include "itc.h"

static_assert(sizeof(boolean) == 1, "the raised flag is one byte");

namespace {

constexpr const char *kClass = "VEQDWaitpoint";

veqMutexSem *slotOf(VEQDWaitpointData *d) {
    return static_cast<veqMutexSem *>(d->mutexSlot);
}

void enter(VEQDWaitpointData *d) {
    itcRegister(slotOf(d), &d->condition, &d->raised);
}

bool isRaised(const VEQDWaitpointData *d) {
    return __atomic_load_n(&d->raised, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDWaitpoint *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDWaitpointData *veqThis;
    VEQDWaitpoint_BeginInitializer_veqDefaultInit;
    VEQDWaitpoint_Init_VEQDEventTrigger_veqDefaultInit(veqSelf, ctrl);
    VEQDWaitpointMethodDebug(kClass, "veqDefaultInit");
    veqThis->mutexSlot = &veqThis->ownMutex;
    enter(veqThis);
}

VEQ_Scope void VEQLINK veqDestruct(VEQDWaitpoint *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDWaitpointData *veqThis;
    VEQDWaitpoint_BeginDestructor;
    VEQDWaitpointMethodDebug(kClass, "waitpointveqDestruct");
    itcUnregister(slotOf(veqThis), &veqThis->condition);
    VEQDWaitpoint_EndDestructor;
}

VEQ_Scope void VEQLINK Wait(VEQDWaitpoint *veqSelf, Environment *)
{
    VEQDWaitpointMethodDebug(kClass, "waitpointWait");
    VEQDWaitpointData *d = VEQDWaitpointGetData(veqSelf);
    while (!isRaised(d))
        emWaitOrPump(&d->condition);
}

VEQ_Scope void VEQLINK Reset(VEQDWaitpoint *veqSelf, Environment *)
{
    VEQDWaitpointMethodDebug(kClass, "waitpointReset");
    VEQDWaitpointData *d = VEQDWaitpointGetData(veqSelf);
    __atomic_store_n(&d->raised, boolean(FALSE), __ATOMIC_RELEASE);
    emCondReset(&d->condition);
}

// Without a condition the waiter may be blocked in a cycle of the loop on
// another thread: the wake event ends that cycle, so it sees the flag.
VEQ_Scope void VEQLINK Raise(VEQDWaitpoint *veqSelf, Environment *)
{
    VEQDWaitpointMethodDebug(kClass, "waitpointRaise");
    VEQDWaitpointData *d = VEQDWaitpointGetData(veqSelf);
    __atomic_store_n(&d->raised, boolean(TRUE), __ATOMIC_RELEASE);
    if (!emCondSignal(&d->condition) && !emInLoop())
        emRaiseWake();
}

// The new mutex serves the waitpoint from its next entry in the registry
// on; without one, the waitpoint's own serves again.
VEQ_Scope void VEQLINK SetMutex(VEQDWaitpoint *veqSelf, Environment *, void *mutexSlot)
{
    VEQDWaitpointMethodDebug(kClass, "waitpointSetMutex");
    VEQDWaitpointData *d = VEQDWaitpointGetData(veqSelf);
    itcUnregister(slotOf(d), &d->condition);
    d->mutexSlot = mutexSlot != nullptr ? mutexSlot : &d->ownMutex;
    enter(d);
}
