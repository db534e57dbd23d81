// The system helpers: the clock read against the real-time clock around the
// call, the placeholder address and the longest path.
#include "vequsys.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Milliseconds since the start of the current minute.
long minuteMillis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long>(now.tv_sec % 60) * 1000 + now.tv_nsec / 1000000;
}

TEST(SystemHelpers, TimeIsTheRealTimeClocksSecondAndMilliseconds) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        long before = minuteMillis();
        int second = -1, milliseconds = -1;
        ASSERT_EQ(vequGetTime(&second, &milliseconds), 0);
        long after = minuteMillis();
        ASSERT_GE(second, 0);
        ASSERT_LE(second, 59);
        ASSERT_GE(milliseconds, 0);
        ASSERT_LE(milliseconds, 999);
        if (after < before)
            continue; // the minute turned over during the call: read again
        long got = second * 1000L + milliseconds;
        EXPECT_GE(got, before);
        EXPECT_LE(got, after);
        return;
    }
    FAIL() << "the minute kept turning over";
}

TEST(SystemHelpers, PlaceholderAddressAndLongestPath) {
    unsigned char address[8] = {0, 0, 0, 0, 0, 0, 0x77, 0x77};
    EXPECT_EQ(vequGetAddr(address), -1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(address[i], 0x01);
    EXPECT_EQ(address[6], 0x77);

    unsigned long length = 0;
    EXPECT_EQ(vequMaxPathLen(&length), 0);
    EXPECT_EQ(length, 260u);
    EXPECT_EQ(vequMaxPathLen(nullptr), -1);
    int s, m;
    EXPECT_EQ(vequGetTime(nullptr, &m), -1);
    EXPECT_EQ(vequGetTime(&s, nullptr), -1);
}

} // namespace
