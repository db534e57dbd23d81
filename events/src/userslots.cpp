// User-event slots: one process-wide list of slots, never freed, that the
// wake entry's runner walks. A raise sets its slot's flag and the wake
// event without a lock; the runner clears each flag as it takes it, before
// the callback, so a raise that lands while the callback runs is kept for
// the next run, and several raises before a run give one call.
#include "enginestate.h"

#include <new>

struct emUserSlot {
    emUserSlot *next;
    bool inUse;
    std::atomic<bool> raised;
    emCallback callback;
    void *argument;
};

namespace {

emUserSlot *slots = nullptr; // engine lock held

} // namespace

namespace veqdem {

bool userSlotsExist() {
    return slots != nullptr;
}

} // namespace veqdem

emUserSlot *emUserEventSlot() {
    emUserSlot *slot = slots;
    while (slot != nullptr && slot->inUse)
        slot = slot->next;
    if (slot == nullptr) {
        void *memory = VEQMalloc(sizeof(emUserSlot));
        if (memory == nullptr)
            return nullptr;
        slot = new (memory) emUserSlot{slots, false, {false}, nullptr, nullptr};
        slots = slot;
    }
    slot->inUse = true;
    slot->raised.store(false);
    slot->callback = nullptr;
    slot->argument = nullptr;
    // The last slot of the list is the first ever made: the runner goes in
    // with it.
    if (slot->next == nullptr)
        emSetWakeHandler(emRunUserEvents, nullptr);
    return slot;
}

void emUserEventRelease(emUserSlot *slot) {
    slot->inUse = false;
    slot->callback = nullptr;
    slot->argument = nullptr;
    slot->raised.store(false);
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
