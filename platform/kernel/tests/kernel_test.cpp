// Environments keep and release the exception a method raised.
#include "veq.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(Environment, RaiseReadAndFree) {
    Environment ev{};
    EXPECT_EQ(veqExceptionId(&ev), nullptr);

    void *params = VEQMalloc(16);
    veqSetException(&ev, USER_EXCEPTION, "Bounds", params);
    EXPECT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "Bounds");
    EXPECT_EQ(veqExceptionValue(&ev), params);

    // A second raise releases the first parameter block (checked by ASan).
    veqSetException(&ev, SYSTEM_EXCEPTION, "NO_MEMORY", VEQMalloc(8));
    EXPECT_STREQ(veqExceptionId(&ev), "NO_MEMORY");

    veqExceptionFree(&ev);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
    EXPECT_EQ(veqExceptionId(&ev), nullptr);
    EXPECT_EQ(veqExceptionValue(&ev), nullptr);
}

TEST(Environment, NullIsIgnored) {
    veqSetException(nullptr, USER_EXCEPTION, "x", nullptr);
    veqExceptionFree(nullptr);
    EXPECT_EQ(veqExceptionId(nullptr), nullptr);
}
