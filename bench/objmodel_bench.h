// What the object-model benchmark's sources share: the loops of the C side
// and the C++ peer's interface.
#ifndef VEQ_BENCH_OBJMODEL_H
#define VEQ_BENCH_OBJMODEL_H

#include "veq.h"

extern "C" {
// The class through thunks (Tick) and through veqResolve (TickN).
VEQAny *TickMake(void);
long TickMacroLoop(VEQAny *object, long iterations);
long TickLookupLoop(VEQAny *object, long iterations);
VEQAny *TickNMake(void);
long TickNMacroLoop(VEQAny *object, long iterations);
// By id through veqDispatch, by method data through veqApply; the method's
// procedure, for a bare libffi call.
long TickDispatchLoop(VEQAny *object, long iterations);
long TickApplyLoop(VEQAny *object, long iterations);
veqMethodPtr TickProcedure(void);
// The class whose methods all go through veqDispatch.
VEQAny *TickRMake(void);
long TickRMacroLoop(VEQAny *object, long iterations);

struct PlainObject {
    long count;
};
long plainLoop(PlainObject *object, long iterations);

#ifdef VEQ_BENCH_GOBJECT
void *gobjectMake(void);
void gobjectFree(void *object);
long gobjectVfuncLoop(void *object, long iterations);
long gobjectSignalLoop(void *object, long iterations);
#endif
}

struct Bumper {
    virtual ~Bumper() = default;
    virtual long bump(long n) = 0;
};

Bumper *makeBumper();

#endif
