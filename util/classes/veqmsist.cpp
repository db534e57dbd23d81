// VEQMCooperativeSistered gives each class it builds a sister: a hidden
// class, made by the kernel and left alone by metaclasses, that holds the
// class's real procedures and takes up the overrides and methods the class
// is given.
#define VEQ_SourceUnit "veqmeta"
#define VEQMCooperativeSistered_Class_Source
#include "veqmsist.xih"

#include "metacoop.h"

#include <cstring>

namespace vequm {
namespace {

char gTemporaryName[] = "VEQMTemporaryClassForVEQMCooperativeSistered";
char gSisterLabel[] = "sisterClass";

// Whether procedure is the class's redispatch stub for id; veqDispatch,
// which every stub calls, has none.
bool isRedispatchStubOf(VEQClass *cls, veqId id, veqMethodPtr procedure) {
    return !isDispatchId(id) && procedure == cls->veqGetRdStub(id);
}

// A parent's stand-in among the sister's parents: its sister, when it has
// one.
VEQClass *sisterParent(VEQClass *parent) {
    VEQClass *sister = isSistered(parent) ? sisterOf(parent) : nullptr;
    return sister != nullptr ? sister : parent;
}

// The sister takes the procedures its class's parents hold in their own
// sisters, as a class made from those sisters inherits them: the static
// methods but veqInit and veqUninit.
void adoptParentProcedures(VEQClass *sister, VEQClass *temporary) {
    long count = temporary->veqGetNumMethods();
    for (long n = 0; n < count; ++n) {
        veqMethodData md;
        std::memset(&md, 0, sizeof md);
        if (!temporary->veqGetNthMethodData(n, &md) || md.type != 0 || isInitOrUninitId(md.id))
            continue;
        ownOverride(sister, md.id, md.method);
    }
}

} // namespace

bool isSistered(VEQClass *cls) {
    return veqDataResolve(cls, VEQMCooperativeSisteredCClassData.instanceDataToken) != nullptr;
}

VEQClass *sisterOf(VEQClass *cls) {
    auto *data = static_cast<VEQMCooperativeSisteredData *>(
        veqDataResolve(cls, VEQMCooperativeSisteredCClassData.instanceDataToken));
    return data != nullptr ? data->veqSisterClass : nullptr;
}

} // namespace vequm

using namespace vequm;

VEQ_Scope void VEQLINK veqDefaultInit(VEQMCooperativeSistered *veqSelf, veqInitCtrl *ctrl)
{
    VEQMCooperativeSisteredData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMCooperativeSisteredMethodDebug("VEQMCooperativeSistered", "veqDefaultInit");
    VEQMCooperativeSistered_BeginInitializer_veqDefaultInit;
    VEQMCooperativeSistered_Init_VEQMCooperative_veqDefaultInit(veqSelf, ctrl);
    if (!veqSelf->veqIsExcluded())
        veqThis->veqSisterClass = nullptr;
}

VEQ_Scope void VEQLINK veqOverrideSMethod(VEQMCooperativeSistered *veqSelf, veqId methodId, veqMethodPtr method)
{
    VEQMCooperativeSisteredMethodDebug("VEQMCooperativeSistered", "veqOverrideSMethod");
    VEQMCooperativeSistered_parent_VEQMCooperative_veqOverrideSMethod(veqSelf, methodId, method);
    VEQClass *sister = VEQMCooperativeSisteredGetData(veqSelf)->veqSisterClass;
    if (sister != nullptr && !isRedispatchStubOf(veqSelf, methodId, method))
        sister->veqOverrideSMethod(methodId, method);
}

VEQ_Scope veqMToken VEQLINK veqAddStaticMethod(VEQMCooperativeSistered *veqSelf, veqId methodId,
                                               veqId methodDescriptor, veqMethodPtr method,
                                               veqMethodPtr redispatchStub, veqMethodPtr applyStub)
{
    VEQMCooperativeSisteredMethodDebug("VEQMCooperativeSistered", "veqAddStaticMethod");
    veqMToken token = VEQMCooperativeSistered_parent_VEQMCooperative_veqAddStaticMethod(
        veqSelf, methodId, methodDescriptor, method, redispatchStub, applyStub);
    VEQClass *sister = VEQMCooperativeSisteredGetData(veqSelf)->veqSisterClass;
    if (sister != nullptr && !isRedispatchStubOf(veqSelf, methodId, method))
        sister->veqAddStaticMethod(methodId, methodDescriptor, method, redispatchStub, applyStub);
    return token;
}

// The sister is made once the class has its parents' methods: a class of
// the same metaclass made from the parents' sisters lends it the parents'
// real procedures, then goes.
VEQ_Scope void VEQLINK veqInitMIClass(VEQMCooperativeSistered *veqSelf, long inherit_vars, string className,
                                      veqClasses *parentClasses, long dataSize, long dataAlignment,
                                      long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMCooperativeSisteredMethodDebug("VEQMCooperativeSistered", "VEQMCooperativeSisteredveqInitMIClass");
    VEQMCooperativeSistered_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                                  dataSize, dataAlignment, maxStaticMethods,
                                                                  majorVersion, minorVersion);
    if (veqSelf->veqIsExcluded())
        return;
    unsigned long count = parentClasses != nullptr ? parentClasses->_length : 0;
    veqClasses sisterParents = {count, count, nullptr};
    if (count > 0) {
        sisterParents._buffer = static_cast<VEQClass **>(VEQMalloc(count * sizeof(VEQClass *)));
        if (sisterParents._buffer == nullptr)
            return;
        for (unsigned long i = 0; i < count; ++i)
            sisterParents._buffer[i] = sisterParent(parentClasses->_buffer[i]);
    }
    auto *temporary = static_cast<VEQClass *>(classOf(veqSelf)->veqNew());
    if (temporary != nullptr) {
        VEQMCooperativeSistered_parent_VEQMCooperative_veqInitMIClass(
            static_cast<VEQMCooperativeSistered *>(temporary), inherit_vars, gTemporaryName, &sisterParents,
            dataSize, dataAlignment, maxStaticMethods, majorVersion, minorVersion);
        temporary->veqSetClassOption(1, nullptr);
    }
    VEQMCooperativeSisteredData *veqThis = VEQMCooperativeSisteredGetData(veqSelf);
    VEQClass *sister = veqSelf->veqMakeSister(gSisterLabel);
    veqThis->veqSisterClass = sister;
    veqSelf->veqSetClassOption(2, sister);
    if (sister != nullptr) {
        if (temporary != nullptr)
            adoptParentProcedures(sister, temporary);
        static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqRegisterClassReference(&veqThis->veqSisterClass, sister);
    }
    if (temporary != nullptr)
        temporary->veqFree();
    VEQFree(sisterParents._buffer);
    veqSelf->veqSetClassOption(1, nullptr);
}

