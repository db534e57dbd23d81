// The echo modes: a loopback echo server and clients, each connection a
// socket event of the loop; every client checks each reply byte for byte,
// with a timer event as the time-out of each message.
#include "demo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <map>
#include <vector>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace emdemo {

namespace {

constexpr size_t kReadChunk = 65536;

// Bytes on their way out of a socket: what send does not take at once
// waits for the socket to become writable.
class Outbox {
public:
    Outbox(Net &net, long socket) : net_(net), socket_(socket), event_(make<VEQDSocketEvent>(_VEQDSocketEvent)) {
        event_->SetSocketAffinity(&net_.ev, net_.sockets.get(), socket, kWriteAffinity);
    }
    // False when the connection failed.
    bool send(const char *bytes, size_t length) {
        pending_.append(bytes, length);
        return flush();
    }

private:
    static void onWritable(void *argument) {
        auto *self = static_cast<Outbox *>(argument);
        self->flush();
    }

    bool flush() {
        while (!pending_.empty()) {
            long sent = net_.sockets->send(&net_.ev, socket_, pending_.data(), long(pending_.size()), 0);
            if (sent < 0) {
                if (net_.lastError() != VEQS_EWOULDBLOCK)
                    return false;
                break;
            }
            pending_.erase(0, size_t(sent));
        }
        bool wantWritable = !pending_.empty();
        if (wantWritable != waiting_) {
            if (wantWritable)
                event_->RegisterHandlerFcn(&net_.ev, callback(onWritable), this);
            else
                event_->Unregister(&net_.ev);
            waiting_ = wantWritable;
        }
        return true;
    }

    Net &net_;
    long socket_;
    Owned<VEQDSocketEvent> event_;
    std::string pending_;
    bool waiting_ = false;
};

// ---- The server ----------------------------------------------------------

class EchoServer {
public:
    explicit EchoServer(Net &net) : net_(net), listenEvent_(make<VEQDSocketEvent>(_VEQDSocketEvent)) {}
    ~EchoServer() {
        connections_.clear();
        listenEvent_.reset();
        if (listener_ >= 0)
            net_.close(listener_);
    }

    bool start(unsigned short port) {
        listener_ = net_.listenLoopback(port, &port_);
        if (listener_ < 0)
            return false;
        listenEvent_->SetSocketAffinity(&net_.ev, net_.sockets.get(), listener_, kReadAffinity);
        listenEvent_->RegisterHandlerFcn(&net_.ev, callback(onAcceptable), this);
        return net_.ev._major == NO_EXCEPTION;
    }
    unsigned short port() const { return port_; }
    long echoed() const { return echoed_; }
    long accepted() const { return accepted_; }

private:
    struct Connection {
        EchoServer *server;
        long socket;
        Owned<VEQDSocketEvent> readEvent;
        std::unique_ptr<Outbox> outbox;
    };

    static void onAcceptable(void *argument) {
        auto *self = static_cast<EchoServer *>(argument);
        for (;;) {
            long s = self->net_.accept(self->listener_);
            if (s < 0)
                return;
            auto c = std::make_unique<Connection>();
            c->server = self;
            c->socket = s;
            c->readEvent = make<VEQDSocketEvent>(_VEQDSocketEvent);
            c->outbox = std::make_unique<Outbox>(self->net_, s);
            c->readEvent->SetSocketAffinity(&self->net_.ev, self->net_.sockets.get(), s, kReadAffinity);
            c->readEvent->RegisterHandlerFcn(&self->net_.ev, callback(onReadable), c.get());
            if (self->net_.ev._major != NO_EXCEPTION)
                fail("the loop refused a connection");
            ++self->accepted_;
            Connection *key = c.get();
            self->connections_.emplace(key, std::move(c));
        }
    }

    // A peer that went away, cleanly or not, ends its connection only.
    static void onReadable(void *argument) {
        auto *c = static_cast<Connection *>(argument);
        EchoServer *self = c->server;
        char bytes[kReadChunk];
        for (;;) {
            long n = self->net_.sockets->recv(&self->net_.ev, c->socket, bytes, sizeof bytes, 0);
            if (n < 0 && self->net_.lastError() == VEQS_EWOULDBLOCK)
                return;
            if (n <= 0 || !c->outbox->send(bytes, size_t(n))) {
                self->drop(c);
                return;
            }
            self->echoed_ += n;
        }
    }

    // The connection's events go with it, also from inside its own
    // callback.
    void drop(Connection *c) {
        long s = c->socket;
        connections_.erase(c);
        net_.close(s);
    }

    Net &net_;
    long listener_ = -1;
    unsigned short port_ = 0;
    Owned<VEQDSocketEvent> listenEvent_;
    std::map<Connection *, std::unique_ptr<Connection>> connections_;
    long echoed_ = 0;
    long accepted_ = 0;
};

// ---- The clients ----------------------------------------------------------

struct ClientSettings {
    long connections;
    long messages;
    long size;
    long timeout;
};

class EchoClients {
public:
    EchoClients(Net &net, const ClientSettings &settings) : net_(net), settings_(settings) {}

    void start(unsigned short port) {
        for (long id = 0; id < settings_.connections; ++id) {
            auto c = std::make_unique<Client>();
            c->clients = this;
            c->id = id;
            c->socket = net_.connectLoopback(port);
            if (c->socket < 0)
                fail("connection " + std::to_string(id) + " failed, error " + std::to_string(net_.lastError()));
            c->readEvent = make<VEQDSocketEvent>(_VEQDSocketEvent);
            c->timer = make<VEQDTimerEvent>(_VEQDTimerEvent);
            c->outbox = std::make_unique<Outbox>(net_, c->socket);
            c->readEvent->SetSocketAffinity(&net_.ev, net_.sockets.get(), c->socket, kReadAffinity);
            c->readEvent->RegisterHandlerFcn(&net_.ev, callback(onReadable), c.get());
            c->timer->RegisterHandlerFcn(&net_.ev, callback(onTimeout), c.get());
            c->timer->SetInterval(&net_.ev, settings_.timeout, FALSE);
            if (net_.ev._major != NO_EXCEPTION)
                fail("the loop refused a client");
            clients_.push_back(std::move(c));
        }
        for (auto &c : clients_)
            sendNext(c.get());
    }

    bool done() const { return finished_ == settings_.connections; }
    long checked() const { return checked_; }

    ~EchoClients() {
        for (auto &c : clients_) {
            c->readEvent.reset();
            c->timer.reset();
            c->outbox.reset();
            net_.close(c->socket);
        }
    }

private:
    struct Client {
        EchoClients *clients;
        long id;
        long socket;
        Owned<VEQDSocketEvent> readEvent;
        Owned<VEQDTimerEvent> timer;
        std::unique_ptr<Outbox> outbox;
        std::string expected;
        size_t received = 0;
        long sequence = 0;
    };

    // Each message names its connection and sequence number, then fills
    // its size with bytes that change from message to message.
    std::string message(const Client *c) const {
        std::string m = std::to_string(c->id) + ":" + std::to_string(c->sequence) + ":";
        for (size_t i = m.size(); i < size_t(settings_.size); ++i)
            m.push_back(char('a' + (i + size_t(c->sequence) + size_t(c->id)) % 26));
        m.resize(size_t(settings_.size));
        return m;
    }

    void sendNext(Client *c) {
        c->expected = message(c);
        c->received = 0;
        c->timer->Start(&net_.ev);
        if (!c->outbox->send(c->expected.data(), c->expected.size()))
            fail("connection " + std::to_string(c->id) + ": send failed");
    }

    static void onReadable(void *argument) {
        auto *c = static_cast<Client *>(argument);
        EchoClients *self = c->clients;
        char bytes[kReadChunk];
        for (;;) {
            long n = self->net_.sockets->recv(&self->net_.ev, c->socket, bytes, sizeof bytes, 0);
            if (n < 0 && self->net_.lastError() == VEQS_EWOULDBLOCK)
                return;
            if (n <= 0)
                fail("connection " + std::to_string(c->id) + " ended by the server");
            if (c->received + size_t(n) > c->expected.size() ||
                c->expected.compare(c->received, size_t(n), bytes, size_t(n)) != 0)
                fail("connection " + std::to_string(c->id) + ": reply " + std::to_string(c->sequence) +
                     " differs from its message");
            c->received += size_t(n);
            if (c->received < c->expected.size())
                continue;
            c->timer->Cancel(&self->net_.ev);
            ++self->checked_;
            if (++c->sequence < self->settings_.messages) {
                self->sendNext(c);
                continue;
            }
            ++self->finished_;
            c->readEvent->Unregister(&self->net_.ev);
            return;
        }
    }

    static void onTimeout(void *argument) {
        auto *c = static_cast<Client *>(argument);
        fail("connection " + std::to_string(c->id) + ": no reply to message " + std::to_string(c->sequence) +
             " within " + std::to_string(c->clients->settings_.timeout) + " ms");
    }

    Net &net_;
    ClientSettings settings_;
    std::vector<std::unique_ptr<Client>> clients_;
    long finished_ = 0;
    long checked_ = 0;
};

ClientSettings clientSettings(const Options &options) {
    ClientSettings s{options.number("conns", 200), options.number("msgs", 1000), options.number("size", 64),
                     options.number("timeout", 10000)};
    if (s.size < 24)
        fail("--size must be at least 24");
    return s;
}

void report(const char *who, const ClientSettings &s, long checked, int64_t micros) {
    double seconds = double(micros) / 1e6;
    std::printf("%s: %ld connections, %ld messages of %ld bytes each, %ld replies checked in %.3f s (%.0f per s)\n",
                who, s.connections, s.messages, s.size, checked, seconds, seconds > 0 ? double(checked) / seconds : 0.0);
}

} // namespace

int echoMode(const Options &options) {
    ClientSettings settings = clientSettings(options);
    Net net;
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    EchoServer server(net);
    if (!server.start(0))
        fail("cannot listen on the loopback address");
    EchoClients clients(net, settings);
    int64_t start = nowMicros();
    clients.start(server.port());
    while (!clients.done())
        cycle(manager.get(), &net.ev);
    report("echo", settings, clients.checked(), nowMicros() - start);
    return clients.checked() == settings.connections * settings.messages ? 0 : 1;
}

int echoClientMode(const Options &options) {
    ClientSettings settings = clientSettings(options);
    long port = options.number("port", 0);
    if (port <= 0 || port > 65535)
        fail("echo-client needs --port");
    Net net;
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    EchoClients clients(net, settings);
    int64_t start = nowMicros();
    clients.start((unsigned short)port);
    std::printf("echo-client: running\n");
    std::fflush(stdout);
    while (!clients.done())
        cycle(manager.get(), &net.ev);
    report("echo-client", settings, clients.checked(), nowMicros() - start);
    return clients.checked() == settings.connections * settings.messages ? 0 : 1;
}

// Serves until SIGTERM or SIGINT, which a signal descriptor in the wait
// table delivers to the loop.
int echoServerMode(const Options &options) {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    int signals = signalfd(-1, &stopping, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0)
        fail("no signal descriptor");
    long port = options.number("port", 0);
    if (port > 65535)
        fail("--port out of range");
    Net net;
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    EchoServer server(net);
    if (!server.start((unsigned short)port))
        fail("cannot listen on the loopback address");
    struct Stop {
        int signals;
        bool stop = false;
    } stop{signals};
    auto onSignal = [](void *argument) {
        auto *s = static_cast<Stop *>(argument);
        signalfd_siginfo info{};
        while (read(s->signals, &info, sizeof info) == sizeof info)
            s->stop = true;
    };
    auto stopEvent = make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent);
    stopEvent->SetSemaphoreAffinity(&net.ev, signals);
    stopEvent->RegisterHandlerFcn(&net.ev, callback(+onSignal), &stop);
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    while (!stop.stop)
        cycle(manager.get(), &net.ev);
    std::printf("echo-server: %ld connections, %ld bytes echoed\n", server.accepted(), server.echoed());
    stopEvent.reset();
    close(signals);
    return 0;
}

} // namespace emdemo
