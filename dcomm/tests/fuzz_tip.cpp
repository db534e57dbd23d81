// Bytes from a peer, through a loopback connection, into the handler of an
// accepted transport and into its reads. Whatever arrives, the transport
// hands over whole messages until the peer's end, then loses the
// connection exactly once, and never takes more memory for one message
// than the largest body allows.
#include "fuzzread.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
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
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        !tiptest::pumpUntil([&] { return r.accepted != nullptr; }, kWaitMs))
        std::abort();
    for (size_t sent = 0; sent < size;) {
        ssize_t got = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (got <= 0)
            break;
        sent += size_t(got);
    }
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
