// veqdem as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates veqdem's classes in
// table order and the library's own references to the event manager and
// the ITC manager, held until the library is unloaded.
#include "veqdevt.xh"
#include "veqdemdef.h"

namespace {

using ClassCreation = void (*)();

const ClassCreation kClasses[] = {
    [] { VEQDEventHandlerNewClass(VEQDEventHandler_MajorVersion, VEQDEventHandler_MinorVersion); },
    [] { VEQDEventWaiterNewClass(VEQDEventWaiter_MajorVersion, VEQDEventWaiter_MinorVersion); },
    [] { VEQDEventNewClass(VEQDEvent_MajorVersion, VEQDEvent_MinorVersion); },
    [] { VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion); },
    [] { VEQDSocketEventNewClass(VEQDSocketEvent_MajorVersion, VEQDSocketEvent_MinorVersion); },
    [] { VEQDMsgQEventNewClass(VEQDMsgQEvent_MajorVersion, VEQDMsgQEvent_MinorVersion); },
    [] { VEQDTimerEventNewClass(VEQDTimerEvent_MajorVersion, VEQDTimerEvent_MinorVersion); },
    [] { VEQDEventTriggerNewClass(VEQDEventTrigger_MajorVersion, VEQDEventTrigger_MinorVersion); },
    [] { VEQDUserEventNewClass(VEQDUserEvent_MajorVersion, VEQDUserEvent_MinorVersion); },
    [] { VEQDFDEventNewClass(VEQDFDEvent_MajorVersion, VEQDFDEvent_MinorVersion); },
    [] { VEQDSemaphoreEventNewClass(VEQDSemaphoreEvent_MajorVersion, VEQDSemaphoreEvent_MinorVersion); },
    [] { VEQDWaitpointNewClass(VEQDWaitpoint_MajorVersion, VEQDWaitpoint_MinorVersion); },
    [] { VEQDITCMgrNewClass(VEQDITCMgr_MajorVersion, VEQDITCMgr_MinorVersion); },
    [] { VEQDQueueNewClass(VEQDQueue_MajorVersion, VEQDQueue_MinorVersion); },
};

// VEQDEventMgr and VEQDITCMgr are single-instance classes: every creation
// answers the one object and counts a reference, which its user releases
// after each use. The library holds a reference to each from load to
// unload, so the event manager, whose destruction ends the engine, lives
// as long as the library.
VEQDEventMgr *libraryManager = nullptr;
VEQDITCMgr *libraryItcManager = nullptr;

void VEQLINK createClasses() {
    for (ClassCreation create : kClasses)
        create();
    if (libraryManager == nullptr)
        libraryManager = static_cast<VEQDEventMgr *>(_VEQDEventMgr->veqNew());
    if (libraryItcManager == nullptr)
        libraryItcManager = static_cast<VEQDITCMgr *>(_VEQDITCMgr->veqNew());
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQDEM_FILE_NAME, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQDEM_FILE_NAME);
    if (libraryItcManager != nullptr)
        libraryItcManager->veqFree();
    libraryItcManager = nullptr;
    if (libraryManager != nullptr)
        libraryManager->veqFree();
    libraryManager = nullptr;
}

} // namespace

extern "C" {
const int32_t productVersionMaj = 3;
const int32_t productVersionMin = 0;
const int32_t productVersionFix = 0;
}
