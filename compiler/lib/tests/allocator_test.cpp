// The recording allocator: a whole compile is released at once (the ASan
// build shows any leak or double free), and running out of memory is fatal.
#include "support.h"

#include "compilerallocfaults.h"

#include <algorithm>
#include <cstdint>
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
    // Frees indices 0, 3, 6 and so on: 3334 of the 10000 blocks.
    for (size_t i = 0; i < blocks.size(); i += 3)
        veqtvqfree(blocks[i], nullptr);
    void *moved = veqtrealloc(blocks[1], 1 << 20);  // large enough to move
    ASSERT_NE(moved, nullptr);
    void *fresh = veqtrealloc(nullptr, 32);  // a new recorded block
    void *zeroed = veqtcalloc(4, 8);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(static_cast<char *>(zeroed)[31], 0);
    // 10000 - 3334 = 6666 live blocks (the move keeps the count), plus fresh and zeroed: 6668.
    int expected = static_cast<int>(blocks.size() - (blocks.size() + 2) / 3) + 2;
    EXPECT_EQ(veqtfreeWorld(), expected);
    // The second call finds nothing, so each block was released once.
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
        // Writing the full new size lets ASan catch a block smaller than asked for.
        std::memset(moved, 1, c.to);
    }
    // Each case leaves exactly one live block.
    EXPECT_EQ(veqtfreeWorld(), static_cast<int>(std::size(cases)));
}

// Blocks of every size class and beyond, freed, resized and reused in a
// random order, keep their contents; the compile's end frees exactly the
// live ones.
TEST_F(Allocator, RandomUseKeepsEveryBlockIntact) {
    struct Live {
        unsigned char *block;
        size_t size;
        unsigned char mark;
    };
    std::vector<Live> live;
    uint32_t state = 12345;
    // A fixed-seed linear congruential generator keeps each run the same.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    auto intact = [](const Live &l) {
        for (size_t i = 0; i < l.size; ++i)
            if (l.block[i] != static_cast<unsigned char>(l.mark + i))
                return false;
        return true;
    };
    auto fill = [](Live &l) {
        for (size_t i = 0; i < l.size; ++i)
            l.block[i] = static_cast<unsigned char>(l.mark + i);
    };
    for (int step = 0; step < 20000; ++step) {
        uint32_t r = next() >> 8;
        // Allocates in two of three draws, or whenever none are live, up to 400 blocks; otherwise
        // a live block is checked and then freed or resized.
        if (live.size() < 400 && (live.empty() || r % 3 != 0)) {
            // One draw in seven picks up to 3000 bytes; the rest up to 300.
            size_t size = 1 + (next() >> 8) % (r % 7 == 0 ? 3000 : 300);
            Live l{static_cast<unsigned char *>(veqtvqalloc(size, r % 2)), size, static_cast<unsigned char>(r)};
            fill(l);
            live.push_back(l);
            continue;
        }
        size_t at = (next() >> 8) % live.size();
        ASSERT_TRUE(intact(live[at])) << "step " << step;
        if (r % 2 == 0) {
            veqtvqfree(live[at].block, nullptr);
            // Swap-remove keeps the vector dense; order does not matter.
            live[at] = live.back();
            live.pop_back();
        } else {
            size_t size = 1 + (next() >> 8) % 2000;
            auto *moved = static_cast<unsigned char *>(veqtrealloc(live[at].block, size));
            ASSERT_NE(moved, nullptr);
            Live &l = live[at];
            l.block = moved;
            size_t kept = std::min(l.size, size);
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(moved[i], static_cast<unsigned char>(l.mark + i)) << "step " << step;
            l.size = size;
            fill(l);
        }
    }
    for (const Live &l : live)
        ASSERT_TRUE(intact(l));
    EXPECT_EQ(veqtfreeWorld(), static_cast<int>(live.size()));
}

TEST_F(Allocator, PlainModeRecordsNothing) {
    // Mode 0 records nothing, so the test frees the block itself.
    veqtinitMalloc(0);
    void *block = veqtvqalloc(8, 1);
    EXPECT_EQ(veqtfreeWorld(), 0);
    veqtvqfree(block, nullptr);
}

TEST_F(Allocator, AnUnrecordedBlockStaysUnrecordedWhenResized) {
    veqtinitMalloc(0);
    void *plain = veqtvqalloc(8, 0);
    // Resizing in recording mode must not adopt the plain block, so std::free releases it.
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
    veqtest::CompilerAllocations memory;
    // Every allocation fails; runGuarded returns -1 once the fatal error ends the compile.
    memory.failAll();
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
    // Recording is switched back on after the checks.
    veqtinitMalloc(1);
}

} // namespace
