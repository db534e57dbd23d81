// Bytes from a peer, through a loopback connection, into the handler of an
// accepted transport and into its reads. Whatever arrives, the transport
// hands over whole messages until the peer's end, then loses the
// connection exactly once, and never takes more memory for one message
// than the largest body allows.
#include "fuzzread.h"
#include "tiprcvr.xh"
#include "tipsupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzzread::expectOnly;

constexpr size_t kLargestMessage = (64u << 20) + 12;
constexpr size_t kMostInput = 256 << 10;
constexpr long kWaitMs = 10000;

void *(*realMalloc)(size_t);

void *cappedMalloc(size_t size) {
    if (size > kLargestMessage)
        std::abort();
    return realMalloc(size);
}

// Reads each message as its kind says, then skips what is left.
class Reader : public tiptest::Sink {
  public:
    Reader() {
        VEQClass *cls = TestTipReceiverNewClass(TestTipReceiver_MajorVersion, TestTipReceiver_MinorVersion);
        rcvr = static_cast<TestTipReceiver *>(cls->veqNew());
        Environment ev{};
        rcvr->SetSink(&ev, static_cast<tiptest::Sink *>(this));
    }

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
        t->begin_read(&ev, kind);
        if (ev._major != NO_EXCEPTION) {
            expectOnly(&ev);
            return TRUE;
        }
        fuzzread::readByKind(t, kind, &ev);
        expectOnly(&ev);
        t->flush_read(&ev);
        t->end_read(&ev);
        expectOnly(&ev);
        return TRUE;
    }

    TestTipReceiver *rcvr;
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
    realMalloc = VEQMalloc;
    VEQMalloc = cappedMalloc;
    bool lost = tiptest::pumpUntil([&] { return r.losses > 0; }, kWaitMs);
    tiptest::pumpFor(1);
    VEQMalloc = realMalloc;
    if (!lost || r.losses != 1)
        std::abort();
    r.accepted->veqFree();
    close(fd);
    return 0;
}
