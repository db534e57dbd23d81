// VEQDEventHandler, the base of every handler object, and the call through
// which the loop reaches a registered handler object.
#define VEQDEventHandler_Class_Source
#include "veqdevt.xih"

#include "classes.h"

VEQ_Scope void VEQLINK HandleEvent(VEQDEventHandler *, Environment *, long)
{
}

namespace veqdem {

// Dispatched, so that the handler's own class answers.
void emCallHandler(void *record) {
    auto *r = static_cast<VEQDEvent_HandlerRecord *>(record);
    if (r->handler != nullptr)
        r->handler->HandleEvent(static_cast<Environment *>(r->ev), r->tag);
}

} // namespace veqdem
