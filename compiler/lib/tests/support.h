// Shared by the veqc tests: a fresh, recording compile per test, runs under
// an armed exit record, captured standard error and scratch directories.
#ifndef VEQC_TEST_SUPPORT_H
#define VEQC_TEST_SUPPORT_H

#include "veqc.h"

#include <gtest/gtest.h>

#include <string>

namespace veqctest {

// Answer of runGuarded when the body returned instead of ending the run.
constexpr int kReturned = 12345;

// Runs body(argument) as a front-end run: veqtexit comes back here with its
// code. The body must keep no object with a destructor alive across a call
// that can end the run.
int runGuarded(void (*body)(void *), void *argument);

// A fresh compile that records every block and frees them all afterwards.
class Compile : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A scratch directory, removed after the test.
    std::string scratch();
    std::string scratchDir_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);

// An entry record of the full size from the compile's allocator.
Entry *newEntry(int type, const char *name);

} // namespace veqctest

#endif
