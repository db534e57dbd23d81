// Helpers for the communications' tests: exceptions checked by name and
// value, and what the kernel prints; the kernel's allocations are noted or
// refused through kernelallocfaults.h.
#ifndef VEQDCOMM_TESTS_SUPPORT_H
#define VEQDCOMM_TESTS_SUPPORT_H

#include "veqdtrans.xh"

#include "kernelallocfaults.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dcommtest {

using Bytes = std::vector<octet>;

// That ev holds the standard exception "::StExcep::<name>" with the value
// {minor, completion NO}; ev is cleared.
::testing::AssertionResult raised(Environment *ev, const char *name, unsigned long minor);

// That ev holds no exception.
::testing::AssertionResult clean(const Environment *ev);

// What the kernel prints while call runs.
std::string printed(const std::function<void()> &call);

} // namespace dcommtest

#endif
