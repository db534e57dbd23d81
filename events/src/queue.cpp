// VEQDQueue: items from producers to a consumer, oldest first. A consumer
// that finds the queue empty may leave a trigger, which the next item
// raises in threaded operation. The queue's mutex is the callers': no
// operation takes it.
#define VEQ_SourceUnit "itc"
#define VEQDQueue_Class_Source
#include "veqdevt.xih"

#include "itc.h"

namespace {

constexpr const char *kClass = "VEQDQueue";

veqMutexSem *slotOf(VEQDQueueData *d) {
    return static_cast<veqMutexSem *>(d->mutexSlot);
}

emQueue *recordOf(VEQDQueueData *d) {
    return static_cast<emQueue *>(d->queue);
}

void enter(VEQDQueueData *d) {
    d->queue = emQueueCreate(slotOf(d));
    itcRegister(slotOf(d), nullptr, nullptr);
}

void leave(VEQDQueueData *d) {
    itcUnregister(slotOf(d), nullptr);
    if (emQueue *q = recordOf(d))
        emQueueDestroy(q);
    d->queue = nullptr;
}

} // namespace

VEQ_Scope void VEQLINK veqDefaultInit(VEQDQueue *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDQueueData *veqThis;
    VEQDQueue_BeginInitializer_veqDefaultInit;
    VEQDQueue_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDQueueMethodDebug(kClass, "veqDefaultInit");
    veqThis->mutexSlot = &veqThis->ownMutex;
    enter(veqThis);
}

VEQ_Scope void VEQLINK veqDestruct(VEQDQueue *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDQueueData *veqThis;
    VEQDQueue_BeginDestructor;
    VEQDQueueMethodDebug(kClass, "queueveqDestruct");
    leave(veqThis);
    VEQDQueue_EndDestructor;
}

VEQ_Scope void VEQLINK Enqueue(VEQDQueue *veqSelf, Environment *, void *item)
{
    VEQDQueueMethodDebug(kClass, "queueEnqueue");
    emQueue *q = recordOf(VEQDQueueGetData(veqSelf));
    if (q != nullptr && item != nullptr)
        emQueuePush(q, item, itcIsThreaded());
}

VEQ_Scope void *VEQLINK Dequeue(VEQDQueue *veqSelf, Environment *, VEQDEventTrigger *trigger)
{
    VEQDQueueMethodDebug(kClass, "queueDequeue");
    VEQDQueueData *d = VEQDQueueGetData(veqSelf);
    if (trigger != nullptr)
        d->trigger = trigger;
    emQueue *q = recordOf(d);
    if (q == nullptr)
        return nullptr;
    return emQueuePop(q, trigger != nullptr ? emQueueNotify : nullptr, &d->trigger);
}

// With a trigger, the notification is left armed exactly when the answer
// is TRUE, as an empty Dequeue with a trigger leaves it.
VEQ_Scope boolean VEQLINK IsEmpty(VEQDQueue *veqSelf, Environment *, VEQDEventTrigger *trigger)
{
    VEQDQueueMethodDebug(kClass, "queueIsEmpty");
    VEQDQueueData *d = VEQDQueueGetData(veqSelf);
    emQueue *q = recordOf(d);
    if (q == nullptr)
        return TRUE;
    bool empty = emQueueIsEmpty(q);
    if (trigger == nullptr)
        return empty ? TRUE : FALSE;
    d->trigger = trigger;
    emQueueArm(q, empty ? emQueueNotify : nullptr, &d->trigger);
    return empty ? TRUE : FALSE;
}

VEQ_Scope void VEQLINK CancelNotify(VEQDQueue *veqSelf, Environment *)
{
    VEQDQueueMethodDebug(kClass, "queueCancelNotify");
    if (emQueue *q = recordOf(VEQDQueueGetData(veqSelf)))
        emQueueArm(q, nullptr, nullptr);
}

VEQ_Scope void VEQLINK SetMutex(VEQDQueue *veqSelf, Environment *, void *mutexSlot)
{
    VEQDQueueMethodDebug(kClass, "queueSetMutex");
    VEQDQueueData *d = VEQDQueueGetData(veqSelf);
    leave(d);
    d->mutexSlot = mutexSlot != nullptr ? mutexSlot : &d->ownMutex;
    enter(d);
}
