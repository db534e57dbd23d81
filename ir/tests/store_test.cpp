// The record store byte by byte: the header of a new file, header words,
// whole records, the allocator and the free core with their free list, the
// refusals of damaged files and bad IIDs, and files that take no updates.
#include "irtest.h"

#include "irsys.h"

#include <cerrno>
#include <cstring>

namespace {

using List = std::vector<std::pair<uint32_t, uint32_t>>;

// Each test gets a fresh temporary directory. put replaces the whole file with an image's bytes
// and bytes reads it back, so results are compared byte for byte.
class Store : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("store.ir");

    void put(const Image &image) { writeFile(path, image.bytes); }
    std::vector<char> bytes() const { return readFile(path); }
};

TEST_F(Store, NewFileIsTheThirtyTwoBytesOfTheHeader) {
    writeFile(path, {});
    {
        // The second argument false opens a file object that takes no updates. Writing the header
        // through it still returns 0 but leaves the empty file untouched.
        TestFile readOnly(path, false);
        EXPECT_EQ(irWriteHeader(&readOnly, readOnly.ev()), 0);
    }
    EXPECT_TRUE(bytes().empty()) << "a file that takes no updates is not written";
    TestFile file(path);
    EXPECT_EQ(irWriteHeader(&file, file.ev()), 0);
    // Words are big-endian; the one at offset 4 is what the next test reads back as IR_VERSION,
    // and every word after the second starts as zero.
    EXPECT_EQ(hex(bytes()), "05 17 99 79 00 00 00 C8 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(Store, HeaderWordsAreReadAndWrittenInPlace) {
    put(Image::header());
    TestFile file(path);
    EXPECT_EQ(irSetRootIID(&file, file.ev(), 0x01020304), 0);
    EXPECT_EQ(irSetFreeListHead(&file, file.ev(), file.stream(), 0x0A0B0C0D), 0);
    EXPECT_EQ(irGetRootIID(file.stream()), 0x01020304u);
    EXPECT_EQ(irGetFreeListHead(file.stream()), 0x0A0B0C0Du);
    EXPECT_EQ(irReadLong(file.stream(), 4), IR_VERSION);
    // A word at offset 30 would need bytes 30 to 33, but this header-only file ends at 32, so 0
    // comes back rather than a partial word.
    EXPECT_EQ(irReadLong(file.stream(), 30), 0u) << "a word past the end reads as 0";
    EXPECT_EQ(irGetRootIID(nullptr), 0u);

    TestFile readOnly(path, false);
    // Through a file object that takes no updates, the set reports success, yet the word read
    // through the writable object's stream keeps its old value.
    EXPECT_EQ(irSetRootIID(&readOnly, readOnly.ev(), 7), 0);
    EXPECT_EQ(irGetRootIID(file.stream()), 0x01020304u) << "a file that takes no updates keeps its words";
}

// One allocation from a prepared free list: the IID handed out, the list
// afterwards in list order, and the file's length.
struct AllocCase {
    const char *what;
    Image before;
    uint32_t request;
    uint32_t iid;
    List list;
    uint32_t size;
};

TEST_F(Store, AllocatorTakesTheFirstFitInListOrder) {
    // The second argument of Image::header is the free-list head. freeBlock(length, next) links to
    // the next free block by offset, with 0 ending the list, and every length covers the whole
    // block. The 53-byte block at 32 gives 40 bytes at 32 and leaves 13 at 72. A 52-byte block
    // would leave only 12, so it is passed over and the 40 bytes are appended at 32 + 52 = 84.
    const AllocCase cases[] = {
        {"an empty list grows the file", Image::header(), 40, 32, {}, 72},
        {"a block 12 bytes too long is passed over", Image::header(0, 32).freeBlock(52, 0), 40, 84, {{32, 52}}, 124},
        {"a block 13 bytes too long is split", Image::header(0, 32).freeBlock(53, 0), 40, 32, {{72, 13}}, 85},
        {"an exact fit at the head", Image::header(0, 32).freeBlock(40, 0), 40, 32, {}, 72},
        {"an exact fit behind the head", Image::header(0, 32).freeBlock(20, 52).freeBlock(40, 0), 40, 52, {{32, 20}},
         92},
        {"list order, not address order", Image::header(0, 92).freeBlock(60, 0).freeBlock(60, 32), 40, 92,
         {{132, 20}, {32, 60}}, 152},
        {"a split behind the head relinks its predecessor", Image::header(0, 92).freeBlock(60, 0).freeBlock(20, 32), 40,
         32, {{92, 20}, {72, 20}}, 112},
    };
    // In "list order" the list runs 92 then 32, both 60 bytes long. 92 is reached first and split,
    // leaving {132, 20} ahead of {32, 60}. In the last case, 92 holds only 20 bytes, so 32 is
    // split and 92's next word is rewritten to 72.
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.before);
        uint32_t iid;
        {
            TestFile file(path);
            iid = irMalloc(&file, file.ev(), c.request);
        }
        std::vector<char> after = bytes();
        EXPECT_EQ(iid, c.iid);
        EXPECT_EQ(freeList(after), c.list);
        EXPECT_EQ(after.size(), c.size);
        // The handed-out block begins with the requested length and the unwritten tag; that
        // unwritten block is the one leak the checker must report.
        EXPECT_EQ(wordAt(after, iid), c.request);
        EXPECT_EQ(static_cast<int32_t>(wordAt(after, iid + 4)), IR_TAG_UNWRITTEN);
        CheckResult check = checkImage(after);
        EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
        EXPECT_EQ(check.counts.leaks, 1u) << "the block handed out is not written yet";
    }
}

TEST_F(Store, SplitLeavesTheRestAsAFreeBlockOfItsOwn) {
    put(Image::header(0, 32).freeBlock(53, 0));
    TestFile file(path);
    ASSERT_EQ(irMalloc(&file, file.ev(), 40), 32u);
    std::vector<char> after = bytes();
    // Bytes 72 to 84 are the remainder's head: length 13 (0x0D), its tag, and a next of 0. It is
    // now the whole list.
    EXPECT_EQ(hex({after.begin() + 72, after.begin() + 84}), "00 00 00 0D 00 00 00 0A 00 00 00 00");
    EXPECT_EQ(irGetFreeListHead(file.stream()), 72u);
}

TEST_F(Store, GrowthIsExactlyTheLengthAndEndsInZero) {
    put(Image::header());
    TestFile file(path);
    ASSERT_EQ(irMalloc(&file, file.ev(), 40), 32u);
    ASSERT_EQ(irMalloc(&file, file.ev(), 13), 72u);
    std::vector<char> after = bytes();
    // 85 = 32 for the header + 40 + 13, with no rounding up.
    ASSERT_EQ(after.size(), 85u);
    EXPECT_EQ(hex({after.begin() + 32, after.begin() + 40}), "00 00 00 28 FF FF FF F5");
    EXPECT_EQ(std::string(after.begin() + 40, after.begin() + 72), std::string(32, '\0'));
    // The last byte lies in the body of the 13-byte block at 72, so the file was extended to its
    // full length, not only past that block's head.
    EXPECT_EQ(after.back(), '\0');
}

// An append that would leave the file ending less than a free block's head
// from a page boundary, on either side, takes a free block along that moves
// the end clear past the boundary, at the head of the list: after the
// block, or before it when the free block's head would cross the boundary
// there; given back, the block takes it along again and the file is as it
// was. A block whose start is that near a boundary is not cut off, nor
// listed with a head across the boundary: it stays as it is.
TEST_F(Store, AnAppendEndingNearAPageBoundaryTakesAFreeBlockAlong) {
    constexpr auto page = static_cast<uint32_t>(IR_PAGE_SIZE);
    const struct {
        const char *what;
        uint32_t length; // from page - 100 on
        uint32_t padding;
    } cases[] = {
        {"1 byte past", 101, 12},          {"11 bytes past", 111, 12},   {"12 bytes past", 112, 0},
        {"on the boundary", 100, 0},       {"1 byte before", 99, 13},    {"11 bytes before", 89, 23},
        {"12 bytes before", 88, 0},        {"a page and 5 bytes past", 100 + page + 5, 12},
    };
    // The 20-byte free block at 32 and a written block of page - 152 bytes at 52 put the file's
    // end at page - 100, where every case's append starts.
    const Image before = Image::header(0, 32).freeBlock(20, 0).block(page - 152, 11);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(before);
        TestFile file(path);
        uint32_t end = page - 100 + c.length;
        // Padding goes in front when a free block's head placed at end would cross the boundary.
        // For "1 byte before", end is page - 1: 13 bytes of padding come first, the record starts
        // at page - 87, and the file ends at page + 12. For "1 byte past", end is page + 1 and 12
        // bytes follow, ending the file at page + 13. "12 bytes before" needs none, since a
        // 12-byte head still fits before the boundary.
        bool front = c.padding && end % page > page - IR_FREE_BLOCK_HEAD;
        uint32_t iid = page - 100 + (front ? c.padding : 0);
        ASSERT_EQ(irMalloc(&file, file.ev(), c.length), iid);
        std::vector<char> after = bytes();
        ASSERT_EQ(after.size(), end + c.padding);
        EXPECT_EQ(wordAt(after, iid), c.length);
        EXPECT_EQ(wordAt(after, iid + 4), static_cast<uint32_t>(IR_TAG_UNWRITTEN));
        if (c.padding) {
            // The padding is listed at the head, ahead of the 20-byte block at 32 that was the
            // head before.
            EXPECT_EQ(freeList(after), (List{{front ? page - 100 : end, c.padding}, {32, 20}}));
        } else {
            EXPECT_EQ(freeList(after), (List{{32, 20}}));
        }
        CheckResult check = checkImage(after);
        // The single finding is the unwritten record; the padding is a listed free block and adds
        // nothing.
        EXPECT_EQ(check.counts.errors + check.counts.leaks, 1u) << joined(check.lines);
        // Giving the record back gives back its padding too and shortens the file, so every byte
        // matches the image from before.
        EXPECT_EQ(irGiveBack(&file, file.ev(), iid), 0);
        EXPECT_EQ(bytes(), before.bytes);
    }

    // A 100-byte free block starts at page - 6, so its head straddles the boundary. The 100-byte
    // request fits it exactly and takes it as it is.
    put(Image::header(0, page - 6).block(page - 38, 11).freeBlock(100, 0));
    TestFile file(path);
    ASSERT_EQ(irMalloc(&file, file.ev(), 100), page - 6);
    EXPECT_EQ(irGiveBack(&file, file.ev(), page - 6), 0);
    // Given back, the block is neither cut from the file nor listed: it stays a 100-byte unwritten
    // block, and the list head drops to 0.
    EXPECT_EQ(bytes(), Image::header(0, 0).block(page - 38, 11).block(100, IR_TAG_UNWRITTEN).bytes);
}

// An append starts at the free block that ends the file when that block is
// shorter than the request by a free block's head or more and its head
// stays within its page; the block leaves the list.
TEST_F(Store, AnAppendTakesInTheFreeBlockThatEndsTheFile) {
    constexpr auto page = static_cast<uint32_t>(IR_PAGE_SIZE);
    const struct {
        const char *what;
        uint32_t at, length; // the free block
        uint32_t request, iid;
    } cases[] = {
        {"one taken along 5 bytes past a boundary", page + 5, 12, 40, page + 5},
        {"a longer one", page - 300, 100, 112, page - 300},
        {"one shorter by less than a head", page - 300, 100, 111, page - 200},
        {"one whose head crosses a boundary", page - 6, 18, 40, page + 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A written block from 32 ends exactly at c.at, so the free block is the last in the file.
        put(Image::header(0, c.at).block(c.at - IR_HEADER_SIZE, 11).freeBlock(c.length, 0));
        TestFile file(path);
        // For 112 against 100 the shortfall is 12, a full head, so the append starts at the free
        // block. For 111 it is 11, and the append goes after the block, at page - 200. The block
        // at page - 6 has its head across the boundary, so the append starts at its end, page +
        // 12.
        ASSERT_EQ(irMalloc(&file, file.ev(), c.request), c.iid);
        std::vector<char> after = bytes();
        bool taken = c.iid == c.at;
        // Either way the file ends where the request ends, at iid + request.
        EXPECT_EQ(after.size(), c.iid + c.request);
        EXPECT_EQ(freeList(after), taken ? List{} : (List{{c.at, c.length}}));
        EXPECT_EQ(wordAt(after, c.iid), c.request);
        CheckResult check = checkImage(after);
        EXPECT_EQ(check.counts.errors + check.counts.leaks, 1u) << joined(check.lines);
    }
}

// An allocation that found no fit remembers the list's lengths rather than
// walking it again; a block freed meanwhile by this process, or by another
// that also moved the list's head or the file's end, is found all the same.
TEST_F(Store, AFitFreedAfterAnAllocationThatFoundNoneIsFound) {
    // {32, 20} -> {92, 20} listed; the written block at 52 between them
    // joins them when freed, as {32, 80}: the head stays where it was.
    const Image before =
        Image::header(0, 32).freeBlock(20, 92).block(40, 11).freeBlock(20, 0).block(100, 11);
    const struct {
        const char *what;
        std::function<void(TestFile &)> meanwhile;
        uint32_t iid;
    } cases[] = {
        {"freed by this process, head and end unchanged",
         [](TestFile &file) { ASSERT_EQ(irFree(&file, file.ev(), 52), 0); }, 32},
        {"freed by another process that then grew the file",
         [this](TestFile &) {
             ASSERT_EQ(inChild([this] {
                           TestFile other(path);
                           // Freeing 52 merges the three blocks into {32, 80} as in the first
                           // case. The 200 bytes land at 252, after the 40 this process appended
                           // at 212, so the file's end has moved while the head stays at 32.
                           return irFree(&other, other.ev(), 52) == 0 && irMalloc(&other, other.ev(), 200) == 252
                                      ? 0
                                      : 1;
                       }),
                       0);
         },
         32},
        {"freed by another process at the list's head", [this](TestFile &) {
             ASSERT_EQ(inChild([this] {
                           TestFile other(path);
                           // The block freed is the one this process was just handed at 212. It
                           // has no free neighbour, so it becomes the head and an exact fit for
                           // the next 40 bytes.
                           return irFree(&other, other.ev(), 212);
                       }),
                       0);
         },
         212},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(before);
        TestFile file(path);
        // Neither 20-byte block fits 40 bytes, so this first allocation appends at 212, the file's
        // end.
        ASSERT_EQ(irMalloc(&file, file.ev(), 40), 212u);
        c.meanwhile(file);
        EXPECT_EQ(irMalloc(&file, file.ev(), 40), c.iid);
    }
}

// One free: the list afterwards and the words of the block that now covers
// the freed one.
struct FreeCase {
    const char *what;
    Image before;
    uint32_t iid;
    List list;
};

TEST_F(Store, FreeMergesWithBothNeighbours) {
    const FreeCase cases[] = {
        {"no neighbour: the block becomes the head",
         Image::header(0, 112).block(40, 11).block(40, 11).freeBlock(20, 0).block(20, 11), 32, {{32, 40}, {112, 20}}},
        {"a left neighbour grows over it", Image::header(0, 32).freeBlock(40, 0).block(40, 11).block(20, 11), 72,
         {{32, 80}}},
        {"a right neighbour at the head is taken over",
         Image::header(0, 72).block(40, 11).freeBlock(40, 0).block(20, 11), 32, {{32, 80}}},
        {"a right neighbour behind another keeps its place",
         Image::header(0, 132).block(40, 11).freeBlock(40, 0).block(20, 11).freeBlock(20, 72).block(20, 11), 32,
         {{132, 20}, {32, 80}}},
        {"between two free blocks, the right one following the left",
         Image::header(0, 32).freeBlock(40, 112).block(40, 11).freeBlock(40, 0), 72, {{32, 120}}},
        {"between two free blocks, the right one at the head",
         Image::header(0, 112).freeBlock(40, 0).block(40, 11).freeBlock(40, 32), 72, {{32, 120}}},
        {"between two free blocks, the right one elsewhere in the list",
         Image::header(0, 32).freeBlock(40, 152).block(40, 11).freeBlock(40, 0).freeBlock(20, 112).block(20, 11), 72,
         {{32, 120}, {152, 20}}},
    };
    // In "a right neighbour behind another" the list runs 132 then 72. Freeing 32 merges 72 into
    // {32, 80}, which takes 72's place behind 132. In the last case the list runs 32, 152, 112.
    // The merged {32, 120} swallows 112, keeps the head, and 152 becomes the end of the list.
    for (const FreeCase &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.before);
        {
            TestFile file(path);
            EXPECT_EQ(irFree(&file, file.ev(), c.iid), 0);
        }
        std::vector<char> after = bytes();
        EXPECT_EQ(freeList(after), c.list);
        EXPECT_EQ(after.size(), c.before.size()) << "a free never changes the file's length";
        CheckResult check = checkImage(after);
        // Each result holds only listed free blocks and written blocks, so the checker finds no
        // errors and no leaks.
        EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
    }
}

TEST_F(Store, FreeOfAFreeBlockFailsAndChangesNothing) {
    put(Image::header(0, 72).block(40, 11).freeBlock(40, 0).block(20, 11));
    std::vector<char> before = bytes();
    TestFile file(path);
    // The block at 72 is already free, so the free fails.
    EXPECT_EQ(irFree(&file, file.ev(), 72), 1);
    // Freeing 32 merges it with the head block at 72 into one 80-byte block at 32.
    ASSERT_EQ(irFree(&file, file.ev(), 32), 0);
    EXPECT_EQ(irFree(&file, file.ev(), 32), 1) << "a double free";
    // Later refusals must leave the bytes as that one successful free left them, and those differ
    // from the starting bytes.
    std::vector<char> once = bytes();
    EXPECT_EQ(irFree(&file, file.ev(), 32), 1);
    EXPECT_EQ(bytes(), once);
    EXPECT_NE(once, before);
}

// Damaged files and IIDs that name no block: the operation fails and the
// file keeps every byte.
struct RefusalCase {
    const char *what;
    Image image;
    enum { Alloc, Free } op;
    uint32_t argument; // the length asked for, or the IID freed
};

TEST_F(Store, DamagedFilesAndBadIidsAreRefused) {
    // Each 20-byte block names the other as next, so the list runs 32, 52, 32 without end.
    Image cycle = Image::header(0, 32).freeBlock(20, 52).freeBlock(20, 32).block(40, 11);
    // Written blocks at 32 and 72, the second with tag 3, ending the file at 112, which is why 112
    // counts as past the end.
    Image records = Image::header().block(40, 11).block(40, 3);
    const RefusalCase cases[] = {
        {"an allocation below 12 bytes", Image::header(), RefusalCase::Alloc, 11},
        {"a free-list cycle without a fit", cycle, RefusalCase::Alloc, 30},
        {"a free-list cycle around a freed block", cycle, RefusalCase::Free, 72},
        {"a head past the end", Image::header(0, 500).block(40, 11), RefusalCase::Alloc, 20},
        {"a head inside the header", Image::header(0, 4).block(40, 11), RefusalCase::Alloc, 20},
        {"a listed block that is not free", Image::header(0, 32).block(40, 11), RefusalCase::Alloc, 20},
        {"a listed block of length 2", Image::header(0, 32).words({2, 10, 0}).zeros(28), RefusalCase::Alloc, 20},
        {"a listed block past the end", Image::header(0, 32).words({400, 10, 0}).zeros(28), RefusalCase::Alloc, 20},
        {"a free of the header", records, RefusalCase::Free, 0},
        {"a free of the free-list head word", records, RefusalCase::Free, 12},
        {"a free inside a record", records, RefusalCase::Free, 36},
        {"a free past the end", records, RefusalCase::Free, 112},
        {"a free of a block with an unknown tag", Image::header().block(40, 42), RefusalCase::Free, 32},
        {"a free of a block too short to hold the free list's words", Image::header().block(8, 11).block(40, 11),
         RefusalCase::Free, 32},
        {"a free of a block running past the end", Image::header().words({400, 11}).zeros(32), RefusalCase::Free, 32},
        {"a free inside a free block", Image::header(0, 32).words({40, 10, 0, 20, 11}).zeros(20), RefusalCase::Free,
         44},
    };
    // In "a free inside a free block", the words at 44 look like the head of a 20-byte written
    // block but lie inside the 40-byte free block at 32, so they name no block.
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.image);
        {
            TestFile file(path);
            if (c.op == RefusalCase::Alloc)
                EXPECT_EQ(irMalloc(&file, file.ev(), c.argument), 0u);
            else
                EXPECT_EQ(irFree(&file, file.ev(), c.argument), 1);
        }
        EXPECT_EQ(bytes(), c.image.bytes);
    }
}

TEST_F(Store, RecordsAreReadWholeOrNotAtAll) {
    // A 16-byte record at 32, a block claiming length 2 at 48, and one claiming 400 bytes at 56,
    // in a file that ends at 64.
    put(Image::header().words({16, 11, 0xAABBCCDD, 0x11223344}).words({2, 0}).words({400, 9}));
    TestFile file(path);
    char buffer[32];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(irRead(file.stream(), 32, buffer, nullptr), 1) << "no length";

    EXPECT_EQ(irRead(file.stream(), 32, nullptr, &length), 0);
    EXPECT_EQ(length, 16u) << "a null buffer asks for the length";

    std::memset(buffer, 0x5A, sizeof buffer);
    // 15 is one byte short: the call fails, reports the 16 bytes needed, and writes nothing into
    // the buffer.
    length = 15;
    EXPECT_EQ(irRead(file.stream(), 32, buffer, &length), 1);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(buffer[0], 0x5A) << "too small a buffer is left alone";

    length = 16;
    ASSERT_EQ(irRead(file.stream(), 32, buffer, &length), 0);
    // The read returns the whole record, its length and tag words included.
    EXPECT_EQ(hex({buffer, buffer + 16}), "00 00 00 10 00 00 00 0B AA BB CC DD 11 22 33 44");

    const struct {
        const char *what;
        uint32_t offset;
    } bad[] = {{"a stored length of 2", 48}, {"a length past the end", 56}, {"an offset past the end", 64}};
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        length = 7;
        std::memset(buffer, 0x5A, sizeof buffer);
        // On these failures neither a buffer nor a null buffer gets anything, and length keeps the
        // 7 it was given.
        EXPECT_EQ(irRead(file.stream(), c.offset, buffer, &length), 1);
        EXPECT_EQ(irRead(file.stream(), c.offset, nullptr, &length), 1);
        EXPECT_EQ(length, 7u);
        EXPECT_EQ(buffer[0], 0x5A);
    }
}

TEST_F(Store, RecordsAreWrittenByTheirOwnLength) {
    put(Image::header().block(24, IR_TAG_UNWRITTEN));
    Image record;
    // The record's own length word says 16, so only its first four words are written; the fifth
    // never reaches the file.
    record.words({16, 9, 1, 77, 0xEEEEEEEE});
    {
        TestFile readOnly(path, false);
        EXPECT_EQ(irWrite(&readOnly, readOnly.ev(), 32, record.bytes.data()), 1);
    }
    TestFile file(path);
    EXPECT_EQ(irWrite(&file, file.ev(), 32, nullptr), 1);
    Image tooShort;
    tooShort.words({4, 9});
    EXPECT_EQ(irWrite(&file, file.ev(), 32, tooShort.bytes.data()), 1);
    ASSERT_EQ(irWrite(&file, file.ev(), 32, record.bytes.data()), 0);
    std::vector<char> after = bytes();
    EXPECT_EQ(hex({after.begin() + 32, after.end()}),
              "00 00 00 10 00 00 00 09 00 00 00 01 00 00 00 4D 00 00 00 00 00 00 00 00");
}

TEST_F(Store, FilesWithoutUpdatesHandOutIdentitiesBeyondTheirEnd) {
    put(Image::header().block(40, 11));
    std::vector<char> before = bytes();
    TestFile file(path, false);
    // Nothing is written here. Identities start at the file's end, 72, and each follows the one
    // before: 72 + 100 = 172, then 172 + 28 = 200.
    EXPECT_EQ(irMalloc(&file, file.ev(), 100), 72u);
    EXPECT_EQ(irMalloc(&file, file.ev(), 28), 172u);
    EXPECT_EQ(irFree(&file, file.ev(), 32), 0);
    // UINT32_MAX past 200 would wrap, so 0 comes back and the next identity is still 200.
    EXPECT_EQ(irMalloc(&file, file.ev(), UINT32_MAX), 0u) << "identities never wrap";
    // Four bytes are accepted here, though a writable file refuses any allocation under 12.
    EXPECT_EQ(irMalloc(&file, file.ev(), 4), 200u);
    EXPECT_EQ(bytes(), before);

    writeFile(path, {});
    TestFile empty(path, false);
    EXPECT_EQ(irMallocReadOnly(&empty, empty.ev(), 10), 32u) << "an empty file starts after the header";
}

TEST(Sequences, AreZeroFilledWithTheirMaximum) {
    // Elements of two 4-byte words and a maximum of 10 give an 80-byte buffer, compared below
    // against 80 zero bytes.
    veqSequence *sequence = irNewSequence(sizeof(uint32_t) * 2, 10);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->_maximum, 10u);
    EXPECT_EQ(sequence->_length, 0u);
    ASSERT_NE(sequence->_buffer, nullptr);
    EXPECT_EQ(std::memcmp(sequence->_buffer, std::string(80, '\0').data(), 80), 0);
    VEQFree(sequence->_buffer);
    VEQFree(sequence);
}

// Writes at the free-list head word fail; every other write goes through.
ssize_t failHeadWrites(int fd, const void *buffer, size_t count, off_t offset) {
    // Only writes that start exactly at the head word's offset fail, with errno set as a failing
    // pwrite sets it.
    if (offset == IR_HDR_FREE_HEAD) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buffer, count, offset);
}

TEST_F(Store, AFailedWriteOfTheListHeadFailsTheOperation) {
    const struct {
        const char *what;
        Image image;
        uint32_t request; // 0: free the block at 32
    } cases[] = {
        {"an exact fit at the head", Image::header(0, 32).freeBlock(40, 0), 40},
        {"a split at the head", Image::header(0, 32).freeBlock(60, 0), 40},
        {"a free without neighbours", Image::header().block(40, 11).block(40, 11), 0},
        {"a free whose right neighbour is the head", Image::header(0, 72).block(40, 11).freeBlock(40, 0), 0},
    };
    // Each case has to rewrite the head word. An exact fit at the head empties the list, a split
    // moves the head to the remainder, and a free makes the freed block, merged or not, the new
    // head.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.image);
        TestFile file(path);
        // The hook is global, so it is set only around the one operation and put back before the
        // checker and the later allocations write to the file.
        veqir::irIoHooks.pwrite = failHeadWrites;
        if (c.request)
            EXPECT_EQ(irMalloc(&file, file.ev(), c.request), 0u);
        else
            EXPECT_EQ(irFree(&file, file.ev(), 32), 1);
        veqir::irIoHooks.pwrite = ::pwrite;
        CheckResult check = checkFile(path);
        EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
        // Nothing was handed out: the next allocations get distinct blocks.
        uint32_t first = irMalloc(&file, file.ev(), 40);
        uint32_t second = irMalloc(&file, file.ev(), 40);
        EXPECT_NE(first, 0u);
        EXPECT_NE(second, 0u);
        EXPECT_NE(first, second);
    }
}

TEST_F(Store, AFailedAppendLeavesTheFileAsLongAsItWas) {
    put(Image::header().block(40, 11));
    TestFile file(path);
    // Every write fails with ENOSPC, so growing the file by 4000 bytes cannot start.
    veqir::irIoHooks.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(irMalloc(&file, file.ev(), 4000), 0u);
    // A write that stops part way, as a full disk makes it.
    veqir::irIoHooks.pwrite = [](int fd, const void *buffer, size_t count, off_t offset) -> ssize_t {
        // once is static: the first write of 100 bytes or more stores half its bytes and reports
        // that count, and from then on every write fails, as does any shorter one.
        static bool once = false;
        if (once || count < 100) {
            errno = ENOSPC;
            return -1;
        }
        once = true;
        return ::pwrite(fd, buffer, count / 2, offset);
    };
    EXPECT_EQ(irMalloc(&file, file.ev(), 4000), 0u);
    veqir::irIoHooks.pwrite = ::pwrite;
    // 72 is the header plus the 40-byte block; the half-written append must not remain in the
    // file's length.
    EXPECT_EQ(bytes().size(), 72u);
    EXPECT_EQ(checkFile(path).counts.errors, 0u);
}

} // namespace
