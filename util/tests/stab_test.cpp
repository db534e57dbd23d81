// Hashed tables: bucket placement, the comparison modes, iteration order
// (buckets in order, chains in insertion order) and the name iteration.
#include "stab.h"
#include "vequtini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Entries are fixed-size records of sizeof(Entry). The template given to stabAdd carries only the
// tag, with a null name.
struct Entry {
    const char *name;
    int tag;
};

class Table : public testing::Test {
  protected:
    VequtStab table{};
    // The buckets count sets how names spread; the entry size tells stabAdd how big each record
    // is.
    void make(uint32_t buckets) { ASSERT_TRUE(vequt::stabInit(&table, buckets, sizeof(Entry))); }
    // Answers whatever stabAdd returns, cast to Entry, so a test can compare it with later
    // lookups.
    Entry *add(const char *name, int tag) {
        Entry templ{nullptr, tag};
        return static_cast<Entry *>(vequt::stabAdd(&table, name, &templ));
    }
    // Releasing with true in TearDown also meets a table that a test has already released, which
    // has a null bucket array and no entries.
    void TearDown() override { vequt::stabRelease(&table, true); }
};

TEST_F(Table, NamesHashCaseBlindIntoBucketsAfterTheFirst) {
    make(23);
    // An empty name goes to bucket 0. Every other name lands in 1..22 of the 23 buckets, so bucket
    // 0 holds only the empty name.
    EXPECT_EQ(vequt::stabBucket(&table, ""), 0u);
    // 'a' is 97: 97 % 22 + 1.
    EXPECT_EQ(vequt::stabBucket(&table, "a"), 10u);
    // The hash ignores case, so case variants always share a bucket; only the comparison mode
    // decides whether they match.
    EXPECT_EQ(vequt::stabBucket(&table, "Ab"), vequt::stabBucket(&table, "aB"));
    for (const char *name : {"x", "VEQDDIR", "[veqd]", "~~~~~~~~", "\xff\xfe"}) {
        uint32_t bucket = vequt::stabBucket(&table, name);
        EXPECT_GE(bucket, 1u) << name;
        EXPECT_LE(bucket, 22u) << name;
    }
}

// With a single bucket every name, the empty one included, goes to bucket 0, so all four chain
// there and each is still found.
TEST_F(Table, OneBucketHoldsEveryName) {
    make(1);
    for (const char *name : {"", "a", "Zz", "[veqd]"}) {
        EXPECT_EQ(vequt::stabBucket(&table, name), 0u) << name;
        add(name, 0);
    }
    EXPECT_EQ(table.entryCount, 4);
    EXPECT_NE(vequt::stabFind(&table, "Zz"), nullptr);
    EXPECT_NE(vequt::stabFind(&table, ""), nullptr);
}

TEST_F(Table, IgnoreCaseDecidesWhetherCaseVariantsMatch) {
    make(23);
    Entry *lower = add("aB", 1);
    EXPECT_EQ(vequt::stabFind(&table, "Ab"), nullptr);
    // ignoreCase is a plain field read at each lookup, so switching it on makes the entry added
    // earlier match.
    table.ignoreCase = 1;
    EXPECT_EQ(vequt::stabFind(&table, "Ab"), lower);
    EXPECT_EQ(vequt::stabFind(&table, "AB"), lower);
    EXPECT_EQ(vequt::stabFind(&table, "A"), nullptr);
}

TEST_F(Table, IterationRunsBucketsInOrderAndChainsInInsertionOrder) {
    make(5);
    // Buckets: "d" (100) 1, "a" (97) 2, "b" 3, "c" 4, "e" (101) 2, "" 0.
    for (auto [name, tag] : std::vector<std::pair<const char *, int>>{
             {"d", 1}, {"a", 2}, {"e", 3}, {"", 4}, {"b", 5}, {"a", 6}})
        add(name, tag);
    std::vector<int> order;
    VequtStabNode *node = nullptr;
    for (void *e = vequtstabFirst(&table, &node); e != nullptr; e = vequtstabNext(&table, &node)) {
        EXPECT_EQ(node->entry, e);
        order.push_back(static_cast<Entry *>(e)->tag);
    }
    // With 5 buckets: "" is in bucket 0 (tag 4), "d" in 1 (tag 1), "a", "e", "a" chain in 2 (tags
    // 2, 3, 6), and "b" is in 3 (tag 5).
    EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3, 6, 5}));
    // Past the end, Next answers null and clears the cursor; a null cursor also answers null.
    EXPECT_EQ(vequtstabNext(&table, &node), nullptr);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(vequtstabNext(&table, nullptr), nullptr);
}

TEST_F(Table, NameIterationFollowsOneNameAlongItsChain) {
    make(5);
    add("a", 1);
    add("e", 2);
    add("a", 3);
    add("A", 4);
    std::vector<int> tags;
    // "a" and "e" chain in bucket 2 with 5 buckets. The name walk skips "e", and it skips "A"
    // while case matters. The walk continues with a null cursor, so its position is kept apart
    // from that argument.
    for (void *e = vequtstabFirstName(&table, "a", nullptr); e != nullptr; e = vequtstabNextName(&table, nullptr))
        tags.push_back(static_cast<Entry *>(e)->tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 3}));
    table.ignoreCase = 1;
    tags.clear();
    for (void *e = vequtstabFirstName(&table, "a", nullptr); e != nullptr; e = vequtstabNextName(&table, nullptr))
        tags.push_back(static_cast<Entry *>(e)->tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(vequtstabFirstName(&table, "zz", nullptr), nullptr);
}

TEST_F(Table, AnEmptyOrReleasedTableIteratesNothing) {
    make(23);
    EXPECT_EQ(vequtstabFirst(&table, nullptr), nullptr);
    EXPECT_EQ(vequtstabNext(&table, nullptr), nullptr);
    add("a", 1);
    // After release with true, the count is 0 and the bucket array is null, so iteration finds
    // nothing and stabAdd answers null.
    vequt::stabRelease(&table, true);
    EXPECT_EQ(table.entryCount, 0);
    EXPECT_EQ(table.buckets, nullptr);
    EXPECT_EQ(vequtstabFirst(&table, nullptr), nullptr);
    EXPECT_EQ(vequt::stabAdd(&table, "a", &table), nullptr);
}

} // namespace
