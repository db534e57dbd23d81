// Single-instance classes. VEQMSIProxy::HiddenClassMeta keeps, per class,
// the one instance, its reference count and a mutex, answers every
// creation with that instance, and puts procedures in front of
// veqDefaultInit, veqDestruct and veqFree so that the instance is set up
// once and ended by its last release. A creation in the caller's memory
// gets there an object of the class's proxy class ("SIProxyFor" and the
// class's name), whose metaclass VEQMSIProxy::ProxyMeta carries every call
// to the instance. VEQMSingleInstance is the metaclass users name.
#define VEQ_SourceUnit "snglicls"
#define VEQ_Module_snglicls_Source
#include "snglicls.xih"

#include "metacoop.h"
#include "metaerr.h"

#include "veqtc.h"

#include <cstring>
#include <string>

namespace vequm {
namespace {

using Record = VEQMSIProxy_HiddenClassMetaData;
using InitProc = void(VEQLINK *)(VEQObject *, veqInitCtrl *);
using DestructProc = void(VEQLINK *)(VEQObject *, octet, veqDestructCtrl *);
using FreeProc = void(VEQLINK *)(VEQObject *);

char *gFreeText = const_cast<char *>("veqFree");
char *gDispatchText = const_cast<char *>("veqDispatch");
char *gDefaultInitText = const_cast<char *>("veqDefaultInit");
char *gDestructText = const_cast<char *>("veqDestruct");
char gProxyPrefix[] = "SIProxyFor";

// The single-instance record of a class built by the metaclass; NULL for
// any other class.
Record *recordOf(VEQClass *cls) {
    return static_cast<Record *>(
        veqDataResolve(cls, VEQMSIProxy_HiddenClassMetaCClassData.instanceDataToken));
}

bool isProxyClass(VEQClass *cls) {
    return _VEQMSIProxy_ProxyMeta != nullptr && cls->veqIsA(_VEQMSIProxy_ProxyMeta);
}

// The procedure a cell holds, else the root class's own: a class built
// without the cooperative procedures (its requests refused) can still
// reach them through a parent's table.
template <class Proc>
Proc nextOf(veqMethodPtr *cell, veqMToken rootToken) {
    veqMethodPtr next = cell != nullptr && *cell != nullptr ? *cell : veqClassResolve(_VEQObject, rootToken);
    return reinterpret_cast<Proc>(next);
}

// An object of the class's proxy class in memory, or NULL without one.
VEQObject *proxyIn(VEQClass *proxyClass, void *memory) {
    return proxyClass != nullptr ? proxyClass->veqRenewNoInitNoZero(memory) : nullptr;
}

// The shared object is set up by the first creation only.
void VEQLINK initialise(VEQObject *object, veqInitCtrl *ctrl) {
    Record *r = recordOf(classOf(object));
    if (r == nullptr || r->veqmRefCount != 1)
        return;
    r->veqmInitialised = 1;
    nextOf<InitProc>(r->veqmInitNext, VEQObjectClassData.veqDefaultInit)(object, ctrl);
}

// Only the last reference's destruction ends the instance; before it, a
// destruction drops a reference.
void VEQLINK destruct(VEQObject *object, octet doFree, veqDestructCtrl *ctrl) {
    Record *r = recordOf(classOf(object));
    if (r == nullptr)
        return;
    VEQRequestMutexSem(r->veqmMutex);
    if (r->veqmRefCount == 1) {
        r->veqmInstance = nullptr;
        r->veqmInitialised = 0;
        r->veqmRefCount = 0;
        VEQReleaseMutexSem(r->veqmMutex);
        nextOf<DestructProc>(r->veqmDestructNext, VEQObjectClassData.veqDestruct)(object, doFree, ctrl);
        return;
    }
    if (r->veqmRefCount > 1)
        --r->veqmRefCount;
    VEQReleaseMutexSem(r->veqmMutex);
}

// The last reference is released for real, which destroys the instance
// through the destruct procedure above; any other drops a reference.
void VEQLINK release(VEQObject *object) {
    Record *r = recordOf(classOf(object));
    if (r == nullptr)
        return;
    VEQRequestMutexSem(r->veqmMutex);
    if (r->veqmRefCount == 1)
        nextOf<FreeProc>(r->veqmFreeNext, VEQObjectClassData.veqFree)(object);
    else
        --r->veqmRefCount;
    VEQReleaseMutexSem(r->veqmMutex);
}

// veqDispatch of a proxy class: the call goes to the single instance of
// the class the proxy stands for, with that class's method data; the
// proxy's own initialisation is skipped once the instance is set up. A
// proxy whose class has no instance (its references all released) applies
// nothing and answers FALSE.
boolean VEQLINK forward(VEQObject *proxy, veqToken *result, veqId id, va_list ap) {
    auto *proxyData = static_cast<VEQMSIProxy_ProxyMetaData *>(
        veqDataResolve(classOf(proxy), VEQMSIProxy_ProxyMetaCClassData.instanceDataToken));
    VEQClass *hidden = proxyData != nullptr ? proxyData->veqmHiddenClass : nullptr;
    Record *r = hidden != nullptr ? recordOf(hidden) : nullptr;
    if (r == nullptr)
        return FALSE;
    if (sameId(id, &gDefaultInitText) && r->veqmInitialised)
        return TRUE;
    VEQObject *target = r->veqmInstance;
    if (target == nullptr)
        return FALSE;
    veqvalistSetTarget(ap, target);
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    hidden->veqGetMethodData(id, &md);
    return veqApply(target, result, &md, ap);
}

// The proxy class stands for cls: parents VEQObject and cls, only
// VEQObject's part set up (the calls go to the instance). It is built
// without the class's mutex: a class built from its block becomes ready
// inside the kernel's critical section, and taking the mutex there would
// order the two against creation, which takes the mutex and then (for a
// collective class) the critical section. Nothing creates objects of a
// class before it is ready.
void buildProxyClass(VEQMSIProxy_HiddenClassMeta *cls, Record *r) {
    if (r->veqmProxyClass != nullptr)
        return;
    std::string name = std::string(gProxyPrefix) + cls->veqGetName();
    auto *proxy = static_cast<VEQMSIProxy_ProxyMeta *>(_VEQMSIProxy_ProxyMeta->veqNew());
    if (proxy == nullptr)
        return;
    VEQClass *parents[] = {_VEQObject, cls};
    veqClasses sequence = {2, 2, parents};
    proxy->veqInitMIClass(1, const_cast<char *>(name.c_str()), &sequence, 0, 0, 0, 0, 0);
    auto *proxyData = static_cast<VEQMSIProxy_ProxyMetaData *>(
        veqDataResolve(proxy, VEQMSIProxy_ProxyMetaCClassData.instanceDataToken));
    proxyData->veqmHiddenClass = cls;
    proxy->veqClassReady();
    r->veqmProxyClass = proxy;
}

} // namespace
} // namespace vequm

using namespace vequm;

// --- VEQMSIProxy::ProxyMeta ---------------------------------------------------------

VEQ_Scope void VEQLINK proxymeta_veqInitMIClass(VEQMSIProxy_ProxyMeta *veqSelf, long inherit_vars, string className,
                                                veqClasses *parentClasses, long dataSize, long dataAlignment,
                                                long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMSIProxy_ProxyMetaMethodDebug("VEQMSIProxy_ProxyMeta", "VEQMSIProxy_ProxyMetaveqInitMIClass");
    VEQMSIProxy_ProxyMeta_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                                dataSize, dataAlignment, maxStaticMethods,
                                                                majorVersion, minorVersion);
    VEQMSIProxy_ProxyMetaData *veqThis = VEQMSIProxy_ProxyMetaGetData(veqSelf);
    veqSelf->veqSetClassOption(1, nullptr);
    veqThis->veqmDispatchNext =
        veqSelf->veqmAddCooperativeMethod(&gDispatchText, reinterpret_cast<veqMethodPtr>(forward));
    veqThis->veqmHiddenClass = nullptr;
}

VEQ_Scope void VEQLINK proxymeta_veqClassReady(VEQMSIProxy_ProxyMeta *veqSelf)
{
    VEQMSIProxy_ProxyMetaMethodDebug("VEQMSIProxy_ProxyMeta", "VEQMSIProxy_ProxyMetaveqClassReady");
    VEQMSIProxy_ProxyMeta_parent_VEQMCooperative_veqClassReady(veqSelf);
    if (!veqSelf->veqIsExcluded())
        veqSelf->veqOverrideMtab();
}

// --- VEQMSIProxy::HiddenClassMeta ---------------------------------------------------

// Set up once per class: a second call (a metaclass reached twice) finds
// the mutex made and leaves the record alone.
VEQ_Scope void VEQLINK hidden_veqInitMIClass(VEQMSIProxy_HiddenClassMeta *veqSelf, long inherit_vars,
                                             string className, veqClasses *parentClasses, long dataSize,
                                             long dataAlignment, long maxStaticMethods, long majorVersion,
                                             long minorVersion)
{
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta",
                                           "VEQMSIProxy_HiddenClassMetaveqInitMIClass");
    if (_VEQMSIProxy_ProxyMeta == nullptr)
        VEQMSIProxy_ProxyMetaNewClass(VEQMSIProxy_ProxyMeta_MajorVersion, VEQMSIProxy_ProxyMeta_MinorVersion);
    VEQMSIProxy_HiddenClassMeta_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className,
                                                                      parentClasses, dataSize, dataAlignment,
                                                                      maxStaticMethods, majorVersion, minorVersion);
    if (isProxyClass(veqSelf))
        return;
    Record *veqThis = VEQMSIProxy_HiddenClassMetaGetData(veqSelf);
    if (veqThis->veqmMutex != 0)
        return;
    boolean taken = veqSelf->veqmRequestFirstCooperativeMethodCall(
        &gFreeText, reinterpret_cast<veqMethodPtr>(release), &veqThis->veqmFreeNext);
    taken = veqSelf->veqmSatisfyRequests() && taken;
    if (taken) {
        veqSelf->veqSetClassOption(1, nullptr);
        veqThis->veqmInitNext =
            veqSelf->veqmAddCooperativeMethod(&gDefaultInitText, reinterpret_cast<veqMethodPtr>(initialise));
        veqThis->veqmDestructNext =
            veqSelf->veqmAddCooperativeMethod(&gDestructText, reinterpret_cast<veqMethodPtr>(destruct));
    } else {
        reportMetaError(VEQMSingleInstance_VEQMERROR_MetaclassConflict, className, __LINE__);
    }
    if (VEQCreateMutexSem(&veqThis->veqmMutex) != 0)
        veqThis->veqmMutex = 0;
    veqThis->veqmRefCount = 0;
    veqThis->veqmInstance = nullptr;
    veqThis->veqmInitialised = 0;
}

VEQ_Scope void VEQLINK hidden_veqClassReady(VEQMSIProxy_HiddenClassMeta *veqSelf)
{
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta",
                                           "VEQMSIProxy_HiddenClassMetaveqClassReady");
    Record *veqThis = VEQMSIProxy_HiddenClassMetaGetData(veqSelf);
    if (!isProxyClass(veqSelf) && veqThis->veqmMutex != 0)
        buildProxyClass(veqSelf, veqThis);
    VEQMSIProxy_HiddenClassMeta_parent_VEQMCooperative_veqClassReady(veqSelf);
}

// The instance is recorded by veqRenewNoInitNoZero while the parent's
// veqNew makes it. When none comes of it (memory ran out, say), the
// reference counted for it goes back.
VEQ_Scope VEQObject *VEQLINK hidden_veqNew(VEQMSIProxy_HiddenClassMeta *veqSelf)
{
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta", "VEQMSIProxy_HiddenClassMetaveqNew");
    Record *veqThis = VEQMSIProxy_HiddenClassMetaGetData(veqSelf);
    VEQRequestMutexSem(veqThis->veqmMutex);
    ++veqThis->veqmRefCount;
    if (veqThis->veqmInstance == nullptr) {
        VEQMSIProxy_HiddenClassMeta_parent_VEQMCooperative_veqNew(veqSelf);
        if (veqThis->veqmInstance == nullptr)
            --veqThis->veqmRefCount;
    }
    VEQObject *instance = veqThis->veqmInstance;
    VEQReleaseMutexSem(veqThis->veqmMutex);
    return instance;
}

VEQ_Scope VEQObject *VEQLINK hidden_veqNewNoInit(VEQMSIProxy_HiddenClassMeta *veqSelf)
{
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta",
                                           "VEQMSIProxy_HiddenClassMetaveqNewNoInit");
    Record *veqThis = VEQMSIProxy_HiddenClassMetaGetData(veqSelf);
    VEQRequestMutexSem(veqThis->veqmMutex);
    ++veqThis->veqmRefCount;
    if (veqThis->veqmInstance == nullptr) {
        VEQMSIProxy_HiddenClassMeta_parent_VEQMCooperative_veqNewNoInit(veqSelf);
        if (veqThis->veqmInstance == nullptr)
            --veqThis->veqmRefCount;
    }
    VEQObject *instance = veqThis->veqmInstance;
    VEQReleaseMutexSem(veqThis->veqmMutex);
    return instance;
}

// Four cases: a renew of the caller's own (no instance, no reference
// counted yet) makes the instance and puts a proxy of it in the memory;
// the renew the parent's veqNew makes becomes the instance; the instance
// renewed in place stays itself; other memory gets a proxy, which holds a
// new reference.
VEQ_Scope VEQObject *VEQLINK hidden_veqRenewNoInitNoZero(VEQMSIProxy_HiddenClassMeta *veqSelf, void *obj)
{
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta",
                                           "VEQMSIProxy_HiddenClassMetaveqRenewNoInitNoZero");
    Record *veqThis = VEQMSIProxy_HiddenClassMetaGetData(veqSelf);
    VEQRequestMutexSem(veqThis->veqmMutex);
    VEQObject *answer;
    if (veqThis->veqmInstance == nullptr && veqThis->veqmRefCount == 0) {
        if (veqSelf->veqNew() == nullptr) {
            VEQReleaseMutexSem(veqThis->veqmMutex);
            return nullptr;
        }
        veqTest(veqThis->veqmRefCount == 1, 1, "snglicls", __LINE__, "REFCOUNT(veqThis) == 1");
        VEQClass *proxyClass = veqThis->veqmProxyClass;
        VEQReleaseMutexSem(veqThis->veqmMutex);
        return proxyIn(proxyClass, obj);
    }
    if (veqThis->veqmInstance == nullptr) {
        veqTest(veqThis->veqmRefCount == 1, 1, "snglicls", __LINE__, "REFCOUNT(veqThis) == 1");
        veqThis->veqmInstance = VEQMSIProxy_HiddenClassMeta_parent_VEQMCooperative_veqRenewNoInitNoZero(veqSelf, obj);
        answer = veqThis->veqmInstance;
        VEQReleaseMutexSem(veqThis->veqmMutex);
        return answer;
    }
    if (obj == veqThis->veqmInstance) {
        VEQReleaseMutexSem(veqThis->veqmMutex);
        return static_cast<VEQObject *>(obj);
    }
    ++veqThis->veqmRefCount;
    VEQClass *proxyClass = veqThis->veqmProxyClass;
    VEQReleaseMutexSem(veqThis->veqmMutex);
    return proxyIn(proxyClass, obj);
}

// A single-instance class object goes: its proxy class leaves the class
// manager and its mutex is destroyed.
VEQ_Scope void VEQLINK hidden_veqDestruct(VEQMSIProxy_HiddenClassMeta *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMSIProxy_HiddenClassMetaData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMSIProxy_HiddenClassMetaMethodDebug("VEQMSIProxy_HiddenClassMeta", "VEQMSIProxy_HiddenClassMetaveqDestruct");
    VEQMSIProxy_HiddenClassMeta_BeginDestructor;
    if (veqThis->veqmProxyClass != nullptr) {
        static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqUnregisterClass(veqThis->veqmProxyClass);
        veqThis->veqmProxyClass = nullptr;
    }
    if (veqThis->veqmMutex != 0) {
        VEQDestroyMutexSem(veqThis->veqmMutex);
        veqThis->veqmMutex = 0;
    }
    VEQMSIProxy_HiddenClassMeta_EndDestructor;
}

// --- VEQMSingleInstance -------------------------------------------------------------

VEQ_Scope VEQObject *VEQLINK veqmGetSingleInstance(VEQMSingleInstance *veqSelf, Environment *)
{
    VEQMSingleInstanceMethodDebug("VEQMSingleInstance", "veqmGetSingleInstance");
    return veqSelf->veqNew();
}

// Under the class's mutex, so that the instance read is the one released.
VEQ_Scope void VEQLINK veqmFreeSingleInstance(VEQMSingleInstance *veqSelf, Environment *)
{
    VEQMSingleInstanceMethodDebug("VEQMSingleInstance", "veqmFreeSingleInstance");
    Record *r = recordOf(veqSelf);
    VEQRequestMutexSem(r->veqmMutex);
    if (r->veqmInstance != nullptr)
        r->veqmInstance->veqFree();
    VEQReleaseMutexSem(r->veqmMutex);
}
