/*
 * The object-model kernel stand-in as the C bindings see it: objects and
 * class objects as C types, the kernel's services and class-building
 * records (veqkern.h, shared with the C++ bindings' veq.xh) and the method
 * call macros. Generated C bindings and the run-time libraries include this
 * header. At its end it includes the root classes' bindings, which the
 * build generates from their IDL.
 */
#ifndef VEQ_H
#define VEQ_H

#include <stdarg.h>
#include <stddef.h>

#include "veqbase.h"

/*
 * Every object, class object included, is a VEQAny whose layout belongs to
 * the kernel. Bindings written for strict IDL (VEQ_STRICT_IDL, the
 * default) declare objects as VEQObject; with the modifier addstar they
 * declare them as VEQObject *. Define VEQ_STRICT_IDL, or not, before the
 * first inclusion: a generated binding does so before it includes veq.h.
 * The kernel's own declarations take VEQAny * in either case.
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
typedef VEQAny *veqObjectRef;
typedef VEQAny *veqClassRef;
#define VEQ_OBJECT_REFS

#include "veqkern.h"

/*
 * The procedure of a method given by class and name, cast to its procedure
 * type; each binding defines veqresolve_ (method tokens as thunks, or
 * veqResolve with the modifier nothunks).
 */
#define VEQ_Resolve(obj, oclass, mname) \
    ((veqTD_##oclass##_##mname) veqresolve_(obj, oclass##ClassData.mname))

/* The class object of an object. */
#define VEQ_GetClass(obj) (VEQ_Resolve(obj, VEQObject, veqGetClass)(obj))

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
