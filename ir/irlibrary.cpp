// veqir's own exports beside those of the source sets it carries.
#include "irbase.h"

extern "C" IR_EXPORT void irDisableUpdates(void *) {}

extern "C" IR_EXPORT void irEnableUpdates(void *) {}
