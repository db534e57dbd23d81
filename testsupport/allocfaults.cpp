// The allocation-failure injector: the rule, the counts and the live blocks
// under one lock, and the loop that fails each allocation of an operation in
// turn.
#include "allocfaults.h"

#include <algorithm>

namespace veqtest {

void AllocationFaults::fail(Failing how, long n) {
    // Starts the counts and the request list again under the lock; the live blocks, the stray
    // count and the size rule are kept.
    std::lock_guard<std::mutex> hold(lock_);
    how_ = how;
    failAt_ = n;
    calls_ = 0;
    failures_ = 0;
    releases_ = 0;
    requests_.clear();
}

void AllocationFaults::failSizes(size_t from, size_t to) {
    std::lock_guard<std::mutex> hold(lock_);
    sizeFrom_ = from;
    // The size range is inclusive; from above to, as in SIZE_MAX and 0, matches no request.
    sizeTo_ = to;
}

void AllocationFaults::aside(const std::function<void()> &call) {
    {
        // The flag is set and cleared under the lock, but call runs without it, because its
        // allocations come back through allocate, which takes the lock itself.
        std::lock_guard<std::mutex> hold(lock_);
        aside_ = true;
    }
    call();
    std::lock_guard<std::mutex> hold(lock_);
    aside_ = false;
}

// Notes one request and says whether it may go to the heap; the caller
// holds the lock.
bool AllocationFaults::admit(size_t size, bool resize) {
    // Requests made aside are neither counted, recorded nor failed.
    if (aside_)
        return true;
    long call = ++calls_;
    requests_.push_back({size, resize});
    // With failAt_ 3, Failing::only fails call 3 alone and Failing::onward fails calls 3, 4 and
    // on; failAt_ below 1 fails none. A request failed by size also counts as a failure.
    bool counted = failAt_ >= 1 && (call == failAt_ || (how_ == Failing::onward && call > failAt_));
    bool sized = size >= sizeFrom_ && size <= sizeTo_;
    if (!counted && !sized)
        return true;
    ++failures_;
    return false;
}

void *AllocationFaults::allocate(size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!admit(size, false))
        return nullptr;
    void *block = heap_.allocate(size);
    if (block != nullptr)
        live_[block] = size;
    return block;
}

void *AllocationFaults::allocateZeroed(size_t count, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    // An overflowing count * size is taken as SIZE_MAX, so the size rule and the record see a huge
    // request instead of a small wrapped one.
    size_t total = count != 0 && size > SIZE_MAX / count ? SIZE_MAX : count * size;
    if (!admit(total, false))
        return nullptr;
    void *block = heap_.allocateZeroed(count, size);
    if (block != nullptr)
        live_[block] = total;
    return block;
}

void *AllocationFaults::reallocate(void *block, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!admit(size, true))
        return nullptr;
    void *moved = heap_.reallocate(block, size);
    // A failed resize to a nonzero size leaves the old block in place and still live.
    if (moved == nullptr && size != 0)
        return nullptr; // the old block stays
    // On success the old address is forgotten and the new one recorded; a resize to 0 may free the
    // block and return null, which leaves only the erase.
    if (block != nullptr)
        live_.erase(block);
    if (moved != nullptr)
        live_[moved] = size;
    return moved;
}

void AllocationFaults::release(void *block) {
    std::lock_guard<std::mutex> hold(lock_);
    if (block != nullptr) {
        ++releases_;
        // A non-null block this injector never handed out counts as a stray but is still passed to
        // the heap.
        if (live_.erase(block) == 0)
            ++strays_;
    }
    heap_.release(block);
}

long AllocationFaults::calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

long AllocationFaults::failures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
}

long AllocationFaults::releases() const {
    std::lock_guard<std::mutex> hold(lock_);
    return releases_;
}

std::vector<AllocationRequest> AllocationFaults::requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::vector<size_t> AllocationFaults::sizes() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<size_t> sizes;
    for (const AllocationRequest &r : requests_)
        sizes.push_back(r.size);
    return sizes;
}

size_t AllocationFaults::largest() const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t most = 0;
    for (const AllocationRequest &r : requests_)
        most = std::max(most, r.size);
    return most;
}

size_t AllocationFaults::live() const {
    std::lock_guard<std::mutex> hold(lock_);
    return live_.size();
}

std::map<void *, size_t> AllocationFaults::liveBlocks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return live_;
}

bool AllocationFaults::holds(const void *block) const {
    std::lock_guard<std::mutex> hold(lock_);
    return live_.count(const_cast<void *>(block)) != 0;
}

long AllocationFaults::strayReleases() const {
    std::lock_guard<std::mutex> hold(lock_);
    return strays_;
}

long failInTurn(AllocationFaults &faults, const std::function<void(long n)> &attempt, Failing how, long most) {
    // If an operation makes 3 allocations, attempts 1 to 3 each meet a failure and attempt 4 meets
    // none, so the answer is 3. On return the injector is set to fail none, which also starts its
    // counts again.
    for (long n = 1; n <= most; ++n) {
        faults.fail(how, n);
        attempt(n);
        if (!faults.failed()) {
            faults.failNone();
            return n - 1;
        }
    }
    faults.failNone();
    return -1;
}

} // namespace veqtest
