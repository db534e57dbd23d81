// Loopback sockets through the Sockets class.
#include "demo.h"

#include <arpa/inet.h>

namespace emdemo {

namespace {

// Port and address go in network byte order, as the Sockets calls expect.
VEQSSockAddrIn loopback(unsigned short port) {
    VEQSSockAddrIn address{};
    address.family = VEQS_AF_INET;
    address.port = htons(port);
    address.address = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Every other member goes through sockets, so the process exits if SocketsNewClass yields no
// object.
Net::Net() : sockets(make<Sockets>(SocketsNewClass(Sockets_MajorVersion, Sockets_MinorVersion))) {
    if (sockets == nullptr)
        fail("no Sockets object");
}

// Port 0 lets the system pick a port, and getsockname reads the real one back into boundPort. On
// any failure the socket is closed, -1 is returned and boundPort is left unchanged.
long Net::listenLoopback(unsigned short port, unsigned short *boundPort) {
    long s = sockets->socket(&ev, VEQS_AF_INET, VEQS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int on = 1;
    sockets->setsockopt(&ev, s, VEQS_SOL_SOCKET, VEQS_SO_REUSEADDR, &on, sizeof on);
    VEQSSockAddrIn address = loopback(port);
    long length = sizeof address;
    long nonBlocking = 1;
    // Short-circuit order: bind, listen with a backlog of 1024, getsockname, then non-blocking
    // mode. The first nonzero result skips the rest.
    if (sockets->bind(&ev, s, &address, length) != 0 || sockets->listen(&ev, s, 1024) != 0 ||
        sockets->getsockname(&ev, s, &address, &length) != 0 ||
        sockets->ioctl(&ev, s, VEQS_FIONBIO, &nonBlocking) != 0) {
        sockets->close(&ev, s);
        return -1;
    }
    *boundPort = ntohs(address.port);
    return s;
}

long Net::connectLoopback(unsigned short port) {
    long s = sockets->socket(&ev, VEQS_AF_INET, VEQS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    VEQSSockAddrIn address = loopback(port);
    long nonBlocking = 1;
    // connect runs while the socket still blocks, so the connection is complete before the socket
    // is made non-blocking.
    if (sockets->connect(&ev, s, &address, sizeof address) != 0 ||
        sockets->ioctl(&ev, s, VEQS_FIONBIO, &nonBlocking) != 0) {
        sockets->close(&ev, s);
        return -1;
    }
    noDelay(s);
    return s;
}

long Net::accept(long listener) {
    // The listener is non-blocking, so this returns a negative value once no connection is
    // waiting; callers loop until then.
    long s = sockets->accept(&ev, listener, nullptr, nullptr);
    if (s >= 0)
        noDelay(s);
    return s;
}

// Requests and replies are small: each goes out at once.
void Net::noDelay(long socket) {
    int on = 1;
    sockets->setsockopt(&ev, socket, VEQS_IPPROTO_TCP, VEQS_TCP_NODELAY, &on, sizeof on);
}

void Net::close(long socket) {
    sockets->close(&ev, socket);
}

long Net::lastError() {
    return sockets->lastError(&ev);
}

} // namespace emdemo
