// The name index against a model: random name sets built whole and built by
// adds and deletes from an empty index give the same hits; and the index's
// files: their names, their creation by several processes at once, new
// signatures, and the freshness test under both time rules and across time
// zones.
#include "irtest.h"

#include "veqtc.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes its argument by value and sorts the copy. Hits from a lookup come in no fixed order, so
// sorting lets them be compared with expected lists built in the model's ascending IID order.
std::vector<uint32_t> sorted(std::vector<uint32_t> iids) {
    std::sort(iids.begin(), iids.end());
    return iids;
}

// Pairs as comparable triples, in IID order.
std::vector<std::tuple<uint32_t, std::string, int32_t>> triples(const std::vector<IRIndexPair> &pairs) {
    // Sorting is required because std::set_difference in the model check only works on sorted
    // ranges; tuples order by IID, then name, then kind.
    std::vector<std::tuple<uint32_t, std::string, int32_t>> out;
    for (const IRIndexPair &p : pairs)
        out.emplace_back(p.iid, p.name, p.kind);
    std::sort(out.begin(), out.end());
    return out;
}

// Names that collide: short ones over two letters (few byte sums, long
// chains, many definitions each), ones spread over many buckets, and long
// ones continued over two and three pages.
std::vector<std::string> namePool(std::mt19937 &random) {
    // First come 30 names of 'a' and 'b' (2 + 4 + 8 + 16 for lengths 1 to 4), where bit i of bits
    // picks the i-th letter, so length 2 with bits 1 gives "ba". Then come 40 "spread" names,
    // which can repeat when two draws agree. Last come six long names, each exactly its listed
    // length: 959 copies of one letter from 'c' to 'v' plus "!" make 960 characters.
    std::vector<std::string> names;
    for (int length = 1; length <= 4; ++length)
        for (int bits = 0; bits < (1 << length); ++bits) {
            std::string name;
            for (int i = 0; i < length; ++i)
                name += bits >> i & 1 ? 'b' : 'a';
            names.push_back(name);
        }
    for (int i = 0; i < 40; ++i)
        names.push_back("spread" + std::to_string(random() % 100000));
    for (size_t length : {960u, 1000u, 1918u, 1919u, 2000u, 2900u})
        names.push_back(std::string(length - 1, static_cast<char>('c' + random() % 20)) + "!");
    return names;
}

// Each parameter is a seed for the random engine. The index state is reset before and after every
// seed, so no run carries anything into the next test.
class Differential : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { veqir::irIndexResetState(); }
    void TearDown() override { veqir::irIndexResetState(); }
};

TEST_P(Differential, WholeBuildsAndChangesGiveTheSameHits) {
    std::mt19937 random(GetParam());
    std::vector<std::string> names = namePool(random);
    TempDir dir;
    std::string changed = dir.path("irin1.ndx");
    std::string whole = dir.path("irin2.ndx");
    uint32_t signature;
    // With no prefix and a given path, the call writes a new empty index there and fills
    // signature; a result of 1 means success.
    ASSERT_EQ(irIndexCreateFile(nullptr, changed.c_str(), 0, &signature, nullptr), 1);
    // "rb+" opens the file for reading and writing without truncating the index just created.
    FILE *index = std::fopen(changed.c_str(), "rb+");
    ASSERT_TRUE(index);

    std::map<uint32_t, IRIndexPair> model;
    // IIDs start at 32 and grow by 4 to 63 per add, so each new pair has a fresh, larger IID and
    // the model's map key never collides.
    uint32_t nextIid = 32;
    // Reads the file from disk and requires the structure check to report no errors or leaks. It
    // then compares the held pairs with the model in both directions, so each extra and each
    // missing pair is reported on its own. Names are cut to 20 characters because some run to
    // 2900.
    auto expectModel = [&](const char *when) {
        SCOPED_TRACE(when);
        std::vector<char> image = readFile(changed);
        std::vector<IRIndexPair> held;
        CheckResult check = checkIndexImage(image, &held);
        // An ASSERT here only leaves the lambda; the loop's HasFailure test is what stops further
        // changes.
        ASSERT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
        std::vector<IRIndexPair> expected;
        for (const auto &[iid, pair] : model)
            expected.push_back(pair);
        auto have = triples(held), want = triples(expected);
        std::vector<std::tuple<uint32_t, std::string, int32_t>> extra, missing;
        std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
        std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
        for (const auto &[iid, name, kind] : extra)
            ADD_FAILURE() << "held, not in the model: " << iid << " " << name.substr(0, 20) << " " << kind;
        for (const auto &[iid, name, kind] : missing)
            ADD_FAILURE() << "in the model, not held: " << iid << " " << name.substr(0, 20) << " " << kind;
    };
    // Stops at the first failure so later changes do not pile onto an index that is already wrong.
    for (int op = 0; op < 1500 && !HasFailure(); ++op) {
        // Every change carries a signature drawn from the previous one, which IndexSignature below
        // shows is never that value nor one above it.
        signature = irIndexDrawSignature(signature);
        // About one change in four is a delete, once the model holds pairs.
        bool remove = !model.empty() && random() % 4 == 0;
        if (remove) {
            auto it = model.begin();
            std::advance(it, random() % model.size());
            IRIndexPair pair = it->second;
            ASSERT_EQ(irIndexDelete(index, pair.name.c_str(), pair.kind, pair.iid, signature), 1) << pair.name;
            model.erase(it);
        } else if (!model.empty() && random() % 10 == 0) { // a pair indexed already
            auto it = model.begin();
            std::advance(it, random() % model.size());
            ASSERT_EQ(irIndexAdd(index, it->second.name.c_str(), it->second.kind, it->first, signature), 1);
        } else {
            // Early names are drawn more often, so some gather many pairs.
            size_t pick = std::min(random() % names.size(), random() % names.size());
            // Kinds are drawn from 0 to 7.
            IRIndexPair pair{names[pick], nextIid, static_cast<int32_t>(random() % 8)};
            nextIid += 4 + random() % 60;
            ASSERT_EQ(irIndexAdd(index, pair.name.c_str(), pair.kind, pair.iid, signature), 1) << pair.name;
            model[pair.iid] = pair;
        }
        // Ops 49, 99, …, 1499 give 30 checks during the run.
        if (op % 50 == 49)
            expectModel("after a run of changes");
    }
    // The file is closed before the last check so that readFile sees every write.
    std::fclose(index);
    expectModel("at the end");

    std::vector<IRIndexPair> pairs;
    for (const auto &[iid, pair] : model)
        pairs.push_back(pair);
    // The same final pairs, in IID order, are built in one go into the second file.
    ASSERT_EQ(buildIndex(whole, pairs), 1);
    CheckResult check = checkIndexImage(readFile(whole));
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);

    FILE *a = std::fopen(changed.c_str(), "rb");
    FILE *b = std::fopen(whole.c_str(), "rb");
    // This name has no pairs, so its lookups must come back empty but not null.
    names.push_back("absent");
    for (const std::string &name : names)
        for (int32_t kind : {IR_INDEX_ANY_KIND, 0, 3, 7}) {
            std::vector<uint32_t> expected;
            for (const auto &[iid, pair] : model)
                if (pair.name == name && (kind == IR_INDEX_ANY_KIND || pair.kind == kind))
                    expected.push_back(iid);
            Hits fromChanges = lookup(a, name, kind);
            Hits fromWhole = lookup(b, name, kind);
            // null marks a failed lookup, as opposed to an empty set of hits.
            ASSERT_FALSE(fromChanges.null || fromWhole.null) << name.substr(0, 20);
            ASSERT_EQ(sorted(fromChanges.iids), expected) << name.substr(0, 20) << " " << kind;
            ASSERT_EQ(sorted(fromWhole.iids), expected) << name.substr(0, 20) << " " << kind;
        }
    std::fclose(a);
    std::fclose(b);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u, 4u));

// Adds alone grow an index past its first directory pages: each bucket a
// split makes at the start of a directory page gets a new directory page.
TEST(IndexGrowth, AddsMakeNewDirectoryPages) {
    // State is reset at both ends here because this test does not use the Differential fixture.
    veqir::irIndexResetState();
    TempDir dir;
    std::string path = dir.path("irin1.ndx");
    uint32_t signature;
    ASSERT_EQ(irIndexCreateFile(nullptr, path.c_str(), 0, &signature, nullptr), 1);
    FILE *index = std::fopen(path.c_str(), "rb+");
    std::vector<IRIndexPair> pairs;
    // Adds run until the word read at offset 12 reaches 506 (2 × 248 + 10); the loop has no other
    // bound.
    for (uint32_t i = 0; irReadLong(index, 12) < 2 * 248 + 10; ++i) {
        // The multiplier spreads the numbers, and i % 23 appends 0 to 22 'x's, so i = 1 gives
        // "grow7919x".
        std::string name = "grow" + std::to_string(i * 7919 % 100003) + std::string(i % 23, 'x');
        pairs.push_back({name, 100 + i, static_cast<int32_t>(i % 8)});
        signature = irIndexDrawSignature(signature);
        ASSERT_EQ(irIndexAdd(index, name.c_str(), pairs.back().kind, pairs.back().iid, signature), 1);
    }
    std::vector<char> image = readFile(path);
    std::vector<IRIndexPair> held;
    CheckResult check = checkIndexImage(image, &held);
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
    // The count must match exactly, so no add was lost or doubled.
    EXPECT_EQ(held.size(), pairs.size());
    for (const IRIndexPair &pair : pairs)
        ASSERT_EQ(lookup(index, pair.name).iids, std::vector<uint32_t>{pair.iid}) << pair.name;
    std::fclose(index);
    veqir::irIndexResetState();
}

// --- Names of index files --------------------------------------------------

TEST(IndexNames, DecimalsAndDirectoryParts) {
    // Each value is appended to "x": values 0 to 99999 append their digits, while 100000 and -1
    // leave the text as it was.
    const struct {
        long number;
        const char *text;
    } decimals[] = {{0, "x0"}, {7, "x7"}, {9999, "x9999"}, {99999, "x99999"}, {100000, "x"}, {-1, "x"}};
    for (const auto &d : decimals) {
        // The 16 bytes hold "x", up to five digits and the terminator.
        char text[16] = "x";
        irAppendDecimal(d.number, text);
        EXPECT_STREQ(text, d.text) << d.number;
    }
    const struct {
        const char *file;
        const char *index;
    } names[] = {{"veq.ir", "irin12.ndx"},
                 {"/repo/veq.ir", "/repo/irin12.ndx"},
                 {"a/b/c.ir", "a/b/irin12.ndx"},
                 {"win\\dir\\c.ir", "win\\dir\\irin12.ndx"},
                 {"/", "/irin12.ndx"}};
    // The part after the last '/' or '\\' is replaced by irin12.ndx. With no separator the whole
    // name is replaced, and "/" keeps its slash. Each result is released with VEQFree.
    for (const auto &n : names) {
        char *index = irIndexFileName(n.file, 12);
        EXPECT_STREQ(index, n.index);
        VEQFree(index);
    }
    EXPECT_EQ(irIndexFileName(nullptr, 1), nullptr);
    // The locale is set in a child process so the parent's locale stays as it was. A status of 77
    // reports that the locale is missing, and the check is then skipped.
    int status = inChild([] {
        if (!std::setlocale(LC_ALL, "C.UTF-8"))
            return 77;
        // The expected 4 is the byte count up to and including the '/': one letter, the two
        // escaped bytes and the slash. So under a UTF-8 locale the length is counted in bytes.
        return irIndexDirectoryLength("d\xC3\xA9/\xE2\x82\xAC.ir") == 4 ? 0 : 1;
    });
    if (status != 77) {
        EXPECT_EQ(status, 0);
    }
}

// --- Creation -----------------------------------------------------------------

TEST(IndexCreate, ChosenNamesAreNewGivenNamesAreTruncated) {
    TempDir dir;
    std::string prefix = dir.path("");
    uint32_t signature = 0, number = 0;
    // With a flag of 1 the call only chooses a number from 1 to 9999 for the prefix and creates no
    // file.
    ASSERT_EQ(irIndexCreateFile(prefix.c_str(), nullptr, 1, &signature, &number), 1);
    EXPECT_GE(number, 1u);
    EXPECT_LE(number, 9999u);
    std::string chosen = prefix + "irin" + std::to_string(number) + ".ndx";
    EXPECT_NE(access(chosen.c_str(), F_OK), 0) << "choose-only writes nothing";

    // With a flag of 0 it creates the file, 1024 bytes long, whose first word is the new
    // signature.
    ASSERT_EQ(irIndexCreateFile(prefix.c_str(), nullptr, 0, &signature, &number), 1);
    chosen = prefix + "irin" + std::to_string(number) + ".ndx";
    EXPECT_EQ(readFile(chosen).size(), 1024u);
    EXPECT_EQ(wordAt(readFile(chosen), 0), signature);

    std::string given = dir.path("given.ndx");
    // An existing 5000-byte file under a given name is cut to 1024 bytes, and number is not
    // written.
    writeFile(given, std::vector<char>(5000, 'x'));
    uint32_t untouched = 4242;
    ASSERT_EQ(irIndexCreateFile(nullptr, given.c_str(), 0, &signature, &untouched), 1);
    EXPECT_EQ(untouched, 4242u) << "no number for a given name";
    EXPECT_EQ(readFile(given).size(), 1024u);
    // A path inside a missing directory makes the call return 0.
    EXPECT_EQ(irIndexCreateFile(nullptr, dir.path("missing/x.ndx").c_str(), 0, &signature, nullptr), 0);
}

TEST(IndexCreate, NoFreeNameEndsAfterAHundredDraws) {
    TempDir dir;
    std::string prefix = dir.path("");
    // All 9999 possible names already exist, so no number is free, and both modes return 0 without
    // writing number.
    for (int n = 1; n <= 9999; ++n)
        writeFile(prefix + "irin" + std::to_string(n) + ".ndx", {});
    uint32_t signature, number = 0;
    EXPECT_EQ(irIndexCreateFile(prefix.c_str(), nullptr, 0, &signature, &number), 0);
    EXPECT_EQ(irIndexCreateFile(prefix.c_str(), nullptr, 1, &signature, &number), 0);
    EXPECT_EQ(number, 0u);
}

// Processes that create indexes in one directory at the same time never
// share a file.
TEST(E2EIndexCreate, ProcessesRacingNeverTakeTheSameFile) {
    TempDir dir;
    std::string prefix = dir.path("");
    // The 4 × 150 = 600 creations stay far under the 9999 names, so every one should succeed.
    constexpr int kProcesses = 4, kEach = 150;
    // The go pipe is a start barrier. Children block reading it until every write end is closed;
    // read then returns at end of file and all of them begin together.
    int go[2], results[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Flushing before fork keeps buffered output from being written once by the parent and
        // again by each child.
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            // The child must close its own copy of the write end, or its read on go would never
            // see end of file.
            close(go[1]);
            char start;
            (void)!read(go[0], &start, 1);
            for (int i = 0; i < kEach; ++i) {
                uint32_t signature, number = 0;
                // A failed creation reports 0. Two zeros fail the distinct check and a single zero
                // fails the lower bound below.
                if (irIndexCreateFile(prefix.c_str(), nullptr, 0, &signature, &number) != 1)
                    number = 0;
                (void)!write(results[1], &number, sizeof number);
            }
            // _exit skips the test framework's exit handlers and the stdio buffers copied from the
            // parent.
            _exit(0);
        }
        children.push_back(child);
    }
    close(go[0]);
    close(go[1]); // every child starts now
    // With the parent's write end closed too, read returns end of file once all children have
    // exited.
    close(results[1]);
    std::vector<uint32_t> numbers;
    uint32_t number;
    while (read(results[0], &number, sizeof number) == sizeof number)
        numbers.push_back(number);
    close(results[0]);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    ASSERT_EQ(numbers.size(), size_t{kProcesses * kEach});
    std::set<uint32_t> distinct(numbers.begin(), numbers.end());
    // Equal sizes mean no number was handed to two creations.
    EXPECT_EQ(distinct.size(), numbers.size());
    EXPECT_GE(*distinct.begin(), 1u);
    EXPECT_LE(*distinct.rbegin(), 9999u);
    // Each chosen file exists and has the 1024 bytes of a new index.
    for (uint32_t n : distinct)
        EXPECT_EQ(readFile(prefix + "irin" + std::to_string(n) + ".ndx").size(), 1024u);
}

TEST(IndexSignature, NeverTheCurrentNorOneAboveIt) {
    std::set<uint32_t> seen;
    // Makes 20000 draws from each of five current values, including both ends of 0 to 32767 and
    // the largest 32-bit value.
    for (uint32_t current : {0u, 5u, 32766u, 32767u, 0xFFFFFFFFu})
        for (int i = 0; i < 20000; ++i) {
            uint32_t drawn = irIndexDrawSignature(current);
            ASSERT_NE(drawn, current);
            // The subtraction is unsigned: for current 0xFFFFFFFF this excludes drawn 0, since 0 −
            // 1 wraps to 0xFFFFFFFF.
            ASSERT_NE(drawn - 1, current);
            ASSERT_LE(drawn, 32767u);
            seen.insert(drawn);
        }
    // Requires more than 30000 distinct values out of the 32768 from 0 to 32767.
    EXPECT_GT(seen.size(), 30000u) << "the whole range is drawn";
}

// --- Freshness -----------------------------------------------------------------

struct Binding {
    std::vector<char> header = std::vector<char>(32, '\0');
    std::vector<char> page0 = std::vector<char>(1024, '\0');
    struct stat status {};
};

// Writes the same signature at header offset 16 and page0 offset 0, 7 at header offset 20, and the
// stamp at header offset 24. It also writes 3072 at page0 offset 4 to match st_size. A zero at
// offset 20 gives NoIndex further down.
Binding binding(uint32_t signature, uint32_t stamp) {
    Binding b;
    putIntInBuf(b.header.data() + 16, static_cast<int32_t>(signature));
    putIntInBuf(b.header.data() + 20, 7);
    putIntInBuf(b.header.data() + 24, static_cast<int32_t>(stamp));
    putIntInBuf(b.page0.data(), static_cast<int32_t>(signature));
    putIntInBuf(b.page0.data() + 4, 3072);
    b.status.st_size = 3072;
    b.status.st_mtime = 1700000000;
    return b;
}

TEST(IndexFreshness, SignatureSizeAndTimeUnderBothRules) {
    using V = IRIndexVerdict;
    // Each stamp in the table is this converted time plus its difference, so the table lists only
    // differences.
    uint32_t converted = static_cast<uint32_t>(irIndexConvertTime(1700000000));
    // Under Open, a stamp a whole number of hours below 24 away passes with up to 9 s left over:
    // 3605 and 7205 pass, 3610 fails. Under Lookup only an exact whole-hour difference passes, so
    // 5 s fails. A difference of 24 h fails under both rules.
    const struct {
        const char *what;
        int64_t difference;
        V open, lookup;
    } times[] = {
        {"the same time", 0, V::Fresh, V::Fresh},
        {"one hour", 3600, V::Fresh, V::Fresh},
        {"an hour behind", -3600, V::Fresh, V::Fresh},
        {"an hour and 5 s", 3605, V::Fresh, V::Time},
        {"an hour and 9 s behind", -3609, V::Fresh, V::Time},
        {"an hour and 10 s", 3610, V::Time, V::Time},
        {"2 h 5 s", 7205, V::Fresh, V::Time},
        {"23 h", 23 * 3600, V::Fresh, V::Fresh},
        {"24 h", 24 * 3600, V::Time, V::Time},
        {"25 h", 25 * 3600, V::Time, V::Time},
        {"5 s", 5, V::Fresh, V::Time},
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.what);
        Binding b = binding(40, static_cast<uint32_t>(converted + t.difference));
        EXPECT_EQ(irIndexFreshness(b.header.data(), b.page0.data(), &b.status, IRIndexRule::Open), t.open);
        EXPECT_EQ(irIndexFreshness(b.header.data(), b.page0.data(), &b.status, IRIndexRule::Lookup), t.lookup);
    }
    Binding b = binding(40, converted);
    // The stamp of a status equals irIndexConvertTime of its st_mtime.
    EXPECT_EQ(irIndexTimeStamp(&b.status), converted);
    // A page0 signature that differs from the header's gives Signature.
    putIntInBuf(b.page0.data(), 41);
    EXPECT_EQ(irIndexFreshness(b.header.data(), b.page0.data(), &b.status, IRIndexRule::Open), V::Signature);
    b = binding(40, converted);
    // A file size other than the 3072 on page0 gives Size.
    b.status.st_size = 4096;
    EXPECT_EQ(irIndexFreshness(b.header.data(), b.page0.data(), &b.status, IRIndexRule::Open), V::Size);
    b = binding(40, converted);
    putIntInBuf(b.header.data() + 20, 0);
    EXPECT_EQ(irIndexFreshness(b.header.data(), b.page0.data(), &b.status, IRIndexRule::Lookup), V::NoIndex);
}

// A stamp taken under UTC is accepted under a fixed zone 5 hours away:
// whole hours apart.
TEST(IndexFreshness, StampsCrossTimeZonesInWholeHours) {
    // Runs in a child so the TZ changes do not reach the parent or later tests.
    int status = inChild([] {
        setenv("TZ", "UTC", 1);
        // The stamp 0 is overwritten below with the stamp taken under UTC.
        Binding b = binding(40, 0);
        uint32_t stamp = irIndexTimeStamp(&b.status);
        if (stamp != 1700000000u)
            return 1;
        putIntInBuf(b.header.data() + 24, static_cast<int32_t>(stamp));
        // Under EST5 the converted time is 18000 s above the stored stamp. That is a whole five
        // hours, which both rules accept.
        setenv("TZ", "EST5", 1);
        if (irIndexConvertTime(b.status.st_mtime) != 1700000000 + 5 * 3600)
            return 2;
        // Return codes 1, 2 and 3 name the step that failed.
        for (IRIndexRule rule : {IRIndexRule::Open, IRIndexRule::Lookup})
            if (irIndexFreshness(b.header.data(), b.page0.data(), &b.status, rule) != IRIndexVerdict::Fresh)
                return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
