// Round trips of messages between two processes over the socket transport,
// and the same exchange over bare sockets, the floor under any transport.
// "serve" listens on 127.0.0.1, prints "port N" and echoes every request
// with a reply of the same body; "run PORT CONNECTIONS SIZE SECONDS" keeps
// one request of SIZE body bytes in flight on each connection for SECONDS,
// round after round, and prints the round trips made. "bare-serve" and
// "bare-run" do the same with blocking sockets (the server a thread per
// connection, the client one thread) and the 12-byte message header read
// and written by hand: no event loop and no buffers but the one each side
// keeps.
#include "tipsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

// ---- The socket transport ---------------------------------------------------------------------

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

// ---- Bare sockets ----------------------------------------------------------------------------

constexpr size_t kHeader = 12;

bool readFull(int fd, octet *to, size_t count) {
    while (count > 0) {
        ssize_t got = ::recv(fd, to, count, 0);
        if (got <= 0)
            return false;
        to += got;
        count -= size_t(got);
    }
    return true;
}

bool writeFull(int fd, const octet *from, size_t count) {
    while (count > 0) {
        ssize_t put = ::send(fd, from, count, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        from += put;
        count -= size_t(put);
    }
    return true;
}

// A GIOP 1.0 header of the kind, little endian, before size body bytes.
void header(octet *at, octet kind, size_t size) {
    const octet head[8] = {'G', 'I', 'O', 'P', 1, 0, 1, kind};
    std::memcpy(at, head, 8);
    auto length = static_cast<uint32_t>(size);
    std::memcpy(at + 8, &length, 4);
}

// One message in message (header and body, the block growing as needed);
// false at the end of the connection.
bool readMessage(int fd, std::vector<octet> &message) {
    message.resize(std::max(message.size(), kHeader));
    if (!readFull(fd, message.data(), kHeader))
        return false;
    uint32_t size;
    std::memcpy(&size, message.data() + 8, 4);
    if (message.size() < kHeader + size)
        message.resize(kHeader + size);
    return readFull(fd, message.data() + kHeader, size);
}

void quick(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int bareServe() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 3;
    std::printf("port %u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        quick(fd);
        std::thread([fd] {
            std::vector<octet> message;
            while (readMessage(fd, message)) {
                uint32_t size;
                std::memcpy(&size, message.data() + 8, 4);
                message[7] = tiptest::echoKind(message[7]);
                if (!writeFull(fd, message.data(), kHeader + size))
                    break;
            }
            ::close(fd);
        }).detach();
    }
}

int bareRun(unsigned short port, int connections, size_t size, double seconds) {
    std::vector<int> sockets;
    for (int i = 0; i < connections; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return 3;
        quick(fd);
        sockets.push_back(fd);
    }
    tiptest::Bytes body = tiptest::pattern(1, size);
    std::vector<octet> request(kHeader + size);
    header(request.data(), 1, size);
    std::memcpy(request.data() + kHeader, body.data(), size);
    // Each round sends one request on every connection, then waits for
    // every reply, as "run" does: one thread, one request in flight on each
    // connection. The server's threads answer each connection apart, so
    // none waits on the order in which replies are read.
    std::vector<octet> reply;
    long rounds = 0;
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        for (int fd : sockets)
            if (!writeFull(fd, request.data(), request.size()))
                return 4;
        for (int fd : sockets)
            if (!readMessage(fd, reply) || std::memcmp(reply.data() + kHeader, body.data(), size) != 0)
                return 5;
        ++rounds;
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    long trips = rounds * connections;
    std::printf("%ld round trips, %.0f per second, %.1f us each on a connection\n", trips, trips / took,
                took * 1e6 * connections / double(trips));
    for (int fd : sockets)
        ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    bool bare = mode.rfind("bare-", 0) == 0;
    if (bare)
        mode = mode.substr(5);
    if (mode == "serve" && argc == 2)
        return bare ? bareServe() : serve();
    if (mode == "run" && argc == 6) {
        auto port = static_cast<unsigned short>(std::atoi(argv[2]));
        int connections = std::atoi(argv[3]);
        auto size = static_cast<size_t>(std::atol(argv[4]));
        double seconds = std::atof(argv[5]);
        return bare ? bareRun(port, connections, size, seconds) : run(port, connections, size, seconds);
    }
    std::fprintf(stderr, "usage: %s [bare-]serve | [bare-]run PORT CONNECTIONS SIZE SECONDS\n", argv[0]);
    return 2;
}
