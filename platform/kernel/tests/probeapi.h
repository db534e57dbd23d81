/* What probe.c offers the kernel's unit tests: the probe classes, calls
   through their bindings' macros, and their procedures for comparison. */
#ifndef VEQ_KERNEL_TESTS_PROBEAPI_H
#define VEQ_KERNEL_TESTS_PROBEAPI_H

#include "veq.h"

#ifdef __cplusplus
extern "C" {
#endif

VEQAny *probeClass(long majorVersion, long minorVersion);
VEQAny *deepClass(void);
VEQAny *racerClass(void);
VEQAny *newerClass(long majorVersion, long minorVersion);
VEQAny *clashClass(void);

/* Instances, through the class's New macro. */
VEQAny *probeNew(void);
VEQAny *deepNew(void);

/* Calls through the method tokens. */
long probeGet(VEQAny *object, long n);
void probeBig(VEQAny *object, long n, long out[3]);
void probePair(VEQAny *object, double x, float y, double out[2]);

/* veqDispatch of the method get (named by method) with n, through the
   root class's varargs stub, which the kernel defines: its answer. */
boolean probeDispatch(VEQAny *object, const char *method, long n, long *result);

/* Tokens, procedures and instance data for the resolution tests. */
veqMToken probeGetToken(void);
veqMToken probeBigToken(void);
veqMethodProc *probeGetProcedure(void);
veqMethodProc *deepGetProcedure(void);
void *probeData(VEQAny *object);
void *deepData(VEQAny *object);
veqDToken probeDataToken(void);
veqMethodTabs deepDetails(void);

/* Calls of Probe's allocator and deallocator. */
extern int probeAllocations;
extern int probeDeallocations;

#ifdef __cplusplus
}
#endif

#endif
