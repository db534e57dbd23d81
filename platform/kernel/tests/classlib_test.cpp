// Class libraries register with the kernel, which runs their routine; the
// kernel forgets them on request.
#include "veq.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

int g_calls = 0;
void VEQLINK countCall(void) { ++g_calls; }

TEST(ClassLibrary, RegisteringCallsTheRoutineAndUnregisteringForgets) {
    g_calls = 0;
    EXPECT_EQ(veqRegisterClassLibrary("libone.so", countCall), 0);
    EXPECT_EQ(g_calls, 1);
    // A second registration of the same file keeps one record.
    EXPECT_EQ(veqRegisterClassLibrary("libone.so", countCall), 0);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(veqRegisterClassLibrary("libtwo.so", nullptr), 0);

    EXPECT_EQ(veqUnregisterClassLibrary("libone.so"), 0);
    EXPECT_EQ(veqUnregisterClassLibrary("libone.so"), VEQERROR_LibraryNotRegistered);
    EXPECT_EQ(veqUnregisterClassLibrary("libtwo.so"), 0);
    EXPECT_EQ(veqUnregisterClassLibrary("never.so"), VEQERROR_LibraryNotRegistered);
    EXPECT_EQ(veqRegisterClassLibrary(nullptr, countCall), VEQERROR_BadArgument);
    EXPECT_EQ(g_calls, 2);
}

TEST(ClassLibrary, LoadingASharedObjectRunsItsRoutine) {
    void *library = dlopen(VEQ_TEST_CLASSLIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto *calls = static_cast<int *>(dlsym(library, "fixtureInitCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(*calls, 1);
    // Registered under its name: the kernel knows it until it unloads.
    EXPECT_EQ(veqUnregisterClassLibrary("veqtestclasslib"), 0);
    EXPECT_EQ(veqRegisterClassLibrary("veqtestclasslib", nullptr), 0);
    dlclose(library);
    EXPECT_EQ(veqUnregisterClassLibrary("veqtestclasslib"), VEQERROR_LibraryNotRegistered);
}

} // namespace
