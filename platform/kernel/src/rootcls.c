/* VEQClass, the class of class objects (its own metaclass), written with its
   generated implementation binding; what each procedure does is the
   kernel's (rootimpl.h). */
#define VEQClass_Class_Source
#include "veqcls.ih"

#include "rootimpl.h"

/* Creates an instance in three steps: allocate the class's instance storage, renew it with a
   dispatched veqRenewNoInitNoZero (a metaclass may refuse, and the storage is then released), and
   send veqDefaultInit only on success. The result is NULL when veqSelf has no class record. */
VEQ_Scope VEQObject VEQLINK veqNew(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqNew");
    return veqkNew(veqSelf);
}

/* Zeroes instanceSize bytes of obj before renewing and default-initializing it, so obj must hold
   at least that many bytes. A NULL obj, or a veqSelf with no class record, gives NULL with nothing
   written. */
VEQ_Scope VEQObject VEQLINK veqRenew(VEQClass veqSelf, void *obj)
{
    VEQClassMethodDebug("VEQClass", "veqRenew");
    return veqkRenew(veqSelf, obj);
}

/* Sets the record's ready flag first and then registers the class. */
VEQ_Scope void VEQLINK veqClassReady(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqClassReady");
    veqkClassReady(veqSelf);
}

/* Returns the record's own name storage, not a copy, so the caller must not free it; NULL when
   veqSelf is not a class. */
VEQ_Scope string VEQLINK veqGetName(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqGetName");
    return veqkName(veqSelf);
}

/* FALSE, not an error, when either argument has no class record. */
VEQ_Scope boolean VEQLINK veqDescendedFrom(VEQClass veqSelf, VEQClass aClassObj)
{
    VEQClassMethodDebug("VEQClass", "veqDescendedFrom");
    return veqkDescendedFrom(veqSelf, aClassObj);
}

VEQ_Scope boolean VEQLINK veqSupportsMethod(VEQClass veqSelf, veqId mId)
{
    VEQClassMethodDebug("VEQClass", "veqSupportsMethod");
    return veqkSupportsMethod(veqSelf, mId);
}

VEQ_Scope long VEQLINK veqGetNumMethods(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqGetNumMethods");
    return veqkNumMethods(veqSelf);
}

/* Runs inside the critical section. When a pending row exists for methodId, the method takes that
   row's layout and flags; otherwise it gets a default layout and no flags. A NULL methodId, or one
   pointing at NULL, adds nothing and returns NULL. */
VEQ_Scope veqMToken VEQLINK veqAddStaticMethod(VEQClass veqSelf, veqId methodId, veqId methodDescriptor,
                                               veqMethodPtr method, veqMethodPtr redispatchStub,
                                               veqMethodPtr applyStub)
{
    VEQClassMethodDebug("VEQClass", "veqAddStaticMethod");
    return veqkAddStaticMethod(veqSelf, methodId, methodDescriptor, method, redispatchStub, applyStub);
}

/* When the class has no methodId, this reports VEQERROR_NoSuchMethod and changes nothing;
   otherwise it replaces the procedure at the method's position. */
VEQ_Scope void VEQLINK veqOverrideSMethod(VEQClass veqSelf, veqId methodId, veqMethodPtr method)
{
    VEQClassMethodDebug("VEQClass", "veqOverrideSMethod");
    veqkOverrideSMethod(veqSelf, methodId, method);
}

/* The result is a new VEQMalloc'd id made from the stored descriptor string, so the caller owns
   it; NULL when the class lacks the method. */
VEQ_Scope veqId VEQLINK veqGetMethodDescriptor(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqGetMethodDescriptor");
    return veqkMethodDescriptor(veqSelf, methodId);
}

VEQ_Scope VEQObject VEQLINK veqNewNoInit(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqNewNoInit");
    return veqkNewNoInit(veqSelf);
}

VEQ_Scope veqMToken VEQLINK veqGetMethodToken(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqGetMethodToken");
    return veqkMethodToken(veqSelf, methodId);
}

/* veqClasses is handed to the kernel as a veqSequence, so the two must share a layout. The buffer
   is a new VEQMalloc block that the caller frees. The sequence is empty when there are no parents,
   when veqSelf is not a class, or when allocation fails. */
VEQ_Scope veqClasses VEQLINK veqGetParents(VEQClass veqSelf)
{
    veqClasses parents;
    VEQClassMethodDebug("VEQClass", "veqGetParents");
    veqkParents(veqSelf, (veqSequence *)(void *)&parents);
    return parents;
}

/* Builds the class's record only once: a repeat call does nothing and a NULL parentClasses means
   no parents. Any parent that is not a class reports VEQERROR_NotAClass and nothing is built. */
VEQ_Scope void VEQLINK veqInitMIClass(VEQClass veqSelf, long inherit_vars, string className,
                                      veqClasses *parentClasses, long dataSize, long dataAlignment,
                                      long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQClassMethodDebug("VEQClass", "veqInitMIClass");
    veqkInitMIClass(veqSelf, inherit_vars, className, (const veqSequence *)(void *)parentClasses, dataSize,
                    dataAlignment, maxStaticMethods, majorVersion, minorVersion);
}

/* Renews storage as it stands, with no zeroing or initialization. veqNew reaches this through a
   dispatched call, which lets a metaclass return NULL to refuse the storage. */
VEQ_Scope VEQObject VEQLINK veqRenewNoInitNoZero(VEQClass veqSelf, void *obj)
{
    VEQClassMethodDebug("VEQClass", "veqRenewNoInitNoZero");
    return veqkRenewNoInitNoZero(veqSelf, obj);
}

/* Unregisters and releases memptr without running any destructor; a NULL memptr is ignored. */
VEQ_Scope void VEQLINK veqDeallocate(VEQClass veqSelf, veqToken memptr)
{
    VEQClassMethodDebug("VEQClass", "veqDeallocate");
    veqkDeallocate(veqSelf, memptr);
}

/* Reads the procedure slot with an acquire load, outside the critical section that changes
   classes. */
VEQ_Scope veqMethodPtr VEQLINK veqLookupMethod(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqLookupMethod");
    return veqkLookupMethod(veqSelf, methodId);
}

VEQ_Scope boolean VEQLINK veqCheckVersion(VEQClass veqSelf, long majorVersion, long minorVersion)
{
    VEQClassMethodDebug("VEQClass", "veqCheckVersion");
    return veqkCheckVersion(veqSelf, majorVersion, minorVersion);
}

/* Both this and veqGetMethodDataWithoutDescriptor fill md, which is zeroed and the result FALSE
   for a method the class lacks. The two differ only in the flag asking for the descriptor id. */
VEQ_Scope boolean VEQLINK veqGetMethodData(VEQClass veqSelf, veqId methodId, veqMethodData *md)
{
    VEQClassMethodDebug("VEQClass", "veqGetMethodData");
    return veqkMethodData(veqSelf, methodId, TRUE, md);
}

VEQ_Scope boolean VEQLINK veqGetMethodDataWithoutDescriptor(VEQClass veqSelf, veqId methodId, veqMethodData *md)
{
    VEQClassMethodDebug("VEQClass", "veqGetMethodDataWithoutDescriptor");
    return veqkMethodData(veqSelf, methodId, FALSE, md);
}

VEQ_Scope boolean VEQLINK veqGetNthMethodData(VEQClass veqSelf, long n, veqMethodData *md)
{
    VEQClassMethodDebug("VEQClass", "veqGetNthMethodData");
    return veqkNthMethodData(veqSelf, n, md);
}

VEQ_Scope veqMethodPtr VEQLINK veqGetProcOfToken(VEQClass veqSelf, veqMToken method)
{
    VEQClassMethodDebug("VEQClass", "veqGetProcOfToken");
    return veqkProcOfToken(veqSelf, method);
}

VEQ_Scope VEQClass VEQLINK veqGetImplementingClass(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqGetImplementingClass");
    return veqkImplementingClass(veqSelf, methodId);
}

VEQ_Scope boolean VEQLINK veqDefinesMethod(VEQClass veqSelf, veqMToken method)
{
    VEQClassMethodDebug("VEQClass", "veqDefinesMethod");
    return veqkDefinesMethod(veqSelf, method);
}

VEQ_Scope veqMethodPtr VEQLINK veqGetRdStub(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqGetRdStub");
    return veqkRdStub(veqSelf, methodId);
}

/* Sets every method except veqDispatch to its redispatch stub. */
VEQ_Scope void VEQLINK veqOverrideMtab(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqOverrideMtab");
    veqkRedispatchAll(veqSelf);
}

/* The new sister class is excluded, so veqIsExcluded answers TRUE for it. */
VEQ_Scope VEQClass VEQLINK veqMakeSister(VEQClass veqSelf, string label)
{
    VEQClassMethodDebug("VEQClass", "veqMakeSister");
    return veqkMakeSister(veqSelf, label);
}

VEQ_Scope void VEQLINK veqSetClassOption(VEQClass veqSelf, long option, veqToken value)
{
    VEQClassMethodDebug("VEQClass", "veqSetClassOption");
    veqkSetClassOption(veqSelf, option, value);
}

VEQ_Scope boolean VEQLINK veqIsExcluded(VEQClass veqSelf)
{
    VEQClassMethodDebug("VEQClass", "veqIsExcluded");
    return veqkIsExcluded(veqSelf);
}

VEQ_Scope veqId VEQLINK veqGetNthMethodInfo(VEQClass veqSelf, long n, veqId *descriptor)
{
    VEQClassMethodDebug("VEQClass", "veqGetNthMethodInfo");
    return veqkNthMethodInfo(veqSelf, n, descriptor);
}

VEQ_Scope veqMethodPtr VEQLINK veqMakeProxyStub(VEQClass veqSelf, veqToken stubRecord)
{
    VEQClassMethodDebug("VEQClass", "veqMakeProxyStub");
    return veqkMakeProxyStub(veqSelf, stubRecord);
}

VEQ_Scope veqToken VEQLINK veqGetMethodPlan(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqGetMethodPlan");
    return veqkMethodPlan(veqSelf, methodId);
}

VEQ_Scope void VEQLINK veqSetMethodPlan(VEQClass veqSelf, veqId methodId, veqToken plan, long flag)
{
    VEQClassMethodDebug("VEQClass", "veqSetMethodPlan");
    veqkStoreMethodPlan(veqSelf, methodId, plan, flag);
}

/* Never NULL for a missing method: the kernel reports it and hands back a do-nothing procedure
   instead. */
VEQ_Scope veqMethodPtr VEQLINK veqFindSMethodOk(VEQClass veqSelf, veqId methodId)
{
    VEQClassMethodDebug("VEQClass", "veqFindSMethodOk");
    return veqkFindSMethodOk(veqSelf, methodId);
}

/* The buffer belongs to the kernel, unlike the one from veqGetParents, so the caller must not free
   it. */
VEQ_Scope veqClasses VEQLINK _get_veqDirectInitClasses(VEQClass veqSelf)
{
    veqClasses classes;
    VEQClassMethodDebug("VEQClass", "_get_veqDirectInitClasses");
    veqkDirectInitClasses(veqSelf, (veqSequence *)(void *)&classes);
    return classes;
}
