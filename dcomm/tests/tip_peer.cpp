// The peer process of the socket transport's tests. "serve" listens on
// 127.0.0.1, prints "port N", echoes every message of its connections and
// ends when one of them is lost; "connect PORT" runs a client's exchange
// against PORT and ends with 0 when every echo came back whole.
#include "tipsupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kServeMs = 600000;

int serve() {
    tiptest::Factory factory;
    tiptest::Recorder r;
    std::string why;
    VEQDTrans_Transport *listener = tiptest::listenOnLoopback(factory, r, &why);
    if (listener == nullptr) {
        std::fprintf(stderr, "no listener: %s\n", why.c_str());
        return 3;
    }
    std::printf("port %u\n", unsigned(tiptest::localPort(listener)));
    std::fflush(stdout);
    r.onMessage = tiptest::echo;
    tiptest::pumpUntil([&] { return !r.lostOn.empty(); }, kServeMs);
    for (VEQDTrans_Transport *t : r.accepted)
        t->veqFree();
    listener->veqFree();
    return 0;
}

int connectTo(unsigned short port) {
    tiptest::Factory factory;
    tiptest::Recorder r;
    std::string why;
    VEQDTrans_Transport *t = tiptest::connectOnLoopback(factory, r, port, &why);
    if (t == nullptr) {
        std::fprintf(stderr, "no connection: %s\n", why.c_str());
        return 3;
    }
    bool ok = tiptest::exchange(t, r, &why);
    if (!ok)
        std::fprintf(stderr, "%s\n", why.c_str());
    t->veqFree();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2)
        return serve();
    if (mode == "connect" && argc == 3)
        return connectTo(static_cast<unsigned short>(std::atoi(argv[2])));
    std::fprintf(stderr, "usage: %s serve | connect PORT\n", argv[0]);
    return 2;
}
