// The thread service's own routines over POSIX threads, and the table of
// replaceable entries that holds them. A handle is the pthread_t itself.
#include "vequthrd.h"
#include "veq.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <new>

namespace {

// The handle type must be able to carry a pthread_t unchanged, since asThread and startThread
// convert between the two directly, with no table between them.
static_assert(sizeof(pthread_t) <= sizeof(veqThreadHandle), "a thread handle holds a pthread_t");

// Callers ask for stacks sized for another platform (the event manager asks
// for 8 KiB). The C library's own calls (formatted output, name resolution)
// and the sanitizers need far more, so smaller requests are raised to this.
constexpr size_t kStackFloor = 256 * 1024;

// Carries the caller's routine and argument to the new thread. startThread puts it on the heap
// because its own frame may be gone before the thread first runs.
struct ThreadStart {
    veqThreadProc *procedure;
    void *argument;
};

// Entry point given to pthread_create. It copies the start record to its own stack and deletes it
// before calling the routine, so the record is freed even if the routine ends through endThread or
// is cancelled. The thread's exit value is always null.
void *runThread(void *raw) {
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    start.procedure(start.argument);
    return nullptr;
}

pthread_t asThread(veqThreadHandle handle) { return static_cast<pthread_t>(handle); }

// Holds a pthread_attr_t for the length of one start.
class ThreadAttributes {
public:
    // ok_ records whether initialisation succeeded, so the destructor destroys only an attribute
    // object that exists, and configure refuses to use one that does not.
    ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttributes() {
        if (ok_)
            pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;

    // Returns false on any failed step. A stack size of 0 keeps the library's default. Any other
    // size is raised to at least the larger of kStackFloor and PTHREAD_STACK_MIN. For example, a
    // request of 8192 becomes 262144 wherever PTHREAD_STACK_MIN is smaller than that.
    bool configure(bool detached, size_t stackSize) {
        if (!ok_)
            return false;
        if (detached && pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED) != 0)
            return false;
        if (stackSize == 0)
            return true;
        size_t floor = std::max<size_t>(kStackFloor, PTHREAD_STACK_MIN);
        return pthread_attr_setstacksize(&attr_, std::max(stackSize, floor)) == 0;
    }
    const pthread_attr_t *get() const { return &attr_; }

private:
    pthread_attr_t attr_;
    bool ok_ = false;
};

// Returns 0 on success and 1 on any failure. A null handle makes the thread detached, since nobody
// could join it. Otherwise the thread is joinable and its pthread_t is stored in *handle. The
// unnamed uintptr_t argument is ignored.
int startThread(veqThreadHandle *handle, veqThreadProc *procedure, void *argument, uintptr_t,
                size_t stackSize) {
    ThreadAttributes attributes;
    if (procedure == nullptr || !attributes.configure(handle == nullptr, stackSize))
        return 1;
    auto *start = new (std::nothrow) ThreadStart{procedure, argument};
    if (start == nullptr)
        return 1;
    pthread_t thread;
    // When creation fails the new thread never ran, so the start record is still owned here and
    // must be freed here.
    if (pthread_create(&thread, attributes.get(), runThread, start) != 0) {
        delete start;
        return 1;
    }
    if (handle != nullptr)
        *handle = static_cast<veqThreadHandle>(thread);
    return 0;
}

void endThread() { pthread_exit(nullptr); }

// Returns pthread_cancel's error number, which is 0 on success.
int killThread(veqThreadHandle thread) { return pthread_cancel(asThread(thread)); }

int yieldThread() {
    sched_yield();
    return 0;
}

int getThreadHandle(veqThreadHandle *identifier) {
    *identifier = static_cast<veqThreadHandle>(VEQGetThreadId());
    return 0;
}

// The second argument is ignored and the joined thread's exit value is discarded.
int threadJoin(veqThreadHandle thread, void *) { return pthread_join(asThread(thread), nullptr); }

int doNothing(uintptr_t) { return 0; }
int createNothing(veqSemHandle *) { return 0; }
int openNothing(veqSemHandle *, const char *) { return 0; }

} // namespace

extern "C" {
// The entries are plain function pointers with C linkage, so other code can swap any routine at
// run time. Both start entries begin as the same routine.
veqTP_StartThread *VEQStartThread = startThread;
veqTP_StartThread *VEQBeginThread = startThread;
veqTP_EndThread *VEQEndThread = endThread;
veqTP_KillThread *VEQKillThread = killThread;
veqTP_YieldThread *VEQYieldThread = yieldThread;
veqTP_GetThreadHandle *VEQGetThreadHandle = getThreadHandle;
veqTP_ThreadJoin *VEQThreadJoin = threadJoin;
veqTP_ThreadHandleOp *VEQThreadDetach = doNothing;
veqTP_SemOp *VEQGetMutexOwner = doNothing;
veqTP_SemCreate *VEQCreateEventSem = createNothing;
veqTP_SemOp *VEQDestroyEventSem = doNothing;
veqTP_SemOp *VEQPostEventSem = doNothing;
veqTP_SemOp *VEQWaitEventSem = doNothing;
veqTP_SharedSemOpen *VEQCreateSharedEventSem = openNothing;
veqTP_SharedSemOpen *VEQOpenSharedEventSem = openNothing;
veqTP_SemOp *VEQCloseSharedEventSem = doNothing;
veqTP_SemOp *VEQDestroySharedEventSem = doNothing;
veqTP_SemOp *VEQPostSharedEventSem = doNothing;
veqTP_SemOp *VEQWaitSharedEventSem = doNothing;
veqTP_SharedSemOpen *VEQCreateSharedMutexSem = openNothing;
veqTP_SharedSemOpen *VEQOpenSharedMutexSem = openNothing;
veqTP_SemOp *VEQCloseSharedMutexSem = doNothing;
veqTP_SemOp *VEQDestroySharedMutexSem = doNothing;
veqTP_SemOp *VEQRequestSharedMutexSem = doNothing;
veqTP_SemOp *VEQReleaseSharedMutexSem = doNothing;
}
