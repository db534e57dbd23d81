// What the call-stream framework's sources share: how they report, their
// scratch Environments and the traced kernel mutexes of streams, factories
// and the manager. A source that implements one of the classes defines its
// _Class_Source before it includes this header.
#ifndef VEQDCOMM_CALLS_H
#define VEQDCOMM_CALLS_H

// The classes that the framework's operations take come first.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"

#include "veqdcall.xih"

#include "veqd.h"
#include "veqdcstrm.h"
#include "veqdcomm.h"
#include "veqdmarsh.h"
#include "raise.h"
#include "vequexcp.h"

namespace tip {
// The mutex trace line (bit 0x08 of veqdCommDebugFlag).
void traceMutex(const char *text, veqMutexSem mutex, const char *unit, long line);
inline bool tracingMutexes() {
    return (veqdCommDebugFlag & 0x08) != 0;
}
} // namespace tip

namespace calls {

// The minor code of ev's pending standard exception, 0 when there is none.
unsigned long minorOf(Environment *ev);

// Kernel mutexes, traced: creation raises INTERNAL into ev (the global
// Environment when NULL) with the mapped kernel error.
bool createMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line);
void destroyMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line);
// Taken and let go on every call: the trace switch is looked at in line.
bool lockFailed(Environment *ev, int error, const char *unit, long line);
inline bool lock(Environment *ev, veqMutexSem mutex, const char *unit, long line) {
    if (int error = VEQRequestMutexSem(mutex); error != 0)
        return lockFailed(ev, error, unit, line);
    if (tip::tracingMutexes())
        tip::traceMutex("Starting Obj CS", mutex, unit, line);
    return true;
}
inline void unlock(veqMutexSem mutex, const char *unit, long line) {
    if (tip::tracingMutexes())
        tip::traceMutex("  Ending Obj CS", mutex, unit, line);
    VEQReleaseMutexSem(mutex);
}
#define CALLS_LOCK(ev, mutex) calls::lock((ev), (mutex), VEQ_SourceUnit, __LINE__)
#define CALLS_UNLOCK(mutex) calls::unlock((mutex), VEQ_SourceUnit, __LINE__)

// A new copy of text (VEQMalloc), or NULL.
inline char *copyText(const char *text) {
    return veqdCopyText(text);
}

// Prints "a " or "an " and the class name of obj, as every class of the
// framework begins its print.
void printArticle(VEQObject *obj);

// The setting or configuration key as a decimal long; fallback when absent.
long decimal(const char *text, long fallback);

// The Environment keeps an exception's identifier without owning it, so an
// identifier that a reply brought in (a block of the reply's storage, which
// stays with the caller when the call failed) is swapped for one that lives
// as long as the process, and the block freed.
void keepExceptionName(Environment *env);

// Releases what a server call's demarshalled arguments hold, for a call
// that sends no response, and what a response sent from the call's own
// storage held, once its write has ended.
void releaseRequestStorage(VEQDMarshalRI_RemoteCallRI *call);

// Whether call is of the library's own call class exactly, with method
// traces off: its streams then hand it out and take it back through direct
// calls rather than its overridable methods.
bool plainCall(VEQDMarshal_RemoteCall *call);
// client_call_object_init and server_call_object_init without their
// reinitialize, for a call that is clean: new, or reinitialized when it
// went back to its pool.
void startClientCall(VEQDMarshalRI_RemoteCallRI *call, unsigned long id, VEQDCallStrm_CallStream *stream,
                     void *profile);
void startServerCall(VEQDMarshalRI_RemoteCallRI *call, Environment *ev, void *key, string operation,
                     VEQDCallStrm_CallStream *stream, unsigned long id, void *contexts, VEQObject *principal,
                     unsigned long flags);
// reinitialize (TRUE) of a plain call, which also resets its waitpoint.
void reinitializePlainCall(VEQDMarshalRI_RemoteCallRI *call, Environment *ev);

// Lends a server call the principal without names that it keeps for the
// requests whose callers have none (the security library's answer for
// such a caller); false with NO_MEMORY raised when there is none.
bool lendNamelessPrincipal(VEQDMarshalRI_RemoteCallRI *call, Environment *ev);

// A served "_is_a" (args as the plan of veqRespondsTo reads them: the
// target, then the id) answered from the target's class: TRUE at result
// for the type id of the class, of each of its ancestors and of every
// object. False when method is another one, which the caller dispatches.
bool answerIsA(VEQObject *target, veqId method, void *result, va_list args);

// While one lives on a thread, the wake of the caller whose reply the
// thread reads (a remote call's get_response) waits for now() or its end,
// so that a receiver wakes the caller only once it has let go of the locks
// the caller wants next. One wake at a time.
class LaterWake {
public:
    LaterWake();
    ~LaterWake();
    LaterWake(const LaterWake &) = delete;
    LaterWake &operator=(const LaterWake &) = delete;
    void now();
    // Keeps waitpoint's raise for the thread's LaterWake; false without one.
    static bool take(VEQDWaitpoint *waitpoint);

private:
    LaterWake *outer_;
    VEQDWaitpoint *waitpoint_ = nullptr;
};

// Members made on first use are read without their owner's mutex once
// set: the release store publishes everything built before it.
template <typename T> T loadShared(const T *slot) {
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}
template <typename T> void storeShared(T *slot, T value) {
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

// Sets an empty *slot to made, for objects that have no mutex of their own;
// answers what the slot holds, which is not made when another thread got
// there first (the caller then drops made).
template <typename T> T *publishOnce(T **slot, T *made) {
    T *held = nullptr;
    if (__atomic_compare_exchange_n(slot, &held, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    return held;
}

template <typename T> void release(T *&obj) {
    if (obj != nullptr)
        obj->veqFree();
    obj = nullptr;
}

} // namespace calls

#endif
