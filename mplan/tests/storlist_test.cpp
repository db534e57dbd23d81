// Storage lists and free chains: recycling arrays before allocating, growth,
// release, merging groups of three, and a failed growth that keeps the list.
#include "testutil.h"

#include <cstdlib>

namespace {

// An array as a chain holds it: slot 0 the next array, slot 1 its capacity.
void **recycled(uint32_t capacity, void **next = nullptr) {
    // Capacity must be at least 2, since slot 0 holds the link and slot 1 the size, as the chain
    // expects.
    auto **array = static_cast<void **>(csrServices.allocate(capacity * sizeof(void *)));
    array[0] = next;
    array[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(capacity));
    return array;
}

// Each test starts with allocation failures off and an empty log. TearDown frees whatever arrays
// remain on the local chain.
class StorListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        csrhost::memory().failNone();
        csrhost::resetLog();
    }
    void TearDown() override {
        // Failure injection is turned off again before the chain is freed.
        csrhost::memory().failNone();
        csrhost::releaseChain(chain);
    }
    Environment ev{};
    StorFreeChain chain{};
};

// A recycled array of capacity 100 covers a request for 50. It is unlinked from the chain and used
// as it is, so no allocation call is made and the capacity stays 100.
TEST_F(StorListTest, EmptyListTakesALargeEnoughArrayWithoutAllocating) {
    void **array = recycled(100);
    chain.head = array;
    StorList list{};
    long calls = csrhost::memory().calls();
    ASSERT_EQ(storListGrow(&list, 50, &ev, &chain), CSR_OK);
    EXPECT_EQ(csrhost::memory().calls(), calls);
    EXPECT_EQ(list.array, array);
    EXPECT_EQ(list.capacity, 100u);
    EXPECT_EQ(chain.head, nullptr);
    // Releasing pushes the array back as the chain head.
    storListRelease(&list, &chain);
    EXPECT_EQ(chain.head, array);
}

// A head array smaller than the request is still taken, then enlarged: the recycled 50 plus the
// requested 100 gives capacity 150.
TEST_F(StorListTest, SmallRecycledArrayIsTakenAndEnlarged) {
    chain.head = recycled(50);
    StorList list{};
    ASSERT_EQ(storListGrow(&list, 100, &ev, &chain), CSR_OK);
    EXPECT_EQ(list.capacity, 150u);
    EXPECT_EQ(chain.head, nullptr);
    // Writing the last slot checks that the enlarged array really holds 150 entries.
    list.array[149] = &list; // the whole array is there (ASan)
    storListRelease(&list, &chain);
}

// A list with no array adds nothing to the chain; the head and its link slot stay as they were.
TEST_F(StorListTest, ReleasingAListWithoutArrayChangesNoChain) {
    void **array = recycled(10);
    chain.head = array;
    StorList list{};
    storListRelease(&list, &chain);
    EXPECT_EQ(chain.head, array);
    EXPECT_EQ(array[0], nullptr);
}

// Releases push onto the head, so b's array (8) sits above a's (4). A request for 8 takes b's and
// leaves a's at the head.
TEST_F(StorListTest, ChainsAreLastInFirstOut) {
    StorList a{}, b{};
    ASSERT_EQ(storListGrow(&a, 4, &ev, &chain), CSR_OK);
    ASSERT_EQ(storListGrow(&b, 8, &ev, &chain), CSR_OK);
    void **first = a.array;
    storListRelease(&a, &chain);
    storListRelease(&b, &chain);
    StorList c{};
    ASSERT_EQ(storListGrow(&c, 8, &ev, &chain), CSR_OK);
    EXPECT_EQ(c.capacity, 8u);
    EXPECT_EQ(chain.head, first);
    storListRelease(&c, &chain);
}

// With a null chain, grow and release use a process-wide chain, so the array released here comes
// back on the next grow of the same size.
TEST_F(StorListTest, ProcessWideChainServesListsWithoutALocalOne) {
    StorList list{};
    ASSERT_EQ(storListGrow(&list, 7, &ev, nullptr), CSR_OK);
    void **array = list.array;
    storListRelease(&list, nullptr);
    StorList again{};
    ASSERT_EQ(storListGrow(&again, 7, &ev, nullptr), CSR_OK);
    EXPECT_EQ(again.array, array);

    // A whole local chain joins the process-wide one.
    StorFreeChain local{};
    // again's array moves onto local, a new capacity-9 array is pushed in front of it, and
    // storListReleaseChain hands the whole local chain over.
    storListRelease(&again, &local);
    local.head = recycled(9, local.head);
    storListReleaseChain(local.head);
    StorList x{}, y{};
    // x gets the 9-slot array and y the original 7-slot one, so both arrays of the local chain
    // reached the process-wide chain.
    ASSERT_EQ(storListGrow(&x, 9, &ev, nullptr), CSR_OK);
    ASSERT_EQ(storListGrow(&y, 7, &ev, nullptr), CSR_OK);
    EXPECT_EQ(x.capacity, 9u);
    EXPECT_EQ(y.array, array);
    storListRelease(&x, &chain);
    storListRelease(&y, &chain);
    storListReleaseChain(nullptr);
}

// A failed growth used to leave the list without its array and with the
// raised capacity.
TEST_F(StorListTest, FailedGrowthKeepsArrayAndCapacity) {
    StorList list{};
    ASSERT_EQ(storListGrow(&list, 10, &ev, &chain), CSR_OK);
    void **array = list.array;
    array[9] = &list;
    // Only the next allocation fails. The second grow must then return CSR_NO_MEMORY, report
    // NO_MEMORY exactly once, and leave the array, its capacity and its contents as they were.
    csrhost::memory().failOnly(1);
    EXPECT_EQ(storListGrow(&list, 10, &ev, &chain), CSR_NO_MEMORY);
    EXPECT_EQ(list.array, array);
    EXPECT_EQ(list.capacity, 10u);
    EXPECT_EQ(list.array[9], &list);
    ASSERT_EQ(csrhost::reports().size(), 1u);
    EXPECT_EQ(csrhost::reports()[0].name, "NO_MEMORY");
    EXPECT_EQ(csrhost::reports()[0].minor, CSR_NO_MEMORY);
    storListRelease(&list, &chain);
}

// Three lists handled as one group, the shape storListMerge takes for both target and source.
struct Group {
    StorList lists[3] = {};
    // Grows the list to at least values + 2 slots and fills the region from slot 1, so cur - mark
    // counts the values. With three values, mark is array+1 and cur is array+4.
    void pending(int list, std::initializer_list<uintptr_t> values, Environment *ev, StorFreeChain *chain) {
        StorList &l = lists[list];
        ASSERT_EQ(storListGrow(&l, static_cast<uint32_t>(values.size()) + 2, ev, chain), CSR_OK);
        l.mark = l.array + 1; // a region that does not start at the array's start
        l.cur = l.mark;
        l.limit = l.array + l.capacity;
        for (uintptr_t v : values)
            *l.cur++ = reinterpret_cast<void *>(v);
    }
    // Reads the pending region back, from mark up to cur.
    std::vector<uintptr_t> values(int list) const {
        std::vector<uintptr_t> out;
        for (void **p = lists[list].mark; p < lists[list].cur; ++p)
            out.push_back(reinterpret_cast<uintptr_t>(*p));
        return out;
    }
    void release(StorFreeChain *chain) {
        for (auto &l : lists)
            storListRelease(&l, chain);
    }
};

// Lists 1 and 2 move in step: list 2 holds two values, so 10 and 11 go with 20 and 21. List 0
// moves all three values behind the target's own 0. Every source region ends empty, and the call
// returns source.
TEST_F(StorListTest, MergeAppendsPairsInStepAndEmptiesTheSource) {
    Group target, source;
    source.pending(0, {1, 2, 3}, &ev, &chain);
    source.pending(1, {10, 11, 12}, &ev, &chain);
    source.pending(2, {20, 21}, &ev, &chain);
    target.pending(0, {0}, &ev, &chain);
    void **sourceArray = source.lists[0].array;
    EXPECT_EQ(storListMerge(target.lists, source.lists, &ev, &chain), source.lists);
    EXPECT_EQ(target.values(0), (std::vector<uintptr_t>{0, 1, 2, 3}));
    EXPECT_EQ(target.values(1), (std::vector<uintptr_t>{10, 11}));
    EXPECT_EQ(target.values(2), (std::vector<uintptr_t>{20, 21}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(source.values(i).empty());
    // The source keeps its arrays; only its regions are emptied.
    EXPECT_EQ(source.lists[0].array, sourceArray);
    target.release(&chain);
    source.release(&chain);
}

// Setting limit to cur makes the target full, so merging 12 values must grow it. Afterwards it
// holds 13 values with 7 still first, and limit is moved to the end of the grown array.
TEST_F(StorListTest, MergeGrowsFullTargetsKeepingTheirRegions) {
    Group target, source;
    target.pending(0, {7}, &ev, &chain);
    target.lists[0].limit = target.lists[0].cur; // full
    std::initializer_list<uintptr_t> many = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    source.pending(0, many, &ev, &chain);
    storListMerge(target.lists, source.lists, &ev, &chain);
    EXPECT_EQ(target.values(0).size(), 13u);
    EXPECT_EQ(target.values(0).front(), 7u);
    EXPECT_EQ(target.lists[0].limit, target.lists[0].array + target.lists[0].capacity);
    target.release(&chain);
    source.release(&chain);
}

} // namespace
