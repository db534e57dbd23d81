// The name index byte by byte and by behaviour: the empty index, whole
// builds and their layout, incremental adds and deletes with their splits,
// long names, lookups and hit blocks, damaged indexes, the signature
// protocol when writes stop part way, and full writes that fail.
#include "irtest.h"

#include "irindexfmt.h"
#include "veqtc.h"

#include "kernelallocfaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Stream = std::unique_ptr<FILE, int (*)(FILE *)>;

// Opens for reading and writing without truncating; when fopen fails the Stream holds null, which
// the ASSERT_TRUE in addAll catches, and std::fclose runs only on a non-null handle.
Stream openIndex(const std::string &path) { return {std::fopen(path.c_str(), "rb+"), std::fclose}; }

// Fixture for tests on one index file in a fresh temporary directory; the signature member follows
// the index's signature through makeEmpty and addAll.
class Index : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialized in declaration order, so dir exists before path is taken from it;
    // moving path above dir would read an unconstructed TempDir.
    std::string path = dir.path("irin1.ndx");
    uint32_t signature = 0;

    // The index code keeps state between calls, as the refused adds of
    // BrokenAddsStayRefusedWhileDeletesGoOn show; resetting before and after each test keeps one
    // test's state out of the next.
    void SetUp() override { veqir::irIndexResetState(); }
    void TearDown() override { veqir::irIndexResetState(); }

    // An empty index at path; its signature in signature.
    void makeEmpty() { ASSERT_EQ(irIndexCreateFile(nullptr, path.c_str(), 0, &signature, nullptr), 1); }

    // Adds the pairs one by one to the index at path, each under a new
    // signature.
    void addAll(const std::vector<IRIndexPair> &pairs) {
        // One stream serves every add, so each add sees the previous one's writes; a failed ASSERT
        // returns only from addAll, not from the calling test.
        Stream index = openIndex(path);
        ASSERT_TRUE(index);
        for (const IRIndexPair &pair : pairs) {
            // Each add gets a signature drawn from the last one, and the member keeps it, so a
            // later addAll goes on drawing from there.
            signature = irIndexDrawSignature(signature);
            ASSERT_EQ(irIndexAdd(index.get(), pair.name.c_str(), pair.kind, pair.iid, signature), 1) << pair.name;
        }
    }

    // Reads the whole file afresh, so the result reflects every write made through any stream so
    // far.
    std::vector<char> bytes() const { return readFile(path); }

    // A new stream per lookup reads the file as it now is; IR_INDEX_ANY_KIND takes hits of every
    // kind.
    Hits find(const std::string &name, int32_t kind = IR_INDEX_ANY_KIND) {
        Stream index = openIndex(path);
        return lookup(index.get(), name, kind);
    }

    void expectSound() {
        // Leaks, such as a page no bucket reaches, count as failures here alongside errors.
        CheckResult check = checkIndexImage(bytes());
        EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
    }
};

// Page p starts at byte p × 1024, and the page count passed is the file size in whole pages; a
// page that fails to read is reported with its fault text, yet the view is still returned.
IRIndexPageView pageView(const std::vector<char> &bytes, uint32_t page) {
    IRIndexPageView view{};
    std::string fault;
    EXPECT_TRUE(irIndexReadPage(bytes.data() + page * 1024, static_cast<uint32_t>(bytes.size() / 1024), &view, &fault))
        << fault;
    return view;
}

// Makes count pairs of one name with consecutive IIDs from firstIid and kinds cycling 0 to 7;
// named("x", 101) gives IIDs 100 to 200, the last with kind 100 % 8 = 4.
std::vector<IRIndexPair> named(const std::string &name, uint32_t count, uint32_t firstIid = 100) {
    std::vector<IRIndexPair> pairs;
    for (uint32_t i = 0; i < count; ++i)
        pairs.push_back({name, firstIid + i, static_cast<int32_t>(i % 8)});
    return pairs;
}

// Names whose byte sums spread over thousands of buckets.
std::vector<IRIndexPair> spreadNames(size_t count) {
    std::vector<IRIndexPair> pairs;
    // A fixed linear congruential sequence, wrapping modulo 2^32, gives the same names on every
    // run; each is "n" and its number followed by 0 to 39 copies of one letter, so lengths and
    // byte sums vary.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245 + 12345;
        std::string name = "n" + std::to_string(i);
        name.append(state % 40, static_cast<char>('a' + state % 26));
        pairs.push_back({name, static_cast<uint32_t>(1000 + i), static_cast<int32_t>(i % 8)});
    }
    return pairs;
}

TEST_F(Index, EmptyIndexIsPageZeroAlone) {
    makeEmpty();
    std::vector<char> image = bytes();
    ASSERT_EQ(image.size(), 1024u);
    // Page 0 alone: the signature, the one-page size twice, highest bucket, split pointer and slot
    // 0 all zero, modulus 1 at byte 1016, and every other byte zero.
    std::vector<char> expected(1024, '\0');
    putIntInBuf(expected.data(), static_cast<int32_t>(signature));
    putIntInBuf(expected.data() + 4, 1024);
    putIntInBuf(expected.data() + 8, 1024);
    putIntInBuf(expected.data() + 1016, 1);
    EXPECT_EQ(hex(image), hex(expected));
    EXPECT_LE(signature, 32767u);

    // An empty index is no damage, so a lookup is not null even though no bucket has a page.
    Hits hits = find("anything");
    EXPECT_FALSE(hits.null);
    EXPECT_EQ(hits.blocks, 1u) << "one block whose slot 0 is 0";
    EXPECT_TRUE(hits.iids.empty());
}

TEST_F(Index, BuildOfOneNameIsPageZeroAndOneBucketPage) {
    // Signature 77 is 0x4D; the file grows to two pages, so words 4 and 8 read 0x800 = 2048 and
    // slot 0 at byte 20 names page 1.
    ASSERT_EQ(buildIndex(path, {{"abc", 1000, 3}}, 77), 1);
    std::vector<char> image = bytes();
    ASSERT_EQ(image.size(), 2048u);
    EXPECT_EQ(hex({image.begin(), image.begin() + 24}), "00 00 00 4D 00 00 08 00 00 00 08 00 "
                                                        "00 00 00 00 00 00 00 00 00 00 00 01");
    // Bytes 1012 to 1024 of page 0: next directory page 0, modulus 1, then a zero word.
    EXPECT_EQ(hex({image.begin() + 1012, image.begin() + 1024}), "00 00 00 00 00 00 00 01 00 00 00 00");
    // Page 1 has a 20-byte header, leaving 1004 usable bytes; the entry costs 45 bytes plus its
    // three-character name, 48, so 1004 − 48 = 956 = 0x3BC remain free.
    EXPECT_EQ(hex({image.begin() + 1024, image.begin() + 1024 + 64}),
              "00 00 00 00 00 00 03 BC 00 00 00 01 00 00 00 00 4E 4E 00 00 "              // next, free 956, 1 entry
              "00 00 00 01 00 00 00 00 00 00 00 03 00 00 03 E8 00 00 00 00 00 00 00 00 " // 1 pair, link, L, IIDs
              "00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 03 61 62 63 00");           // kinds, "abc"
    // The remaining 960 bytes of page 1 must be zero, so nothing stale follows the entry.
    EXPECT_EQ(std::count(image.begin() + 1024 + 64, image.end(), '\0'), 1024 - 64);
    EXPECT_EQ(find("abc").iids, std::vector<uint32_t>{1000});
}

// Directory page k is page k x 249 with its buckets' first pages after it;
// the overflow pages follow all of them in bucket and chain order.
TEST_F(Index, FullBuildLaysOutDirectoriesFirstPagesAndOverflow) {
    // 12000 spread names must need at least three directory pages; the ASSERT below guards the
    // fixture itself, not the index.
    std::vector<IRIndexPair> pairs = spreadNames(12000);
    ASSERT_EQ(buildIndex(path, pairs, 5), 1);
    std::vector<char> image = bytes();
    // Word 12 holds the highest bucket; 248 slots fit on a directory page, so 600 buckets, say,
    // need (600 + 247) / 248 = 3 directory pages.
    uint32_t highest = wordAt(image, 12);
    uint32_t buckets = highest + 1;
    uint32_t directories = (buckets + 247) / 248;
    ASSERT_GE(directories, 3u) << "the fixture must need three directory pages";
    EXPECT_EQ(wordAt(image, 4), image.size());
    EXPECT_EQ(wordAt(image, 8), image.size());

    std::vector<uint32_t> overflow;
    // Directory page k sits at page k × 249, followed by the first pages of its up to 248 buckets;
    // its word at 1012 links onward only while buckets remain past this page, and slots beyond its
    // last bucket are zero.
    for (uint32_t k = 0; k < directories; ++k) {
        uint32_t page = k * 249;
        uint32_t here = std::min(248u, buckets - 248 * k);
        EXPECT_EQ(wordAt(image, page * 1024 + 1012), buckets - 248 * k > 248 ? (k + 1) * 249 : 0);
        EXPECT_EQ(wordAt(image, page * 1024 + 1016), wordAt(image, 1016)) << "directory pages carry page 0's fields";
        for (uint32_t i = 0; i < 248; ++i)
            ASSERT_EQ(wordAt(image, page * 1024 + 20 + 4 * i), i < here ? page + 1 + i : 0) << k << " " << i;
        // Follows each chain through word 0 of each page, its next page, gathering overflow pages
        // in bucket order, then chain order.
        for (uint32_t i = 0; i < here; ++i)
            for (uint32_t next = wordAt(image, (page + 1 + i) * 1024); next != 0; next = wordAt(image, next * 1024))
                overflow.push_back(next);
    }
    ASSERT_FALSE(overflow.empty());
    // Overflow pages must be numbered consecutively from buckets + directories, so the file has no
    // gaps and its size is the sum of all three page counts times 1024.
    for (size_t i = 0; i < overflow.size(); ++i)
        ASSERT_EQ(overflow[i], buckets + directories + i);
    EXPECT_EQ(image.size(), (buckets + directories + overflow.size()) * 1024);

    std::vector<IRIndexPair> found;
    // The checker also hands back every pair it finds, so the count shows no pair was lost.
    CheckResult check = checkIndexImage(image, &found);
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
    EXPECT_EQ(found.size(), pairs.size());

    // Bucket 300 is slot 52 of the second directory page.
    Stream index = openIndex(path);
    // Counts names whose bucket is 300, so that some lookups must go through the second directory
    // page; bucketing uses the modulus at byte 1016 and the split pointer at byte 16.
    size_t inBucket300 = 0;
    for (const IRIndexPair &pair : pairs) {
        ASSERT_EQ(lookup(index.get(), pair.name).iids, std::vector<uint32_t>{pair.iid}) << pair.name;
        uint32_t hash = irIndexNameHash(pair.name.data(), pair.name.size());
        inBucket300 += irIndexBucketOf(hash, wordAt(image, 1016), wordAt(image, 16)) == 300;
    }
    EXPECT_GT(inBucket300, 0u);
    // A name absent from the index gives an empty hit list, not a null one.
    EXPECT_EQ(lookup(index.get(), "absent").iids, std::vector<uint32_t>{});
}

// Linear-hashing addressing: when hash modulo the modulus falls below the split pointer, the hash
// is taken modulo twice the modulus. With 13 and modulus 4, 13 mod 4 = 1 stands under split 0 or
// 1, but under split 2 it becomes 13 mod 8 = 5; 300 mod 256 = 44 becomes 300 mod 512 = 300 when
// the split is 45.
TEST(IndexAddressing, SplitPointerSendsLowBucketsModuloTwoN) {
    const struct {
        uint32_t hash, modulus, split, bucket;
    } cases[] = {
        {13, 4, 0, 1}, {13, 4, 1, 1}, {13, 4, 2, 5}, {14, 4, 2, 2}, {12, 4, 3, 4}, {300, 256, 45, 300}, {300, 256, 44, 44},
    };
    for (const auto &c : cases)
        EXPECT_EQ(irIndexBucketOf(c.hash, c.modulus, c.split), c.bucket) << c.hash << " " << c.split;
}

// Each case runs on an index built whole and on one built by adds.
class Both : public Index, public ::testing::WithParamInterface<bool> {
protected:
    // True builds by adds onto a new empty file, false writes the pairs at once with buildIndex;
    // either way the file at path is written from nothing and must check sound before the test
    // looks at it.
    void make(const std::vector<IRIndexPair> &pairs) {
        if (GetParam()) {
            makeEmpty();
            addAll(pairs);
        } else {
            ASSERT_EQ(buildIndex(path, pairs), 1);
        }
        expectSound();
    }
};

TEST_P(Both, NameDefinedFourTimesHasTwoChainedEntries) {
    // An entry holds at most three pairs, so four definitions of "abc" need a second entry on the
    // same page, reached through the first entry's link.
    make({{"abc", 1, 3}, {"abc", 2, 3}, {"abc", 3, 4}, {"abc", 4, 6}, {"xyz", 9, 3}});
    std::vector<char> image = bytes();
    IRIndexPageView view = pageView(image, 1);
    ASSERT_EQ(view.count, 3u);
    EXPECT_EQ(view.entries[0].pairs, 3u);
    EXPECT_EQ(view.entries[0].link, 1u) << "the second entry is on the same page, ordinal 1";
    EXPECT_EQ(std::string(view.entries[1].text), "abc");
    EXPECT_EQ(view.entries[1].pairs, 1u);
    EXPECT_EQ(view.entries[1].link, 0u);

    const struct {
        int32_t kind;
        std::vector<uint32_t> iids;
    } cases[] = {{IR_INDEX_ANY_KIND, {1, 2, 3, 4}}, {3, {1, 2}}, {4, {3}}, {6, {4}}, {7, {}}};
    // Filtering by kind keeps only matching pairs: kind 3 gives IIDs 1 and 2, and kind 7, with no
    // pairs, gives an empty list rather than null.
    for (const auto &c : cases) {
        Hits hits = find("abc", c.kind);
        EXPECT_FALSE(hits.null);
        EXPECT_EQ(hits.iids, c.iids) << c.kind;
    }
}

TEST_P(Both, AHundredHitsFillABlockAndOpenAnother) {
    // named("x", 101) without its last pair gives the 100 IIDs 100 to 199, exactly filling one hit
    // block.
    std::vector<IRIndexPair> pairs = named("x", 101);
    pairs.pop_back();
    make(pairs);
    Hits hits = find("x");
    EXPECT_EQ(hits.iids.size(), 100u);
    EXPECT_EQ(hits.blocks, 2u) << "a full block is followed by an empty one";
    if (GetParam()) {
        addAll({{"x", 200, 1}});
    } else {
        ASSERT_EQ(buildIndex(path, named("x", 101)), 1);
    }
    // The 101st IID, added or rebuilt, goes into the second block, so the block count stays at 2.
    hits = find("x");
    EXPECT_EQ(hits.iids.size(), 101u);
    EXPECT_EQ(hits.blocks, 2u);
}

TEST_P(Both, LongNamesContinueOverPagesMarkedY) {
    // The 2000-character name ends in 'z', so no run of 'q' alone equals it.
    std::string name1000(1000, 'm');
    std::string name2000 = std::string(1999, 'q') + "z";
    make({{name1000, 500, 3}, {name2000, 600, 4}, {"after", 700, 5}});
    for (const auto &[name, iid] : {std::pair{name1000, 500u}, {name2000, 600u}, {std::string("after"), 700u}})
        EXPECT_EQ(find(name).iids, std::vector<uint32_t>{iid});
    EXPECT_EQ(find(std::string(1000, 'q')).iids, std::vector<uint32_t>{}) << "a first part alone is no name";

    // The 1000 characters: 959 on a page marked "Y" whose entry holds the
    // whole length, the last 41 at the start of the next page.
    std::vector<char> image = bytes();
    // Slot 0 at byte 20 names bucket 0's first page, which the test expects to hold the first part
    // of the 1000-character name.
    uint32_t first = wordAt(image, 20);
    IRIndexPageView view = pageView(image, first);
    ASSERT_TRUE(view.continued);
    // A 959-character first part plus the entry's 45 bytes fills the 1004 usable bytes exactly, so
    // free is 0; the other 1000 − 959 = 41 characters open the next page together with the IID.
    EXPECT_EQ(view.free, 0u);
    EXPECT_EQ(view.entries[0].length, 1000u);
    EXPECT_EQ(view.entries[0].textLength, 959u);
    IRIndexPageView rest = pageView(image, view.next);
    EXPECT_FALSE(rest.continued);
    EXPECT_EQ(rest.entries[0].length, 41u);
    EXPECT_EQ(rest.entries[0].iids[0], 500u);

    // The 2000 characters: two pages marked "Y" and the start of a third.
    int continued = 0;
    // Scans every page: two should carry 959 'q' each, leaving 2000 − 2 × 959 = 82 characters, 81
    // 'q' and the 'z', for the page where the name ends.
    for (uint32_t page = 1; page < image.size() / 1024; ++page) {
        IRIndexPageView v = pageView(image, page);
        continued += v.continued && v.entries[0].text[0] == 'q';
        if (!v.continued && v.count > 0 && v.entries[0].length == 82) {
            EXPECT_EQ(std::string(v.entries[0].text), std::string(81, 'q') + "z");
            EXPECT_EQ(v.entries[0].iids[0], 600u);
        }
    }
    EXPECT_EQ(continued, 2);
}

// 21 names of 2 characters fill a page; the 22nd overflows bucket 0, which
// splits: 2 buckets, n = 2, split pointer 0.
TEST_P(Both, FirstOverflowSplitsBucketZero) {
    // The names run from "Ax" to "Vx"; each entry costs 45 + 2 = 47 bytes, and 21 × 47 = 987
    // leaves 1004 − 987 = 17 free, too little for the 22nd.
    std::vector<IRIndexPair> pairs;
    for (int i = 0; i < 22; ++i)
        pairs.push_back({std::string(1, static_cast<char>('A' + i)) + "x", static_cast<uint32_t>(10 + i), 3});
    make({pairs.begin(), pairs.end() - 1});
    std::vector<char> image = bytes();
    EXPECT_EQ(hex({image.begin() + 12, image.begin() + 20}), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(wordAt(image, 1016), 1u);
    EXPECT_EQ(pageView(image, 1).free, 1004u - 21 * 47);

    // make writes the file again from nothing, so all 22 names go in afresh and the last one
    // forces the split.
    make(pairs);
    image = bytes();
    EXPECT_EQ(wordAt(image, 12), 1u) << "highest bucket";
    EXPECT_EQ(wordAt(image, 16), 0u) << "split pointer";
    EXPECT_EQ(wordAt(image, 1016), 2u) << "modulus";
    for (const IRIndexPair &pair : pairs)
        EXPECT_EQ(find(pair.name).iids, std::vector<uint32_t>{pair.iid});
}

INSTANTIATE_TEST_SUITE_P(Index, Both, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ByAdds" : "Whole"; });

TEST_F(Index, AnAddThatAppendsAPageGrowsBothSizesByOnePage) {
    // An add to the empty index appends page 1 as bucket 0's first page, and both size words
    // follow the file to 2048.
    makeEmpty();
    addAll({{"first", 1, 3}});
    std::vector<char> image = bytes();
    EXPECT_EQ(image.size(), 2048u);
    EXPECT_EQ(wordAt(image, 4), 2048u);
    EXPECT_EQ(wordAt(image, 8), 2048u);
    EXPECT_EQ(wordAt(image, 20), 1u) << "bucket 0 is page 1";

    // A long name on the empty last page appends its continuation only.
    ASSERT_EQ(buildIndex(path, {{"a", 1, 3}}), 1);
    Stream index = openIndex(path);
    ASSERT_EQ(irIndexDelete(index.get(), "a", 3, 1, 9), 1);
    ASSERT_EQ(irIndexAdd(index.get(), std::string(1000, 'b').c_str(), 3, 2, 11), 1);
    image = bytes();
    EXPECT_EQ(image.size(), 3072u);
    EXPECT_EQ(wordAt(image, 4), 3072u);
    EXPECT_EQ(wordAt(image, 8), 3072u);
    // Word 0 carries the signature of the latest change, 11.
    EXPECT_EQ(wordAt(image, 0), 11u);
    expectSound();
}

TEST_F(Index, DeletionsMovePairsAndEntries) {
    makeEmpty();
    addAll({{"abc", 1, 3}, {"abc", 2, 4}, {"abc", 3, 5}, {"def", 7, 1}, {"ghij", 8, 2}});
    Stream index = openIndex(path);
    // Deleting IID 2 moves IID 3 up into its slot together with its kind, so the pairs stay packed
    // from slot 0.
    ASSERT_EQ(irIndexDelete(index.get(), "abc", 4, 2, 21), 1);
    std::vector<char> image = bytes(); // the views point into it
    IRIndexPageView view = pageView(image, 1);
    EXPECT_EQ(view.entries[0].pairs, 2u);
    EXPECT_EQ(view.entries[0].iids[0], 1u);
    EXPECT_EQ(view.entries[0].kinds[0], 3);
    EXPECT_EQ(view.entries[0].iids[1], 3u);
    EXPECT_EQ(view.entries[0].kinds[1], 5);
    EXPECT_EQ(view.entries[0].iids[2], 0u) << "the freed slot is cleared";
    EXPECT_EQ(view.entries[0].kinds[2], 0);

    // Kept to show that deleting "def" moves the entries after it up to close the gap.
    uint32_t defOffset = view.entries[1].offset;
    uint32_t free = view.free;
    ASSERT_EQ(irIndexDelete(index.get(), "def", 1, 7, 23), 1);
    image = bytes();
    view = pageView(image, 1);
    ASSERT_EQ(view.count, 2u);
    EXPECT_EQ(view.entries[1].offset, defOffset) << "the entry after it moved up";
    EXPECT_EQ(std::string(view.entries[1].text), "ghij");
    // The space freed is the "def" entry's 48 bytes: 45 plus its three characters.
    EXPECT_EQ(view.free, free + 3 + 45);
    EXPECT_EQ(wordAt(bytes(), 0), 23u);
    EXPECT_EQ(find("def").iids, std::vector<uint32_t>{});
    EXPECT_EQ(find("abc").iids, (std::vector<uint32_t>{1, 3}));

    ASSERT_EQ(irIndexDelete(index.get(), "absent", 1, 7, 25), 1) << "nothing to delete is no failure";
    // A delete that matches no pair, here IID 99, changes nothing and still succeeds.
    ASSERT_EQ(irIndexDelete(index.get(), "abc", 3, 99, 27), 1);
    EXPECT_EQ(find("abc").iids, (std::vector<uint32_t>{1, 3}));
    expectSound();
}

TEST_F(Index, AddingAnIndexedPairAgainChangesOnlyTheSignature) {
    makeEmpty();
    // named gives IIDs 100 to 104 with kinds 0 to 4, so IID 102 is already indexed, under kind 2.
    addAll(named("abc", 5));
    std::vector<char> before = bytes();
    Stream index = openIndex(path);
    ASSERT_EQ(irIndexAdd(index.get(), "abc", 7, 102, 4242), 1) << "the IID is indexed, whatever its kind";
    std::vector<char> after = bytes();
    EXPECT_EQ(wordAt(after, 0), 4242u);
    // Word 0 differs by design, so it is copied back from before and the rest of the file must
    // match byte for byte.
    std::copy(before.begin(), before.begin() + 4, after.begin());
    EXPECT_EQ(after, before);

    // With a null name neither call touches a pair; each only writes its signature to word 0.
    ASSERT_EQ(irIndexAdd(index.get(), nullptr, 0, 0, 4300), 1) << "a stamp";
    EXPECT_EQ(wordAt(bytes(), 0), 4300u);
    ASSERT_EQ(irIndexDelete(index.get(), nullptr, 0, 0, 4400), 1);
    EXPECT_EQ(wordAt(bytes(), 0), 4400u);
}

TEST_F(Index, DeletingFromTheEmptyIndexKeepsItOnePage) {
    makeEmpty();
    Stream index = openIndex(path);
    // A delete with nothing to remove makes no bucket page: the file stays one page and slot 0
    // stays 0.
    ASSERT_EQ(irIndexDelete(index.get(), "abc", 3, 1, 50), 1);
    std::vector<char> image = bytes();
    EXPECT_EQ(image.size(), 1024u);
    EXPECT_EQ(wordAt(image, 4), 1024u);
    EXPECT_EQ(wordAt(image, 20), 0u);
    expectSound();
}

// A long name's parts go with it: the entry that moves to the start of the
// page after them is still found under its own name.
TEST_F(Index, DeletingALongNameLeavesNoPartsBehind) {
    makeEmpty();
    // The name spans several pages, so deleting it must free every continuation page and move
    // "short" up to a page where it is still found.
    std::string name(2000, 'w');
    addAll({{name, 1, 3}, {"short", 2, 3}});
    ASSERT_EQ(find("short").iids, std::vector<uint32_t>{2});
    Stream index = openIndex(path);
    ASSERT_EQ(irIndexDelete(index.get(), name.c_str(), 3, 1, 70), 1);
    EXPECT_EQ(find("short").iids, std::vector<uint32_t>{2});
    EXPECT_EQ(find(name).iids, std::vector<uint32_t>{});
    expectSound();
    // The pages freed are used again.
    addAll({{"again", 3, 3}, {name, 4, 3}});
    EXPECT_EQ(find(name).iids, std::vector<uint32_t>{4});
    EXPECT_EQ(find("again").iids, std::vector<uint32_t>{3});
    expectSound();
}

// A name whose byte sum is 195 plus a multiple of 1024 shares the bucket of
// "ab" in every index of up to 512 buckets.
std::string longNameHashing195(size_t length) {
    std::string name(length, 'a');
    // target is 195 plus the first multiple of 1024 above the all-'a' sum of 97 × length; for
    // length 1500, 97 × 1500 = 145500 and 145500 / 1024 = 142, so target = 195 + 143 × 1024 =
    // 146627, which is 1127 more.
    uint32_t target = 195 + 1024 * ((97 * static_cast<uint32_t>(length)) / 1024 + 1);
    // Raises bytes from the front by at most 25 each, keeping every byte between 'a' and 'z': for
    // length 1500, 45 bytes become 'z' (1125) and the 46th becomes 'c' (2 more), reaching the
    // target exactly. Every modulus up to 512, and twice it, divides 1024, so this sum leaves the
    // same remainder as 195.
    for (size_t i = 0; irIndexNameHash(name.data(), name.size()) < target; ++i)
        name[i] = static_cast<char>(name[i] + std::min<uint32_t>(25, target - irIndexNameHash(name.data(), name.size())));
    return name;
}

// A chain whose first page was emptied by deletions: a new short name takes
// that page, a long one goes to the end of the chain, and every link holds.
TEST_F(Index, AnEmptyPageWithinAChainTakesShortNamesOnly) {
    std::vector<IRIndexPair> pairs;
    // "ab" and "ba" both sum to 97 + 98 = 195, so all 200 pairs share one bucket.
    for (uint32_t i = 0; i < 200; ++i) // one byte sum, so one chain of four pages
        pairs.push_back({i % 2 ? "ba" : "ab", 1 + i, static_cast<int32_t>(i % 8)});
    makeEmpty();
    addAll(pairs);
    std::vector<char> image = bytes();
    // "ab" hashes to 195, so its bucket is computed from 195 directly; below 248, its slot lies on
    // directory page 0 at byte 20 + 4 × bucket.
    uint32_t bucket = irIndexBucketOf(195, wordAt(image, 1016), wordAt(image, 16));
    ASSERT_LT(bucket, 248u);
    uint32_t first = wordAt(image, 20 + 4 * bucket);
    IRIndexPageView view = pageView(image, first);
    ASSERT_NE(view.next, 0u);
    Stream index = openIndex(path);
    size_t deleted = 0;
    // Deletes every pair of the chain's first page, read from the snapshot in image, which stays
    // valid while the file changes; each delete gets its own signature from 300 up.
    for (uint32_t i = 0; i < view.count; ++i)
        for (uint32_t p = 0; p < view.entries[i].pairs; ++p, ++deleted)
            ASSERT_EQ(irIndexDelete(index.get(), view.entries[i].text, view.entries[i].kinds[p],
                                    view.entries[i].iids[p], 300 + static_cast<uint32_t>(deleted)),
                      1);
    ASSERT_EQ(pageView(bytes(), first).count, 0u);
    expectSound();

    // Both new names hash to 195 as well: "00c" is 48 + 48 + 99. The long name is added first, yet
    // it must go to the end of the chain and leave the empty first page to "00c".
    std::string longName = longNameHashing195(1500);
    addAll({{longName, 500, 3}, {"00c", 501, 3}});
    expectSound();
    image = bytes();
    view = pageView(image, first);
    ASSERT_EQ(view.count, 1u) << "the deferred offer took the empty page";
    EXPECT_FALSE(view.continued);
    EXPECT_EQ(std::string(view.entries[0].text), "00c");
    EXPECT_EQ(find(longName).iids, std::vector<uint32_t>{500});
    EXPECT_EQ(find("00c").iids, std::vector<uint32_t>{501});
    // The pairs on the other pages of the chain survive: 200 less those deleted.
    EXPECT_EQ(find("ab").iids.size() + find("ba").iids.size(), 200 - deleted);
}

TEST_F(Index, BrokenAddsStayRefusedWhileDeletesGoOn) {
    makeEmpty();
    addAll(named("abc", 3));
    // A copy of the index with modulus 0 at byte 1016, on which the add fails.
    std::string damaged = dir.path("irin2.ndx");
    std::vector<char> bad = bytes();
    putIntInBuf(bad.data() + 1016, 0); // modulus 0
    writeFile(damaged, bad);
    {
        Stream other = openIndex(damaged);
        EXPECT_EQ(irIndexAdd(other.get(), "abc", 3, 9, 31), 0);
    }
    std::vector<char> before = bytes();
    Stream index = openIndex(path);
    // After that failure, adds to the sound index are refused too, even a null-name stamp, and
    // they write nothing; this is why the fixture resets state.
    EXPECT_EQ(irIndexAdd(index.get(), "def", 3, 10, 33), 0);
    EXPECT_EQ(irIndexAdd(index.get(), nullptr, 0, 0, 35), 0);
    EXPECT_EQ(bytes(), before) << "a refused add touches nothing";
    // IID 100 has kind 0 in named, so deleting it leaves 101 and 102.
    EXPECT_EQ(irIndexDelete(index.get(), "abc", 0, 100, 37), 1);
    EXPECT_EQ(find("abc").iids, (std::vector<uint32_t>{101, 102}));
}

// Damaged indexes: a lookup gives NULL, a change fails, the checker finds
// the damage; nothing reads outside a page or walks without end.
TEST_F(Index, DamagedIndexesGiveNullLookupsAndFailedChanges) {
    // Signature 9, two pages, highest bucket 0, split 0, modulus 1, and bucket 0 on page 1; each
    // case below changes one or two words of this sound pair of pages.
    std::vector<char> page0 = indexDirectoryPage(9, 2, 0, 0, 1, {{0, 1}});
    IndexEntry abc{"abc", {{1, 3}}};
    IndexEntry def{"def", {{2, 3}}};
    std::vector<char> page1 = indexDataPage(0, {abc, def});
    // Takes the page by value, so each case writes into its own copy and page0 and page1 stay
    // sound.
    auto with = [](std::vector<char> page, size_t offset, uint32_t value) {
        putIntInBuf(page.data() + offset, static_cast<int32_t>(value));
        return page;
    };
    std::string part(959, 'l');
    // Entries start at byte 20 of a data page, so 20 + 8 is the first entry's name length; in "one
    // entry more than written", free 1004 − 96 − 45 allows for the two 48-byte entries plus a
    // 45-byte third, so only the count gives the damage away.
    const struct {
        const char *what;
        std::vector<char> image;
    } cases[] = {
        {"modulus 0", concat({with(page0, 1016, 0), page1})},
        {"modulus 3", concat({with(with(page0, 1016, 3), 12, 2), page1})},
        {"split pointer not below the modulus", concat({with(with(page0, 16, 1), 12, 1), page1})},
        {"highest bucket past modulus + split - 1", concat({with(page0, 12, 5), page1})},
        {"a slot outside the file", concat({with(page0, 20, 9), page1})},
        {"a length past its name", concat({page0, with(page1, 20 + 8, 500)})},
        {"a length short of its name", concat({page0, with(page1, 20 + 8, 2)})},
        {"a stored length past the page", concat({page0, with(with(page1, 20 + 8, 2000), 20 + 36, 2000)})},
        {"more entries than the page holds", concat({page0, with(page1, 8, 30)})},
        {"one entry more than written", concat({page0, with(with(page1, 8, 3), 4, 1004 - 96 - 45)})},
        {"no pairs", concat({page0, with(page1, 20, 0)})},
        {"four pairs", concat({page0, with(page1, 20, 4)})},
        {"a wrong free count", concat({page0, with(page1, 4, 1004)})},
        {"a chain that loops", concat({page0, with(page1, 0, 1)})},
        {"a next page outside the file", concat({page0, with(page1, 0, 7)})},
        {"a continued part without its rest",
         concat({page0, indexDataPage(0, {{part, {{1, 3}}, 0, 1000}}, true)})},
        {"a continued part followed by an empty page",
         concat({with(with(page0, 4, 3072), 8, 3072), indexDataPage(2, {{part, {{1, 3}}, 0, 1000}}, true),
                 indexDataPage(0, {})})},
        {"a file cut short", std::vector<char>(page0.begin(), page0.end())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> &image = c.image;
        writeFile(path, image);
        Stream index = openIndex(path);
        EXPECT_TRUE(lookup(index.get(), "zzz").null) << "a name the walk does not find before the damage";
        EXPECT_EQ(irIndexAdd(index.get(), "abc", 3, 77, 11), 0);
        // Clears the state the failed add leaves, so the delete starts as it would on a fresh open
        // and fails on the damage itself.
        veqir::irIndexResetState();
        EXPECT_EQ(irIndexDelete(index.get(), "abc", 3, 1, 13), 0);
        EXPECT_GT(checkIndexImage(image).counts.errors, 0u);
        // The dump must get through each damaged image; its output goes nowhere.
        FILE *devNull = std::fopen("/dev/null", "w");
        irDumpIndexImage(image.data(), image.size(), devNull);
        std::fclose(devNull);
    }
}

// The checker's finding for each kind of damage.
TEST(IndexCheck, ReportsEachDamage) {
    auto page0 = [](uint32_t pages, uint32_t highest, uint32_t split, uint32_t modulus,
                    std::vector<std::pair<uint32_t, uint32_t>> slots, uint32_t next = 0) {
        return indexDirectoryPage(3, pages, highest, split, modulus, slots, next);
    };
    IndexEntry a{"a", {{1, 3}}}, b{"b", {{2, 3}}};
    IndexEntry abcLinked{"abc", {{3, 3}}, 0}, abc{"abc", {{4, 3}}};
    // One sound page plus ten zero bytes makes 1034, not a multiple of 1024.
    std::vector<char> withTail = concat({page0(1, 0, 0, 1, {})});
    withTail.resize(1034);
    // States two pages, then word 4, the file size, is set to one page while two are written.
    std::vector<char> wrongSize = page0(2, 0, 0, 1, {{0, 1}});
    putIntInBuf(wrongSize.data() + 4, 1024);
    // Under modulus 2, "a" sums to 97, which is odd, so bucket 1, and "b" sums to 98, so bucket 0;
    // highest bucket 255 with modulus 256 means 256 buckets, more than one directory page's 248.
    const struct {
        const char *what;
        std::vector<char> image;
        const char *line;
    } cases[] = {
        {"a tail", withTail, "error: the file is 1034 bytes, not a whole number of pages"},
        {"modulus 0", page0(1, 0, 0, 0, {}), "error: page 0: modulus 0 is not a power of two up to 4194304"},
        {"a size field", concat({wrongSize, indexDataPage(0, {b})}),
         "error: page 0: file size 1024, but the file has 2048 bytes"},
        {"a name in another bucket", concat({page0(3, 1, 0, 2, {{0, 1}, {1, 2}}), indexDataPage(0, {a}), indexDataPage(0, {})}),
         "error: page 1: \"a\" lies in bucket 0, its hash gives bucket 1"},
        {"a chain that loops", concat({page0(2, 0, 0, 1, {{0, 1}}), indexDataPage(1, {b})}),
         "error: bucket 0: page 1 of its chain comes round again"},
        {"a shared page", concat({page0(2, 1, 0, 2, {{0, 1}, {1, 1}}), indexDataPage(0, {b})}),
         "error: bucket 1: page 1 of its chain is in the chain of bucket 0 too"},
        {"a link to no entry", concat({page0(2, 0, 0, 1, {{0, 1}}), indexDataPage(0, {abcLinked, abc})}),
         "error: page 1 (bucket 0): the entry of \"abc\" links to page ordinal 0, not 1"},
        {"a bucket without a page", concat({page0(2, 1, 0, 2, {{0, 1}}), indexDataPage(0, {b})}),
         "error: bucket 1 has no page"},
        {"a slot past the highest bucket", concat({page0(2, 0, 0, 1, {{0, 1}, {5, 1}}), indexDataPage(0, {b})}),
         "error: the slot of bucket 5, past the highest bucket, names page 1"},
        {"a missing directory page", page0(1, 255, 0, 256, {}),
         "error: directory page 0 names no next directory page, but buckets from 248 need one"},
        {"a long name without its rest",
         concat({page0(2, 0, 0, 1, {{0, 1}}), indexDataPage(0, {{std::string(959, 'l'), {{1, 3}}, 0, 1000}}, true)}),
         "error: bucket 0: its chain ends inside a long name"},
        {"a page of no bucket", concat({page0(3, 0, 0, 1, {{0, 1}}), indexDataPage(0, {b}), indexDataPage(0, {})}),
         "leak: page 2 belongs to no bucket"},
        {"IID 0", concat({page0(2, 0, 0, 1, {{0, 1}}), indexDataPage(0, {{"b", {{5, 3}, {0, 3}}}})}),
         "error: page 1: the entry of \"b\" holds IID 0 in slot 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CheckResult check = checkIndexImage(c.image);
        // Each case must produce its exact line among all the lines the checker reports.
        EXPECT_NE(std::find(check.lines.begin(), check.lines.end(), c.line), check.lines.end()) << joined(check.lines);
    }
}

// IID 0 names no definition: a lookup passes it over rather than end its
// hit list there, and an add of it only stamps the index.
TEST_F(Index, IidZeroIsPassedOver) {
    // The first "b" entry holds IID 0 before IID 5 and links to a second "b" entry holding 6; the
    // lookup skips the 0 and follows the link.
    writeFile(path, concat({indexDirectoryPage(3, 2, 0, 0, 1, {{0, 1}}),
                            indexDataPage(0, {{"b", {{0, 3}, {5, 3}}, 1}, {"b", {{6, 3}}}})}));
    EXPECT_EQ(find("b").iids, (std::vector<uint32_t>{5, 6}));
    // makeEmpty replaces the file with an empty index.
    makeEmpty();
    Stream index = openIndex(path);
    ASSERT_EQ(irIndexAdd(index.get(), "b", 3, 0, 9), 1);
    EXPECT_EQ(bytes().size(), 1024u);
    EXPECT_EQ(wordAt(bytes(), 0), 9u);
}

// A writer that stops after any number of writes: the index never carries
// the new signature, so it never matches the IR header the saver stamps.
int g_writesLeft = -1;
// g_writesLeft counts the writes still allowed: −1 allows all, a positive count drops by one per
// write, and at 0 this call and every later one fail with EIO without writing.
ssize_t cutPwrite(int fd, const void *buffer, size_t count, off_t offset) {
    if (g_writesLeft == 0) {
        errno = EIO;
        return -1;
    }
    if (g_writesLeft > 0)
        --g_writesLeft;
    return ::pwrite(fd, buffer, count, offset);
}

TEST_F(Index, EveryPrefixOfAnAddsWritesLeavesTheIndexStale) {
    // 21 entries of 45 + 1 = 46 bytes use 966 of the 1004 bytes, leaving 38, too few for the 47
    // that "qq" needs.
    std::vector<IRIndexPair> pairs = named("q", 63); // a full page of one name
    ASSERT_EQ(buildIndex(path, pairs, 1000), 1);
    std::vector<char> base = bytes();
    std::string name = "qq";
    // writes is static so the capture-less hook lambda below can count in it.
    static int writes;
    writes = 0;
    veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
        ++writes;
        return ::pwrite(fd, buffer, count, offset);
    };
    {
        Stream index = openIndex(path);
        EXPECT_EQ(irIndexAdd(index.get(), name.c_str(), 3, 999, 2000), 1);
    }
    veqir::irIoHooks.pwrite = ::pwrite;
    // The write count of one complete add bounds the prefixes tried below.
    int total = writes;
    ASSERT_GE(total, 4) << "page 0 twice, the rebuilt chain and the new bucket";
    expectSound();
    // Replays the add on the same base file with only the first allowed writes reaching it, for
    // every count short of the total.
    for (int allowed = 0; allowed < total; ++allowed) {
        SCOPED_TRACE(allowed);
        writeFile(path, base);
        veqir::irIndexResetState();
        g_writesLeft = allowed;
        veqir::irIoHooks.pwrite = cutPwrite;
        {
            Stream index = openIndex(path);
            EXPECT_EQ(irIndexAdd(index.get(), name.c_str(), 3, 999, 2000), 0);
            EXPECT_EQ(irIndexAdd(index.get(), "other", 3, 998, 2000), 0) << "refused once broken";
        }
        veqir::irIoHooks.pwrite = ::pwrite;
        std::vector<char> after = bytes();
        // With no write allowed, the old signature 1000 stays; after any write word 0 holds 1999,
        // one below the add's 2000, so neither the old signature nor the new one is left.
        EXPECT_EQ(wordAt(after, 0), allowed == 0 ? 1000u : 1999u);
        Stream index = openIndex(path);
        // Lookups on each cut-short file must run to an end; their results are not checked.
        for (const char *probe : {"q", "qq", "x"})
            (void)lookup(index.get(), probe);
    }
}

TEST_F(Index, FailedReadsAndExhaustedMemoryGiveNullLookupsAndFailedAdds) {
    ASSERT_EQ(buildIndex(path, named("abc", 70)), 1);
    Stream index = openIndex(path);
    // Every read fails with EIO, so no page of the index can be read.
    veqir::irIoHooks.pread = [](int, void *, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_TRUE(lookup(index.get(), "abc").null);
    EXPECT_EQ(irIndexAdd(index.get(), "abc", 3, 1, 5), 0);
    veqir::irIoHooks.pread = ::pread;
    // The failed add left adds refused; the reset clears that before the next build.
    veqir::irIndexResetState();

    // The n-th allocation fails, for every n an add with a split makes:
    // nothing but page 0's mark reaches the file.
    ASSERT_EQ(buildIndex(path, named("abc", 60)), 1); // one full page
    std::vector<char> base = bytes();
    {
        veqtest::KernelAllocations memory;
        {
            Stream again = openIndex(path);
            EXPECT_EQ(irIndexAdd(again.get(), "abc", 3, 999, 77), 1);
        }
        // The number of allocations a successful add with a split makes; below, each one is made
        // to fail in turn.
        long total = memory.calls();
        ASSERT_GE(total, 4) << "the bucket, the added page and the split's two";
        for (long allowed = 0; allowed < total; ++allowed) {
            SCOPED_TRACE(allowed);
            writeFile(path, base);
            veqir::irIndexResetState();
            // Allocations 1 to allowed succeed, and from allowed + 1 on they fail.
            memory.failFrom(allowed + 1);
            Stream again = openIndex(path);
            EXPECT_EQ(irIndexAdd(again.get(), "abc", 3, 999, 77), 0);
            std::vector<char> after = bytes();
            // 76, one below the add's 77, is the mark a failed add leaves in word 0; once that
            // word is copied back, the file must equal base.
            EXPECT_EQ(wordAt(after, 0), 76u);
            std::copy(base.begin(), base.begin() + 4, after.begin());
            EXPECT_EQ(after, base);
        }
        memory.failAll();
        EXPECT_TRUE(find("abc").null) << "no memory for a hit block";
    }
    // Once memory leaves scope, allocations succeed again and the lookup finds all 60 IIDs of
    // base.
    EXPECT_EQ(find("abc").iids.size(), 60u);
}

TEST_F(Index, FullWritesReportTheirFailures) {
    // With no build there is nothing to write; the next two calls build one bucket holding one
    // "abc" pair.
    EXPECT_EQ(irIndexWriteFile(1, path.c_str()), 0) << "no build";
    ASSERT_EQ(irIndexNewBucket(0), 1);
    ASSERT_EQ(irIndexInsertBuild("abc", 3, 1, 'C', 1), 1);
    EXPECT_EQ(irIndexWriteFile(1, nullptr), 0);
    EXPECT_EQ(irIndexWriteFile(1, dir.path("missing/irin1.ndx").c_str()), 0);
    EXPECT_EQ(irIndexWriteFile(1, "/dev/full"), 0) << "a write that fails";
    // A limit of 16 descriptors, and opening /dev/null until open fails, leave irIndexWriteFile no
    // descriptor for its own file.
    int status = inChild([] {
        struct rlimit limit{16, 16};
        setrlimit(RLIMIT_NOFILE, &limit);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        return irIndexWriteFile(1, "/dev/null");
    });
    EXPECT_EQ(status, 24) << "no file handle left";
    // The failed writes left the build in place, so the same build writes the file at path, and
    // writes it again.
    EXPECT_EQ(irIndexWriteFile(1, path.c_str()), 1);
    EXPECT_EQ(irIndexWriteFile(1, path.c_str()), 1) << "a build can be written twice";
    EXPECT_EQ(find("abc").iids, std::vector<uint32_t>{1});
    // After the build is freed, inserts with operation 'X' or with a null name fail.
    irIndexFreeBuild();
    EXPECT_EQ(irIndexInsertBuild("abc", 3, 1, 'X', 1), 0) << "an unknown operation";
    EXPECT_EQ(irIndexInsertBuild(nullptr, 3, 1, 'C', 1), 0);
}

} // namespace
