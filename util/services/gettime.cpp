// The clock piece of the identifiers: second of the minute and milliseconds
// of the real-time clock. A source set of its own, as more than one
// deliverable carries it.
#include "vequsys.h"

#include <ctime>

extern "C" int vequGetTime(int *second, int *milliseconds) {
    if (second == nullptr || milliseconds == nullptr)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The epoch count has no leap seconds, so its remainder is the UTC second.
    *second = static_cast<int>(now.tv_sec % 60);
    *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return 0;
}
