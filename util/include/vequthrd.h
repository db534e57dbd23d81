/*
 * The thread service: the system's thread operations as replaceable
 * routines. Each entry is an exported variable holding a routine, set at
 * load to this library's own routine over POSIX threads; callers always call
 * through the variable, so a host that runs threads its own way stores its
 * routines here before any library starts a thread. Every result is a 32-bit
 * int, 0 for success.
 */
#ifndef VEQUTHRD_H
#define VEQUTHRD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A thread handle, and the numeric thread identifier: one pointer-sized word. */
typedef uintptr_t veqThreadHandle;

/* A semaphore of the empty entries, and a kernel mutex: pointer-sized words. */
typedef uintptr_t veqSemHandle;

/* What a started thread runs: procedure(argument). */
typedef void veqThreadProc(void *argument);

typedef int veqTP_StartThread(veqThreadHandle *handle, veqThreadProc *procedure, void *argument,
                              uintptr_t unused, size_t stackSize);
typedef void veqTP_EndThread(void);
typedef int veqTP_KillThread(veqThreadHandle thread);
typedef int veqTP_YieldThread(void);
typedef int veqTP_GetThreadHandle(veqThreadHandle *identifier);
typedef int veqTP_ThreadJoin(veqThreadHandle thread, void *status);
typedef int veqTP_ThreadHandleOp(veqThreadHandle thread);
typedef int veqTP_SemOp(veqSemHandle semaphore);
typedef int veqTP_SemCreate(veqSemHandle *semaphore);
typedef int veqTP_SharedSemOpen(veqSemHandle *semaphore, const char *name);

/*
 * Starts a thread running procedure(argument) at once. A stack size of 0
 * takes the platform's default; any other is a minimum, raised to a floor
 * that the C library runs safely on. With a NULL handle pointer the thread
 * is detached (nothing to join or close); otherwise its handle is stored
 * there. 1 when the thread cannot be created (the handle is not written).
 */
extern veqTP_StartThread *VEQStartThread;
/* Holds the same routine as VEQStartThread at load. */
extern veqTP_StartThread *VEQBeginThread;

/* Ends the calling thread through the thread library's exit; never returns. */
extern veqTP_EndThread *VEQEndThread;

/*
 * Cancels a thread: it ends at its next cancellation point, which every
 * wait of the events and reader-writer locks is (a cancelled wait leaves
 * the record's mutex released and its counts sound). 0, or the thread
 * library's error number.
 */
extern veqTP_KillThread *VEQKillThread;

/* Gives up the rest of the time slice; 0. */
extern veqTP_YieldThread *VEQYieldThread;

/*
 * Stores the calling thread's numeric identifier, the kernel's
 * VEQGetThreadId (not a handle: it cannot be joined or killed); 0.
 */
extern veqTP_GetThreadHandle *VEQGetThreadHandle;

/*
 * Waits without time limit until the thread ends; status is ignored. 0 when
 * the thread ended, else the thread library's error number (a detached or
 * unknown thread).
 */
extern veqTP_ThreadJoin *VEQThreadJoin;

/*
 * The empty entries: they succeed (0), do nothing and write nothing into
 * their out arguments.
 */
extern veqTP_ThreadHandleOp *VEQThreadDetach;
extern veqTP_SemOp *VEQGetMutexOwner;
extern veqTP_SemCreate *VEQCreateEventSem;
extern veqTP_SemOp *VEQDestroyEventSem;
extern veqTP_SemOp *VEQPostEventSem;
extern veqTP_SemOp *VEQWaitEventSem;
extern veqTP_SharedSemOpen *VEQCreateSharedEventSem;
extern veqTP_SharedSemOpen *VEQOpenSharedEventSem;
extern veqTP_SemOp *VEQCloseSharedEventSem;
extern veqTP_SemOp *VEQDestroySharedEventSem;
extern veqTP_SemOp *VEQPostSharedEventSem;
extern veqTP_SemOp *VEQWaitSharedEventSem;
extern veqTP_SharedSemOpen *VEQCreateSharedMutexSem;
extern veqTP_SharedSemOpen *VEQOpenSharedMutexSem;
extern veqTP_SemOp *VEQCloseSharedMutexSem;
extern veqTP_SemOp *VEQDestroySharedMutexSem;
extern veqTP_SemOp *VEQRequestSharedMutexSem;
extern veqTP_SemOp *VEQReleaseSharedMutexSem;

#ifdef __cplusplus
}
#endif

#endif /* VEQUTHRD_H */
