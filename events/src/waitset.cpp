// The wait set: one epoll instance in which the loop waits on its internal
// events, its registered handles and its listed sockets in one call, kept
// in step with the wait table and the socket lists by what each descriptor
// is watched for. A cycle's cost does not grow with the number of idle
// sockets: the set reports only what is ready.
//
// A forked child gets a set of its own before it uses the engine: the
// parent's epoll instance is shared with the child, whose changes would
// otherwise reach the parent's waits.
#include "enginestate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veqdem {

namespace {

// The socket lists' readiness as the sockets library's select gives it.
constexpr uint32_t kListEvents[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};

// Room for watches grows in steps, so that many sockets cost few moves.
constexpr size_t kFirstWatches = 64;

void markStale() {
    engine.waitSetStale = true;
}

const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, markStale);

uint32_t wantedOf(const FdWatch &w) {
    uint32_t wanted = 0;
    for (int i = 0; i < 3; ++i)
        if (w.records[i] != nullptr)
            wanted |= kListEvents[i];
    if (w.handle || w.internal)
        wanted |= EPOLLIN;
    return wanted;
}

// The set's answer for a descriptor that cannot be watched: a refusal for
// a set out of memory or watches, 0 for one that is no pollable
// descriptor (closed, say), which then stays out of the set, never ready.
int refusalOf(int error) {
    if (error == ENOMEM)
        return emRefusedNoMemory;
    if (error == ENOSPC)
        return emRefusedNoLoop;
    return 0;
}

// Adds, changes or takes out fd. A descriptor that was closed and whose
// number came back is not the one in the set: a change becomes an addition.
int control(int fd, uint32_t from, uint32_t to) {
    epoll_event e{};
    e.events = to;
    e.data.fd = fd;
    if (to == 0) {
        ::epoll_ctl(engine.waitSet, EPOLL_CTL_DEL, fd, &e);
        return 0;
    }
    int op = from == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(engine.waitSet, op, fd, &e) == 0)
        return 0;
    if (op == EPOLL_CTL_MOD && errno == ENOENT && ::epoll_ctl(engine.waitSet, EPOLL_CTL_ADD, fd, &e) == 0)
        return 0;
    if (op == EPOLL_CTL_ADD && errno == EEXIST && ::epoll_ctl(engine.waitSet, EPOLL_CTL_MOD, fd, &e) == 0)
        return 0;
    return -1;
}

// The child's own set and internal events, with every watched descriptor
// in it again; the parent's stay the parent's.
void rebuild() {
    engine.waitSetStale = false;
    int fresh = ::epoll_create1(EPOLL_CLOEXEC);
    if (fresh < 0)
        return;
    ::close(engine.waitSet);
    engine.waitSet = fresh;
    engine.handles[emWaitSetPosition] = fresh;
    for (int i : {emWakePosition, emHandOffPosition, emQuitPosition}) {
        emHandle old = engine.handles[i];
        emHandle made = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (made < 0)
            continue;
        if (FdWatch *w = watchFor(old, false))
            w->internal = false;
        ::close(old);
        engine.handles[i] = made;
        if (i == emWakePosition)
            engine.entries[i].handle = made;
        FdWatch *w = watchFor(made, true);
        if (w != nullptr) {
            *w = FdWatch{};
            w->internal = true;
        }
    }
    engine.watched = 0;
    for (size_t fd = 0; fd < engine.watches.size(); ++fd) {
        FdWatch &w = engine.watches[fd];
        uint32_t wanted = wantedOf(w);
        w.events = wanted != 0 && control(int(fd), 0, wanted) == 0 ? wanted : 0;
        engine.watched += w.events != 0 ? 1 : 0;
    }
}

void inStep() {
    if (engine.waitSetStale)
        rebuild();
}

// The wait on the set to the nanosecond, so that a loop waiting for a
// timer wakes when its tick has passed, neither early (to spin) nor a
// millisecond late; a host without that wait rounds up to milliseconds.
int blockOn(int set, epoll_event *reports, int room, int64_t limit) {
    static std::atomic<bool> precise{true};
    if (limit < 0)
        return ::epoll_wait(set, reports, room, -1);
    if (precise.load(std::memory_order_relaxed)) {
        timespec span{time_t(limit / 1000000000), long(limit % 1000000000)};
        int count = ::epoll_pwait2(set, reports, room, &span, nullptr);
        if (count >= 0 || errno != ENOSYS)
            return count;
        precise.store(false, std::memory_order_relaxed);
    }
    int64_t ms = (limit + 999999) / 1000000;
    return ::epoll_wait(set, reports, room, ms > INT_MAX ? INT_MAX : int(ms));
}

// How soon after a wait began its event must have come for the next wait
// to look before it sleeps, and how long it looks then. A host whose idle
// processors sleep takes tens of microseconds to wake one for a thread
// that an event made ready, a delay that every hand-off of a remote call
// pays (the request to the server's loop, the reply to the client's, the
// reply on to its caller) and that leaves both processors idle between
// them; a loop that keeps looking, giving the processor to any thread that
// wants it, keeps its processor awake while events follow each other
// closely. A loop whose events come further apart than this sleeps at
// once, so an idle process spends nothing on it.
constexpr int64_t kLookAheadNs = 60000;

// The wait on the set, after looking for up to kLookAheadNs when the last
// wait of this thread ended within that time: events that came close
// together are likely to go on doing so.
int waitOn(int set, epoll_event *reports, int room, int64_t limit) {
    thread_local bool lookFirst = false;
    if (limit == 0)
        return blockOn(set, reports, room, 0);
    auto start = int64_t(monotonicNanos());
    if (lookFirst) {
        int64_t until = start + (limit >= 0 && limit < kLookAheadNs ? limit : kLookAheadNs);
        do {
            int count = ::epoll_wait(set, reports, room, 0);
            if (count != 0)
                return count;
            sched_yield();
        } while (int64_t(monotonicNanos()) < until);
    }
    int64_t spent = int64_t(monotonicNanos()) - start;
    int count = blockOn(set, reports, room, limit < 0 ? limit : std::max<int64_t>(0, limit - spent));
    lookFirst = int64_t(monotonicNanos()) - start < kLookAheadNs;
    return count;
}

void drain(int event) {
    uint64_t value;
    while (::read(event, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// What is not kept for want of memory the next wait reports again.
void keep(Dispatch &found, FdWatch *watch, uint32_t events) {
    try {
        found.sockets.push_back(ReadySocket{watch, events});
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

// The set is made with the internal events; it is the handle at position
// 1 of the table.
bool openWaitSet() {
    engine.watches.clear();
    engine.watched = 0;
    engine.waitSetStale = false;
    if (engine.waitSet < 0)
        return false;
    for (int i : {emWakePosition, emHandOffPosition, emQuitPosition}) {
        FdWatch *w = watchFor(engine.handles[i], true);
        if (w == nullptr)
            return false;
        w->internal = true;
        if (applyWatch(engine.handles[i]) != 0 || w->events == 0)
            return false;
    }
    return true;
}

void closeWaitSet() {
    if (engine.waitSet >= 0)
        ::close(engine.waitSet);
    engine.waitSet = -1;
    engine.watches.clear();
    engine.watches.shrink_to_fit();
    engine.watched = 0;
    engine.reported.clear();
    engine.reported.shrink_to_fit();
}

FdWatch *watchFor(long fd, bool make) {
    if (fd < 0 || fd >= INT_MAX)
        return nullptr;
    size_t at = size_t(fd);
    if (at < engine.watches.size())
        return &engine.watches[at];
    if (!make)
        return nullptr;
    try {
        engine.watches.resize(std::max({at + 1, kFirstWatches, 2 * engine.watches.size()}));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return &engine.watches[at];
}

int applyWatch(int fd) {
    inStep();
    FdWatch &w = engine.watches[size_t(fd)];
    uint32_t wanted = wantedOf(w);
    // Asked again even when unchanged: the number may name a descriptor
    // that came back after its owner closed the one the set knew.
    if (wanted == w.events && wanted == 0)
        return 0;
    if (control(fd, w.events, wanted) != 0) {
        int refusal = refusalOf(errno);
        if (refusal != 0)
            return refusal;
        wanted = 0;
    }
    if ((w.events == 0) != (wanted == 0))
        engine.watched += wanted != 0 ? 1 : size_t(-1);
    w.events = wanted;
    return 0;
}

int waitForReports(int64_t limit, Dispatch &found) {
    inStep();
    found.sockets.clear();
    // Room for every descriptor of the set, so that one wait reports all
    // that are ready; a wait with less room reports the rest next time.
    if (engine.reported.size() < engine.watched + 1) {
        try {
            engine.reported.resize(engine.watched + 1 + engine.watched / 2);
        } catch (const std::bad_alloc &) {
        }
    }
    if (engine.reported.empty())
        return -1;
    int set = engine.waitSet;
    epoll_event *reports = engine.reported.data();
    int room = int(std::min(engine.reported.size(), size_t(INT_MAX)));
    // Waiting is announced before the lock goes: a borrower that takes the
    // lock then writes its signal, which either the look at the flags
    // below or the wait itself sees.
    engine.waiting.store(true);
    uintptr_t me = engine.engineLock.holder();
    unsigned holds = engine.engineLock.releaseAll();
    int count = 0;
    if (lowestEventSet() < 0)
        count = waitOn(set, reports, room, limit);
    engine.waiting.store(false);
    reacquireForLoop(holds, me);
    if (count < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        int fd = reports[i].data.fd;
        if (size_t(fd) >= engine.watches.size())
            continue;
        const FdWatch &w = engine.watches[size_t(fd)];
        if (w.internal)
            drain(fd);
        else if (w.records[0] != nullptr || w.records[1] != nullptr || w.records[2] != nullptr)
            keep(found, &engine.watches[size_t(fd)], reports[i].events);
    }
    return count;
}

int readyHandleNow() {
    int n = engine.count - emFirstRegistration;
    if (n <= 0)
        return -1;
    pollfd fds[emTableSize];
    for (int i = 0; i < n; ++i)
        fds[i] = pollfd{engine.handles[emFirstRegistration + i], POLLIN, 0};
    if (::poll(fds, nfds_t(n), 0) <= 0)
        return -1;
    for (int i = 0; i < n; ++i)
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            return emFirstRegistration + i;
    return -1;
}

} // namespace veqdem
