// Round trips of messages between two processes over the socket transport.
// "serve" listens on 127.0.0.1, prints "port N" and echoes every request
// with a reply of the same body; "run PORT CONNECTIONS SIZE SECONDS" keeps
// one request of SIZE body bytes in flight on each connection for SECONDS
// and prints the round trips made.
#include "tipsupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bodies are read into one buffer that only grows, so that the program
// measures the transport and not its own allocations.
struct Body {
    std::vector<octet> bytes;
    size_t size = 0;

    void read(VEQDTrans_Transport *t) {
        Environment ev{};
        size = static_cast<size_t>(static_cast<VEQDtip_IPTransport *>(t)->_get_message_size(&ev) - 12);
        if (bytes.size() < size)
            bytes.resize(size);
        t->read_octets(&ev, bytes.data(), size);
    }
};

int serve() {
    tiptest::Factory factory;
    tiptest::Recorder r;
    std::string why;
    VEQDTrans_Transport *listener = tiptest::listenOnLoopback(factory, r, &why);
    if (listener == nullptr)
        return 3;
    std::printf("port %u\n", unsigned(tiptest::localPort(listener)));
    std::fflush(stdout);
    // No message is kept: the server runs until it is ended.
    Body body;
    r.readBody = [&body](VEQDTrans_Transport *t, tiptest::Message &) { body.read(t); };
    r.onMessage = [&](const tiptest::Message &m) {
        Environment e{};
        m.transport->begin_write(&e, tiptest::echoKind(m.kind));
        m.transport->write_octets(&e, body.bytes.data(), body.size);
        m.transport->end_write(&e);
        r.messages.clear();
    };
    for (;;)
        tiptest::pumpFor(60000);
}

int run(unsigned short port, int connections, size_t size, double seconds) {
    tiptest::Factory factory;
    tiptest::Recorder r;
    Environment ev{};
    std::vector<VEQDTrans_Transport *> transports;
    std::string why;
    for (int i = 0; i < connections; ++i) {
        VEQDTrans_Transport *t = tiptest::connectOnLoopback(factory, r, port, &why);
        if (t == nullptr)
            return 3;
        transports.push_back(t);
    }
    tiptest::Bytes body = tiptest::pattern(1, size);
    // The replies of a round are waited for as a caller waits for its
    // reply: on a waitpoint that the last one raises.
    VEQClass *cls = VEQDWaitpointNewClass(VEQDWaitpoint_MajorVersion, VEQDWaitpoint_MinorVersion);
    auto *replied = static_cast<VEQDWaitpoint *>(cls->veqNew());
    size_t answered = 0;
    Body back;
    r.readBody = [&back](VEQDTrans_Transport *t, tiptest::Message &) { back.read(t); };
    r.onMessage = [&](const tiptest::Message &) {
        r.messages.clear();
        if (back.size != size)
            std::abort();
        if (++answered == transports.size())
            replied->Raise(&ev);
    };
    long trips = 0;
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        answered = 0;
        replied->Reset(&ev);
        for (VEQDTrans_Transport *t : transports)
            if (!tiptest::send(t, 1, body, &why))
                return 4;
        replied->Wait(&ev);
        if (!r.lostOn.empty())
            return 5;
        trips += connections;
    }
    replied->veqFree();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld round trips, %.0f per second, %.1f us each on a connection\n", trips, trips / took,
                took * 1e6 * connections / double(trips));
    for (VEQDTrans_Transport *t : transports)
        t->veqFree();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2)
        return serve();
    if (mode == "run" && argc == 6)
        return run(static_cast<unsigned short>(std::atoi(argv[2])), std::atoi(argv[3]),
                   static_cast<size_t>(std::atol(argv[4])), std::atof(argv[5]));
    std::fprintf(stderr, "usage: %s serve | run PORT CONNECTIONS SIZE SECONDS\n", argv[0]);
    return 2;
}
