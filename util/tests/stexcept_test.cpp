// Standard exceptions raised through the utility library: every spelling
// of a name gives one identifier, the value holds the minor code and the
// completion, a NULL Environment is the global one, and without memory for
// the value the exception is NO_MEMORY without one.
#include "vequexcp.h"

#include "veq.h"

#include "kernelallocfaults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StandardException, EverySpellingRaisesOneIdentifierWithItsValue) {
    struct Case {
        const char *name;
        const char *id;
    } cases[] = {
        {"MARSHAL", "::StExcep::MARSHAL"},
        {"StExcep_MARSHAL", "::StExcep::MARSHAL"},
        {"::StExcep::MARSHAL", "::StExcep::MARSHAL"},
        {nullptr, "::StExcep::UNKNOWN"},
    };
    const char *marshal = nullptr;
    for (const Case &c : cases) {
        Environment ev{};
        const char *id = vequRaiseStandard(&ev, c.name, 30001, 1);
        EXPECT_STREQ(id, c.id);
        EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
        EXPECT_EQ(veqExceptionId(&ev), id) << "the Environment keeps the identifier answered";
        auto *value = static_cast<vequStExcep *>(veqExceptionValue(&ev));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->minor, 30001u);
        EXPECT_EQ(value->completed, 1u);
        veqExceptionFree(&ev);
        if (std::string(c.id) == "::StExcep::MARSHAL") {
            if (marshal == nullptr)
                marshal = id;
            EXPECT_EQ(id, marshal) << "one identifier, kept for the process";
        }
    }
}

TEST(StandardException, ANullEnvironmentIsTheGlobalOne) {
    Environment *global = veqGetGlobalEnvironment();
    veqExceptionFree(global);
    vequRaiseStandard(nullptr, "INTERNAL", 7, 2);
    EXPECT_STREQ(veqExceptionId(global), "::StExcep::INTERNAL");
    veqExceptionFree(global);
}

TEST(StandardException, WithoutMemoryTheExceptionIsNoMemoryWithoutAValue) {
    Environment ev{};
    const char *id = nullptr;
    {
        veqtest::KernelAllocations memory(veqtest::Failing::onward, 1);
        id = vequRaiseStandard(&ev, "BAD_PARAM", 5, 1);
    }
    EXPECT_STREQ(id, "::StExcep::NO_MEMORY");
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::NO_MEMORY");
    EXPECT_EQ(veqExceptionValue(&ev), nullptr);
    veqExceptionFree(&ev);
}

} // namespace
