// Registrations the loop cannot honour are reported, never dropped: the
// caller's waiter would otherwise wait for a source nobody watches.
#include "classes.h"

#include "veq.xh"

namespace veqdem {

namespace {

void raise(Environment *ev, const char *name, unsigned long minor) {
    auto *value = static_cast<VEQDStExcep *>(VEQMalloc(sizeof(VEQDStExcep)));
    if (value == nullptr) {
        veqSetException(ev, SYSTEM_EXCEPTION, VEQDEM_EX_NO_MEMORY, nullptr);
        return;
    }
    value->minor = minor;
    value->completed = VEQDEM_COMPLETED_NO;
    veqSetException(ev, SYSTEM_EXCEPTION, name, value);
}

} // namespace

void raiseNoResources(Environment *ev, unsigned long minor) {
    raise(ev, VEQDEM_EX_NO_RESOURCES, minor);
}

void raiseNoMemory(Environment *ev, unsigned long minor) {
    raise(ev, VEQDEM_EX_NO_MEMORY, minor);
}

EngineHold::EngineHold(Environment *ev) : EngineHold() {
    if (!held_)
        raiseNoResources(ev, VEQDEM_MINOR_NO_LOOP);
}

void raiseSocketRefusal(Environment *ev, int refusal) {
    if (refusal == emRefusedNoLoop)
        raiseNoResources(ev, VEQDEM_MINOR_NO_LOOP);
    else
        raiseNoMemory(ev, VEQDEM_MINOR_SOCKET_MEMORY);
}

} // namespace veqdem
