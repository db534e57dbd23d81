// What waitpoints and queues stand on: conditions, the registry that gives
// every waitpoint and queue a mutex (and every waitpoint a condition) in
// threaded operation, the queue record, and the dispatcher thread that
// runs the loop in threaded operation. Private to veqdem.
//
// Locks: the initialisation mutex guards the registry and is taken before
// the condition slots' lock, which is taken before a condition's own lock;
// neither of the last two is held while anything else is taken.
#ifndef VEQDEM_ITC_H
#define VEQDEM_ITC_H

#include "engine.h"

#include <cstddef>
#include <cstdint>

struct Environment;

// ---- Conditions ----------------------------------------------------------
//
// A condition lets threads sleep until their waitpoint's raised flag is
// set. It keeps the kernel mutex that was in the waitpoint's mutex slot
// when it was made: a wait gives up one hold of that mutex, when the
// caller has one, and takes it back after. A condition lives in its
// owner's condition slot; a thread inside a wait keeps it alive after it
// has left the slot, and the last one out frees it.

struct emCondition;

// Makes a condition over *raised with mutex and puts it in *slot; false
// without memory (the slot stays empty).
bool emCondCreate(void **slot, uintptr_t mutex, const unsigned char *raised);
// Takes the condition out of *slot and wakes its waiters, who go back to
// their waitpoint's loop; with mutexGoes the condition's mutex is destroyed
// once no waiter is left in it, and no waiter takes it back. False when
// the slot held no condition.
bool emCondDrop(void **slot, bool mutexGoes);
// Sleeps on the condition in *slot until its flag is set or the condition
// is dropped; false at once when the slot is empty.
bool emCondWait(void **slot);
// Wakes every waiter of the condition in *slot (whose flag the caller has
// set); false when the slot is empty.
bool emCondSignal(void **slot);
// Gives up one hold of the condition's mutex, if the caller has one.
void emCondReset(void **slot);
// The conditions alive now.
long emCondCount();

// One step of a wait on a waitpoint: sleeps on its condition, or, without
// one (or on a thread that runs the loop), runs one cycle of the loop.
void emWaitOrPump(void **conditionSlot);

// ---- The registry ----------------------------------------------------------
//
// One entry per waitpoint and per queue. In threaded operation each entry
// whose mutex slot is empty gets a mutex the registry made, and each entry
// with a condition slot gets a condition; leaving threaded operation takes
// every condition away and destroys the mutexes the registry made.

// Enters an owner: 0, or -1 without memory (the owner then never gets a
// mutex or condition). raised is null for queues, as is conditionSlot.
int itcRegister(uintptr_t *mutexSlot, void **conditionSlot, const unsigned char *raised);
// Takes the owner's entry out, with its condition and the mutex the
// registry made for it.
void itcUnregister(uintptr_t *mutexSlot, void **conditionSlot);
void itcBecomeThreaded();
void itcBecomeUnthreaded();
bool itcIsThreaded();

// ---- The queue record ------------------------------------------------------

struct emQueue;

// An empty queue record, or null without memory.
emQueue *emQueueCreate(uintptr_t *mutexSlot);
// Frees the record; queued items are dropped, not freed.
void emQueueDestroy(emQueue *queue);
// Puts item in; with notify (threaded operation) an armed notification is
// disarmed and called.
void emQueuePush(emQueue *queue, void *item, bool notify);
// The oldest item; on an empty queue null, with the notification armed
// as callback and argument (a null callback disarms it).
void *emQueuePop(emQueue *queue, emCallback callback, void *argument);
bool emQueueIsEmpty(const emQueue *queue);
// Arms (callback given) or disarms the notification.
void emQueueArm(emQueue *queue, emCallback callback, void *argument);
// The notification of a queue object: raises the trigger whose field's
// address it is given.
void emQueueNotify(void *triggerField);

// ---- The dispatcher ----------------------------------------------------------

// Starts the dispatcher thread, unless the engine is threaded already: 0,
// or -1 with NO_RESOURCES raised into ev (the engine stays unthreaded).
int emStartDispatcher(Environment *ev);
// Leaves threaded operation: the dispatcher is told to quit and waited
// for, unless the caller runs the loop (then the next start waits for it).
void emStopDispatcher();

#endif // VEQDEM_ITC_H
