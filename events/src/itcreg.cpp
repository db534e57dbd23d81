// The registry of waitpoints and queues: what each needs in threaded
// operation is given to it when the registry becomes threaded (or when it
// enters a threaded registry) and taken away again when the registry
// leaves threaded operation or the owner leaves the registry. Every mutex
// and condition made here is destroyed exactly once.
#include "itc.h"

#include "enginestate.h"

namespace {

struct ItcEntry {
    ItcEntry *next;
    bool madeMutex; // the registry made the mutex in the slot
    veqMutexSem *mutexSlot;
    void **conditionSlot;
    const unsigned char *raised;
};

// Under the initialisation mutex.
ItcEntry *registry = nullptr;
std::atomic<bool> threaded{false};

void arm(ItcEntry *e) {
    if (*e->mutexSlot == 0 && VEQCreateMutexSem(e->mutexSlot) == 0)
        e->madeMutex = true;
    if (e->conditionSlot != nullptr && *e->conditionSlot == nullptr)
        emCondCreate(e->conditionSlot, *e->mutexSlot, e->raised);
}

// Every condition goes, also one over a mutex the owner supplied (which
// stays): nobody may sleep on a condition with no dispatcher to raise it.
void disarm(ItcEntry *e) {
    bool hadCondition = e->conditionSlot != nullptr && emCondDrop(e->conditionSlot, e->madeMutex);
    if (!e->madeMutex)
        return;
    if (!hadCondition)
        VEQDestroyMutexSem(*e->mutexSlot);
    *e->mutexSlot = 0;
    e->madeMutex = false;
}

} // namespace

using namespace veqdem;

int itcRegister(uintptr_t *mutexSlot, void **conditionSlot, const unsigned char *raised) {
    auto *e = static_cast<ItcEntry *>(VEQMalloc(sizeof(ItcEntry)));
    if (e == nullptr)
        return -1;
    *e = ItcEntry{nullptr, false, mutexSlot, conditionSlot, raised};
    lockInit();
    e->next = registry;
    registry = e;
    if (threaded.load())
        arm(e);
    unlockInit();
    return 0;
}

void itcUnregister(uintptr_t *mutexSlot, void **conditionSlot) {
    lockInit();
    ItcEntry **link = &registry;
    while (*link != nullptr && ((*link)->mutexSlot != mutexSlot || (*link)->conditionSlot != conditionSlot))
        link = &(*link)->next;
    ItcEntry *e = *link;
    if (e != nullptr) {
        *link = e->next;
        disarm(e);
    }
    unlockInit();
    if (e != nullptr)
        VEQFree(e);
}

void itcBecomeThreaded() {
    lockInit();
    if (!threaded.load()) {
        for (ItcEntry *e = registry; e != nullptr; e = e->next)
            arm(e);
        threaded.store(true);
    }
    unlockInit();
}

void itcBecomeUnthreaded() {
    lockInit();
    if (threaded.load()) {
        for (ItcEntry *e = registry; e != nullptr; e = e->next)
            disarm(e);
        threaded.store(false);
    }
    unlockInit();
}

bool itcIsThreaded() {
    return threaded.load();
}
