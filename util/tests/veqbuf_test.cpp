// The gap buffer VEQBuf through its C++ usage binding (and, from the C
// fixture, its C one): growth, the order of items around the moving gap,
// printing, the index errors, failing memory, and a class derived from it.
#include "veqbuf.xh"
#include "vequerr.h"

#include "capture.h"
#include "classes/classesapi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using Item = std::uint32_t;

// Fixture that makes VEQBuf objects, remembers each one and frees them all in TearDown, so a
// failing assertion still releases them; printed, reported and clear() come from KernelCapture.
class BufTest : public KernelCapture {
  protected:
    void TearDown() override {
        for (VEQBuf *b : made_)
            b->veqFree();
        KernelCapture::TearDown();
    }

    // A new buffer started with veqbfInit, released after the test.
    VEQBuf *made(long count, long itemSize) {
        // The buffer is registered before veqbfInit runs, so it is released even when veqbfInit
        // reports an error, as it does for an item size below one.
        VEQBuf *b = fresh();
        b->veqbfInit(count, itemSize);
        return b;
    }

    // A new buffer as creation leaves it.
    VEQBuf *fresh() {
        // Asks the VEQBuf class object for the version pair this binding was built with and
        // creates an instance through veqNew; a buffer made this way has the default item size of
        // 4 and no storage.
        auto *b = static_cast<VEQBuf *>(VEQBufNewClass(VEQBuf_MajorVersion, VEQBuf_MinorVersion)->veqNew());
        made_.push_back(b);
        return b;
    }

    // Releases b after the test.
    VEQBuf *keep(VEQBuf *b) {
        made_.push_back(b);
        return b;
    }

    // The body that veqPrintSelf prints after the root class's line.
    static std::string body(VEQBuf *b) {
        // Saves and restores printed around the call, so a test can read a body without losing
        // output it has already captured.
        std::string before = printed;
        printed.clear();
        b->veqPrintSelf();
        std::string text = printed;
        printed = before;
        // The body follows the first "}\n", which ends the root class's line, and the final
        // newline is dropped: a print ending "...}\n{8:<8>}\n" yields "{8:<8>}".
        size_t start = text.find("}\n");
        // Any other shape returns a marker holding the whole text, so the comparison fails and
        // shows what was printed.
        if (start == std::string::npos || text.back() != '\n')
            return "(no body in " + text + ")";
        return text.substr(start + 2, text.size() - start - 3);
    }

    // Reads the storage size in bytes from the body's leading number: for "{16:(...)" the brace is
    // skipped and std::stol stops at the colon, giving 16.
    static long storage(VEQBuf *b) { return std::stol(body(b).substr(1)); }

    // Collects the items in logical order through veqbfGet, which steps over the gap, reading each
    // as an Item; it suits only buffers of four-byte items.
    static std::vector<Item> items(VEQBuf *b) {
        std::vector<Item> all;
        for (long i = 0; i < b->veqbfCount(); ++i)
            all.push_back(*static_cast<Item *>(b->veqbfGet(i)));
        return all;
    }

  private:
    // Buffers released in TearDown; any buffer not made through made, fresh or keep must be freed
    // by the test itself.
    std::vector<VEQBuf *> made_;
};

TEST_F(BufTest, StorageDoublesWhenItRunsFull) {
    VEQBuf *b = made(0, 4);
    EXPECT_EQ(storage(b), 8);
    std::vector<long> sizes;
    for (Item v = 1; v <= 5; ++v) {
        ASSERT_NE(b->veqbfInsert(0, &v), nullptr);
        sizes.push_back(storage(b));
    }
    // Storage starts with room for two items, so 8 bytes hold two four-byte items; the third
    // insertion doubles it to 16 and the fifth to 32.
    EXPECT_EQ(sizes, (std::vector<long>{8, 8, 16, 16, 32}));
    EXPECT_EQ(made(3, 4)->veqbfCount(), 0);
    // An initial count of three gives exactly 3 × 4 = 12 bytes and still no items.
    EXPECT_EQ(storage(made(3, 4)), 12);
    EXPECT_TRUE(reported.empty());
}

// Creation runs veqInit through the kernel.
TEST_F(BufTest, ACreatedBufferGrowsAtItsFirstInsertion) {
    VEQBuf *b = fresh();
    EXPECT_EQ(b->veqbfGetItemSize(), 4);
    // Zero bytes of storage and an empty gap until the first insertion.
    EXPECT_EQ(body(b), "{0:<0>}");
    Item v = 7;
    ASSERT_NE(b->veqbfInsert(0, &v), nullptr);
    // The first insertion gives the same 8 bytes that veqbfInit(0, 4) would.
    EXPECT_EQ(storage(b), 8);
    EXPECT_EQ(items(b), std::vector<Item>{7});
}

TEST_F(BufTest, ItemsKeepTheirOrderAsTheGapMoves) {
    VEQBuf *b = made(0, sizeof(Item));
    for (Item v = 1; v <= 3; ++v)
        b->veqbfInsert(0, &v);
    // Each insertion at index 0 lands in front of the earlier ones, reversing their order.
    EXPECT_EQ(items(b), (std::vector<Item>{3, 2, 1}));
    EXPECT_EQ(*static_cast<Item *>(b->veqbfGet(0)), 3u);
    Item four = 4;
    Item *appended = static_cast<Item *>(b->veqbfAppend(&four));
    EXPECT_EQ(items(b), (std::vector<Item>{3, 2, 1, 4}));
    EXPECT_EQ(b->veqbfGetLast(), appended);
    // The body lists the storage in bytes, then each item's bytes in hex inside parentheses and
    // the gap's size in bytes inside angle brackets at its place; the bytes of 3 read ( 3, 0, 0,
    // 0), so this expectation assumes a little-endian host.
    EXPECT_EQ(body(b), "{16:( 3, 0, 0, 0)( 2, 0, 0, 0)( 1, 0, 0, 0)<0>( 4, 0, 0, 0)}");
    Item five = 5;
    b->veqbfInsert(2, &five);
    EXPECT_EQ(items(b), (std::vector<Item>{3, 2, 5, 1, 4}));
    // Delete returns a pointer to the removed item's bytes, which can still be read right after
    // the call.
    Item *removed = static_cast<Item *>(b->veqbfDelete(1));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(items(b), (std::vector<Item>{3, 5, 1, 4}));
    Item nine = 9;
    // Overwrite returns the item's place, which now holds 9; index 3 is the last item, so
    // DeleteLast removes that 9.
    EXPECT_EQ(*static_cast<Item *>(b->veqbfOverwrite(3, &nine)), 9u);
    removed = static_cast<Item *>(b->veqbfDeleteLast());
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(*removed, 9u);
    EXPECT_EQ(items(b), (std::vector<Item>{3, 5, 1}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(BufTest, TheLastItemOfAnEmptyBufferIsNull) {
    VEQBuf *b = made(0, 4);
    EXPECT_EQ(b->veqbfGetLast(), nullptr);
    EXPECT_EQ(b->veqbfDeleteLast(), nullptr);
    // With nothing stored, all 8 bytes are gap.
    EXPECT_EQ(body(b), "{8:<8>}");
    Item v = 1;
    void *item = b->veqbfAppend(&v);
    EXPECT_EQ(b->veqbfGetLast(), item);
    EXPECT_TRUE(reported.empty());
}

// A NULL value stands for an item of zero bytes.
TEST_F(BufTest, PrintsItsBytesAroundTheGap) {
    VEQBuf *b = made(0, 2);
    b->veqbfInsert(0, const_cast<char *>("\x01\x02"));
    EXPECT_EQ(body(b), "{4:<2>( 1, 2)}");
    b->veqbfInsert(0, const_cast<char *>("\xAB\xCD"));
    // The insertion fills the end of the gap, so the new item sits just after it and the gap
    // shrinks from 2 bytes to 0 without growing.
    EXPECT_EQ(body(b), "{4:<0>(AB,CD)( 1, 2)}");
    b->veqbfAppend(nullptr);
    // Appending to the full 4 bytes doubles the storage to 8 and moves the gap to the end, leaving
    // 2 spare bytes in front of the new item.
    EXPECT_EQ(body(b), "{8:(AB,CD)( 1, 2)<2>( 0, 0)}");
    b->veqbfInsert(1, nullptr);
    // Inserting at 1 moves the gap between the first two items and then fills it completely.
    EXPECT_EQ(body(b), "{8:(AB,CD)<0>( 0, 0)( 1, 2)( 0, 0)}");

    printed.clear();
    EXPECT_EQ(b->veqPrintSelf(), b);
    // The full print is the root class's line with the object's address, followed by the body
    // line.
    EXPECT_TRUE(std::regex_match(printed, std::regex("\\{An instance of class VEQBuf at address 0x[0-9a-f]+\\}\n"
                                                     "\\{8:\\(AB,CD\\)<0>\\( 0, 0\\)\\( 1, 2\\)\\( 0, 0\\)\\}\n")))
        << printed;

    printed.clear();
    b->veqDumpSelfInt(1);
    std::smatch address;
    ASSERT_TRUE(std::regex_search(printed, address, std::regex("veqbfBBuf = ([0-9A-F]+)"))) << printed;
    // The address of the start of the buffer is item 0's address, because the gap now lies after
    // item 0.
    EXPECT_EQ(std::stoull(address[1], nullptr, 16), reinterpret_cast<std::uintptr_t>(b->veqbfGet(0)));
    // Addresses become ADDR; the numbers after them match a byte reading: the end at 8 is the
    // storage size, and gap begin and end at 2 mark an empty gap after the first two-byte item.
    EXPECT_EQ(std::regex_replace(printed, std::regex("= [0-9A-F]{8,16},"), "= ADDR,"),
              "  veqbfBBuf = ADDR, 0 \n"
              "  veqbfEBuf = ADDR, 8 \n"
              "  veqbfBGap = ADDR, 2 \n"
              "  veqbfEGap = ADDR, 2 \n"
              "  itemSize = 2 \n"
              "  body = {8:(AB,CD)<0>( 0, 0)( 1, 2)( 0, 0)}\n");
}

TEST_F(BufTest, ACopyComparesEqualUntilOneItemDiffers) {
    VEQBuf *b = made(0, sizeof(Item));
    for (Item v = 10; v < 15; ++v)
        b->veqbfInsert(v % 2 == 0 ? 0 : b->veqbfCount(), &v);
    VEQBuf *copy = b->veqbfCopy();
    ASSERT_NE(copy, nullptr);
    keep(copy);
    EXPECT_STREQ(copy->veqGetClassName(), "VEQBuf");
    EXPECT_EQ(items(copy), items(b));
    // Comparison runs both ways and looks at the items, not at where the gap lies.
    EXPECT_TRUE(b->veqbfCompare(copy));
    EXPECT_TRUE(copy->veqbfCompare(b));
    Item other = 99;
    // Index 2 holds 10 in both buffers; writing 99 into the copy makes them differ.
    copy->veqbfOverwrite(2, &other);
    EXPECT_FALSE(b->veqbfCompare(copy));

    VEQBuf *shorter = made(0, sizeof(Item));
    VEQBuf *wider = made(0, 8);
    EXPECT_FALSE(b->veqbfCompare(shorter));
    // Two empty buffers with the same item size compare equal even though their storage differs, 8
    // bytes against 20.
    EXPECT_TRUE(shorter->veqbfCompare(made(5, sizeof(Item))));
    // A different item size alone makes two empty buffers unequal.
    EXPECT_FALSE(shorter->veqbfCompare(wider));
    EXPECT_FALSE(b->veqbfCompare(nullptr));
    EXPECT_TRUE(reported.empty());
}

// Each index error is reported with its code and condition; the call
// answers NULL and the buffer stays as it was.
TEST_F(BufTest, IndexErrorsAreReportedAndChangeNothing) {
    const std::string index = "(pos >= _veqbfBBuf) && (pos < _veqbfEBuf)\n";
    const std::string gapEnd = "_veqbfEGap<_veqbfEBuf\n";
    // One bad call: a label, how many items to insert first, the call run on the buffer with a
    // value it could write, and the error code expected.
    struct Case {
        const char *call;
        long items;
        void *(*run)(VEQBuf *, Item *);
        int code;
    } cases[] = {
        {"get(-1)", 2, [](VEQBuf *b, Item *) { return b->veqbfGet(-1); }, VEQUERROR_BadIndex},
        {"get(count)", 2, [](VEQBuf *b, Item *) { return b->veqbfGet(2); }, VEQUERROR_BadIndex},
        {"get(0) when empty", 0, [](VEQBuf *b, Item *) { return b->veqbfGet(0); }, VEQUERROR_BadIndex},
        {"get(LONG_MAX)", 2, [](VEQBuf *b, Item *) { return b->veqbfGet(LONG_MAX); }, VEQUERROR_BadIndex},
        {"overwrite(count)", 2, [](VEQBuf *b, Item *v) { return b->veqbfOverwrite(2, v); }, VEQUERROR_BadIndex},
        {"overwrite(-1)", 2, [](VEQBuf *b, Item *v) { return b->veqbfOverwrite(-1, v); }, VEQUERROR_BadIndex},
        {"insert(count + 1)", 2, [](VEQBuf *b, Item *v) { return b->veqbfInsert(3, v); }, VEQUERROR_BadIndex},
        {"insert(-1)", 2, [](VEQBuf *b, Item *v) { return b->veqbfInsert(-1, v); }, VEQUERROR_BadIndex},
        {"insert(1) when empty", 0, [](VEQBuf *b, Item *v) { return b->veqbfInsert(1, v); }, VEQUERROR_BadIndex},
        {"delete(count)", 2, [](VEQBuf *b, Item *) { return b->veqbfDelete(2); }, VEQUERROR_NothingToDelete},
        {"delete(-1)", 2, [](VEQBuf *b, Item *) { return b->veqbfDelete(-1); }, VEQUERROR_NothingToDelete},
        {"delete(0) when empty", 0, [](VEQBuf *b, Item *) { return b->veqbfDelete(0); }, VEQUERROR_NothingToDelete},
    };
    for (const Case &c : cases) {
        VEQBuf *b = made(0, sizeof(Item));
        for (Item v = 1; v <= static_cast<Item>(c.items); ++v)
            b->veqbfInsert(0, &v); // the gap stays in front of the items
        std::string before = body(b);
        // clear() drops what filling the buffer captured, so only this call's report and printed
        // condition are compared.
        clear();
        // If a failing call wrote this value anyway, it would show up as EE bytes in the body.
        Item value = 0xEEEEEEEE;
        EXPECT_EQ(c.run(b, &value), nullptr) << c.call;
        EXPECT_EQ(reported, (std::vector<Reported>{{c.code, "veqbuf"}})) << c.call;
        EXPECT_EQ(printed, c.code == VEQUERROR_BadIndex ? index : gapEnd) << c.call;
        // The body must match the one taken before the call, gap and storage included.
        EXPECT_EQ(body(b), before) << c.call;
    }
}

// Random changes at random places, checked against a vector after each.
TEST_F(BufTest, AgreesWithAVectorUnderRandomChanges) {
    VEQBuf *b = made(0, sizeof(Item));
    std::vector<Item> model;
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run makes the same 3000 changes;
    // the low 8 bits are dropped before reducing by the bound.
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (Item step = 0; step < 3000; ++step) {
        long count = static_cast<long>(model.size());
        // A place from 0 to count inclusive; count is valid only for insertion.
        long at = static_cast<long>(next(static_cast<std::uint32_t>(count) + 1));
        // Below 40 items, only insertion (drawn twice as often), append and overwrite can be
        // drawn; from 40 on, two of the six draws delete, which keeps the size bounded.
        switch (next(model.size() < 40 ? 4 : 6)) {
        case 0:
        case 1:
            ASSERT_NE(b->veqbfInsert(at, &step), nullptr);
            model.insert(model.begin() + at, step);
            break;
        case 2:
            ASSERT_NE(b->veqbfAppend(&step), nullptr);
            model.push_back(step);
            break;
        case 3:
            // Overwrite and delete skip a draw that picked count.
            if (at < count) {
                b->veqbfOverwrite(at, &step);
                model[static_cast<size_t>(at)] = step;
            }
            break;
        default:
            if (at < count) {
                // The deleted item is compared with the model before the model drops it.
                EXPECT_EQ(*static_cast<Item *>(b->veqbfDelete(at)), model[static_cast<size_t>(at)]);
                model.erase(model.begin() + at);
            }
            break;
        }
        // The whole content is compared after every step, so the first step that diverges is the
        // one reported.
        ASSERT_EQ(items(b), model) << "step " << step;
    }
    EXPECT_TRUE(reported.empty());
}

// An item taken from the buffer itself is copied before the gap moves.
TEST_F(BufTest, InsertsACopyOfItsOwnItem) {
    // Two four-byte items fill the initial 8 bytes, so the next insertion must grow the storage.
    VEQBuf *b = made(0, sizeof(Item));
    for (Item v = 1; v <= 2; ++v)
        b->veqbfAppend(&v);
    b->veqbfInsert(0, b->veqbfGet(1));      // grows the storage first
    b->veqbfInsert(3, b->veqbfGet(0));      // moves the gap over the value
    b->veqbfInsert(1, b->veqbfGetLast());
    // The 2 is copied to the front, then the front 2 to the end, then the last 2 to index 1.
    EXPECT_EQ(items(b), (std::vector<Item>{2, 2, 1, 2, 2}));
}

// Replaces the VEQMalloc and VEQRealloc hooks for its lifetime: the failAt-th call through either
// hook returns NULL, and all other calls go to the saved functions. Its state is static because
// only a lambda without captures converts to the hooks' function pointer type.
class FailingMemory {
  public:
    explicit FailingMemory(int failAt) {
        // The count starts over for each instance.
        calls_ = 0;
        failAt_ = failAt;
        savedMalloc_ = VEQMalloc;
        savedRealloc_ = VEQRealloc;
        VEQMalloc = [](size_t size) { return ++calls_ == failAt_ ? nullptr : savedMalloc_(size); };
        VEQRealloc = [](void *block, size_t size) {
            return ++calls_ == failAt_ ? nullptr : savedRealloc_(block, size);
        };
    }
    // Restores the saved hooks, so buffers grown or freed after this scope use the real allocator.
    ~FailingMemory() {
        VEQMalloc = savedMalloc_;
        VEQRealloc = savedRealloc_;
    }
    static int calls() { return calls_; }

  private:
    static inline int calls_;
    static inline int failAt_;
    static inline void *(*savedMalloc_)(size_t);
    static inline void *(*savedRealloc_)(void *, size_t);
};

// Whichever allocation fails, the insertion that needed it answers NULL
// and every item stays; the next insertion grows the storage after all.
TEST_F(BufTest, EveryItemSurvivesAFailedGrowth) {
    // Each of the first six allocations is made to fail in turn, with a new buffer for each run.
    for (int failAt = 1; failAt <= 6; ++failAt) {
        VEQBuf *b = fresh();
        std::vector<Item> model;
        int failures = 0;
        {
            // The failing hooks are in place only inside this block; the checks below run with the
            // real allocator.
            FailingMemory memory(failAt);
            b->veqbfInit(0, sizeof(Item));
            for (Item v = 0; v < 40; ++v) {
                // Every third item goes to the front and the rest go to the end, so growth happens
                // with the gap in different places.
                long at = v % 3 == 0 ? 0 : static_cast<long>(model.size());
                // A failed insertion leaves the item out of the model as well.
                if (b->veqbfInsert(at, &v) == nullptr) {
                    ++failures;
                    continue;
                }
                model.insert(model.begin() + at, v);
            }
            // At least failAt allocations were made, so the chosen allocation was reached and
            // failed.
            EXPECT_GE(FailingMemory::calls(), failAt);
        }
        // A failure of the first allocation costs no insertion; a failure of any later one makes
        // exactly one insertion fail.
        EXPECT_EQ(failures, failAt == 1 ? 0 : 1) << "allocation " << failAt;
        EXPECT_EQ(items(b), model) << "allocation " << failAt;
    }
    EXPECT_TRUE(reported.empty());
}

TEST_F(BufTest, SizesThatCannotBeHadLeaveTheBufferEmpty) {
    // LONG_MAX items of 8 bytes cannot be had; the buffer is left with no storage and nothing is
    // reported.
    VEQBuf *b = made(LONG_MAX, 8);
    EXPECT_EQ(body(b), "{0:<0>}");
    std::uint64_t v = 3;
    EXPECT_NE(b->veqbfAppend(&v), nullptr);
    // The first append then grows the storage to room for two 8-byte items.
    EXPECT_EQ(storage(b), 16);
    EXPECT_TRUE(reported.empty());
}

TEST_F(BufTest, AnItemSizeBelowOneIsReportedAndTheDefaultKept) {
    for (long size : {0L, -3L}) {
        clear();
        VEQBuf *b = made(2, size);
        EXPECT_EQ(reported, (std::vector<Reported>{{VEQUERROR_BadItemSize, "veqbuf"}})) << size;
        EXPECT_EQ(printed, "itemSize > 0\n");
        // The rejected size leaves the default item size of 4 in place.
        EXPECT_EQ(b->veqbfGetItemSize(), 4);
        EXPECT_EQ(b->veqbfCount(), 0);
        Item v = 5;
        ASSERT_NE(b->veqbfAppend(&v), nullptr);
        EXPECT_EQ(items(b), std::vector<Item>{5});
    }
}

// Starting again forgets the items and releases the storage they were in.
TEST_F(BufTest, StartingAgainReleasesTheStorage) {
    VEQBuf *b = made(0, 4);
    Item v = 1;
    b->veqbfAppend(&v);
    b->veqbfInit(1, 2);
    EXPECT_EQ(b->veqbfCount(), 0);
    EXPECT_EQ(b->veqbfGetItemSize(), 2);
    // A count below two still gets room for two items: two items of 2 bytes make 4 bytes, all of
    // it gap.
    EXPECT_EQ(body(b), "{4:<4>}");
}

TEST_F(BufTest, TracesNameTheSourceUnitAndTheMethod) {
    VEQBuf *b = fresh();
    clear();
    // Tracing is on only around veqbfInit; the expected trace line names the source unit and
    // VEQBuf:veqbfInitSize.
    VEQ_TraceLevel = 1;
    b->veqbfInit(0, 4);
    VEQ_TraceLevel = 0;
    EXPECT_TRUE(std::regex_search(printed, std::regex("^\"veqbuf\": [0-9]+:\tIn VEQBuf:veqbfInitSize \n"))) << printed;
}

// TestBuf (implemented in C) overrides veqbfInsert with a parent call.
TEST_F(BufTest, ADerivedClassInsertsThroughItsOverrideAndCopiesItsOwnKind) {
    // This buffer is not registered with the fixture, so it and its copy are freed by hand at the
    // end.
    auto *b = static_cast<VEQBuf *>(testBufNew());
    b->veqbfInit(0, sizeof(Item));
    for (Item v = 1; v <= 3; ++v)
        b->veqbfInsert(0, &v);
    // Appending does not pass through the override, so the counter stays at 3.
    b->veqbfAppend(nullptr);
    EXPECT_EQ(testBufInserts(b), 3);
    EXPECT_EQ(items(b), (std::vector<Item>{3, 2, 1, 0}));
    VEQBuf *copy = b->veqbfCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->veqGetClassName(), "TestBuf");
    EXPECT_TRUE(copy->veqbfCompare(b));
    copy->veqbfInsert(0, nullptr);
    // The copy's counter counts only its own insertion.
    EXPECT_EQ(testBufInserts(copy), 1);
    copy->veqFree();
    b->veqFree();
}

TEST_F(BufTest, TheCUsageBindingReachesTheSameClass) {
    char text[128] = "";
    // The C scenario writes its whole result into text, within the size it is given.
    cbufScenario(text, sizeof text);
    EXPECT_STREQ(text, "3 1 4 | VEQBuf 1");
    EXPECT_TRUE(reported.empty());
}

} // namespace
