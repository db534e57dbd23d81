// Random record calls against std::map: keys of 1 to 1024 bytes, values of 0
// to 5000, records of 2047 data bytes, a small cache; the whole tree is
// checked after each batch and once more after a reopen.
#include "support.h"

#include "veq.h"

#include <random>

using namespace bttest;

namespace {

// Lengths split three ways: one draw in eight gives exactly 1024 bytes, one gives 1 to 1024, and
// the other six give 1 to 12, so most keys are short and collide often.
std::string randomKey(std::mt19937 &rng) {
    size_t length;
    switch (rng() % 8) {
    case 0:
        length = 1024;
        break;
    case 1:
        length = 1 + rng() % 1024;
        break;
    default:
        length = 1 + rng() % 12;
    }
    std::string key(length, 'k');
    // A small alphabet, so keys collide and share prefixes.
    for (char &c : key)
        c = char('a' + rng() % 4);
    return key;
}

// Case 0 tops the record up toward 2047 bytes but caps the value at 1023: a 1024-byte key gets
// 1023 (2047 in all), and a 12-byte key also gets 1023 (1035 in all). Case 2 gives 1023 to 1025
// bytes, around that cap.
std::string randomValue(std::mt19937 &rng, const std::string &key) {
    size_t length;
    switch (rng() % 10) {
    case 0:
        length = 2047 > key.size() ? std::min<size_t>(2047 - key.size(), 1023) : 0; // a 2047-byte record
        break;
    case 1:
        length = rng() % 5001;
        break;
    case 2:
        length = 1023 + rng() % 3;
        break;
    case 3:
        length = 0;
        break;
    default:
        length = rng() % 300;
    }
    std::string value(length, '\0');
    for (char &c : value)
        c = char(rng());
    return value;
}

} // namespace

class Model : public ::testing::TestWithParam<unsigned> {};

TEST_P(Model, RandomCallsMatchAMap) {
    ScratchDir dir;
    std::string path = dir.file("model.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    // The seed is the test parameter, so a failing run repeats exactly under its seed.
    std::mt19937 rng(GetParam());
    std::map<std::string, std::string> model;
    std::vector<std::string> keys;
    // Once any key has been inserted, two draws in three reuse one; keys is never pruned, so a
    // reused key may have been deleted since.
    auto someKey = [&]() -> std::string {
        if (!keys.empty() && rng() % 3 != 0)
            return keys[rng() % keys.size()];
        return randomKey(rng);
    };
    for (int batch = 0; batch < 30; ++batch) {
        // The first half of the run mostly grows the tree, the second mostly shrinks it.
        bool growing = batch < 18;
        for (int i = 0; i < 120; ++i) {
            std::string key = someKey();
            bdb_datum k = datum(key);
            bool present = model.count(key) != 0;
            // While growing, ops 0–4 put, 5–6 overwrite, 7 deletes, 8 removes and 9 reads; while
            // shrinking, 0–1 put, 2–3 overwrite, 4–7 delete, 8 removes and 9 reads.
            unsigned op = rng() % 10;
            if (op < (growing ? 5u : 2u)) {
                std::string value = randomValue(rng, key);
                bdb_datum v = datum(value);
                // bdb_put refuses an existing key with -1, so the model changes only when the put
                // succeeds.
                ASSERT_EQ(bdb_put(h, &k, &v), present ? -1 : 0);
                if (!present) {
                    model[key] = value;
                    keys.push_back(key);
                }
            } else if (op < (growing ? 7u : 4u)) {
                std::string value = randomValue(rng, key);
                bdb_datum v = datum(value);
                // Odd ops use bdb_update, which fails with -1 on an absent key; even ops use
                // bdb_replace, which inserts the key in that case.
                int rc = op % 2 ? bdb_update(h, &k, &v) : bdb_replace(h, &k, &v);
                ASSERT_EQ(rc, (op % 2 && !present) ? -1 : 0);
                if (rc == 0) {
                    if (!present)
                        keys.push_back(key);
                    model[key] = value;
                }
            } else if (op < 9) {
                bdb_datum out{};
                // Op 8 uses bdb_remove, which hands back the old value in out so it can be
                // compared; the other ops use bdb_delete.
                int rc = op == 8 ? bdb_remove(h, &k, &out) : bdb_delete(h, &k);
                ASSERT_EQ(rc, present ? 0 : -1);
                if (present && op == 8) {
                    EXPECT_EQ(std::string(static_cast<char *>(out.data), size_t(out.length)), model[key]);
                }
                VEQFree(out.data);
                model.erase(key);
            } else {
                ASSERT_EQ(get(h, key), present ? model[key] : "<missing>");
            }
        }
        ASSERT_EQ(faults(h), "") << "batch " << batch;
        ASSERT_EQ(scan(h), model) << "batch " << batch;
        // After batches 9, 19 and 29 the handle is closed and reopened, so the following batches
        // run on what the close wrote.
        if (batch % 10 == 9) {
            ASSERT_EQ(bdb_close(h), 0);
            h = openDb(path);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(faults(h), "");
        }
    }
    ASSERT_EQ(bdb_close(h), 0);
}

// Range excludes its end, so seeds 1 to 12 each run once.
INSTANTIATE_TEST_SUITE_P(Seeds, Model, ::testing::Range(1u, 13u));
