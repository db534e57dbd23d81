// Recursive acquisition over a plain mutex, and the process-wide mutex that
// serialises opening, closing, creating and destroying.
#include "btree.h"

#include <cerrno>
#include <cstdlib>

namespace bdb {

namespace {

uintptr_t self() { return uintptr_t(pthread_self()); }

struct ProcessMutex {
    uint32_t magic = 0;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    RecursiveMutex recursive{&mutex};
};
ProcessMutex process;
pthread_once_t processOnce = PTHREAD_ONCE_INIT;

// A process that ends inside an open or close lets go of the mutex.
void atExit() {
    if (process.recursive.owner.load() == self())
        forceRelease(process.recursive);
}

void initProcess() {
    std::atexit(atExit);
    process.magic = kMagic;
}

} // namespace

int mutexCode(int error) {
    switch (error) {
    case ENOMEM:
        return BDB_ERR_SEM_NO_MEMORY;
    case EINVAL:
    case ENAMETOOLONG:
        return BDB_ERR_SEM_HANDLE;
    case EOWNERDEAD:
    case ENOTRECOVERABLE:
    case EPERM:
    case EACCES:
        return BDB_ERR_SEM_ACCESS;
    default:
        return BDB_ERR_SEM_UNKNOWN;
    }
}

int acquire(RecursiveMutex &m) {
    uintptr_t me = self();
    if (m.count.load() == 0 || m.owner.load() != me) {
        int rc = pthread_mutex_lock(m.mutex);
        // The owner died holding it: the waiter has it now, once. What the
        // dead owner left half-done is the holder's to find and undo.
        if (rc == EOWNERDEAD)
            rc = pthread_mutex_consistent(m.mutex);
        if (rc != 0) {
            errno = rc;
            return -1;
        }
        m.owner.store(me);
    }
    m.count.fetch_add(1);
    return 0;
}

int release(RecursiveMutex &m) {
    if (m.count.load() <= 0)
        return 0;
    if (m.count.fetch_sub(1) == 1) {
        m.owner.store(0);
        int rc = pthread_mutex_unlock(m.mutex);
        if (rc != 0) {
            errno = rc;
            return -1;
        }
    }
    return 0;
}

void forceRelease(RecursiveMutex &m) {
    if (m.count.load() > 0) {
        m.count.store(1);
        release(m);
    }
}

int lockProcess(bdb_error_fn callback, const char *path, int *error) {
    pthread_once(&processOnce, initProcess);
    if (acquire(process.recursive) < 0) {
        failWithoutHandle(callback, path, mutexCode(errno), "Locking VEQBT shared mutex", error);
        return -1;
    }
    return 0;
}

void unlockProcess(bdb_error_fn callback, const char *path) {
    if (release(process.recursive) < 0)
        failWithoutHandle(callback, path, BDB_ERR_SEM_UNKNOWN, "Unlocking VEQBT shared mutex", nullptr);
}

} // namespace bdb
