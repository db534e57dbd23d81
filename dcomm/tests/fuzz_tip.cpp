// Bytes from a peer, through a loopback connection, into the handler of an
// accepted transport and into its reads. Whatever arrives, the transport
// hands over whole messages until the peer's end, then loses the
// connection exactly once, and never takes more memory for one message
// than the largest body allows.
#include "giop.h"
#include "tiprcvr.xh"
#include "tipsupport.h"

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

void *(*realMalloc)(size_t);

void *cappedMalloc(size_t size) {
    if (size > kLargestMessage)
        std::abort();
    return realMalloc(size);
}

void expectOnly(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::INTERNAL" && id != "::StExcep::MARSHAL" && id != "::StExcep::NO_RESOURCES" &&
        id != "::StExcep::NO_MEMORY" && id != "::StExcep::COMM_FAILURE")
        std::abort();
    veqExceptionFree(ev);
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
        read(t, kind, &ev);
        expectOnly(&ev);
        t->flush_read(&ev);
        t->end_read(&ev);
        expectOnly(&ev);
        return TRUE;
    }

    TestTipReceiver *rcvr;
    VEQDTrans_Transport *accepted = nullptr;
    int losses = 0;

  private:
    static void read(VEQDTrans_Transport *t, octet kind, Environment *ev) {
        switch (kind) {
        case GIOP_REQUEST: {
            GiopRequestHeader h{};
            if (giopReadRequestHeader(t, ev, &h))
                VEQFree(t->read_string(ev));
            giopFreeRequestHeader(&h);
            break;
        }
        case GIOP_REPLY: {
            GiopReplyHeader h{};
            GiopSystemException e{};
            if (giopReadReplyHeader(t, ev, &h) && h.reply_status == GIOP_SYSTEM_EXCEPTION &&
                giopReadSystemException(t, ev, &e))
                VEQFree(e.exception_id);
            giopFreeServiceContexts(&h.service_context);
            break;
        }
        case GIOP_LOCATE_REPLY: {
            GiopLocateReply m{};
            giopReadLocateReply(t, ev, &m);
            giopFreeLocateReply(&m);
            break;
        }
        default: {
            unsigned long words[3];
            t->read_ulongs(ev, words, 3);
            double real[1];
            t->read_doubles(ev, real, 1);
            break;
        }
        }
    }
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
