/*
 * Counting events and writer-preferring reader-writer locks. An event
 * remembers every signal until a wait consumes it, and after a broadcast
 * lets every wait through until it is reset. A reader-writer lock admits
 * many readers or one writer; a waiting writer keeps new readers out, and a
 * leaving writer hands the lock to the next writer before any reader.
 *
 * Records come from VEQMalloc. Every function returns 0 on success; on
 * failure it stores a nonzero code with veqSetPerThreadError and returns
 * that code. Waits have no time limit; each is a cancellation point
 * (VEQKillThread), and a cancelled wait leaves the record usable.
 */
#ifndef VEQUSYNC_H
#define VEQUSYNC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct veqEvent *veqEventHandle;
typedef struct veqRWLock *veqRWLockHandle;

/*
 * Creates an event with no pending signal and no broadcast. Codes: 8 when
 * the record cannot be allocated (*event is then NULL); the system's error
 * number when its mutex or condition cannot be made.
 */
int veqCreateEvent(veqEventHandle *event);

/* Releases the event, which no thread may be waiting on; always 0. */
int veqDestroyEvent(veqEventHandle event);

/*
 * Returns at once after a broadcast (consuming nothing); else consumes one
 * pending signal, waiting until there is one. -1 when the mutex cannot be
 * taken.
 */
int veqWaitEvent(veqEventHandle event);

/* Adds one pending signal and wakes one waiter. */
int veqSignalEvent(veqEventHandle event);

/* Lets every wait through, present and later, until the event is reset. */
int veqBroadcastEvent(veqEventHandle event);

/* Clears the pending signals and the broadcast. */
int veqResetEvent(veqEventHandle event);

/* Creates a free lock; code 1 for any failure (*lock is then NULL). */
int veqCreateRWLock(veqRWLockHandle *lock);

/*
 * Releases the lock. When the system refuses to close its mutex (a thread
 * holds it), the record is kept and the code is the system's error number.
 */
int veqDestroyRWLock(veqRWLockHandle lock);

/* Takes the lock for reading: waits while a writer holds it or waits for it. */
int veqRwReaderLock(veqRWLockHandle lock);

/* Takes the lock for writing: waits while anyone holds it. */
int veqRwWriterLock(veqRWLockHandle lock);

/* Releases the caller's hold, reader's or writer's. */
int veqRwUnLock(veqRWLockHandle lock);

#ifdef __cplusplus
}
#endif

#endif /* VEQUSYNC_H */
