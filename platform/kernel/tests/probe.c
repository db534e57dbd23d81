/* The probe classes' procedures, and the calls the unit tests make through
   the bindings' macros. */
#define VEQ_Module_probe_Source
#include "probe.ih"

#include "probeapi.h"

#include <stdlib.h>

/* Never reset. The tests read them before and after an action and compare the differences. */
int probeAllocations = 0;
int probeDeallocations = 0;

/* The class argument is ignored, so storage for every class routed here, Deep included, is counted
   alike. */
VEQ_Scope void *VEQLINK probeAllocate(VEQClass cls, size_t size)
{
    VEQ_IgnoreWarning(cls);
    ++probeAllocations;
    return malloc(size);
}

VEQ_Scope void VEQLINK probeDeallocate(void *addr, size_t size)
{
    VEQ_IgnoreWarning(size);
    ++probeDeallocations;
    free(addr);
}

/* Adds n to the object's running total and answers the new total. On one fresh object, get 4 then
   get 5 answers 4, then 9. */
VEQ_Scope long VEQLINK get(Probe veqSelf, Environment *ev, long n)
{
    ProbeData *veqThis = ProbeGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    _value += n;
    return _value;
}

VEQ_Scope Probe_Big VEQLINK wide(Probe veqSelf, Environment *ev, long n)
{
    Probe_Big b;
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    b.a = n;
    b.b = n + 1;
    b.c = n + 2;
    return b;
}

VEQ_Scope Probe_Pair VEQLINK twin(Probe veqSelf, Environment *ev, double x, float y)
{
    Probe_Pair p;
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    p.x = x;
    p.y = y;
    return p;
}

VEQ_Scope long VEQLINK deep_get(Deep veqSelf, Environment *ev, long n)
{
    DeepData *veqThis = DeepGetData(veqSelf);
    /* Counts the calls, which deeper answers, then hands Probe's get the value n times 100 through
       the parent call. */
    _depth += 1;
    return Deep_parent_Probe_get(veqSelf, ev, n * 100);
}

VEQ_Scope long VEQLINK deep_deeper(Deep veqSelf, Environment *ev)
{
    DeepData *veqThis = DeepGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    return _depth;
}

VEQAny *probeClass(long majorVersion, long minorVersion)
{
    return ProbeNewClass(majorVersion, minorVersion);
}

VEQAny *deepClass(void)
{
    return DeepNewClass(Deep_MajorVersion, Deep_MinorVersion);
}

VEQAny *racerClass(void)
{
    return RacerNewClass(Racer_MajorVersion, Racer_MinorVersion);
}

VEQAny *newerClass(long majorVersion, long minorVersion)
{
    return NewerNewClass(majorVersion, minorVersion);
}

VEQAny *clashClass(void)
{
    return ClashNewClass(Clash_MajorVersion, Clash_MinorVersion);
}

VEQAny *probeNew(void)
{
    return ProbeNew();
}

VEQAny *deepNew(void)
{
    return DeepNew();
}

long probeGet(VEQAny *object, long n)
{
    /* Each wrapper passes the global environment and calls through the bindings' macros, so the
       calls go through tokens rather than straight to the procedures. */
    return Probe_get(object, veqGetGlobalEnvironment(), n);
}

void probeBig(VEQAny *object, long n, long out[3])
{
    Probe_Big b = Probe_wide(object, veqGetGlobalEnvironment(), n);
    out[0] = b.a;
    out[1] = b.b;
    out[2] = b.c;
}

void probePair(VEQAny *object, double x, float y, double out[2])
{
    Probe_Pair p = Probe_twin(object, veqGetGlobalEnvironment(), x, y);
    out[0] = p.x;
    out[1] = p.y;
}

veqMToken probeGetToken(void)
{
    return _VEQMTOKEN_Probe(get);
}

veqMToken probeBigToken(void)
{
    return _VEQMTOKEN_Probe(wide);
}

veqMethodProc *probeGetProcedure(void)
{
    /* Cast to the resolver's procedure type so the tests can compare these addresses with what
       resolution answers. */
    return (veqMethodProc *)get;
}

veqMethodProc *deepGetProcedure(void)
{
    return (veqMethodProc *)deep_get;
}

void *probeData(VEQAny *object)
{
    return ProbeGetData(object);
}

void *deepData(VEQAny *object)
{
    return DeepGetData(object);
}

veqDToken probeDataToken(void)
{
    return ProbeCClassData.instanceDataToken;
}

veqMethodTabs deepDetails(void)
{
    /* Deep's parent method tables, which the parent-number resolution takes with numbers starting
       at one. */
    return DeepCClassData.parentMtab;
}

boolean probeDispatch(VEQAny *object, const char *method, long n, long *result)
{
    /* The name is held in a local char pointer whose address is passed. The object appears twice:
       once as the dispatch target and once as the first of the method's own arguments, before the
       environment and n. */
    char *name = (char *)method;
    return _veqDispatch(object, (veqToken *)result, &name, object, veqGetGlobalEnvironment(), n);
}
