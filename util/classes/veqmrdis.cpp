// VEQMRedispatched: every method of a class it builds but veqDispatch is
// set to its redispatch stub when the class is ready, so every call arrives
// at veqDispatch; the procedures that overrides and new methods bring stay
// in the class's sister.
#define VEQ_SourceUnit "veqmeta"
#define VEQMRedispatched_Class_Source
#include "veqmsist.xih"

#include "metacoop.h"

#include <cstring>

using namespace vequm;

VEQ_Scope void VEQLINK veqClassReady(VEQMRedispatched *veqSelf)
{
    VEQMRedispatchedMethodDebug("VEQMRedispatched", "VEQMRedispatchedveqClassReady");
    VEQMRedispatched_parent_VEQMCooperativeSistered_veqClassReady(veqSelf);
    if (!veqSelf->veqIsExcluded())
        veqSelf->veqOverrideMtab();
}

// The class keeps its stub; the new procedure lives in the sister. No stub
// stands for veqDispatch, which every stub calls.
VEQ_Scope void VEQLINK veqOverrideSMethod(VEQMRedispatched *veqSelf, veqId methodId, veqMethodPtr method)
{
    VEQMRedispatchedMethodDebug("VEQMRedispatched", "veqOverrideSMethod");
    bool keepStub = !isDispatchId(methodId) && veqSelf->_get_veqSisterClass() != nullptr;
    veqMethodPtr stub = keepStub ? veqSelf->veqGetRdStub(methodId) : nullptr;
    VEQMRedispatched_parent_VEQMCooperativeSistered_veqOverrideSMethod(veqSelf, methodId, method);
    if (stub != nullptr)
        ownOverride(veqSelf, methodId, stub);
}

VEQ_Scope veqMToken VEQLINK veqAddStaticMethod(VEQMRedispatched *veqSelf, veqId methodId, veqId methodDescriptor,
                                               veqMethodPtr method, veqMethodPtr redispatchStub,
                                               veqMethodPtr applyStub)
{
    VEQMRedispatchedMethodDebug("VEQMRedispatched", "veqAddStaticMethod");
    VEQMRedispatched_parent_VEQMCooperativeSistered_veqAddStaticMethod(veqSelf, methodId, methodDescriptor, method,
                                                                       redispatchStub, applyStub);
    if (veqSelf->_get_veqSisterClass() != nullptr)
        if (veqMethodPtr stub = veqSelf->veqGetRdStub(methodId))
            ownOverride(veqSelf, methodId, stub);
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    veqSelf->veqGetMethodData(methodId, &md);
    return md.mToken;
}
