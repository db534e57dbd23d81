// The queue record: items linked through their first word, the newest on
// the in-list, the oldest first on the out-list, and a one-shot
// notification that an empty queue arms for its consumer. Items leave in
// the order they came: the in-list is turned over onto the out-list only
// when the out-list is empty.
#include "itc.h"

#include "veqdevt.xh"

struct emQueue {
    void *in;
    void *out;
    emCallback notify;
    void *notifyArgument;
    uintptr_t *mutexSlot;
};

namespace {

void *&linkOf(void *item) {
    return *static_cast<void **>(item);
}

} // namespace

emQueue *emQueueCreate(uintptr_t *mutexSlot) {
    auto *q = static_cast<emQueue *>(VEQCalloc(1, sizeof(emQueue)));
    if (q != nullptr)
        q->mutexSlot = mutexSlot;
    return q;
}

void emQueueDestroy(emQueue *queue) {
    VEQFree(queue);
}

void emQueuePush(emQueue *queue, void *item, bool notify) {
    linkOf(item) = queue->in;
    queue->in = item;
    if (!notify || queue->notify == nullptr)
        return;
    emCallback callback = queue->notify;
    queue->notify = nullptr;
    callback(queue->notifyArgument);
}

void *emQueuePop(emQueue *queue, emCallback callback, void *argument) {
    if (void *item = queue->out) {
        queue->out = linkOf(item);
        return item;
    }
    if (queue->in == nullptr) {
        emQueueArm(queue, callback, argument);
        return nullptr;
    }
    // The in-list holds the newest first: all but its last (the oldest)
    // move over, which leaves the out-list oldest first.
    void *item = queue->in;
    while (linkOf(item) != nullptr) {
        void *next = linkOf(item);
        linkOf(item) = queue->out;
        queue->out = item;
        item = next;
    }
    queue->in = nullptr;
    return item;
}

bool emQueueIsEmpty(const emQueue *queue) {
    return queue->in == nullptr && queue->out == nullptr;
}

void emQueueArm(emQueue *queue, emCallback callback, void *argument) {
    queue->notify = callback;
    queue->notifyArgument = callback != nullptr ? argument : nullptr;
}

// Dispatched, so the trigger's own Raise answers; its exceptions are not
// the enqueuer's.
void emQueueNotify(void *triggerField) {
    auto *trigger = *static_cast<VEQDEventTrigger **>(triggerField);
    if (trigger == nullptr)
        return;
    Environment ev{};
    trigger->Raise(&ev);
    veqExceptionFree(&ev);
}
