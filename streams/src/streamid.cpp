// Ids of streamable objects. A stream takes two objects with one id and one
// class for one object and writes only the first, so ids must not collide:
// they come from a full-period step through the 32-bit values, which gives
// each value once before any comes again, from a random start.
#include "streamid.h"

#include <atomic>
#include <random>

namespace {

// x -> a x + c (mod 2^32) visits every 32-bit value once per period: c is
// odd and a - 1 is a multiple of 4.
constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;

constexpr uint32_t step(uint32_t x) {
    return kMultiplier * x + kIncrement;
}

uint32_t randomStart() {
    std::random_device device;
    return static_cast<uint32_t>(device());
}

std::atomic<uint32_t> &last() {
    static std::atomic<uint32_t> value{randomStart()};
    return value;
}

} // namespace

uint32_t streamNextId() {
    std::atomic<uint32_t> &current = last();
    uint32_t seen = current.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = step(seen);
        if (next == 0)
            next = step(next);
    } while (!current.compare_exchange_weak(seen, next, std::memory_order_relaxed));
    return next;
}
