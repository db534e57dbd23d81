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

/* Reports a root method that this kernel does not carry out yet. */
VEQK_INTERNAL void veqkUnsupported(const char *cls, const char *method);

#ifdef __cplusplus
}
#endif

#endif /* VEQ_KERNEL_ROOTIMPL_H */
