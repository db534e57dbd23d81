// Helpers for the stream tests: a stream's bytes in hex, exceptions checked
// against the records the library logged for them, and memory routines that
// watch or refuse the kernel's allocations.
#ifndef VEQESTRM_TESTS_SUPPORT_H
#define VEQESTRM_TESTS_SUPPORT_H

#include "veqestrm.h"
#include "veqras.h"
#include "veqstrm.xh"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace strmtest {

using Bytes = std::vector<octet>;

// Bytes from hex digits; blanks are skipped.
Bytes hex(const std::string &digits);
std::string hexOf(const Bytes &bytes);

// The stream's bytes through get_buffer, which must raise nothing.
Bytes bytesOf(veqStream_StreamIO *stream);

// Loads bytes with set_buffer; any exception stays in ev.
void load(veqStream_StreamIO *stream, Environment *ev, const Bytes &bytes);

// That ev holds exactly the failure errorId as the library raises it (the
// exception, its value {errorId, not completed} when it is a standard one),
// and that the newest record of the error log is its report from "veqext";
// ev is cleared.
::testing::AssertionResult raised(Environment *ev, long errorId);

// What the kernel prints (the trace lines) while call runs with the trace
// level at 1.
std::string traced(const std::function<void()> &call);

// That ev holds no exception.
::testing::AssertionResult clean(const Environment *ev);

// Stands in for the kernel's memory routines while it lives: it notes the
// largest request and refuses every request of at least refuseFrom bytes.
class MemoryWatch {
  public:
    explicit MemoryWatch(size_t refuseFrom = SIZE_MAX);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch &) = delete;
    MemoryWatch &operator=(const MemoryWatch &) = delete;

    struct Request {
        bool resize; // VEQRealloc, else VEQMalloc or VEQCalloc
        size_t size;
        bool operator==(const Request &) const = default;
    };
    size_t largest() const;
    const std::vector<Request> &requests() const;
    void refuseFrom(size_t size);
};

} // namespace strmtest

#endif
