// The handle cache on its own: buckets by byte sum, eviction of idle
// entries from a bucket's back, held entries that leave no room, and
// destruction deferred to the last holder. Handles are stand-in pointers:
// the cache never calls the store.
#include "dbhcache.h"
#include "nmdbcalls.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using nmtest::oneBucket;
// The cache is set up by the library's first open or exists.
void setUpCache() {
    DataBaseObject *db = dbt_new();
    dbt_exists(db, "/");
    dbt_free(db);
}

bdb_handle *fake(uintptr_t n) { return reinterpret_cast<bdb_handle *>(n); }

TEST(HandleCache, NamesHashByTheSumOfTheirBytes) {
    setUpCache();
    EXPECT_EQ(dbhcache_hash("ab"), dbhcache_hash("ba"));
    EXPECT_EQ(dbhcache_hash("ab"), (97ul + 98ul) % 40);
    EXPECT_EQ(dbhcache_hash("\xff"), 255ul % 40); // bytes count unsigned
    // Case counts: one bucket may hold both, as separate entries.
    EXPECT_EQ(dbhcache_insert("Name", fake(1)), nullptr);
    EXPECT_EQ(dbhcache_insert("name", fake(2)), nullptr);
    bdb_handle *h = nullptr;
    EXPECT_EQ(dbhcache_acquire("Name", &h), 0);
    EXPECT_EQ(h, fake(1));
    EXPECT_EQ(dbhcache_acquire("name", &h), 0);
    EXPECT_EQ(h, fake(2));
    EXPECT_FALSE(dbhcache_contains("NAME"));
}

TEST(HandleCache, FullBucketOfHeldEntriesCachesNoMore) {
    setUpCache();
    std::vector<std::string> names = oneBucket("held", 11);
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(dbhcache_insert(names[i].c_str(), fake(i + 1)), nullptr);
    EXPECT_EQ(dbhcache_insert(names[10].c_str(), fake(11)), nullptr);
    EXPECT_FALSE(dbhcache_contains(names[10].c_str()));
    EXPECT_EQ(dbhcache_release(names[10].c_str()), 1); // its holder closes it
    EXPECT_TRUE(dbhcache_contains(names[0].c_str()));
}

TEST(HandleCache, FullBucketEvictsItsLastIdleEntry) {
    setUpCache();
    std::vector<std::string> names = oneBucket("idle", 12);
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(dbhcache_insert(names[i].c_str(), fake(i + 1)), nullptr);
    // Entries 0 and 1 go idle; 0 comes to the front again by acquisition
    // and release, so 1 is the idle entry nearest the back.
    EXPECT_EQ(dbhcache_release(names[0].c_str()), 0);
    EXPECT_EQ(dbhcache_release(names[1].c_str()), 0);
    bdb_handle *h = nullptr;
    EXPECT_EQ(dbhcache_acquire(names[0].c_str(), &h), 0);
    EXPECT_EQ(dbhcache_release(names[0].c_str()), 0);
    EXPECT_EQ(dbhcache_insert(names[10].c_str(), fake(11)), fake(2));
    EXPECT_FALSE(dbhcache_contains(names[1].c_str()));
    EXPECT_TRUE(dbhcache_contains(names[10].c_str()));
    EXPECT_EQ(dbhcache_insert(names[11].c_str(), fake(12)), fake(1));
}

TEST(HandleCache, DestructionWaitsForTheLastHolder) {
    setUpCache();
    bdb_handle *h = nullptr;
    EXPECT_EQ(dbhcache_insert("shared", fake(7)), nullptr);
    EXPECT_EQ(dbhcache_acquire("shared", &h), 0);
    EXPECT_EQ(dbhcache_mark_destroy("shared"), 0);
    EXPECT_EQ(dbhcache_acquire("shared", &h), 3);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(dbhcache_release("shared"), 2);
    EXPECT_FALSE(dbhcache_contains("shared"));

    // "single" lies in a bucket that the other tests of this process leave
    // empty: the cache outlives each test.
    EXPECT_EQ(dbhcache_insert("single", fake(8)), nullptr);
    EXPECT_EQ(dbhcache_mark_destroy("single"), 2);
    for (auto call : {dbhcache_release, dbhcache_mark_destroy})
        EXPECT_EQ(call("absent"), 1);
    EXPECT_EQ(dbhcache_acquire("absent", &h), 1);
}

} // namespace
