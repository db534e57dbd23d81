// Lookup tables: the documented edge cases, randomized runs against ordered
// models (plain and duplicate keys, one list and 16), cache tables against
// an LRU model across the wrap of their clock, exhausted memory, and dumps
// that their callers free with VEQFree.
#include "vequlkup.h"
#include "lookupseam.h"

#include "veq.h"

#include "kernelallocfaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Three-way order on raw words (-1, 0, 1); as the key compare it makes a single-list table dump in
// ascending key order.
int compareWords(uintptr_t a, uintptr_t b) { return a < b ? -1 : a > b ? 1 : 0; }
// Returns 0 only on equality and ranks nothing else; it is passed as the value compare that
// reverse lookups by value rely on.
int sameWord(uintptr_t stored, uintptr_t given) { return stored == given ? 0 : 1; }
// The key's low bits pick the list: with bits 4, key 35 lands in list 35 & 15 = 3, as
// HashLowBitsChooseTheList expects.
uint32_t identityHash(uintptr_t key) { return static_cast<uint32_t>(key); }
// The product is cut to 32 bits and shifted right by 7, so the list comes from higher product bits
// and neighbouring keys spread over lists; randomRun applies the same hash and mask to predict
// dump order.
uint32_t scatterHash(uintptr_t key) { return static_cast<uint32_t>(key * 2654435761u) >> 7; }

// Owns one table and deletes it at scope end, also when an ASSERT leaves the test early; copying
// is deleted so no table is deleted twice.
struct Table {
    veqLookupTable *t;
    explicit Table(veqLookupTable *table) : t(table) {}
    ~Table() { veqDeleteLookupTable(t); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    // Lets a Table be passed straight to the veq calls.
    operator veqLookupTable *() const { return t; }
};

// A hash goes in only with bits > 0, because bits without a hash are refused (see
// CreationRefusals); sameWord is the value compare, and the zero capacity argument makes a plain
// table rather than a cache.
veqLookupTable *plain(int bits = 0, unsigned long flags = 0, veqLookupHash hash = identityHash) {
    return veqCreateLookupTable(compareWords, bits > 0 ? hash : nullptr, bits, sameWord, 0, 0, 0, flags);
}

// The nonzero capacity in the seventh argument makes an LRU cache table; with bits > 0 it spreads
// keys with scatterHash.
veqLookupTable *cache(unsigned long capacity, int bits = 0) {
    return veqCreateLookupTable(compareWords, bits > 0 ? scatterHash : nullptr, bits, sameWord, 0, 0,
                                capacity, 0);
}

// The count is preset to 99 so a dump that leaves it unwritten shows up; the entries are copied
// into the vector before VEQFree, and null must come with zero and only with zero.
std::vector<veqLookupTableEntry> dumpAll(veqLookupTable *t) {
    unsigned long count = 99;
    veqLookupTableEntry *all = veqLookupTableDumpAll(t, &count);
    std::vector<veqLookupTableEntry> v(all, all + count);
    EXPECT_EQ(all == nullptr, count == 0);
    VEQFree(all);
    return v;
}

// Key and element dumps share one signature, so one helper serves both; the copy is taken before
// the block is freed.
std::vector<uintptr_t> dumpWords(veqLookupTable *t, uintptr_t *(*dump)(veqLookupTable *, unsigned long *)) {
    unsigned long count = 99;
    uintptr_t *words = dump(t, &count);
    std::vector<uintptr_t> v(words, words + count);
    VEQFree(words);
    return v;
}

std::vector<uintptr_t> dumpKeys(veqLookupTable *t) { return dumpWords(t, veqLookupTableDumpKeys); }
std::vector<uintptr_t> dumpValues(veqLookupTable *t) { return dumpWords(t, veqLookupTableDumpElements); }

// Each row changes one thing in an otherwise valid single-list table and must get null back;
// nullTable feeds the fifth argument.
TEST(LookupTable, CreationRefusals) {
    struct Case {
        const char *what;
        veqLookupKeyCompare compare;
        veqLookupHash hash;
        int bits;
        int nullTable;
        unsigned long flags;
    } cases[] = {
        {"null selector", compareWords, nullptr, 0, 1, 0},
        {"null request flag", compareWords, nullptr, 0, 0, VEQ_LOOKUP_NULL},
        {"no key compare", nullptr, nullptr, 0, 0, 0},
        {"bits above 31", compareWords, identityHash, 32, 0, 0},
        {"negative bits", compareWords, identityHash, -1, 0, 0},
        {"bits without a hash", compareWords, nullptr, 4, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(veqCreateLookupTable(c.compare, c.hash, c.bits, sameWord, c.nullTable, 0, 0, c.flags), nullptr)
            << c.what;
}

// Every entry point accepts a null table: lookups and removals give 0, and dumps give null and set
// the count to 0.
TEST(LookupTable, NullTableHoldsNothing) {
    veqLookupTable *none = nullptr;
    unsigned long count = 7;
    EXPECT_TRUE(veqIsLookupTableEmpty(none));
    EXPECT_EQ(veqInsertIntoLookupTable(none, 1, 2), 0u);
    EXPECT_EQ(veqFindElementInLookupTable(none, 1), 0u);
    EXPECT_EQ(veqRemoveElementFromLookupTable(none, 1), 0u);
    EXPECT_EQ(veqFindKeyInLookupTable(none, 2), 0u);
    EXPECT_EQ(veqRemoveKeyFromLookupTable(none, 2), 0u);
    EXPECT_EQ(veqLookupTableDumpAll(none, &count), nullptr);
    EXPECT_EQ(count, 0u);
    // Reset to a nonzero value before each dump so a 0 left by the previous call cannot pass.
    count = 7;
    EXPECT_EQ(veqLookupTableDumpKeys(none, &count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_EQ(veqLookupTableDumpElements(none, &count), nullptr);
    EXPECT_EQ(count, 0u);
    // On a null table these two calls must simply return.
    veqLookupTableCacheCallback(none, nullptr);
    veqDeleteLookupTable(none);
}

TEST(LookupTable, EmptinessAndEmptyDumps) {
    // Both the single-list table and the 16-list table must report empty and give empty dumps.
    for (int bits : {0, 4}) {
        Table t(plain(bits));
        ASSERT_NE(t.t, nullptr);
        EXPECT_TRUE(veqIsLookupTableEmpty(t));
        EXPECT_TRUE(dumpAll(t).empty());
        EXPECT_TRUE(dumpKeys(t).empty());
        EXPECT_TRUE(dumpValues(t).empty());
        veqInsertIntoLookupTable(t, 9, 90);
        EXPECT_FALSE(veqIsLookupTableEmpty(t));
        // Removal by key hands back the value, and the table reads empty again.
        EXPECT_EQ(veqRemoveElementFromLookupTable(t, 9), 90u);
        EXPECT_TRUE(veqIsLookupTableEmpty(t));
    }
}

TEST(LookupTable, HashLowBitsChooseTheList) {
    // One list: key order. 16 lists: list (key & 15) first, then key order.
    std::vector<uintptr_t> keys = {35, 3, 18, 50, 2, 19, 16, 1};
    Table one(plain(0)), sixteen(plain(4));
    for (uintptr_t k : keys) {
        veqInsertIntoLookupTable(one, k, k * 10);
        veqInsertIntoLookupTable(sixteen, k, k * 10);
    }
    EXPECT_EQ(dumpKeys(one), (std::vector<uintptr_t>{1, 2, 3, 16, 18, 19, 35, 50}));
    // With 16 lists: 16 & 15 = 0 goes first, then 1, then list 2 holds 2, 18, 50, then list 3
    // holds 3, 19, 35.
    EXPECT_EQ(dumpKeys(sixteen), (std::vector<uintptr_t>{16, 1, 2, 18, 50, 3, 19, 35}));
    EXPECT_EQ(dumpValues(sixteen), (std::vector<uintptr_t>{160, 10, 20, 180, 500, 30, 190, 350}));
    std::vector<veqLookupTableEntry> all = dumpAll(sixteen);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].key, 50u);
    EXPECT_EQ(all[4].value, 500u);
    // Plain tables carry stamp 0; only cache tables stamp entries.
    EXPECT_EQ(all[4].stamp, 0u);
}

TEST(LookupTable, EqualKeysReplaceOrCoexist) {
    Table unique(plain(0));
    // Without duplicates, a second insert under key 5 replaces the value and returns the old one,
    // 50.
    EXPECT_EQ(veqInsertIntoLookupTable(unique, 5, 50), 0u);
    EXPECT_EQ(veqInsertIntoLookupTable(unique, 5, 51), 50u);
    EXPECT_EQ(dumpKeys(unique).size(), 1u);
    EXPECT_EQ(veqFindElementInLookupTable(unique, 5), 51u);

    Table dup(plain(0, VEQ_LOOKUP_DUPLICATES));
    // With VEQ_LOOKUP_DUPLICATES, inserts return 0 and equal keys coexist; a find may return
    // either value.
    EXPECT_EQ(veqInsertIntoLookupTable(dup, 5, 50), 0u);
    EXPECT_EQ(veqInsertIntoLookupTable(dup, 5, 51), 0u);
    EXPECT_EQ(dumpKeys(dup).size(), 2u);
    uintptr_t found = veqFindElementInLookupTable(dup, 5);
    EXPECT_TRUE(found == 50 || found == 51);
}

TEST(LookupTable, AbsentEntriesChangeNothing) {
    Table t(plain(0));
    veqInsertIntoLookupTable(t, 1, 10);
    veqInsertIntoLookupTable(t, 3, 30);
    // Lookups and removals of an absent key or value return 0 and leave the keys and
    // vequlkupVerify's result unchanged.
    EXPECT_EQ(veqRemoveElementFromLookupTable(t, 2), 0u);
    EXPECT_EQ(veqFindElementInLookupTable(t, 2), 0u);
    EXPECT_EQ(veqRemoveKeyFromLookupTable(t, 20), 0u);
    EXPECT_EQ(dumpKeys(t), (std::vector<uintptr_t>{1, 3}));
    EXPECT_EQ(vequlkupVerify(t), 0);
}

TEST(LookupTable, ReverseLookupNeedsAValueCompare) {
    // Without a value compare, lookups by value give 0 while lookups by key still work.
    Table t(veqCreateLookupTable(compareWords, nullptr, 0, nullptr, 0, 0, 0, 0));
    veqInsertIntoLookupTable(t, 1, 10);
    EXPECT_EQ(veqFindKeyInLookupTable(t, 10), 0u);
    EXPECT_EQ(veqRemoveKeyFromLookupTable(t, 10), 0u);
    EXPECT_EQ(veqFindElementInLookupTable(t, 1), 10u);
}

TEST(LookupTable, RemovalByValueTakesTheMatchedEntry) {
    // Three entries under key 7; removing by the value of the last one must
    // remove that one, not the first entry with its key.
    Table t(plain(0, VEQ_LOOKUP_DUPLICATES));
    for (uintptr_t v : {71, 72, 73})
        veqInsertIntoLookupTable(t, 7, v);
    veqInsertIntoLookupTable(t, 8, 80);
    std::vector<uintptr_t> before = dumpValues(t);
    // Key 7 sorts before 8, so the first three values dumped are key 7's and index 2 is the last
    // of them.
    uintptr_t last = before[2];
    // Removal by value returns the key of the entry removed.
    EXPECT_EQ(veqRemoveKeyFromLookupTable(t, last), 7u);
    std::vector<uintptr_t> after = dumpValues(t);
    EXPECT_EQ(after.size(), 3u);
    // Exactly that value is gone and the other three entries remain.
    EXPECT_EQ(std::count(after.begin(), after.end(), last), 0);
    EXPECT_EQ(vequlkupVerify(t), 0);
}

TEST(LookupTable, RemovingTheOnlyTopNodeLowersTheList) {
    // A first node lands on level 1 with probability 1/4: retry until it does.
    for (int attempt = 0; attempt < 200; ++attempt) {
        Table t(plain(0));
        veqInsertIntoLookupTable(t, 1, 10);
        // Level 0: drop this table and try with a fresh one.
        if (vequlkupTopLevel(t, 0) == 0)
            continue;
        EXPECT_EQ(vequlkupTopLevel(t, 0), 1);
        EXPECT_EQ(veqRemoveElementFromLookupTable(t, 1), 10u);
        // Removing the only node on the top level must bring the list's top level back to 0.
        EXPECT_EQ(vequlkupTopLevel(t, 0), 0);
        return;
    }
    FAIL() << "no node reached level 1";
}

TEST(LookupTable, LevelsRiseWithProbabilityAQuarterAndOneAtATime) {
    constexpr uintptr_t kNodes = 20000;
    Table t(plain(0));
    int top = 0;
    for (uintptr_t k = 1; k <= kNodes; ++k) {
        veqInsertIntoLookupTable(t, k, k);
        int now = vequlkupTopLevel(t, 0);
        // Each insert may raise the list's top level by at most one.
        ASSERT_LE(now, top + 1);
        top = now;
    }
    EXPECT_LE(top, 15);
    EXPECT_EQ(vequlkupVerify(t), 0);
    // A node reaches level k with probability 4^-k: the count on each level
    // stays within five standard deviations of its expectation.
    double p = 1;
    // Worked numbers: level 1 expects 5000 with deviation about 61, so ±306; level 2 expects 1250
    // (±171); level 3 expects 312.5 (±88).
    for (int level = 1; level <= 3; ++level) {
        p /= 4;
        double expected = kNodes * p;
        double deviation = std::sqrt(expected * (1 - p));
        double got = static_cast<double>(vequlkupLevelCount(t, 0, level));
        EXPECT_NEAR(got, expected, 5 * deviation) << "level " << level;
    }
    // Removing every key in turn must return each value and leave top level 0.
    for (uintptr_t k = 1; k <= kNodes; ++k)
        ASSERT_EQ(veqRemoveElementFromLookupTable(t, k), k);
    EXPECT_EQ(vequlkupTopLevel(t, 0), 0);
    EXPECT_TRUE(veqIsLookupTableEmpty(t));
}

TEST(LookupTableThreads, TablesOfDifferentThreadsShareNothing) {
    // Each thread fills its own table; the levels drawn must not come from
    // shared unguarded state (ThreadSanitizer watches), nor from rand.
    std::srand(77);
    // The first rand after seeding 77 is recorded and the seed is restored; if the threads drew
    // from rand, the value read after the join would differ.
    int expected = std::rand();
    std::srand(77);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            Table t(plain(0));
            for (uintptr_t k = 1; k <= 2000; ++k)
                veqInsertIntoLookupTable(t, k, k);
            EXPECT_EQ(vequlkupVerify(t), 0);
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(std::rand(), expected);
}

// ---- randomized comparison with an ordered model ----

// Entries ordered as a table's dump orders them: by list, then key; among
// equal keys the latest insertion first.
using Model = std::multimap<std::pair<uint32_t, uintptr_t>, uintptr_t>;

void randomRun(int bits, bool duplicates, unsigned seed) {
    SCOPED_TRACE(testing::Message() << "bits " << bits << " duplicates " << duplicates << " seed " << seed);
    Table t(plain(bits, duplicates ? VEQ_LOOKUP_DUPLICATES : 0, scatterHash));
    ASSERT_NE(t.t, nullptr);
    // With bits 0 the mask is 0, so every key is in list 0 and the model orders by key alone; with
    // bits 4 it is 15.
    uint32_t mask = (1u << bits) - 1;
    auto where = [&](uintptr_t key) { return std::make_pair(scatterHash(key) & mask, key); };
    Model model;
    std::mt19937 rng(seed);
    // Keys and values run from 1 up, never 0, since the table returns 0 for absent and a 0 entry
    // would be indistinguishable.
    auto pick = [&](int n) { return static_cast<uintptr_t>(rng() % n) + 1; };

    for (int step = 0; step < 4000; ++step) {
        uintptr_t key = pick(60), value = pick(40);
        // Cases 0 and 1 both insert, so inserts are twice as frequent and the table fills.
        switch (rng() % 6) {
        case 0:
        case 1: {
            // lower_bound finds the first model entry of this list and key, which is the one the
            // table should hold first.
            auto first = model.lower_bound(where(key));
            bool present = first != model.end() && first->first == where(key);
            uintptr_t expected = 0;
            if (present && !duplicates) {
                expected = first->second;
                first->second = value;
            } else {
                // emplace_hint at lower_bound puts the new entry just before its equals, matching
                // the table's latest-first order among duplicates.
                model.emplace_hint(first, where(key), value);
            }
            // The table returns the value it replaced, or 0 when it added an entry.
            ASSERT_EQ(veqInsertIntoLookupTable(t, key, value), expected);
            break;
        }
        case 2: {
            auto first = model.lower_bound(where(key));
            bool present = first != model.end() && first->first == where(key);
            uintptr_t got = veqFindElementInLookupTable(t, key);
            if (!present) {
                ASSERT_EQ(got, 0u);
            } else if (!duplicates) {
                ASSERT_EQ(got, first->second);
            } else {
                // With duplicates, any value under the key is accepted.
                ASSERT_TRUE(std::any_of(first, model.upper_bound(where(key)),
                                        [&](auto &e) { return e.second == got; }));
            }
            break;
        }
        case 3: {
            auto first = model.lower_bound(where(key));
            uintptr_t expected = 0;
            // Removal by key must take the first entry in dump order, that is, the latest inserted
            // among equals.
            if (first != model.end() && first->first == where(key)) {
                expected = first->second;
                model.erase(first);
            }
            ASSERT_EQ(veqRemoveElementFromLookupTable(t, key), expected);
            break;
        }
        case 4: {
            // A lookup by value must give the key of the first entry in dump order holding that
            // value.
            auto match = std::find_if(model.begin(), model.end(), [&](auto &e) { return e.second == value; });
            ASSERT_EQ(veqFindKeyInLookupTable(t, value), match == model.end() ? 0 : match->first.second);
            break;
        }
        case 5: {
            auto match = std::find_if(model.begin(), model.end(), [&](auto &e) { return e.second == value; });
            uintptr_t expected = 0;
            if (match != model.end()) {
                expected = match->first.second;
                model.erase(match);
            }
            ASSERT_EQ(veqRemoveKeyFromLookupTable(t, value), expected);
            break;
        }
        }
        // Every 200 steps and at the end, the whole dump must match the model entry for entry, in
        // order.
        if (step % 200 == 199 || step == 3999) {
            ASSERT_EQ(vequlkupVerify(t), 0);
            std::vector<veqLookupTableEntry> all = dumpAll(t);
            ASSERT_EQ(all.size(), model.size());
            size_t i = 0;
            for (auto &[k, v] : model) {
                ASSERT_EQ(all[i].key, k.second);
                ASSERT_EQ(all[i].value, v);
                ++i;
            }
            ASSERT_EQ(dumpKeys(t).size(), model.size());
            ASSERT_EQ(dumpValues(t).size(), model.size());
            // Compares the table's nonzero int result with the model's bool.
            ASSERT_EQ(veqIsLookupTableEmpty(t) != 0, model.empty());
        }
    }
}

TEST(LookupTable, AgreesWithAnOrderedModel) {
    // Twelve runs: one list and 16, with and without duplicates, three seeds each.
    for (int bits : {0, 4})
        for (bool duplicates : {false, true})
            for (unsigned seed : {1u, 2u, 3u})
                randomRun(bits, duplicates, seed);
}

// ---- cache tables ----

std::vector<std::pair<uintptr_t, uintptr_t>> g_evicted;
// The callback is a plain function pointer with no context, so evictions go to a global that each
// test clears first.
void recordEviction(uintptr_t key, uintptr_t value) { g_evicted.emplace_back(key, value); }

TEST(LookupCache, EvictsTheLeastRecentlyUsed) {
    g_evicted.clear();
    Table t(cache(2));
    veqLookupTableCacheCallback(t, recordEviction);
    veqInsertIntoLookupTable(t, 1, 10);
    veqInsertIntoLookupTable(t, 2, 20);
    // The find makes key 1 the more recent, so inserting 3 must evict key 2 with its value 20.
    EXPECT_EQ(veqFindElementInLookupTable(t, 1), 10u);
    veqInsertIntoLookupTable(t, 3, 30);
    EXPECT_EQ(g_evicted, (std::vector<std::pair<uintptr_t, uintptr_t>>{{2, 20}}));
    EXPECT_EQ(dumpKeys(t), (std::vector<uintptr_t>{1, 3}));
    // A cache keeps no value compare.
    EXPECT_EQ(veqFindKeyInLookupTable(t, 10), 0u);
    // Removal is no eviction.
    EXPECT_EQ(veqRemoveElementFromLookupTable(t, 1), 10u);
    // Removal returned the value but did not call the eviction callback.
    EXPECT_EQ(g_evicted.size(), 1u);
}

// The model: keys from least to most recently used, and their values.
struct LruModel {
    // The most entries held before the least recently used is evicted.
    size_t capacity;
    // Keys from least recently used at the front to most recently used at the back.
    std::list<uintptr_t> order;
    std::map<uintptr_t, uintptr_t> values;
    std::vector<std::pair<uintptr_t, uintptr_t>> evicted;

    // Moves the key to the back, the most recent position.
    void use(uintptr_t key) {
        order.remove(key);
        order.push_back(key);
    }
    // Replacing a value counts as a use and never evicts, because the size stays the same; a new
    // key beyond capacity evicts the front key and records it.
    uintptr_t insert(uintptr_t key, uintptr_t value) {
        auto it = values.find(key);
        uintptr_t old = 0;
        if (it != values.end()) {
            old = it->second;
            it->second = value;
        } else {
            values[key] = value;
        }
        use(key);
        if (values.size() > capacity) {
            uintptr_t victim = order.front();
            order.pop_front();
            evicted.emplace_back(victim, values[victim]);
            values.erase(victim);
        }
        return old;
    }
    // A hit counts as a use; a miss changes nothing and returns 0.
    uintptr_t find(uintptr_t key) {
        auto it = values.find(key);
        if (it == values.end())
            return 0;
        use(key);
        return it->second;
    }
    // Removal drops the key without recording an eviction.
    uintptr_t remove(uintptr_t key) {
        auto it = values.find(key);
        if (it == values.end())
            return 0;
        uintptr_t v = it->second;
        values.erase(it);
        order.remove(key);
        return v;
    }
};

// Checks the table against the model: same entries, and stamps that rise
// strictly with recency.
void expectSameCache(veqLookupTable *t, const LruModel &m) {
    // Every model key must be in the dump with the same value; then, walking from least to most
    // recent, stamps must rise strictly.
    ASSERT_EQ(vequlkupVerify(t), 0);
    std::vector<veqLookupTableEntry> all = dumpAll(t);
    ASSERT_EQ(all.size(), m.values.size());
    std::map<uintptr_t, uintptr_t> stampOf;
    for (const veqLookupTableEntry &e : all) {
        ASSERT_EQ(m.values.at(e.key), e.value);
        stampOf[e.key] = e.stamp;
    }
    uintptr_t previous = 0;
    bool first = true;
    for (uintptr_t k : m.order) {
        if (!first) {
            ASSERT_GT(stampOf[k], previous) << "key " << k;
        }
        previous = stampOf[k];
        first = false;
    }
}

// Capacity 5 against 12 possible keys keeps evictions frequent; values run from 1 to 1000.
void cacheRun(int bits, uint32_t startClock, unsigned seed) {
    SCOPED_TRACE(testing::Message() << "bits " << bits << " clock " << startClock << " seed " << seed);
    g_evicted.clear();
    Table t(cache(5, bits));
    ASSERT_NE(t.t, nullptr);
    veqLookupTableCacheCallback(t, recordEviction);
    // Sets the clock that stamps cache entries, so a run can start just before the 32-bit wrap.
    vequlkupSetClock(t, startClock);
    LruModel m{5, {}, {}, {}};
    std::mt19937 rng(seed);
    for (int step = 0; step < 3000; ++step) {
        uintptr_t key = rng() % 12 + 1, value = rng() % 1000 + 1;
        switch (rng() % 4) {
        case 0:
        case 1:
            ASSERT_EQ(veqInsertIntoLookupTable(t, key, value), m.insert(key, value));
            break;
        case 2:
            ASSERT_EQ(veqFindElementInLookupTable(t, key), m.find(key));
            break;
        case 3:
            ASSERT_EQ(veqRemoveElementFromLookupTable(t, key), m.remove(key));
            break;
        }
        // The whole eviction log, key and value in order, is compared after every step.
        ASSERT_EQ(g_evicted, m.evicted);
        if (step % 50 == 0)
            expectSameCache(t, m);
        // Runs that start near the wrap are sent back near it, ahead of
        // every stamp given, so that they cross it again and again.
        if (startClock != 0 && step % 250 == 249) {
            std::vector<veqLookupTableEntry> all = dumpAll(t);
            // Only once every stamp is below 2^31, so the clock is reset only after stamps have
            // been moved low, and new stamps still exceed the old ones.
            if (std::all_of(all.begin(), all.end(), [](auto &e) { return e.stamp < 0x80000000u; }))
                vequlkupSetClock(t, UINT32_MAX - 20);
        }
    }
    expectSameCache(t, m);
}

TEST(LookupCache, AgreesWithAnLruModel) {
    // Starting at clock 0, with one list and with eight, two seeds.
    for (int bits : {0, 3})
        for (unsigned seed : {4u, 5u})
            cacheRun(bits, 0, seed);
}

TEST(LookupCache, AgreesWithAnLruModelAcrossTheClockWrap) {
    // Renormalisations that move the oldest stamp down to 1 must keep the
    // order of use.
    for (int bits : {0, 3})
        cacheRun(bits, UINT32_MAX - 100, 6);
}

TEST(LookupCache, RenormalisationMovesTheOldestStampToOne) {
    Table t(cache(10));
    // Three inserts take the last stamps before the wrap; the fourth would wrap it.
    vequlkupSetClock(t, UINT32_MAX - 3);
    for (uintptr_t k : {1, 2, 3})
        veqInsertIntoLookupTable(t, k, k * 10);
    veqInsertIntoLookupTable(t, 4, 40); // the clock would wrap here
    std::vector<veqLookupTableEntry> all = dumpAll(t);
    ASSERT_EQ(all.size(), 4u);
    // Key order here is also the order of use: stamps must close up to 1, 2, 3, 4 with order kept.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(all[i].stamp, i + 1) << "key " << all[i].key;
}

// Enters three keys into a new cache table so that the third wraps the
// clock while the first holds stamp 1: every stamp is halved.
void halveWith(veqLookupTable *t, uintptr_t first, uintptr_t second, uintptr_t third) {
    g_evicted.clear();
    veqLookupTableCacheCallback(t, recordEviction);
    // Each value is its key divided by 10.
    veqInsertIntoLookupTable(t, first, first / 10);   // stamp 1
    vequlkupSetClock(t, UINT32_MAX - 1);
    veqInsertIntoLookupTable(t, second, second / 10); // stamp 2^32 - 1
    veqInsertIntoLookupTable(t, third, third / 10);   // halving
}

TEST(LookupCache, HalvedStampsEvictTheFirstInListOrderAmongEquals) {
    // Capacity 3 is full after halveWith, so the next two inserts each evict.
    Table t(cache(3));
    halveWith(t, 50, 40, 30);
    std::vector<veqLookupTableEntry> all = dumpAll(t);
    ASSERT_EQ(all.size(), 3u);
    // With a single list the dump is in key order: 30, 40, 50.
    EXPECT_EQ(all[0].stamp, 0x7FFFFFFFu); // key 30, newest
    EXPECT_EQ(all[1].stamp, 0x7FFFFFFFu); // key 40, now equal to it
    EXPECT_EQ(all[2].stamp, 0u);          // key 50

    // Key 50, with stamp 0, is evicted with value 5.
    veqInsertIntoLookupTable(t, 60, 6); // evicts 50, the smallest stamp
    // 30 and 40 share the smallest stamp now: 30 goes first, by list order,
    // though 40 was used earlier.
    veqInsertIntoLookupTable(t, 70, 7);
    EXPECT_EQ(g_evicted, (std::vector<std::pair<uintptr_t, uintptr_t>>{{50, 5}, {30, 3}}));
}

TEST(LookupCache, AStampHalvedToZeroStillRanksOldest) {
    // Capacity 10, so nothing is evicted and only stamps are under test.
    Table t(cache(10));
    halveWith(t, 1, 2, 3); // key 1 gets stamp 0
    // The next insert wraps the clock while key 1 holds stamp 0.
    vequlkupSetClock(t, UINT32_MAX);
    veqInsertIntoLookupTable(t, 4, 40); // wraps again with a stamp of 0
    std::map<uintptr_t, uintptr_t> stamp;
    for (const veqLookupTableEntry &e : dumpAll(t))
        stamp[e.key] = e.stamp;
    EXPECT_LT(stamp[1], stamp[2]);
    // Keys 2 and 3 may share a stamp after halving; keys 1 and 4 must stay strictly oldest and
    // newest.
    EXPECT_LE(stamp[2], stamp[3]);
    EXPECT_LT(stamp[3], stamp[4]);
    EXPECT_EQ(vequlkupVerify(t), 0);
}

// ---- exhausted memory ----

// The tables' own records come from the injector while it lives: the first
// `allowed` allocations succeed, the rest fail.
class FailingMemory : public veqtest::StandIn<FailingMemory> {
  public:
    explicit FailingMemory(int allowed) {
        failFrom(allowed + 1);
        // Routes the tables' own records through the failing allocator until the destructor resets
        // it with nullptr.
        vequlkupSetAllocator(onAllocate);
    }
    ~FailingMemory() { vequlkupSetAllocator(nullptr); }
};

TEST(LookupTable, CreationFailsCleanlyAtEveryAllocation) {
    // A cache table makes three records: table, cache, heads.
    for (int allowed = 0; allowed < 3; ++allowed) {
        // Any failure among the first three records must end in null and no table.
        FailingMemory memory(allowed);
        EXPECT_EQ(cache(4, 2), nullptr) << allowed;
    }
    // All three records succeed, so the table exists.
    FailingMemory memory(3);
    Table t(cache(4, 2));
    EXPECT_NE(t.t, nullptr);
}

TEST(LookupTable, ANodeThatCannotBeAllocatedChangesNothing) {
    for (bool cached : {false, true}) {
        Table t(cached ? cache(8) : plain(0));
        veqInsertIntoLookupTable(t, 1, 10);
        veqInsertIntoLookupTable(t, 2, 20);
        std::vector<veqLookupTableEntry> before = dumpAll(t);
        {
            FailingMemory memory(0);
            // Cleared first so that a nonzero error can only come from this insert.
            veqSetPerThreadError(0);
            EXPECT_EQ(veqInsertIntoLookupTable(t, 3, 30), 0u);
            // The per-thread error value expected after a node allocation fails.
            EXPECT_EQ(veqGetPerThreadError(), 8);
            // Replacing a value needs no memory.
            EXPECT_EQ(veqInsertIntoLookupTable(t, 2, 21), 20u);
        }
        std::vector<veqLookupTableEntry> after = dumpAll(t);
        ASSERT_EQ(after.size(), 2u) << cached;
        EXPECT_EQ(after[0].key, 1u);
        // Key 2 took the value 21 while no memory was available; key 3 was never added.
        EXPECT_EQ(after[1].value, 21u);
        EXPECT_EQ(veqFindElementInLookupTable(t, 3), 0u);
        EXPECT_EQ(vequlkupVerify(t), 0);
        (void)before;
    }
}

TEST(LookupTable, AnEntryThatComesAndGoesReusesTheNodeRemovedLast) {
    for (bool cached : {false, true}) {
        Table t(cached ? cache(8) : plain(0));
        // Into an empty list a node goes at level 0 or 1: leave a removed
        // one of level 1 behind, which has room for either.
        bool levelOne = false;
        // Insert and remove key 7 until a removal has left a level-1 node behind, or give up after
        // 10000 tries.
        for (int i = 0; i < 10000 && !levelOne; ++i) {
            veqInsertIntoLookupTable(t, 7, 70);
            levelOne = vequlkupTopLevel(t, 0) == 1;
            ASSERT_EQ(veqRemoveElementFromLookupTable(t, 7), 70u);
        }
        ASSERT_TRUE(levelOne);
        // With every allocation failing, each of the 200 inserts must reuse the node freed by the
        // previous removal and leave no error.
        FailingMemory memory(0);
        for (uintptr_t k = 1; k <= 200; ++k) {
            veqSetPerThreadError(0);
            ASSERT_EQ(veqInsertIntoLookupTable(t, k, k * 10), 0u);
            ASSERT_EQ(veqGetPerThreadError(), 0) << k;
            ASSERT_EQ(veqFindElementInLookupTable(t, k), k * 10);
            ASSERT_EQ(vequlkupVerify(t), 0);
            ASSERT_EQ(veqRemoveElementFromLookupTable(t, k), k * 10);
        }
        // Each insert is undone, so the table ends empty.
        EXPECT_NE(veqIsLookupTableEmpty(t), 0);
    }
}

// ---- dumps and the kernel's allocator ----

// With the kernel's routines replaced, every block VEQFree receives must
// have come from them.
TEST(LookupTable, DumpsAreFreedWithTheKernelsAllocator) {
    // Tracks blocks from the kernel's allocation routines: strayReleases counts frees of blocks it
    // did not hand out, and live counts blocks still held.
    veqtest::KernelAllocations kernel;
    {
        // The inner scope deletes both tables before the counts are read.
        Table plainTable(plain(4)), cacheTable(cache(4));
        for (veqLookupTable *t : {plainTable.t, cacheTable.t}) {
            for (uintptr_t k = 1; k <= 3; ++k)
                veqInsertIntoLookupTable(t, k, k);
            unsigned long count = 0;
            // Each dump goes straight to VEQFree; the counts are not checked.
            VEQFree(veqLookupTableDumpAll(t, &count));
            VEQFree(veqLookupTableDumpKeys(t, &count));
            VEQFree(veqLookupTableDumpElements(t, &count));
        }
    }
    EXPECT_EQ(kernel.strayReleases(), 0);
    EXPECT_EQ(kernel.live(), 0u);
}

} // namespace
