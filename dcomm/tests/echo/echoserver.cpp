// echoserver IOR-FILE: serves one EchoTest::Echo object. Once it listens
// it writes the object's reference, one "IOR:" line, to IOR-FILE (written
// aside and renamed, so a reader never sees half of it), then serves until
// SIGTERM. Status 0 after SIGTERM, 2 for a usage error, 1 when it cannot
// start.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"
#include "veqdrcvr.xh"
#include "veqdimpl.xh"

#include "echo.xh"
#include "echo_impl.h"

#include "veqd.h"
#include "vequuuid.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

volatile std::sig_atomic_t gStop = 0;

void stop(int) {
    gStop = 1;
}

// Prints what went wrong and clears ev; true when something did.
bool failed(Environment *ev, const char *what) {
    if (ev->_major == NO_EXCEPTION)
        return false;
    std::fprintf(stderr, "echoserver: %s: %s\n", what, veqExceptionId(ev));
    veqExceptionFree(ev);
    return true;
}

bool writeAside(const std::string &path, const char *text) {
    std::string aside = path + ".tmp";
    std::FILE *f = std::fopen(aside.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = std::fprintf(f, "%s\n", text) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(aside.c_str(), path.c_str()) == 0;
}

// The timer is one-shot: each expiry arms it again.
void wake(void *timer) {
    Environment ev{};
    static_cast<VEQDTimerEvent *>(timer)->Start(&ev);
    veqExceptionFree(&ev);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: echoserver IOR-FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);

    Environment ev{};
    if (!echoStart(&ev)) {
        failed(&ev, "cannot start");
        return 1;
    }
    VEQDRequestRcvrNewClass(VEQDRequestRcvr_MajorVersion, VEQDRequestRcvr_MinorVersion);
    // The server's implementation: an id of its own, which its object keys
    // begin with, and the protocols of the configuration.
    if (VEQD_ImplDefObject == nullptr) {
        ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
        auto *impl = new ImplementationDef;
        unsigned char uuid[16];
        char id[40];
        if (veqCreateUUID(uuid) != 0 || veqUUIDToString(uuid, id) == nullptr)
            return 1;
        impl->_set_impl_id(&ev, id);
        impl->_set_impl_protocols(&ev, veqdGetenv("VEQDPROTOCOLS"));
        if (failed(&ev, "no implementation"))
            return 1;
        VEQD_ImplDefObject = impl;
    }
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr = static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(&ev));
    if (failed(&ev, "no call-stream manager") || mgr == nullptr)
        return 1;
    auto *receiver = new VEQDRequestRcvr;
    mgr->start_all_listening(&ev, static_cast<ImplementationDef *>(VEQD_ImplDefObject), receiver);
    if (failed(&ev, "cannot listen"))
        return 1;
    auto *echo = new EchoTest_Echo;
    char *text = orb->object_to_string(&ev, echo);
    if (failed(&ev, "no reference") || text == nullptr)
        return 1;
    if (!writeAside(argv[1], text)) {
        std::perror(argv[1]);
        return 1;
    }
    VEQFree(text);

    // The events are served on this thread; a short timer lets the loop
    // see SIGTERM even while no request arrives.
    auto *events = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    auto *timer = static_cast<VEQDTimerEvent *>(
        VEQDTimerEventNewClass(VEQDTimerEvent_MajorVersion, VEQDTimerEvent_MinorVersion)->veqNew());
    timer->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(&wake), timer);
    timer->SetInterval(&ev, 100, TRUE);
    while (gStop == 0) {
        events->ProcessSomeEvents(&ev);
        veqExceptionFree(&ev);
    }
    timer->veqFree();
    mgr->stop_all_listening(&ev, static_cast<ImplementationDef *>(VEQD_ImplDefObject));
    veqExceptionFree(&ev);
    return 0;
}
