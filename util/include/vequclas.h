/*
 * Classes by name: the class that the process's class manager finds for a
 * name, looked up through the manager so that a replaced manager is asked.
 */
#ifndef VEQUCLAS_H
#define VEQUCLAS_H

/* Objects are the kernel's, as the C (veq.h) or the C++ bindings (veq.xh)
   see them: one of the two comes first. */
#ifndef VEQ_OBJECT_REFS
#error "include veq.h or veq.xh before vequclas.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The class named name of at least that version (0 and 0: any), or NULL:
 * also for a NULL name, before the class manager is made, and when no
 * identifier can be made of the name.
 */
veqClassRef vequClassNamed(const char *name, long majorVersion, long minorVersion);

#ifdef __cplusplus
}
#endif

#endif
