// The configuration reader carried twice in one process: vequ as built and
// a test library bound the way veqir carries it. Each keeps its own
// configuration, and only vequ's words its messages from "vequ.msg".
#include "support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

using vequtest::Env;
using vequtest::Scratch;
using vequtest::captureStderr;

using Getenv = char *(*)(const char *, const char *);
using Resetenv = void (*)(const char *);

// Opened with RTLD_LOCAL, so each library's symbols resolve within itself; a library that fails to
// open fails the test, and get then answers null instead of reaching dlsym.
struct Library {
    void *handle;
    explicit Library(const char *path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle, nullptr) << dlerror();
    }
    ~Library() {
        if (handle != nullptr)
            dlclose(handle);
    }
    template <typename F>
    F get(const char *name) const {
        // A name the library does not export also answers null, which the export test relies on.
        return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
};

// Members are built in declaration order: both libraries must stay above the lookups that read
// their handles.
class Carriers : public testing::Test {
  protected:
    Library vequ{VEQU_LIBRARY_PATH};
    Library carrier{VEQU_CARRIER_PATH};
    Getenv vequGetenv = vequ.get<Getenv>("vequtgetenv");
    Resetenv vequReset = vequ.get<Resetenv>("vequtresetenv");
    Getenv carrierGetenv = carrier.get<Getenv>("carrierGetenv");
    Resetenv carrierReset = carrier.get<Resetenv>("carrierResetenv");
    Scratch scratch;
    Env env;

    void SetUp() override {
        // A missing entry point ends the test here; TearDown still checks before calling the reset
        // functions.
        ASSERT_TRUE(vequGetenv && vequReset && carrierGetenv && carrierReset);
        // Each test starts from the same environment, whatever the shell had set.
        env.set("VEQENV", nullptr).set("DPATH", nullptr).set("PATH", "");
    }
    void TearDown() override {
        if (vequReset && carrierReset) {
            // Both readers are reset after each test, so a configuration loaded from the scratch
            // files is not kept for the next test.
            vequReset(nullptr);
            carrierReset(nullptr);
        }
    }
};

TEST_F(Carriers, TheCarrierExportsNoneOfTheReader) {
    // The reader's names must be absent from the carrier yet present in vequ, which the next two
    // checks show.
    for (const char *name : {"vequtgetenv", "vequtparseIni", "vequtstabFirst", "vequdbcsScan", "vequMaxPathLen"})
        EXPECT_EQ(carrier.get<void *>(name), nullptr) << name;
    EXPECT_NE(vequ.get<void *>("vequtparseIni"), nullptr);
    EXPECT_NE(vequ.get<void *>("vequdbcsScan"), nullptr);
}

// Each copy reads VEQENV only when reset: vequ keeps "from a" after the carrier has loaded b, and
// gives "from b" only after its own reset.
TEST_F(Carriers, EachReadsItsOwnConfiguration) {
    scratch.write("a.ini", "[s]\nk = from a\n");
    scratch.write("b.ini", "[s]\nk = from b\n");
    // The libraries are unloaded after the test: the environment's text stays the test's.
    env.set("VEQENV", scratch.path("a.ini"));
    vequReset(nullptr);
    EXPECT_STREQ(vequGetenv("k", "s"), "from a");
    env.set("VEQENV", scratch.path("b.ini"));
    carrierReset(nullptr);
    EXPECT_STREQ(carrierGetenv("k", "s"), "from b");
    EXPECT_STREQ(vequGetenv("k", "s"), "from a");
    vequReset(nullptr);
    EXPECT_STREQ(vequGetenv("k", "s"), "from b");
    EXPECT_STREQ(carrierGetenv("k", "s"), "from b");
}

// The message file is read from the current directory; the carrier prints its built-in wording for
// the same missing file.
TEST_F(Carriers, OnlyVequWordsItsMessagesFromTheMessageFile) {
    vequtest::InDir in(scratch.dir());
    scratch.write("vequ.msg", "VEQ\nVEQ0002E: Configuration file %s is missing\\n\n");
    env.set("VEQENV", "missing.ini");
    vequReset(nullptr);
    EXPECT_EQ(captureStderr([&] { vequGetenv("k", "s"); }), "Configuration file missing.ini is missing\n");
    carrierReset(nullptr);
    EXPECT_EQ(captureStderr([&] { carrierGetenv("k", "s"); }), "Could not open configuration file missing.ini\n");
}

} // namespace
