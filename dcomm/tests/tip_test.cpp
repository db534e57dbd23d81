// The socket transport over loopback: connections made and refused, the
// framing of whole messages against a plain socket of the test that sends
// what it likes, the traces, the roles, the settings, and messages of every
// kind between two processes.
#include "support.h"
#include "tipsupport.h"

#include "giop.h"
#include "iorstring.h"
#include "process.h"
#include "veqd.h"
#include "raise.h"
#include "veqdcomm.h"
#include "veqwait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using dcommtest::printed;
using dcommtest::raised;
using namespace tiptest;

namespace {

constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
constexpr long kConnected = 3;
constexpr long kBroken = 4;

// --- plain sockets of the test -------------------------------------------

// One end of a connection, blocking.
class RawPeer {
  public:
    explicit RawPeer(int fd) : fd_(fd) {}
    // Connects to port, from the address from when one is given.
    explicit RawPeer(unsigned short port, const char *from = nullptr) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (from != nullptr) {
            sockaddr_in local = loopback(0, from);
            EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
        }
        sockaddr_in remote = loopback(port);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&remote), sizeof remote), 0);
    }
    ~RawPeer() { close(); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    void send(const Bytes &bytes) const {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t got = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(got, 0);
            sent += size_t(got);
        }
    }
    // What arrives within ms.
    Bytes receive(long ms) const {
        Bytes bytes;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, int(ms)) > 0) {
            octet chunk[4096];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + got);
            ms = 50;
        }
        return bytes;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// A listening socket of the test that accepts only when asked.
class RawServer {
  public:
    explicit RawServer(int backlog = 5) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_, backlog), 0);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~RawServer() { ::close(fd_); }
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;
    unsigned short port() const { return port_; }
    int acceptOne() const { return accept(fd_, nullptr, nullptr); }

  private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

Bytes header(const char *magic, octet major, octet minor, octet order, octet type, uint32_t size) {
    uint32_t wire = order == 1 ? size : __builtin_bswap32(size);
    Bytes h(12);
    std::memcpy(h.data(), magic, 4);
    h[4] = major;
    h[5] = minor;
    h[6] = order;
    h[7] = type;
    std::memcpy(h.data() + 8, &wire, 4);
    return h;
}

Bytes giopMessage(octet type, const Bytes &body) {
    Bytes m = header("GIOP", 1, 0, 1, type, uint32_t(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes join(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- transports of the test ----------------------------------------------

// A listener of the test on 127.0.0.1 with a recording receiver.
class Listening {
  public:
    explicit Listening(Factory &factory) {
        std::string why;
        listener = listenOnLoopback(factory, server, &why);
        EXPECT_NE(listener, nullptr) << why;
        port = listener != nullptr ? localPort(listener) : 0;
    }
    ~Listening() {
        for (VEQDTrans_Transport *t : server.accepted)
            t->veqFree();
        if (listener != nullptr)
            listener->veqFree();
    }
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;

    // The transport of the next accepted connection, or NULL.
    VEQDtip_IPTransport *nextAccepted() {
        if (!pumpUntil([&] { return server.accepted.size() > taken_; }, kWaitMs))
            return nullptr;
        return static_cast<VEQDtip_IPTransport *>(server.accepted[taken_++]);
    }
    // Whether a loss arrives within ms, and then no second one.
    bool lostOnce(VEQDTrans_Transport *t, long ms = kWaitMs) {
        auto count = [&] { return std::count(server.lostOn.begin(), server.lostOn.end(), t); };
        pumpUntil([&] { return count() > 0; }, ms);
        pumpFor(100);
        return count() == 1;
    }

    Recorder server;
    VEQDTrans_Transport *listener = nullptr;
    unsigned short port = 0;

  private:
    size_t taken_ = 0;
};

// An outgoing transport of the test, connected to port.
VEQDtip_IPTransport *connectTo(Factory &factory, Recorder &client, unsigned short port) {
    std::string why;
    VEQDTrans_Transport *t = connectOnLoopback(factory, client, port, &why);
    EXPECT_NE(t, nullptr) << why;
    return static_cast<VEQDtip_IPTransport *>(t);
}

// Both ends of a connection of the test's own.
struct Pair {
    explicit Pair(Factory &factory) : l(factory) {
        out = connectTo(factory, client, l.port);
        in = l.nextAccepted();
    }
    ~Pair() {
        if (out != nullptr)
            out->veqFree();
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
    bool ready() const { return out != nullptr && in != nullptr; }
    // Ends the accepted side as a peer that closes would.
    void closeIn() {
        in->veqFree();
        l.server.accepted.clear();
        in = nullptr;
    }

    Listening l;
    Recorder client;
    VEQDtip_IPTransport *out = nullptr;
    VEQDtip_IPTransport *in = nullptr;
};

long stateOf(VEQDTrans_Transport *t) {
    Environment ev{};
    return t->_get_connect_state(&ev);
}

size_t countOf(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The most connections the host lets wait for accept on one listener.
int hostBacklog() {
    std::ifstream setting("/proc/sys/net/core/somaxconn");
    int most = 0;
    return setting >> most ? most : SOMAXCONN;
}

// Whether a connected socket of the test had to send anything again, its
// connect request among it.
bool sentAgain(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    return info.tcpi_total_retrans > 0;
}

long peakVirtualKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

// --- processes -----------------------------------------------------------

using veqdtest::Process;

unsigned short servePort(Process &peer) {
    std::string line = peer.readLine(kWaitMs);
    EXPECT_EQ(line.rfind("port ", 0), 0u) << line;
    return line.size() > 5 ? static_cast<unsigned short>(std::stoi(line.substr(5))) : 0;
}

// --- connections ---------------------------------------------------------

TEST(SocketTransportThreads, ListenerOnPortZeroReportsItsPortAndAcceptsThere) {
    Factory factory;
    Listening l(factory);
    ASSERT_NE(l.port, 0);
    RawPeer raw(l.port);
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    Environment ev{};
    EXPECT_EQ(stateOf(t), kConnected);
    EXPECT_EQ(t->_get_transport_type(&ev), 2);
    char host[256] = {};
    gethostname(host, sizeof host);
    EXPECT_STREQ(t->_get_local_address(&ev)->host, host);
    EXPECT_EQ(t->_get_local_address(&ev)->port, l.port);
    EXPECT_NE(t->_get_foreign_address(&ev)->port, 0);
}

// A peer that no name service knows is still accepted, under its
// address's text.
TEST(SocketTransportThreads, ClientWithoutReverseNameIsAcceptedUnderItsNumericText) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port, "127.0.0.2");
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    Environment ev{};
    EXPECT_STREQ(t->_get_foreign_address(&ev)->host, "127.0.0.2");
}

// Both ends know the other's address; its name, which costs a lookup in
// the resolver's files, only when they trace (the traces show it).
TEST(SocketTransportThreads, ConnectLearnsBothEndPoints) {
    using Case = std::pair<const char *, const char *>; // VEQDCOMMDEBUGFLAG, the host each end shows
    for (auto [traces, host] : {Case{nullptr, "127.0.0.1"}, Case{"1", "localhost"}}) {
        SCOPED_TRACE(traces != nullptr ? "traced" : "untraced");
        Factory factory(Settings{{"VEQDCOMMDEBUGFLAG", traces}});
        Pair pair(factory);
        ASSERT_TRUE(pair.ready());
        VEQDtip_IPTransport *t = pair.out;
        Environment ev{};
        EXPECT_EQ(stateOf(t), kConnected);
        EXPECT_STREQ(t->_get_foreign_address(&ev)->host, host);
        EXPECT_EQ(t->_get_foreign_address(&ev)->port, pair.l.port);
        EXPECT_STREQ(t->_get_local_address(&ev)->host, host);
        EXPECT_NE(t->_get_local_address(&ev)->port, 0);
        EXPECT_STREQ(pair.in->_get_foreign_address(&ev)->host, host);
        EXPECT_EQ(pair.in->_get_foreign_address(&ev)->port, t->_get_local_address(&ev)->port);
        // The buffer sizes of the socket made last are read back into the
        // factory, which hands them on to the transports it makes.
        EXPECT_GT(factory->_get_sndbuf_size(&ev), 0);
        EXPECT_GT(factory->_get_rcvbuf_size(&ev), 0);
        EXPECT_GT(t->_get_sndbuf_size(&ev), 0);
    }
}

// Both ends send each message as it is written, not held back until the
// peer acknowledges the ones before it: calls that share a connection
// would otherwise go out only with the answers to the earlier ones.
TEST(SocketTransportThreads, BothEndsSendWithoutDelay) {
    Factory factory;
    Pair pair(factory);
    ASSERT_TRUE(pair.ready());
    Environment ev{};
    for (VEQDtip_IPTransport *t : {pair.out, pair.in}) {
        int on = 0;
        socklen_t length = sizeof on;
        ASSERT_EQ(getsockopt(static_cast<int>(t->_get_sockid(&ev)), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_EQ(on, 1);
    }
}

// A failing socket call is COMM_FAILURE 35000 plus its error number.
TEST(SocketTransportThreads, SocketErrorsCarryTheirNumber) {
    Factory factory;
    Listening l(factory);
    Recorder r;
    Environment ev{};
    VEQDTrans_TransportAddress taken = address("127.0.0.1", l.port);
    EXPECT_EQ(factory->create_listener(&ev, &taken, r.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kSocketErrorBase + 10048));
}

// The queue of a listener that never accepts is full: the connect neither
// completes nor fails, and the receive wait ends it.
TEST(SocketTransportThreads, ConnectThatNeverCompletesTimesOut) {
    Factory factory(Settings{{"VEQDRECVWAIT", "2"}});
    RawServer full(1);
    RawPeer first(full.port());
    RawPeer second(full.port());
    Recorder client;
    Environment ev{};
    VEQDTrans_TransportAddress remote = address("127.0.0.1", full.port());
    VEQDTrans_Transport *t = factory->create(&ev, &remote, client.receiver());
    ASSERT_NE(t, nullptr);
    auto start = std::chrono::steady_clock::now();
    t->connect(&ev, client.receiver());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kCallFailed));
    EXPECT_EQ(stateOf(t), 5);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    t->veqFree();
}

TEST(SocketTransportThreads, ConnectToClosedPortFailsAtOnce) {
    // A wait far beyond what a loaded machine takes to be refused.
    Factory factory(Settings{{"VEQDRECVWAIT", "600"}});
    unsigned short port;
    {
        RawServer gone;
        port = gone.port();
    }
    Recorder client;
    Environment ev{};
    VEQDTrans_TransportAddress remote = address("127.0.0.1", port);
    VEQDTrans_Transport *t = factory->create(&ev, &remote, client.receiver());
    ASSERT_NE(t, nullptr);
    auto start = std::chrono::steady_clock::now();
    t->connect(&ev, client.receiver());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << "refused, not timed out";
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kCallFailed));
    EXPECT_EQ(stateOf(t), kBroken);
    t->veqFree();
}

TEST(SocketTransportThreads, CreateRefusesWhatItCannotReach) {
    Factory factory;
    Recorder r;
    Environment ev{};
    VEQDTrans_TransportAddress nowhere = address("no-such-host.invalid", 1);
    EXPECT_EQ(factory->create(&ev, &nowhere, r.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kUnknownHost));
    EXPECT_EQ(factory->create(&ev, nullptr, r.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", kBadData));
    EXPECT_EQ(factory->create_listener(&ev, &nowhere, r.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kUnknownHost));
    // The factory base makes no Sockets object of its own.
    auto *bare = static_cast<VEQDtip_IPTransportFactory *>(
        VEQDtip_IPTransportFactoryNewClass(VEQDtip_IPTransportFactory_MajorVersion,
                                           VEQDtip_IPTransportFactory_MinorVersion)
            ->veqNew());
    VEQDTrans_TransportAddress here = address("127.0.0.1", 1);
    EXPECT_EQ(bare->create(&ev, &here, r.receiver()), nullptr);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kBadData));
    bare->veqFree();
}

TEST(SocketTransportThreads, AcceptWithNothingPendingAnswers10035) {
    Factory factory;
    Listening l(factory);
    Environment ev{};
    auto *lt = static_cast<VEQDtip_IPTransport *>(l.listener);
    VEQDTrans_Transport *none = factory->create_accept(&ev, 0, lt->_get_sockid(&ev));
    EXPECT_EQ(reinterpret_cast<intptr_t>(none), 10035);
    EXPECT_EQ(takeException(&ev), "");
    EXPECT_EQ(l.server.refused, 0);
    EXPECT_TRUE(l.server.messages.empty());
}

// --- settings ------------------------------------------------------------

// Connects that come all at once, while the listener's loop does not run,
// all stand and wait for it: none is dropped for a full queue, to be sent
// again a second later, or answered with a cookie and never accepted.
TEST(SocketTransportThreads, ABurstOfConnectsWaitsWholeForTheListener) {
    constexpr int kBurst = 400;
    if (hostBacklog() < kBurst)
        GTEST_SKIP() << "this host lets only " << hostBacklog() << " connections wait for accept";
    Factory factory;
    Listening l(factory);
    ASSERT_NE(l.port, 0);
    sockaddr_in remote = loopback(l.port);
    std::vector<pollfd> burst;
    for (int i = 0; i < kBurst; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        burst.push_back(pollfd{fd, POLLOUT, 0});
        int made = ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
        ASSERT_TRUE(made == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    auto connected = [&] {
        poll(burst.data(), burst.size(), 0);
        return std::all_of(burst.begin(), burst.end(), [](const pollfd &p) { return p.revents != 0; });
    };
    EXPECT_TRUE(veqtest::eventually(connected));
    int failed = 0, again = 0;
    for (const pollfd &p : burst) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        failed += error != 0;
        again += sentAgain(p.fd);
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(again, 0) << "connects that waited for a second request";
    EXPECT_TRUE(pumpUntil([&] { return l.server.accepted.size() == size_t(kBurst); }, kWaitMs))
        << l.server.accepted.size() << " of " << kBurst << " accepted";
    for (const pollfd &p : burst)
        ::close(p.fd);
}

TEST(SocketTransportThreads, FactoryReadsItsSettingsWhenMade) {
    struct Case {
        Settings settings;
        long traceFlags, rtimeout, stimeout;
    };
    const Case cases[] = {
        {{{"VEQDCOMMDEBUGFLAG", nullptr}, {"VEQDRECVWAIT", nullptr}, {"VEQDSENDWAIT", nullptr}}, 0, 30, 30},
        {{{"VEQDCOMMDEBUGFLAG", "3"}, {"VEQDRECVWAIT", "7"}, {"VEQDSENDWAIT", "9"}}, 3, 7, 9},
        // The timeout setting is read, then replaced by the receive wait.
        {{{"VEQDTIMEOUT", "5"}, {"VEQDRECVWAIT", nullptr}}, 0, 30, 30},
        {{{"VEQDTIMEOUT", "5"}, {"VEQDRECVWAIT", "4"}}, 0, 4, 30},
    };
    for (const Case &c : cases) {
        Factory factory(c.settings);
        Environment ev{};
        EXPECT_EQ(factory->_get_trace_flags(&ev), c.traceFlags);
        EXPECT_EQ(factory->_get_rtimeout(&ev), c.rtimeout);
        EXPECT_EQ(factory->_get_stimeout(&ev), c.stimeout);
        EXPECT_NE(factory->_get_socket_obj(&ev), nullptr);
        for (const auto &[name, value] : c.settings)
            unsetenv(name);
    }
}

TEST(SocketTransportThreads, EachNamedFactoryIsOneInstanceWithSockets) {
    VEQClass *classes[] = {
        VEQDtip_TCPIPTransportFactoryNewClass(VEQDtip_TCPIPTransportFactory_MajorVersion,
                                              VEQDtip_TCPIPTransportFactory_MinorVersion),
        VEQDtip_IPXIPTransportFactoryNewClass(VEQDtip_IPXIPTransportFactory_MajorVersion,
                                              VEQDtip_IPXIPTransportFactory_MinorVersion),
        VEQDtip_NBIPTransportFactoryNewClass(VEQDtip_NBIPTransportFactory_MajorVersion,
                                             VEQDtip_NBIPTransportFactory_MinorVersion),
    };
    for (VEQClass *cls : classes) {
        auto *first = static_cast<VEQDtip_IPTransportFactory *>(cls->veqNew());
        auto *second = static_cast<VEQDtip_IPTransportFactory *>(cls->veqNew());
        EXPECT_EQ(first, second);
        Environment ev{};
        EXPECT_NE(first->_get_socket_obj(&ev), nullptr);
        EXPECT_EQ(first->_get_sndbuf_size(&ev), 0);
        second->veqFree();
        first->veqFree();
    }
}

// --- framing against a plain socket --------------------------------------

// The header's magic, major and minor version decide whether the
// connection can go on: the ones it cannot lose it once.
TEST(SocketTransportThreads, HeaderChecks) {
    struct Case {
        const char *magic;
        octet major, minor;
        bool delivered;
    };
    const Case cases[] = {
        {"GIOP", 1, 0, true},  {"IIOP", 1, 0, true},  {"GIOP", 1, 1, true},
        {"GIOP", 1, 2, false}, {"GIOP", 2, 0, false}, {"GIOX", 1, 0, false},
    };
    Factory factory;
    Listening l(factory);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
        RawPeer raw(l.port);
        VEQDtip_IPTransport *t = l.nextAccepted();
        ASSERT_NE(t, nullptr);
        size_t before = l.server.messages.size();
        raw.send(join(header(c.magic, c.major, c.minor, 1, 0, 3), {'a', 'b', 'c'}));
        if (c.delivered) {
            ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() > before; }, kWaitMs));
            EXPECT_EQ(l.server.messages.back().kind, 1);
            EXPECT_EQ(l.server.messages.back().body, (Bytes{'a', 'b', 'c'}));
        } else {
            EXPECT_TRUE(l.lostOnce(t));
            EXPECT_EQ(stateOf(t), kBroken);
            EXPECT_EQ(l.server.messages.size(), before);
        }
    }
}

// A peer that stalls part-way through a header costs one call of the
// handler, not one per cycle of the loop; the header completes when its
// last byte comes.
TEST(SocketTransportThreads, StalledHeaderDeliversNothingAndDoesNotSpin) {
    Factory factory(Settings{{"VEQDCOMMDEBUGFLAG", "1"}});
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    Bytes message = giopMessage(0, {'x', 'y'});
    raw.send(Bytes(message.begin(), message.begin() + 11));
    std::string out = printed([] { pumpFor(1000); });
    EXPECT_LE(countOf(out, "Message arrived"), 2u) << out;
    EXPECT_TRUE(l.server.messages.empty());
    raw.send(Bytes(message.begin() + 11, message.end()));
    ASSERT_TRUE(pumpUntil([&] { return !l.server.messages.empty(); }, kWaitMs));
    EXPECT_EQ(l.server.messages[0].body, (Bytes{'x', 'y'}));
}

TEST(SocketTransportThreads, SplitHeaderAndCoalescedMessagesArriveWhole) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    Bytes first = giopMessage(0, pattern(1, 40));
    for (size_t from : {0, 5, 9}) {
        size_t to = from == 9 ? first.size() : (from == 0 ? 5 : 9);
        raw.send(Bytes(first.begin() + long(from), first.begin() + long(to)));
        pumpFor(30);
    }
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 1; }, kWaitMs));
    EXPECT_EQ(l.server.messages[0].body, pattern(1, 40));
    raw.send(join(giopMessage(3, pattern(4, 7)), giopMessage(6, {})));
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 3; }, kWaitMs));
    EXPECT_EQ(l.server.messages[1].kind, 4);
    EXPECT_EQ(l.server.messages[1].body, pattern(4, 7));
    EXPECT_EQ(l.server.messages[2].kind, 7);
    EXPECT_TRUE(l.server.messages[2].body.empty());
}

// A header whose body has not arrived yet: the read waits for the body
// rather than giving up on a socket that has nothing at the moment.
TEST(SocketTransportThreads, BodyThatComesAfterItsHeaderIsWaitedFor) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    Bytes message = giopMessage(0, pattern(1, 1000));
    raw.send(Bytes(message.begin(), message.begin() + 12));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raw.send(Bytes(message.begin() + 12, message.end()));
    });
    bool arrived = pumpUntil([&] { return !l.server.messages.empty(); }, kWaitMs);
    later.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(l.server.readFailures.empty());
    EXPECT_EQ(l.server.messages[0].body, pattern(1, 1000));
}

// A peer cannot make the process take more than the largest body for one
// message: the connection ends before anything is allocated for it.
TEST(SocketTransportThreads, OversizedHeaderClosesTheConnectionWithoutAllocating) {
    // A thread's first allocation can reserve a 64 MiB heap arena of its
    // own, which the peak virtual size would count as a block.
    mallopt(M_ARENA_MAX, 1);
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    long peakBefore = peakVirtualKb();
    {
        veqtest::KernelAllocations watch;
        raw.send(header("GIOP", 1, 0, 1, 0, (64u << 20) + 1));
        EXPECT_TRUE(l.lostOnce(t));
        for (size_t size : watch.sizes())
            EXPECT_LT(size, size_t(1) << 20);
    }
#ifndef __SANITIZE_THREAD__
    // ThreadSanitizer's own allocator maps memory as it goes.
    EXPECT_LT(peakVirtualKb() - peakBefore, 16 * 1024);
#else
    (void)peakBefore;
#endif
    EXPECT_TRUE(l.server.messages.empty());
}

// A body that cannot be received whole ends the connection: its message
// never reaches the receiver, small or large (whose rest the socket is
// waited on for as a whole).
TEST(SocketTransportThreads, TruncatedBodyThenCloseLosesTheConnection) {
    for (size_t size : {size_t(100), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        Factory factory;
        Listening l(factory);
        RawPeer raw(l.port);
        VEQDtip_IPTransport *t = l.nextAccepted();
        ASSERT_NE(t, nullptr);
        Bytes message = giopMessage(0, pattern(1, size));
        raw.send(Bytes(message.begin(), message.begin() + long(size / 2)));
        pumpFor(50);
        raw.close();
        EXPECT_TRUE(l.lostOnce(t));
        EXPECT_TRUE(l.server.readFailures.empty());
        EXPECT_TRUE(l.server.messages.empty());
    }
}

// A large message whose rest comes later arrives whole, and the small
// messages after it are not held back waiting for as many bytes.
TEST(SocketTransportThreads, LargeMessageInPartsThenSmallOnesArriveWhole) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    Bytes large = giopMessage(0, pattern(1, size_t(700) << 10));
    raw.send(Bytes(large.begin(), large.begin() + (40 << 10)));
    pumpFor(50);
    EXPECT_TRUE(l.server.messages.empty());
    raw.send(join(Bytes(large.begin() + (40 << 10), large.end()), giopMessage(3, pattern(4, 5))));
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 2; }, kWaitMs));
    EXPECT_TRUE(l.server.messages[0].body == pattern(1, size_t(700) << 10));
    EXPECT_EQ(l.server.messages[1].body, pattern(4, 5));
    raw.send(giopMessage(6, pattern(7, 3)));
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 3; }, kWaitMs));
    EXPECT_EQ(l.server.messages[2].body, pattern(7, 3));
}

// The first message decides the peer's byte order for good.
TEST(SocketTransportThreads, BigEndianPeerIsReadSwapped) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    std::vector<unsigned long> words;
    l.server.readBody = [&](VEQDTrans_Transport *trans, Message &) {
        Environment ev{};
        unsigned long w[2] = {};
        trans->read_ulongs(&ev, w, 2);
        short s = trans->read_short(&ev);
        words.insert(words.end(), {w[0], w[1], static_cast<unsigned long>(s)});
    };
    Bytes bigBody = {0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78, 0xff, 0xfe};
    Environment ev{};
    EXPECT_EQ(t->_get_byte_swap(&ev), 1);
    Bytes big = join(header("GIOP", 1, 0, 0, 0, uint32_t(bigBody.size())), bigBody);
    raw.send(big);
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 1; }, kWaitMs));
    EXPECT_EQ(t->_get_byte_swap(&ev), 2);
    // A later message that says little endian changes nothing.
    raw.send(join(header("GIOP", 1, 0, 1, 0, uint32_t(bigBody.size())), bigBody));
    raw.send(big);
    ASSERT_TRUE(pumpUntil([&] { return l.server.messages.size() == 3; }, kWaitMs));
    EXPECT_EQ(t->_get_byte_swap(&ev), 2);
    const std::vector<unsigned long> expected = {1, 0x12345678, static_cast<unsigned long>(short(-2))};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<unsigned long>(words.begin() + 3 * i, words.begin() + 3 * i + 3), expected)
            << i;
}

// A string's length comes from the peer: it is checked against what the
// message holds before memory is taken for it, and the text read is
// terminated even when the length leaves out the zero byte.
TEST(SocketTransportThreads, ReadStringChecksItsLengthAndTerminatesTheText) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    std::vector<std::string> texts;
    l.server.readBody = [&](VEQDTrans_Transport *t, Message &) {
        Environment ev{};
        char *text = t->read_string(&ev);
        texts.push_back(text != nullptr ? std::string(text) : takeException(&ev));
        VEQFree(text);
    };
    veqtest::KernelAllocations watch;
    raw.send(giopMessage(0, {0x00, 0xff, 0xff, 0xff, 'a', 'b'}));
    raw.send(giopMessage(0, {3, 0, 0, 0, 'a', 'b', 'c'}));
    ASSERT_TRUE(pumpUntil([&] { return texts.size() == 2; }, kWaitMs));
    EXPECT_EQ(texts[0], "::StExcep::INTERNAL 30081");
    EXPECT_EQ(texts[1], "abc");
    for (size_t size : watch.sizes())
        EXPECT_LT(size, size_t(1) << 20);
}

// The block of a large message grows as its bytes come; when it cannot,
// the message cannot be received and the connection ends.
TEST(SocketTransportThreads, NoMemoryForTheMessageEndsTheConnection) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    raw.send(giopMessage(0, pattern(1, 1 << 20)));
    {
        veqtest::KernelAllocations refuse;
        refuse.failSizes(1 << 20);
        EXPECT_TRUE(l.lostOnce(t));
        EXPECT_TRUE(refuse.failed());
    }
    EXPECT_TRUE(l.server.readFailures.empty());
    EXPECT_TRUE(l.server.messages.empty());
}

// A receiver that, once it has read its message, runs the loop again (as a
// call of its own does) gets the connection's next messages meanwhile, in
// order and whole, also when the block they gather in grows.
TEST(SocketTransportThreads, MessagesHandedOnWhileAReceiverRunsTheLoopArriveWhole) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    ASSERT_NE(l.nextAccepted(), nullptr);
    std::thread later;
    l.server.onMessage = [&](const Message &m) {
        if (m.body != pattern(1, 10))
            return;
        later = std::thread([&] { raw.send(join(giopMessage(0, pattern(2, 200000)), giopMessage(0, pattern(3, 7)))); });
        pumpUntil([&] { return l.server.messages.size() == 4; }, kWaitMs);
    };
    raw.send(join(giopMessage(0, pattern(1, 10)), giopMessage(0, pattern(4, 5))));
    bool all = pumpUntil([&] { return l.server.messages.size() == 4; }, kWaitMs);
    if (later.joinable())
        later.join();
    ASSERT_TRUE(all);
    std::vector<Bytes> bodies;
    for (const Message &m : l.server.messages)
        bodies.push_back(m.body);
    EXPECT_TRUE(bodies == (std::vector<Bytes>{pattern(1, 10), pattern(4, 5), pattern(2, 200000), pattern(3, 7)}));
}

// A header may announce up to the largest body; memory is taken only as
// the bytes come.
TEST(SocketTransportThreads, AnAnnouncedSizeIsNotTakenBeforeItsBytesCome) {
    Factory factory;
    Listening l(factory);
    RawPeer raw(l.port);
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    veqtest::KernelAllocations watch;
    raw.send(join(header("GIOP", 1, 0, 1, 0, 60u << 20), pattern(1, 100000)));
    pumpFor(200);
    raw.close();
    EXPECT_TRUE(l.lostOnce(t));
    EXPECT_LT(watch.largest(), size_t(1) << 20);
}

// --- slow and greedy peers -----------------------------------------------

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A good peer's message and its echo, with the loop run on this thread:
// how long the round took, or -1 when it did not come back.
long roundTrip(RawPeer &good, Listening &l, size_t size) {
    Clock::time_point start = Clock::now();
    size_t before = l.server.messages.size();
    Bytes message = giopMessage(0, pattern(2, size));
    good.send(message);
    if (!pumpUntil([&] { return l.server.messages.size() > before; }, kWaitMs))
        return -1;
    Bytes echoed = good.receive(kWaitMs);
    return echoed == giopMessage(1, pattern(2, size)) ? msSince(start) : -1;
}

// A body that comes a byte at a time, or stops half-way, holds only its own
// connection: other peers are answered meanwhile, and the slow connection
// ends once its whole message is overdue (VEQDRECVWAIT, from its first
// byte), however steadily its bytes trickle.
TEST(SocketTransportThreads, SlowBodiesDelayOnlyTheirOwnConnection) {
    for (bool trickle : {true, false}) {
        SCOPED_TRACE(trickle ? "trickled" : "half, then silent");
        Factory factory(Settings{{"VEQDRECVWAIT", "2"}});
        Listening l(factory);
        l.server.onMessage = echo;
        RawPeer slow(l.port);
        VEQDtip_IPTransport *held = l.nextAccepted();
        RawPeer good(l.port);
        ASSERT_NE(held, nullptr);
        ASSERT_NE(l.nextAccepted(), nullptr);
        Clock::time_point first = Clock::now();
        slow.send(join(header("GIOP", 1, 0, 1, 0, 1000), pattern(1, 8)));
        std::atomic<bool> stop{false};
        std::thread trickler([&] {
            for (int i = 0; trickle && i < 100 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (::send(slow.fd(), "x", 1, MSG_NOSIGNAL) != 1)
                    break;
            }
        });
        for (int i = 0; i < 4; ++i) {
            long took = roundTrip(good, l, 100);
            EXPECT_GE(took, 0) << i;
            EXPECT_LT(took, 5000) << i;
        }
        // Answered while the slow connection still held.
        EXPECT_EQ(std::count(l.server.lostOn.begin(), l.server.lostOn.end(), held), 0);
        EXPECT_TRUE(l.lostOnce(held));
        long ended = msSince(first);
        stop = true;
        trickler.join();
        EXPECT_GE(ended, 1900);
        EXPECT_LT(ended, 15000);
        EXPECT_TRUE(l.server.messages.size() == 4 && l.server.readFailures.empty());
        EXPECT_GE(roundTrip(good, l, 100), 0);
    }
}

// A peer that sends requests and reads none of the answers: the loop sends
// what the socket takes as it takes it and serves the others meanwhile;
// the greedy connection's next request waits until its answer is out, and
// the connection ends once the answer is overdue (VEQDSENDWAIT).
TEST(SocketTransportThreads, APeerThatReadsNothingDelaysOnlyItself) {
    Factory factory(Settings{{"VEQDSENDWAIT", "2"}});
    Listening l(factory);
    l.server.onMessage = echo;
    RawPeer greedy(l.port);
    VEQDtip_IPTransport *held = l.nextAccepted();
    RawPeer good(l.port);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(l.nextAccepted(), nullptr);
    // Its requests take the loop to read: sent from a thread of their own.
    std::thread sender([&] { greedy.send(join(giopMessage(0, pattern(1, 8 << 20)), giopMessage(0, pattern(3, 10)))); });
    bool arrived = pumpUntil([&] { return !l.server.messages.empty(); }, kWaitMs);
    // Its answer began to go out as it was handed on.
    Clock::time_point answered = Clock::now();
    sender.join();
    ASSERT_TRUE(arrived);
    for (int i = 0; i < 4; ++i) {
        long took = roundTrip(good, l, 1000);
        EXPECT_GE(took, 0) << i;
        EXPECT_LT(took, 5000) << i;
    }
    EXPECT_EQ(std::count(l.server.lostOn.begin(), l.server.lostOn.end(), held), 0);
    EXPECT_TRUE(l.lostOnce(held));
    long ended = msSince(answered);
    EXPECT_GE(ended, 1500);
    EXPECT_LT(ended, 15000);
    size_t greedyMessages = 0;
    for (const Message &m : l.server.messages)
        greedyMessages += m.transport == held;
    EXPECT_EQ(greedyMessages, 1u);
}

// A writer that is not the loop's thread waits for its own message to go
// out, VEQDSENDWAIT for all of it, and then gives the connection up; a
// shutdown meanwhile ends its wait at once. The loop serves the other
// connections throughout.
TEST(SocketTransportThreads, AWriterOffTheLoopWaitsForItsPeerAlone) {
    struct Case {
        const char *label;
        const char *wait;
        bool shutDown;
        const char *failure;
    };
    const Case cases[] = {{"overdue", "1", false, "::StExcep::COMM_FAILURE 30023"},
                          {"shut down", "60", true, "::StExcep::COMM_FAILURE 30081"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Factory factory(Settings{{"VEQDSENDWAIT", c.wait}});
        RawServer deaf;
        Recorder client;
        VEQDtip_IPTransport *t = connectTo(factory, client, deaf.port());
        ASSERT_NE(t, nullptr);
        RawPeer unread(deaf.acceptOne());
        Listening l(factory);
        l.server.onMessage = echo;
        RawPeer good(l.port);
        ASSERT_NE(l.nextAccepted(), nullptr);
        auto outcome = std::make_shared<std::promise<std::string>>();
        std::future<std::string> written = outcome->get_future();
        auto big = std::make_shared<Bytes>(pattern(1, 16 << 20));
        Clock::time_point start = Clock::now();
        std::thread writer([t, outcome, big] {
            std::string why;
            outcome->set_value(send(t, GIOP_REQUEST, *big, &why) ? "" : why);
        });
        // The peer's socket holds what it did not read: the writer waits.
        EXPECT_TRUE(veqtest::eventually([&] {
            int pending = 0;
            return ioctl(unread.fd(), FIONREAD, &pending) == 0 && pending > 0;
        }));
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(roundTrip(good, l, 100), 0) << i;
        if (c.shutDown) {
            Environment ev{};
            Clock::time_point asked = Clock::now();
            t->shutdown(&ev);
            EXPECT_LT(msSince(asked), 1000);
        }
        // The writer ends on its own thread: nothing of it needs the loop.
        bool done = written.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
        writer.join();
        ASSERT_TRUE(done);
        EXPECT_EQ(written.get(), std::string("end_write: ") + c.failure);
        if (!c.shutDown) {
            EXPECT_GE(msSince(start), 900);
        }
        EXPECT_TRUE(pumpUntil([&] { return client.lostOn.size() == 1; }, kWaitMs));
        t->veqFree();
    }
}

// Threads off the loop that write on one connection at once each send
// after giving back its lock, one of them for all: while the peer reads
// nothing and its socket fills up, every writer's messages still arrive
// whole, each thread's in the order it wrote them, none twice or lost.
TEST(SocketTransportThreads, WritersSharingAConnectionGetEveryMessageOutWholeAndInOrder) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kEach = 40;
    Factory factory;
    RawServer slow;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, slow.port());
    ASSERT_NE(t, nullptr);
    RawPeer peer(slow.acceptOne());
    // Each body: its thread, its number, then filler of a size that varies
    // up to 96 KiB, so that together they overfill the socket.
    auto body = [](uint32_t thread, uint32_t number) {
        Bytes b = pattern(1, 8 + (thread * 7919 + number * 104729) % (96 << 10));
        std::memcpy(b.data(), &thread, 4);
        std::memcpy(b.data() + 4, &number, 4);
        return b;
    };
    size_t expected = 0;
    for (uint32_t thread = 0; thread < kThreads; ++thread)
        for (uint32_t number = 0; number < kEach; ++number)
            expected += 12 + body(thread, number).size();
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (uint32_t thread = 0; thread < kThreads; ++thread)
        writers.emplace_back([&, thread] {
            for (uint32_t number = 0; number < kEach; ++number) {
                std::string why;
                if (!send(t, GIOP_REQUEST, body(thread, number), &why))
                    ++failures;
            }
        });
    // The socket holds what the peer did not read: writers wait or queue.
    EXPECT_TRUE(veqtest::eventually([&] {
        int pending = 0;
        return ioctl(peer.fd(), FIONREAD, &pending) == 0 && pending > 0;
    }));
    Bytes stream;
    while (stream.size() < expected) {
        Bytes more = peer.receive(kWaitMs);
        if (more.empty())
            break;
        stream.insert(stream.end(), more.begin(), more.end());
    }
    for (std::thread &w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(stream.size(), expected);
    std::vector<uint32_t> next(kThreads, 0);
    for (size_t at = 0; at < stream.size();) {
        ASSERT_LE(at + 20, stream.size());
        ASSERT_EQ(std::memcmp(stream.data() + at, "GIOP", 4), 0) << "at " << at;
        uint32_t size, thread, number;
        std::memcpy(&size, stream.data() + at + 8, 4);
        std::memcpy(&thread, stream.data() + at + 12, 4);
        std::memcpy(&number, stream.data() + at + 16, 4);
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(number, next[thread]) << "thread " << thread;
        Bytes wanted = body(thread, number);
        ASSERT_EQ(size, wanted.size());
        ASSERT_EQ(std::memcmp(stream.data() + at + 12, wanted.data(), wanted.size()), 0);
        ++next[thread];
        at += 12 + size;
    }
    for (uint32_t thread = 0; thread < kThreads; ++thread)
        EXPECT_EQ(next[thread], kEach) << thread;
    t->veqFree();
}

// A connection that goes idle keeps no block over 64 KiB in either
// direction, whatever size its last messages were: a large block serves
// only the large messages that follow it closely.
TEST(SocketTransportThreads, IdleConnectionsKeepSmallBlocks) {
    Factory factory;
    Pair p(factory);
    ASSERT_TRUE(p.ready());
    p.l.server.onMessage = echo;
    veqtest::KernelAllocations watch;
    for (size_t size : {size_t(4) << 20, size_t(70) << 10, size_t(3) << 20}) {
        size_t before = p.client.messages.size();
        std::string why;
        ASSERT_TRUE(send(p.out, GIOP_REQUEST, pattern(1, size), &why)) << why;
        ASSERT_TRUE(pumpUntil([&] { return p.client.messages.size() > before; }, kWaitMs));
        EXPECT_EQ(p.client.messages.back().body.size(), size);
    }
    pumpFor(600);
    size_t largest = 0;
    for (const auto &[block, size] : watch.liveBlocks())
        largest = std::max(largest, size);
    EXPECT_LE(largest, size_t(64) << 10);
    EXPECT_GT(watch.largest(), size_t(3) << 20);
}

// --- losing a connection -------------------------------------------------

TEST(SocketTransportThreads, ShutdownAndPeerCloseGiveOneLoss) {
    Factory factory(Settings{{"VEQDCOMMDEBUGFLAG", "1"}});
    Pair p(factory);
    ASSERT_TRUE(p.ready());
    Environment ev{};
    p.out->shutdown(&ev);
    p.out->shutdown(&ev);
    ASSERT_TRUE(pumpUntil([&] { return !p.client.lostOn.empty(); }, kWaitMs));
    EXPECT_EQ(stateOf(p.out), kBroken);
    // The peer's close after the shutdown brings no second loss, and the
    // socket, at its end, is no longer watched.
    p.closeIn();
    std::string out = printed([] { pumpFor(200); });
    EXPECT_EQ(p.client.lostOn.size(), 1u);
    EXPECT_EQ(countOf(out, "Message arrived"), 0u) << out;
}

// A connection that broke while a message was being written still ends
// the write, so the transport's lock is free for its shutdown.
TEST(SocketTransportThreads, EndWriteOnBrokenConnectionReleasesTheTransport) {
    Factory factory;
    Pair p(factory);
    ASSERT_TRUE(p.ready());
    VEQDtip_IPTransport *t = p.out;
    Environment ev{};
    t->begin_write(&ev, GIOP_REQUEST);
    p.closeIn();
    ASSERT_TRUE(pumpUntil([&] { return !p.client.lostOn.empty(); }, kWaitMs));
    t->end_write(&ev);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kBadData));
    // Another thread, so that a lock still held here would keep it waiting.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> shutdown = done->get_future();
    std::thread([t, done] {
        Environment ev2{};
        t->shutdown(&ev2);
        done->set_value(takeException(&ev2));
    }).detach();
    ASSERT_EQ(shutdown.wait_for(veqtest::kPatience), std::future_status::ready);
    EXPECT_EQ(shutdown.get(), "");
}

// --- framing rules -------------------------------------------------------

// A client neither reads requests nor writes replies, a server the other
// way round, a listener nothing, and nothing moves without a connection.
TEST(SocketTransportThreads, RolesAndStatesRefuseMessages) {
    Factory factory;
    Pair p(factory);
    ASSERT_TRUE(p.ready());
    VEQDtip_IPTransport *out = p.out;
    VEQDtip_IPTransport *in = p.in;
    VEQDTrans_Transport *listener = p.l.listener;
    struct Case {
        VEQDTrans_Transport *t;
        bool reading;
        octet kind;
    };
    const Case refused[] = {
        {out, false, 2}, {out, false, 5}, {out, false, 6},      {in, false, 1},      {in, false, 3},
        {in, false, 4},  {out, true, 1},  {out, true, 3},       {out, true, 4},      {in, true, 2},
        {in, true, 5},   {in, true, 6},   {listener, false, 7}, {listener, true, 7},
    };
    for (const Case &c : refused) {
        Environment ev{};
        if (c.reading)
            c.t->begin_read(&ev, c.kind);
        else
            c.t->begin_write(&ev, c.kind);
        EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kBadData)) << int(c.kind);
    }
    // Each refusal released the transport: a write may start.
    std::string why;
    EXPECT_TRUE(send(out, GIOP_MESSAGE_ERROR, {}, &why)) << why;
    EXPECT_TRUE(send(in, GIOP_MESSAGE_ERROR, {}, &why)) << why;
    Environment ev{};
    out->shutdown(&ev);
    ASSERT_TRUE(pumpUntil([&] { return !p.client.lostOn.empty(); }, kWaitMs));
    out->begin_write(&ev, GIOP_REQUEST);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kBadData));
}

TEST(SocketTransportThreads, ReadingAndWritingCrosswiseIsInternal) {
    Factory factory;
    Pair p(factory);
    ASSERT_TRUE(p.ready());
    VEQDtip_IPTransport *out = p.out;
    Environment ev{};
    out->begin_write(&ev, GIOP_REQUEST);
    out->end_read(&ev);
    EXPECT_TRUE(raised(&ev, "INTERNAL", kBadData));
    out->flush_read(&ev);
    EXPECT_TRUE(raised(&ev, "INTERNAL", kBadData));
    out->end_write(&ev);
    EXPECT_EQ(takeException(&ev), "");
    std::vector<std::string> inside;
    p.l.server.readBody = [&](VEQDTrans_Transport *t, Message &) {
        Environment e{};
        t->flush_write(&e);
        inside.push_back(takeException(&e));
        t->end_write(&e);
        inside.push_back(takeException(&e));
    };
    ASSERT_TRUE(pumpUntil([&] { return !p.l.server.messages.empty(); }, kWaitMs));
    EXPECT_EQ(inside, (std::vector<std::string>{"::StExcep::INTERNAL 30081", "::StExcep::INTERNAL 30081"}));
}

TEST(SocketTransportThreads, WriteStringAfterFlushWriteFailsAndEndWriteSendsNothing) {
    Factory factory;
    RawServer server;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, server.port());
    ASSERT_NE(t, nullptr);
    RawPeer peer(server.acceptOne());
    Environment ev{};
    t->begin_write(&ev, GIOP_REQUEST);
    t->write_string(&ev, const_cast<char *>("before"));
    t->flush_write(&ev);
    EXPECT_EQ(takeException(&ev), "");
    t->write_string(&ev, const_cast<char *>("after"));
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", kBadData));
    t->end_write(&ev);
    EXPECT_EQ(takeException(&ev), "");
    EXPECT_TRUE(peer.receive(200).empty());
    // The transport is free for the next message, which goes out whole.
    std::string why;
    ASSERT_TRUE(send(t, GIOP_REQUEST, {'o', 'k'}, &why)) << why;
    EXPECT_EQ(peer.receive(kWaitMs), giopMessage(0, {'o', 'k'}));
    t->veqFree();
}

// A transport that does not block sends once; what it could not send
// stays open, and is dropped by flush_write and end_write.
TEST(SocketTransportThreads, ShortSendWithoutBlockingRaisesIncomplete) {
    Factory factory;
    RawServer server;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, server.port());
    ASSERT_NE(t, nullptr);
    RawPeer peer(server.acceptOne());
    Environment ev{};
    t->_set_blocking_on(&ev, FALSE);
    Bytes big = pattern(1, 32 << 20);
    t->begin_write(&ev, GIOP_REQUEST);
    t->write_octets(&ev, big.data(), big.size());
    t->end_write(&ev);
    ASSERT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::VEQDTrans::Incomplete");
    veqExceptionFree(&ev);
    t->flush_write(&ev);
    t->end_write(&ev);
    EXPECT_EQ(takeException(&ev), "");
    // Released: the next message may begin.
    t->begin_write(&ev, GIOP_REQUEST);
    EXPECT_EQ(takeException(&ev), "");
    t->flush_write(&ev);
    t->end_write(&ev);
    t->veqFree();
}

// --- addresses -----------------------------------------------------------

TEST(SocketTransportThreads, MarshalledAddresses) {
    Factory factory;
    Listening l(factory);
    Environment ev{};
    VEQDTrans_TransportAddress a = address("abc", 0x1234);
    _IDL_SEQUENCE_octet seq = l.listener->marshal_address(&ev, &a);
    ASSERT_EQ(seq._length, 6u);
    EXPECT_EQ(seq._maximum, 6u);
    EXPECT_EQ(Bytes(seq._buffer, seq._buffer + 6), (Bytes{'a', 'b', 'c', 0, 0x34, 0x12}));
    VEQDTrans_TransportAddress *back = l.listener->demarshal_address(&ev, &seq);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->host, "abc");
    EXPECT_EQ(back->port, 0x1234);
    VEQFree(back->host);
    VEQFree(back);
    VEQFree(seq._buffer);

    // No name, a zero byte before the name's end, no zero byte at all.
    const Bytes bad[] = {
        {}, {0x34, 0x12}, {'a', 0, 'b', 0, 1, 2}, {'a', 'b', 0, 'c', 1, 2}, {'a', 'b', 'c', 1, 2}};
    for (const Bytes &b : bad) {
        Bytes copy = b;
        _IDL_SEQUENCE_octet s{copy.size(), copy.size(), copy.empty() ? nullptr : copy.data()};
        EXPECT_EQ(l.listener->demarshal_address(&ev, &s), nullptr) << b.size();
        EXPECT_TRUE(raised(&ev, "INTERNAL", kBadParameter));
    }
}

// --- traces --------------------------------------------------------------

TEST(SocketTransportThreads, TraceFlagsPrintEventsAndDumps) {
    Factory factory(Settings{{"VEQDCOMMDEBUGFLAG", "3"}});
    std::string out = printed([&] {
        Listening l(factory);
        Recorder client;
        VEQDtip_IPTransport *t = connectTo(factory, client, l.port);
        ASSERT_NE(t, nullptr);
        std::string why;
        ASSERT_TRUE(send(t, GIOP_REQUEST, pattern(1, 17), &why)) << why;
        ASSERT_TRUE(pumpUntil([&] { return !l.server.messages.empty(); }, kWaitMs));
        Environment ev{};
        t->shutdown(&ev);
        pumpUntil([&] { return !client.lostOn.empty(); }, kWaitMs);
        t->veqFree();
    });
    for (const char *line :
         {"\nCreate Listener\n\tSrc: 127.0.0.1/", "\nCreate IP Transport\n\tDst: 127.0.0.1/",
          "\nConnect request arrived\n",
          "\nAccept Connection\n\tSrc: ", "\nConnection accepted\n\tSrc: localhost/",
          "\nMessage arrived\n\tSrc: ", "\nSending Message\n\tSrc: ", "\nShutdown event raised\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The message went out and came in as 12 header bytes and 17 body
    // bytes: two dump lines each way.
    EXPECT_EQ(countOf(out, "0000    47 49 4f 50 01 00 01 00 11 00 00 00 "), 2u) << out;
    EXPECT_EQ(countOf(out, "0010    "), 2u) << out;
    EXPECT_NE(out.find("    GIOP"), std::string::npos);
}

// The core's debug bit 0x08 traces the transport's lock.
TEST(SocketTransportThreads, CoreDebugFlagTracesTheLock) {
    Factory factory;
    std::string out = printed([&] {
        veqdCommDebugFlag = 0x08;
        {
            Listening l(factory);
            Recorder client;
            VEQDtip_IPTransport *t = connectTo(factory, client, l.port);
            ASSERT_NE(t, nullptr);
            std::string why;
            ASSERT_TRUE(send(t, GIOP_REQUEST, {}, &why)) << why;
            ASSERT_TRUE(pumpUntil([&] { return !l.server.messages.empty(); }, kWaitMs));
            t->veqFree();
        }
        veqdCommDebugFlag = 0;
    });
    for (const char *text :
         {"Creating CS Mutex: 0x", "Starting Obj CS: 0x", "  Ending Obj CS: 0x", "Destroying CS Mutex: 0x"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    EXPECT_EQ(countOf(out, "Starting Obj CS"), countOf(out, "  Ending Obj CS")) << out;
    EXPECT_NE(out.find(", file tipframing, line "), std::string::npos);
}

// Threaded operation: the dispatcher thread runs the handlers, a caller's
// connect sleeps on its waitpoint, and the messages that the caller's
// thread writes are answered through the dispatcher.
TEST(SocketTransportThreads, ThreadedOperation) {
    Factory factory;
    auto *mgr = static_cast<VEQDEventMgr *>(
        VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion)->veqNew());
    auto *arrived = static_cast<VEQDWaitpoint *>(
        VEQDWaitpointNewClass(VEQDWaitpoint_MajorVersion, VEQDWaitpoint_MinorVersion)->veqNew());
    Environment ev{};
    {
        Listening l(factory);
        l.server.onMessage = echo;
        Recorder client;
        client.onMessage = [arrived](const Message &) {
            Environment e{};
            arrived->Raise(&e);
        };
        mgr->BecomeThreaded(&ev);
        ASSERT_EQ(takeException(&ev), "");
        VEQDtip_IPTransport *t = connectTo(factory, client, l.port);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(stateOf(t), kConnected);
        for (size_t size : {0, 1000, 100000, 3000000}) {
            arrived->Reset(&ev);
            std::string why;
            ASSERT_TRUE(send(t, GIOP_REQUEST, pattern(1, size), &why)) << why;
            arrived->Wait(&ev);
            ASSERT_FALSE(client.messages.empty());
            EXPECT_EQ(client.messages.back().kind, GIOP_REPLY);
            EXPECT_EQ(client.messages.back().body, pattern(1, size));
        }
        t->veqFree();
        mgr->BecomeUnthreaded(&ev);
        EXPECT_TRUE(l.lostOnce(l.server.accepted.at(0)));
    }
    arrived->veqFree();
}

// --- object references as text -------------------------------------------

TEST(SocketTransportThreads, IorStringsRoundTripAndSayWhereTheyStop) {
    Environment ev{};
    char host[] = "here";
    octet key[] = {1, 2, 3};
    ProfileBody body{1, 0, host, 2809, {3, 3, key}};
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                        VEQDTrans_Encapsulation_MinorVersion)
            ->veqNew());
    TaggedProfile profile{0, {0, 0, nullptr}, nullptr};
    ASSERT_TRUE(giopMarshalProfileBody(enc, &ev, &body, &profile.profile_data));
    char typeId[] = "IDL:Test:1.0";
    IOR ior{typeId, {1, 1, &profile}};
    char *text = nullptr;
    ASSERT_TRUE(iorToString(&ev, &ior, &text));
    std::string s = text;
    VEQFree(text);
    EXPECT_EQ(s.rfind("IOR:01", 0), 0u);
    IOR back{};
    unsigned long stopped = 99;
    ASSERT_TRUE(iorFromString(&ev, s.c_str(), &back, &stopped));
    EXPECT_STREQ(back.type_id, "IDL:Test:1.0");
    ASSERT_EQ(back.profiles._length, 1u);
    ProfileBody *parsed = giopDemarshalProfileBody(enc, &ev, &back.profiles._buffer[0].profile_data);
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(parsed->host, "here");
    EXPECT_EQ(parsed->port, 2809);
    giopFreeProfileBody(parsed);
    giopFreeIOR(&back);
    giopFreeOctets(&profile.profile_data);
    enc->veqFree();

    struct Bad {
        std::string text;
        const char *exception;
        long stoppedAt; // -1: somewhere past the prefix
    };
    const Bad bad[] = {
        {"ior:01", "MARSHAL", 0},
        {"IOR:", "INTERNAL", 4},
        {"IOR:01x0", "MARSHAL", 6},
        {"IOR:010", "MARSHAL", 6},
        {s.substr(0, 30), "INTERNAL", 4 + 2 * 8},
        {s.substr(0, s.size() - 2), "INTERNAL", -1},
    };
    for (const Bad &b : bad) {
        IOR none{};
        EXPECT_FALSE(iorFromString(&ev, b.text.c_str(), &none, &stopped)) << b.text;
        EXPECT_TRUE(raised(&ev, b.exception, kBadData)) << b.text;
        if (b.stoppedAt >= 0)
            EXPECT_EQ(stopped, static_cast<unsigned long>(b.stoppedAt)) << b.text;
        else
            EXPECT_GT(stopped, 4u) << b.text;
        EXPECT_EQ(none.type_id, nullptr);
    }
}

// --- two processes -------------------------------------------------------

TEST(E2ESocketTransportThreads, ExchangeWithAServerProcess) {
    Process peer({VEQD_TIP_PEER, "serve"});
    unsigned short port = servePort(peer);
    ASSERT_NE(port, 0);
    Factory factory;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, port);
    ASSERT_NE(t, nullptr);
    std::string why;
    EXPECT_TRUE(exchange(t, client, &why)) << why;
    t->veqFree();
    EXPECT_EQ(peer.wait(), 0);
}

TEST(E2ESocketTransportThreads, ExchangeWithAClientProcessThatThenCloses) {
    Factory factory;
    Listening l(factory);
    l.server.onMessage = echo;
    Process peer({VEQD_TIP_PEER, "connect", std::to_string(l.port)});
    VEQDtip_IPTransport *t = l.nextAccepted();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(l.lostOnce(t, 120000));
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_GT(l.server.messages.size(), 20u);
    Environment ev{};
    t->shutdown(&ev);
    pumpFor(100);
    EXPECT_EQ(l.server.lostOn.size(), 1u);
}

TEST(E2ESocketTransportThreads, KilledPeerIsOneLoss) {
    Process peer({VEQD_TIP_PEER, "serve"});
    unsigned short port = servePort(peer);
    Factory factory;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, port);
    ASSERT_NE(t, nullptr);
    std::string why;
    ASSERT_TRUE(send(t, GIOP_REQUEST, pattern(1, 10), &why)) << why;
    ASSERT_TRUE(pumpUntil([&] { return !client.messages.empty(); }, kWaitMs));
    peer.kill9();
    EXPECT_EQ(peer.wait(), -SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !client.lostOn.empty(); }, kWaitMs));
    pumpFor(100);
    Environment ev{};
    t->shutdown(&ev);
    pumpFor(100);
    EXPECT_EQ(client.lostOn.size(), 1u);
    EXPECT_EQ(stateOf(t), kBroken);
    t->veqFree();
}

// A fresh server process that accepts as it goes takes connects made one
// after the other, each kept open, without any waiting for its request to
// be sent again.
TEST(E2ESocketTransportThreads, SequentialConnectsToAFreshServerAreNeverSentAgain) {
    Process peer({VEQD_TIP_PEER, "serve"});
    unsigned short port = servePort(peer);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<RawPeer>> kept;
    for (int i = 0; i < 300; ++i)
        kept.push_back(std::make_unique<RawPeer>(port));
    int again = 0;
    for (const auto &client : kept)
        again += sentAgain(client->fd());
    EXPECT_EQ(again, 0) << "connects that waited for a second request";
    peer.kill9();
    EXPECT_EQ(peer.wait(), -SIGKILL);
}

#ifdef VEQD_OMNI_SERVER

// --- another ORB ---------------------------------------------------------

constexpr unsigned long kIiopTag = 0;

// The IIOP profile body of an IOR, parsed.
ProfileBody *iiopBody(const IOR &ior) {
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                        VEQDTrans_Encapsulation_MinorVersion)
            ->veqNew());
    ProfileBody *body = nullptr;
    for (unsigned long i = 0; i < ior.profiles._length && body == nullptr; ++i) {
        if (ior.profiles._buffer[i].tag != kIiopTag)
            continue;
        Environment ev{};
        body = giopDemarshalProfileBody(enc, &ev, &ior.profiles._buffer[i].profile_data);
        EXPECT_EQ(takeException(&ev), "");
    }
    enc->veqFree();
    return body;
}

std::string keyOf(const ProfileBody *body) {
    return std::string(reinterpret_cast<const char *>(body->object_key._buffer), body->object_key._length);
}

TEST(E2EOmniInteropThreads, CatiorDecodesAnIorWeWrite) {
    Environment ev{};
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                        VEQDTrans_Encapsulation_MinorVersion)
            ->veqNew());
    char host[] = "127.0.0.1";
    char key[] = "veqkey";
    ProfileBody body{1, 0, host, 2809, {6, 6, reinterpret_cast<octet *>(key)}};
    TaggedProfile profile{kIiopTag, {0, 0, nullptr}, nullptr};
    ASSERT_TRUE(giopMarshalProfileBody(enc, &ev, &body, &profile.profile_data));
    enc->veqFree();
    char typeId[] = "IDL:VeqInterop/Peer:1.0";
    IOR ior{typeId, {1, 1, &profile}};
    char *text = nullptr;
    ASSERT_TRUE(iorToString(&ev, &ior, &text));
    Process catior({VEQD_CATIOR, text});
    VEQFree(text);
    giopFreeOctets(&profile.profile_data);
    std::string out = catior.readAll(kWaitMs);
    EXPECT_EQ(catior.wait(), 0);
    EXPECT_NE(out.find("Type ID: \"IDL:VeqInterop/Peer:1.0\""), std::string::npos) << out;
    EXPECT_NE(out.find("IIOP 1.0 127.0.0.1 2809 \"veqkey\""), std::string::npos) << out;
}

TEST(E2EOmniInteropThreads, WeDecodeGeniorOutput) {
    Process genior({VEQD_GENIOR, "IDL:Test/Echo:1.0", "myhost", "2809", "mykey"});
    std::string line;
    for (std::string l = genior.readLine(kWaitMs); !l.empty(); l = genior.readLine(kWaitMs))
        if (l.rfind("IOR:", 0) == 0)
            line = l;
    EXPECT_EQ(genior.wait(), 0);
    IOR ior{};
    unsigned long stopped = 0;
    Environment ev{};
    ASSERT_TRUE(iorFromString(&ev, line.c_str(), &ior, &stopped)) << takeException(&ev) << " at " << stopped;
    EXPECT_STREQ(ior.type_id, "IDL:Test/Echo:1.0");
    ProfileBody *body = iiopBody(ior);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->major, 1);
    EXPECT_GE(body->minor, 1);
    EXPECT_STREQ(body->host, "myhost");
    EXPECT_EQ(body->port, 2809);
    EXPECT_EQ(keyOf(body), "mykey");
    giopFreeProfileBody(body);
    giopFreeIOR(&ior);
}

// A server of the other ORB answers what our transport sends, and we read
// its answers.
TEST(E2EOmniInteropThreads, ServerAnswersOurTransport) {
    Process server({VEQD_OMNI_SERVER, "-ORBendPoint", "giop:tcp:127.0.0.1:0"});
    std::string line = server.readLine(kWaitMs);
    IOR ior{};
    unsigned long stopped = 0;
    Environment ev{};
    ASSERT_TRUE(iorFromString(&ev, line.c_str(), &ior, &stopped)) << line;
    ProfileBody *body = iiopBody(ior);
    ASSERT_NE(body, nullptr);
    Factory factory;
    Recorder client;
    VEQDtip_IPTransport *t = connectTo(factory, client, body->port);
    ASSERT_NE(t, nullptr);

    GiopLocateReply located{};
    client.readBody = [&](VEQDTrans_Transport *trans, Message &) {
        Environment e{};
        giopReadLocateReply(trans, &e, &located);
    };
    t->begin_write(&ev, GIOP_LOCATE_REQUEST);
    GiopLocateRequest locate{1, body->object_key};
    giopWriteLocateRequest(t, &ev, &locate);
    t->end_write(&ev);
    ASSERT_EQ(takeException(&ev), "");
    ASSERT_TRUE(pumpUntil([&] { return client.messages.size() == 1; }, kWaitMs));
    EXPECT_EQ(client.messages[0].kind, GIOP_LOCATE_REPLY);
    EXPECT_EQ(located.request_id, 1u);
    EXPECT_EQ(located.locate_status, unsigned(GIOP_OBJECT_HERE));

    // A request and what its reply reads, status first.
    struct Answer {
        GiopReplyHeader header{};
        boolean flag = TRUE;
        Bytes octets;
        GiopSystemException exception{};
    };
    auto call = [&](unsigned long id, const char *operation, const Bytes *argument, Answer &answer) {
        client.readBody = [&answer, argument](VEQDTrans_Transport *trans, Message &) {
            Environment e{};
            if (!giopReadReplyHeader(trans, &e, &answer.header))
                return;
            if (answer.header.reply_status == GIOP_SYSTEM_EXCEPTION) {
                giopReadSystemException(trans, &e, &answer.exception);
            } else if (argument == nullptr) {
                answer.flag = trans->read_boolean(&e);
            } else {
                answer.octets.resize(trans->read_unsigned_long(&e));
                trans->read_octets(&e, answer.octets.data(), answer.octets.size());
            }
        };
        size_t before = client.messages.size();
        GiopRequestHeader request{};
        request.request_id = id;
        request.response_expected = TRUE;
        request.object_key = body->object_key;
        request.operation = const_cast<char *>(operation);
        Environment e{};
        t->begin_write(&e, GIOP_REQUEST);
        giopWriteRequestHeader(t, &e, &request);
        if (argument != nullptr) {
            t->write_unsigned_long(&e, argument->size());
            t->write_octets(&e, const_cast<octet *>(argument->data()), argument->size());
        }
        t->end_write(&e);
        EXPECT_EQ(takeException(&e), "");
        EXPECT_TRUE(pumpUntil([&] { return client.messages.size() > before; }, kWaitMs)) << operation;
        giopFreeServiceContexts(&answer.header.service_context);
    };

    Answer exists;
    call(2, "_non_existent", nullptr, exists);
    EXPECT_EQ(exists.header.request_id, 2u);
    EXPECT_EQ(exists.header.reply_status, unsigned(GIOP_NO_EXCEPTION));
    EXPECT_EQ(exists.flag, FALSE);

    Answer unknown;
    call(3, "no_such_operation", nullptr, unknown);
    EXPECT_EQ(unknown.header.reply_status, unsigned(GIOP_SYSTEM_EXCEPTION));
    ASSERT_NE(unknown.exception.exception_id, nullptr);
    EXPECT_STREQ(unknown.exception.exception_id, "IDL:omg.org/CORBA/BAD_OPERATION:1.0");
    VEQFree(unknown.exception.exception_id);

    Bytes data = pattern(9, 70001);
    Answer echoed;
    call(4, "echo", &data, echoed);
    EXPECT_EQ(echoed.header.reply_status, unsigned(GIOP_NO_EXCEPTION));
    EXPECT_EQ(echoed.octets, data);

    t->veqFree();
    giopFreeProfileBody(body);
    giopFreeIOR(&ior);
}

#endif

} // namespace
