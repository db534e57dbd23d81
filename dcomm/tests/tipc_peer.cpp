// The peer process of the same-host transport's kill tests: makes a
// listener with the transport's factory (configuration through VEQENV, run
// directory through XDG_RUNTIME_DIR), prints "id N kpa NAME" (the
// listener's id and its keep-alive name), and echoes every message of its
// connections until it is killed (or ten minutes have passed).
#include "keepalive.h"
#include "tipsupport.h"
#include "veqdtipc.xh"
#include "vequtenv.h"

#include <cstdio>

int main() {
    VEQClass *cls = VEQDtipc_IPCTransportFactoryNewClass(VEQDtipc_IPCTransportFactory_MajorVersion,
                                                         VEQDtipc_IPCTransportFactory_MinorVersion);
    auto *factory = cls != nullptr ? static_cast<VEQDtipc_IPCTransportFactory *>(cls->veqNew()) : nullptr;
    if (factory == nullptr)
        return 3;
    tiptest::Recorder r;
    r.onMessage = tiptest::echo;
    Environment ev{};
    const char *host = vequtgetenv("HOSTNAME", "[VEQD_IPC]");
    VEQDTrans_TransportAddress local = tiptest::address(host != nullptr ? host : "", 0);
    VEQDTrans_Transport *listener = factory->create_listener(&ev, &local, r.receiver());
    if (listener == nullptr) {
        std::fprintf(stderr, "no listener: %s\n", tiptest::takeException(&ev).c_str());
        return 3;
    }
    char name[20];
    keepaliveOwnName(name, sizeof name);
    std::printf("id %u kpa %s\n", unsigned(tiptest::localPort(listener)), name);
    std::fflush(stdout);
    tiptest::pumpFor(600000);
    for (VEQDTrans_Transport *t : r.accepted)
        t->veqFree();
    listener->veqFree();
    factory->veqFree();
    return 0;
}
