// Registrations the loop cannot honour are reported, never dropped: the
// caller's waiter would otherwise wait for a source nobody watches.
#include "classes.h"

#include "veq.xh"
#include "vequexcp.h"

#include <cstddef>

// Callers read the value as the event manager's own record.
static_assert(sizeof(VEQDStExcep) == sizeof(vequStExcep) &&
              offsetof(VEQDStExcep, completed) == offsetof(vequStExcep, completed));

namespace veqdem {

void raiseNoResources(Environment *ev, unsigned long minor) {
    vequRaiseStandard(ev, VEQDEM_EX_NO_RESOURCES, minor, VEQDEM_COMPLETED_NO);
}

void raiseNoMemory(Environment *ev, unsigned long minor) {
    vequRaiseStandard(ev, VEQDEM_EX_NO_MEMORY, minor, VEQDEM_COMPLETED_NO);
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
