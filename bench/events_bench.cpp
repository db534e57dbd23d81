// The event manager beside libevent: loopback echo with 1, 16, 64 and 256
// connections (round trips per second, each a read callback on both ends,
// and the round trip's latency), arming many timers, dispatching due
// timers, and how long a raise from another thread takes to reach its
// callback. Each side runs the echo's server and clients in one loop: on
// the main thread, or (the "thr" rows) on a loop thread of its own while
// the main thread sleeps until the last reply, the veqdem dispatcher of
// threaded operation beside a thread that runs libevent's loop. veqdem
// goes through its classes and the Sockets class, libevent through its
// own events and the host's socket calls. libevent is built in when its
// development files are there (bench/events_bench.sh installs them).
//
// How it measures: the echo and the raises on the steady clock, wall time;
// arming and due-timer dispatch on the calling thread's CPU clock, which
// counts only the work of the thread that runs the loop, the same clock for
// both sides. How late a timer fires is not compared: libevent reckons due
// times from the time it cached at the start of its loop pass, which this
// program cannot see. Its timers run on a coarse clock by default (steps of
// a few milliseconds) and on a precise one when asked; veqdem's tick is the
// precise clock's millisecond: the timer parts show libevent both ways. The two sides run back to back in one process, and
// each figure is the best of several runs (3 for the echo, 20 rounds of
// 10,000 arms, 5 of the dispatch), as other work on a shared machine only
// ever makes a run slower. The ratios compare time per round trip, per
// arm and per fired timer, ours over the peer's. For steadier counts run it
// under `perf stat -e task-clock,context-switches` or count system calls
// with `strace -c -f`.
#include "veqdemdef.h"
#include "veqdevt.xh"
#include "veqs.xh"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef VEQ_HAVE_LIBEVENT
#include <event2/event.h>
#include <event2/thread.h>
#endif

namespace {

constexpr size_t kMessage = 64;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
};

Figures figures(std::vector<int64_t> &samples, int64_t micros) {
    Figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.rate = double(samples.size()) / (double(micros) / 1e6);
    f.p50 = double(samples[samples.size() / 2]);
    f.p99 = double(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]);
    return f;
}

void setup(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// conns connected loopback TCP pairs {client, server}, non-blocking.
std::vector<std::pair<int, int>> connectPairs(int conns) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < conns; ++i) {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        setup(client);
        setup(server);
        pairs.emplace_back(client, server);
    }
    close(listener);
    return pairs;
}

void closePairs(const std::vector<std::pair<int, int>> &pairs) {
    for (auto [client, server] : pairs) {
        close(client);
        close(server);
    }
}

// ---- Echo ---------------------------------------------------------------

// One connection's state, shared by both loops: the server end echoes, the
// client end times each round trip and sends the next message.
struct Connection {
    int client;
    int server;
    long left;
    int64_t sent = 0;
    std::vector<int64_t> *samples;
    long *running;
    Sockets *sockets = nullptr; // veqdem's side goes through Sockets
    Environment *ev = nullptr;
    // Called on the loop's thread when the last connection is done.
    void (*finished)(void *) = nullptr;
    void *finishedArgument = nullptr;
};

long doRecv(Connection *c, int fd, char *bytes, size_t size) {
    if (c->sockets != nullptr)
        return c->sockets->recv(c->ev, fd, bytes, long(size), 0);
    return long(recv(fd, bytes, size, 0));
}

void doSend(Connection *c, int fd, const char *bytes, size_t size) {
    if (c->sockets != nullptr)
        c->sockets->send(c->ev, fd, const_cast<char *>(bytes), long(size), 0);
    else
        send(fd, bytes, size, MSG_NOSIGNAL);
}

void sendMessage(Connection *c) {
    char message[kMessage];
    std::memset(message, 'm', sizeof message);
    c->sent = nowMicros();
    doSend(c, c->client, message, sizeof message);
}

void onServer(Connection *c) {
    char bytes[4096];
    long n;
    while ((n = doRecv(c, c->server, bytes, sizeof bytes)) > 0)
        doSend(c, c->server, bytes, size_t(n));
}

void onClient(Connection *c) {
    char bytes[4096];
    while (doRecv(c, c->client, bytes, sizeof bytes) > 0) {
        c->samples->push_back(nowMicros() - c->sent);
        if (--c->left > 0)
            sendMessage(c);
        else if (--*c->running == 0 && c->finished != nullptr)
            c->finished(c->finishedArgument);
    }
}

// Threaded, the dispatcher runs the loop and the main thread sleeps on a
// waitpoint that the last reply raises.
Figures echoVeqdemLoop(int conns, long perConnection, bool threaded) {
    Environment ev{};
    auto *manager = static_cast<VEQDEventMgr *>(VEQDEventMgrNewClass(3, 0)->veqNew());
    auto *sockets = static_cast<Sockets *>(SocketsNewClass(2, 1)->veqNew());
    auto pairs = connectPairs(conns);
    std::vector<int64_t> samples;
    samples.reserve(size_t(conns * perConnection));
    long running = conns;
    std::vector<Connection> connections;
    connections.reserve(pairs.size());
    std::vector<VEQDSocketEvent *> events;
    auto serverCallback = [](void *c) { onServer(static_cast<Connection *>(c)); };
    auto clientCallback = [](void *c) { onClient(static_cast<Connection *>(c)); };
    auto *done = static_cast<VEQDWaitpoint *>(VEQDWaitpointNewClass(3, 0)->veqNew());
    auto raiseDone = [](void *waitpoint) {
        Environment local{};
        static_cast<VEQDWaitpoint *>(waitpoint)->Raise(&local);
    };
    for (auto [client, server] : pairs) {
        connections.push_back(Connection{client, server, perConnection, 0, &samples, &running, sockets, &ev});
        if (threaded) {
            connections.back().finished = +raiseDone;
            connections.back().finishedArgument = done;
        }
        for (int end = 0; end < 2; ++end) {
            auto *e = static_cast<VEQDSocketEvent *>(VEQDSocketEventNewClass(3, 0)->veqNew());
            e->SetSocketAffinity(&ev, sockets, end == 0 ? client : server, 1);
            VEQDEventFcn *fn = end == 0 ? +clientCallback : +serverCallback;
            e->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(fn), &connections.back());
            events.push_back(e);
        }
    }
    if (threaded)
        manager->BecomeThreaded(&ev);
    int64_t start = nowMicros();
    for (Connection &c : connections)
        sendMessage(&c);
    if (threaded) {
        done->Wait(&ev);
    } else {
        while (running > 0)
            manager->ProcessSomeEvents(&ev);
    }
    int64_t elapsed = nowMicros() - start;
    if (threaded)
        manager->BecomeUnthreaded(&ev);
    for (VEQDSocketEvent *e : events)
        e->veqFree();
    done->veqFree();
    closePairs(pairs);
    sockets->veqFree();
    manager->veqFree();
    return figures(samples, elapsed);
}

Figures echoVeqdem(int conns, long perConnection) {
    return echoVeqdemLoop(conns, perConnection, false);
}

Figures echoVeqdemThreaded(int conns, long perConnection) {
    return echoVeqdemLoop(conns, perConnection, true);
}

#ifdef VEQ_HAVE_LIBEVENT
// Ends a loop that runs on a thread of its own, and wakes the main thread.
struct LoopDone {
    event_base *base;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
};

void finishLoop(void *argument) {
    auto *d = static_cast<LoopDone *>(argument);
    event_base_loopbreak(d->base);
    std::lock_guard<std::mutex> hold(d->lock);
    d->done = true;
    d->wake.notify_all();
}

Figures echoLibeventLoop(int conns, long perConnection, bool threaded) {
    event_base *base = event_base_new();
    LoopDone done{base};
    auto pairs = connectPairs(conns);
    std::vector<int64_t> samples;
    samples.reserve(size_t(conns * perConnection));
    long running = conns;
    std::vector<Connection> connections;
    connections.reserve(pairs.size());
    std::vector<event *> events;
    auto serverCallback = [](evutil_socket_t, short, void *c) { onServer(static_cast<Connection *>(c)); };
    auto clientCallback = [](evutil_socket_t, short, void *c) { onClient(static_cast<Connection *>(c)); };
    for (auto [client, server] : pairs) {
        connections.push_back(Connection{client, server, perConnection, 0, &samples, &running});
        if (threaded) {
            connections.back().finished = finishLoop;
            connections.back().finishedArgument = &done;
        }
        events.push_back(event_new(base, client, EV_READ | EV_PERSIST, clientCallback, &connections.back()));
        events.push_back(event_new(base, server, EV_READ | EV_PERSIST, serverCallback, &connections.back()));
    }
    for (event *e : events)
        event_add(e, nullptr);
    int64_t start = nowMicros();
    std::thread loop;
    if (threaded)
        loop = std::thread([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    for (Connection &c : connections)
        sendMessage(&c);
    if (threaded) {
        std::unique_lock<std::mutex> hold(done.lock);
        done.wake.wait(hold, [&] { return done.done; });
    } else {
        while (running > 0)
            event_base_loop(base, EVLOOP_ONCE);
    }
    int64_t elapsed = nowMicros() - start;
    if (loop.joinable())
        loop.join();
    for (event *e : events)
        event_free(e);
    closePairs(pairs);
    event_base_free(base);
    return figures(samples, elapsed);
}

Figures echoLibevent(int conns, long perConnection) {
    return echoLibeventLoop(conns, perConnection, false);
}

Figures echoLibeventThreaded(int conns, long perConnection) {
    return echoLibeventLoop(conns, perConnection, true);
}
#endif

// ---- Due timers ---------------------------------------------------------
//
// kDue one-shot timers armed on the main thread, then the loop run on it
// until every one has fired: the loop's CPU time per fired timer,
// nanoseconds. "burst": all are due when the loop starts, so it measures
// taking due timers off the heap and calling them; "spread": they fall due
// over kDueSpanMs milliseconds, so the loop also sleeps and wakes for
// them. Best of kDueRounds rounds.

constexpr int kDue = 10000;
constexpr int kDueSpanMs = 200;
constexpr int kDueRounds = 5;

int64_t cpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void onDue(void *left) {
    --*static_cast<long *>(left);
}

std::vector<long> dueIntervals(bool spread) {
    std::mt19937 random(77);
    std::vector<long> intervals;
    for (int i = 0; i < kDue; ++i)
        intervals.push_back(spread ? 1 + long(random() % kDueSpanMs) : 1);
    return intervals;
}

// All the timers of a burst are due once the tick has moved past them.
constexpr auto kBurstSettle = std::chrono::milliseconds(5);

double dueVeqdem(bool spread) {
    Environment ev{};
    auto *manager = static_cast<VEQDEventMgr *>(VEQDEventMgrNewClass(3, 0)->veqNew());
    std::vector<long> intervals = dueIntervals(spread);
    std::vector<VEQDTimerEvent *> events;
    long left = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        auto *e = static_cast<VEQDTimerEvent *>(VEQDTimerEventNewClass(3, 0)->veqNew());
        e->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(onDue), &left);
        events.push_back(e);
    }
    double best = 1e30;
    for (int round = 0; round < kDueRounds; ++round) {
        left = long(intervals.size());
        for (size_t i = 0; i < intervals.size(); ++i)
            events[i]->SetInterval(&ev, intervals[i], TRUE);
        if (!spread)
            std::this_thread::sleep_for(kBurstSettle);
        int64_t start = cpuNanos();
        while (left > 0)
            manager->ProcessSomeEvents(&ev);
        best = std::min(best, double(cpuNanos() - start) / kDue);
    }
    for (VEQDTimerEvent *e : events)
        e->veqFree();
    manager->veqFree();
    return best;
}

#ifdef VEQ_HAVE_LIBEVENT
// libevent reads a coarse clock for its timers unless asked for a precise
// one (here the coarse one moves in steps of several milliseconds); veqdem
// keeps its tick to the millisecond. The timer parts run libevent both
// ways and compare with the precise one.
event_base *timerBase(bool precise) {
    event_config *config = event_config_new();
    if (precise)
        event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_base *base = event_base_new_with_config(config);
    event_config_free(config);
    return base;
}

double dueLibevent(bool spread, bool precise) {
    event_base *base = timerBase(precise);
    std::vector<long> intervals = dueIntervals(spread);
    std::vector<event *> events;
    long left = 0;
    auto callback = [](evutil_socket_t, short, void *l) { onDue(l); };
    for (size_t i = 0; i < intervals.size(); ++i)
        events.push_back(event_new(base, -1, 0, callback, &left));
    double best = 1e30;
    for (int round = 0; round < kDueRounds; ++round) {
        left = long(intervals.size());
        for (size_t i = 0; i < intervals.size(); ++i) {
            timeval tv{intervals[i] / 1000, (intervals[i] % 1000) * 1000};
            event_add(events[i], &tv);
        }
        if (!spread)
            std::this_thread::sleep_for(kBurstSettle);
        int64_t start = cpuNanos();
        while (left > 0)
            event_base_loop(base, EVLOOP_ONCE);
        best = std::min(best, double(cpuNanos() - start) / kDue);
    }
    for (event *e : events)
        event_free(e);
    event_base_free(base);
    return best;
}
#endif

// ---- Arming many timers ------------------------------------------------------
//
// kArmed timers armed one after another from the main thread, no loop
// running, with intervals spread over minutes so that none fires: the cost
// of one arm, nanoseconds (best of kArmRounds rounds, fresh events each).

constexpr int kArmed = 10000;
constexpr int kArmRounds = 20;

std::vector<long> armIntervals() {
    std::mt19937 random(91);
    std::vector<long> intervals;
    for (int i = 0; i < kArmed; ++i)
        intervals.push_back(60000 + long(random() % 600000));
    return intervals;
}

double armVeqdem() {
    Environment ev{};
    auto *manager = static_cast<VEQDEventMgr *>(VEQDEventMgrNewClass(3, 0)->veqNew());
    std::vector<long> intervals = armIntervals();
    auto callback = [](void *) {};
    double best = 1e30;
    for (int round = 0; round < kArmRounds; ++round) {
        std::vector<VEQDTimerEvent *> events;
        for (int i = 0; i < kArmed; ++i) {
            auto *e = static_cast<VEQDTimerEvent *>(VEQDTimerEventNewClass(3, 0)->veqNew());
            e->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(+callback), nullptr);
            events.push_back(e);
        }
        int64_t start = cpuNanos();
        for (int i = 0; i < kArmed; ++i)
            events[size_t(i)]->SetInterval(&ev, intervals[size_t(i)], TRUE);
        best = std::min(best, double(cpuNanos() - start) / kArmed);
        for (VEQDTimerEvent *e : events)
            e->veqFree();
    }
    manager->veqFree();
    return best;
}

#ifdef VEQ_HAVE_LIBEVENT
double armLibevent(bool precise) {
    event_base *base = timerBase(precise);
    std::vector<long> intervals = armIntervals();
    auto callback = [](evutil_socket_t, short, void *) {};
    double best = 1e30;
    for (int round = 0; round < kArmRounds; ++round) {
        std::vector<event *> events;
        for (int i = 0; i < kArmed; ++i)
            events.push_back(event_new(base, -1, 0, callback, nullptr));
        int64_t start = cpuNanos();
        for (int i = 0; i < kArmed; ++i) {
            long ms = intervals[size_t(i)];
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            event_add(events[size_t(i)], &tv);
        }
        best = std::min(best, double(cpuNanos() - start) / kArmed);
        for (event *e : events)
            event_free(e);
    }
    event_base_free(base);
    return best;
}
#endif

// ---- A raise from another thread ------------------------------------------
//
// The main thread raises, the loop's thread runs the callback, which takes
// the time; the main thread spins until then, so each raise goes alone,
// and lets the loop fall asleep again before the next.

constexpr int kRaises = 5000;
constexpr auto kRaiseGap = std::chrono::microseconds(200);

struct Crossing {
    std::atomic<int64_t> raisedAt{0};
    std::atomic<bool> arrived{false};
    std::vector<int64_t> samples;
};

void onRaised(Crossing *c) {
    c->samples.push_back(nowMicros() - c->raisedAt.load());
    c->arrived.store(true, std::memory_order_release);
}

// The figures of a set of samples: the largest in place of a rate.
Figures spreadOf(std::vector<int64_t> &samples) {
    Figures f = figures(samples, 1);
    f.rate = double(samples.back());
    return f;
}

template <class Raise> Figures raiseRounds(Crossing &crossing, Raise raise) {
    crossing.samples.reserve(kRaises);
    for (int i = 0; i < kRaises; ++i) {
        crossing.arrived.store(false);
        crossing.raisedAt.store(nowMicros());
        raise();
        while (!crossing.arrived.load(std::memory_order_acquire))
            std::this_thread::yield();
        std::this_thread::sleep_for(kRaiseGap);
    }
    return spreadOf(crossing.samples);
}

Figures raiseVeqdem() {
    Environment ev{};
    auto *manager = static_cast<VEQDEventMgr *>(VEQDEventMgrNewClass(3, 0)->veqNew());
    auto *user = static_cast<VEQDUserEvent *>(VEQDUserEventNewClass(3, 0)->veqNew());
    Crossing crossing;
    auto callback = [](void *c) { onRaised(static_cast<Crossing *>(c)); };
    user->RegisterHandlerFcn(&ev, reinterpret_cast<void *>(+callback), &crossing);
    manager->BecomeThreaded(&ev);
    Figures f = raiseRounds(crossing, [&] { user->Raise(&ev); });
    manager->BecomeUnthreaded(&ev);
    user->veqFree();
    manager->veqFree();
    return f;
}

#ifdef VEQ_HAVE_LIBEVENT
Figures raiseLibevent() {
    event_base *base = event_base_new();
    Crossing crossing;
    auto callback = [](evutil_socket_t, short, void *c) { onRaised(static_cast<Crossing *>(c)); };
    event *e = event_new(base, -1, EV_PERSIST, callback, &crossing);
    std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    Figures f = raiseRounds(crossing, [&] { event_active(e, EV_READ, 0); });
    event_base_loopbreak(base);
    loop.join();
    event_free(e);
    event_base_free(base);
    return f;
}
#endif

void row(const char *who, const Figures &f) {
    std::printf("  %-10s %9.0f %8.1f %8.1f\n", who, f.rate, f.p50, f.p99);
}

} // namespace

int main(int argc, char **argv) {
#ifdef VEQ_HAVE_LIBEVENT
    evthread_use_pthreads();
#endif
    // A part's name as the argument runs that part alone: raise, arm, echo, due.
    std::string only = argc > 1 ? argv[1] : "";
    auto runs = [&](const char *part) { return only.empty() || only == part; };
    // The raises are timed before and after the echo: a loop that watches
    // sockets waits on them and on its events in one call.
    auto raises = [](const char *when) {
        std::printf("\n%d raises from another thread, each to a sleeping loop, %s: raise to callback in "
                    "microseconds\n",
                    kRaises, when);
        std::printf("  %-10s %9s %8s %8s\n", "", "max", "p50", "p99");
        row("veqdem-thr", raiseVeqdem());
#ifdef VEQ_HAVE_LIBEVENT
        row("libev-thr", raiseLibevent());
#endif
    };
    if (runs("raise"))
        raises("no socket watched yet");

    if (runs("arm")) {
    std::printf("\n%d timers armed from the main thread: nanoseconds per arm (best of %d rounds)\n", kArmed,
                kArmRounds);
    double armed = armVeqdem();
    std::printf("  %-10s %9.0f\n", "veqdem", armed);
#ifdef VEQ_HAVE_LIBEVENT
    double armedPeer = armLibevent(true), armedCoarse = armLibevent(false);
    std::printf("  %-10s %9.0f\n  %-10s %9.0f   (its coarse clock)\n  ratio veqdem/libevent %.2f, coarse %.2f\n",
                "libevent", armedPeer, "libev-crs", armedCoarse, armed / armedPeer, armed / armedCoarse);
#endif
    }

    if (runs("echo")) {
    std::printf("\nloopback echo, %zu-byte messages, server and clients in one loop\n", kMessage);
    std::printf("  %-10s %9s %8s %8s   (best of 3 runs by rate)\n", "", "trips/s", "p50 us", "p99 us");
    for (int conns : {1, 16, 64, 256}) {
        long perConnection = std::max(200L, 100000L / conns);
        std::printf("%d connection%s, %ld round trips each\n", conns, conns == 1 ? "" : "s", perConnection);
        auto best = [&](Figures (*run)(int, long)) {
            Figures b;
            for (int i = 0; i < 3; ++i) {
                Figures f = run(conns, perConnection);
                if (f.rate > b.rate)
                    b = f;
            }
            return b;
        };
        Figures plain = best(echoVeqdem), threaded = best(echoVeqdemThreaded);
        row("veqdem", plain);
        row("veqdem-thr", threaded);
#ifdef VEQ_HAVE_LIBEVENT
        Figures peer = best(echoLibevent), peerThreaded = best(echoLibeventThreaded);
        row("libevent", peer);
        row("libev-thr", peerThreaded);
        // Time per round trip, ours over the peer's.
        std::printf("  ratio veqdem/libevent %.2f, threaded %.2f\n", peer.rate / plain.rate,
                    peerThreaded.rate / threaded.rate);
#endif
    }
    }
    if (runs("due")) {
    std::printf("\n%d due timers run by the loop on this thread: its CPU nanoseconds per fired timer "
                "(best of %d rounds)\n", kDue, kDueRounds);
    for (bool spread : {false, true}) {
        double ours = dueVeqdem(spread);
        std::printf("  %-6s %-10s %9.0f\n", spread ? "spread" : "burst", "veqdem", ours);
#ifdef VEQ_HAVE_LIBEVENT
        double peer = dueLibevent(spread, true), coarse = dueLibevent(spread, false);
        std::printf("  %-6s %-10s %9.0f\n  %-6s %-10s %9.0f   (its coarse clock)\n"
                    "  ratio veqdem/libevent %.2f, coarse %.2f\n",
                    spread ? "spread" : "burst", "libevent", peer, spread ? "spread" : "burst", "libev-crs", coarse,
                    ours / peer, ours / coarse);
#endif
    }
    }
    if (runs("raise"))
        raises("after the echo has watched sockets");
#ifndef VEQ_HAVE_LIBEVENT
    std::printf("\n(libevent not built in: run bench/events_bench.sh)\n");
#endif
    return 0;
}
