// Helpers for the communications' tests: exceptions checked by name and
// value, what the kernel prints, and memory routines that note or refuse
// the kernel's allocations.
#ifndef VEQDCOMM_TESTS_SUPPORT_H
#define VEQDCOMM_TESTS_SUPPORT_H

#include "veqdtrans.xh"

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

// Stands in for the kernel's memory routines while it lives: notes the
// size of every request and refuses those of at least refuseFrom bytes.
class MemoryWatch {
  public:
    explicit MemoryWatch(size_t refuseFrom = SIZE_MAX);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch &) = delete;
    MemoryWatch &operator=(const MemoryWatch &) = delete;
    const std::vector<size_t> &requests() const;
};

} // namespace dcommtest

#endif
