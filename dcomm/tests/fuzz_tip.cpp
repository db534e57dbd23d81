// Bytes from a peer, through a loopback connection, into the handler of an
// accepted transport and into its reads. Whatever arrives, the transport
// hands over whole messages until the peer's end, then loses the
// connection exactly once, and never takes more memory for one message
// than the largest body allows.
#include "fuzzread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kLargestMessage = (64u << 20) + 12;
constexpr size_t kMostInput = 256 << 10;
constexpr long kWaitMs = 10000;

// Reads each message as its kind says, then skips what is left.
class Reader : public fuzzread::FuzzSink {
  public:
    boolean received(VEQDTrans_Transport *t, octet kind) override {
        Environment ev{};
        if (t == nullptr)
            return TRUE;
        if (kind == 23 && accepted == nullptr) {
            accepted = t;
            t->accept(&ev, rcvr);
            return TRUE;
        }
        if (kind == 25 && t->_get_connect_state(&ev) == 4) {
            ++losses;
            return TRUE;
        }
        fuzzread::readWhole(t, kind);
        return TRUE;
    }

    VEQDTrans_Transport *accepted = nullptr;
    int losses = 0;
};

struct Setup {
    tiptest::Factory factory;
    Reader reader;
    VEQDTrans_Transport *listener = nullptr;
    unsigned short port = 0;

    Setup() {
        Environment ev{};
        VEQDTrans_TransportAddress local = tiptest::address("127.0.0.1", 0);
        listener = factory->create_listener(&ev, &local, reader.rcvr);
        if (listener == nullptr)
            std::abort();
        port = listener->_get_local_address(&ev)->port;
    }
};

// The fuzzer's timer signal may interrupt a connect that waits: the
// connection then goes on being made, and its outcome is the socket's.
bool connectTo(int fd, const sockaddr_in &to) {
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, kWaitMs)) < 0)
        if (errno != EINTR)
            return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup *setup = new Setup;
    if (size > kMostInput)
        size = kMostInput;
    Reader &r = setup->reader;
    r.accepted = nullptr;
    r.losses = 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(setup->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connectTo(fd, to) ||
        !tiptest::pumpUntil([&] { return r.accepted != nullptr; }, kWaitMs))
        std::abort();
    for (size_t sent = 0; sent < size;) {
        ssize_t got = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        sent += size_t(got);
    }
    // This end closes first, so TIME_WAIT stays with its ephemeral port,
    // which a later connect may take again, not with the accepted end's.
    shutdown(fd, SHUT_WR);
    bool lost;
    {
        fuzzread::AllocationCap cap(kLargestMessage);
        lost = tiptest::pumpUntil([&] { return r.losses > 0; }, kWaitMs);
        tiptest::pumpFor(1);
    }
    if (!lost || r.losses != 1)
        std::abort();
    r.accepted->veqFree();
    close(fd);
    return 0;
}
