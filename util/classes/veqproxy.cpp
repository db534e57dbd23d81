// Proxy classes. VEQMProxyFor points each method that a proxy class takes
// from its target class at a kernel-made stub, which hands the call with
// the method's data to the class's veqmProxyDispatch; VEQMProxyForObject,
// the base of proxies, carries each such call out on its target, which it
// owns: freeing or destroying the proxy frees the target.
#define VEQ_SourceUnit "veqproxy"
#define VEQ_Module_veqproxy_Source
#include "veqproxy.xih"

#include "veqtc.h"
#include "vequclas.h"

#include "metacoop.h"
#include "metaerr.h"

#include <cstring>
#include <string>

namespace vequm {
namespace {

char gBaseName[] = "VEQMProxyForObject";

// What a proxy answers itself: its creation and destruction, dispatch,
// and what it is.
char *gNeverForwarded[] = {
    const_cast<char *>("veqDispatch"), const_cast<char *>("veqDefaultInit"), const_cast<char *>("veqFree"),
    const_cast<char *>("veqDestruct"), const_cast<char *>("veqRespondsTo"), const_cast<char *>("veqGetClass"),
    const_cast<char *>("veqGetClassName"), const_cast<char *>("veqGetSize"), const_cast<char *>("veqIsA"),
    const_cast<char *>("veqIsInstanceOf"),
};
char *gFreeText = const_cast<char *>("veqFree");
char *gDestructText = const_cast<char *>("veqDestruct");

bool neverForwarded(veqId id) {
    for (char *&text : gNeverForwarded)
        if (sameId(id, &text))
            return true;
    return false;
}

// What the kernel's proxy stub hands each call to: the method's data, then
// the procedure that receives the call. Kept as long as the stub, which is
// as long as the process.
struct StubRecord {
    veqMethodData data;
    veqMethodPtr dispatch;
};
static_assert(sizeof(StubRecord) == 7 * sizeof(void *), "a stub record is seven words");

using StubRecordProc = StubRecord *(*)(VEQClass *cls, const veqMethodData *md);

// A method whose kind says it is nonstatic is overridden by its
// descriptor, which names it in the class whatever its name finds first.
StubRecord *makeStubRecord(VEQClass *cls, const veqMethodData *md) {
    auto *record = static_cast<StubRecord *>(VEQMalloc(sizeof(StubRecord)));
    if (record == nullptr)
        return nullptr;
    record->data = *md;
    if ((md->type & 2) != 0)
        record->data.id = md->descriptor;
    record->dispatch = veqClassResolve(cls, VEQMProxyForObjectClassData.veqmProxyDispatch);
    return record;
}

bool isProxyClass(VEQClass *cls) {
    return cls != nullptr && cls->veqIsA(_VEQMProxyFor);
}

// "ProxyFor" and the target class's name, with "_0", "_1", ... appended
// in turn until the class manager knows no class of that name.
std::string freeName(VEQClass *target) {
    std::string name = std::string("ProxyFor") + target->veqGetName();
    for (int n = 0;; ++n) {
        if (vequClassNamed(name.c_str(), 0, 0) == nullptr)
            return name;
        name += "_" + std::to_string(n);
    }
}

// Points method n of the class at a stub carrying it to target's method
// of the same id, unless the class defines the method itself or a proxy
// answers it.
void forwardMethod(VEQMProxyFor *cls, VEQClass *target, long n) {
    veqId descriptor = nullptr;
    veqId id = cls->veqGetNthMethodInfo(n, &descriptor);
    if (id == nullptr)
        return;
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    bool found = (descriptor != nullptr && target->veqGetMethodData(descriptor, &md)) ||
                 target->veqGetMethodData(id, &md);
    VEQFree(id);
    if (!found || cls->veqDefinesMethod(md.mToken) || neverForwarded(md.id))
        return;
    auto make = reinterpret_cast<StubRecordProc>(VEQMProxyForGetData(cls)->veqmStubRecordProc);
    StubRecord *record = make != nullptr ? make(cls, &md) : nullptr;
    veqMethodPtr stub = record != nullptr ? cls->veqMakeProxyStub(record) : nullptr;
    if (stub == nullptr) {
        VEQFree(record);
        return;
    }
    cls->veqOverrideSMethod(record->data.id, stub);
}

// The proxy base itself forwards what it takes from VEQObject; a class
// with the proxy base as first parent all it takes from its second; one
// derived from another proxy class what it takes beyond that class's
// methods.
void forwardTargetMethods(VEQMProxyFor *cls) {
    long total = cls->veqGetNumMethods();
    long first = total;
    VEQClass *target = nullptr;
    veqClasses parents = cls->veqGetParents();
    if (std::strcmp(cls->veqGetName(), gBaseName) == 0) {
        first = 0;
        target = cls;
    } else if (parents._length == 2) {
        VEQClass *base = parents._buffer[0];
        first = base == _VEQMProxyForObject ? 0 : base->veqGetNumMethods();
        target = parents._buffer[1];
    }
    VEQFree(parents._buffer);
    for (long n = first; n < total && target != nullptr; ++n)
        forwardMethod(cls, target, n);
}

// Hands the target the method the proxy answers itself, through the
// proxy's veqmProxyDispatch (which a derived proxy may send elsewhere):
// veqFree with the target alone, veqDestruct with (target, TRUE, NULL).
void passToTarget(VEQMProxyForObject *proxy, VEQObject *target, char **text, bool destruct) {
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    if (!classOf(target)->veqGetMethodData(text, &md))
        return;
    VaBuf record;
    VaBuf *builder = veqVaBuf_create(&record, sizeof record);
    if (builder == nullptr)
        return;
    octet doFree = TRUE;
    void *none = nullptr;
    bool built = veqVaBuf_add(builder, &target, tk_pointer) != 0 &&
                 (!destruct ||
                  (veqVaBuf_add(builder, &doFree, tk_octet) != 0 && veqVaBuf_add(builder, &none, tk_pointer) != 0));
    if (built) {
        va_list ap;
        veqVaBuf_get_valist(builder, &ap);
        veqToken result = nullptr;
        proxy->VEQMProxyForObject_veqmProxyDispatch(&result, &md, ap);
    }
    veqVaBuf_destroy(builder);
}

} // namespace
} // namespace vequm

using namespace vequm;

// --- VEQMProxyFor -------------------------------------------------------------------

VEQ_Scope void VEQLINK proxyfor_veqDefaultInit(VEQMProxyFor *veqSelf, veqInitCtrl *ctrl)
{
    VEQMProxyForData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMProxyForMethodDebug("VEQMProxyFor", "veqDefaultInit");
    VEQMProxyFor_BeginInitializer_veqDefaultInit;
    VEQMProxyFor_Init_VEQMCooperative_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmReadyDone = 0;
    veqThis->veqmInitDone = 0;
    veqThis->veqmStubRecordProc = nullptr;
}

// A proxy class has the proxy base (or a class derived from it) first and
// its target class second; other parents are reported, and the class is
// built as given.
VEQ_Scope void VEQLINK proxyfor_veqInitMIClass(VEQMProxyFor *veqSelf, long inherit_vars, string className,
                                               veqClasses *parentClasses, long dataSize, long dataAlignment,
                                               long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMProxyForMethodDebug("VEQMProxyFor", "veqInitMIClass");
    VEQMProxyForData *veqThis = VEQMProxyForGetData(veqSelf);
    if (veqThis->veqmInitDone)
        return;
    if (className == nullptr || std::strcmp(className, gBaseName) != 0) {
        unsigned long count = parentClasses != nullptr ? parentClasses->_length : 0;
        if (count > 2)
            reportMetaError(VEQMProxyFor_VEQMERROR_ProxyHasMoreThan2Parents, className, __LINE__);
        else if (count == 2 && !isProxyClass(parentClasses->_buffer[0]))
            reportMetaError(VEQMProxyFor_VEQMERROR_FirstParentNotProxy, className, __LINE__);
    }
    VEQMProxyFor_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses, dataSize,
                                                       dataAlignment, maxStaticMethods, majorVersion, minorVersion);
    veqThis->veqmStubRecordProc = reinterpret_cast<veqMethodPtr>(makeStubRecord);
    veqThis->veqmInitDone = 1;
}

VEQ_Scope void VEQLINK proxyfor_veqClassReady(VEQMProxyFor *veqSelf)
{
    VEQMProxyForMethodDebug("VEQMProxyFor", "veqClassReady");
    VEQMProxyForData *veqThis = VEQMProxyForGetData(veqSelf);
    if (veqThis->veqmReadyDone)
        return;
    VEQMProxyFor_parent_VEQMCooperative_veqClassReady(veqSelf);
    if (!veqSelf->veqIsExcluded())
        forwardTargetMethods(veqSelf);
    veqThis->veqmReadyDone = 1;
}

// The new class is built by this proxy class's own metaclass; its own
// part of the target class is never set up (inherit 1: only the proxy
// base's part), since calls go to the target.
VEQ_Scope VEQClass *VEQLINK proxyfor_veqmMakeProxyClass(VEQMProxyFor *veqSelf, VEQClass *targetClass, string name)
{
    VEQMProxyForMethodDebug("VEQMProxyFor", "veqmMakeProxyClass");
    if (targetClass == nullptr || !veqIsObj(targetClass) || !targetClass->veqIsA(_VEQClass))
        return nullptr;
    std::string generated = name != nullptr && *name != '\0' ? std::string() : freeName(targetClass);
    const char *className = generated.empty() ? name : generated.c_str();
    auto *cls = static_cast<VEQClass *>(classOf(veqSelf)->veqNew());
    if (cls == nullptr)
        return nullptr;
    VEQClass *parents[] = {veqSelf, targetClass};
    veqClasses sequence = {2, 2, parents};
    cls->veqInitMIClass(1, const_cast<char *>(className), &sequence, 0, 0, 0, 0, 0);
    cls->veqClassReady();
    return cls;
}

// --- VEQMProxyForObject -------------------------------------------------------------

VEQ_Scope void VEQLINK proxyobj_veqDefaultInit(VEQMProxyForObject *veqSelf, veqInitCtrl *ctrl)
{
    VEQMProxyForObjectData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMProxyForObjectMethodDebug("VEQMProxyForObject", "veqDefaultInit");
    VEQMProxyForObject_BeginInitializer_veqDefaultInit;
    VEQMProxyForObject_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmProxyTarget = nullptr;
}

// The target goes with the proxy. Its field keeps its value: only the
// proxy's own storage is left, and that goes too when asked.
VEQ_Scope void VEQLINK proxyobj_veqDestruct(VEQMProxyForObject *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMProxyForObjectData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMProxyForObjectMethodDebug("VEQMProxyForObject", "veqDestruct");
    VEQMProxyForObject_BeginDestructor;
    if (veqThis->veqmProxyTarget != nullptr)
        passToTarget(veqSelf, veqThis->veqmProxyTarget, &gDestructText, true);
    VEQMProxyForObject_EndDestructor;
}

VEQ_Scope void VEQLINK proxyobj_veqFree(VEQMProxyForObject *veqSelf)
{
    VEQMProxyForObjectMethodDebug("VEQMProxyForObject", "veqFree");
    VEQMProxyForObjectData *veqThis = VEQMProxyForObjectGetData(veqSelf);
    if (veqThis->veqmProxyTarget != nullptr)
        passToTarget(veqSelf, veqThis->veqmProxyTarget, &gFreeText, false);
    veqThis->veqmProxyTarget = nullptr;
    veqSelf->veqDestruct(TRUE, nullptr);
}

// Without a target nothing is applied: the caller of a forwarded method
// gets the stub's zeroed result.
VEQ_Scope boolean VEQLINK proxyobj_veqmProxyDispatch(VEQMProxyForObject *veqSelf, void *result, veqMethodData *md,
                                                     va_list ap)
{
    VEQMProxyForObjectMethodDebug("VEQMProxyForObject", "veqmProxyDispatch");
    VEQObject *target = VEQMProxyForObjectGetData(veqSelf)->veqmProxyTarget;
    if (target == nullptr || md == nullptr)
        return FALSE;
    veqvalistSetTarget(ap, target);
    boolean applied = veqApply(target, result, md, ap);
    veqvalistSetTarget(ap, veqSelf);
    return applied;
}
