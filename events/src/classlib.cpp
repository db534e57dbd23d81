// veqdem as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates veqdem's classes in
// table order and the library's own references to the event manager and
// the ITC manager, held until the library is unloaded.
#include "veqdevt.xh"
#include "veqdemdef.h"

#include "instance.h"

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

// VEQDEventMgr and VEQDITCMgr are single-instance classes, and this is the
// one place that stands in for their metaclass while the kernel's default
// metaclass serves them: each creation makes an object of its own, the
// library's objects stand for the one instances, and only the event
// manager's destruction ends the engine (an ITC manager keeps no state).
// Once VEQMSingleInstance is declared as their metaclass in veqdevt.idl,
// every creation answers the library's object, which ends with its last
// reference; endsEngine answers true for that object alone either way.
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

namespace veqdem {

bool endsEngine(VEQDEventMgr *manager) {
    return manager == libraryManager;
}

} // namespace veqdem
