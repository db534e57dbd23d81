// Every prefix of the writes an allocation or a free makes, as a process
// killed between two writes or inside one (at a page boundary it crosses)
// leaves it: the blocks still tile the file, the free list holds only free
// blocks, and no block another caller holds is free or damaged. Each
// operation is run once for every such cut, on a copy of the file, then
// for real; after it every free block's head lies within one page.
#include "irtest.h"

#include <cerrno>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

bool g_cut = false; // a write was refused: the "process" is gone

int cutFtruncate(int fd, off_t length) {
    if (g_cut) {
        errno = EIO;
        return -1;
    }
    return ::ftruncate(fd, length);
}

// A death inside a write: the write numbered g_cutWrite lands up to its
// g_cutBoundary-th page boundary, as the kernel leaves a write it stops
// between two pages (nothing of it for 0), and nothing lands after it.
int g_pageWrites = 0;
int g_cutWrite = -1;
int g_cutBoundary = 0;
std::vector<int> g_boundaries; // the page boundaries each write crossed

ssize_t pageCutPwrite(int fd, const void *buffer, size_t count, off_t offset) {
    if (g_cut) {
        errno = EIO;
        return -1;
    }
    auto at = static_cast<uint64_t>(offset);
    int index = g_pageWrites++;
    g_boundaries.push_back(count ? static_cast<int>((at + count - 1) / IR_PAGE_SIZE - at / IR_PAGE_SIZE) : 0);
    if (index != g_cutWrite)
        return ::pwrite(fd, buffer, count, offset);
    g_cut = true;
    uint64_t boundary = (at / IR_PAGE_SIZE + static_cast<uint64_t>(g_cutBoundary)) * IR_PAGE_SIZE;
    if (boundary <= at || boundary >= at + count) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buffer, boundary - at, offset);
}

// Plans a death inside the write numbered write, at its boundary-th page
// boundary, and puts the hooks that make it in place.
void armCut(int write, int boundary) {
    g_pageWrites = 0;
    g_boundaries.clear();
    g_cutWrite = write;
    g_cutBoundary = boundary;
    g_cut = false;
    veqir::irIoHooks.pwrite = pageCutPwrite;
    veqir::irIoHooks.ftruncate = cutFtruncate;
}

void disarmCut() {
    veqir::irIoHooks.pwrite = ::pwrite;
    veqir::irIoHooks.ftruncate = ::ftruncate;
}

// Whether every block on the free list has its head within one page, where
// no death can tear a later write of it.
bool headsInPages(const std::vector<char> &image) {
    for (auto [iid, length] : freeList(image))
        if (iid % IR_PAGE_SIZE > IR_PAGE_SIZE - IR_FREE_BLOCK_HEAD)
            return false;
    return true;
}

struct Held {
    uint32_t iid;
    uint32_t length;
};

// The record a caller writes into a block it holds.
std::vector<char> recordFor(const Held &held) {
    Image record;
    record.words({held.length, static_cast<uint32_t>(IR_TAG_VARIABLE), held.iid, 0});
    record.zeros(held.length - 16);
    return record.bytes;
}

TEST(CrashPoints, EveryPrefixOfAnOperationsWritesLeavesASoundFile) {
    TempDir dir;
    std::string path = dir.path("crash.ir");
    writeFile(path, Image::header().bytes);
    TestFile file(path);
    std::mt19937 random(20240611);
    std::vector<Held> held;
    unsigned crashes = 0;

    for (int op = 0; op < 300; ++op) {
        bool allocate = held.empty() || (held.size() < 24 && random() % 3 != 0);
        // Now and then a block over several pages, appended a page at a time.
        uint32_t length = 16 + static_cast<uint32_t>(random() % 10 ? random() % 120 : random() % 9000);
        size_t victim = held.empty() ? 0 : random() % held.size();
        // Each write is cut before it and at every page boundary it
        // crosses, until one attempt goes through whole.
        for (int write = 0, whole = 0; !whole; ++write) {
            int crossings = 0;
            for (int boundary = 0; boundary <= crossings; ++boundary) {
                std::vector<char> before = readFile(path);
                armCut(write, boundary);
                uint32_t iid = 0;
                boolean freed = 1;
                if (allocate)
                    iid = irMalloc(&file, file.ev(), length);
                else
                    freed = irFree(&file, file.ev(), held[victim].iid);
                disarmCut();

                if (!g_cut) {
                    // Every write went through: the operation is done.
                    ASSERT_TRUE(headsInPages(readFile(path))) << "op " << op;
                    if (allocate) {
                        ASSERT_NE(iid, 0u);
                        held.push_back({iid, length});
                        ASSERT_EQ(irWrite(&file, file.ev(), iid, recordFor(held.back()).data()), 0);
                    } else {
                        ASSERT_EQ(freed, 0);
                        held.erase(held.begin() + static_cast<long>(victim));
                    }
                    whole = 1;
                    break;
                }
                if (boundary == 0 && static_cast<size_t>(write) < g_boundaries.size())
                    crossings = g_boundaries[static_cast<size_t>(write)];
                ++crashes;
                std::string where = "op " + std::to_string(op) + " cut in write " + std::to_string(write) +
                                    " at its boundary " + std::to_string(boundary);
                EXPECT_TRUE(allocate ? iid == 0 : freed == 1) << where;
                std::vector<char> after = readFile(path);
                CheckResult check = checkImage(after);
                ASSERT_EQ(check.counts.errors, 0u) << where << "\n" << joined(check.lines);
                for (size_t i = 0; i < held.size(); ++i) {
                    if (!allocate && i == victim)
                        continue;
                    std::vector<char> record = recordFor(held[i]);
                    ASSERT_TRUE(std::equal(record.begin(), record.end(), after.begin() + held[i].iid))
                        << where << " damaged the block at " << held[i].iid;
                }
                writeFile(path, before);
            }
        }
    }
    EXPECT_GT(crashes, 300u);
    CheckResult check = checkFile(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

// The operations that would put a free block's head across a page
// boundary: a split whose rest starts there, the free of a block that
// starts there, an append whose free block taken along would. Made whole,
// every listed head lies within its page; cut at every page boundary of
// every write, the file stays sound and so do the heads.
TEST(CrashPoints, NoFreeBlockHeadIsListedAcrossAPageBoundaryNorTornThere) {
    constexpr auto page = static_cast<uint32_t>(IR_PAGE_SIZE);
    const struct {
        const char *what;
        Image image;
        bool allocate;
        uint32_t operand; // the length allocated or the IID freed
    } shapes[] = {
        {"a split whose rest would start 10 bytes before a boundary",
         Image::header(0, page - 100).block(page - 132, 11).freeBlock(200, 0).block(100, 11), true, 90},
        {"the free of a block that starts 6 bytes before a boundary",
         Image::header(0, 0).block(page - 38, 11).block(100, 11).block(40, 11), false, page - 6},
        {"an append whose free block taken along would start 5 bytes before a boundary",
         Image::header(0, 0).block(page - 132, 11), true, 95},
    };
    TempDir dir;
    std::string path = dir.path("heads.ir");
    auto run = [&](const Image &image, bool allocate, uint32_t operand, int write, int boundary) {
        writeFile(path, image.bytes);
        TestFile file(path);
        armCut(write, boundary);
        bool done = allocate ? irMalloc(&file, file.ev(), operand) != 0 : irFree(&file, file.ev(), operand) == 0;
        disarmCut();
        return done;
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        ASSERT_TRUE(run(shape.image, shape.allocate, shape.operand, -1, 0));
        const std::vector<int> boundaries = g_boundaries;
        std::vector<char> whole = readFile(path);
        EXPECT_TRUE(headsInPages(whole));
        EXPECT_EQ(checkImage(whole).counts.errors, 0u);
        for (size_t write = 0; write < boundaries.size(); ++write) {
            for (int boundary = 0; boundary <= boundaries[write]; ++boundary) {
                run(shape.image, shape.allocate, shape.operand, static_cast<int>(write), boundary);
                std::vector<char> after = readFile(path);
                CheckResult check = checkImage(after);
                ASSERT_EQ(check.counts.errors, 0u)
                    << "write " << write << " cut at its boundary " << boundary << "\n" << joined(check.lines);
                EXPECT_TRUE(headsInPages(after)) << "write " << write << " cut at its boundary " << boundary;
            }
        }
    }
    g_cutWrite = -1;
    g_cut = false;
}

// Appends that end 1 to 11 bytes past a page boundary, or leave the file
// ending 1 to 11 bytes before one for the next, made one at a time or
// under a kept allocator lock with a record written into each block: cut
// before every write and at every page boundary of it, the file stays
// sound; made whole, every block is its own and nothing leaks but what was
// never written.
TEST(CrashPoints, AppendsCutAtAnyPageBoundaryLeaveASoundFile) {
    constexpr auto page = static_cast<uint32_t>(IR_PAGE_SIZE);
    const struct {
        const char *what;
        uint32_t start; // the file's length before the appends
        std::function<std::vector<uint32_t>(uint32_t)> lengths;
    } shapes[] = {
        {"ending n bytes past a boundary", page - 100, [](uint32_t n) { return std::vector<uint32_t>{100 + n}; }},
        {"ending n bytes past the second boundary", page - 100,
         [=](uint32_t n) { return std::vector<uint32_t>{100 + page + n}; }},
        {"one block, then one ending n bytes past a boundary", page - 100,
         [](uint32_t n) { return std::vector<uint32_t>{40, 60 + n}; }},
        {"ending n bytes past a boundary, then another", page - 100,
         [](uint32_t n) { return std::vector<uint32_t>{100 + n, 40, 4000}; }},
        {"the next starting n bytes before a boundary", page - 96,
         [](uint32_t n) { return std::vector<uint32_t>{96 - n, 40}; }},
        {"the next starting n bytes before a boundary, over two pages", page - 96,
         [=](uint32_t n) { return std::vector<uint32_t>{96 - n, 2 * page}; }},
    };
    TempDir dir;
    std::string path = dir.path("pages.ir");
    // Makes the appends on a fresh copy of image, the write numbered write
    // cut at its boundary-th page boundary (none for -1); the blocks made.
    auto attempt = [&](const std::vector<char> &image, const std::vector<uint32_t> &lengths, bool held, int write,
                       int boundary) {
        writeFile(path, image);
        armCut(write, boundary);
        std::vector<Held> made;
        {
            TestFile file(path);
            IRAllocatorHold hold;
            for (uint32_t length : lengths) {
                uint32_t iid =
                    held ? irMallocHolding(&file, file.ev(), length, &hold) : irMalloc(&file, file.ev(), length);
                if (iid == 0)
                    break;
                made.push_back({iid, length});
                if (held && irWriteUnreached(&file, file.ev(), iid, recordFor(made.back()).data()) != 0)
                    break;
            }
            irReleaseAllocator(&hold);
            irTakeWriteFailure(file.stream());
        }
        disarmCut();
        g_cutWrite = -1;
        g_cut = false;
        return made;
    };
    for (const auto &shape : shapes) {
        for (uint32_t n = 1; n < IR_MIN_BLOCK; ++n) {
            for (bool held : {false, true}) {
                SCOPED_TRACE(std::string(shape.what) + ", n = " + std::to_string(n) + (held ? ", held" : ""));
                const std::vector<char> image = Image::header().block(shape.start - IR_HEADER_SIZE, 11).bytes;
                const std::vector<uint32_t> lengths = shape.lengths(n);
                std::vector<Held> made = attempt(image, lengths, held, -1, 0);
                const std::vector<int> boundaries = g_boundaries;
                ASSERT_EQ(made.size(), lengths.size());
                for (size_t i = 1; i < made.size(); ++i)
                    EXPECT_GE(made[i].iid, made[i - 1].iid + made[i - 1].length);
                CheckResult whole = checkFile(path);
                EXPECT_EQ(whole.counts.errors, 0u) << joined(whole.lines);
                EXPECT_EQ(whole.counts.leaks, held ? 0u : lengths.size()) << joined(whole.lines);

                for (size_t write = 0; write < boundaries.size(); ++write) {
                    for (int boundary = 0; boundary <= boundaries[write]; ++boundary) {
                        attempt(image, lengths, held, static_cast<int>(write), boundary);
                        CheckResult check = checkFile(path);
                        ASSERT_EQ(check.counts.errors, 0u) << "write " << write << " cut at its boundary " << boundary
                                                           << "\n" << joined(check.lines);
                    }
                }
            }
        }
    }
}

} // namespace
