// The catalog "veqnm.cat" as gencat built it: a text for every message
// number that the naming libraries log.
#include <gtest/gtest.h>

#include <nl_types.h>

namespace {

TEST(Catalog, HasATextForEveryLoggedMessage) {
    nl_catd catalog = catopen(NMTEST_CATALOG, 0);
    ASSERT_NE(catalog, reinterpret_cast<nl_catd>(-1));
    const int messages[] = {6,   7,   8,   9,   101, 102, 103, 106, 107, 110, 111, 114, 115, 202, 203, 204,
                            205, 206, 208, 209, 210, 211, 300, 301, 302, 303, 305, 306, 307, 308, 311};
    for (int number : messages)
        EXPECT_STRNE(catgets(catalog, 1, number, nullptr), nullptr) << number;
    EXPECT_EQ(catgets(catalog, 1, 207, nullptr), nullptr);
    catclose(catalog);
}

} // namespace
