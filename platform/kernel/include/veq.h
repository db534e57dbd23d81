/*
 * The object-model kernel stand-in: memory routines, Environments and
 * exceptions, printing, and the object, class and method-token types that
 * generated usage bindings are written against. Generated bindings and the
 * run-time libraries include this header; it grows with the kernel
 * services they call. At its end it includes the root classes' bindings,
 * which the build generates from their IDL.
 */
#ifndef VEQ_H
#define VEQ_H

#include <stdarg.h>
#include <stddef.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Replaceable memory routines. Callers always go through the variables, so a
 * program (or a memory watcher) may install its own before first use. A NULL
 * result means memory is exhausted.
 */
extern void *(*VEQMalloc)(size_t size);
extern void *(*VEQCalloc)(size_t count, size_t size);
extern void *(*VEQRealloc)(void *block, size_t size);
extern void (*VEQFree)(void *block);

/*
 * Raises an exception into ev: major is USER_EXCEPTION or SYSTEM_EXCEPTION,
 * name the exception's identifier (not copied: it must outlive the
 * Environment's use, as identifier constants do), value its parameter block
 * from VEQMalloc or NULL (owned by ev from now on). A pending exception is
 * released first. A NULL ev is ignored.
 */
void veqSetException(Environment *ev, exception_type major, const char *name, void *value);

/* The identifier of ev's pending exception, or NULL when there is none. */
char *veqExceptionId(Environment *ev);

/* The parameter block of ev's pending exception, or NULL. */
void *veqExceptionValue(Environment *ev);

/* Releases ev's pending exception and its parameter block; ev becomes clean. */
void veqExceptionFree(Environment *ev);

/* Formatted output to standard output; returns the count of characters. */
int veqPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int veqVprintf(const char *format, va_list args);

/* ------------------------------------------------------------------ */
/* Objects, classes and method tokens of the usage bindings             */
/* ------------------------------------------------------------------ */

/*
 * Linkage of the class-data structures and class-creation procedures that
 * bindings declare: every symbol of a shared object is exported on this
 * host, so import and export need no attribute.
 */
#define VEQDLINK
#define VEQDLLEXPORT
#define VEQDLLIMPORT

/*
 * Every object, class object included, is a VEQAny whose layout belongs to
 * the kernel. Bindings written for strict IDL (VEQ_STRICT_IDL, the
 * default) declare objects as VEQObject; with the modifier addstar they
 * declare them as VEQObject *. Define VEQ_STRICT_IDL, or not, before the
 * first inclusion: a generated binding does so before it includes veq.h.
 */
typedef struct VEQAny VEQAny;
#ifdef VEQ_STRICT_IDL
typedef VEQAny *VEQObject;
typedef VEQAny *VEQClass;
typedef VEQAny *VEQClassMgr;
typedef VEQAny *Context;
#else
typedef VEQAny VEQObject;
typedef VEQAny VEQClass;
typedef VEQAny VEQClassMgr;
typedef VEQAny Context;
#endif

/* A method procedure; callers cast it to the method's own procedure type. */
typedef void VEQLINK veqMethodProc(void);
typedef veqMethodProc *veqMethodPtr;
/* A method token: the thunk that calls the method's procedure. */
typedef veqMethodProc *veqMToken;
typedef void *veqToken;
/* A data token: the procedure that finds a class's data in an object. */
typedef void *veqDToken;
/* An identifier: the address of its text. */
typedef char **veqId;
/* The kernel's control records of initializers, destructors and assignments. */
typedef void *veqInitCtrl;
typedef void *veqDestructCtrl;
typedef void *veqAssignCtrl;

/* The method tables of a class's parents, as a class's CClassData holds them. */
typedef struct veqMethodTabList {
    struct veqMethodTab *mtab;
    veqDToken protectedDataToken;
    struct veqMethodTabList *next;
} veqMethodTabList, *veqMethodTabs;

/* The procedure of the method that mToken names, for obj's class. */
veqMethodProc *VEQLINK veqResolve(VEQAny *obj, veqMToken mToken);

/*
 * The procedure of a method given by class and name, cast to its procedure
 * type; each binding defines veqresolve_ (method tokens as thunks, or
 * veqResolve with the modifier nothunks).
 */
#define VEQ_Resolve(obj, oclass, mname) \
    ((veqTD_##oclass##_##mname) veqresolve_(obj, oclass##ClassData.mname))

/* The class object of an object. */
#define VEQ_GetClass(obj) (VEQ_Resolve(obj, VEQObject, veqGetClass)(obj))

#ifdef __cplusplus
}
#endif

/*
 * The root classes' bindings, of the kind the user was written for: for
 * strict IDL (a binding of the default kind included first) or with stars
 * (veqstar/, also for users that include veq.h first). So every binding
 * finds the root methods it calls. Their vararg stubs are left to the
 * kernel (declared, not defined here), so that including veq.h defines no
 * function. A build without the compiler has none of these bindings.
 */
#ifndef VEQObject_VA_EXTERN
#define VEQObject_VA_EXTERN
#endif
#ifndef VEQClass_VA_EXTERN
#define VEQClass_VA_EXTERN
#endif
#ifndef VEQClassMgr_VA_EXTERN
#define VEQClassMgr_VA_EXTERN
#endif
#if defined(__has_include)
#ifdef VEQ_STRICT_IDL
#if __has_include(<veqobj.h>)
#include <veqobj.h>
#include <veqcls.h>
#include <veqcm.h>
#endif
#else
#if __has_include(<veqstar/veqobj.h>)
#include <veqstar/veqobj.h>
#include <veqstar/veqcls.h>
#include <veqstar/veqcm.h>
#endif
#endif
#endif

#endif /* VEQ_H */
