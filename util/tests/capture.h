// Captures what the kernel prints (veqPrintf, veqAssert's texts, traces) and
// what is reported to VEQError while a class test runs.
#ifndef VEQU_TESTS_CAPTURE_H
#define VEQU_TESTS_CAPTURE_H

#include "veq.xh"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// One call to the error routine as the tests compare it; a null unit is kept as an empty string,
// so the defaulted equality can compare whole vectors.
struct Reported {
    int code;
    std::string unit;
    bool operator==(const Reported &) const = default;
};

class KernelCapture : public ::testing::Test {
  protected:
    // Static so the plain callbacks below, which get no object, can reach them; every test shares
    // them until SetUp clears them.
    static inline std::string printed;
    static inline std::vector<Reported> reported;

    static int VEQLINK sink(const char *text, size_t length) {
        printed.append(text, length);
        return static_cast<int>(length);
    }
    // A report without a positive line fails the running test, but is still recorded.
    static void VEQLINK error(int code, const char *unit, int line) {
        EXPECT_GT(line, 0) << code << " from " << unit;
        reported.push_back({code, unit != nullptr ? unit : ""});
    }

    // Cleared before the routines are swapped in, so nothing a previous test caught is seen by
    // this one.
    void SetUp() override {
        clear();
        savedSink_ = VEQPrintSink;
        savedError_ = VEQError;
        VEQPrintSink = sink;
        VEQError = error;
    }
    void TearDown() override {
        VEQPrintSink = savedSink_;
        VEQError = savedError_;
        // A test that raised the trace level does not leave tracing on for the next.
        VEQ_TraceLevel = 0;
    }
    static void clear() {
        printed.clear();
        reported.clear();
    }

  private:
    veqPrintSink *savedSink_ = nullptr;
    veqErrorRoutine *savedError_ = nullptr;
};

#endif
