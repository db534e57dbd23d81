// VEQMMetaRedispatched, the metaclass of the sistered metaclasses: it puts
// procedures in front of the method-data methods of each metaclass it
// builds, so that a class built by such a metaclass answers method data
// from its sister, which holds the class's real procedures.
#define VEQ_SourceUnit "veqmeta"
#define VEQMMetaRedispatched_Class_Source
#include "veqmeta.xih"

#include "metacoop.h"
#include "metaerr.h"

namespace vequm {
namespace {

char *gMethodDataText = const_cast<char *>("VEQClass::veqGetMethodData");
char *gMethodDataWithoutDescriptorText = const_cast<char *>("VEQClass::veqGetMethodDataWithoutDescriptor");

using MethodDataProc = boolean(VEQLINK *)(VEQClass *, veqId, veqMethodData *);

// The procedure that a method-data procedure of a class's metaclass
// passes the call to: the one its first-call cell holds, else VEQClass's
// own (a metaclass whose requests were refused).
MethodDataProc nextMethodData(VEQClass *cls, veqMethodPtr *VEQMMetaRedispatchedData::*cell, veqMToken token) {
    auto *data = static_cast<VEQMMetaRedispatchedData *>(
        veqDataResolve(classOf(cls), VEQMMetaRedispatchedCClassData.instanceDataToken));
    veqMethodPtr *at = data != nullptr ? data->*cell : nullptr;
    veqMethodPtr next = at != nullptr && *at != nullptr ? *at : veqClassResolve(_VEQClass, token);
    return reinterpret_cast<MethodDataProc>(next);
}

boolean VEQLINK methodData(VEQClass *cls, veqId id, veqMethodData *md) {
    VEQMMetaRedispatchedMethodDebug("VEQMMetaRedispatched", "VEQMMetaRedispatchedveqGetMethodData");
    if (VEQClass *sister = sisterOf(cls))
        return sister->veqGetMethodData(id, md);
    return nextMethodData(cls, &VEQMMetaRedispatchedData::veqmMethodDataCell, VEQClassClassData.veqGetMethodData)(
        cls, id, md);
}

boolean VEQLINK methodDataWithoutDescriptor(VEQClass *cls, veqId id, veqMethodData *md) {
    VEQMMetaRedispatchedMethodDebug("VEQMMetaRedispatched", "VEQMMetaRedispatchedveqGetMethodData");
    if (VEQClass *sister = sisterOf(cls))
        return sister->veqGetMethodDataWithoutDescriptor(id, md);
    return nextMethodData(cls, &VEQMMetaRedispatchedData::veqmMethodDataWithoutDescriptorCell,
                          VEQClassClassData.veqGetMethodDataWithoutDescriptor)(cls, id, md);
}

} // namespace
} // namespace vequm

using namespace vequm;

VEQ_Scope void VEQLINK veqInitMIClass(VEQMMetaRedispatched *veqSelf, long inherit_vars, string className,
                                      veqClasses *parentClasses, long dataSize, long dataAlignment,
                                      long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMMetaRedispatchedMethodDebug("VEQMMetaRedispatched", "VEQMMetaRedispatchedveqInitMIClass");
    VEQMMetaRedispatched_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                               dataSize, dataAlignment, maxStaticMethods,
                                                               majorVersion, minorVersion);
    VEQMMetaRedispatchedData *veqThis = VEQMMetaRedispatchedGetData(veqSelf);
    boolean taken = veqSelf->veqmRequestFirstCooperativeMethodCall(
        &gMethodDataText, reinterpret_cast<veqMethodPtr>(methodData), &veqThis->veqmMethodDataCell);
    taken = veqSelf->veqmRequestFirstCooperativeMethodCall(
                &gMethodDataWithoutDescriptorText, reinterpret_cast<veqMethodPtr>(methodDataWithoutDescriptor),
                &veqThis->veqmMethodDataWithoutDescriptorCell) &&
            taken;
    taken = veqSelf->veqmSatisfyRequests() && taken;
    if (!taken)
        reportMetaError(VEQMMetaRedispatched_VEQMERROR_MetaclassConflict, className, __LINE__);
}

