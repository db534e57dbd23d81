// What the single-instance fixture (single.cpp) counts for the tests.
#ifndef VEQU_TESTS_SINGLEAPI_H
#define VEQU_TESTS_SINGLEAPI_H

#include "single.xh"

#include <atomic>

// Solo's initialisations and destructions so far.
extern std::atomic<long> soloInits;
extern std::atomic<long> soloDestructs;
// The releases FreeClaimer's procedure passed on.
extern long claimedFrees;

#endif
