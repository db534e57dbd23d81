// The bytes on disk: a new file, files the store refuses, files of the other
// byte order, where values of each length lie, and what deleting everything
// leaves; with the error table and the small byte helpers.
#include "support.h"

#include "veq.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace bttest;

// bdb_create writes a single 4096-byte page; its first 28 bytes must match start exactly, and the
// rest of the page must be zero.
TEST(Format, NewFileIsOnePrivatePageWithOnlyPageZeroInUse) {
    ScratchDir dir;
    std::string path = dir.file("new.db");
    int error = -1;
    // On success the error out parameter is set to 0.
    ASSERT_EQ(bdb_create(path.c_str(), BDB_PRIVATE, &error), 0);
    EXPECT_EQ(error, 0);
    std::vector<uint8_t> file = readFile(path);
    ASSERT_EQ(file.size(), 4096u);
    const uint8_t start[28] = {0xce, 0xfa, 0x0d, 0xf0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                               0,    0,    0,    0,    0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 28), std::vector<uint8_t>(start, start + 28));
    for (size_t w = 7; w < 1024; ++w)
        ASSERT_EQ(word(file, 0, w), 0u) << "bitmap word " << w;

    // The creation mode is what word 2 says; an existing path is refused.
    std::string shared = dir.file("shared.db");
    ASSERT_EQ(bdb_create(shared.c_str(), BDB_SHARED, nullptr), 0);
    // With BDB_SHARED, word 2 reads 1, so the creation mode is stored in the file.
    EXPECT_EQ(word(readFile(shared), 0, 2), 1u);
    // These failures report through the out parameter: an existing file, a mode of 3 that is
    // neither mode, and a path whose directory does not exist.
    EXPECT_EQ(bdb_create(shared.c_str(), BDB_PRIVATE, &error), -1);
    EXPECT_EQ(error, BDB_ERR_EXISTS);
    EXPECT_EQ(bdb_create(dir.file("bad.db").c_str(), 3, &error), -1);
    EXPECT_EQ(error, BDB_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bdb_create(dir.file("no/such/dir.db").c_str(), BDB_PRIVATE, &error), -1);
    EXPECT_EQ(error, BDB_ERR_CANNOT_CREATE);
}

// Each bad file must fail to open with its own code and record exactly one failure, naming the
// step that refused it.
TEST(Format, FilesThatAreNoDatabaseAreRefused) {
    ScratchDir dir;
    std::vector<uint8_t> good(4096, 0);
    good[0] = 0xce, good[1] = 0xfa, good[2] = 0x0d, good[3] = 0xf0;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int code;
        const char *step;
    } cases[] = {
        {"empty", {}, BDB_ERR_NOT_A_DATABASE, "meta size"},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 4095), BDB_ERR_NOT_A_DATABASE, "meta size"},
        {"odd length", [&] { auto b = good; b.resize(4097); return b; }(), BDB_ERR_BAD_SIZE, "db lseek end"},
        {"bad magic", [&] { auto b = good; b[0] = 0xcf; return b; }(), BDB_ERR_BAD_MAGIC, "meta magic corrupt"},
    };
    // Files shorter than one page fail at "meta size"; 4097 bytes, which is not a whole number of
    // pages, fails at "db lseek end"; a changed first byte fails the magic check.
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        gFailures.clear();
        int error = 0;
        EXPECT_EQ(openDb(path, BDB_READWRITE, 0, &error), nullptr) << c.name;
        EXPECT_EQ(error, c.code) << c.name;
        ASSERT_EQ(gFailures.size(), 1u) << c.name;
        EXPECT_EQ(gFailures[0].step, c.step) << c.name;
    }
    int error = 0;
    // A missing path gives BDB_ERR_NO_SUCH_DATABASE. The same non-file path gives
    // BDB_ERR_CANNOT_OPEN for read-write but BDB_ERR_NOT_A_DATABASE for read-only, and a FIFO is
    // refused the same way.
    EXPECT_EQ(openDb(dir.file("missing"), BDB_READWRITE, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_NO_SUCH_DATABASE);
    EXPECT_EQ(openDb(dir.file(""), BDB_READWRITE, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_CANNOT_OPEN);
    EXPECT_EQ(openDb(dir.file(""), BDB_READONLY, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_NOT_A_DATABASE);
    std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(openDb(pipe, BDB_READONLY, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_NOT_A_DATABASE);

    // The third option is the failure callback, so rejected parameters are recorded in gFailures
    // in call order.
    bdb_options options{0, nullptr, recordFailure};
    gFailures.clear();
    // A flags value of 3 fails as bad flags, and a mode of 0 fails as bad mode.
    EXPECT_EQ(bdb_open(dir.file("x").c_str(), 0, 3, BDB_PRIVATE, &options, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bdb_open(dir.file("x").c_str(), 0, BDB_READWRITE, 0, &options, 0, &error), nullptr);
    EXPECT_EQ(error, BDB_ERR_INVALID_PARAMETER);
    ASSERT_EQ(gFailures.size(), 2u);
    EXPECT_EQ(gFailures[0].step, "Bad flags parameter");
    EXPECT_EQ(gFailures[1].step, "Bad mode parameter");
}

// The file is written natively, converted to the other byte order, then read, changed and closed;
// it must stay in the other order on disk.
TEST(Format, OtherByteOrderIsReadChangedAndSyncedInItsOrder) {
    ScratchDir dir;
    std::string path = dir.file("other.db");
    std::map<std::string, std::string> expected;
    {
        bdb_handle *h = createDb(path);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 200; ++i) {
            // 7919 mod 1000 is 919, which shares no factor with 1000, so the 200 keys are
            // distinct. Value lengths run from 0 to 89, and every fiftieth value is 1500 + i
            // bytes, e.g. 1550 at i = 50, which is long enough for value pages.
            std::string key = "key" + std::to_string(i * 7919 % 1000), value(size_t(i * 13 % 90), char('a' + i % 26));
            if (i % 50 == 0)
                value = bytes(1500 + size_t(i), 'V');
            ASSERT_EQ(put(h, key, value), 0);
            expected[key] = value;
        }
        ASSERT_EQ(bdb_close(h), 0);
    }
    toOtherByteOrder(path);
    // The converter reverses the first word, so its fourth byte now comes first.
    ASSERT_EQ(readFile(path)[0], 0xf0);

    bdb_handle *h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->otherByteOrder);
    EXPECT_EQ(scan(h), expected);
    EXPECT_EQ(faults(h), "");
    for (int i = 0; i < 300; ++i) {
        std::string key = "new" + std::to_string(i);
        ASSERT_EQ(put(h, key, key + "!"), 0);
        expected[key] = key + "!";
    }
    // Deletes the first-batch keys for i = 0, 3 and so on up to 99, which is 34 keys.
    for (int i = 0; i < 100; i += 3) {
        std::string key = "key" + std::to_string(i * 7919 % 1000);
        ASSERT_EQ(del(h, key), 0);
        expected.erase(key);
    }
    ASSERT_EQ(bdb_close(h), 0);

    // Still the other order on disk: the converter, run again, makes it native.
    std::vector<uint8_t> file = readFile(path);
    // Read in native order, the words appear byte-reversed, which shows closing wrote them back in
    // the file's own order.
    EXPECT_EQ(word(file, 0, 0), 0xcefa0df0u);
    EXPECT_EQ(word(file, 0, 2), 0x02000000u);
    // Converting again makes the file native, and a native handle must then see the same records.
    toOtherByteOrder(path);
    h = openDb(path);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->otherByteOrder);
    EXPECT_EQ(scan(h), expected);
    EXPECT_EQ(faults(h), "");
    bdb_close(h);
}

// Values below 1024 bytes stay in the node; from 1024 bytes they take value pages of 4096 bytes
// each, e.g. 4097 bytes take 2 pages and 12289 take 4. The expected count accumulates over the
// cases.
TEST(Format, ValuesLieInlineBelow1024BytesAndInWholeValuePagesFrom1024) {
    ScratchDir dir;
    std::string path = dir.file("values.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    struct Case {
        size_t length;
        uint32_t valuePages;
    } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 1, 4}};
    uint32_t total = 0;
    for (const Case &c : cases) {
        std::string key = "v" + std::to_string(c.length), value = bytes(c.length, char('0' + c.length % 10));
        ASSERT_EQ(put(h, key, value), 0);
        EXPECT_EQ(get(h, key), value);
        total += c.valuePages;
        EXPECT_EQ(bdb::checkTree(h).valuePages, total) << c.length;
        bdb_datum k = datum(key), v{};
        ASSERT_EQ(bdb_get(h, &k, &v), 0);
        // A stored empty value comes back as a null pointer; any other value gets a NUL one byte
        // past its length.
        if (c.length == 0)
            EXPECT_EQ(v.data, nullptr);
        else
            EXPECT_EQ(static_cast<char *>(v.data)[c.length], '\0');
        VEQFree(v.data);
    }
    EXPECT_EQ(faults(h), "");
    bdb_close(h);
}

// update moves one value between inline storage and value pages; after each change checkTree must
// count exactly the pages the current value needs, so the old value's pages must have been freed.
TEST(Format, ValueGrowingToValuePagesAndBackFreesThem) {
    ScratchDir dir;
    bdb_handle *h = createDb(dir.file("grow.db"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(put(h, "k", bytes(10, 'a')), 0);
    for (size_t length : {size_t(2000), size_t(10), size_t(5000), size_t(5000), size_t(1023)}) {
        std::string value = bytes(length, char('a' + length % 26));
        std::string name = "k";
        bdb_datum k = datum(name), v = datum(value);
        ASSERT_EQ(bdb_update(h, &k, &v), 0) << length;
        EXPECT_EQ(get(h, "k"), value);
        // Inline values own no value page: 2000 bytes need 1 page, 5000 need 2, and 10 or 1023
        // need none.
        EXPECT_EQ(bdb::checkTree(h).valuePages, bdb::valuePageCount(length >= 1024 ? length : 0)) << length;
        EXPECT_EQ(faults(h), "");
    }
    bdb_close(h);
}

// Builds a tree of depth 3 with ascending keys, deletes every record, and checks that the file
// shrinks back to a single page on sync.
TEST(Format, DeletingEveryRecordLeavesRootZeroAndOnePageAfterSync) {
    ScratchDir dir;
    std::string path = dir.file("all.db");
    bdb_handle *h = createDb(path);
    ASSERT_NE(h, nullptr);
    // Ascending keys until the root has split at least twice, some with value pages.
    int n = 0;
    while (bdb::checkTree(h).depth < 3) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", n);
        // Every seventeenth value, e.g. for keys 000000 and 000017, is 3000 bytes and uses value
        // pages.
        ASSERT_EQ(put(h, key, bytes(n % 17 == 0 ? 3000 : 150, 'x')), 0);
        ++n;
    }
    ASSERT_EQ(bdb_sync(h), 0);
    // The file holds more than ten pages before deleting, so the shrink below is measurable.
    EXPECT_GT(readFile(path).size(), 4096u * 10);
    for (int i = 0; i < n; ++i) {
        char key[16];
        // The first pass deletes in a scattered order; (i * 7) % n can repeat when 7 divides n, so
        // some calls hit absent keys and their results are not checked.
        std::snprintf(key, sizeof key, "%06d", (i * 7) % n == 0 ? i : (i * 7) % n);
        del(h, key);
    }
    // The second pass deletes every key in ascending order; keys that are already gone are
    // ignored.
    for (int i = 0; i < n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", i);
        del(h, key);
    }
    EXPECT_EQ(h->meta[bdb::kMetaRoot], 0u);
    EXPECT_EQ(faults(h), "");
    ASSERT_EQ(bdb_sync(h), 0);
    // After the sync the file is cut back to its single page.
    EXPECT_EQ(readFile(path).size(), 4096u);
    bdb_close(h);
}

TEST(Errors, TextsCodesAndTheirFunctions) {
    // bdbstrerr maps codes to fixed texts and gives the same undefined text for 0 and for an
    // unknown code.
    EXPECT_STREQ(bdbstrerr(0), "VEQBT error not defined");
    EXPECT_STREQ(bdbstrerr(0x8000027), "VEQBT error not defined");
    EXPECT_STREQ(bdbstrerr(BDB_ERR_KEY_NOT_FOUND), "Key not found");
    EXPECT_STREQ(bdbstrerr(BDB_ERR_CANNOT_CREATE), "Could not create database");
    EXPECT_STREQ(bdbstrerr(BDB_ERR_NOT_A_DATABASE), "Unknown database type, not a valid VEQBT database");

    // With a null handle, bdb_error takes its code from errno: EINVAL after the failed close gives
    // BDB_ERR_INVALID_PARAMETER, ENOMEM gives BDB_ERR_NO_MEMORY, and 0 gives 0.
    EXPECT_EQ(bdb_close(nullptr), -1);
    EXPECT_EQ(bdb_error(nullptr), BDB_ERR_INVALID_PARAMETER);
    errno = ENOMEM;
    EXPECT_EQ(bdb_error(nullptr), BDB_ERR_NO_MEMORY);
    errno = 0;
    EXPECT_EQ(bdb_error(nullptr), 0);
    EXPECT_EQ(bdb_seterror(nullptr, 1), -1);
    EXPECT_EQ(bdb_errhandler(nullptr, recordFailure), nullptr);
    EXPECT_EQ(bdb_errlog(nullptr, "x"), nullptr);
    EXPECT_EQ(bdb_compare(nullptr, nullptr), BDB_COMPARE_ERROR);
    // bdb_sigexit accepts 1, and refuses 0 with errno set to EINVAL.
    EXPECT_EQ(bdb_sigexit(1), 0);
    EXPECT_EQ(bdb_sigexit(0), -1);
    EXPECT_EQ(errno, EINVAL);

    ScratchDir dir;
    bdb_handle *h = createDb(dir.file("e.db"));
    ASSERT_NE(h, nullptr);
    // bdb_seterror returns the previous code: 0 on a new handle, then the 7 just set.
    EXPECT_EQ(bdb_seterror(h, 7), 0);
    EXPECT_EQ(bdb_seterror(h, 9), 7);
    EXPECT_EQ(bdb_error(h), 9);
    // With no callback failures are silent and only bdb_error tells them.
    EXPECT_EQ(bdb_errhandler(h, nullptr), recordFailure);
    gFailures.clear();
    // With the handler removed, the failed lock still sets BDB_ERR_ALREADY_LOCKED, but nothing
    // reaches gFailures.
    EXPECT_EQ(bdb_lock(h, 1, 0), -1);
    EXPECT_EQ(bdb_error(h), BDB_ERR_ALREADY_LOCKED);
    EXPECT_TRUE(gFailures.empty());
    EXPECT_EQ(bdb_errhandler(h, recordFailure), nullptr);
    // bdb_errlog passes the given step and the handle's current code to the handler, and returns
    // the handle.
    EXPECT_EQ(bdb_errlog(h, "step"), h);
    ASSERT_EQ(gFailures.size(), 1u);
    EXPECT_EQ(gFailures[0].step, "step");
    EXPECT_EQ(gFailures[0].code, BDB_ERR_ALREADY_LOCKED);
    bdb_close(h);
}

// bdb_dti_compare orders byte by byte: a prefix comes before its longer key, bytes are unsigned so
// 0xff follows 0x01, and a null datum comes before any other.
TEST(Helpers, CompareAndCopy) {
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {{"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
                 {"abc", "abc", 0},  {"", "a", -1},     {"\xff", "\x01", 1}};
    for (const Case &c : cases) {
        bdb_datum a = datum(c.a), b = datum(c.b);
        int r = bdb_dti_compare(&a, &b, nullptr);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    std::string sb = "b", sa = "a";
    bdb_datum a = datum(sb), b = datum(sa);
    EXPECT_EQ(bdb_dti_compare(&a, &b, nullptr), 1);
    EXPECT_EQ(bdb_dti_compare(&a, &a, nullptr), 0);
    EXPECT_LT(bdb_dti_compare(nullptr, &a, nullptr), 0);
    EXPECT_GT(bdb_dti_compare(&a, nullptr, nullptr), 0);

    char text[] = "abcdefgh";
    // bdbcpy takes the source first and the destination second: moving "abcde" two places right
    // gives "ababcdeh".
    bdbcpy(text, text + 2, 5); // forward overlap: copied from the end
    EXPECT_STREQ(text, "ababcdeh");
    char other[] = "abcdefgh";
    // With the destination before the source, "cdefg" moves to the start, giving "cdefgfgh".
    bdbcpy(other + 2, other, 5);
    EXPECT_STREQ(other, "cdefgfgh");
}
