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

#include "veqdtrans.xh"

#include "veqd.h"
#include "veqdcomm.h"
#include "veqtc.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
constexpr unsigned long kSystemMinor = 40000;
constexpr long kSystemMessage = 343;
constexpr unsigned long kNoMutexMinor = 30018;
constexpr uint32_t kRegionReady = 0x6b706121;

// The shared region behind a keep-alive name.
struct Region {
    pthread_mutex_t mutex;
    pid_t owner;
    std::atomic<uint32_t> ready;
};

struct NamedMutex {
    Region *region = nullptr;
    int pidfd = -1;
};

void closeMutex(NamedMutex &m) {
    if (m.region != nullptr)
        munmap(m.region, sizeof(Region));
    if (m.pidfd >= 0)
        close(m.pidfd);
    m = NamedMutex{};
}

std::string shmName(const char *name) {
    return std::string("/") + name;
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

enum class Made { Created, Exists, Failed };

// Creates name owned by the calling thread. A region of ours whose owner is
// gone is taken over, so names that killed processes leave behind do not
// pile up.
Made createOwned(const char *name, NamedMutex &out, int &error) {
    std::string path = shmName(name);
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool fresh = fd >= 0;
    if (!fresh) {
        if (errno != EEXIST) {
            error = errno;
            return Made::Failed;
        }
        fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
            st.st_size != static_cast<off_t>(sizeof(Region))) {
            if (fd >= 0)
                close(fd);
            return Made::Exists;
        }
    } else if (ftruncate(fd, sizeof(Region)) != 0) {
        error = errno;
        close(fd);
        shm_unlink(path.c_str());
        return Made::Failed;
    }
    void *map = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        error = errno;
        if (fresh) {
            shm_unlink(path.c_str());
            return Made::Failed;
        }
        return Made::Exists;
    }
    auto *region = static_cast<Region *>(map);
    if (fresh) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&region->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        pthread_mutex_lock(&region->mutex);
    } else if (region->ready.load() != kRegionReady || !takeIfFree(region)) {
        munmap(map, sizeof(Region));
        return Made::Exists;
    }
    region->owner = getpid();
    region->ready.store(kRegionReady);
    out.region = region;
    return Made::Created;
}

// Opens the keep-alive mutex of a peer; false with errno set when there is
// none, or when it is not one of this user's.
bool openPeer(const char *name, NamedMutex &out) {
    std::string path = shmName(name);
    int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_size != static_cast<off_t>(sizeof(Region))) {
        close(fd);
        errno = EACCES;
        return false;
    }
    void *map = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return false;
    auto *region = static_cast<Region *>(map);
    if (region->ready.load() != kRegionReady) {
        munmap(map, sizeof(Region));
        errno = ENOENT;
        return false;
    }
    out.region = region;
    // A process never loses its own mutex while it runs, so it needs no
    // descriptor; a failed open only makes the wake-up slower.
    if (region->owner != getpid())
        out.pidfd = static_cast<int>(syscall(SYS_pidfd_open, region->owner, 0));
    return true;
}

struct Entry {
    NamedMutex mutex;
    char name[16] = {};
    int count = 0;
    VEQDTrans_Transport *transports[kMaxWatchers] = {};
};

// Events reset when they are waited on. ended stays signalled from the
// watcher's end until the next start.
struct Events {
    int ready = -1, pauseRequest = -1, resume = -1, pauseAck = -1, stop = -1, ended = -1;
    int *all[6] = {&ready, &pauseRequest, &resume, &pauseAck, &stop, &ended};
};

std::mutex gCountLock; // users, start and stop
std::mutex gTableLock; // the watch table and the own name
std::mutex gChangeLock; // one watch or unwatch at a time parks the watcher
long gUsers = 0;
Events gEvents;
NamedMutex gOwn;
char gOwnName[20] = "0";
pthread_t gWatcher;
std::atomic<bool> gHaveWatcherRunning{false};
std::atomic<pthread_t> gWatcherId{};
std::atomic<bool> gStarted{false};
std::atomic<long> gHandleCount{kFirstPeer};
Entry gTable[kMaxHandles]; // slots below kFirstPeer stay unused
std::atomic<keepaliveShutdownRoutine *> gShutdown{nullptr};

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

void drain(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

// The failures are reported in an Environment of their own: the callers
// see only the result.
void raiseSystem(const char *label, int error, long line) {
    Environment ev{};
    long number = error;
    veqdError(&ev, "INTERNAL", kSystemMinor + static_cast<unsigned long>(error), VEQD_COMPLETED_NO,
              VEQ_SourceUnit, line, 0, 0, kSystemMessage, 0, TC_string, &label, TC_long, &number, 0);
    veqdExceptionFree(&ev);
}

void raise(const char *name, unsigned long minor, long line) {
    Environment ev{};
    veqdError(&ev, name, minor, VEQD_COMPLETED_NO, VEQ_SourceUnit, line, 0, 0, 0);
    veqdExceptionFree(&ev);
}

bool makeEvents() {
    for (int *fd : gEvents.all) {
        // The waits block in poll, so reads happen only when a signal is there.
        if (*fd < 0 && (*fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            raiseSystem("CreateEvent - keepalive events", errno, __LINE__);
            return false;
        }
    }
    return true;
}

void closeEvents() {
    for (int *fd : gEvents.all) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Blocks until one of the descriptors is readable: its index, or -1.
int waitAny(const int *fds, int count, int timeoutMs) {
    pollfd p[2];
    for (int i = 0; i < count; ++i)
        p[i] = pollfd{fds[i], POLLIN, 0};
    for (;;) {
        int rc = poll(p, static_cast<nfds_t>(count), timeoutMs);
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

void removeSlot(int slot) {
    long count = gHandleCount.load();
    for (int i = slot; i + 1 < count; ++i)
        gTable[i] = gTable[i + 1];
    gTable[count - 1] = Entry{};
    gHandleCount.store(count - 1);
}

// The peer in slot has gone; taken says whether its mutex was just taken.
void peerLost(int slot, bool taken) {
    std::vector<VEQDTrans_Transport *> lost;
    {
        std::lock_guard<std::mutex> table(gTableLock);
        Entry &entry = gTable[slot];
        if (taken)
            pthread_mutex_unlock(&entry.mutex.region->mutex);
        closeMutex(entry.mutex);
        lost.assign(entry.transports, entry.transports + entry.count);
        removeSlot(slot);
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

unsigned ipcRandomId() {
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    return 100 + (static_cast<unsigned>(std::rand()) + static_cast<unsigned>(ticks)) % 4901;
}

void *finish(long code) {
    post(gEvents.ended);
    return reinterpret_cast<void *>(code);
}

void setOwn(const NamedMutex &own, const char *name) {
    std::lock_guard<std::mutex> table(gTableLock);
    gOwn = own;
    std::snprintf(gOwnName, sizeof gOwnName, "%s", name);
}

void *watcherThread(void *) {
    unsigned start = ipcRandomId();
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
    gStarted.store(made);
    setOwn(own, made ? name : "0");
    post(gEvents.ready);
    if (!made)
        return finish(-1);

    for (;;) {
        // The table changes only while this thread is parked below, so the
        // handles stay as they are during the wait.
        long count = gHandleCount.load();
        pollfd fds[kMaxHandles];
        int slots[kMaxHandles];
        nfds_t used = 0;
        fds[used++] = pollfd{gEvents.pauseRequest, POLLIN, 0};
        fds[used++] = pollfd{gEvents.stop, POLLIN, 0};
        for (int slot = kFirstPeer; slot < count; ++slot)
            if (gTable[slot].mutex.pidfd >= 0) {
                slots[used] = slot;
                fds[used++] = pollfd{gTable[slot].mutex.pidfd, POLLIN, 0};
            }
        int rc = poll(fds, used, count > kFirstPeer ? kPeerPollMs : -1);
        if (rc < 0 && errno != EINTR) {
            int error = errno;
            gStarted.store(false);
            return finish(error);
        }
        if (fds[0].revents != 0) {
            consume(gEvents.pauseRequest);
            post(gEvents.pauseAck);
            waitFor(gEvents.resume);
            continue;
        }
        if (fds[1].revents != 0) {
            consume(gEvents.stop);
            Region *region = own.region;
            pthread_mutex_unlock(&region->mutex);
            shm_unlink(shmName(name).c_str());
            setOwn(NamedMutex{}, "0");
            munmap(region, sizeof(Region));
            return finish(0);
        }
        // One lost peer per round: the slots move when it is removed.
        for (int slot = kFirstPeer; slot < count; ++slot) {
            if (takeIfFree(gTable[slot].mutex.region)) {
                peerLost(slot, true);
                break;
            }
        }
        if (gHandleCount.load() != count)
            continue;
        // An owner that has ended without its mutex coming free is gone all
        // the same.
        for (nfds_t i = 2; i < used; ++i) {
            if (fds[i].revents != 0) {
                peerLost(slots[i], false);
                break;
            }
        }
    }
}

// Keeps the watcher out of its wait while the table changes. On the
// watcher itself (a transport unwatching from its shutdown) there is
// nothing to wait for.
class Parked {
  public:
    Parked() {
        if (pthread_equal(gWatcherId.load(), pthread_self()) && gHaveWatcherRunning.load())
            return;
        lock_ = std::unique_lock<std::mutex>(gChangeLock);
        if (!gHaveWatcherRunning.load())
            return;
        post(gEvents.pauseRequest);
        const int fds[2] = {gEvents.pauseAck, gEvents.ended};
        if (waitAny(fds, 2, -1) != 0)
            return;
        consume(gEvents.pauseAck);
        parked_ = true;
    }
    ~Parked() {
        if (parked_)
            post(gEvents.resume);
    }
    Parked(const Parked &) = delete;
    Parked &operator=(const Parked &) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
    bool parked_ = false;
};

} // namespace

extern "C" {

long keepaliveStart(void) {
    std::lock_guard<std::mutex> count(gCountLock);
    // No watch may be between its check of the watcher and its pause
    // request while the events are drained.
    std::lock_guard<std::mutex> change(gChangeLock);
    if (gUsers > 0) {
        ++gUsers;
        return 0;
    }
    if (!makeEvents()) {
        closeEvents();
        return -3;
    }
    for (int *fd : gEvents.all)
        drain(*fd);
    {
        // Peers still watched from an earlier run are let go.
        std::lock_guard<std::mutex> table(gTableLock);
        for (Entry &entry : gTable)
            closeMutex(entry.mutex), entry = Entry{};
        gHandleCount.store(kFirstPeer);
    }
    gStarted.store(false);
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, watcherThread, nullptr);
    if (error != 0) {
        raiseSystem("CreateThread - keepalive_thread", error, __LINE__);
        closeEvents();
        return -1;
    }
    gWatcherId.store(thread);
    waitFor(gEvents.ready);
    if (!gStarted.load()) {
        pthread_join(thread, nullptr);
        raise("NO_MEMORY", kNoMutexMinor, __LINE__);
        closeEvents();
        return -2;
    }
    gWatcher = thread;
    gHaveWatcherRunning.store(true);
    gUsers = 1;
    return 0;
}

long keepaliveStop(void) {
    std::lock_guard<std::mutex> count(gCountLock);
    if (gUsers == 0 || --gUsers > 0)
        return 0;
    std::lock_guard<std::mutex> change(gChangeLock);
    post(gEvents.stop);
    if (waitAny(&gEvents.ended, 1, kStopWaitMs) == 0) {
        pthread_join(gWatcher, nullptr);
    } else {
        // A thread cannot be ended safely from outside; the one that hangs
        // (in a transport's shutdown) is left to finish on its own.
        pthread_detach(gWatcher);
    }
    gHaveWatcherRunning.store(false);
    gStarted.store(false);
    return 0;
}

long keepaliveWatch(const char *name, VEQDTrans_Transport *transport) {
    if (name == nullptr || std::strlen(name) >= sizeof Entry::name) {
        raiseSystem("OpenMutex", ENOENT, __LINE__);
        return -1;
    }
    Parked parked;
    long result = 0;
    {
        std::lock_guard<std::mutex> table(gTableLock);
        long count = gHandleCount.load();
        int slot = kFirstPeer;
        while (slot < count && std::strcmp(gTable[slot].name, name) != 0)
            ++slot;
        if (slot < count) {
            Entry &entry = gTable[slot];
            if (entry.count == kMaxWatchers) {
                raise("NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY, __LINE__);
                result = -1;
            } else {
                entry.transports[entry.count++] = transport;
            }
        } else if (count == kMaxHandles) {
            raise("NO_MEMORY", VEQDCOMM_MINOR_NO_MEMORY, __LINE__);
            result = -1;
        } else {
            Entry entry;
            if (!openPeer(name, entry.mutex)) {
                raiseSystem("OpenMutex", errno, __LINE__);
                result = -1;
            } else {
                std::snprintf(entry.name, sizeof entry.name, "%s", name);
                entry.transports[entry.count++] = transport;
                gTable[count] = entry;
                gHandleCount.store(count + 1);
            }
        }
    }
    return result;
}

long keepaliveUnwatch(const char *name, VEQDTrans_Transport *transport) {
    if (name == nullptr)
        return 0;
    Parked parked;
    {
        std::lock_guard<std::mutex> table(gTableLock);
        long count = gHandleCount.load();
        for (int slot = kFirstPeer; slot < count; ++slot) {
            Entry &entry = gTable[slot];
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
                removeSlot(slot);
            }
            break;
        }
    }
    return 0;
}

void keepaliveOwnName(char *out, size_t size) {
    std::lock_guard<std::mutex> table(gTableLock);
    std::snprintf(out, size, "%s", gOwnName);
}

long keepaliveHandleCount(void) {
    return gHandleCount.load();
}

void keepaliveSetShutdown(keepaliveShutdownRoutine *routine) {
    gShutdown.store(routine);
}

} // extern "C"
