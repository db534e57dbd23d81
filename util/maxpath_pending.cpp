// Stand-in for the longest-path helper of the system helpers, until they land.
#include "maxpath_pending.h"

int vequMaxPathLen(unsigned long *length) {
    *length = 260;
    return 0;
}
