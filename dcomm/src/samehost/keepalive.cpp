// The same-host keep-alive watcher. A process's keep-alive mutex is a
// robust process-shared mutex in a named shared region; the watcher thread
// holds it for as long as it runs, so the mutex becomes free (or abandoned,
// when the process is killed) exactly when the process stops watching or
// ends. Peers cannot be waited on through a file descriptor, so the thread
// polls its events together with a process descriptor of each peer's owner
// (which wakes it at once when the owner dies) and tries each peer's mutex
// after every wake, and at least every quarter second while it watches.
#define VEQ_SourceUnit "keepalive"
#include "keepalive.h"
#include "tipcregion.h"

#include "veqdtrans.xh"

#include "veqd.h"
#include "veqdcomm.h"
#include "veqtc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxHandles = 64;
constexpr int kFirstPeer = 2;
constexpr int kMaxWatchers = 10;
constexpr int kPeerPollMs = 250;
constexpr int kStopWaitMs = 60000;
constexpr uint32_t kRegionReady = 0x6b706121;

// The shared region behind a keep-alive name. The generation changes
// whenever a new process takes the name over from a killed one, so that a
// watcher that did not see the mutex come free still sees that its owner
// is another process now.
struct Region {
    pthread_mutex_t mutex;
    pid_t owner;
    std::atomic<uint32_t> ready;
    std::atomic<uint32_t> generation;
};

struct NamedMutex {
    Region *region = nullptr;
    int pidfd = -1;
    uint32_t generation = 0;
};

void closeMutex(NamedMutex &m) {
    if (m.region != nullptr)
        munmap(m.region, sizeof(Region));
    if (m.pidfd >= 0)
        close(m.pidfd);
    m = NamedMutex{};
}

// Takes the mutex when its owner has released or abandoned it.
bool takeIfFree(Region *region) {
    int rc = pthread_mutex_trylock(&region->mutex);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&region->mutex);
        return true;
    }
    return rc == 0;
}

// Maps this user's region of name; NULL with errno set when there is none,
// or when it is not one of ours.
Region *mapExisting(const char *name) {
    int fd = tipc::sharedOpen(name, O_RDWR);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_size != static_cast<off_t>(sizeof(Region))) {
        close(fd);
        errno = EACCES;
        return nullptr;
    }
    void *map = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return map != MAP_FAILED ? static_cast<Region *>(map) : nullptr;
}

// Takes the mutex of a finished region whose owner is gone; false when it
// is held, not finished, or already given up.
bool takeAbandoned(Region *region) {
    if (region->ready.load() != kRegionReady || !takeIfFree(region))
        return false;
    // Another process may have given the name up between the two looks.
    if (region->ready.load() == kRegionReady)
        return true;
    pthread_mutex_unlock(&region->mutex);
    return false;
}

enum class Made { Created, Exists, Failed };

// Creates name owned by the calling thread. A region of ours whose owner is
// gone is taken over, so names that killed processes leave behind do not
// pile up.
Made createOwned(const char *name, NamedMutex &out, int &error) {
    int fd = tipc::sharedOpen(name, O_RDWR | O_CREAT | O_EXCL);
    Region *region = nullptr;
    if (fd < 0) {
        if (errno != EEXIST) {
            error = errno;
            return Made::Failed;
        }
        region = mapExisting(name);
        if (region == nullptr)
            return Made::Exists;
        if (!takeAbandoned(region)) {
            munmap(region, sizeof(Region));
            return Made::Exists;
        }
    } else {
        void *map = MAP_FAILED;
        if (ftruncate(fd, sizeof(Region)) == 0)
            map = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            error = errno;
            close(fd);
            tipc::sharedUnlink(name);
            return Made::Failed;
        }
        close(fd);
        region = static_cast<Region *>(map);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&region->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        pthread_mutex_lock(&region->mutex);
    }
    region->generation.fetch_add(1);
    region->owner = getpid();
    region->ready.store(kRegionReady);
    out.region = region;
    return Made::Created;
}

// Removes the names that killed processes left and nobody took over. A
// name is given up while its mutex is held, so that nobody takes it over
// once it is gone.
void removeAbandoned() {
    std::string shared = tipc::sharedDirectory();
    DIR *dir = shared.empty() ? nullptr : opendir(shared.c_str());
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        unsigned id;
        char tail[8] = {};
        if (std::strlen(name) != 12 || std::sscanf(name, "kpa_%4x%7s", &id, tail) != 2 ||
            std::strcmp(tail, ".mtx") != 0)
            continue;
        Region *region = mapExisting(name);
        if (region == nullptr)
            continue;
        if (takeAbandoned(region)) {
            region->ready.store(0);
            tipc::sharedUnlink(name);
            pthread_mutex_unlock(&region->mutex);
        }
        munmap(region, sizeof(Region));
    }
    closedir(dir);
}

std::atomic<bool> gPidWake{true};

// Opens the keep-alive mutex of a peer; false with errno set when there is
// none, or when it is not one of this user's.
bool openPeer(const char *name, NamedMutex &out) {
    Region *region = mapExisting(name);
    if (region == nullptr)
        return false;
    if (region->ready.load() != kRegionReady) {
        munmap(region, sizeof(Region));
        errno = ENOENT;
        return false;
    }
    out.region = region;
    out.generation = region->generation.load();
    // A process never loses its own mutex while it runs, so it needs no
    // descriptor; a failed open only makes the wake-up slower.
    if (region->owner != getpid() && gPidWake.load())
        out.pidfd = static_cast<int>(syscall(SYS_pidfd_open, region->owner, 0));
    return true;
}

// The peer's owner has gone although its mutex is not free: another
// process took the name over.
bool takenOver(const NamedMutex &m) {
    return m.region->generation.load() != m.generation;
}

struct Entry {
    NamedMutex mutex;
    char name[16] = {};
    int count = 0;
    VEQDTrans_Transport *transports[kMaxWatchers] = {};
};

// Events reset when they are waited on. ended is signalled when the
// watcher ends and stays so.
struct Events {
    int ready = -1, pauseRequest = -1, resume = -1, pauseAck = -1, stop = -1, ended = -1;
    int *all[6] = {&ready, &pauseRequest, &resume, &pauseAck, &stop, &ended};
};

// One run of the watcher, from a start to the stop that ends it. Each run
// has state of its own: a watcher whose stop gave up waiting for it (it
// hangs in a transport's shutdown) runs on with its own events and table
// while a later start makes a new run, and frees its run when it ends.
struct Run {
    Events events;
    std::mutex tableLock; // the watch table and the own name
    char ownName[20] = "0";
    pthread_t thread{};
    std::atomic<bool> started{false};
    std::atomic<long> handleCount{kFirstPeer};
    Entry table[kMaxHandles]; // slots below kFirstPeer stay unused

    Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    ~Run() {
        for (Entry &entry : table)
            closeMutex(entry.mutex);
        for (int *fd : events.all)
            if (*fd >= 0)
                close(*fd);
    }
};

std::mutex gCountLock; // users, start and stop
std::mutex gChangeLock; // one watch or unwatch at a time parks the watcher
std::mutex gRunLock; // gRun itself
long gUsers = 0;
std::shared_ptr<Run> gRun; // the current run; none while stopped
std::atomic<keepaliveShutdownRoutine *> gShutdown{nullptr};
std::atomic<unsigned> gFirstId{0};
std::atomic<long> gStopWaitMs{kStopWaitMs};
thread_local Run *tWatcherRun = nullptr; // set on a watcher thread

std::shared_ptr<Run> currentRun() {
    std::lock_guard<std::mutex> lock(gRunLock);
    return gRun;
}

void post(int fd) {
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Waits until fd is signalled and resets it.
void consume(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// The failures are reported in an Environment of their own: the callers
// see only the result.
void raiseSystem(const char *label, int error, long line) {
    ScratchEnv dropped;
    tipc::failSystem(&dropped.ev, label, error, line);
}

void raise(const char *name, unsigned long minor, long line) {
    ScratchEnv dropped;
    dcomm::raise(&dropped.ev, name, minor, VEQ_SourceUnit, line);
}

bool makeEvents(Events &events) {
    for (int *fd : events.all) {
        // The waits block in poll, so reads happen only when a signal is there.
        if ((*fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            raiseSystem("CreateEvent - keepalive events", errno, __LINE__);
            return false;
        }
    }
    return true;
}

// Blocks until one of the descriptors is readable: its index, or -1.
int waitAny(const int *fds, int count, long timeoutMs) {
    pollfd p[2];
    for (int i = 0; i < count; ++i)
        p[i] = pollfd{fds[i], POLLIN, 0};
    for (;;) {
        int rc = poll(p, static_cast<nfds_t>(count), static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return -1;
        for (int i = 0; i < count; ++i)
            if (p[i].revents != 0)
                return i;
    }
}

void waitFor(int fd) {
    waitAny(&fd, 1, -1);
    consume(fd);
}

void removeSlot(Run &run, int slot) {
    long count = run.handleCount.load();
    for (int i = slot; i + 1 < count; ++i)
        run.table[i] = run.table[i + 1];
    run.table[count - 1] = Entry{};
    run.handleCount.store(count - 1);
}

// The peer in slot has gone; taken says whether its mutex was just taken.
void peerLost(Run &run, int slot, bool taken) {
    std::vector<VEQDTrans_Transport *> lost;
    {
        std::lock_guard<std::mutex> table(run.tableLock);
        Entry &entry = run.table[slot];
        if (taken)
            pthread_mutex_unlock(&entry.mutex.region->mutex);
        closeMutex(entry.mutex);
        lost.assign(entry.transports, entry.transports + entry.count);
        removeSlot(run, slot);
    }
    // Outside the lock, so that a transport may unwatch from its shutdown;
    // a transport cannot go away meanwhile, since an unwatch from another
    // thread first waits until this thread parks.
    for (VEQDTrans_Transport *transport : lost) {
        if (keepaliveShutdownRoutine *routine = gShutdown.load()) {
            routine(transport);
            continue;
        }
        Environment ev{};
        transport->shutdown(&ev);
        veqdExceptionFree(&ev);
    }
}

// Where the search for a free name starts: the same-host transport's
// random id, unless the tests name one.
unsigned firstId() {
    unsigned first = gFirstId.load();
    return first != 0 ? first : ipcRandomId();
}

void setOwnName(Run &run, const char *name) {
    std::lock_guard<std::mutex> table(run.tableLock);
    std::snprintf(run.ownName, sizeof run.ownName, "%s", name);
}

void *watch(Run &run) {
    unsigned start = firstId();
    NamedMutex own;
    char name[20];
    bool made = false;
    for (unsigned i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "kpa_%04x.mtx", start + i);
        int error = 0;
        Made result = createOwned(name, own, error);
        if (result == Made::Created) {
            made = true;
            break;
        }
        if (result == Made::Failed) {
            raiseSystem("CreateMutex - keepalive_mutex", error, __LINE__);
            break;
        }
    }
    run.started.store(made);
    setOwnName(run, made ? name : "0");
    post(run.events.ready);
    if (!made)
        return reinterpret_cast<void *>(-1L);

    for (;;) {
        // The table changes only while this thread is parked below, so the
        // handles stay as they are during the wait.
        long count = run.handleCount.load();
        pollfd fds[kMaxHandles];
        int slots[kMaxHandles];
        nfds_t used = 0;
        fds[used++] = pollfd{run.events.pauseRequest, POLLIN, 0};
        fds[used++] = pollfd{run.events.stop, POLLIN, 0};
        for (int slot = kFirstPeer; slot < count; ++slot)
            if (run.table[slot].mutex.pidfd >= 0) {
                slots[used] = slot;
                fds[used++] = pollfd{run.table[slot].mutex.pidfd, POLLIN, 0};
            }
        int rc = poll(fds, used, count > kFirstPeer ? kPeerPollMs : -1);
        if (rc < 0 && errno != EINTR) {
            int error = errno;
            run.started.store(false);
            return reinterpret_cast<void *>(static_cast<intptr_t>(error));
        }
        if (fds[0].revents != 0) {
            consume(run.events.pauseRequest);
            post(run.events.pauseAck);
            waitFor(run.events.resume);
            continue;
        }
        if (fds[1].revents != 0) {
            consume(run.events.stop);
            own.region->ready.store(0);
            tipc::sharedUnlink(name);
            pthread_mutex_unlock(&own.region->mutex);
            setOwnName(run, "0");
            closeMutex(own);
            return nullptr;
        }
        // One lost peer per round: the slots move when it is removed.
        bool lost = false;
        for (int slot = kFirstPeer; slot < count && !lost; ++slot) {
            NamedMutex &peer = run.table[slot].mutex;
            if (takeIfFree(peer.region)) {
                peerLost(run, slot, true);
                lost = true;
            } else if (takenOver(peer)) {
                peerLost(run, slot, false);
                lost = true;
            }
        }
        if (lost)
            continue;
        // An owner that has ended without its mutex coming free is gone all
        // the same.
        for (nfds_t i = 2; i < used; ++i) {
            if (fds[i].revents != 0) {
                peerLost(run, slots[i], false);
                break;
            }
        }
    }
}

void *watcherThread(void *arg) {
    // The thread keeps its run alive until it ends, also after a stop that
    // stopped waiting for it.
    std::unique_ptr<std::shared_ptr<Run>> hold(static_cast<std::shared_ptr<Run> *>(arg));
    std::shared_ptr<Run> run = *hold;
    hold.reset();
    tWatcherRun = run.get();
    void *code = watch(*run);
    tWatcherRun = nullptr;
    post(run->events.ended);
    return code;
}

// Keeps the watcher of run out of its wait while its table changes. On a
// watcher itself (a transport unwatching from its shutdown) there is
// nothing to wait for, and the table is that watcher's own.
class Parked {
  public:
    Parked() {
        if (tWatcherRun != nullptr) {
            run_ = tWatcherRun;
            return;
        }
        lock_ = std::unique_lock<std::mutex>(gChangeLock);
        hold_ = currentRun();
        run_ = hold_.get();
        if (run_ == nullptr)
            return;
        post(run_->events.pauseRequest);
        const int fds[2] = {run_->events.pauseAck, run_->events.ended};
        if (waitAny(fds, 2, -1) != 0)
            return;
        consume(run_->events.pauseAck);
        parked_ = true;
    }
    ~Parked() {
        if (parked_)
            post(run_->events.resume);
    }
    Parked(const Parked &) = delete;
    Parked &operator=(const Parked &) = delete;
    // The run whose table may change; none while the watcher is stopped.
    Run *run() const { return run_; }

  private:
    std::unique_lock<std::mutex> lock_;
    std::shared_ptr<Run> hold_;
    Run *run_ = nullptr;
    bool parked_ = false;
};

} // namespace

extern "C" {

long keepaliveStart(void) {
    std::lock_guard<std::mutex> count(gCountLock);
    if (gUsers > 0) {
        ++gUsers;
        return 0;
    }
    removeAbandoned();
    auto run = std::make_shared<Run>();
    if (!makeEvents(run->events))
        return -3;
    pthread_t thread;
    auto *arg = new std::shared_ptr<Run>(run);
    int error = pthread_create(&thread, nullptr, watcherThread, arg);
    if (error != 0) {
        delete arg;
        raiseSystem("CreateThread - keepalive_thread", error, __LINE__);
        return -1;
    }
    run->thread = thread;
    waitFor(run->events.ready);
    if (!run->started.load()) {
        pthread_join(thread, nullptr);
        raise("NO_MEMORY", kNoMutex, __LINE__);
        return -2;
    }
    {
        std::lock_guard<std::mutex> lock(gRunLock);
        gRun = run;
    }
    gUsers = 1;
    return 0;
}

long keepaliveStop(void) {
    std::lock_guard<std::mutex> count(gCountLock);
    if (gUsers == 0 || --gUsers > 0)
        return 0;
    std::shared_ptr<Run> run;
    {
        // No watch is under way on the run once it is no longer current.
        std::lock_guard<std::mutex> change(gChangeLock);
        std::lock_guard<std::mutex> lock(gRunLock);
        run = std::move(gRun);
    }
    post(run->events.stop);
    if (waitAny(&run->events.ended, 1, gStopWaitMs.load()) == 0) {
        pthread_join(run->thread, nullptr);
    } else {
        // A thread cannot be ended safely from outside; the one that hangs
        // (in a transport's shutdown) is left to finish on its own, with
        // its own run.
        pthread_detach(run->thread);
    }
    return 0;
}

long keepaliveWatch(const char *name, VEQDTrans_Transport *transport) {
    if (name == nullptr || std::strlen(name) >= sizeof Entry::name) {
        raiseSystem("OpenMutex", ENOENT, __LINE__);
        return -1;
    }
    Parked parked;
    Run *run = parked.run();
    if (run == nullptr) {
        // Nobody would see the peer go.
        raiseSystem("OpenMutex", ESRCH, __LINE__);
        return -1;
    }
    std::lock_guard<std::mutex> table(run->tableLock);
    long count = run->handleCount.load();
    int slot = kFirstPeer;
    while (slot < count && std::strcmp(run->table[slot].name, name) != 0)
        ++slot;
    if (slot < count) {
        Entry &entry = run->table[slot];
        if (entry.count == kMaxWatchers) {
            raise("NO_MEMORY", kNoMemory, __LINE__);
            return -1;
        }
        entry.transports[entry.count++] = transport;
        return 0;
    }
    if (count == kMaxHandles) {
        raise("NO_MEMORY", kNoMemory, __LINE__);
        return -1;
    }
    Entry entry;
    if (!openPeer(name, entry.mutex)) {
        raiseSystem("OpenMutex", errno, __LINE__);
        return -1;
    }
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.transports[entry.count++] = transport;
    run->table[count] = entry;
    run->handleCount.store(count + 1);
    return 0;
}

long keepaliveUnwatch(const char *name, VEQDTrans_Transport *transport) {
    if (name == nullptr)
        return 0;
    Parked parked;
    Run *run = parked.run();
    if (run == nullptr)
        return 0;
    std::lock_guard<std::mutex> table(run->tableLock);
    long count = run->handleCount.load();
    for (int slot = kFirstPeer; slot < count; ++slot) {
        Entry &entry = run->table[slot];
        if (std::strcmp(entry.name, name) != 0)
            continue;
        for (int i = 0; i < entry.count; ++i) {
            if (entry.transports[i] != transport)
                continue;
            std::memmove(&entry.transports[i], &entry.transports[i + 1],
                         sizeof transport * static_cast<size_t>(entry.count - i - 1));
            entry.transports[--entry.count] = nullptr;
            break;
        }
        if (entry.count == 0) {
            closeMutex(entry.mutex);
            removeSlot(*run, slot);
        }
        break;
    }
    return 0;
}

void keepaliveOwnName(char *out, size_t size) {
    std::shared_ptr<Run> run = currentRun();
    if (run == nullptr) {
        std::snprintf(out, size, "0");
        return;
    }
    std::lock_guard<std::mutex> table(run->tableLock);
    std::snprintf(out, size, "%s", run->ownName);
}

long keepaliveHandleCount(void) {
    std::shared_ptr<Run> run = currentRun();
    return run == nullptr ? kFirstPeer : run->handleCount.load();
}

void keepaliveSetShutdown(keepaliveShutdownRoutine *routine) {
    gShutdown.store(routine);
}

void keepaliveSetFirstId(unsigned id) {
    gFirstId.store(id);
}

void keepaliveSetPidWake(int on) {
    gPidWake.store(on != 0);
}

void keepaliveSetStopWait(long ms) {
    gStopWaitMs.store(ms > 0 ? ms : kStopWaitMs);
}

} // extern "C"
