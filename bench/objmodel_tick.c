/* The benchmark's class and its call loops, compiled once for each binding
   of the class: through the method's macro and through its name-lookup
   macro; for Tick also by id through veqDispatch and by method data through
   veqApply. TICK_NOTHUNKS picks the binding made with "nothunks" (TickN),
   TICK_REDISPATCHED the class whose methods all go through veqDispatch
   (TickR). */
#define VEQ_Module_objmodel_tick_Source
#include "objmodel_tick.ih"

#ifdef TICK_NOTHUNKS
#define TICK_SELF TickN
#define TICK_DATA TickNData
#define TICK_GETDATA TickNGetData
#define TICK_NEW TickNNew
#define TICK_CALL TickN_bump
#define TICK_MAKE TickNMake
#define TICK_MACRO_LOOP TickNMacroLoop
#define TICK_LOOKUP_LOOP TickNLookupLoop
#elif defined(TICK_REDISPATCHED)
#define TICK_SELF TickR
#define TICK_DATA TickRData
#define TICK_GETDATA TickRGetData
#define TICK_NEW TickRNew
#define TICK_CALL TickR_bump
#define TICK_MAKE TickRMake
#define TICK_MACRO_LOOP TickRMacroLoop
#define TICK_LOOKUP_LOOP TickRLookupLoop
#else
#define TICK_SELF Tick
#define TICK_DATA TickData
#define TICK_GETDATA TickGetData
#define TICK_NEW TickNew
#define TICK_CALL Tick_bump
#define TICK_MAKE TickMake
#define TICK_MACRO_LOOP TickMacroLoop
#define TICK_LOOKUP_LOOP TickLookupLoop
#endif

VEQ_Scope long VEQLINK bump(TICK_SELF veqSelf, long n)
{
    TICK_DATA *veqThis = TICK_GETDATA(veqSelf);
    _count += n;
    return _count;
}

VEQObject TICK_MAKE(void)
{
#ifdef TICK_REDISPATCHED
    /* Every method to its stub, the procedures in the class's sister. */
    static int redispatched = 0;
    if (!redispatched) {
        VEQClass cls = TickRNewClass(TickR_MajorVersion, TickR_MinorVersion);
        VEQClass_veqSetClassOption(cls, 2, VEQClass_veqMakeSister(cls, "sisterClass"));
        VEQClass_veqOverrideMtab(cls);
        redispatched = 1;
    }
#endif
    return TICK_NEW();
}

long TICK_MACRO_LOOP(VEQObject object, long iterations)
{
    long sum = 0;
    for (long i = 0; i < iterations; ++i)
        sum += TICK_CALL(object, i);
    return sum;
}

long TICK_LOOKUP_LOOP(VEQObject object, long iterations)
{
    long sum = 0;
    for (long i = 0; i < iterations; ++i)
        sum += lookup_bump(object, i);
    return sum;
}

#if !defined(TICK_NOTHUNKS) && !defined(TICK_REDISPATCHED)
long TickDispatchLoop(VEQObject object, long iterations)
{
    long sum = 0;
    for (long i = 0; i < iterations; ++i) {
        long r;
        veqva_VEQObject_veqDispatch(object, (veqToken *)&r, veqId_bump, object, i);
        sum += r;
    }
    return sum;
}

/* One application; the list after md begins with the receiver. */
static long applyOnce(VEQObject object, veqMethodData *md, ...)
{
    long r;
    va_list ap;
    va_start(ap, md);
    veqApply(object, &r, md, ap);
    va_end(ap);
    return r;
}

long TickApplyLoop(VEQObject object, long iterations)
{
    veqMethodData md;
    long sum = 0;
    VEQClass_veqGetMethodData(_Tick, veqId_bump, &md);
    for (long i = 0; i < iterations; ++i)
        sum += applyOnce(object, &md, object, i);
    return sum;
}

veqMethodPtr TickProcedure(void)
{
    return (veqMethodPtr)bump;
}
#endif
