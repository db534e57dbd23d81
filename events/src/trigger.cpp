// VEQDEventTrigger: what callers raise; user events (and waitpoints)
// override Raise.
#define VEQDEventTrigger_Class_Source
#include "veqdevt.xih"

VEQ_Scope void VEQLINK Raise(VEQDEventTrigger *, Environment *)
{
}
