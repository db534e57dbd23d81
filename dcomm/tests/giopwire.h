// GIOP spoken by hand over loopback sockets, for the tests of the call
// streams: messages built and read field by field, one end of a connection
// that moves whole messages, and a server of the test on its own thread.
#ifndef VEQDCOMM_TEST_GIOPWIRE_H
#define VEQDCOMM_TEST_GIOPWIRE_H

#include "support.h"
#include "tipsupport.h"

#include "giop.h"
#include "veqwait.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace giopwire {

using Bytes = std::vector<octet>;
using tiptest::loopback;

constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();

// --- GIOP bytes ---------------------------------------------------------------

// A message as a peer writes it: little endian, aligned from the first
// byte of its header.
class Message {
  public:
    explicit Message(octet type) : bytes_(12, 0) {
        std::memcpy(bytes_.data(), "GIOP", 4);
        bytes_[4] = 1;
        bytes_[6] = 1;
        bytes_[7] = type;
    }
    Message &ulong(uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(octet(v >> (8 * i)));
        return *this;
    }
    Message &octet1(octet v) {
        bytes_.push_back(v);
        return *this;
    }
    Message &octets(const Bytes &b) {
        ulong(uint32_t(b.size()));
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    Message &dbl(double v) {
        align(8);
        octet b[8];
        std::memcpy(b, &v, 8);
        bytes_.insert(bytes_.end(), b, b + 8);
        return *this;
    }
    Message &text(const std::string &s) {
        ulong(uint32_t(s.size() + 1));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    Bytes done() const {
        Bytes m = bytes_;
        uint32_t size = uint32_t(m.size() - 12);
        std::memcpy(m.data() + 8, &size, 4);
        return m;
    }

  private:
    void align(size_t n) {
        while (bytes_.size() % n != 0)
            bytes_.push_back(0);
    }
    Bytes bytes_;
};

// The fields of a message as they are read back.
class Reader {
  public:
    explicit Reader(Bytes m) : bytes_(std::move(m)) {}
    octet type() const { return bytes_.size() >= 12 ? bytes_[7] : 0xff; }
    uint32_t ulong() {
        pos_ = (pos_ + 3) / 4 * 4;
        if (pos_ + 4 > bytes_.size()) {
            ok = false;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, bytes_.data() + pos_, 4);
        pos_ += 4;
        return v;
    }
    octet octet1() { return pos_ < bytes_.size() ? bytes_[pos_++] : (ok = false, 0); }
    Bytes octets() {
        uint32_t n = ulong();
        if (pos_ + n > bytes_.size()) {
            ok = false;
            return {};
        }
        Bytes b(bytes_.begin() + long(pos_), bytes_.begin() + long(pos_ + n));
        pos_ += n;
        return b;
    }
    std::string text() {
        Bytes b = octets();
        return b.empty() ? std::string() : std::string(b.begin(), b.end() - 1);
    }
    bool ok = true;

  private:
    Bytes bytes_;
    size_t pos_ = 12;
};

// A Request's header up to its arguments.
inline Message request(uint32_t id, bool respond, const Bytes &key, const std::string &op, uint32_t contexts = 0) {
    Message m(0);
    m.ulong(contexts);
    for (uint32_t i = 0; i < contexts; ++i)
        m.ulong(i).octets({octet(i), 1, 2});
    m.ulong(id).octet1(respond ? 1 : 0).octets(key).text(op).octets({});
    return m;
}

struct SystemReply {
    uint32_t id = 0;
    uint32_t status = 99;
    std::string exception;
    uint32_t minor = 0;
    uint32_t completion = 99;
};

inline SystemReply parseReply(const Bytes &m) {
    SystemReply r;
    Reader in(m);
    if (in.type() != 1)
        return r;
    for (uint32_t n = in.ulong(), i = 0; i < n && in.ok; ++i) {
        in.ulong();
        in.octets();
    }
    r.id = in.ulong();
    r.status = in.ulong();
    if (r.status == 2) {
        r.exception = in.text();
        r.minor = in.ulong();
        r.completion = in.ulong();
    }
    return r;
}

// --- plain sockets of the test ------------------------------------------------

// One end of a connection that reads and writes whole messages.
class Wire {
  public:
    explicit Wire(int fd) : fd_(fd) {}
    static Wire connectTo(unsigned short port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in remote = loopback(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote), 0);
        return Wire(fd);
    }
    Wire(Wire &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~Wire() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    bool send(const Bytes &bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Ends what this end writes, as a server that ends a connection does:
    // the other end reads the end after what was sent; what it writes
    // meanwhile is read and dropped until it closes too.
    void hangUp() {
        ::shutdown(fd_, SHUT_WR);
        hungUp = true;
    }
    // Closes at once, as a server that ends a connection abruptly does:
    // what the other end writes next is refused; with reset (no linger)
    // the other end is reset at once.
    void close(bool reset) {
        if (reset) {
            // What was sent goes first: a reset drops what the socket holds
            // unsent, and a peer that means to answer lets it go.
            int unsent = 0;
            for (int tries = 0; tries < 5000 && ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent > 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            linger none{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &none, sizeof none);
        }
        ::close(fd_);
        fd_ = -1;
        closed = true;
    }
    // The next whole message, waiting while pump runs; empty when the
    // connection closed or nothing came in time.
    Bytes receive(const std::function<void()> &pump, long ms = kWaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (whole())
                break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, pump ? 0 : 50) > 0) {
                octet chunk[65536];
                ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    closed = true;
                    break;
                }
                buffer_.insert(buffer_.end(), chunk, chunk + got);
                continue;
            }
            if (pump)
                pump();
        }
        if (!whole())
            return {};
        size_t size = 12 + size_t(bodySize());
        Bytes m(buffer_.begin(), buffer_.begin() + long(size));
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(size));
        return m;
    }
    size_t buffered() const { return buffer_.size(); }
    int fd() const { return fd_; }
    bool closed = false;
    bool hungUp = false;

  private:
    uint32_t bodySize() const {
        uint32_t size;
        std::memcpy(&size, buffer_.data() + 8, 4);
        return size;
    }
    bool whole() const { return buffer_.size() >= 12 && buffer_.size() >= 12 + size_t(bodySize()); }
    int fd_;
    Bytes buffer_;
};

// A server of the test on its own thread, speaking plain GIOP on a port
// of host: each message of a connection goes to answer, which may write
// back; connections are served one after the other.
class RawGiopServer {
  public:
    using Answer = std::function<void(Wire &, const Bytes &)>;
    RawGiopServer(const char *host, unsigned short port, Answer answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(port, host);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 5) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawGiopServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawGiopServer(const RawGiopServer &) = delete;
    RawGiopServer &operator=(const RawGiopServer &) = delete;
    bool listening() const { return fd_ >= 0; }
    unsigned short port() const { return port_; }
    int connections() const { return connections_; }

    // Answers a LocateRequest OBJECT_HERE, a Request with its id plus
    // shift and the long 42.
    static Answer here(uint32_t shift = 0) {
        return [shift](Wire &wire, const Bytes &m) {
            Reader in(m);
            if (in.type() == 3) {
                wire.send(Message(4).ulong(in.ulong()).ulong(GIOP_OBJECT_HERE).done());
            } else if (in.type() == 0) {
                for (uint32_t n = in.ulong(), i = 0; i < n; ++i) {
                    in.ulong();
                    in.octets();
                }
                uint32_t id = in.ulong();
                if (in.octet1() != 0)
                    wire.send(Message(1).ulong(0).ulong(id + shift).ulong(0).ulong(42).done());
            }
        };
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            Wire wire(accept(fd_, nullptr, nullptr));
            // As servers do: what it sends just before it closes is not
            // held back to go with more, to be lost as the close resets.
            int on = 1;
            setsockopt(wire.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ++connections_;
            while (!stop_ && !wire.closed) {
                Bytes m = wire.receive(nullptr, 50);
                if (!m.empty() && !wire.hungUp)
                    answer_(wire, m);
            }
        }
    }
    Answer answer_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace giopwire

#endif
