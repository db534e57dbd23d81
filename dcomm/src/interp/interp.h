// The marshal-plan interpreter's run state and its internal interfaces:
// the value walker, the per-call storage of a run, the plan services and
// the call driver. One InterpState lives in the frame of one run and is
// never shared.
//
// Errors end a run through its unwind point (a longjmp), so code between
// the arming of the unwind point and the end of the run holds only
// trivially destructible objects, and every block it allocates is on the
// run's allocation list, which a failed run frees.
#ifndef VEQDCOMM_INTERP_H
#define VEQDCOMM_INTERP_H

#include "raise.h"
#include "streamholds.h"
#include "veqdtrans.xh"
#include "veqcsr.h"
#include "veqdmarsh.h"
#include "veqtc.h"

#include <cstdarg>
#include <cstdint>

struct TcWireNames;

// Directions and functions of a run.
enum : long { INTERP_CALL = 1, INTERP_REPLY = 2 };
enum : long { INTERP_MARSHAL = 1, INTERP_DEMARSHAL = 2, INTERP_FREE = 3 };

// Parameter directions as the type bytes carry them.
enum : unsigned char { INTERP_IN = 0x40, INTERP_OUT = 0x80, INTERP_INOUT = 0xC0 };

// Three storage lists used together: blocks to free, and items paired
// with their kinds.
struct StorGroup {
    StorList blocks;
    StorList items;
    StorList kinds;
};

// Zero-filled at the start of a run.
struct InterpState {
    CsrUnwind unwind;                    // first: the type stack's owner; minor is the run's result code
    VEQDTrans_OptimizedStreamIO *stream; // read or written; an encapsulation while inside one
    Environment *ev;                     // where every error is reported
    long resultCode;                     // 0, or the minor code of a failed TypeCode walk
    long tcDepth;                        // TypeCode encapsulations being written or read
    TcWireNames *tcNames;                // the name table of the TypeCode at the top level

    long direction;
    long function;
    VEQObject *memoryManager; // VEQD_MMObject on (call, marshal) and (reply, demarshal)
    VEQObject *target;        // the target's memory manager then
    StorFreeChain *pool;      // the caller's free chain of pointer arrays
    bool active;              // the unwind point is armed
    bool streamAsked;         // bytesLeft and direct have been asked of the stream's class
    BytesLeftCheck bytesLeft; // NULL: the stream cannot tell
    VEQDTrans_Encapsulation *direct; // the CDR buffer under the stream's array operations, or NULL
    VEQDTrans_OptimizedStreamIO *directFor; // the stream whose operations direct stands for
    bool lends;               // large octet sequences may be lent to the stream (a two-way call's arguments,
                              // a reply whose storage waits for the end of its write)
    bool lentAny;             // some were lent: what the run sent stays until the write ends
    uintptr_t stackLimit;     // the lowest frame address a walk may reach

    // Per-call storage.
    StorGroup endOfRun;    // released when the run ends
    StorGroup callerInout; // a node for the call's storage list 2
    StorGroup callerIn;    // a node for the call's storage list 1
    StorGroup current;     // the parameter being walked (modes 1 and 2)
    StorList allocations;  // every block the run allocated: freed only after a failure
    StorList receivedTcs;  // TypeCodes the run read: freed only after a failure
    StorGroup made;        // objects the run made from what it read: released only after a failure
    StorList compiled;     // descriptors compiled during the run, until freed
    StorGroup *targetGroup; // where the parameter being walked records; NULL: nothing
    LLStorageNode *chain1; // for the target's memory manager
    LLStorageNode *chain2; // for VEQD_MMObject
    LLStorageNode *pending; // made for the caller's storage lists, not yet handed over

    // The plan (or compiled descriptor) being walked.
    void **attrs;
    veqcsr_Context_Attributes *contextAttr;
    veqcsr_Exception_Attributes *exceptionAttr;
    void *veldrinAttr;
    TdcTypeStack typeStack;
    uint32_t stackBase; // entries below belong to the walk around a nested one

    // The parameter being walked.
    unsigned char paramDirection;
    bool callerKeeps;
    bool objectKeeps;
    bool proxyRegister;
    bool fresh; // filling storage the walker has just allocated
    bool received; // walking a descriptor compiled from a TypeCode read off the wire
    uint64_t roomGiven; // bytes of blocks for received values beyond the bytes they travel in
};

extern "C" {

/* ---- TypeCode wire encoding ------------------------------------------- */

/* Writes tc (NULL as tk_null) to the run's stream. On failure the error is
   in the run's Environment and its minor code in resultCode. */
void veqdWriteTypeCode(InterpState *state, TypeCode tc);
/* A new TypeCode read from the run's stream (freed with tcFree), or NULL
   with the error in the run's Environment and its minor code in
   resultCode. */
TypeCode veqdReadTypeCode(InterpState *state);

/* ---- Value walker ------------------------------------------------------ */

/* Walks one value of descriptor tdc (flagged: its first byte in flagged
   form) at data, aligned first unless packed; returns the position just
   after the value. */
char *veqdInterpValue(InterpState *st, const unsigned char *tdc, char *data, unsigned char flagged,
                      unsigned char packed);
/* Walks count elements of descriptor elem (plain) laid out from data. */
void veqdInterpElements(InterpState *st, const unsigned char *elem, char *data, unsigned long count);
/* Frees what the value holds: deep also releases objects, TypeCodes, any
   and Environment contents and foreign values; now frees at once, else at
   the end of the run. TRUE when the type holds nothing to free. */
unsigned char veqdInterpFreeValue(InterpState *st, const unsigned char *tdc, char *data, unsigned char packed,
                                  unsigned char deep, unsigned char now);

/* ---- Call driver --------------------------------------------------------- */

/* Carries a call (direction 1) or a reply (2) through the method's plan:
   function 1 marshals, 2 demarshals. args is the caller's argument list
   (target first) on the client and on the server's reply, else NULL;
   builder receives the server's demarshalled arguments. Returns 0, or 1
   (30001 after a memory shortage) with the error in ev. */
long veqdInterpPlan(long direction, long function, const unsigned char *plan, VaBuf *builder, va_list *args,
                    void *result, Environment *ev, VEQDTrans_OptimizedStreamIO *stream, VEQObject *target,
                    Environment *clientEv, LLStorageList *list1, LLStorageList *list2, long replyStatus,
                    StorFreeChain *pool);
/* Marshals (function 1) or demarshals (2) one value through a compiled
   stand-alone descriptor. Returns 0 or the run's code. */
long veqdMarshalByTdc(long function, CsrCompiled *type, void *value, Environment *ev,
                      VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool);
/* Frees what value holds, at once, objects and TypeCodes included. */
long veqdFreeByTdc(Environment *ev, void *value, CsrCompiled *type, StorFreeChain *pool);

/* ---- Plan services --------------------------------------------------------- */

/* The plan (its header byte) of method on target: the class's stored plan,
   else one built from the Interface Repository and stored with the class;
   NULL with the error in ev. */
const unsigned char *veqdGetMarshalPlan(VEQObject *target, Environment *ev, veqId method, unsigned char server,
                                        StorFreeChain *pool);
/* A new method source over a method description (VEQFree), or NULL. */
CsrMethodSource *veqdNewMethodSource(VEQObject *description, char *methodName);
/* Called before every lookup; both do nothing. */
extern void (*veqdClientPlanHook)(VEQObject *target, veqId method);
extern void (*veqdServerPlanHook)(VEQObject *target, veqId method);

/* ---- Per-call storage -------------------------------------------------------- */

/* Removes the nodes whose key is key (all for 0; the first only for
   another key), releasing what they record when release is set; TRUE
   when a node was removed. */
unsigned char veqdFlushNodes(LLStorageList *head, Environment *ev, uintptr_t key, unsigned char release,
                             StorFreeChain *pool);
/* A new instance of the foreign marshaler class, or NULL with MARSHAL
   30047 (class not found) or 30086 (not a foreign marshaler) in ev. */
VEQObject *veqdForeignMarshaler(Environment *ev, const char *className, long major, long minor);

} // extern "C"

// The run's storage: recording by ownership mode, allocation, and the end
// of a run. Every function that can fail ends the run.
namespace interp {

// Ends the run with code (1, or 30001 after a memory shortage).
[[noreturn]] void fail(InterpState *st, long code);
// Reports a standard exception with completion NO and ends the run with 1
// (30001 for NO_MEMORY). msg 0 has no inserts; otherwise one insert of
// type insertType at insert.
[[noreturn]] void raise(InterpState *st, const char *name, unsigned long minor, long msg = 0,
                        TypeCode insertType = nullptr, const void *insert = nullptr);
// Ends the run when a called service left an exception in the Environment.
void checkEv(InterpState *st);
// The stream's bytes left for count elements of at least one byte.
void needBytes(InterpState *st, unsigned long count);
// Ends the run when the thread's stack runs short.
[[noreturn]] void stackShort(InterpState *st);
inline void checkStack(InterpState *st) {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < st->stackLimit)
        stackShort(st);
}

void *allocate(InterpState *st, size_t size);   // zero-filled, on the allocation list
// As allocate, for storage the walk fills before anything reads it.
void *allocateUnfilled(InterpState *st, size_t size);
void noteAllocation(InterpState *st, void *block);
void noteReceivedTypeCode(InterpState *st, TypeCode tc);
// Notes an object the run made (kind 0 a reference, 1 a copy); one that
// cannot be noted is released before the run ends.
void noteMadeObject(InterpState *st, VEQObject *obj, uintptr_t kind);
void noteCompiled(InterpState *st, CsrCompiled *compiled);
void releaseCompiled(InterpState *st, CsrCompiled *compiled);

void beginMode(InterpState *st, int mode);
void endMode(InterpState *st, int mode, uintptr_t key);
void recordBlock(InterpState *st, void *block);
void recordItem(InterpState *st, void *value, uintptr_t kind);
void recordStaticForeign(InterpState *st, void *value, void *function, void *context);
void recordDynamicForeign(InterpState *st, void *value, const char *className, long major, long minor,
                          const char *context);
// The next count octets of the run's stream where they lie in its memory,
// lent until the storage of the parameter being walked is released (or
// the run fails): NULL when the stream does not lend them.
const octet *borrowOctets(InterpState *st, unsigned long count);
void freeLater(InterpState *st, void *block);
void freeLaterItem(InterpState *st, void *value, uintptr_t kind);
void freeLaterStaticForeign(InterpState *st, void *value, void *function, void *context);
void freeLaterDynamicForeign(InterpState *st, void *value, const char *className, long major, long minor,
                             const char *context);
// Releases a group's items, then its blocks; false when a foreign
// marshaler raised (the rest stays).
bool releaseGroup(StorGroup *group, Environment *ev);
// Moves a group into a new node in front of chain; an empty group makes
// none.
LLStorageNode *makeNode(InterpState *st, StorGroup *group, uintptr_t key, LLStorageNode *chain);

// The end of a run: after success the end-of-run group is released and the
// chains offered to the memory managers; after a failure everything the
// run allocated or made is freed. Both then return every list's array.
void finish(InterpState *st);
// Runs work under the run's unwind point: 0, or the failed run's code after
// the failure's clean-up.
long guarded(InterpState *st, void (*work)(InterpState *st, void *arg), void *arg);
void failed(InterpState *st);
void releaseLists(InterpState *st);

// Walks a value through a compiled stand-alone descriptor with a type stack
// and attributes of its own, as the value of an any is walked.
void nestedWalk(InterpState *st, CsrCompiled *compiled, char *value);
// The free walk of a parameter's value: everything it holds, objects and
// TypeCodes included, released at the end of the run.
void freeParameter(InterpState *st, const unsigned char *tdc, bool flagged, char *data);
// The free walk through a compiled descriptor.
void nestedFree(InterpState *st, CsrCompiled *compiled, char *value, bool deep, bool now);

// Inout storage of the caller that a reply is read into, which the walker
// reuses where the new value fits.
inline bool reusing(const InterpState *st) {
    return st->direction == INTERP_REPLY && st->function == INTERP_DEMARSHAL &&
           st->paramDirection == INTERP_INOUT && !st->fresh;
}

// The caller's inout storage sent with a call: the reply reuses or frees
// it, so it is not recorded now.
inline bool sentInout(const InterpState *st) {
    return st->direction == INTERP_CALL && st->function == INTERP_MARSHAL && st->paramDirection == INTERP_INOUT &&
           !st->fresh;
}

// What the run's stream can tell, asked of its class at the first walk
// that needs it: a run that moves no value (a null call) asks nothing.
void askStream(InterpState *st);

// The check of the bytes the run's stream still holds, or NULL.
inline BytesLeftCheck bytesLeftOf(InterpState *st) {
    if (!st->streamAsked)
        askStream(st);
    return st->bytesLeft;
}

// The CDR buffer the walk may work on itself: the one under the stream's
// array operations, unless a nested encapsulation is being walked.
inline VEQDTrans_Encapsulation *directBuffer(InterpState *st) {
    if (st->stream != st->directFor)
        return nullptr;
    if (!st->streamAsked)
        askStream(st);
    return st->direct;
}

// One primitive (opcode 1 to 10) through the stream's array operations.
void walkScalar(InterpState *st, unsigned op, char *data);
// A string's wire length (0 for NULL); BAD_PARAM when it passes bound.
unsigned long stringLength(InterpState *st, unsigned long bound, const char *text);
void checkStringLength(InterpState *st, unsigned long bound, unsigned long length);
// The block a demarshalled string of that wire length goes to, stored in
// slot and recorded (NULL for length 0): the caller's old text where the
// walk reuses it and the new text fits.
char *stringStorage(InterpState *st, unsigned long bound, char **slot, unsigned long length);
// Refuses a text read that does not end with its zero byte.
void checkTerminated(InterpState *st, char *text, unsigned long length);

// Object references, objects by copy, foreign values, exceptions and
// context values: the walker's parts that reach other classes.
char *walkObjectRef(InterpState *st, char *data);
char *walkObjectCopy(InterpState *st, char *data, bool optional);
char *walkForeign(InterpState *st, const unsigned char *operands, char *data);
void walkException(InterpState *st, Environment *value, exception_type major);
void walkEnvironment(InterpState *st, Environment *value);
void walkContext(InterpState *st, VEQObject *context);
bool freeException(InterpState *st, Environment *value, bool deep, bool now);
// Releases a foreign value (attribute index) through its marshaler, now or
// at the end of the run.
void freeForeign(InterpState *st, uint32_t index, char *data, bool now);
void releaseObject(InterpState *st, VEQObject *obj, bool now);

// The host size and alignment of a descriptor's value.
uint32_t sizeOf(InterpState *st, const unsigned char *tdc, bool flagged, uint32_t *alignment);
// The opcode of a descriptor and the position after its opcode.
const unsigned char *opcodeOf(const unsigned char *tdc, bool flagged, unsigned *op);
uint32_t readVarlen(const unsigned char *&p);

} // namespace interp

#endif
