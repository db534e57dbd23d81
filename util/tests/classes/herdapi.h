// What the collective fixtures (herd.cpp) note for the tests.
#ifndef VEQU_TESTS_HERDAPI_H
#define VEQU_TESTS_HERDAPI_H

#include "herd.xh"

#include <atomic>
#include <string>

// Each visit: "<class>:<tag>(<a>,<b>);"; each roll: "<class> <n>;".
extern std::string herdNotes;
// Shepherd's destructions so far.
extern long shepherdDestructs;
// Touches of Flock objects, and those of an object already destroyed.
extern std::atomic<long> flockTouches;
extern std::atomic<long> flockTouchesOfDestroyed;

#endif
