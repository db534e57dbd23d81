// Files shared between processes and between the threads of one process: the
// path hash and the names it gives, the named mutex and segment objects, the
// markers on the file that keep private and shared openers apart, the thread
// groups, and attaching to and detaching from a segment.
//
// Every attached process holds a read lock on its segment object, so the
// last one to leave, and an opener that finds a segment nobody holds (its
// processes died), can tell; they remove the objects or take the segment
// over. Attaching and detaching run under the named mutex, so they never
// cross; a mutex object whose names were removed is marked so that a process
// that opened it before starts again.
#include "btree.h"

#include "veq.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bdb {

namespace {

// Bytes far past any page: a shared opener holds a read lock on the first,
// a private opener on the second, and each refuses to open while another
// process holds the other's.
constexpr off_t kShareMarker = off_t(1) << 40;
constexpr off_t kPrivateMarker = kShareMarker + 1;

int setLock(int fd, short type, off_t start, off_t length, bool wait = false) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    int rc;
    do
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// 1 when another open file description holds a lock on the byte, 0 when
// none does, -1 on failure.
int heldByOthers(int fd, off_t at) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &range) < 0)
        return -1;
    return range.l_type != F_UNLCK;
}

std::string mappedText(int error, int code) {
    char text[80];
    std::snprintf(text, sizeof text, "Mapped system error: %d to bdb error: %d", error, code);
    return text;
}

// ---- Objects ---------------------------------------------------------------

// Opens the object of a name, creating it (0600) when there is none; an
// object of another owner is refused. *created tells which.
int openObject(const std::string &name, bool *created) {
    for (;;) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        *created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == ENOENT)
                continue; // removed in between
        }
        if (fd < 0)
            return -1;
        struct stat st;
        int error = fstat(fd, &st) < 0 ? errno : st.st_uid != geteuid() ? EACCES : 0;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
}

ino_t inodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Removes a name while it still names the object of that inode. Callers hold
// the object's mutex, which anyone else who removes or makes the name would
// hold too.
void unlinkSame(const std::string &name, ino_t inode) {
    int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    bool same = inodeOf(fd) == inode;
    ::close(fd);
    if (same)
        shm_unlink(name.c_str());
}

// The mutex objects this process has mapped, one mapping per object: a
// robust mutex must be locked and unlocked at one address in a process.
// Changed only under the process-wide mutex.
struct MutexMapping {
    std::string name;
    MutexObject *object;
    ino_t inode;
    int refs;
    bool dead; // its names are gone; an opener maps the object anew
};
std::vector<MutexMapping> gMutexes;

MutexMapping *mappingOf(const MutexObject *object) {
    for (MutexMapping &m : gMutexes)
        if (m.object == object)
            return &m;
    return nullptr;
}

MutexObject *openMutex(const std::string &name) {
    for (MutexMapping &m : gMutexes) {
        if (m.name == name && !m.dead) {
            ++m.refs;
            return m.object;
        }
    }
    bool created;
    int fd = openObject(name, &created);
    if (fd < 0)
        return nullptr;
    // Whoever makes the mutex ready does so under this lock, so nobody sees
    // half of it; a maker that died half-way leaves it for the next.
    MutexObject *object = nullptr;
    int error = 0;
    if (setLock(fd, F_WRLCK, 0, 0, true) < 0) {
        error = errno;
    } else {
        struct stat st;
        if (fstat(fd, &st) < 0 || (st.st_size < off_t(sizeof(MutexObject)) &&
                                   ftruncate(fd, off_t(sizeof(MutexObject))) < 0)) {
            error = errno;
        } else {
            void *map = mmap(nullptr, sizeof(MutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                error = errno;
            } else {
                object = static_cast<MutexObject *>(map);
                if (object->magic != kMagic) {
                    pthread_mutexattr_t attributes;
                    pthread_mutexattr_init(&attributes);
                    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
                    // One thread may hold it through two handles of the file.
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
                    int rc = pthread_mutex_init(&object->mutex, &attributes);
                    pthread_mutexattr_destroy(&attributes);
                    if (rc != 0) {
                        error = rc;
                        munmap(map, sizeof(MutexObject));
                        object = nullptr;
                    } else {
                        object->removed = 0;
                        object->starving.store(0);
                        resetView(&object->journal);
                        object->magic = kMagic;
                    }
                }
            }
        }
    }
    ino_t inode = inodeOf(fd);
    // Let go of at once: the mapping keeps the descriptor's lock alive past close.
    setLock(fd, F_UNLCK, 0, 0);
    ::close(fd);
    if (object == nullptr) {
        errno = error;
        return nullptr;
    }
    try {
        gMutexes.push_back({name, object, inode, 1, false});
    } catch (...) {
        munmap(object, sizeof(MutexObject));
        errno = ENOMEM;
        return nullptr;
    }
    return object;
}

void closeMutex(MutexObject *object) {
    MutexMapping *m = mappingOf(object);
    if (m == nullptr || --m->refs > 0)
        return;
    munmap(m->object, sizeof(MutexObject));
    gMutexes.erase(gMutexes.begin() + (m - gMutexes.data()));
}

// Removes the names of a segment nobody holds any more and of its mutex,
// which the caller holds; a process that opened the mutex before and waits
// for it then starts again.
void removeObjects(const Shared *s, uint32_t hash, ino_t segmentInode) {
    s->mutexObject->removed = 1;
    MutexMapping *m = mappingOf(s->mutexObject);
    if (m != nullptr)
        m->dead = true;
    unlinkSame(objectName(hash, ".shm"), segmentInode);
    if (m != nullptr)
        unlinkSame(m->name, m->inode);
}

// Opens the named mutex and takes it for the handle; starts again while it
// finds a mutex whose names were removed.
int takeNamedMutex(bdb_handle *h, const char *step) {
    Shared *s = h->shared;
    std::string name = objectName(h->pathHash, ".sem");
    for (;;) {
        MutexObject *object = openMutex(name);
        if (object == nullptr)
            return mutexError(h, errno, step);
        h->lockState.mutex = &object->mutex;
        h->lockState.starving = &object->starving;
        if (acquire(h->lockState) < 0) {
            int error = errno;
            closeMutex(object);
            h->lockState.mutex = nullptr;
            h->lockState.starving = nullptr;
            return mutexError(h, error, step);
        }
        if (object->removed) {
            // Its remover died between marking it and removing its names.
            MutexMapping *m = mappingOf(object);
            if (m != nullptr) {
                m->dead = true;
                unlinkSame(m->name, m->inode);
            }
            forceRelease(h->lockState);
            closeMutex(object);
            h->lockState.mutex = nullptr;
            h->lockState.starving = nullptr;
            continue;
        }
        s->mutexObject = object;
        s->mutexName = name;
        return 0;
    }
}

void dropNamedMutex(bdb_handle *h) {
    Shared *s = h->shared;
    forceRelease(h->lockState);
    if (s->mutexObject != nullptr)
        closeMutex(s->mutexObject);
    s->mutexObject = nullptr;
    h->lockState.mutex = nullptr;
    h->lockState.starving = nullptr;
}

void writeIdentity(SegmentInfo *info, uint64_t device, uint64_t inode) {
    info->deviceLow = uint32_t(device);
    info->deviceHigh = uint32_t(device >> 32);
    info->inodeLow = uint32_t(inode);
    info->inodeHigh = uint32_t(inode >> 32);
}

bool sameIdentity(const SegmentInfo *info, uint64_t device, uint64_t inode) {
    return info->deviceLow == uint32_t(device) && info->deviceHigh == uint32_t(device >> 32) &&
           info->inodeLow == uint32_t(inode) && info->inodeHigh == uint32_t(inode >> 32);
}

// ---- Thread groups ---------------------------------------------------------

constexpr uint32_t kGroupStep = 5;

struct Group {
    uint32_t hash;
    uint64_t device, inode;
    int mode;
    bool readOnly;
    uint32_t count, capacity;
    bdb_handle **members;
    Shared *shared;
};

// The process's groups, changed only under the process-wide mutex.
Group *gGroups = nullptr;
uint32_t gGroupCount = 0, gGroupCapacity = 0;

Group *groupOf(const bdb_handle *h) {
    for (uint32_t i = 0; i < gGroupCount; ++i) {
        Group &g = gGroups[i];
        if (g.hash == h->pathHash && g.device == h->device && g.inode == h->inode && g.mode == h->mode &&
            g.readOnly == h->readOnly)
            return &g;
    }
    return nullptr;
}

uint32_t roundUp(uint32_t n) { return (n + kGroupStep - 1) / kGroupStep * kGroupStep; }

// Shrinks an array to the step that holds its count; a failure keeps the old one.
template <typename T> void shrink(bdb_handle *h, T *&array, uint32_t count, uint32_t &capacity, const char *step) {
    uint32_t wanted = roundUp(count);
    if (wanted >= capacity || wanted == 0)
        return;
    auto *smaller = static_cast<T *>(VEQRealloc(array, wanted * sizeof(T)));
    if (smaller == nullptr) {
        errno = ENOMEM;
        fail(h, BDB_ERR_NO_MEMORY, step);
        return;
    }
    array = smaller;
    capacity = wanted;
}

// Leaves the handle's group; answers whether other members remain, or -1.
int leaveGroup(bdb_handle *h) {
    Group *g = groupOf(h);
    if (g == nullptr || h->shared == nullptr) {
        errno = EINVAL;
        return fail(h, BDB_ERR_INVALID_PARAMETER, "Database not using thread management");
    }
    uint32_t at = 0;
    while (at < g->count && g->members[at] != h)
        ++at;
    if (at == g->count) {
        errno = EINVAL;
        return fail(h, BDB_ERR_INVALID_PARAMETER, "Invalid thread id");
    }
    for (uint32_t i = at + 1; i < g->count; ++i)
        g->members[i - 1] = g->members[i];
    if (--g->count > 0) {
        shrink(h, g->members, g->count, g->capacity, "Reallocating thread handle array");
        return 1;
    }
    VEQFree(g->members);
    uint32_t index = uint32_t(g - gGroups);
    for (uint32_t i = index + 1; i < gGroupCount; ++i)
        gGroups[i - 1] = gGroups[i];
    --gGroupCount;
    if (gGroupCount == 0) {
        VEQFree(gGroups);
        gGroups = nullptr;
        gGroupCapacity = 0;
    } else {
        shrink(h, gGroups, gGroupCount, gGroupCapacity, "Reallocating shared handle array");
    }
    return 0;
}

} // namespace

// ---- Names and the hash ----------------------------------------------------

std::string objectName(uint32_t hash, const char *suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08lX%s", static_cast<unsigned long>(hash), suffix);
    return name;
}

int hashPath(bdb_handle *h) {
    char *full = realpath(h->path, nullptr);
    if (full == nullptr) {
        int error = errno;
        int code = error == ENOENT || error == ENOTDIR ? BDB_ERR_NO_SUCH_DATABASE
                   : error == ENOMEM                   ? BDB_ERR_NO_MEMORY
                                                       : BDB_ERR_NOT_ACCESSIBLE;
        return fail(h, code, "Creating database hash");
    }
    struct stat st;
    if (stat(full, &st) < 0) {
        int code = errno == ENOENT ? BDB_ERR_NO_SUCH_DATABASE : BDB_ERR_NOT_ACCESSIBLE;
        std::free(full);
        return fail(h, code, "Creating database hash");
    }
    uint32_t hash = 0;
    for (const char *c = full; *c != 0; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<unsigned char>(byte - 'A' + 'a');
        hash = hash * 9 + byte;
    }
    try {
        h->realPath = full;
    } catch (...) {
        std::free(full);
        errno = ENOMEM;
        return fail(h, BDB_ERR_NO_MEMORY, "Creating database hash");
    }
    std::free(full);
    h->pathHash = hash;
    h->device = st.st_dev;
    h->inode = st.st_ino;
    return 0;
}

// ---- The segment ------------------------------------------------------------

void initSegment(uint8_t *segment) {
    std::memset(segment, 0, kSegmentSize);
    auto word = [&](uint32_t offset) -> uint32_t & { return *reinterpret_cast<uint32_t *>(segment + offset); };
    word(kSegSize) = kSegmentSize;
    word(kSegCacheArea) = kSegmentCacheArea;
    word(kSegEntryCount) = kSegmentEntries;
    word(kSegBuffersAt) = kSegBufferArea;
    word(kSegEntriesAt) = kSegEntryTable;
    auto *entries = reinterpret_cast<SegmentEntry *>(segment + kSegEntryTable);
    for (uint32_t i = 0; i < kSegmentEntries; ++i)
        entries[i] = SegmentEntry{0, 0, 0, 0, 0, kSegBufferArea + i * kPageSize};
}

void bindSegment(bdb_handle *h, uint8_t *segment) {
    h->segment = segment;
    h->meta = reinterpret_cast<uint32_t *>(segment + kSegMeta);
    h->reserved = segment + kSegReserved;
    h->info = reinterpret_cast<SegmentInfo *>(h->reserved);
    h->counters = reinterpret_cast<uint32_t *>(segment + kSegCounters);
    h->lengthPages = reinterpret_cast<uint32_t *>(segment + kSegLength);
    h->state = reinterpret_cast<uint32_t *>(segment + kSegState);
}

int sharedAttach(bdb_handle *h) {
    Shared *s = h->shared;
    const char *step = "Failed to attach shared memory resource";
    if (s->segment != nullptr) {
        // A later member of a thread group: the group's segment and mutex.
        h->lockState.mutex = &s->mutexObject->mutex;
        h->lockState.starving = &s->mutexObject->starving;
        if (acquire(h->lockState) < 0)
            return mutexError(h, errno, step);
        bindSegment(h, s->segment);
        h->journal = &s->mutexObject->journal;
        return 0;
    }
    if (takeNamedMutex(h, step) < 0)
        return -1;
    std::string name = objectName(h->pathHash, ".shm");
    bool created;
    int fd = openObject(name, &created);
    if (fd < 0) {
        int error = errno;
        dropNamedMutex(h);
        return shmError(h, error, step);
    }
    // Nobody else holds the segment: it is new, or its processes died and it
    // is taken over; either way it is filled afresh from the file.
    bool alone = setLock(fd, F_WRLCK, 0, 1) == 0;
    int error = 0;
    struct stat st;
    if (!alone && errno != EAGAIN && errno != EACCES)
        error = errno;
    else if (fstat(fd, &st) < 0)
        error = errno;
    else if (alone && st.st_size != off_t(kSegmentSize) && ftruncate(fd, kSegmentSize) < 0)
        error = errno;
    else if (!alone && st.st_size != off_t(kSegmentSize))
        error = EINVAL;
    void *map = MAP_FAILED;
    if (error == 0) {
        map = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            error = errno;
    }
    if (error == 0 && setLock(fd, F_RDLCK, 0, 1) < 0)
        error = errno;
    if (error != 0) {
        if (map != MAP_FAILED)
            munmap(map, kSegmentSize);
        ::close(fd);
        dropNamedMutex(h);
        return shmError(h, error, step);
    }
    auto *segment = static_cast<uint8_t *>(map);
    s->segment = segment;
    s->segmentFd = fd;
    s->named = true;
    if (alone) {
        initSegment(segment);
        writeIdentity(reinterpret_cast<SegmentInfo *>(segment + kSegReserved), h->device, h->inode);
    }
    bindSegment(h, segment);
    h->segmentCreator = alone;
    h->journal = &s->mutexObject->journal;
    // What the processes of an earlier segment knew of the journal is read afresh.
    if (alone)
        resetView(h->journal);
    if (!alone && !sameIdentity(h->info, h->device, h->inode)) {
        // Another file whose path hashes alike.
        errno = EEXIST;
        return fail(h, BDB_ERR_SHARE_VIOLATION, step);
    }
    return 0;
}

int groupAttach(bdb_handle *h) {
    Shared *s = h->shared;
    if (!s->groupMutexMade) {
        int rc = pthread_mutex_init(&s->groupMutex, nullptr);
        if (rc != 0)
            return mutexError(h, rc, "Failed to attach shared memory resource");
        s->groupMutexMade = true;
    }
    h->lockState.mutex = &s->groupMutex;
    h->lockState.starving = &s->groupStarving;
    if (acquire(h->lockState) < 0)
        return mutexError(h, errno, "Failed to attach shared memory resource");
    if (s->segment == nullptr) {
        s->segment = static_cast<uint8_t *>(VEQMalloc(kSegmentSize));
        if (s->segment == nullptr) {
            errno = ENOMEM;
            return shmError(h, ENOMEM, "Failed to attach shared memory resource");
        }
        initSegment(s->segment);
        resetView(&s->journal);
        writeIdentity(reinterpret_cast<SegmentInfo *>(s->segment + kSegReserved), h->device, h->inode);
        h->segmentCreator = true;
    }
    bindSegment(h, s->segment);
    return 0;
}

namespace {

// Tears down a process's side of a segment when its last handle goes: the
// file closed (removed first when a destroy was asked), the segment let go
// or removed when no other process holds it, the mutex let go.
void teardown(bdb_handle *h) {
    Shared *s = h->shared;
    if (s->named && s->segmentFd >= 0 && h->lockState.mutex != nullptr) {
        // Under the mutex, so no process attaches while this one looks.
        bool held = acquire(h->lockState) == 0;
        setLock(s->segmentFd, F_UNLCK, 0, 1);
        if (held && setLock(s->segmentFd, F_WRLCK, 0, 1) == 0) {
            if (s->fd >= 0)
                removeEmptyJournal(h);
            removeObjects(s, h->pathHash, inodeOf(s->segmentFd));
        }
    } else if (!s->named && s->fd >= 0 && !s->destroy) {
        removeEmptyJournal(h);
    }
    if (s->destroy && s->fd >= 0) {
        // Removed while the locks still keep other openers out.
        if (::unlink(h->realPath.c_str()) < 0)
            fail(h, BDB_ERR_GENERAL_IO, "db destroy");
        ::unlink(journalPath(h).c_str());
    }
    if (s->fd >= 0 && ::close(s->fd) < 0)
        fail(h, BDB_ERR_GENERAL_IO, "db close");
    s->fd = -1;
    closeJournal(&s->journalFd);
    if (s->named) {
        if (s->segment != nullptr)
            munmap(s->segment, kSegmentSize);
        if (s->segmentFd >= 0)
            ::close(s->segmentFd);
        dropNamedMutex(h);
    } else {
        VEQFree(s->segment);
        forceRelease(h->lockState);
        if (s->groupMutexMade)
            pthread_mutex_destroy(&s->groupMutex);
    }
    s->segment = nullptr;
    delete s;
}

} // namespace

// Both detach operations: a group member that leaves others behind only lets
// go of the segment and the mutex; the last user of the process's side tears
// it down.
int detachHandle(bdb_handle *h) {
    Shared *s = h->shared;
    if (s == nullptr)
        return 0;
    int others = 0;
    if (h->threadId != 0) {
        others = leaveGroup(h);
        if (others < 0)
            return -1;
    }
    freeOverflow(h);
    if (--s->refs > 0) {
        forceRelease(h->lockState);
        h->lockState.mutex = nullptr;
        h->lockState.starving = nullptr;
    } else {
        teardown(h);
    }
    h->shared = nullptr;
    h->segment = nullptr;
    h->fd = -1;
    h->journal = nullptr;
    h->journalFd = &h->journalFdPrivate;
    return 0;
}

int sharedDetach(bdb_handle *h) { return detachHandle(h); }
int groupDetach(bdb_handle *h) { return detachHandle(h); }

int joinGroup(bdb_handle *h) {
    h->threadId = uintptr_t(syscall(SYS_gettid));
    Group *g = groupOf(h);
    if (g == nullptr) {
        if (gGroupCount == gGroupCapacity) {
            uint32_t capacity = gGroupCapacity + kGroupStep;
            auto *table = static_cast<Group *>(VEQRealloc(gGroups, capacity * sizeof(Group)));
            if (table == nullptr) {
                errno = ENOMEM;
                return fail(h, BDB_ERR_NO_MEMORY, "Allocating shared handle array");
            }
            gGroups = table;
            gGroupCapacity = capacity;
        }
        Shared *s = new (std::nothrow) Shared();
        auto *members = static_cast<bdb_handle **>(VEQMalloc(kGroupStep * sizeof(bdb_handle *)));
        if (s == nullptr || members == nullptr) {
            delete s;
            VEQFree(members);
            errno = ENOMEM;
            return fail(h, BDB_ERR_NO_MEMORY, "Adding thread to handle array");
        }
        g = &gGroups[gGroupCount++];
        *g = Group{h->pathHash, h->device, h->inode, h->mode, h->readOnly, 0, kGroupStep, members, s};
    } else if (g->count == g->capacity) {
        uint32_t capacity = g->capacity + kGroupStep;
        auto *members = static_cast<bdb_handle **>(VEQRealloc(g->members, capacity * sizeof(bdb_handle *)));
        if (members == nullptr) {
            errno = ENOMEM;
            return fail(h, BDB_ERR_NO_MEMORY, "Adding thread to handle array");
        }
        g->members = members;
        g->capacity = capacity;
    }
    g->members[g->count++] = h;
    Shared *s = g->shared;
    ++s->refs;
    h->shared = s;
    if (s->fileOpen) {
        h->fd = s->fd;
        h->groupFileOpen = true;
        h->otherByteOrder = s->otherByteOrder;
        h->rangeLocked = s->rangeLocked;
    }
    return 0;
}

int privateCheck(bdb_handle *h) {
    std::string name = objectName(h->pathHash, ".shm");
    int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        return shmError(h, errno, "Shared database check failed");
    }
    int held = heldByOthers(fd, 0);
    if (held < 0) {
        int error = errno;
        ::close(fd);
        return shmError(h, error, "Shared database check failed");
    }
    if (held) {
        // Held for another file whose path hashes alike: no concern of this open.
        bool same = true;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size == off_t(kSegmentSize)) {
            void *map = mmap(nullptr, kSegmentSize, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                same = sameIdentity(reinterpret_cast<const SegmentInfo *>(static_cast<uint8_t *>(map) + kSegReserved),
                                    h->device, h->inode);
                munmap(map, kSegmentSize);
            }
        }
        ::close(fd);
        if (!same)
            return 0;
        errno = EBUSY;
        return fail(h, BDB_ERR_SHARE_VIOLATION, "Private database already opened shared");
    }
    // A segment whose processes all died: removed under its mutex, so no
    // process attaches while it goes.
    ino_t inode = inodeOf(fd);
    ::close(fd);
    Shared probe;
    h->shared = &probe;
    int rc = takeNamedMutex(h, "Shared database check failed");
    if (rc == 0) {
        int again = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (again >= 0) {
            if (inodeOf(again) == inode && heldByOthers(again, 0) == 0)
                removeObjects(&probe, h->pathHash, inode);
            ::close(again);
        }
        dropNamedMutex(h);
    }
    h->shared = nullptr;
    return rc;
}

int takeMarkers(bdb_handle *h, bool creator) {
    int fd = h->fd;
    if (h->mode == BDB_SHARED) {
        if (setLock(fd, F_RDLCK, kShareMarker, 1) < 0 || heldByOthers(fd, kPrivateMarker) != 0) {
            errno = EBUSY;
            return fail(h, BDB_ERR_CANNOT_OPEN, "Database already opened by another process");
        }
        // A new segment, yet others share the file: through another path
        // (a hard link) that names another segment.
        if (creator && heldByOthers(fd, kShareMarker) != 0) {
            errno = EBUSY;
            return fail(h, BDB_ERR_SHARE_VIOLATION, "Failed to attach shared memory resource");
        }
        return 0;
    }
    if (setLock(fd, F_RDLCK, kPrivateMarker, 1) < 0 || heldByOthers(fd, kShareMarker) != 0) {
        errno = EBUSY;
        return fail(h, BDB_ERR_SHARE_VIOLATION, "Private database already opened shared");
    }
    return 0;
}

int lockHandle(bdb_handle *h) {
    if (acquire(h->lockState) == 0)
        return 0;
    int error = errno, code = mutexCode(error);
    fail(h, code, mappedText(error, code).c_str());
    errno = error;
    return -1;
}

int unlockHandle(bdb_handle *h) { return release(h->lockState); }

void notePending(bdb_handle *h) {
    if (!h->pending || h->info == nullptr)
        return;
    const SegmentInfo *info = h->info;
    if (info->generation == h->pendingGeneration) {
        // A sync without a rollback before it has written the changes.
        if (info->syncs != h->pendingSyncs)
            h->pending = false;
        return;
    }
    // A rollback since: it lost the changes unless a sync came first. Of
    // several rollbacks only the last one's sync count is known, so then the
    // changes count as lost unless that one shows they were not.
    bool one = info->generation - h->pendingGeneration == 1;
    h->lost = h->lost || info->syncsAtRollback == h->pendingSyncs || !one;
    h->pending = false;
}

// ---- Mapped errors -----------------------------------------------------------

int shmError(bdb_handle *h, int error, const char *step) {
    int code;
    switch (error) {
    case ENOMEM:
    case ENOSPC:
        code = BDB_ERR_SHM_NO_MEMORY;
        break;
    case EINVAL:
    case ENAMETOOLONG:
        code = BDB_ERR_SHM_HANDLE;
        break;
    case EACCES:
    case EPERM:
        code = BDB_ERR_SHM_ACCESS;
        break;
    default:
        code = BDB_ERR_SHM_UNKNOWN;
    }
    errno = error;
    fail(h, code, mappedText(error, code).c_str());
    errno = error;
    return fail(h, 0, step);
}

int mutexError(bdb_handle *h, int error, const char *step) {
    int code = mutexCode(error);
    errno = error;
    fail(h, code, mappedText(error, code).c_str());
    errno = error;
    return fail(h, 0, step);
}

} // namespace bdb
