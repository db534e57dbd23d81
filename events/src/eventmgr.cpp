// VEQDEventMgr: the process's event manager, through which callers run the
// loop and switch between unthreaded and threaded operation. Its one
// instance ends with its last reference, which shuts the engine down.
#define VEQDEventMgr_Class_Source
#include "veqdevt.xih"

#include "classes.h"
#include "itc.h"

VEQ_Scope void VEQLINK veqDefaultInit(VEQDEventMgr *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDEventMgrData *veqThis;
    VEQDEventMgr_BeginInitializer_veqDefaultInit;
    VEQDEventMgr_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    emEngineInit();
}

VEQ_Scope void VEQLINK veqDestruct(VEQDEventMgr *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDEventMgrData *veqThis;
    VEQDEventMgr_BeginDestructor;
    emEngineTerm();
    VEQDEventMgr_EndDestructor;
}

VEQ_Scope boolean VEQLINK ProcessSomeEvents(VEQDEventMgr *, Environment *)
{
    return emProcessEvents() == 1 ? TRUE : FALSE;
}

// Answers the poll's result itself: 0, 1 or 3.
VEQ_Scope boolean VEQLINK ProcessSomeEventsIfAny(VEQDEventMgr *, Environment *, long kinds)
{
    if (emIsThreaded())
        return FALSE;
    return boolean(emPoll(kinds));
}

namespace {

// The ITC manager's instance, used and released.
class ItcManager {
public:
    ItcManager() {
        VEQClass *cls = VEQDITCMgrNewClass(VEQDITCMgr_MajorVersion, VEQDITCMgr_MinorVersion);
        manager_ = cls != nullptr ? static_cast<VEQDITCMgr *>(cls->veqNew()) : nullptr;
    }
    ~ItcManager() {
        if (manager_ != nullptr)
            manager_->veqFree();
    }
    ItcManager(const ItcManager &) = delete;
    ItcManager &operator=(const ItcManager &) = delete;
    void becomeThreaded(Environment *ev) {
        if (manager_ != nullptr)
            manager_->BecomeThreaded(ev);
        else
            itcBecomeThreaded();
    }
    void becomeUnthreaded(Environment *ev) {
        if (manager_ != nullptr)
            manager_->BecomeUnthreaded(ev);
        else
            itcBecomeUnthreaded();
    }

private:
    VEQDITCMgr *manager_;
};

} // namespace

// Waitpoints get their conditions before the dispatcher runs; when it
// cannot start they lose them again, or their waiters would sleep for
// ever.
VEQ_Scope void VEQLINK BecomeThreaded(VEQDEventMgr *, Environment *ev)
{
    ItcManager itc;
    itc.becomeThreaded(ev);
    if (emStartDispatcher(ev) == 0)
        return;
    Environment local{};
    itc.becomeUnthreaded(&local);
    veqExceptionFree(&local);
}

VEQ_Scope void VEQLINK BecomeUnthreaded(VEQDEventMgr *, Environment *ev)
{
    emStopDispatcher();
    ItcManager itc;
    itc.becomeUnthreaded(ev);
}
