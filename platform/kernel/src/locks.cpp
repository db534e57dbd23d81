// Locks of the run time: recursive mutex semaphores that know their holder,
// the thread identifier, the one process-wide critical section and
// one-time initialisation.
#include "veq.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The thread identifier is asked for on hot paths (per call in guarded
// dispatch, per lock), so each thread keeps its own; a forked child forgets
// the parent's. Initial-exec: the general model's lookup call cost more than
// a lock, and the library is loaded with its programs (a library opened
// later still gets its four bytes from the static block's reserve).
thread_local pid_t t_threadId __attribute__((tls_model("initial-exec"))) = 0;
void forgetThreadId() { t_threadId = 0; }
const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, forgetThreadId);

// Out of line, so that the common path saves no registers for the call.
__attribute__((noinline)) pid_t firstThreadId() {
    t_threadId = gettid();
    return t_threadId;
}

inline pid_t threadId() {
    pid_t id = t_threadId;
    return id != 0 ? id : firstThreadId();
}

// A recursive mutex that knows its holder, so that a release by another
// thread is refused before it reaches the mutex and a destroy sees whether
// anyone holds it. Only the holder writes owner and depth, and owner names
// this thread only while it holds the mutex. Under them a word: 0 free,
// 1 held, 2 held with a thread asleep on it; taking a free mutex and
// letting go of one nobody waits for is one atomic operation each, where
// a pthread mutex costs a call and its kind's dispatch. Waiters sleep on
// the word itself.
class OwnedMutex {
public:
    OwnedMutex() = default;
    OwnedMutex(const OwnedMutex &) = delete;
    OwnedMutex &operator=(const OwnedMutex &) = delete;

    // 0; every call it makes is its last, so that taking a free mutex saves
    // no registers.
    int lock() {
        pid_t self = t_threadId;
        if (self == 0)
            return lockFirstTime();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return 0;
        }
        int was = 0;
        if (!state_.compare_exchange_strong(was, 1, std::memory_order_acquire))
            return lockContended(self, was);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return 0;
    }

    // 0, or VEQERROR_MutexNotOwner when this thread does not hold it (one
    // that has no identifier yet holds nothing).
    int unlock() {
        pid_t self = t_threadId;
        if (self == 0 || owner_.load(std::memory_order_relaxed) != self)
            return VEQERROR_MutexNotOwner;
        if (--depth_ != 0)
            return 0;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2)
            return wakeOne();
        return 0;
    }

    bool held() const { return owner_.load(std::memory_order_relaxed) != 0; }

private:
    // Marks the word as waited on and sleeps until a release finds it so;
    // whoever takes it that way keeps the mark, as others may still sleep.
    // The sleep is the futex itself: the standard library's wait yields the
    // processor over and over first, which costs a system call each time on
    // a host whose threads outnumber its processors.
    void contend(int was) {
        if (was != 2)
            was = state_.exchange(2, std::memory_order_acquire);
        while (was != 0) {
            ::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
            was = state_.exchange(2, std::memory_order_acquire);
        }
    }

    __attribute__((noinline)) int lockFirstTime() {
        firstThreadId();
        return lock();
    }

    __attribute__((noinline)) int lockContended(pid_t self, int was) {
        contend(was);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return 0;
    }

    __attribute__((noinline)) int wakeOne() {
        ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        return 0;
    }

    int *word() { return reinterpret_cast<int *>(&state_); }

    static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word");
    std::atomic<int> state_{0};
    std::atomic<pid_t> owner_{0};
    unsigned long depth_ = 0;
};

OwnedMutex *mutexOf(veqMutexSem sem) { return reinterpret_cast<OwnedMutex *>(sem); }

// Made on first use and never destroyed: class libraries enter it from
// their constructors, and threads may still leave it while the process ends.
OwnedMutex &criticalSection() {
    static OwnedMutex *section = new OwnedMutex;
    return *section;
}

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
    auto *mutex = new (std::nothrow) OwnedMutex;
    if (!mutex)
        return VEQERROR_NoMemory;
    *sem = reinterpret_cast<veqMutexSem>(mutex);
    return 0;
}

int VEQRequestMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    return mutexOf(sem)->lock();
}

int VEQReleaseMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    return mutexOf(sem)->unlock();
}

int VEQDestroyMutexSem(veqMutexSem sem) {
    if (!sem)
        return VEQERROR_BadArgument;
    // Held by this thread or another: refused, and the mutex stays usable.
    if (mutexOf(sem)->held())
        return VEQERROR_MutexBusy;
    delete mutexOf(sem);
    return 0;
}

uintptr_t VEQGetThreadId(void) { return static_cast<uintptr_t>(threadId()); }

void veqStartCriticalSection(void) { criticalSection().lock(); }

void veqEndCriticalSection(void) {
    if (criticalSection().unlock() != 0)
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
