// Storage, the name dictionary and definitions from the command line.
#include "ppengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using veqcpp_test::TempDir;

// Each test starts and ends with ppTerm, so engine state from other tests is dropped. Messages go
// to a memory stream, and the output stream is left null.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ppTerm();
        err_ = open_memstream(&errText_, &errSize_);
        ppSetStreams(nullptr, err_);
    }
    void TearDown() override {
        ppTerm();
        // The engine is detached from the stream before the stream is closed, so it holds no
        // pointer to a closed FILE.
        ppSetStreams(nullptr, nullptr);
        if (err_)
            std::fclose(err_);
        std::free(errText_);
    }
    std::string messages() {
        // open_memstream updates the buffer and size only on fflush or fclose, so the flush comes
        // first. Messages accumulate over the whole test.
        std::fflush(err_);
        return std::string(errText_, errSize_);
    }

private:
    FILE *err_ = nullptr;
    char *errText_ = nullptr;
    size_t errSize_ = 0;
};

using Storage = EngineTest;

TEST_F(Storage, PoolServesSmallRemaindersFromANewBlockAndBigRequestsSeparately) {
    // An empty pool with no current block. The first request opens a block of PP_MAIN_POOL_BLOCK
    // bytes and is served from its start.
    PPPool pool{nullptr, 0, 0, PP_MAIN_POOL_BLOCK};
    void *first = ppPoolGet(&pool, 100);
    ASSERT_EQ(first, pool.cur);
    EXPECT_EQ(pool.cap, PP_MAIN_POOL_BLOCK);

    // 700 bytes left is not below a hundredth of the block: the request gets a
    // block of its own and the current block keeps serving.
    pool.used = pool.cap - 700;
    char *current = pool.cur;
    void *own = ppPoolAlloc(&pool, 800);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(pool.cur, current);
    EXPECT_EQ(pool.used, pool.cap - 700);
    // The current block kept its 700 free bytes, so a 600-byte request lands at offset cap - 700.
    EXPECT_EQ(ppPoolGet(&pool, 600), current + pool.cap - 700);

    // 500 bytes left: a new current block starts with the request.
    pool.used = pool.cap - 500;
    void *fresh = ppPoolAlloc(&pool, 800);
    EXPECT_NE(pool.cur, current);
    EXPECT_EQ(fresh, pool.cur);
    EXPECT_EQ(pool.used, 800u);

    // A request bigger than the block size gets a block of exactly its size.
    pool.used = pool.cap;
    // With nothing left and 100000 above the block size, the new block becomes current, and cap
    // equals the request.
    void *huge = ppPoolAlloc(&pool, 100000);
    EXPECT_EQ(huge, pool.cur);
    EXPECT_EQ(pool.cap, 100000u);
}

TEST_F(Storage, EveryBlockIsRecordedAndFreedAtOnce) {
    size_t before = ppEng.blockCount;
    // ppRealloc of null records a new block. Growing a to 5000 does not add to the count, hence
    // two blocks.
    void *a = ppRealloc(nullptr, 10);
    void *b = ppRealloc(nullptr, 20);
    a = ppRealloc(a, 5000);
    EXPECT_EQ(ppEng.blockCount, before + 2);
    EXPECT_NE(a, b);
    for (int i = 0; i < 600; ++i)
        ppRealloc(nullptr, 8);
    // 600 more records bring the count to before + 602. ppFreeAll then releases every one and
    // empties the list.
    EXPECT_EQ(ppEng.blockCount, before + 602);
    ppFreeAll();
    EXPECT_EQ(ppEng.blockCount, 0u);
    EXPECT_EQ(ppEng.blocks, nullptr);
}

using Dictionary = EngineTest;

TEST_F(Dictionary, HashAndBucketChains) {
    EXPECT_EQ(ppHash(2, "ab"), 3299u);
    EXPECT_EQ(ppHash(0, ""), 0u);
    // Find two names that share a bucket; both must be found.
    std::string names[2];
    uint32_t firstBucket = ppHash(2, "aa") % PP_DICT_BUCKETS;
    names[0] = "aa";
    // Tries three-letter names from aaa upward until one falls in the bucket of aa. The assertion
    // below fails if none does.
    for (char a = 'a'; a <= 'z' && names[1].empty(); ++a)
        for (char b = 'a'; b <= 'z' && names[1].empty(); ++b)
            for (char c = 'a'; c <= 'z' && names[1].empty(); ++c) {
                std::string n{a, b, c};
                if (ppHash(3, n.c_str()) % PP_DICT_BUCKETS == firstBucket)
                    names[1] = n;
            }
    ASSERT_FALSE(names[1].empty());
    // existed starts true, so a false result must come from the call.
    bool existed = true;
    // ppFindName inserts a missing name and reports whether it was present. ppLookupName only
    // searches.
    PPDictEntry *e0 = ppFindName(2, names[0].c_str(), ppHash(2, names[0].c_str()), &existed);
    EXPECT_FALSE(existed);
    PPDictEntry *e1 = ppFindName(3, names[1].c_str(), ppHash(3, names[1].c_str()), &existed);
    EXPECT_FALSE(existed);
    EXPECT_EQ(ppLookupName(2, names[0].c_str(), ppHash(2, names[0].c_str())), e0);
    EXPECT_EQ(ppLookupName(3, names[1].c_str(), ppHash(3, names[1].c_str())), e1);
    EXPECT_EQ(ppFindName(2, names[0].c_str(), ppHash(2, names[0].c_str()), &existed), e0);
    EXPECT_TRUE(existed);
    // Case is significant and a prefix is another name.
    EXPECT_EQ(ppLookupName(2, "AA", ppHash(2, "AA")), nullptr);
    EXPECT_EQ(ppLookupName(1, "a", ppHash(1, "a")), nullptr);
}

TEST_F(Dictionary, ManyNamesAcrossFreeListRefills) {
    for (int i = 0; i < 1200; ++i) {
        std::string n = "name" + std::to_string(i);
        ppFindName(static_cast<int32_t>(n.size()), n.c_str(), ppHash(static_cast<int32_t>(n.size()), n.c_str()), nullptr);
    }
    // Every 97th name, 13 in all from 0 to 1164, must be found with its stored name and length
    // intact.
    for (int i = 0; i < 1200; i += 97) {
        std::string n = "name" + std::to_string(i);
        PPDictEntry *e = ppLookupName(static_cast<int32_t>(n.size()), n.c_str(), ppHash(static_cast<int32_t>(n.size()), n.c_str()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e->name, static_cast<size_t>(e->nameLen)), n);
    }
}

using CommandLineDefinitions = EngineTest;

// A name can have an entry without being defined, so the flag is checked as well.
bool isDefined(const char *name) {
    int32_t len = static_cast<int32_t>(std::string(name).size());
    PPDictEntry *e = ppLookupName(len, name, ppHash(len, name));
    return e && (e->flags & PP_NAME_DEFINED);
}

TEST_F(CommandLineDefinitions, DefineAndUndefineActInOrder) {
    ASSERT_NE(ppDefineText("X", "1", 0), nullptr);
    EXPECT_TRUE(isDefined("X"));
    ppUndefineText("X");
    EXPECT_FALSE(isDefined("X"));
    // Undefining an unknown name is accepted and does not block a later definition.
    ppUndefineText("Y");
    ppDefineText("Y", "", 0);
    EXPECT_TRUE(isDefined("Y"));
    // -U of a name never mentioned creates no entry.
    EXPECT_EQ(ppUndefineText("never_seen"), nullptr);
    EXPECT_EQ(ppLookupName(10, "never_seen", ppHash(10, "never_seen")), nullptr);
    EXPECT_EQ(messages(), "");
}

TEST_F(CommandLineDefinitions, ABadNameIsReportedWithoutAFile) {
    EXPECT_EQ(ppDefineText("1x", "1", 0), nullptr);
    EXPECT_EQ(messages(), "\"\", line 0: Expecting macro name on #define directive but found 1x\n");
}

TEST_F(CommandLineDefinitions, NamesRegisteredAtStartKeepEarlierDefinitions) {
    TempDir dir;
    std::string path = dir.write("a.idl", "x\n");
    // Defined before ppInit. The entry ppInit then marks as the line directive keeps this
    // definition and gains the directive flag and code.
    ppDefineText("line", "1", 0);
    ppInit(path.c_str());
    PPDictEntry *line = ppLookupName(4, "line", ppHash(4, "line"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->flags & PP_NAME_DEFINED);
    EXPECT_TRUE(line->flags & PP_NAME_DIRECTIVE);
    EXPECT_EQ(line->directiveCode, static_cast<int32_t>(PP_TK_LINE));
    PPDictEntry *file = ppLookupName(8, "__FILE__", ppHash(8, "__FILE__"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, PP_KIND_PROTECTED);
    EXPECT_EQ(file->flags & (PP_NAME_DEFINED | PP_NAME_BUILTIN), PP_NAME_DEFINED | PP_NAME_BUILTIN);

    // Protected names may be neither undefined nor defined.
    ppUndefineText("__FILE__");
    // The refused undefine leaves __FILE__ defined and is reported.
    EXPECT_TRUE(isDefined("__FILE__"));
    EXPECT_EQ(messages(), "The name __FILE__ may not be undefined as a macro\n");
    EXPECT_EQ(ppDefineText("defined", "1", 0), nullptr);
    // The stream still holds the earlier message, so the new one is searched for instead of
    // comparing the whole text.
    EXPECT_NE(messages().find("The name defined may not be defined as a macro\n"), std::string::npos);
}

}  // namespace

namespace {

using FileTable = EngineTest;

TEST_F(FileTable, EntriesKeepTheirNamesAndLiteralForm) {
    // The literal form quotes the path and escapes each quote and backslash. The table holds only
    // this file, so index 0 finds it and indexes 1 and -1 return -1.
    PPFileEntry *f = ppRegisterFile("dir/a \"b\"\\c.idl", "a.idl");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->literal.text, static_cast<size_t>(f->literal.length)), "\"dir/a \\\"b\\\"\\\\c.idl\"");
    EXPECT_EQ(f->literal.code, static_cast<uint32_t>(PP_TK_STRING));
    PPFileInfo info{};
    ASSERT_EQ(ppFileInfo(0, &info), 0);
    EXPECT_STREQ(info.path, "dir/a \"b\"\\c.idl");
    EXPECT_STREQ(info.name, "a.idl");
    EXPECT_EQ(ppFileInfo(1, &info), -1);
    EXPECT_EQ(ppFileInfo(-1, &info), -1);
}

TEST_F(FileTable, TimeStampTextOfAFile) {
    PPFileEntry *missing = ppRegisterFile("/nonexistent/veqcpp/x.idl", "x.idl");
    // A path that cannot be read gets a fixed stamp text.
    ppTimestampText(missing);
    EXPECT_EQ(std::string(missing->stamp.text, 26), "\"Tue Jan  1  0:00:01 1991\"");

    TempDir dir;
    std::string path = dir.write("t.idl", "x\n");
    PPFileEntry *real = ppRegisterFile(path.c_str(), path.c_str());
    ppTimestampText(real);
    // A real file's stamp is 26 characters: 24 inside quotes, with a space at index 4 and a colon
    // at 14. stampText holds those 24 without the quotes.
    ASSERT_EQ(real->stamp.length, 26);
    std::string text(real->stamp.text, 26);
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    EXPECT_EQ(text[4], ' ');
    EXPECT_EQ(text[14], ':');
    EXPECT_EQ(std::string(real->stampText, 24), text.substr(1, 24));
}

}  // namespace
