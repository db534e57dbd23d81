// echoserver [IOR-FILE]: serves one EchoTest::Echo object. Once it
// listens it writes the object's reference, one "IOR:" line, to IOR-FILE
// (written aside and renamed, so a reader never sees half of it), then
// serves until SIGTERM. Started by the location agent for a registered
// implementation it serves that registration (its id, flags and
// protocols, secure when the registration says so); otherwise it makes an
// implementation with an id of its own. Each start appends the process id
// to the file that VEQD_ECHO_STARTS names, and each nop the caller's user
// name to the file that VEQD_ECHO_CALLERS names. The object's key is the
// implementation's id, a zero byte and "echo". Status 0 after SIGTERM, 2
// for a usage error, 1 when it cannot start.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"
#include "veqdrcvr.xh"
#include "veqdimpl.xh"

#include "echo.xh"
#include "echo_impl.h"

#include "serve.h"
#include "veqd.h"
#include "veqoscb.h"
#include "veqsecau.h"
#include "vequuuid.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool failed(Environment *ev, const char *what) { return veqdserve::failed("echoserver", ev, what); }

bool writeAside(const std::string &path, const char *text) {
    std::string aside = path + ".tmp";
    std::FILE *f = std::fopen(aside.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = std::fprintf(f, "%s\n", text) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(aside.c_str(), path.c_str()) == 0;
}

// The registration the agent started this process for, or one of its own.
ImplementationDef *implementation(Environment *ev, bool *registered) {
    const char *started = veqdStartedServerId();
    *registered = started != nullptr && *started != '\0';
    if (*registered)
        return veqdserve::registration(ev, started);
    ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
    auto *impl = new ImplementationDef;
    unsigned char uuid[16];
    char id[40];
    if (veqCreateUUID(uuid) != 0 || veqUUIDToString(uuid, id) == nullptr)
        return nullptr;
    impl->_set_impl_id(ev, id);
    impl->_set_impl_protocols(ev, veqdGetenv("VEQDPROTOCOLS"));
    return impl;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: echoserver [IOR-FILE]\n");
        return 2;
    }
    veqdserve::catchTerm();
    echoNote("VEQD_ECHO_STARTS", std::to_string(getpid()));

    Environment ev{};
    if (!echoStart(&ev)) {
        failed(&ev, "cannot start");
        return 1;
    }
    VEQDRequestRcvrNewClass(VEQDRequestRcvr_MajorVersion, VEQDRequestRcvr_MinorVersion);
    // The server's implementation: its id begins its object keys.
    bool registered = false;
    ImplementationDef *impl = implementation(&ev, &registered);
    if (failed(&ev, "no implementation") || impl == nullptr)
        return 1;
    VEQD_ImplDefObject = impl;
    if (registered) {
        char *id = impl->_get_impl_id(&ev);
        init_server(&ev, id);
        VEQFree(id);
        if (failed(&ev, "cannot register the server's key"))
            return 1;
    }
    // The object is there, under an object id of its own, before any
    // client can be sent here: its key is the implementation's id, a zero
    // byte and "echo".
    auto *echo = new EchoTest_Echo;
    if (veqdSetObjectId(echo, "echo") != 0)
        return 1;
    VEQDCallStrm_CallStreamMgr *mgr = veqdserve::callStreamManager(&ev);
    if (failed(&ev, "no call-stream manager"))
        return 1;
    auto *receiver = new VEQDRequestRcvr;
    mgr->start_all_listening(&ev, impl, receiver);
    if (failed(&ev, "cannot listen"))
        return 1;
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    char *text = orb->object_to_string(&ev, echo);
    if (failed(&ev, "no reference") || text == nullptr)
        return 1;
    if (argc == 2 && !writeAside(argv[1], text)) {
        std::perror(argv[1]);
        return 1;
    }
    VEQFree(text);

    veqdserve::serveUntilTerm();
    mgr->stop_all_listening(&ev, impl);
    veqExceptionFree(&ev);
    // A secure server's key leaves the centre with its services.
    veqos_run_exit_callbacks();
    return 0;
}
