// The call-stream and remote-call tables over the utility library's lookup
// tables.
#include "veqdtabl.h"
#include "veq.xh"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Table frees the table with the matching delete function when it leaves scope, even after a
// failed ASSERT.
struct Table {
    veqLookupTable *t;
    Table(veqLookupTable *table, int (*drop)(veqLookupTable *)) : t(table), drop(drop) {}
    ~Table() { drop(t); }
    int (*drop)(veqLookupTable *);
};

// Only the addresses of these three ints are used, as distinct values; their contents are never
// read.
int stream1, stream2, stream3;

TEST(CallStreamTable, FindsReplacesAndRemovesStreamsByKeyAndByStream) {
    Table table(CallStreamTable_new(), CallStreamTable_delete);
    ASSERT_NE(table.t, nullptr);
    EXPECT_EQ(CallStreamTable_at(table.t, "host/1"), nullptr);

    // Keys are compared as text, not by address.
    std::string server = "server-7", host = "host/8080";
    // at_put returns the value it stored.
    EXPECT_EQ(CallStreamTable_at_put(table.t, server.c_str(), &stream1), &stream1);
    EXPECT_EQ(CallStreamTable_at_put(table.t, host.c_str(), &stream2), &stream2);
    EXPECT_EQ(CallStreamTable_at(table.t, "server-7"), &stream1);
    EXPECT_EQ(CallStreamTable_at(table.t, "host/8080"), &stream2);
    // "host/808" is a prefix of a present key, yet it finds nothing, because keys match as whole
    // text.
    EXPECT_EQ(CallStreamTable_at(table.t, "host/808"), nullptr);

    // A second stream under a present key replaces the first.
    std::string again = "server-7";
    EXPECT_EQ(CallStreamTable_at_put(table.t, again.c_str(), &stream3), &stream3);
    EXPECT_EQ(CallStreamTable_at(table.t, "server-7"), &stream3);
    unsigned long count = 0;
    // keys returns a new array that the caller frees. Its order is not fixed, so the names are
    // sorted before the comparison.
    char **keys = CallStreamTable_keys(table.t, &count);
    ASSERT_EQ(count, 2u);
    std::vector<std::string> names(keys, keys + count);
    VEQFree(keys);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"host/8080", "server-7"}));

    // Removing a stream that is not entered changes nothing.
    EXPECT_EQ(CallStreamTable_remove(table.t, &stream1), nullptr);
    EXPECT_EQ(CallStreamTable_at(table.t, "server-7"), &stream3);
    // Removing by stream hands back the key the entry was made with.
    EXPECT_EQ(CallStreamTable_remove(table.t, &stream2), host.c_str());
    EXPECT_EQ(CallStreamTable_at(table.t, "host/8080"), nullptr);
    EXPECT_EQ(CallStreamTable_remove_key(table.t, "server-7"), &stream3);
    EXPECT_EQ(CallStreamTable_remove_key(table.t, "server-7"), nullptr);
    // An empty table gives no key array and a count of 0.
    EXPECT_EQ(CallStreamTable_keys(table.t, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(CallStreamTable, NullKeyIsAKeyLikeAnyOther) {
    Table table(CallStreamTable_new(), CallStreamTable_delete);
    CallStreamTable_at_put(table.t, "a", &stream1);
    EXPECT_EQ(CallStreamTable_at(table.t, nullptr), nullptr);
    CallStreamTable_at_put(table.t, nullptr, &stream2);
    EXPECT_EQ(CallStreamTable_at(table.t, nullptr), &stream2);
    EXPECT_EQ(CallStreamTable_at(table.t, "a"), &stream1);
    // A null key sorts before the empty string.
    EXPECT_LT(CallStreamTable_key_compare(0, reinterpret_cast<uintptr_t>("")), 0);
}

// Each case follows the sign of a−b taken as a 32-bit signed difference. For example, 0xFFFFFFFF−0
// is −1, so 0xFFFFFFFF sorts before 0. Likewise 0x80000004−5 is 0x7FFFFFFF, so it sorts after 5.
TEST(RemoteCallTable, ComparisonsOrderIdsAcrossTheWrapAndReferencesAsUnsigned) {
    struct Case {
        unsigned long a, b;
        int sign;
    };
    const Case cases[] = {
        {1, 2, -1}, {2, 1, 1}, {7, 7, 0}, {0xFFFFFFFFul, 0, -1}, {0, 0xFFFFFFFFul, 1},
        {0x7FFFFFFFul, 0, 1}, {0x80000004ul, 5, 1},
    };
    for (const Case &c : cases) {
        int got = RemoteCallTable_key_compare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
    // References compare as unsigned: the all-ones value is above 1, where a signed comparison
    // would put it below.
    const uintptr_t high = ~uintptr_t{0};
    EXPECT_EQ(RemoteCallTable_value_compare(1, high), -1);
    EXPECT_EQ(RemoteCallTable_value_compare(high, 1), 1);
    EXPECT_EQ(RemoteCallTable_value_compare(high, high), 0);
    EXPECT_EQ(CallStreamTable_value_compare(high, 1), 1);
}

TEST(RemoteCallTable, CallsAreFoundByRequestIdAndRemovedByIdOrCall) {
    Table table(RemoteCallTable_new(), RemoteCallTable_delete);
    ASSERT_NE(table.t, nullptr);
    EXPECT_EQ(RemoteCallTable_at(table.t, 1), nullptr);

    // Identifiers on both sides of the counter's wrap.
    EXPECT_EQ(RemoteCallTable_at_put(table.t, 0xFFFFFFFEul, &stream1), &stream1);
    EXPECT_EQ(RemoteCallTable_at_put(table.t, 0xFFFFFFFFul, &stream2), &stream2);
    EXPECT_EQ(RemoteCallTable_at_put(table.t, 0, &stream3), &stream3);
    unsigned long count = 0;
    // The ids come back in wrap order: 0xFFFFFFFE, 0xFFFFFFFF, then 0.
    unsigned long *ids = RemoteCallTable_keys(table.t, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<unsigned long>(ids, ids + count),
              (std::vector<unsigned long>{0xFFFFFFFEul, 0xFFFFFFFFul, 0}));
    VEQFree(ids);

    EXPECT_EQ(RemoteCallTable_at(table.t, 0xFFFFFFFFul), &stream2);
    EXPECT_EQ(RemoteCallTable_at(table.t, 0), &stream3);
    EXPECT_EQ(RemoteCallTable_remove(table.t, &stream2), 0xFFFFFFFFul);
    // Removing a call that is no longer entered returns 0. Yet 0 is also a live id here, still
    // holding stream3 below.
    EXPECT_EQ(RemoteCallTable_remove(table.t, &stream2), 0u);
    EXPECT_EQ(RemoteCallTable_remove_key(table.t, 0xFFFFFFFEul), &stream1);
    EXPECT_EQ(RemoteCallTable_at(table.t, 0xFFFFFFFEul), nullptr);
    EXPECT_EQ(RemoteCallTable_at(table.t, 0), &stream3);
}

} // namespace
