// The idle mode: a listener, idle connections and one far timer in the
// loop for a few seconds, run by the main thread or, threaded, by the
// dispatcher while the main thread sleeps, with the CPU time that cost,
// and a census of the process's sockets.
#include "demo.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace emdemo {

namespace {

// The inodes of the process's sockets.
std::set<std::string> socketInodes() {
    std::set<std::string> inodes;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return inodes;
    while (dirent *entry = readdir(dir)) {
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string link(target, size_t(n));
        if (link.rfind("socket:[", 0) == 0)
            inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
    return inodes;
}

// How many of inodes a table of /proc/net lists, its inode in column.
// The host's table is read a page at a time while other processes' sockets
// come and go, so a line may be read twice: each inode counts once.
int listedIn(const char *table, size_t column, const std::set<std::string> &inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    std::set<std::string> listed;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (size_t i = 0; i <= column && fields >> field; ++i) {
        }
        if (inodes.count(field) != 0)
            listed.insert(field);
    }
    return int(listed.size());
}

struct Idle {
    Net *net;
    long listener;
    std::vector<Owned<VEQDSocketEvent>> events;
    std::vector<long> sockets;
    long accepted = 0;
    // Unthreaded the main thread runs the loop until stop; threaded it
    // sleeps on ended.
    bool stop = false;
    Owned<VEQDWaitpoint> ended = make<VEQDWaitpoint>(_VEQDWaitpoint);
};

void onReadable(void *argument) {
    auto *idle = static_cast<Idle *>(argument);
    (void)idle;
    fail("an idle connection became readable");
}

void watch(Idle *idle, long socket) {
    idle->sockets.push_back(socket);
    idle->events.push_back(make<VEQDSocketEvent>(_VEQDSocketEvent));
    idle->events.back()->SetSocketAffinity(&idle->net->ev, idle->net->sockets.get(), socket, kReadAffinity);
    idle->events.back()->RegisterHandlerFcn(&idle->net->ev, callback(onReadable), idle);
}

void onAcceptable(void *argument) {
    auto *idle = static_cast<Idle *>(argument);
    for (long s; (s = idle->net->accept(idle->listener)) >= 0;) {
        watch(idle, s);
        ++idle->accepted;
    }
}

void onFarTimer(void *) {
    fail("the far timer fired");
}

void onStop(void *argument) {
    auto *idle = static_cast<Idle *>(argument);
    idle->stop = true;
    Environment ev{};
    idle->ended->Raise(&ev);
}

} // namespace

int idleMode(const Options &options) {
    long seconds = options.number("seconds", 5);
    long connections = options.number("conns", 10);
    std::string mode = options.text("mode", "unthreaded");
    if (mode != "unthreaded" && mode != "threaded")
        fail("--mode is threaded or unthreaded, not \"" + mode + "\"");
    bool threaded = mode == "threaded";
    Net net;
    auto manager = make<VEQDEventMgr>(_VEQDEventMgr);
    Idle idle{&net, -1, {}, {}};
    unsigned short port = 0;
    idle.listener = net.listenLoopback(0, &port);
    if (idle.listener < 0)
        fail("cannot listen on the loopback address");
    auto listenEvent = make<VEQDSocketEvent>(_VEQDSocketEvent);
    listenEvent->SetSocketAffinity(&net.ev, net.sockets.get(), idle.listener, kReadAffinity);
    listenEvent->RegisterHandlerFcn(&net.ev, callback(onAcceptable), &idle);
    for (long i = 0; i < connections; ++i) {
        long s = net.connectLoopback(port);
        if (s < 0)
            fail("cannot connect");
        watch(&idle, s);
    }
    while (idle.accepted < connections)
        cycle(manager.get(), &net.ev);

    auto far = make<VEQDTimerEvent>(_VEQDTimerEvent);
    far->RegisterHandlerFcn(&net.ev, callback(onFarTimer), nullptr);
    far->SetInterval(&net.ev, 3600L * 1000, TRUE);
    auto end = make<VEQDTimerEvent>(_VEQDTimerEvent);
    end->RegisterHandlerFcn(&net.ev, callback(onStop), &idle);
    if (threaded) {
        manager->BecomeThreaded(&net.ev);
        if (net.ev._major != NO_EXCEPTION)
            fail("cannot switch to threaded operation");
    }
    double user0, system0, user1, system1;
    cpuTimes(&user0, &system0);
    int64_t start = nowMicros();
    end->SetInterval(&net.ev, seconds * 1000, TRUE);
    if (net.ev._major != NO_EXCEPTION)
        fail("the loop refused a registration");
    long cycles = 0;
    if (threaded) {
        idle.ended->Wait(&net.ev);
    } else {
        while (!idle.stop) {
            cycle(manager.get(), &net.ev);
            ++cycles;
        }
    }
    cpuTimes(&user1, &system1);
    double elapsed = double(nowMicros() - start) / 1e6;
    if (threaded)
        manager->BecomeUnthreaded(&net.ev);

    std::set<std::string> inodes = socketInodes();
    int tcp = listedIn("/proc/net/tcp", 9, inodes) + listedIn("/proc/net/tcp6", 9, inodes);
    int udp = listedIn("/proc/net/udp", 9, inodes) + listedIn("/proc/net/udp6", 9, inodes);
    int local = listedIn("/proc/net/unix", 6, inodes);
    std::printf("idle (%s): %.2f s with a listener, %ld idle connections and a far timer: %ld cycles on the "
                "main thread, cpu user %.3f s, system %.3f s\n",
                mode.c_str(), elapsed, connections, cycles, user1 - user0, system1 - system0);
    std::printf("sockets: tcp %d, udp %d, local %d\n", tcp, udp, local);

    far.reset();
    end.reset();
    listenEvent.reset();
    idle.events.clear();
    for (long s : idle.sockets)
        net.close(s);
    net.close(idle.listener);
    return 0;
}

} // namespace emdemo
