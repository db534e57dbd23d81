// veqir's own exports beside those of the source sets it carries.
#include "irbase.h"

extern "C" IR_EXPORT void irDisableUpdates(void *) {}

extern "C" IR_EXPORT void irEnableUpdates(void *) {}

extern "C" IR_EXPORT const int32_t productVersionMaj = 3;
extern "C" IR_EXPORT const int32_t productVersionMin = 0;
extern "C" IR_EXPORT const int32_t productVersionFix = 0;
