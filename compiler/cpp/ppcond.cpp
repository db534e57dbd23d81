// Conditional directives and the stack of open conditional groups.
// STUB: conditionals are not built yet; no group is ever open or skipped.
#include "ppengine.h"

int32_t ppCondDepth() { return 0; }

bool ppCondSkipping() { return false; }
