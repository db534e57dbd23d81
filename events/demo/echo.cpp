// The echo modes: a loopback echo server and clients, each connection a
// socket event of the loop; every client checks each reply byte for byte,
// with a timer event as the time-out. The clients run in the loop, or on
// threads of their own that wait on waitpoints, in either mode of the
// event manager or switching between them.
#include "demo.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace emdemo {

namespace {

// Bytes each recv may take into the shared buffer of a server, EchoClients or ThreadedClients.
constexpr size_t kReadChunk = 65536;
// Client threads used when --threads is not given.
constexpr long kDefaultThreads = 4;
// How long each mode lasts when echo switches while the traffic runs.
constexpr long kSwitchMs = 5;

// Bytes on their way out of a socket: what send does not take at once
// waits for the socket to become writable.
class Outbox {
public:
    // The write event is bound to the socket once here but registered only while bytes wait. This
    // keeps the loop from calling back for a socket with nothing to send.
    Outbox(Net &net, long socket) : net_(net), socket_(socket), event_(make<VEQDSocketEvent>(_VEQDSocketEvent)) {
        event_->SetSocketAffinity(&net_.ev, net_.sockets.get(), socket, kWriteAffinity);
    }
    // False when the connection failed.
    bool send(const char *bytes, size_t length) {
        // New bytes go behind any still waiting, so the peer receives them in order.
        pending_.append(bytes, length);
        return flush();
    }

private:
    // Called by the loop when the socket can take more; flush sends what waits and unregisters
    // once all of it is gone.
    static void onWritable(void *argument) {
        auto *self = static_cast<Outbox *>(argument);
        self->flush();
    }

    // Sends until everything is gone or the socket would block; any other error returns false with
    // the rest kept. For example, 100 bytes wait and send takes 60, then would block. The 40 left
    // register the write event, and the next flush sends them and unregisters it.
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
        // Registers or unregisters only when the need changes, as tracked in waiting_, so a
        // registered event is never registered twice.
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
    // Connections go first, with their events and outboxes, then the listening event; the listener
    // socket is closed last.
    ~EchoServer() {
        connections_.clear();
        listenEvent_.reset();
        if (listener_ >= 0)
            net_.close(listener_);
    }

    // Port 0 lets the system choose, and port_ receives the bound port. Returns false when there
    // is no listener or when registering raised.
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

    // One readiness may stand for several waiting connections, so it accepts until accept gives
    // -1. The Connection's address is both the callback argument and its map key, which is how
    // drop finds it.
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
            // A refused registration ends the program rather than leaving a connection the loop
            // never reads.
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
        char *bytes = self->buffer_.data();
        for (;;) {
            // Reads until the socket would block. A 0 means the peer closed; that, another error
            // or a failed send drops the connection. drop destroys c, so the handler returns at
            // once.
            long n = self->net_.sockets->recv(&self->net_.ev, c->socket, bytes, long(kReadChunk), 0);
            if (n < 0 && self->net_.lastError() == VEQS_EWOULDBLOCK)
                return;
            if (n <= 0 || !c->outbox->send(bytes, size_t(n))) {
                self->drop(c);
                return;
            }
            // echoed_ counts bytes handed to the outbox, whether or not they have left yet.
            self->echoed_ += n;
        }
    }

    // The connection's events go with it, also from inside its own
    // callback.
    void drop(Connection *c) {
        // The socket is saved first because erase destroys the Connection, its read event and its
        // outbox. The socket is closed only after its events are gone.
        long s = c->socket;
        connections_.erase(c);
        net_.close(s);
    }

    Net &net_;
    // Callbacks may run on the dispatcher's small stack; they run one at a
    // time, so they share one buffer.
    std::vector<char> buffer_ = std::vector<char>(kReadChunk);
    long listener_ = -1;
    unsigned short port_ = 0;
    Owned<VEQDSocketEvent> listenEvent_;
    // Owns every open connection; erasing an entry frees it.
    std::map<Connection *, std::unique_ptr<Connection>> connections_;
    long echoed_ = 0;
    long accepted_ = 0;
};

// ---- The clients ----------------------------------------------------------

struct ClientSettings {
    // Client connections, messages sent on each, bytes per message, and the reply time-out in
    // milliseconds.
    long connections;
    long messages;
    long size;
    long timeout;
};

// A client's connection to the server; a failure ends the program.
long connectClient(Net &net, unsigned short port, long id) {
    // Any failure to connect ends the program with the error number, so callers always get a
    // connected socket.
    long socket = net.connectLoopback(port);
    if (socket < 0)
        fail("connection " + std::to_string(id) + " failed, error " + std::to_string(net.lastError()));
    return socket;
}

// Each message names its connection and sequence number, then fills its
// size with bytes that change from message to message.
std::string echoMessage(long id, long sequence, long size) {
    // Example: id 2, sequence 5, size 10 gives the prefix 2:5:, then 'a' + (i + 5 + 2) % 26 for i
    // from 4 to 9. That makes 2:5:lmnopq, which each reply is compared with byte for byte.
    std::string m = std::to_string(id) + ":" + std::to_string(sequence) + ":";
    for (size_t i = m.size(); i < size_t(size); ++i)
        m.push_back(char('a' + (i + size_t(sequence) + size_t(id)) % 26));
    // Cuts the message to size when the prefix alone is longer.
    m.resize(size_t(size));
    return m;
}

class EchoClients {
public:
    EchoClients(Net &net, const ClientSettings &settings) : net_(net), settings_(settings) {}

    // Connects and registers every client before sending anything, then sends each client's first
    // message. Any refused registration ends the program.
    void start(unsigned short port) {
        for (long id = 0; id < settings_.connections; ++id) {
            auto c = std::make_unique<Client>();
            c->clients = this;
            c->id = id;
            c->socket = connectClient(net_, port, id);
            c->readEvent = make<VEQDSocketEvent>(_VEQDSocketEvent);
            c->timer = make<VEQDTimerEvent>(_VEQDTimerEvent);
            c->outbox = std::make_unique<Outbox>(net_, c->socket);
            c->readEvent->SetSocketAffinity(&net_.ev, net_.sockets.get(), c->socket, kReadAffinity);
            c->readEvent->RegisterHandlerFcn(&net_.ev, callback(onReadable), c.get());
            c->timer->RegisterHandlerFcn(&net_.ev, callback(onTimeout), c.get());
            // The time-out timer is set up once here and started for each message by sendNext.
            c->timer->SetInterval(&net_.ev, settings_.timeout, FALSE);
            if (net_.ev._major != NO_EXCEPTION)
                fail("the loop refused a client");
            clients_.push_back(std::move(c));
        }
        for (auto &c : clients_)
            sendNext(c.get());
    }

    // True once every connection has had all its replies checked.
    bool done() const { return finished_ == settings_.connections; }
    long checked() const { return checked_; }

    // Events and outbox are released before each socket is closed.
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

    // The expected text and received count are set, and the timer restarted, before sending. So
    // the reply is checked against this message and timed from now.
    void sendNext(Client *c) {
        c->expected = echoMessage(c->id, c->sequence, settings_.size);
        c->received = 0;
        c->timer->Start(&net_.ev);
        if (!c->outbox->send(c->expected.data(), c->expected.size()))
            fail("connection " + std::to_string(c->id) + ": send failed");
    }

    // Checks each chunk against the expected text at the offset received so far; a chunk that runs
    // past the end or differs ends the program. A complete reply cancels the timer and counts one
    // check. It then sends the next message, or after the last one counts the client finished and
    // unregisters its read event.
    static void onReadable(void *argument) {
        auto *c = static_cast<Client *>(argument);
        EchoClients *self = c->clients;
        char *bytes = self->buffer_.data();
        for (;;) {
            long n = self->net_.sockets->recv(&self->net_.ev, c->socket, bytes, long(kReadChunk), 0);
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
                // Keeps reading until the socket would block.
                continue;
            }
            ++self->finished_;
            c->readEvent->Unregister(&self->net_.ev);
            return;
        }
    }

    // Any time-out is fatal; it names the connection and the message still unanswered.
    static void onTimeout(void *argument) {
        auto *c = static_cast<Client *>(argument);
        fail("connection " + std::to_string(c->id) + ": no reply to message " + std::to_string(c->sequence) +
             " within " + std::to_string(c->clients->settings_.timeout) + " ms");
    }

    Net &net_;
    ClientSettings settings_;
    // Shared by every client's read handler, since the loop runs them one at a time.
    std::vector<char> buffer_ = std::vector<char>(kReadChunk);
    std::vector<std::unique_ptr<Client>> clients_;
    long finished_ = 0;
    long checked_ = 0;
};

// ---- Clients on threads of their own ---------------------------------------
//
// Each client thread serves a share of the connections: in every round it
// sends one message on each of them, then waits on each connection's
// waitpoint, which the read handler raises once the whole reply is in and
// checked. A timer per thread is the round's time-out. Unthreaded, the
// waiting threads run the loop by turns; threaded, they sleep while the
// dispatcher runs it.
class ThreadedClients {
public:
    // One Worker per thread. workers_ is sized here and never resized, so the addresses given to
    // timers and threads stay valid.
    ThreadedClients(Net &net, const ClientSettings &settings, long threads)
        : net_(net), settings_(settings), workers_(size_t(threads)) {}

    // Threads are joined first, so none waits on a waitpoint or sends on a socket that is being
    // freed.
    ~ThreadedClients() {
        join();
        for (auto &c : clients_) {
            c->readEvent.reset();
            net_.close(c->socket);
        }
    }

    // Connects and registers everything, on the calling thread.
    void connect(unsigned short port) {
        // Each worker's timer is registered on the calling thread, before any client thread
        // exists.
        for (size_t w = 0; w < workers_.size(); ++w) {
            Worker &worker = workers_[w];
            worker.owner = this;
            worker.index = long(w);
            worker.timer = make<VEQDTimerEvent>(_VEQDTimerEvent);
            worker.timer->RegisterHandlerFcn(&net_.ev, callback(onTimeout), &worker);
            worker.timer->SetInterval(&net_.ev, settings_.timeout, FALSE);
        }
        for (long id = 0; id < settings_.connections; ++id) {
            auto c = std::make_unique<Client>();
            c->owner = this;
            c->id = id;
            c->socket = connectClient(net_, port, id);
            c->replied = make<VEQDWaitpoint>(_VEQDWaitpoint);
            c->readEvent = make<VEQDSocketEvent>(_VEQDSocketEvent);
            c->readEvent->SetSocketAffinity(&net_.ev, net_.sockets.get(), c->socket, kReadAffinity);
            c->readEvent->RegisterHandlerFcn(&net_.ev, callback(onReadable), c.get());
            // Connections are dealt round-robin. With 10 connections and 4 threads, worker 0 gets
            // 0, 4 and 8, worker 1 gets 1, 5 and 9, and workers 2 and 3 get two each.
            workers_[size_t(id) % workers_.size()].clients.push_back(c.get());
            clients_.push_back(std::move(c));
        }
        // One check on net_.ev, after all the registrations.
        if (net_.ev._major != NO_EXCEPTION)
            fail("the loop refused a client");
    }

    void start() {
        for (Worker &worker : workers_)
            worker.thread = std::thread(run, &worker);
    }
    // True once every worker has run all its rounds.
    bool done() const { return finished_.load() == long(workers_.size()); }
    void join() {
        for (Worker &worker : workers_)
            if (worker.thread.joinable())
                worker.thread.join();
    }
    long checked() const { return checked_.load(); }

private:
    struct Client {
        ThreadedClients *owner;
        long id;
        long socket;
        Owned<VEQDSocketEvent> readEvent;
        // Raised by the read handler once the whole reply is in; reset by the worker before each
        // message.
        Owned<VEQDWaitpoint> replied;
        // Between the client's thread and the thread that runs the loop.
        std::mutex lock;
        std::string expected;
        size_t received = 0;
        long sequence = 0;
    };

    struct Worker {
        ThreadedClients *owner = nullptr;
        long index = 0;
        Owned<VEQDTimerEvent> timer;
        std::vector<Client *> clients;
        // Atomic because onTimeout reads it on the thread running the loop.
        std::atomic<long> round{0};
        std::thread thread;
    };

    // Each thread has its own Environment, apart from net_.ev and loopEv_. A round sets each
    // client's message under its lock, then resets the waitpoint before sending so a quick reply's
    // Raise is not wiped out. It then waits on every waitpoint, with the timer covering the whole
    // round.
    static void run(Worker *worker) {
        ThreadedClients *self = worker->owner;
        Environment ev{};
        for (long round = 0; round < self->settings_.messages; ++round) {
            worker->round = round;
            worker->timer->Start(&ev);
            for (Client *c : worker->clients) {
                {
                    std::lock_guard<std::mutex> hold(c->lock);
                    c->sequence = round;
                    c->expected = echoMessage(c->id, round, self->settings_.size);
                    c->received = 0;
                }
                c->replied->Reset(&ev);
                self->sendAll(c, &ev);
            }
            for (Client *c : worker->clients) {
                // Wait returns once the read handler has checked the whole reply, so each return
                // counts one checked reply.
                c->replied->Wait(&ev);
                ++self->checked_;
            }
            worker->timer->Cancel(&ev);
            if (ev._major != NO_EXCEPTION)
                fail("client thread " + std::to_string(worker->index) + ": the loop refused its timer");
        }
        ++self->finished_;
    }

    // Messages are small: a socket that takes no more is waited for here,
    // not in the loop.
    void sendAll(Client *c, Environment *ev) {
        // The message is copied under the lock and sent without it. The loop's read handler takes
        // the same lock, so a blocked send does not hold it up.
        std::string message;
        {
            std::lock_guard<std::mutex> hold(c->lock);
            message = c->expected;
        }
        size_t sent = 0;
        while (sent < message.size()) {
            long n = net_.sockets->send(ev, c->socket, message.data() + sent, long(message.size() - sent), 0);
            if (n >= 0) {
                sent += size_t(n);
                continue;
            }
            if (net_.lastError() != VEQS_EWOULDBLOCK)
                fail("connection " + std::to_string(c->id) + ": send failed");
            // Waits up to a second for the socket to take more, then tries again; a poll timeout
            // just leads to another try.
            pollfd writable{int(c->socket), POLLOUT, 0};
            ::poll(&writable, 1, 1000);
        }
    }

    // Runs on whichever thread runs the loop, so it uses loopEv_ rather than a worker's
    // Environment. Each chunk is checked under the client's lock against the expected text, and
    // the last byte raises the waitpoint for the waiting worker.
    static void onReadable(void *argument) {
        auto *c = static_cast<Client *>(argument);
        ThreadedClients *self = c->owner;
        char *bytes = self->buffer_.data();
        for (;;) {
            long n = self->net_.sockets->recv(&self->loopEv_, c->socket, bytes, long(kReadChunk), 0);
            if (n < 0 && self->net_.lastError() == VEQS_EWOULDBLOCK)
                return;
            if (n <= 0)
                fail("connection " + std::to_string(c->id) + " ended by the server");
            std::lock_guard<std::mutex> hold(c->lock);
            if (c->received + size_t(n) > c->expected.size() ||
                c->expected.compare(c->received, size_t(n), bytes, size_t(n)) != 0)
                fail("connection " + std::to_string(c->id) + ": reply " + std::to_string(c->sequence) +
                     " differs from its message");
            c->received += size_t(n);
            if (c->received == c->expected.size())
                c->replied->Raise(&self->loopEv_);
        }
    }

    // The round's timer ran out before all its replies came, which is fatal.
    static void onTimeout(void *argument) {
        auto *worker = static_cast<Worker *>(argument);
        fail("client thread " + std::to_string(worker->index) + ": no reply in round " +
             std::to_string(worker->round.load()) + " within " + std::to_string(worker->owner->settings_.timeout) +
             " ms");
    }

    Net &net_;
    ClientSettings settings_;
    // The loop's callbacks run one at a time: they share these.
    std::vector<char> buffer_ = std::vector<char>(kReadChunk);
    // The Environment for calls made inside the loop's callbacks.
    Environment loopEv_{};
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Worker> workers_;
    std::atomic<long> finished_{0};
    std::atomic<long> checked_{0};
};

ClientSettings clientSettings(const Options &options) {
    // Defaults are 200 connections and 1000 messages of 64 bytes each, with a 10000 ms time-out.
    ClientSettings s{options.number("conns", 200), options.number("msgs", 1000), options.number("size", 64),
                     options.number("timeout", 10000)};
    if (s.size < 24)
        fail("--size must be at least 24");
    return s;
}

void report(const char *who, const ClientSettings &s, long checked, int64_t micros) {
    // Prints the rate of checked replies, or 0 when no time was measured.
    double seconds = double(micros) / 1e6;
    std::printf("%s: %ld connections, %ld messages of %ld bytes each, %ld replies checked in %.3f s (%.0f per s)\n",
                who, s.connections, s.messages, s.size, checked, seconds, seconds > 0 ? double(checked) / seconds : 0.0);
}

} // namespace

// Client threads against the server in the loop, the loop run by the
// waiting clients (unthreaded) or by the dispatcher (threaded); with
// switch the mode changes every few milliseconds while the traffic runs.
int echoThreaded(const ClientSettings &settings, long threads, bool threaded, bool switching) {
    Net net;
    Environment ev{};
    // Server, clients and loop share one Net; ev here serves only the manager's calls.
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    EchoServer server(net);
    if (!server.start(0))
        fail("cannot listen on the loopback address");
    ThreadedClients clients(net, settings, threads);
    clients.connect(server.port());
    // The connections are accepted before the clients talk.
    while (server.accepted() < settings.connections)
        cycle(manager.get(), &ev);
    // Switches the manager's mode; a refusal ends the program with the exception's id.
    auto become = [&](bool on) {
        if (on)
            manager->BecomeThreaded(&ev);
        else
            manager->BecomeUnthreaded(&ev);
        if (ev._major != NO_EXCEPTION)
            fail(std::string("cannot switch to ") + (on ? "threaded" : "unthreaded") + " operation: " +
                 veqExceptionId(&ev));
    };
    // The mode is set after every connection is accepted and before the client threads start, so
    // the first round already runs in it.
    become(threaded);
    int64_t start = nowMicros();
    clients.start();
    long switches = 0;
    // With --switch, the main thread flips the mode every kSwitchMs until all workers finish,
    // counting the flips.
    while (switching && !clients.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSwitchMs));
        threaded = !threaded;
        become(threaded);
        ++switches;
    }
    clients.join();
    int64_t elapsed = nowMicros() - start;
    become(false);
    std::string who = "echo " + std::string(switching ? "switching" : threaded ? "threaded" : "unthreaded") + ", " +
                      std::to_string(threads) + " client threads";
    report(who.c_str(), settings, clients.checked(), elapsed);
    if (switching)
        std::printf("echo: %ld mode switches while the traffic ran\n", switches);
    // Success requires every message on every connection to be answered and checked: connections ×
    // messages replies.
    return clients.checked() == settings.connections * settings.messages ? 0 : 1;
}

int echoMode(const Options &options) {
    ClientSettings settings = clientSettings(options);
    std::string mode = options.text("mode", "unthreaded");
    if (mode != "unthreaded" && mode != "threaded")
        fail("--mode is threaded or unthreaded, not \"" + mode + "\"");
    bool switching = options.has("switch");
    // The threaded path is taken for --mode threaded, for --switch, or whenever --threads is
    // given, even with unthreaded mode.
    if (mode == "threaded" || switching || options.has("threads")) {
        long threads = options.number("threads", kDefaultThreads);
        // At most one thread per connection, so the round-robin deal gives every worker at least
        // one client.
        if (threads < 1 || threads > settings.connections)
            fail("--threads must be between 1 and the number of connections");
        return echoThreaded(settings, threads, mode == "threaded", switching);
    }
    // Otherwise the server and clients share one loop on this thread, cycled until every client
    // has finished.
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
    // Needs the port of an echo server that is already running; the default, 0, is refused.
    if (port <= 0 || port > 65535)
        fail("echo-client needs --port");
    Net net;
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    EchoClients clients(net, settings);
    int64_t start = nowMicros();
    clients.start((unsigned short)port);
    // Printed and flushed before the traffic, so a process watching the output sees the clients
    // start.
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
    // SIGTERM and SIGINT are blocked on this thread, so they wait for the signal descriptor
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    int signals = signalfd(-1, &stopping, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0)
        fail("no signal descriptor");
    long port = options.number("port", 0);
    // Port 0 is allowed here and lets the system choose; the real port is printed once the server
    // listens.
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
    // Reads every pending signal record to drain the descriptor, and any record sets the stop
    // flag.
    auto onSignal = [](void *argument) {
        auto *s = static_cast<Stop *>(argument);
        signalfd_siginfo info{};
        while (read(s->signals, &info, sizeof info) == sizeof info)
            s->stop = true;
    };
    auto stopEvent = make<VEQDSemaphoreEvent>(_VEQDSemaphoreEvent);
    // The signal descriptor is watched as a semaphore event, so a signal arrives as a loop
    // callback.
    stopEvent->SetSemaphoreAffinity(&net.ev, signals);
    // The unary + turns the captureless lambda into a plain function pointer for callback.
    stopEvent->RegisterHandlerFcn(&net.ev, callback(+onSignal), &stop);
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    while (!stop.stop)
        cycle(manager.get(), &net.ev);
    std::printf("echo-server: %ld connections, %ld bytes echoed\n", server.accepted(), server.echoed());
    // The event is released before its descriptor is closed.
    stopEvent.reset();
    close(signals);
    return 0;
}

} // namespace emdemo
