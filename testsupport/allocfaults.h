// The tests' one allocation-failure injector. It stands in for a set of
// replaceable memory routines, counts the allocations asked of them, notes
// each request and the blocks it handed out, and fails the allocations its
// rule names: the n-th, the n-th and all after it, or every request of some
// sizes. failInTurn runs an operation with each of its allocations failing
// in turn, so every failure path of it is walked.
#ifndef VEQ_TESTSUPPORT_ALLOCFAULTS_H
#define VEQ_TESTSUPPORT_ALLOCFAULTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace veqtest {

// The routines an injector passes what it does not fail on to.
struct Heap {
    void *(*allocate)(size_t size) = std::malloc;
    void *(*allocateZeroed)(size_t count, size_t size) = std::calloc;
    void *(*reallocate)(void *block, size_t size) = std::realloc;
    void (*release)(void *block) = std::free;
};

struct AllocationRequest {
    size_t size;
    bool resize; // a reallocation, else a fresh block
    bool operator==(const AllocationRequest &) const = default;
};

// Which allocations fail, counted from the arming: only the n-th, or the
// n-th and every one after it.
enum class Failing { only, onward };

// Counts and fails allocations; safe to call from several threads at once.
// An allocation is every call of allocate, allocateZeroed or reallocate;
// releases are noted but never counted or failed.
class AllocationFaults {
  public:
    explicit AllocationFaults(Heap heap = {}) : heap_(heap) {}
    AllocationFaults(const AllocationFaults &) = delete;
    AllocationFaults &operator=(const AllocationFaults &) = delete;

    // Each of these starts the counts again (calls, failures, requests and
    // releases; the live blocks stay) and then sets which calls fail, the
    // next one being call 1. A number below 1 fails none.
    void failNone() { fail(Failing::only, 0); }
    void failOnly(long n) { fail(Failing::only, n); }
    void failFrom(long n) { fail(Failing::onward, n); }
    void failAll() { fail(Failing::onward, 1); }
    void fail(Failing how, long n);

    // Besides the counted rule, every request of from to to bytes fails
    // (nothing else changes); failSizes(SIZE_MAX, 0) stops it.
    void failSizes(size_t from, size_t to = SIZE_MAX);

    // Runs call with its allocations neither counted nor failed (its blocks
    // are still followed): for the preparation of an attempt.
    void aside(const std::function<void()> &call);

    // The routines, to be put behind whatever hook a test replaces.
    void *allocate(size_t size);
    void *allocateZeroed(size_t count, size_t size);
    void *reallocate(void *block, size_t size);
    void release(void *block);

    // What happened since the counts last started.
    long calls() const;
    long failures() const;
    bool failed() const { return failures() > 0; }
    long releases() const;
    std::vector<AllocationRequest> requests() const;
    std::vector<size_t> sizes() const; // the requests' sizes, in order
    size_t largest() const;            // the largest request, 0 before any

    // The blocks handed out and not yet released (with their sizes), and the
    // releases of blocks this injector never handed out, over its whole life.
    size_t live() const;
    std::map<void *, size_t> liveBlocks() const;
    bool holds(const void *block) const;
    long strayReleases() const;

  private:
    bool admit(size_t size, bool resize);

    Heap heap_;
    mutable std::mutex lock_;
    Failing how_ = Failing::only;
    long failAt_ = 0;
    size_t sizeFrom_ = SIZE_MAX;
    size_t sizeTo_ = 0;
    bool aside_ = false;
    long calls_ = 0;
    long failures_ = 0;
    long releases_ = 0;
    long strays_ = 0;
    std::vector<AllocationRequest> requests_;
    std::map<void *, size_t> live_;
};

// Runs attempt(n) for n = 1, 2, ... with the counts started again and
// allocation n failing (as how says) until an attempt meets no failure,
// which is the last. Answers how many attempts met one, which is the number
// of allocations the operation makes when none fails; -1 when `most`
// attempts all failed.
long failInTurn(AllocationFaults &faults, const std::function<void(long n)> &attempt,
                Failing how = Failing::only, long most = 100000);

// An injector behind a set of routine variables, which take plain
// functions: the static routines below reach the one StandIn of Tag that
// lives (one at a time per Tag), so a test names a Tag per set of hooks.
template <class Tag> class StandIn : public AllocationFaults {
  public:
    explicit StandIn(Heap heap = {}) : AllocationFaults(heap) {
        // Published with a release store: a thread of the code under test
        // may make its first call through a swapped routine at any moment,
        // and must see the injector whole.
        if (current_.exchange(this, std::memory_order_acq_rel) != nullptr)
            std::abort(); // a second one would forward to itself
    }
    ~StandIn() { current_.store(nullptr, std::memory_order_release); }

    static void *onAllocate(size_t size) { return current()->allocate(size); }
    static void *onAllocateZeroed(size_t count, size_t size) { return current()->allocateZeroed(count, size); }
    static void *onReallocate(void *block, size_t size) { return current()->reallocate(block, size); }
    static void onRelease(void *block) { current()->release(block); }

  private:
    static StandIn *current() { return current_.load(std::memory_order_acquire); }
    static inline std::atomic<StandIn *> current_{nullptr};
};

// Sets a variable until destroyed, then puts its old value back; with
// replace false it leaves the variable alone, never writing it (another
// thread may be reading it).
template <class T> class Replaced {
  public:
    Replaced(T &slot, T value, bool replace = true) : slot_(replace ? &slot : nullptr), saved_(slot) {
        if (slot_ != nullptr)
            *slot_ = value;
    }
    ~Replaced() {
        if (slot_ != nullptr)
            *slot_ = saved_;
    }
    Replaced(const Replaced &) = delete;
    Replaced &operator=(const Replaced &) = delete;

  private:
    T *slot_;
    T saved_;
};

// The routines of a set, as a mask of those a RoutinesStandIn replaces;
// the others stay as they were, their calls neither seen nor failed.
enum Routine : unsigned {
    kAllocate = 1u,
    kAllocateZeroed = 2u,
    kReallocate = 4u,
    kRelease = 8u,
    kEveryRoutine = 15u,
};

// An injector in place of a set of routine variables (allocate, allocate
// zeroed, reallocate, release), or of those the mask names, for as long as
// it lives; what it lets through goes to the routines it replaced.
template <class Tag, auto &allocateSlot, auto &allocateZeroedSlot, auto &reallocateSlot, auto &releaseSlot>
class RoutinesStandIn : public StandIn<Tag> {
  public:
    explicit RoutinesStandIn(unsigned routines = kEveryRoutine)
        : StandIn<Tag>(Heap{allocateSlot, allocateZeroedSlot, reallocateSlot, releaseSlot}),
          allocate_(allocateSlot, StandIn<Tag>::onAllocate, (routines & kAllocate) != 0),
          allocateZeroed_(allocateZeroedSlot, StandIn<Tag>::onAllocateZeroed, (routines & kAllocateZeroed) != 0),
          reallocate_(reallocateSlot, StandIn<Tag>::onReallocate, (routines & kReallocate) != 0),
          release_(releaseSlot, StandIn<Tag>::onRelease, (routines & kRelease) != 0) {}

  private:
    Replaced<void *(*)(size_t)> allocate_;
    Replaced<void *(*)(size_t, size_t)> allocateZeroed_;
    Replaced<void *(*)(void *, size_t)> reallocate_;
    Replaced<void (*)(void *)> release_;
};

} // namespace veqtest

#endif
