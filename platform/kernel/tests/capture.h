// Captures what the kernel prints and reports while a test runs.
#ifndef VEQ_KERNEL_TESTS_CAPTURE_H
#define VEQ_KERNEL_TESTS_CAPTURE_H

#include "veq.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// One call to the error routine: its code, the unit's name and the line.
struct Reported {
    int code;
    std::string unit;
    int line;
    bool operator==(const Reported &) const = default;
};

// The captures are static because sink and error are plain routines with no object to reach.
class KernelCapture : public ::testing::Test {
protected:
    static inline std::string printed;
    static inline std::vector<Reported> reported;

    // Reports the whole length as written.
    static int VEQLINK sink(const char *text, size_t length) {
        printed.append(text, length);
        return static_cast<int>(length);
    }
    static void VEQLINK error(int code, const char *unit, int line) { reported.push_back({code, unit, line}); }

    // Clears earlier captures, then saves the kernel's sink and error routine before swapping in
    // these.
    void SetUp() override {
        printed.clear();
        reported.clear();
        savedSink_ = VEQPrintSink;
        savedError_ = VEQError;
        VEQPrintSink = sink;
        VEQError = error;
    }
    // Puts the saved routines back and sets the trace level to 0, whatever it was before.
    void TearDown() override {
        VEQPrintSink = savedSink_;
        VEQError = savedError_;
        VEQ_TraceLevel = 0;
    }

private:
    veqPrintSink *savedSink_ = nullptr;
    veqErrorRoutine *savedError_ = nullptr;
};

#endif
