// What the safer variant's fixture (safer.cpp) counts for the tests.
#ifndef VEQU_TESTS_SAFERAPI_H
#define VEQU_TESTS_SAFERAPI_H

#include "safer.xh"

#include <atomic>

struct GuardCounts {
    // Index 0 outer, 1 inner.
    std::atomic<long> before[2];
    std::atomic<long> after[2];
    // Method bodies that ran inside other than exactly one wrapping of
    // their thread (a call wrapped twice, or not at all).
    std::atomic<long> badDepth;
};

extern GuardCounts guardCounts;
// Called by outer before it calls inner on the same object; NULL: none.
extern void (*nodeOuterHook)(Node *node);

void resetGuardCounts();

#endif
