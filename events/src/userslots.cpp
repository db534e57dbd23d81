// User-event slots: one process-wide list of slots, never freed, that the
// wake entry's runner walks, and the free ones among them on a list of
// their own, so that taking a slot costs the same however many are in use
// (a server makes one for each connection it accepts). A raise sets its
// slot's flag and the wake event without a lock; the runner clears each
// flag as it takes it, before the callback, so a raise that lands while the
// callback runs is kept for the next run, and several raises before a run
// give one call.
#include "enginestate.h"

#include <cassert>
#include <new>

struct emUserSlot {
    emUserSlot *next;     // every slot made
    emUserSlot *nextFree; // the free slots, while this one is free
    bool inUse;
    std::atomic<bool> raised;
    emCallback callback;
    void *argument;
};

namespace {

emUserSlot *slots = nullptr;     // engine lock held
emUserSlot *freeSlots = nullptr; // engine lock held; the last released first

} // namespace

namespace veqdem {

bool userSlotsExist() {
    return slots != nullptr;
}

} // namespace veqdem

emUserSlot *emUserEventSlot() {
    emUserSlot *slot = freeSlots;
    if (slot != nullptr) {
        freeSlots = slot->nextFree;
    } else {
        void *memory = VEQMalloc(sizeof(emUserSlot));
        if (memory == nullptr)
            return nullptr;
        slot = new (memory) emUserSlot{slots, nullptr, false, {false}, nullptr, nullptr};
        slots = slot;
        // The runner goes in with the first slot ever made.
        if (slot->next == nullptr)
            emSetWakeHandler(emRunUserEvents, nullptr);
    }
    assert(!slot->inUse);
    slot->nextFree = nullptr;
    slot->inUse = true;
    slot->raised.store(false);
    slot->callback = nullptr;
    slot->argument = nullptr;
    return slot;
}

void emUserEventRelease(emUserSlot *slot) {
    assert(slot->inUse);
    slot->inUse = false;
    slot->callback = nullptr;
    slot->argument = nullptr;
    slot->raised.store(false);
    slot->nextFree = freeSlots;
    freeSlots = slot;
}

void emUserSlotSetCallback(emUserSlot *slot, emCallback callback, void *argument) {
    slot->callback = callback;
    slot->argument = argument;
}

void emUserSlotRaise(emUserSlot *slot) {
    slot->raised.store(true);
    emRaiseWake();
}

// A raised slot without a callback stays raised.
void emRunUserEvents(void *) {
    for (emUserSlot *slot = slots; slot != nullptr; slot = slot->next) {
        if (!slot->inUse || slot->callback == nullptr || !slot->raised.exchange(false))
            continue;
        emCallback callback = slot->callback;
        void *argument = slot->argument;
        callback(argument);
    }
}

long emUserSlotCount() {
    long n = 0;
    for (emUserSlot *slot = slots; slot != nullptr; slot = slot->next)
        ++n;
    return n;
}
