// Objects: storage for instances, renewal (the table in the first word) and
// the registry of live objects, which answers veqIsObj without reading
// through the pointer it is given and tells the release hook of each object
// that leaves it.
#include "objmodel.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace veqk {
namespace {

// Creations on many threads take different locks most of the time.
constexpr size_t kShards = 64;

// One lock and the addresses it guards; an address always maps to the same shard, so registering,
// unregistering and looking up one object meet on one lock.
struct Shard {
    std::mutex mutex;
    std::unordered_set<uintptr_t> objects;
};

Shard &shardOf(uintptr_t address) {
    static Shard shards[kShards];
    // Dropping the low four bits spreads objects 16 bytes apart over shards: 0x1000 gives 256 % 64
    // = shard 0, 0x1010 gives 257 % 64 = shard 1.
    return shards[(address >> 4) % kShards];
}

// Null means no hook; it is swapped by veqSetReleaseHook and read in unregisterObject.
std::atomic<veqReleaseHook *> gReleaseHook{nullptr};

using Allocator = void *(VEQLINK *)(VEQAny *cls, size_t size);
using Deallocator = void(VEQLINK *)(void *storage, size_t size);

} // namespace

void registerObject(const void *object) {
    auto address = reinterpret_cast<uintptr_t>(object);
    Shard &shard = shardOf(address);
    std::lock_guard<std::mutex> lock(shard.mutex);
    try {
        // An address already present leaves the set unchanged, so registering the same storage
        // twice still needs only one unregister.
        shard.objects.insert(address);
    } catch (const std::bad_alloc &) {
        // The error routine is called with the shard lock still held, and the object stays
        // unregistered, so veqIsObj answers false for it.
        VEQError(VEQERROR_NoMemory, "veqobject", __LINE__);
    }
}

void unregisterObject(const void *object) {
    auto address = reinterpret_cast<uintptr_t>(object);
    {
        Shard &shard = shardOf(address);
        std::lock_guard<std::mutex> lock(shard.mutex);
        // Erasing before the hook runs means veqIsObj already answers false inside the hook; the
        // hook runs outside the lock, so it can use the registry again.
        shard.objects.erase(address);
    }
    if (veqReleaseHook *hook = gReleaseHook.load(std::memory_order_acquire))
        hook(const_cast<void *>(object));
}

bool isRegistered(const void *object) {
    auto address = reinterpret_cast<uintptr_t>(object);
    if (address == 0)
        return false;
    Shard &shard = shardOf(address);
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.objects.count(address) != 0;
}

void *allocateInstance(ClassRecord *c) {
    void *storage;
    if (c->classAllocate != nullptr) {
        storage = reinterpret_cast<Allocator>(c->classAllocate)(c->classObject, c->instanceSize);
        // A class's own allocator is zeroed here so both paths give zeroed storage.
        if (storage != nullptr)
            std::memset(storage, 0, c->instanceSize);
    } else {
        storage = VEQCalloc(1, c->instanceSize);
    }
    // Either allocator failing ends here: reported, and null is still returned.
    if (storage == nullptr)
        VEQError(VEQERROR_NoMemory, "veqobject", __LINE__);
    return storage;
}

void releaseInstance(ClassRecord *c, void *storage) {
    if (c->classDeallocate != nullptr)
        reinterpret_cast<Deallocator>(c->classDeallocate)(storage, c->instanceSize);
    else
        VEQFree(storage);
}

VEQAny *renewObject(ClassRecord *c, void *storage) {
    // The table pointer in the first word is what classOfObject and the resolvers read.
    std::memcpy(storage, &c->table, sizeof c->table);
    registerObject(storage);
    return static_cast<VEQAny *>(storage);
}

} // namespace veqk

extern "C" boolean VEQLINK veqIsObj(void *object) {
    return veqk::isRegistered(object) ? TRUE : FALSE;
}

extern "C" veqReleaseHook *VEQLINK veqSetReleaseHook(veqReleaseHook *hook) {
    // The previous hook is returned.
    return veqk::gReleaseHook.exchange(hook, std::memory_order_acq_rel);
}
