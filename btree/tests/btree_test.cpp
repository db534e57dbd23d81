// The record calls, their codes and the ordered walk; and hand-built trees
// that lead a split, a rotation and deletions into the cases where pages
// could overflow or records could be lost.
#include "support.h"

#include "veq.h"

#include <cerrno>

using namespace bttest;

namespace {

// Fixture giving each test a freshly created database in its own scratch directory; teardown
// closes the handle unless the test has already closed it and set it to null.
class Records : public ::testing::Test {
  protected:
    void SetUp() override {
        h = createDb(dir.file("r.db"));
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h != nullptr) {
            // A test that closes the handle itself must set h to null, or this would close it a
            // second time.
            EXPECT_EQ(bdb_close(h), 0);
        }
    }
    ScratchDir dir;
    bdb_handle *h = nullptr;
};

} // namespace

// Each row runs one call, then checks its return value and the code bdb_error reports afterwards;
// all rows share one database and run in order, so later rows depend on what earlier ones stored
// or locked.
TEST_F(Records, CallsAnswerTheirCodes) {
    ASSERT_EQ(put(h, "a", "1"), 0);
    ASSERT_EQ(put(h, "c", "3"), 0);
    std::string big = bytes(1025, 'k'), max = bytes(1024, 'k'), sa = "a", sb = "b", sc = "c", sv = "new", sz = "z",
                none;
    bdb_datum a = datum(sa), b = datum(sb), c = datum(sc), v = datum(sv), bigKey = datum(big), maxKey = datum(max),
              empty = datum(none), z = datum(sz), out{};
    // One row: its label, the expected return value, the code bdb_error should report after the
    // call, and the call itself.
    struct Case {
        const char *what;
        int result;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"put existing", -1, BDB_ERR_DUPLICATE_KEY, [&] { return bdb_put(h, &a, &v); }},
        {"put 1025-byte key", -1, BDB_ERR_KEY_SIZE, [&] { return bdb_put(h, &bigKey, &v); }},
        {"put empty key", -1, BDB_ERR_KEY_SIZE, [&] { return bdb_put(h, &empty, &v); }},
        {"put 1024-byte key", 0, BDB_ERR_KEY_SIZE, [&] { return bdb_put(h, &maxKey, &v); }},
        {"get 1025-byte key", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bdb_get(h, &bigKey, &out); }},
        {"get absent", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bdb_get(h, &b, &out); }},
        {"update absent", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bdb_update(h, &b, &v); }},
        {"update 1025-byte key", -1, BDB_ERR_KEY_SIZE, [&] { return bdb_update(h, &bigKey, &v); }},
        {"replace absent inserts", 0, BDB_ERR_INSERTED_ON_REPLACE, [&] { return bdb_replace(h, &b, &v); }},
        {"replace present keeps the last error", 0, BDB_ERR_INSERTED_ON_REPLACE,
         [&] { return bdb_replace(h, &b, &v); }},
        {"delete absent", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bdb_delete(h, &bigKey); }},
        {"remove 1025-byte key", -1, BDB_ERR_KEY_SIZE, [&] { return bdb_remove(h, &bigKey, &out); }},
        {"remove absent", -1, BDB_ERR_KEY_NOT_FOUND, [&] { return bdb_remove(h, &z, &out); }},
        {"transaction kind 4", -1, BDB_ERR_INVALID_PARAMETER, [&] { return bdb_transaction(h, 4); }},
        {"transaction kind 2", 0, BDB_ERR_INVALID_PARAMETER, [&] { return bdb_transaction(h, 2); }},
        {"unlock", 0, BDB_ERR_INVALID_PARAMETER, [&] { return bdb_lock(h, 0, 0); }},
        {"unlock again", -1, BDB_ERR_NOT_LOCKED, [&] { return bdb_lock(h, 0, 0); }},
        {"lock", 0, BDB_ERR_NOT_LOCKED, [&] { return bdb_lock(h, 1, 0); }},
        {"lock again", -1, BDB_ERR_ALREADY_LOCKED, [&] { return bdb_lock(h, 1, 0); }},
        {"NULL handle", -1, BDB_ERR_ALREADY_LOCKED, [&] { return bdb_get(nullptr, &a, &out); }},
    };
    // Rows that succeed expect the code the previous row left. For example, "put 1024-byte key"
    // returns 0 while bdb_error still reads BDB_ERR_KEY_SIZE, so a successful call does not clear
    // the stored code.
    for (const Case &t : cases) {
        EXPECT_EQ(t.call(), t.result) << t.what;
        EXPECT_EQ(bdb_error(h), t.code) << t.what;
    }
    // The NULL-handle call runs last and cannot record anything into h, so errno is its only trace
    // and must still hold EINVAL here.
    EXPECT_EQ(errno, EINVAL);
    // "a" kept its value through the refused duplicate put, "b" exists only because replace
    // inserted it, and the 1024-byte key, the longest accepted, was stored.
    EXPECT_EQ(get(h, "a"), "1");
    EXPECT_EQ(get(h, "b"), "new");
    EXPECT_EQ(get(h, max), "new");

    // bdb_remove deletes the record and also hands back its value in a buffer that the caller
    // frees with VEQFree.
    ASSERT_EQ(bdb_remove(h, &c, &out), 0);
    EXPECT_EQ(std::string(static_cast<char *>(out.data), size_t(out.length)), "3");
    VEQFree(out.data);
    EXPECT_EQ(get(h, "c"), "<missing>");
}

// The database is reopened read-only after the writer closes; every changing call and both sync
// calls must fail with BDB_ERR_READ_ONLY and leave the stored record untouched.
TEST_F(Records, ReadOnlyHandlesRefuseChangesAndAreNotSynced) {
    ASSERT_EQ(put(h, "a", "1"), 0);
    ASSERT_EQ(bdb_close(h), 0);
    // Set to null so the fixture's teardown does not close the already closed handle.
    h = nullptr;
    bdb_handle *r = openDb(dir.file("r.db"), BDB_READONLY);
    ASSERT_NE(r, nullptr);
    std::string sa = "a", sv = "2";
    bdb_datum a = datum(sa), v = datum(sv), out{};
    std::function<int()> changes[] = {
        [&] { return bdb_put(r, &v, &v); },    [&] { return bdb_replace(r, &a, &v); },
        [&] { return bdb_update(r, &a, &v); }, [&] { return bdb_delete(r, &a); },
        [&] { return bdb_remove(r, &a, &out); }, [&] { return bdb_sync(r); },
        [&] { return bdb_do_sync(r); },
    };
    for (auto &call : changes) {
        // The code is reset before each call, so each row proves that its own call set
        // BDB_ERR_READ_ONLY rather than an earlier one.
        bdb_seterror(r, 0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(bdb_error(r), BDB_ERR_READ_ONLY);
    }
    EXPECT_EQ(get(r, "a"), "1");
    // A second reader may join; a writer may not.
    bdb_handle *second = openDb(dir.file("r.db"), BDB_READONLY);
    EXPECT_NE(second, nullptr);
    int error = 0;
    // While two read-only handles are open, a read-write open is refused and BDB_ERR_CANNOT_OPEN
    // comes back through the out parameter.
    EXPECT_EQ(openDb(dir.file("r.db"), BDB_READWRITE, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_CANNOT_OPEN);
    EXPECT_EQ(bdb_close(second), 0);
    EXPECT_EQ(bdb_close(r), 0);
}

// bdb_first and bdb_next copy the key into the caller's buffer and allocate the value, which the
// caller frees; the walk is checked against a map holding what should remain.
TEST_F(Records, FirstAndNextWalkEveryKeyOnceInOrder) {
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    // On an empty database, first fails with BDB_ERR_NO_RECORDS rather than with an
    // end-of-database code.
    EXPECT_EQ(bdb_first(h, &key, &value), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_NO_RECORDS);

    std::map<std::string, std::string> expected;
    // Since 37 and 600 share no factor, i * 37 % 600 hits each of 0 to 599 once, so every key k0
    // to k599 is inserted exactly once in scrambled order; every seventh value, e.g. at i = 0 and
    // i = 7, is 1100 bytes, and the others are i % 200 bytes.
    for (int i = 0; i < 600; ++i) {
        std::string k = "k" + std::to_string(i * 37 % 600), v = bytes(size_t(i % 7 == 0 ? 1100 : i % 200), 'v');
        ASSERT_EQ(put(h, k, v), 0);
        expected[k] = v;
    }
    // Deleting records of inner pages puts predecessors in their places.
    for (int i = 0; i < 600; i += 5) {
        // Removes k0, k5 and so on up to k595, which is 120 keys, leaving 480 in the map.
        std::string k = "k" + std::to_string(i);
        ASSERT_EQ(del(h, k), 0);
        expected.erase(k);
    }
    // scan walks the whole tree, and faults reports structural problems as text, empty when there
    // are none.
    EXPECT_EQ(scan(h), expected);
    EXPECT_EQ(faults(h), "");

    // Next from the greatest key ends the walk with BDB_ERR_END_OF_DATABASE.
    std::string last = expected.rbegin()->first;
    std::memcpy(buffer, last.data(), last.size());
    key.length = int32_t(last.size());
    EXPECT_EQ(bdb_next(h, &key, &value), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_END_OF_DATABASE);
    // k5 was deleted above, so next from a key that is not in the tree fails with
    // BDB_ERR_KEY_NOT_FOUND instead of moving on to its successor.
    std::memcpy(buffer, "k5", 2);
    key.length = 2;
    EXPECT_EQ(bdb_next(h, &key, &value), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_KEY_NOT_FOUND);

    // A 1024-byte key fills the buffer without a NUL; a shorter one gets one.
    std::string longKey = bytes(1024, '~');
    // Under the byte-wise compare '~' sorts after 'k', so this key follows every k key and becomes
    // the successor of last.
    ASSERT_EQ(put(h, longKey, "x"), 0);
    // The buffer is filled with 'z' first so that buffer[1024] staying 'z' proves next writes no
    // terminator after a full 1024-byte key.
    std::memset(buffer, 'z', sizeof buffer);
    std::memcpy(buffer, last.data(), last.size());
    key.length = int32_t(last.size());
    ASSERT_EQ(bdb_next(h, &key, &value), 0);
    EXPECT_EQ(key.length, 1024);
    EXPECT_EQ(buffer[1024], 'z');
    VEQFree(value.data);
    // The first key is k1: k0 was deleted, and k1 is a prefix of k10 and the rest. It must come
    // back NUL-terminated at key.length.
    ASSERT_EQ(bdb_first(h, &key, &value), 0);
    EXPECT_EQ(buffer[key.length], '\0');
    VEQFree(value.data);
}

namespace {

// One callback invocation of bdb_parse_tree: the page number, the record index within that page,
// and the depth.
struct Visit {
    uint32_t page;
    int record, depth;
};
std::vector<Visit> gVisits;
// Records every visit and returns -1 once 1000 visits are collected, which makes the tree walk
// stop.
int visitor(bdb_handle *, uint32_t page, int record, int depth) {
    gVisits.push_back({page, record, depth});
    return gVisits.size() >= 1000 ? -1 : 0;
}

} // namespace

// Mode 0 of bdb_parse_tree reports one visit per page and mode 1 one visit per record, each with a
// depth; the last argument sets the starting depth.
TEST_F(Records, ParseTreeVisitsPagesBeforeChildrenAndRecordsInOrder) {
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(put(h, "key" + std::to_string(1000 + i), bytes(100, 'p')), 0);
    // checkTree supplies the page count that the page walk must match.
    bdb::CheckResult shape = bdb::checkTree(h);
    uint32_t root = h->meta[bdb::kMetaRoot];

    gVisits.clear();
    ASSERT_EQ(bdb_parse_tree(h, root, visitor, 0, 0), 0);
    ASSERT_EQ(gVisits.size(), shape.nodePages);
    // The root comes first at depth 0, and the next visit is one of its children at depth 1, so a
    // page is visited before its children.
    EXPECT_EQ(gVisits[0].page, root);
    EXPECT_EQ(gVisits[0].depth, 0);
    EXPECT_EQ(gVisits[1].depth, 1);

    gVisits.clear();
    // With 5 as the last argument, every reported depth is at least 5. Each record is read back
    // from its page and slot to check that the keys arrive in strictly ascending order.
    ASSERT_EQ(bdb_parse_tree(h, root, visitor, 1, 5), 0);
    ASSERT_EQ(gVisits.size(), 300u);
    std::string previous;
    for (const Visit &v : gVisits) {
        const uint8_t *p = bdb::fetch(h, v.page);
        ASSERT_NE(p, nullptr);
        const bdb::Slot &s = bdb::slots(p)[v.record];
        std::string key(reinterpret_cast<const char *>(p + s.keyOffset), s.keyLength);
        EXPECT_LT(previous, key);
        previous = key;
        EXPECT_GE(v.depth, 5);
    }
    // Root 0, the empty tree left after the last delete, walks nothing and succeeds.
    EXPECT_EQ(bdb_parse_tree(h, 0, visitor, 0, 0), 0);
    // The 1100 records now exceed the visitor's limit, so the record walk stops at the 1000th
    // visit and returns -1.
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(put(h, "more" + std::to_string(i), "m"), 0);
    gVisits.clear();
    EXPECT_EQ(bdb_parse_tree(h, h->meta[bdb::kMetaRoot], visitor, 1, 0), -1);
    EXPECT_EQ(gVisits.size(), 1000u);
}

namespace {
// Orders keys backwards.
int backwards(const bdb_datum *a, const bdb_datum *b, bdb_handle *h) { return -bdb_dti_compare(a, b, h); }
} // namespace

// bdb_compare installs a key order and returns the one it replaces; the tree is then built and
// searched with that order.
TEST_F(Records, CompareFunctionOrdersTheTree) {
    // The handle starts with bdb_dti_compare, which is what installing backwards returns.
    EXPECT_EQ(bdb_compare(h, backwards), bdb_dti_compare);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(put(h, "k" + std::to_string(1000 + i), "v"), 0);
    EXPECT_EQ(faults(h), "");
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    // With the order reversed, the first key is the byte-wise greatest: k1399 of k1000 to k1399.
    ASSERT_EQ(bdb_first(h, &key, &value), 0);
    EXPECT_EQ(std::string(buffer, size_t(key.length)), "k1399");
    VEQFree(value.data);
    EXPECT_EQ(get(h, "k1200"), "v");
    // Passing nullptr returns the installed function and restores the default, so a second null
    // call returns bdb_dti_compare.
    EXPECT_EQ(bdb_compare(h, nullptr), backwards);
    EXPECT_EQ(bdb_compare(h, nullptr), bdb_dti_compare);
}

// ---- Hand-built trees for the cases the plain rules get wrong -----------------

TEST_F(Records, SplitKeepsBothHalvesWithinAPage) {
    // Records of 10, 2047, 1889 and 10 data bytes; a record of 1967 in front.
    ASSERT_EQ(put(h, "b", bytes(9, 'b')), 0);
    // These are the records of 2047 and 1889 data bytes: a 1024-byte key with a 1023-byte value,
    // and a 1000-byte key with an 889-byte value.
    ASSERT_EQ(put(h, "c" + bytes(1023, 'c'), bytes(1023, 'c')), 0);
    ASSERT_EQ(put(h, "d" + bytes(999, 'd'), bytes(889, 'd')), 0);
    ASSERT_EQ(put(h, "e", bytes(9, 'e')), 0);
    // The four records, 3956 data bytes in all, still share one page. The next put of 1967 bytes
    // must therefore split it, and each half must fit in a page.
    ASSERT_EQ(bdb::checkTree(h).nodePages, 1u);
    ASSERT_EQ(put(h, "a" + bytes(999, 'a'), bytes(967, 'a')), 0);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(scan(h).size(), 5u);
    EXPECT_EQ(get(h, "a" + bytes(999, 'a')), bytes(967, 'a'));
    EXPECT_EQ(get(h, "e"), bytes(9, 'e'));
}

// node builds a page from a leftmost child and records whose optional third field is their right
// child; setRootPage installs the result without going through put.
TEST_F(Records, RotationNeverOverfillsTheReceivingPage) {
    // K holds 2047 bytes once "0" goes; the separator has 2024 data bytes.
    uint32_t k = node(h, 0, {{"0", "zero"}, {"a" + bytes(1023, 'a'), bytes(999, 'a')}});
    uint32_t n = node(h, 0, {{"x", bytes(50, 'x')}, {"y", bytes(50, 'y')}});
    std::string separator = "m" + bytes(1023, 'm');
    // The root has k as its leftmost child, and its only record, the separator, leads to n;
    // deleting from k sets up a rotation through the separator.
    setRootPage(h, node(h, k, {{separator, bytes(1000, 's'), n}}));
    ASSERT_EQ(faults(h), "");
    // Afterwards the four remaining records, including the large separator with its value, must
    // still be found, and no page may be overfull.
    ASSERT_EQ(del(h, "0"), 0);
    EXPECT_EQ(faults(h), "");
    std::map<std::string, std::string> all = scan(h);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all[separator], bytes(1000, 's'));
    EXPECT_EQ(all["y"], bytes(50, 'y'));
}

TEST_F(Records, TwoRecordsOf2047BytesLeaveAnEmptyPageThatWalksSkip) {
    // Each record is 2047 data bytes, a 1024-byte key plus a 1023-byte value, so two cannot share
    // a page and the second put splits.
    std::string k1 = "1" + bytes(1023, 'a'), k2 = "2" + bytes(1023, 'b');
    ASSERT_EQ(put(h, k1, bytes(1023, 'x')), 0);
    ASSERT_EQ(put(h, k2, bytes(1023, 'y')), 0);
    // Every old record moved on; the page left behind is empty.
    const uint8_t *root = bdb::fetch(h, h->meta[bdb::kMetaRoot]);
    ASSERT_NE(root, nullptr);
    // The root's leftmost child has a count of zero; walks and deletes must pass over it.
    const uint8_t *left = bdb::fetch(h, bdb::header(root)->leftmost);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(bdb::header(left)->count, 0u);

    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    // first and next return only the two records, skipping the empty page, and then report the end
    // of the database.
    ASSERT_EQ(bdb_first(h, &key, &value), 0);
    EXPECT_EQ(std::string(buffer, size_t(key.length)), k1);
    VEQFree(value.data);
    ASSERT_EQ(bdb_next(h, &key, &value), 0);
    EXPECT_EQ(std::string(buffer, size_t(key.length)), k2);
    VEQFree(value.data);
    EXPECT_EQ(bdb_next(h, &key, &value), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_END_OF_DATABASE);
    EXPECT_EQ(faults(h), "");

    // Deleting the record above the empty page keeps the other.
    ASSERT_EQ(del(h, k1), 0);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(get(h, k2), bytes(1023, 'y'));
    ASSERT_EQ(del(h, k2), 0);
    // Root 0 means the tree is empty once the last record is gone.
    EXPECT_EQ(h->meta[bdb::kMetaRoot], 0u);
    EXPECT_EQ(faults(h), "");
}

// Deleting "m" from the root needs a replacement from its left subtree, whose rightmost path ends
// at the empty page; that page must end up freed and no record may be lost.
TEST_F(Records, DeleteWhosePredecessorPageIsEmpty) {
    // The left subtree of "m" ends in a page without records.
    uint32_t empty = node(h, 0, {});
    uint32_t left = node(h, 0, {{"a", "1"}, {"b", "2", empty}});
    uint32_t right = node(h, 0, {{"x", "3"}, {"y", "4"}});
    setRootPage(h, node(h, left, {{"m", "5", right}}));
    ASSERT_EQ(faults(h), "");
    ASSERT_EQ(del(h, "m"), 0);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(scan(h), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"x", "3"}, {"y", "4"}}));
    EXPECT_FALSE(bdb::pageInUse(h, empty));
}

// "m" has an empty right child and "p" sits to its right, so p's left subtree is that empty page;
// deleting "p" must keep x and y from its right child.
TEST_F(Records, RecordWithEmptyLeftSubtreeKeepsItsRightChild) {
    uint32_t empty = node(h, 0, {});
    uint32_t right = node(h, 0, {{"x", "3"}, {"y", "4"}});
    uint32_t left = node(h, 0, {{"a", "1"}});
    setRootPage(h, node(h, left, {{"m", "5", empty}, {"p", "6", right}}));
    ASSERT_EQ(faults(h), "");
    ASSERT_EQ(del(h, "p"), 0);
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(scan(h), (std::map<std::string, std::string>{{"a", "1"}, {"m", "5"}, {"x", "3"}, {"y", "4"}}));
}

TEST_F(Records, PageEmptiedAboveAMergeGivesWayToItsChild) {
    // A holds one record over two small leaves; deleting from the first
    // merges them, emptying A. Its neighbour B is too full to merge with and
    // the root too full to rotate through, so A must pass its place to its child.
    uint32_t a1 = node(h, 0, {{"b", "1"}, {"c", "2"}});
    uint32_t a2 = node(h, 0, {{"e", "3"}});
    uint32_t a = node(h, a1, {{"d", "4", a2}});
    uint32_t b = node(h, 0, {{"g" + bytes(999, 'g'), bytes(1000, 'g')}, {"h" + bytes(999, 'h'), bytes(1000, 'h')}});
    uint32_t c = node(h, 0, {{"q", "5"}});
    uint32_t d = node(h, 0, {{"v", "6"}});
    // The root's records are "f" over b, a 1024-byte key with a 1023-byte value over c, and a
    // 1000-byte key with a 900-byte value over d; these sizes leave no room to rotate a record
    // into A.
    setRootPage(h, node(h, a, {{"f", "", b}, {"p" + bytes(1023, 'p'), bytes(1023, 'p'), c},
                               {"u" + bytes(999, 'u'), bytes(900, 'u'), d}}));
    ASSERT_EQ(faults(h), "");
    std::map<std::string, std::string> before = scan(h);
    ASSERT_EQ(del(h, "b"), 0);
    before.erase("b");
    EXPECT_EQ(faults(h), "");
    EXPECT_EQ(scan(h), before);
    // A is no longer in use, and the root's leftmost pointer now goes straight to a1, the page the
    // merge kept.
    EXPECT_FALSE(bdb::pageInUse(h, a));
    EXPECT_EQ(bdb::header(bdb::fetch(h, h->meta[bdb::kMetaRoot]))->leftmost, a1);
}

// ---- The page cache ----------------------------------------------------------

TEST(Cache, ReusesTheLeastRecentlyUsedEntryAndTheEarliestOfThoseNeverUsed) {
    ScratchDir dir;
    std::string path = dir.file("cache.db");
    writeRecords(path, 300, 1000, 0, 100);
    bdb_handle *h = openDb(path, BDB_READONLY);
    ASSERT_NE(h, nullptr);
    // Pages 1 to 6 are fetched below, so the file must hold at least six tree pages.
    ASSERT_GE(bdb::checkTree(h).nodePages, 6u);
    ASSERT_EQ(bdb_close(h), 0);
    h = openDb(path); // the default cache: 4 entries, none used yet
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->cache.count, 4u);
    // Releasing first means only the one fetched page is held, so any other entry may be reused.
    auto fetchOnly = [&](uint32_t page) {
        bdb::releasePages(h);
        ASSERT_NE(bdb::fetch(h, page), nullptr);
    };
    // Returns the index of the cache entry holding a page, or -1 when the page is not cached.
    auto entryOf = [&](uint32_t page) {
        for (uint32_t e = 0; e < h->cache.count; ++e)
            if (h->cache.entries[e].page == page)
                return int(e);
        return -1;
    };
    // Pages 1 to 4 fill the entries in table order.
    for (uint32_t page = 1; page <= 4; ++page)
        fetchOnly(page);
    for (uint32_t page = 1; page <= 4; ++page)
        EXPECT_EQ(entryOf(page), int(page) - 1);
    // Page 1 used again: page 2 is now the least recently used.
    fetchOnly(1);
    // Page 5 takes entry 1, the entry that held page 2.
    fetchOnly(5);
    EXPECT_EQ(entryOf(2), -1);
    EXPECT_EQ(entryOf(5), 1);
    // From least recent, the order is now 3, 4, 1, 5, so page 6 evicts page 3 from entry 2.
    fetchOnly(6);
    EXPECT_EQ(entryOf(3), -1);
    EXPECT_EQ(entryOf(6), 2);
    // Pages held by one operation are never reused within it: the cache grows.
    bdb::releasePages(h);
    // All six pages are held at once, so with no entry free for reuse the cache adds two entries.
    for (uint32_t page = 1; page <= 6; ++page)
        ASSERT_NE(bdb::fetch(h, page), nullptr);
    EXPECT_EQ(h->cache.count, 6u);
    bdb::releasePages(h);
    EXPECT_EQ(bdb_close(h), 0);
}
