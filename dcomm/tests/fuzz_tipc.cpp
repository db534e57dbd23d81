// Forged handshakes and notices sent to the mailslots of a same-host
// listener and of both ends of a connection made in this process, message
// headers and tables written into the connection's region, and real
// messages among them. Whatever arrives, the transport reads nothing
// outside the region, its pages, a mapping or a copy (AddressSanitizer),
// raises only the failures of bad input, and takes no more memory for one
// value than a message can hold.
//
// Input: records of an operation byte, a 16-bit little-endian number and,
// for the byte-carrying operations, that many bytes (fewer at the input's
// end). Operations (the byte modulo 5): a datagram to the listener, to the
// server end or to the client end; bytes written into the region at the
// number's offset; a message of the number times 64 bytes written by the
// client through the transport.
#include "fuzzread.h"
#include "tipcregion.h"
#include "veqdtipc.xh"
#include "vequtenv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fuzzread::expectOnly;

constexpr const char *kHost = "localhost";
constexpr size_t kMostRecords = 32;
constexpr size_t kLargestValue = tipc::kRegionSize + (4u << 20);

// Reads each message as its kind says; notes connections and losses.
class Reader : public fuzzread::FuzzSink {
  public:
    boolean received(VEQDTrans_Transport *t, octet kind) override {
        Environment ev{};
        if (t == nullptr)
            return TRUE;
        if (kind == 23) {
            accepted.push_back(t);
            t->accept(&ev, rcvr);
            expectOnly(&ev);
            return TRUE;
        }
        if (kind == 25) {
            lost.push_back(t);
            return TRUE;
        }
        fuzzread::readWhole(t, kind);
        return TRUE;
    }

    std::vector<VEQDTrans_Transport *> accepted;
    std::vector<VEQDTrans_Transport *> lost;
};

struct Setup {
    VEQDtipc_IPCTransportFactory *factory = nullptr;
    Reader reader;
    VEQDTrans_Transport *listener = nullptr;
    int listenSlot = -1;

    Setup() {
        std::string config = tiptest::ownRunDirectory() + "/veqenv.ini";
        std::ofstream(config) << "[veqd]\nVEQDTESTS=1\n\n[VEQD_IPC]\nHOSTNAME=" << kHost << "\n";
        vequtresetenv(config.c_str());
        VEQClass *cls = VEQDtipc_IPCTransportFactoryNewClass(VEQDtipc_IPCTransportFactory_MajorVersion,
                                                             VEQDtipc_IPCTransportFactory_MinorVersion);
        factory = static_cast<VEQDtipc_IPCTransportFactory *>(cls->veqNew());
        Environment ev{};
        VEQDTrans_TransportAddress local = tiptest::address(kHost, 0);
        listener = factory->create_listener(&ev, &local, reader.rcvr);
        if (listener == nullptr)
            std::abort();
        listenSlot = tipc::openMailslot(tipc::mailslotPath("lis_", tiptest::localPort(listener)));
        if (listenSlot < 0)
            std::abort();
    }
};

tipc::IPCResource *resourceOf(VEQDTrans_Transport *t) {
    Environment ev{};
    return static_cast<tipc::IPCResource *>(static_cast<VEQDtipc_IPCTransport *>(t)->_get_localResource(&ev));
}

// Bytes written into the region spare the mutex that both processes take:
// a peer that breaks it harms only its own connections, and the fuzzer
// would wait for ever.
void writeRegion(octet *region, size_t offset, const uint8_t *bytes, size_t size) {
    const size_t mutexStart = tipc::kRegionMutex, mutexEnd = tipc::kRegionMutex + sizeof(pthread_mutex_t);
    for (size_t i = 0; i < size && offset + i < tipc::kRegionSize; ++i)
        if (offset + i < mutexStart || offset + i >= mutexEnd)
            region[offset + i] = bytes[i];
}

// Lets the event loop hand over what has arrived.
void settle() {
    tiptest::pumpFor(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup *setup = new Setup;
    Reader &r = setup->reader;
    r.accepted.clear();
    r.lost.clear();
    Environment ev{};
    VEQDTrans_TransportAddress remote = tiptest::address(kHost, tiptest::localPort(setup->listener));
    VEQDTrans_Transport *client = setup->factory->create(&ev, &remote, r.rcvr);
    if (client == nullptr)
        std::abort();
    client->connect(&ev, r.rcvr);
    if (ev._major != NO_EXCEPTION || r.accepted.size() != 1)
        std::abort();
    tipc::IPCResource *own = resourceOf(client);
    int serverSlot = tipc::openMailslot(tipc::mailslotPath("svr_", own->id));
    int clientSlot = tipc::openMailslot(tipc::mailslotPath("clt_", own->id));
    if (serverSlot < 0 || clientSlot < 0)
        std::abort();

    {
        fuzzread::AllocationCap cap(kLargestValue);
        size_t at = 0;
        for (size_t records = 0; records < kMostRecords && at + 3 <= size; ++records) {
            unsigned op = data[at] % 5;
            size_t number = data[at + 1] | size_t(data[at + 2]) << 8;
            at += 3;
            if (op == 4) {
                std::string why;
                tiptest::send(client, GIOP_REQUEST, tiptest::pattern(1, number * 64), &why);
            } else {
                size_t length = op == 3 ? std::min<size_t>(size - at, 64) : std::min(size - at, number % 1100);
                const uint8_t *bytes = data + at;
                at += length;
                if (op == 3) {
                    writeRegion(own->region, number * 4 % tipc::kRegionSize, bytes, length);
                    continue;
                }
                int slot = op == 0 ? setup->listenSlot : op == 1 ? serverSlot : clientSlot;
                tipc::sendDatagram(slot, bytes, length);
            }
            settle();
        }
        settle();
    }
    // Each end is lost at most once.
    for (VEQDTrans_Transport *t : r.lost)
        if (std::count(r.lost.begin(), r.lost.end(), t) != 1)
            std::abort();
    close(serverSlot);
    close(clientSlot);
    client->veqFree();
    for (VEQDTrans_Transport *t : r.accepted)
        t->veqFree();
    settle();
    return 0;
}
