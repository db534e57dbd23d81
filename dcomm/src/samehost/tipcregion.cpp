// The same-host transport's named objects and shared region: mailslots in
// the per-user run directory, shared memory with its creator's lock, the
// region's control block, its page pool (first fit) and the overflow
// mappings that carry messages too large for the pool.
//
// The two processes of a connection change the page and overflow tables
// under one robust process-shared mutex that lives in the control block;
// each takes it inside the buffer mutex of its own resource. A process
// that dies holding it leaves it to the next taker, who marks it
// consistent: the tables then hold at worst pages or entries of a dead
// writer, which the connection's end frees with the region.
#define VEQ_SourceUnit "tipcregion"
#include "tipc.h"

#include "veqtc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace tipc;

std::atomic<ipcClockRoutine *> gClock{nullptr};

// The creator of a shared object holds a read lock on its first byte for
// as long as it keeps the object's descriptor.
struct flock firstByte(short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

bool lockCreator(int fd) {
    struct flock range = firstByte(F_RDLCK);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool heldByAnyone(int fd) {
    struct flock range = firstByte(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &range) < 0)
        return true;
    return range.l_type != F_UNLCK;
}

// A shared object of ours that no process holds: its creator died. With
// sizedOnly, one still empty is not: its creator locks it before it gives
// it its size, so it may be being made now.
bool abandonedShared(const std::string &name, bool sizedOnly = false) {
    int fd = sharedOpen(name.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    bool abandoned = ours && (!sizedOnly || st.st_size > 0) && !heldByAnyone(fd);
    close(fd);
    return abandoned;
}

// A datagram socket and the address of the mailslot at path; -1 with
// errno when there is no run directory or the path does not fit.
int datagramSocket(const std::string &path, sockaddr_un *address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        errno = path.empty() ? EACCES : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// A mailslot whose socket refuses sends belongs to a process that has
// gone.
bool staleMailslot(const std::string &path) {
    int fd = openMailslot(path);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ECONNREFUSED;
}

bool hasForm(const char *name, const char *prefix, const char *suffix) {
    size_t length = std::strlen(name);
    return length == 12 && std::strncmp(name, prefix, 4) == 0 && std::strcmp(name + 8, suffix) == 0;
}

// Both mutexes of the tables: this end's buffer mutex, then the region's.
class TableLock {
  public:
    explicit TableLock(IPCResource *r) : r_(r) {
        r_->bufferMutex.lock();
        auto *m = reinterpret_cast<pthread_mutex_t *>(r_->region + kRegionMutex);
        if (pthread_mutex_lock(m) == EOWNERDEAD)
            pthread_mutex_consistent(m);
    }
    ~TableLock() {
        pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(r_->region + kRegionMutex));
        r_->bufferMutex.unlock();
    }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

  private:
    IPCResource *r_;
};

void formatControlBlock(octet *region) {
    std::memset(region, 0, kControlSize);
    for (long i = 0; i < kEntries; ++i) {
        octet *e = region + kOverflowTable + kEntrySize * i;
        std::strcpy(reinterpret_cast<char *>(e), "0");
        setField32(e + kEntryNext, i + 1 < kEntries ? static_cast<int32_t>(i + 1) : -1);
        setField32(e + kEntryPrevious, i > 0 ? static_cast<int32_t>(i - 1) : -1);
    }
    setField32(region + kClientList, -1);
    setField32(region + kServerList, -1);
    setField32(region + kFreeList, 0);
    std::strcpy(reinterpret_cast<char *>(region + kClientName), "0");
    std::strcpy(reinterpret_cast<char *>(region + kServerName), "0");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t *>(region + kRegionMutex), &attr);
    pthread_mutexattr_destroy(&attr);
}

// Entry lists are chained through next and previous; head is the offset of
// the list's first-entry field.
void unlinkEntry(IPCResource *r, size_t head, long entry) {
    octet *e = entryAt(r, entry);
    int32_t next = field32(e + kEntryNext);
    int32_t previous = field32(e + kEntryPrevious);
    if (previous >= 0 && previous < kEntries)
        setField32(entryAt(r, previous) + kEntryNext, next);
    else
        setField32(r->region + head, next);
    if (next >= 0 && next < kEntries)
        setField32(entryAt(r, next) + kEntryPrevious, previous);
}

void pushEntry(IPCResource *r, size_t head, long entry) {
    octet *e = entryAt(r, entry);
    int32_t first = field32(r->region + head);
    setField32(e + kEntryNext, first);
    setField32(e + kEntryPrevious, -1);
    if (first >= 0 && first < kEntries)
        setField32(entryAt(r, first) + kEntryPrevious, static_cast<int32_t>(entry));
    setField32(r->region + head, static_cast<int32_t>(entry));
}

// Drops this end's mapping of an entry: view, handle and name. Under the
// table lock.
void closeEntry(IPCResource *r, long entry) {
    OverflowHandle &h = r->handles[entry];
    if (h.view != nullptr)
        munmap(h.view, h.size);
    if (h.fd >= 0)
        close(h.fd);
    h = OverflowHandle{};
    octet *e = entryAt(r, entry);
    if (entryNamed(r, entry) && std::strcmp(reinterpret_cast<char *>(e), "0") != 0)
        sharedUnlink(reinterpret_cast<char *>(e));
    std::memset(e, 0, kEntryNext);
    std::strcpy(reinterpret_cast<char *>(e), "0");
}

void moveToFree(IPCResource *r, long entry) {
    closeEntry(r, entry);
    unlinkEntry(r, ownList(r), entry);
    pushEntry(r, kFreeList, entry);
}

// A new mapping of size bytes under a free "alt_" name: its descriptor
// and name, or -1 with the failure in ev.
int createOverflow(Environment *ev, size_t size, char name[kNameRoom]) {
    unsigned start = ipcRandomId();
    for (int i = 0; i < kIdTries; ++i) {
        unsigned id = static_cast<uint16_t>(start + i);
        std::string shared = sharedName("alt_", id);
        int fd = createShared(shared, size);
        if (fd >= 0) {
            std::snprintf(name, kNameRoom, "alt_%04x.mmf", id);
            return fd;
        }
        if (errno != EEXIST) {
            TIPC_FAIL_SYSTEM(ev, "CreateFileMapping", errno);
            return -1;
        }
    }
    TIPC_FAIL_SYSTEM(ev, "CreateFileMapping", EEXIST);
    return -1;
}

} // namespace

extern "C" unsigned ipcRandomId(void) {
    static std::once_flag seeded;
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(getpid()) + ticks()); });
    return 100 + (static_cast<unsigned>(std::rand()) + ticks()) % 4901;
}

extern "C" void ipcSetClock(ipcClockRoutine *routine) {
    gClock.store(routine);
}

namespace tipc {

uint32_t ticks() {
    if (ipcClockRoutine *clock = gClock.load())
        return clock();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

namespace {

// A directory of this user's that nobody else may enter, made 0700 when
// missing; empty, with the reason in *refusal, when it cannot be made or
// is another's or open to others.
std::string privateDirectory(std::string dir, DirectoryRefusal *refusal) {
    DirectoryRefusal none;
    DirectoryRefusal &why = refusal != nullptr ? *refusal : none;
    why = DirectoryRefusal{};
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why.error = errno;
        return {};
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        why.error = errno;
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why.owner = static_cast<long>(st.st_uid);
        why.mode = static_cast<unsigned long>(st.st_mode);
        return {};
    }
    return dir;
}

// $XDG_RUNTIME_DIR/veq, or empty when the variable names no directory.
std::string userRuntimeDirectory() {
    const char *base = std::getenv("XDG_RUNTIME_DIR");
    return base != nullptr && *base == '/' ? std::string(base) + "/veq" : std::string();
}

// The shared memory's path of name in this user's directory; empty with
// EACCES when there is none.
std::string sharedPath(const char *name) {
    std::string dir = sharedDirectory();
    if (dir.empty()) {
        errno = EACCES;
        return {};
    }
    return dir + "/" + name;
}

} // namespace

std::string runDirectoryPath() {
    std::string own = userRuntimeDirectory();
    return !own.empty() ? own : "/tmp/veq-" + std::to_string(geteuid());
}

std::string runDirectory(DirectoryRefusal *refusal) {
    return privateDirectory(runDirectoryPath(), refusal);
}

std::string sharedDirectoryPath() {
    std::string own = userRuntimeDirectory();
    return !own.empty() ? own : "/dev/shm/veq-" + std::to_string(geteuid());
}

std::string sharedDirectory(DirectoryRefusal *refusal) {
    return privateDirectory(sharedDirectoryPath(), refusal);
}

int sharedOpen(const char *name, int flags) {
    std::string path = sharedPath(name);
    return path.empty() ? -1 : open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int sharedUnlink(const char *name) {
    std::string path = sharedPath(name);
    return path.empty() ? -1 : unlink(path.c_str());
}

std::string mailslotPath(const char *prefix, unsigned id) {
    std::string dir = runDirectory();
    if (dir.empty())
        return {};
    char name[24];
    std::snprintf(name, sizeof name, "/%s%04x.mls", prefix, id & 0xffffu);
    return dir + name;
}

std::string sharedName(const char *prefix, unsigned id) {
    char name[24];
    std::snprintf(name, sizeof name, "%s%04x.mmf", prefix, id & 0xffffu);
    return name;
}

int createMailslot(const std::string &path) {
    sockaddr_un address;
    int fd = datagramSocket(path, &address);
    if (fd < 0)
        return -1;
    for (int round = 0; round < 2; ++round) {
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (errno != EADDRINUSE || round > 0 || !staleMailslot(path))
            break;
        unlink(path.c_str());
    }
    int error = errno == EADDRINUSE ? EEXIST : errno;
    close(fd);
    errno = error;
    return -1;
}

int openMailslot(const std::string &path) {
    sockaddr_un address;
    int fd = datagramSocket(path, &address);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

bool sendDatagram(int fd, const void *bytes, size_t len) {
    ssize_t sent;
    do
        sent = send(fd, bytes, len, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(len);
}

int createShared(const std::string &name, size_t size) {
    for (int round = 0; round < 2; ++round) {
        int fd = sharedOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            if (lockCreator(fd) && ftruncate(fd, static_cast<off_t>(size)) == 0)
                return fd;
            int error = errno;
            close(fd);
            sharedUnlink(name.c_str());
            errno = error;
            return -1;
        }
        if (errno != EEXIST || round > 0 || !abandonedShared(name))
            return -1;
        sharedUnlink(name.c_str());
    }
    errno = EEXIST;
    return -1;
}

int openShared(const std::string &name, size_t *size) {
    int fd = sharedOpen(name.c_str(), O_RDWR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    *size = static_cast<size_t>(st.st_size);
    return fd;
}

void reclaimStale() {
    std::string dir = runDirectory();
    if (DIR *d = dir.empty() ? nullptr : opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            const char *name = entry->d_name;
            if (!hasForm(name, "clt_", ".mls") && !hasForm(name, "svr_", ".mls") && !hasForm(name, "lis_", ".mls"))
                continue;
            std::string path = dir + "/" + name;
            if (staleMailslot(path))
                unlink(path.c_str());
        }
        closedir(d);
    }
    std::string shared = sharedDirectory();
    if (DIR *d = shared.empty() ? nullptr : opendir(shared.c_str())) {
        while (dirent *entry = readdir(d)) {
            const char *name = entry->d_name;
            if ((hasForm(name, "pri_", ".mmf") || hasForm(name, "alt_", ".mmf")) && abandonedShared(name, true))
                sharedUnlink(name);
        }
        closedir(d);
    }
}

// --- the region ------------------------------------------------------------

int32_t field32(const octet *at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void setField32(octet *at, int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

int32_t *pageTable(IPCResource *r) {
    return reinterpret_cast<int32_t *>(r->region + kPageTable);
}

octet *entryAt(IPCResource *r, long entry) {
    return r->region + kOverflowTable + kEntrySize * static_cast<size_t>(entry);
}

octet *pageAt(IPCResource *r, long page) {
    return r->region + kControlSize + kPageSize * static_cast<size_t>(page);
}

bool entryNamed(IPCResource *r, long entry) {
    return std::memchr(entryAt(r, entry), 0, kNameRoom) != nullptr;
}

size_t ownList(const IPCResource *r) {
    return r->role == kClientEnd ? kClientList : kServerList;
}

bool openSharedRegion(IPCResource *r, Environment *ev) {
    std::string name = sharedName("pri_", r->id);
    size_t size = kRegionSize;
    int fd;
    if (r->role == kClientEnd) {
        fd = createShared(name, kRegionSize);
        if (fd < 0) {
            TIPC_FAIL_SYSTEM(ev, "CreateFileMapping", errno);
            return false;
        }
    } else {
        fd = openShared(name, &size);
        if (fd < 0 || size != kRegionSize) {
            if (fd >= 0)
                close(fd);
            failSystemInsert(ev, "access_mm_pool failed", __LINE__);
            return false;
        }
    }
    void *view = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        int error = errno;
        close(fd);
        if (r->role == kClientEnd)
            sharedUnlink(name.c_str());
        TIPC_FAIL_SYSTEM(ev, "MapViewOfFile", error);
        return false;
    }
    r->regionFd = fd;
    r->region = static_cast<octet *>(view);
    if (r->role == kClientEnd)
        formatControlBlock(r->region);
    else
        sharedUnlink(name.c_str());
    return true;
}

void closeSharedRegion(IPCResource *r) {
    if (r->region != nullptr) {
        if (r->role == kClientEnd)
            sharedUnlink(sharedName("pri_", r->id).c_str());
        munmap(r->region, kRegionSize);
    }
    if (r->regionFd >= 0)
        close(r->regionFd);
    r->region = nullptr;
    r->regionFd = -1;
}

octet *poolAllocPages(IPCResource *r, unsigned long size, long *first) {
    *first = -1;
    unsigned long need = size / kPageSize + (size % kPageSize != 0 ? 1 : 0);
    if (need == 0 || need > static_cast<unsigned long>(kPages))
        return nullptr;
    TableLock lock(r);
    int32_t *table = pageTable(r);
    long page = 0;
    while (page < kPages) {
        if (table[page] != 0) {
            ++page;
            continue;
        }
        unsigned long run = 0;
        long at = page;
        while (at < kPages && table[at] == 0 && run < need) {
            ++run;
            ++at;
        }
        if (run == need) {
            table[page] = static_cast<int32_t>(need);
            for (unsigned long i = 1; i < need; ++i)
                table[page + static_cast<long>(i)] = -1;
            *first = page;
            return pageAt(r, page);
        }
        if (at >= kPages)
            break;
        ++page;
    }
    return nullptr;
}

long poolFreePages(IPCResource *r, long first) {
    if (first < 0 || first >= kPages)
        return -1;
    TableLock lock(r);
    int32_t *table = pageTable(r);
    int32_t count = table[first];
    if (count < 1 || count > kPages - first)
        return -1;
    // The pages beyond the first few give their memory back until they are
    // used again. The first few stay: first fit hands them to nearly every
    // message, and punching a page out costs both processes a flush of
    // their mappings and a fault, which a round trip would pay each time.
    if (first + count > kWarmPages) {
        long from = std::max<long>(first, kWarmPages);
        madvise(pageAt(r, from), kPageSize * static_cast<size_t>(first + count - from), MADV_REMOVE);
    }
    for (int32_t i = 0; i < count; ++i)
        table[first + i] = 0;
    return 0;
}

octet *overflowAlloc(IPCResource *r, Environment *ev, unsigned long size, long *entry) {
    *entry = -1;
    if (size == 0 || size > 0x7fffffffUL) {
        DCOMM_RAISE(ev, "INTERNAL", kNoMemory);
        return nullptr;
    }
    TableLock lock(r);
    for (int32_t at = field32(r->region + ownList(r)), steps = 0; at >= 0 && at < kEntries && steps < kEntries;
         at = field32(entryAt(r, at) + kEntryNext), ++steps) {
        octet *e = entryAt(r, at);
        OverflowHandle &h = r->handles[at];
        if (e[kEntryInUse] != 0 || h.fd < 0 || static_cast<unsigned long>(field32(e + kEntrySizeField)) < size)
            continue;
        void *view = mmap(nullptr, h.size, PROT_READ | PROT_WRITE, MAP_SHARED, h.fd, 0);
        if (view == MAP_FAILED) {
            TIPC_FAIL_SYSTEM(ev, "MapViewOfFile", errno);
            return nullptr;
        }
        h.view = static_cast<octet *>(view);
        e[kEntryInUse] = 1;
        *entry = at;
        return h.view;
    }
    int32_t free = field32(r->region + kFreeList);
    if (free < 0 || free >= kEntries) {
        DCOMM_RAISE(ev, "INTERNAL", kNoMemory);
        return nullptr;
    }
    char name[kNameRoom] = {};
    int fd = createOverflow(ev, size, name);
    if (fd < 0)
        return nullptr;
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        TIPC_FAIL_SYSTEM(ev, "MapViewOfFile", errno);
        close(fd);
        sharedUnlink(name);
        return nullptr;
    }
    unlinkEntry(r, kFreeList, free);
    octet *e = entryAt(r, free);
    std::memcpy(e, name, kNameRoom);
    e[kEntryInUse] = 1;
    setField32(e + kEntryReleased, 0);
    setField32(e + kEntryReserved, 0);
    setField32(e + kEntrySizeField, static_cast<int32_t>(size));
    pushEntry(r, ownList(r), free);
    r->handles[free] = OverflowHandle{fd, static_cast<octet *>(view), size};
    *entry = free;
    return static_cast<octet *>(view);
}

void overflowFree(IPCResource *r, long entry) {
    if (entry < 0 || entry >= kEntries)
        return;
    TableLock lock(r);
    moveToFree(r, entry);
}

void overflowRelease(IPCResource *r, long entry) {
    if (entry < 0 || entry >= kEntries)
        return;
    TableLock lock(r);
    octet *e = entryAt(r, entry);
    e[kEntryInUse] = 0;
    setField32(e + kEntryReleased, static_cast<int32_t>(ticks()));
}

void overflowSweep(IPCResource *r) {
    TableLock lock(r);
    uint32_t now = ticks();
    int32_t at = field32(r->region + ownList(r));
    for (int steps = 0; at >= 0 && at < kEntries && steps < kEntries; ++steps) {
        octet *e = entryAt(r, at);
        int32_t next = field32(e + kEntryNext);
        uint32_t released = static_cast<uint32_t>(field32(e + kEntryReleased));
        if (e[kEntryInUse] == 0 && now - released >= static_cast<uint32_t>(kSweepAfterMs))
            moveToFree(r, at);
        at = next;
    }
}

} // namespace tipc
