// Recursive acquisition over a plain mutex, and the process-wide mutex that
// serialises opening, closing, creating and destroying.
#include "btree.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

namespace {

using Clock = std::chrono::steady_clock;
// How long a waiter waits before it asks to be let in, and how long a
// holder stands aside for it at most (the waiter may have died meanwhile).
constexpr auto kPatience = std::chrono::milliseconds(5);
constexpr auto kStandAside = std::chrono::milliseconds(10);

// A mutex hands itself to nobody: a thread that lets go of it and takes it
// again at once (a process that runs call after call) would keep out a
// waiter for good. So a waiter that has waited long says so, and a thread
// about to take the mutex first lets such a waiter in.
int lockFairly(RecursiveMutex &m) {
    if (m.starving == nullptr)
        return pthread_mutex_lock(m.mutex);
    uint32_t me = uint32_t(syscall(SYS_gettid));
    uint32_t waiter = m.starving->load();
    if (waiter != 0 && waiter != me) {
        auto until = Clock::now() + kStandAside;
        while ((waiter = m.starving->load()) != 0 && waiter != me && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (waiter != 0 && waiter != me)
            m.starving->compare_exchange_strong(waiter, 0);
    }
    int rc;
    for (;;) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        long nanoseconds = deadline.tv_nsec + long(std::chrono::nanoseconds(kPatience).count());
        deadline.tv_sec += nanoseconds / 1000000000;
        deadline.tv_nsec = nanoseconds % 1000000000;
        rc = pthread_mutex_timedlock(m.mutex, &deadline);
        if (rc != ETIMEDOUT)
            break;
        uint32_t none = 0;
        m.starving->compare_exchange_strong(none, me);
    }
    uint32_t mine = me;
    m.starving->compare_exchange_strong(mine, 0);
    return rc;
}

} // namespace

int acquire(RecursiveMutex &m) {
    uintptr_t me = self();
    if (m.count.load() == 0 || m.owner.load() != me) {
        int rc = lockFairly(m);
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
