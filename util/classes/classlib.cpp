// vequ as a class library: loading it registers it with the kernel, whose
// call of the initialisation routine creates vequ's classes in table order
// (a class's parents and metaclass before it).
#include "veqbacls.xh"
#include "veqbuf.xh"
#include "veqmcol.xh"
#include "veqproxy.xh"
#include "vequtmsg.xh"
#include "vequtsid.xh"
#ifdef VEQU_DESC
#include "veqdesc.xh"
#include "veqmtraced.xh"
#endif

namespace {

using ClassCreation = void (*)();

// Table order is creation order. Each entry must come after the classes it is built from, so
// moving one ahead of a class it needs breaks creation. The optional VEQU_DESC classes come last
// and may rely on every earlier entry. The lambdas capture nothing, so each converts to a plain
// ClassCreation pointer.
const ClassCreation kClasses[] = {
    [] { VEQBufNewClass(VEQBuf_MajorVersion, VEQBuf_MinorVersion); },
    [] { VEQUTIdNewClass(VEQUTId_MajorVersion, VEQUTId_MinorVersion); },
    [] { VEQUTStringIdNewClass(VEQUTStringId_MajorVersion, VEQUTStringId_MinorVersion); },
    [] { M_vequtMsgManagerNewClass(M_vequtMsgManager_MajorVersion, M_vequtMsgManager_MinorVersion); },
    [] { vequtMsgManagerNewClass(vequtMsgManager_MajorVersion, vequtMsgManager_MinorVersion); },
    [] { VEQMCooperativeNewClass(VEQMCooperative_MajorVersion, VEQMCooperative_MinorVersion); },
    [] { VEQMMetaRedispatchedNewClass(VEQMMetaRedispatched_MajorVersion, VEQMMetaRedispatched_MinorVersion); },
    [] { VEQMCooperativeSisteredNewClass(VEQMCooperativeSistered_MajorVersion, VEQMCooperativeSistered_MinorVersion); },
    [] { VEQMRedispatchedNewClass(VEQMRedispatched_MajorVersion, VEQMRedispatched_MinorVersion); },
    [] { VEQMBeforeAfterDispatcherNewClass(VEQMBeforeAfterDispatcher_MajorVersion,
                                           VEQMBeforeAfterDispatcher_MinorVersion); },
    [] { VEQMBeforeAfterNewClass(VEQMBeforeAfter_MajorVersion, VEQMBeforeAfter_MinorVersion); },
    [] { VEQMSaferBeforeAfterNewClass(VEQMSaferBeforeAfter_MajorVersion, VEQMSaferBeforeAfter_MinorVersion); },
    [] { VEQMProxyForNewClass(VEQMProxyFor_MajorVersion, VEQMProxyFor_MinorVersion); },
    [] { VEQMProxyForObjectNewClass(VEQMProxyForObject_MajorVersion, VEQMProxyForObject_MinorVersion); },
    [] { VEQMSIProxy_ProxyMetaNewClass(VEQMSIProxy_ProxyMeta_MajorVersion, VEQMSIProxy_ProxyMeta_MinorVersion); },
    [] { VEQMSIProxy_ProxyMixinNewClass(VEQMSIProxy_ProxyMixin_MajorVersion, VEQMSIProxy_ProxyMixin_MinorVersion); },
    [] { VEQMSIProxy_HiddenClassMetaNewClass(VEQMSIProxy_HiddenClassMeta_MajorVersion,
                                             VEQMSIProxy_HiddenClassMeta_MinorVersion); },
    [] { VEQMSingleInstanceNewClass(VEQMSingleInstance_MajorVersion, VEQMSingleInstance_MinorVersion); },
    [] { VEQMCMeta_VEQMCollectiveNewClass(VEQMCMeta_VEQMCollective_MajorVersion, VEQMCMeta_VEQMCollective_MinorVersion); },
    [] { VEQMCMeta_VEQMSingleInstanceCollectiveNewClass(VEQMCMeta_VEQMSingleInstanceCollective_MajorVersion,
                                                        VEQMCMeta_VEQMSingleInstanceCollective_MinorVersion); },
    [] { VEQMCollectiveObjectNewClass(VEQMCollectiveObject_MajorVersion, VEQMCollectiveObject_MinorVersion); },
#ifdef VEQU_DESC
    [] { VEQDescNewClass(VEQDesc_MajorVersion, VEQDesc_MinorVersion); },
    [] { VEQMTracedNewClass(VEQMTraced_MajorVersion, VEQMTraced_MinorVersion); },
#endif
};

// Runs every creation routine in table order. The kernel calls it through the registration below;
// nothing in this file calls it directly.
void VEQLINK createClasses() {
    for (ClassCreation create : kClasses)
        create();
}

// Runs when the library is loaded, before any of its code is called. It only hands the kernel the
// library's name and createClasses; the classes are created when the kernel calls that routine.
__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQU_FILE_NAME, createClasses);
}

// Runs at unload, so the registration does not outlive the library whose createClasses it names.
__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQU_FILE_NAME);
}

} // namespace
