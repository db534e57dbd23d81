// Locks of the run time: mutex semaphores over recursive pthread mutexes,
// the thread identifier, the one process-wide critical section and
// one-time initialisation.
#include "veq.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {

pthread_mutex_t *mutexOf(veqMutexSem sem) { return reinterpret_cast<pthread_mutex_t *>(sem); }

// The thread identifier is asked for on hot paths (per call in guarded
// dispatch), so each thread keeps its own; a forked child forgets the
// parent's.
thread_local pid_t t_threadId = 0;
void forgetThreadId() { t_threadId = 0; }
const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, forgetThreadId);

pthread_mutex_t g_criticalSection = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Once records: 0 not run, 1 running, 2 done. Waiters for a running routine
// share one condition; runs are rare, so one is enough.
constexpr uintptr_t kOnceRunning = 1;
constexpr uintptr_t kOnceDone = 2;
std::mutex g_onceMutex;
std::condition_variable g_onceDone;

} // namespace

extern "C" {

int VEQCreateMutexSem(veqMutexSem *sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    auto *mutex = new (std::nothrow) pthread_mutex_t;
    if (!mutex)
        return VEQERROR_NoMemory;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
        delete mutex;
        return rc == ENOMEM ? VEQERROR_NoMemory : VEQERROR_MutexFailed;
    }
    *sem = reinterpret_cast<veqMutexSem>(mutex);
    return 0;
}

int VEQRequestMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    return pthread_mutex_lock(mutexOf(sem)) == 0 ? 0 : VEQERROR_MutexFailed;
}

int VEQReleaseMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    // A recursive mutex checks its owner: a stranger's release is refused.
    return pthread_mutex_unlock(mutexOf(sem)) == 0 ? 0 : VEQERROR_MutexNotOwner;
}

int VEQDestroyMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    pthread_mutex_t *mutex = mutexOf(sem);
    // Held by this thread or another: refused, and the mutex stays usable.
    if (pthread_mutex_trylock(mutex) != 0)
        return VEQERROR_MutexBusy;
    pthread_mutex_unlock(mutex);
    if (pthread_mutex_destroy(mutex) != 0)
        return VEQERROR_MutexBusy;
    delete mutex;
    return 0;
}

uintptr_t VEQGetThreadId(void) {
    if (t_threadId == 0)
        t_threadId = gettid();
    return static_cast<uintptr_t>(t_threadId);
}

void veqStartCriticalSection(void) { pthread_mutex_lock(&g_criticalSection); }

void veqEndCriticalSection(void) {
    if (pthread_mutex_unlock(&g_criticalSection) != 0)
        VEQError(VEQERROR_NotInCriticalSection, "veqlocks", __LINE__);
}

void veqInitOnce(veqOnce *once, veqOnceRoutine *routine) {
    if (!once || !routine)
        return;
    std::atomic_ref<uintptr_t> state(once->state);
    if (state.load(std::memory_order_acquire) == kOnceDone)
        return;
    std::unique_lock<std::mutex> lock(g_onceMutex);
    if (state.load(std::memory_order_relaxed) == 0) {
        state.store(kOnceRunning, std::memory_order_relaxed);
        lock.unlock();
        routine();
        lock.lock();
        state.store(kOnceDone, std::memory_order_release);
        lock.unlock();
        g_onceDone.notify_all();
        return;
    }
    g_onceDone.wait(lock, [&] { return state.load(std::memory_order_relaxed) == kOnceDone; });
}

} // extern "C"
