// What the event classes share: the engine lock held for a scope, the call
// of a handler object's HandleEvent, and the exceptions that report a
// registration the loop cannot honour.
#ifndef VEQDEM_CLASSES_H
#define VEQDEM_CLASSES_H

#include "engine.h"
#include "veqdemdef.h"

struct Environment;

namespace veqdem {

// The engine lock, borrowed for a scope; held() is false when there is no
// engine to lock.
class EngineHold {
public:
    EngineHold() : held_(emLockEngine() == 0) {}
    // Raises NO_RESOURCES into ev when there is no engine to lock.
    explicit EngineHold(Environment *ev);
    ~EngineHold() {
        if (held_)
            emUnlockEngine();
    }
    EngineHold(const EngineHold &) = delete;
    EngineHold &operator=(const EngineHold &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The callback of handler-object registrations: its argument is the
// event's handler record.
void emCallHandler(void *record);

// Raises NO_RESOURCES or NO_MEMORY with minor, completion NO, into ev.
void raiseNoResources(Environment *ev, unsigned long minor);
void raiseNoMemory(Environment *ev, unsigned long minor);

// A refused socket-list update, reported as the engine gave it.
void raiseSocketRefusal(Environment *ev, int refusal);

} // namespace veqdem

#endif // VEQDEM_CLASSES_H
