/* The benchmark's class and its call loops, compiled once for each binding
   of the class: through the method's macro and through its name-lookup
   macro. TICK_NOTHUNKS picks the binding made with "nothunks" (TickN). */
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
