// VEQMBeforeAfter and VEQMSaferBeforeAfter: a class they build asks to be
// first in the chain of veqDispatch, where every call of its redispatched
// methods arrives; the wrapping procedure there runs the before procedures
// of the class's metaclass, the method, then the after procedures. The
// safer variant leaves a call unwrapped while a wrapped call on the same
// object runs in the same thread, which a guard table keyed by thread and
// object tells.
#define VEQ_SourceUnit "veqbacls"
#define VEQ_Module_veqbacls_Source
#include "veqbacls.xih"

#include "vequlkup.h"
#include "vequthrd.h"

#include "baseqs.h"
#include "metacoop.h"
#include "metaerr.h"

#include <mutex>

namespace vequm {
namespace {

using BeforeProc = boolean(VEQLINK *)(VEQClass *, Environment *, VEQObject *, veqId, va_list);
using AfterProc = void(VEQLINK *)(VEQClass *, Environment *, VEQObject *, veqId, void *, va_list);
using DispatchProc = boolean(VEQLINK *)(VEQObject *, veqToken *, veqId, va_list);

// What a before procedure answers.
constexpr boolean kStop = 0; // no method, no after procedure of this metaclass or an inner one
constexpr boolean kSkip = 2; // no method; the after procedures of this and the outer ones run

// The guard table of the safer variant, and the count of live classes
// built by VEQMBeforeAfter (the table exists while it is above 0). One
// mutex serialises both; wrapped calls run outside it.
struct GuardKey {
    uintptr_t thread;
    uintptr_t object;
};

std::mutex gGuardMutex;
unsigned long gWrappedClasses = 0;
veqLookupTable *gGuard = nullptr;

int compareKeys(uintptr_t stored, uintptr_t searched) {
    const auto *a = reinterpret_cast<const GuardKey *>(stored);
    const auto *b = reinterpret_cast<const GuardKey *>(searched);
    if (a->thread != b->thread)
        return a->thread < b->thread ? -1 : 1;
    if (a->object != b->object)
        return a->object < b->object ? -1 : 1;
    return 0;
}

// The procedure after the wrapping one in the class's chain of
// veqDispatch.
DispatchProc nextDispatch(VEQClass *cls) {
    auto *data = static_cast<VEQMBeforeAfterData *>(veqDataResolve(cls, VEQMBeforeAfterCClassData.instanceDataToken));
    veqMethodPtr *cell = data != nullptr ? data->veqmDispatchCell : nullptr;
    if (cell == nullptr || *cell == nullptr)
        return kernelDispatch;
    return reinterpret_cast<DispatchProc>(*cell);
}

// Each procedure reads the list from its own copy: reading moves a list
// on this host, and every procedure must see the arguments from the first.
boolean callBefore(veqMethodPtr procedure, VEQClass *cls, VEQObject *object, veqId id, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    boolean answer = reinterpret_cast<BeforeProc>(procedure)(cls, nullptr, object, id, copy);
    va_end(copy);
    return answer;
}

void callAfter(veqMethodPtr procedure, VEQClass *cls, VEQObject *object, veqId id, void *result, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    reinterpret_cast<AfterProc>(procedure)(cls, nullptr, object, id, result, copy);
    va_end(copy);
}

boolean callNext(DispatchProc next, VEQObject *object, veqToken *result, veqId id, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    boolean answer = next(object, result, id, copy);
    va_end(copy);
    return answer;
}

// A call stopped or skipped by a before procedure answers TRUE and leaves
// the result place as it was.
boolean wrapCall(VEQObject *object, veqToken *result, veqId id, va_list ap) {
    VEQClass *cls = classOf(object);
    BAMethods before, after;
    sequencesOf(classOf(cls), &before, &after);
    unsigned long n = before.length, i = 0;
    boolean answer = TRUE;
    bool goOn = true;
    for (; i < n; ++i) {
        if (before.procedures[i] == nullptr)
            continue;
        boolean r = callBefore(before.procedures[i], cls, object, id, ap);
        if (r == kStop || r == kSkip) {
            i += r == kSkip ? 1 : 0;
            goOn = false;
            break;
        }
    }
    if (goOn)
        answer = callNext(nextDispatch(cls), object, result, id, ap);
    // The after procedures of the metaclasses whose before procedures ran;
    // a dispatcher whose sequences disagree in length gets none past the
    // end of its after sequence.
    for (unsigned long k = n - i; k < n && k < after.length; ++k)
        if (after.procedures[k] != nullptr)
            callAfter(after.procedures[k], cls, object, id, result, ap);
    return answer;
}

boolean VEQLINK wrappingProcedure(VEQObject *object, veqToken *result, veqId id, va_list ap) {
    return wrapCall(object, result, id, ap);
}

boolean VEQLINK saferWrappingProcedure(VEQObject *object, veqToken *result, veqId id, va_list ap) {
    veqThreadHandle thread = 0;
    VEQGetThreadHandle(&thread);
    GuardKey key{thread, reinterpret_cast<uintptr_t>(object)};
    bool inner;
    {
        std::lock_guard<std::mutex> lock(gGuardMutex);
        inner = gGuard != nullptr && veqFindElementInLookupTable(gGuard, reinterpret_cast<uintptr_t>(&key)) != 0;
        if (!inner && gGuard != nullptr)
            veqInsertIntoLookupTable(gGuard, reinterpret_cast<uintptr_t>(&key), 1);
    }
    if (inner)
        return callNext(nextDispatch(classOf(object)), object, result, id, ap);
    boolean answer = wrapCall(object, result, id, ap);
    {
        std::lock_guard<std::mutex> lock(gGuardMutex);
        if (gGuard != nullptr)
            veqRemoveElementFromLookupTable(gGuard, reinterpret_cast<uintptr_t>(&key));
    }
    return answer;
}

} // namespace
} // namespace vequm

using namespace vequm;

// --- VEQMBeforeAfter ----------------------------------------------------------------

VEQ_Scope void VEQLINK veqDefaultInit(VEQMBeforeAfter *veqSelf, veqInitCtrl *ctrl)
{
    VEQMBeforeAfterData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMBeforeAfterMethodDebug("VEQMBeforeAfter", "veqDefaultInit");
    VEQMBeforeAfter_BeginInitializer_veqDefaultInit;
    VEQMBeforeAfter_Init_VEQMRedispatched_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmDispatchCell = nullptr;
    std::lock_guard<std::mutex> lock(gGuardMutex);
    if (gWrappedClasses++ == 0)
        gGuard = veqCreateLookupTable(compareKeys, nullptr, 0, nullptr, 0, 0, 0, 0);
}

VEQ_Scope void VEQLINK veqDestruct(VEQMBeforeAfter *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMBeforeAfterData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMBeforeAfterMethodDebug("VEQMBeforeAfter", "veqDestruct");
    {
        std::lock_guard<std::mutex> lock(gGuardMutex);
        if (gWrappedClasses > 0 && --gWrappedClasses == 0) {
            veqDeleteLookupTable(gGuard);
            gGuard = nullptr;
        }
    }
    VEQMBeforeAfter_BeginDestructor;
    (void)veqThis; // nothing of the part is left to release
    VEQMBeforeAfter_EndDestructor;
}

VEQ_Scope void VEQLINK veqInitMIClass(VEQMBeforeAfter *veqSelf, long inherit_vars, string className,
                                      veqClasses *parentClasses, long dataSize, long dataAlignment,
                                      long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMBeforeAfterMethodDebug("VEQMBeforeAfter", "veqInitMIClass");
    VEQMBeforeAfterData *veqThis = VEQMBeforeAfterGetData(veqSelf);
    if (veqThis->veqmDispatchCell != nullptr)
        return;
    VEQMBeforeAfter_parent_VEQMRedispatched_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                           dataSize, dataAlignment, maxStaticMethods, majorVersion,
                                                           minorVersion);
    VEQClass *safer = _VEQMSaferBeforeAfter;
    auto procedure = safer != nullptr && veqSelf->veqIsA(safer) ? saferWrappingProcedure : wrappingProcedure;
    boolean taken = veqSelf->veqmRequestFirstCooperativeMethodCall(
        dispatchId(), reinterpret_cast<veqMethodPtr>(procedure), &veqThis->veqmDispatchCell);
    taken = veqSelf->veqmSatisfyRequests() && taken;
    if (!taken)
        reportMetaError(VEQMBeforeAfter_VEQMERROR_MetaclassConflict, className, __LINE__);
}

VEQ_Scope boolean VEQLINK veqmBeforeMethod(VEQMBeforeAfter *, Environment *, VEQObject *, veqId, va_list)
{
    VEQMBeforeAfterMethodDebug("VEQMBeforeAfter", "veqmBeforeMethod");
    return 1;
}

VEQ_Scope void VEQLINK veqmAfterMethod(VEQMBeforeAfter *, Environment *, VEQObject *, veqId, void *, va_list)
{
    VEQMBeforeAfterMethodDebug("VEQMBeforeAfter", "veqmAfterMethod");
}
