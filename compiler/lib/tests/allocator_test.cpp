// The recording allocator: a whole compile is released at once (the ASan
// build shows any leak or double free), and running out of memory is fatal.
#include "support.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using veqctest::Compile;
using veqctest::runGuarded;

class Allocator : public Compile {};

TEST_F(Allocator, FreeWorldReleasesEveryRecordedBlockOnce) {
    std::vector<void *> blocks;
    for (int i = 0; i < 10000; ++i)  // past the first growth of any table
        blocks.push_back(veqtvqalloc(static_cast<size_t>(16 + i % 64), i % 2));
    for (size_t i = 0; i < blocks.size(); i += 3)
        veqtvqfree(blocks[i], nullptr);
    void *moved = veqtrealloc(blocks[1], 1 << 20);  // large enough to move
    ASSERT_NE(moved, nullptr);
    void *fresh = veqtrealloc(nullptr, 32);  // a new recorded block
    void *zeroed = veqtcalloc(4, 8);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(static_cast<char *>(zeroed)[31], 0);
    int expected = static_cast<int>(blocks.size() - (blocks.size() + 2) / 3) + 2;
    EXPECT_EQ(veqtfreeWorld(), expected);
    EXPECT_EQ(veqtfreeWorld(), 0);
}

TEST_F(Allocator, ResizingKeepsTheContentsAndTheRecord) {
    struct Case {
        size_t from, to;
    } cases[] = {{8, 12}, {24, 2000}, {3000, 10}, {100, 1 << 20}, {1024, 1025}, {40, 40}};
    for (const Case &c : cases) {
        auto *block = static_cast<unsigned char *>(veqtvqalloc(c.from, 0));
        for (size_t i = 0; i < c.from; ++i)
            block[i] = static_cast<unsigned char>(i * 7);
        auto *moved = static_cast<unsigned char *>(veqtrealloc(block, c.to));
        ASSERT_NE(moved, nullptr);
        for (size_t i = 0; i < std::min(c.from, c.to); ++i)
            ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7)) << c.from << " -> " << c.to;
        std::memset(moved, 1, c.to);
    }
    EXPECT_EQ(veqtfreeWorld(), static_cast<int>(std::size(cases)));
}

TEST_F(Allocator, PlainModeRecordsNothing) {
    veqtinitMalloc(0);
    void *block = veqtvqalloc(8, 1);
    EXPECT_EQ(veqtfreeWorld(), 0);
    veqtvqfree(block, nullptr);
}

TEST_F(Allocator, AnUnrecordedBlockStaysUnrecordedWhenResized) {
    veqtinitMalloc(0);
    void *plain = veqtvqalloc(8, 0);
    veqtinitMalloc(1);
    void *grown = veqtrealloc(plain, 1 << 20);
    EXPECT_EQ(veqtfreeWorld(), 0);
    std::free(grown);
}

TEST_F(Allocator, ZeroBytesIsNull) {
    EXPECT_EQ(veqtvqalloc(0, 1), nullptr);
    veqtvqfree(nullptr);
}

TEST_F(Allocator, NoMemoryEndsTheCompile) {
    veqtmalloc = [](size_t) -> void * { return nullptr; };
    testing::internal::CaptureStderr();
    int code = runGuarded([](void *) { veqtvqalloc(100, 0); }, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, "fatal error: Out of memory: 100 bytes could not be allocated.\n");
    EXPECT_EQ(veqtg_f.fatalCount, 1);
}

TEST_F(Allocator, InitialiseResetsTheRoutinesAndState) {
    veqtg_f.errorCount = 3;
    veqtsaved = 9;
    std::strcpy(veqtoutPath, "x");
    veqtfreeWorld();
    veqtInitialiseVeqc();
    EXPECT_EQ(veqtmalloc, static_cast<void *(*)(size_t)>(std::malloc));
    EXPECT_EQ(veqtg_f.errorCount, 0);
    EXPECT_EQ(veqtsaved, 0);
    EXPECT_STREQ(veqtoutPath, "");
    char version[32];
    EXPECT_STREQ(veqtgetVersion(veqtg_sccsid, version, sizeof version), "1.0");
    veqtinitMalloc(1);
}

} // namespace
