// The core's server programs' start and event loop.
#include "serve.h"

#include "veqdimpl.xh"

#include "veqd.h"
#include "vequclas.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Written only by stop(), the SIGTERM handler, and read by serveUntilTerm's loop; volatile
// sig_atomic_t lets the handler's write reach the loop.
volatile std::sig_atomic_t gStop = 0;

void stop(int) {
    gStop = 1;
}

// The timer is one-shot: each expiry arms it again.
void wake(void *timer) {
    // The timer fires with no caller to report to, so an error from re-arming it is freed and
    // dropped.
    Environment ev{};
    static_cast<VEQDTimerEvent *>(timer)->Start(&ev);
    veqExceptionFree(&ev);
}

} // namespace

namespace veqdserve {

bool failed(const char *program, Environment *ev, const char *what) {
    if (ev->_major == NO_EXCEPTION) return false;
    std::fprintf(stderr, "%s: %s: %s", program, what, veqExceptionId(ev));
    if (ev->_major == SYSTEM_EXCEPTION) {
        // Only a system exception carries a minor code, and a null value prints none.
        if (auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev)))
            std::fprintf(stderr, " %lu", value->minor);
    }
    std::fprintf(stderr, "\n");
    // Clearing ev here lets a caller check several steps in a row with the same environment.
    veqExceptionFree(ev);
    return true;
}

void catchTerm() {
    // Ignoring SIGPIPE makes a write to a closed peer return an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Zeroed, so sa_flags is 0: there is no SA_RESTART, and a blocking call that SIGTERM
    // interrupts returns instead of resuming.
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
}

bool startCore(Environment *ev) {
    Environment *made = veqEnvironmentNew(); // the first also makes the root classes
    if (made == nullptr) return false;
    // Only the side effect of making this environment is needed, so it is freed at once.
    VEQFree(made);
    VEQD_Init(ev);
    if (ev->_major != NO_EXCEPTION) return false;
    // The communications' classes, which the core finds by name.
    VEQDCallStrm_CallStreamMgrNewClass(VEQDCallStrm_CallStreamMgr_MajorVersion,
                                       VEQDCallStrm_CallStreamMgr_MinorVersion);
    return true;
}

VEQDCallStrm_CallStreamMgr *callStreamManager(Environment *ev) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr =
        orb != nullptr ? static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(ev)) : nullptr;
    // If get_call_stream_mgr raised an exception, that exception is kept; only a null returned
    // without one becomes INITIALIZE kNotReady.
    if (mgr == nullptr && ev->_major == NO_EXCEPTION)
        veqdError(ev, "INITIALIZE", kNotReady, VEQD_COMPLETED_NO, "serve", __LINE__, 0, 0, 0);
    return mgr;
}

VEQObject *newOfClass(const char *name) {
    VEQClass *cls = vequClassNamed(name, 0, 0);
    return cls != nullptr ? cls->veqNew() : nullptr;
}

ImplementationDef *registration(Environment *ev, const char *id) {
    // The repository class is made on the first call, and later calls reuse it.
    if (_ImplRepository == nullptr)
        ImplRepositoryNewClass(ImplRepository_MajorVersion, ImplRepository_MinorVersion);
    auto *repository = static_cast<ImplRepository *>(_ImplRepository->veqNew());
    if (repository == nullptr) return nullptr;
    ImplementationDef *impl = repository->find_impldef(ev, const_cast<char *>(id));
    // The repository object is freed whether or not the lookup succeeded, and impl goes to the
    // caller.
    repository->veqFree();
    // An id that is not registered is no failure of the repository.
    if (impl == nullptr && ev->_major == SYSTEM_EXCEPTION &&
        std::strcmp(veqExceptionId(ev), "::StExcep::OBJECT_NOT_EXIST") == 0)
        veqExceptionFree(ev);
    return impl;
}

void serveUntilTerm() {
    // A short timer lets the loop see SIGTERM even while nothing arrives.
    Environment ev{};
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    auto *timer = static_cast<VEQDTimerEvent *>(
        VEQDTimerEventNewClass(VEQDTimerEvent_MajorVersion, VEQDTimerEvent_MinorVersion)->veqNew());
    timer->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(&wake), timer);
    timer->SetInterval(&ev, 100, TRUE);
    while (gStop == 0) {
        events->ProcessSomeEvents(&ev);
        // Each round's error is dropped so the next round starts with a clear environment; only
        // SIGTERM ends the loop.
        veqExceptionFree(&ev);
    }
    timer->veqFree();
}

} // namespace veqdserve
