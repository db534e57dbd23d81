// veqdagent: the location agent of this machine. It keeps the registry of
// the servers registered with it and of the questions that wait for a
// server to start, and listens for clients and servers at the HOSTNAME and
// VEQDPORT of the location section of each IIOP protocol that
// VEQDPROTOCOLS names (once per address). It serves until SIGTERM: status 0
// then, 2 for a usage error, 1 when it cannot start.
#include "serve.h"

#include "veqdiiop.xh"

#include "veqd.h"
#include "veqdcstrm.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kProgram[] = "veqdagent";

using Factory = VEQDCallStrmIIOP_CallStreamFactoryIIOP;

void stopListening(const std::vector<Factory *> &listening) {
    for (Factory *factory : listening) {
        Environment scratch{};
        factory->stop_listening(&scratch, static_cast<ImplementationDef *>(VEQD_ImplDefObject));
        veqExceptionFree(&scratch);
    }
}

// Starts each IIOP factory of the protocols listening at its agent address;
// the factories that listen, or none with the error in ev.
std::vector<Factory *> listen(Environment *ev, VEQDCallStrm_CallStreamMgr *mgr) {
    std::vector<Factory *> listening;
    auto *table = static_cast<FactoryTable *>(mgr->get_factory_table(ev));
    if (table == nullptr) return listening;
    VEQDCallStrmIIOP_CallStreamFactoryIIOPNewClass(VEQDCallStrmIIOP_CallStreamFactoryIIOP_MajorVersion,
                                                   VEQDCallStrmIIOP_CallStreamFactoryIIOP_MinorVersion);
    std::set<std::pair<std::string, unsigned short>> addresses;
    for (unsigned long i = 0; i < table->count; ++i) {
        VEQObject *candidate = table->factories[i];
        if (candidate == nullptr || !candidate->veqIsA(_VEQDCallStrmIIOP_CallStreamFactoryIIOP)) continue;
        auto *factory = static_cast<Factory *>(candidate);
        const char *host = factory->get_location_hostname(ev);
        unsigned short port = ev->_major == NO_EXCEPTION ? factory->get_location_veqdport(ev) : 0;
        if (veqdserve::failed(kProgram, ev, "a protocol without an agent address")) continue;
        // Protocols that share their location section share its listener.
        if (!addresses.emplace(host, port).second) continue;
        VEQDTrans_TransportAddress address{const_cast<char *>(host), port};
        factory->start_listening(ev, static_cast<ImplementationDef *>(VEQD_ImplDefObject), &address);
        if (ev->_major != NO_EXCEPTION) {
            std::fprintf(stderr, "%s: cannot listen at %s port %u\n", kProgram, host, unsigned(port));
            stopListening(listening);
            listening.clear();
            return listening;
        }
        listening.push_back(factory);
    }
    if (listening.empty()) veqdError(ev, "INITIALIZE", kNotReady, VEQD_COMPLETED_NO, kProgram, __LINE__, 0, 0, 0);
    return listening;
}

} // namespace

int main(int argc, char **) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", kProgram);
        return 2;
    }
    veqdserve::catchTerm();
    Environment ev{};
    if (!veqdserve::startCore(&ev)) {
        veqdserve::failed(kProgram, &ev, "cannot start the core");
        return 1;
    }
    // The registry, which the agent's streams answer from.
    VEQObject *registry = veqdserve::newOfClass("VEQDLocate::LocationServiceManager");
    VEQDCallStrm_CallStreamMgr *mgr = veqdserve::callStreamManager(&ev);
    if (registry == nullptr || mgr == nullptr) {
        if (!veqdserve::failed(kProgram, &ev, "no communications"))
            std::fprintf(stderr, "%s: no location registry\n", kProgram);
        return 1;
    }
    std::vector<Factory *> listening = listen(&ev, mgr);
    if (veqdserve::failed(kProgram, &ev, "cannot listen")) return 1;
    veqdserve::serveUntilTerm();
    stopListening(listening);
    return 0;
}
