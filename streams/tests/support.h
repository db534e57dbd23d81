// Helpers for the stream tests: a stream's bytes in hex, and exceptions
// checked against the records the library logged for them; the kernel's
// allocations are watched or refused through kernelallocfaults.h.
#ifndef VEQESTRM_TESTS_SUPPORT_H
#define VEQESTRM_TESTS_SUPPORT_H

#include "veqestrm.h"
#include "veqras.h"
#include "veqstrm.xh"

#include "kernelallocfaults.h"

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

} // namespace strmtest

#endif
