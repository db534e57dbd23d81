// What the socket transport's tests and their peer process share: a
// receiver that records what arrives, bounded runs of the event loop, the
// factory made afresh with given settings, and the messages of an exchange
// with their echoes.
#ifndef VEQDCOMM_TESTS_TIPSUPPORT_H
#define VEQDCOMM_TESTS_TIPSUPPORT_H

#include "veqdtip.xh"

#include <netinet/in.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tiptest {

using Bytes = std::vector<octet>;

// Where a TestTipReceiver hands each message.
struct Sink {
    virtual ~Sink() = default;
    virtual boolean received(VEQDTrans_Transport *trans, octet kind) = 0;
};

struct Message {
    VEQDTrans_Transport *transport = nullptr;
    octet kind = 0;
    Bytes body;
};

// Records every message, accepting connections as they come: a message's
// body is read whole (as octets unless readBody says otherwise), a new
// connection is accepted with this receiver, a lost one counted.
class Recorder : public Sink {
  public:
    Recorder();
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    VEQDTrans_MessageRcvr *receiver() const;
    boolean received(VEQDTrans_Transport *trans, octet kind) override;

    std::vector<Message> messages;
    std::vector<VEQDTrans_Transport *> accepted;
    std::vector<VEQDTrans_Transport *> lostOn; // kind 25 with a transport
    int refused = 0;                           // kind 25 without one
    std::vector<std::string> readFailures;     // "id minor" of a failed begin_read
    // Reads the body of m in place of the octets.
    std::function<void(VEQDTrans_Transport *, Message &)> readBody;
    std::function<void(const Message &)> onMessage;

  private:
    VEQDTrans_MessageRcvr *rcvr_;
};

// Runs cycles of the event loop on this thread until done() or ms have
// passed; answers done().
bool pumpUntil(const std::function<bool()> &done, long ms);
void pumpFor(long ms);

// The TCP/IP factory made afresh after the settings are set (a NULL value
// unsets one), released with this object, which puts the settings back.
using Settings = std::vector<std::pair<const char *, const char *>>;

class Factory {
  public:
    explicit Factory(Settings settings = {});
    ~Factory();
    Factory(const Factory &) = delete;
    Factory &operator=(const Factory &) = delete;
    VEQDtip_IPTransportFactory *operator->() const { return factory_; }
    VEQDtip_IPTransportFactory *get() const { return factory_; }

  private:
    VEQDtip_IPTransportFactory *factory_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// A listener on 127.0.0.1 at a port the system chooses, or one that
// connects to port there, delivering to r; NULL with the failure in why.
VEQDTrans_Transport *listenOnLoopback(Factory &factory, Recorder &r, std::string *why);
VEQDTrans_Transport *connectOnLoopback(Factory &factory, Recorder &r, unsigned short port, std::string *why);
// The port of a transport's local end.
unsigned short localPort(VEQDTrans_Transport *t);

// The socket address of port on host (an IPv4 loopback address), for the
// tests' plain sockets.
sockaddr_in loopback(unsigned short port, const char *host = "127.0.0.1");

// A socket of the host's table of TCP sockets.
struct TcpSocket {
    unsigned short localPort;
    unsigned short remotePort;
    unsigned state;       // 1 ESTABLISHED, 8 CLOSE_WAIT, ...
    unsigned long unread; // bytes that came and were not read
    unsigned long inode;
};
// Whether a socket of the table is wanted.
bool anyTcpSocket(const std::function<bool(const TcpSocket &)> &wanted);

// Whether a TCP connection to port stands, seen from its connecting end
// (ESTABLISHED in the system's table): false once the other end's close
// has arrived.
bool connectionStandsTo(unsigned short port);

// A run directory of this process's own for the same-host transport, made
// at the first call and removed when the process that made it ends; each
// call names it in XDG_RUNTIME_DIR, which the processes a test starts
// inherit. No test then depends on what the host's shared run directories
// hold (another program may have left one there that the transport
// rightly refuses).
const std::string &ownRunDirectory();

// An address record over host (not copied) and port.
VEQDTrans_TransportAddress address(const char *host, unsigned short port);

// size bytes that depend on kind.
Bytes pattern(octet kind, size_t size);
// The kind a server echoes a client's message with.
octet echoKind(octet kind);
// Writes one message; false with the exception's id in why.
bool send(VEQDTrans_Transport *trans, octet kind, const Bytes &body, std::string *why);
// Writes m back on its own transport with the echo's kind.
void echo(const Message &m);
// What a client runs: every kind a client may send, bodies of 0 bytes to
// 16 MiB, and a message of typed values read back through the transport;
// each echo must come back whole. False with why.
bool exchange(VEQDTrans_Transport *trans, Recorder &r, std::string *why);

// "id minor" of the exception in ev ("" for none); ev is cleared.
std::string takeException(Environment *ev);

} // namespace tiptest

#endif
