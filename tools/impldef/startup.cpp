// The start of both administration programs: the answer texts, the global
// Environment, the trace level, the core and the implementation
// repository object.
#include "impldef.h"

#include <cstdio>
#include <cstdlib>

namespace impldef {
namespace {

constexpr unsigned long kCoreUnusable = 30006;

// What the core's initialisation left in ev, printed; true when it left
// nothing. Other exceptions than the unusable directory become an
// INITIALIZE of the core, as does every exception for the migration.
bool coreStarted(Environment *ev, bool registration) {
    if (ev->_major == NO_EXCEPTION)
        return true;
    bool system = ev->_major == SYSTEM_EXCEPTION;
    bool directory = system && minorOf(ev) == kCoreUnusable;
    if (!system)
        say(kMsgCoreException, veqExceptionId(ev));
    else if (directory)
        say(kMsgCoreDirectory);
    if (!registration || (system && !directory)) {
        veqExceptionFree(ev);
        veqdError(ev, "INITIALIZE", 30043, registration ? VEQD_COMPLETED_NO : VEQD_COMPLETED_YES, "startup",
                  __LINE__, 0, 0, 0);
    }
    return false;
}

} // namespace

ImplRepository *startProgram(bool registration) {
    Program &p = program();
    p.registration = registration;
    VEQ_TraceLevel = 0;
    fetchAnswerTexts();
    Environment *ev = veqGetGlobalEnvironment();
    if (ev == nullptr) {
        say(kMsgNoEnvironment);
        finish_program(1);
    }
    p.ev = ev;
    if (const char *level = veqdGetenv("VEQTRACELEVEL"))
        VEQ_TraceLevel = std::atoi(level);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    VEQD_Init(ev);
    if (ev->_major == NO_EXCEPTION && VEQD_ObjectMgr != nullptr)
        static_cast<VEQDObjectMgr *>(VEQD_ObjectMgr)->set_local_use(ev, 1);
    if (ev->_major == NO_EXCEPTION && VEQD_ORBObject != nullptr)
        static_cast<VEQDORB *>(VEQD_ORBObject)->check_ready(ev, 1);
    // A core that cannot start is a failure of the program.
    if (!coreStarted(ev, registration))
        finish_program(1);

    if (_ImplRepository == nullptr)
        ImplRepositoryNewClass(2, 2);
    auto *repository = _ImplRepository != nullptr ? static_cast<ImplRepository *>(_ImplRepository->veqNew())
                                                  : nullptr;
    if (repository == nullptr) {
        say(kMsgNoRepository);
        finish_program(1);
    }
    return repository;
}

} // namespace impldef
