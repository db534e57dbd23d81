// Waiting, in a test, for what another thread or process brings about.
// A loaded machine may bring it late but brings it: the bound is far beyond
// any such delay and only stops a test whose event never comes.
#ifndef VEQ_TEST_WAIT_H
#define VEQ_TEST_WAIT_H

#include <chrono>
#include <thread>

namespace veqtest {

constexpr std::chrono::seconds kPatience{60};

// Calls done() until it answers true, pausing `step` between calls; false
// if it still answers false after kPatience.
template <typename Done>
bool eventually(Done done, std::chrono::microseconds step = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        if (step.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace veqtest

#endif // VEQ_TEST_WAIT_H
