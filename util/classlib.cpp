// vequ as a class library: loading it registers it with the kernel, whose
// call of the initialisation routine creates vequ's classes in table order
// (a class's parents and metaclass before it).
#include "veqbacls.xh"
#include "veqbuf.xh"
#include "vequtmsg.xh"
#include "vequtsid.xh"

namespace {

using ClassCreation = void (*)();

// The order of entries is the creation order. VEQUTId comes before VEQUTStringId, and the
// metaclass M_vequtMsgManager before vequtMsgManager. Each entry passes its class's own major and
// minor version constants.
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
};

// This is the routine handed to the kernel. It runs every entry once, in array order.
void VEQLINK createClasses() {
    for (ClassCreation create : kClasses)
        create();
}

// Runs when the library is loaded and registers createClasses under VEQU_FILE_NAME.
__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQU_FILE_NAME, createClasses);
}

// Runs at unload and withdraws the registration under the same name that announce used.
__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQU_FILE_NAME);
}

} // namespace
