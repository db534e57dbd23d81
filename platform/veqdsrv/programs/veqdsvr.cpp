// veqdsvr: the default server program of a registered implementation. The
// location agent starts it for the implementation that a client asked for;
// the implementation's id comes in the setting that the core reads when it
// starts. It serves the implementation's server class, listens on its
// protocols and registers with the agent of this machine; the security
// server (server class "veqSecurityServer") also holds the key
// distribution centre and binds its reference in the naming service. It
// serves until SIGTERM: status 0 then, 2 for a usage error, 1 when it
// cannot start.
#include "serve.h"

#include "veqdrcvr.xh"
#include "veqnmf.xh"

#include "veqd.h"
#include "veqoscb.h"
#include "veqsecau.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kProgram[] = "veqdsvr";
constexpr char kSecurityServerClass[] = "veqSecurityServer";
constexpr char kCentreClass[] = "VEQSecurityAuthn::VEQ_KDC";
// The centre's object id: its references keep their object key from one
// start of the security server to the next, so that the reference bound
// in the naming service stays good.
constexpr char kCentreObjectId[] = "__VEQSecurity_KDC__";

bool failed(Environment *ev, const char *what) {
    return veqdserve::failed(kProgram, ev, what);
}

// Makes an instance of the server class the process's server object.
bool serveClass(Environment *ev, ImplementationDef *impl) {
    char *name = impl->_get_impl_server_class(ev);
    std::string serverClass = name != nullptr ? name : "";
    VEQFree(name);
    VEQObject *server = serverClass.empty() ? nullptr : veqdserve::newOfClass(serverClass.c_str());
    if (server == nullptr || !server->veqIsA(_VEQDServer)) {
        if (server != nullptr) server->veqFree();
        std::fprintf(stderr, "%s: no server class \"%s\"\n", kProgram, serverClass.c_str());
        return false;
    }
    if (VEQD_ServerObject != nullptr) VEQD_ServerObject->veqFree();
    VEQD_ServerObject = server;
    return serverClass == kSecurityServerClass;
}

// Binds the centre's indirect reference (through the agent, so that a
// client reaches it whether this server runs or not) under its name in
// the naming service, in place of what an earlier start bound.
void bindCentre(Environment *ev, VEQDCallStrm_CallStreamMgr *mgr) {
    VEQObject *centre = veqdserve::newOfClass(kCentreClass);
    if (centre == nullptr || veqdSetObjectId(centre, kCentreObjectId) != 0) {
        veqdError(ev, "INITIALIZE", kNotReady, VEQD_COMPLETED_NO, kProgram, __LINE__, 0, 0, 0);
        return;
    }
    auto *direct =
        static_cast<VEQDObject *>(static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(ev, centre));
    if (direct == nullptr) return;
    _IDL_SEQUENCE_octet key = direct->get_object_key(ev);
    veqdTaggedProfileList profiles{0, 0, nullptr};
    mgr->get_indirect_profiles(ev, &key, &profiles);
    veqdIOR ior{direct->repository_id(ev), profiles};
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    VEQObject *indirect = ev->_major == NO_EXCEPTION ? orb->ior_to_object(ev, &ior) : nullptr;
    Environment scratch{};
    mgr->free_profiles(&scratch, &profiles);
    direct->release(&scratch);
    VEQObject *found = orb->resolve_initial_references(ev, const_cast<char *>("NameService"));
    if (indirect == nullptr || found == nullptr || !found->veqIsA(_veqNaming_NamingContext)) {
        if (ev->_major == NO_EXCEPTION)
            veqdError(ev, "INITIALIZE", kNotReady, VEQD_COMPLETED_NO, kProgram, __LINE__, 0, 0, 0);
    } else {
        auto *naming = reinterpret_cast<veqNaming_NamingContext *>(found);
        veqNaming_NameComponent components[] = {
            {const_cast<char *>(".:"), const_cast<char *>("")},
            {const_cast<char *>("sec"), const_cast<char *>("")},
            {const_cast<char *>("__VEQSecurity_KDC__"), const_cast<char *>("KDCObj")},
        };
        veqNaming_Name name{3, 3, components};
        naming->unbind(&scratch, &name);
        veqExceptionFree(&scratch);
        naming->bind(ev, &name, indirect);
    }
    if (found != nullptr) static_cast<VEQDObject *>(found)->release(&scratch);
    if (indirect != nullptr) static_cast<VEQDObject *>(indirect)->release(&scratch);
    veqExceptionFree(&scratch);
}

} // namespace

int main(int argc, char **) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s (started by the location agent)\n", kProgram);
        return 2;
    }
    veqdserve::catchTerm();
    Environment ev{};
    if (!veqdserve::startCore(&ev)) {
        failed(&ev, "cannot start the core");
        return 1;
    }
    const char *id = veqdStartedServerId();
    if (id == nullptr || *id == '\0') {
        std::fprintf(stderr, "%s: started without an implementation id\n", kProgram);
        return 1;
    }
    ImplementationDef *impl = veqdserve::registration(&ev, id);
    if (impl == nullptr) {
        if (!failed(&ev, "no registration"))
            std::fprintf(stderr, "%s: no registration of %s\n", kProgram, id);
        return 1;
    }
    VEQD_ImplDefObject = impl;
    bool security = serveClass(&ev, impl);
    if (failed(&ev, "cannot serve the server class")) return 1;
    // The process's own login, for the calls it makes; a server that
    // makes none serves without one.
    veqdSECInit(&ev);
    failed(&ev, "no login");
    if (veqinit_security_before(&ev) != 0 && failed(&ev, "cannot start the security service")) return 1;
    init_server(&ev, id);
    if (failed(&ev, "cannot register the server's key")) return 1;
    VEQDCallStrm_CallStreamMgr *mgr = veqdserve::callStreamManager(&ev);
    if (failed(&ev, "no communications")) return 1;
    VEQDRequestRcvrNewClass(VEQDRequestRcvr_MajorVersion, VEQDRequestRcvr_MinorVersion);
    auto *receiver = new VEQDRequestRcvr;
    mgr->start_all_listening(&ev, impl, receiver);
    if (failed(&ev, "cannot listen")) return 1;
    if (security) {
        bindCentre(&ev, mgr);
        if (failed(&ev, "cannot bind the key distribution centre")) return 1;
    }
    veqdserve::serveUntilTerm();
    mgr->stop_all_listening(&ev, impl);
    veqExceptionFree(&ev);
    // The server's key leaves the centre with its services.
    veqos_run_exit_callbacks();
    return 0;
}
