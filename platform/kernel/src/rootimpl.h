/*
 * What the root classes' procedures do. The procedures themselves
 * (rootobj.c, rootcls.c, rootcm.c) are written with the root classes'
 * generated implementation bindings and call these, which the kernel's
 * object model implements. Private to the kernel.
 */
#ifndef VEQ_KERNEL_ROOTIMPL_H
#define VEQ_KERNEL_ROOTIMPL_H

#include "veq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEQK_INTERNAL __attribute__((visibility("hidden")))

/* VEQObject */
VEQK_INTERNAL VEQAny *veqkClassOf(VEQAny *object);
VEQK_INTERNAL boolean veqkIsA(VEQAny *object, VEQAny *cls);
VEQK_INTERNAL boolean veqkIsInstanceOf(VEQAny *object, VEQAny *cls);
VEQK_INTERNAL boolean veqkRespondsTo(VEQAny *object, veqId id);
VEQK_INTERNAL char *veqkClassName(VEQAny *object);
VEQK_INTERNAL long veqkSize(VEQAny *object);
/* Destroys the object through its veqDestruct, asked to free it. */
VEQK_INTERNAL void veqkFree(VEQAny *object);
VEQK_INTERNAL void veqkDumpSelf(VEQAny *object, long level);
VEQK_INTERNAL void veqkPrintSelf(VEQAny *object);
/* The method data of the object's class for the id, applied to the list;
   FALSE for an id the class lacks. */
VEQK_INTERNAL boolean veqkDispatch(VEQAny *object, veqToken *result, veqId id, va_list list);

/*
 * The kernel's default special methods, which serve every class that does
 * not override them: each does the part of the class whose info record the
 * control record holds (the object's own class without one), after the
 * parts of its direct-init classes that the mask leaves to it, or before
 * them for the destructor. special names the copy initializer or the
 * assignment.
 */
enum veqkSpecial {
    veqkCopyInitPlace = 2,
    veqkConstCopyInitPlace,
    veqkVCopyInitPlace,
    veqkConstVCopyInitPlace,
    veqkAssignPlace,
    veqkConstAssignPlace,
    veqkVAssignPlace,
    veqkConstVAssignPlace
};
VEQK_INTERNAL void veqkDefaultInit(VEQAny *object, veqInitCtrl *ctrl);
VEQK_INTERNAL void veqkDestruct(VEQAny *object, octet doFree, veqDestructCtrl *ctrl);
VEQK_INTERNAL void veqkCopyInit(int special, VEQAny *object, veqInitCtrl *ctrl, VEQAny *from);
VEQK_INTERNAL VEQAny *veqkAssign(int special, VEQAny *object, veqAssignCtrl *ctrl, VEQAny *from);

/* VEQClass */
VEQK_INTERNAL VEQAny *veqkNew(VEQAny *cls);
VEQK_INTERNAL VEQAny *veqkNewNoInit(VEQAny *cls);
VEQK_INTERNAL VEQAny *veqkRenew(VEQAny *cls, void *storage);
VEQK_INTERNAL VEQAny *veqkRenewNoInitNoZero(VEQAny *cls, void *storage);
VEQK_INTERNAL void veqkDeallocate(VEQAny *cls, void *storage);
VEQK_INTERNAL void veqkClassReady(VEQAny *cls);
VEQK_INTERNAL char *veqkName(VEQAny *cls);
VEQK_INTERNAL boolean veqkDescendedFrom(VEQAny *cls, VEQAny *ancestor);
VEQK_INTERNAL boolean veqkSupportsMethod(VEQAny *cls, veqId id);
VEQK_INTERNAL long veqkNumMethods(VEQAny *cls);
VEQK_INTERNAL veqMToken veqkAddStaticMethod(VEQAny *cls, veqId id, veqId descriptor, veqMethodPtr method,
                                            veqMethodPtr redispatchStub, veqMethodPtr applyStub);
VEQK_INTERNAL void veqkOverrideSMethod(VEQAny *cls, veqId id, veqMethodPtr method);
/* A new id (VEQMalloc) of the method's descriptor, or NULL. */
VEQK_INTERNAL veqId veqkMethodDescriptor(VEQAny *cls, veqId id);
VEQK_INTERNAL veqMToken veqkMethodToken(VEQAny *cls, veqId id);
/* The parents in a new VEQMalloc buffer (empty when there are none). */
VEQK_INTERNAL void veqkParents(VEQAny *cls, veqSequence *parents);
VEQK_INTERNAL void veqkInitMIClass(VEQAny *cls, long inheritVars, const char *name, const veqSequence *parents,
                                   long dataSize, long dataAlignment, long maxNewMethods, long majorVersion,
                                   long minorVersion);
VEQK_INTERNAL veqMethodPtr veqkLookupMethod(VEQAny *cls, veqId id);
VEQK_INTERNAL boolean veqkCheckVersion(VEQAny *cls, long majorVersion, long minorVersion);
/* The class's procedure of a method; a do-nothing procedure, reported,
   when it has none. */
VEQK_INTERNAL veqMethodPtr veqkFindSMethodOk(VEQAny *cls, veqId id);
/* The class's direct-init classes in a buffer the kernel keeps. */
VEQK_INTERNAL void veqkDirectInitClasses(VEQAny *cls, veqSequence *classes);

/* Method data: the method's id, kind (its row's flags 2 and 4), descriptor
   id (or NULL), token and the class's procedure, zeroed and FALSE for an
   id the class lacks; by position in the class's method order. */
VEQK_INTERNAL boolean veqkMethodData(VEQAny *cls, veqId id, boolean withDescriptor, veqMethodData *md);
VEQK_INTERNAL boolean veqkNthMethodData(VEQAny *cls, long n, veqMethodData *md);
VEQK_INTERNAL veqMethodPtr veqkProcOfToken(VEQAny *cls, veqMToken token);
/* The class whose own entry supplied the class's procedure of a method;
   whether that is the class itself. */
VEQK_INTERNAL VEQAny *veqkImplementingClass(VEQAny *cls, veqId id);
VEQK_INTERNAL boolean veqkDefinesMethod(VEQAny *cls, veqMToken token);

/* Redispatch stubs: the class's stub for a method (made once), and every
   method but veqDispatch set to its stub. */
VEQK_INTERNAL veqMethodPtr veqkRdStub(VEQAny *cls, veqId id);
VEQK_INTERNAL void veqkRedispatchAll(VEQAny *cls);

/* Sisters and class options; a sister is excluded. */
VEQK_INTERNAL VEQAny *veqkMakeSister(VEQAny *cls, const char *label);
VEQK_INTERNAL void veqkSetClassOption(VEQAny *cls, long option, void *value);
VEQK_INTERNAL boolean veqkIsExcluded(VEQAny *cls);

/* Proxy support: the n-th method's id (new) and descriptor id (the
   class's), and a stub that hands each call to a stub record's procedure. */
VEQK_INTERNAL veqId veqkNthMethodInfo(VEQAny *cls, long n, veqId *descriptor);
VEQK_INTERNAL veqMethodPtr veqkMakeProxyStub(VEQAny *cls, void *stubRecord);

/* Marshal plans kept with a class. */
VEQK_INTERNAL void *veqkMethodPlan(VEQAny *cls, veqId id);
VEQK_INTERNAL void veqkStoreMethodPlan(VEQAny *cls, veqId id, void *plan, long flag);

/* VEQClassMgr */
VEQK_INTERNAL VEQAny *veqkFindClass(veqId id, long majorVersion, long minorVersion);
VEQK_INTERNAL void veqkUnregisterClass(VEQAny *cls);
VEQK_INTERNAL void veqkRegisterClassReference(void *cell, VEQAny *cls);
/* A new instance of the class named "Repository", or NULL. */
VEQK_INTERNAL VEQAny *veqkInterfaceRepository(void);

#ifdef __cplusplus
}
#endif

#endif /* VEQ_KERNEL_ROOTIMPL_H */
