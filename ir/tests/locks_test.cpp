// Byte-range locks between real processes: a lock held by another process
// makes the store's lock calls fail at once (allocations and frees ask for
// the allocator lock again for a second first), the save lock moves under
// the allocator lock and gives it back, and VEQIR_OPTIONS with an "n" turns
// every lock call into a successful no-op.
#include "irtest.h"

#include "irsys.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class E2ELocks : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("locks.ir");
    void SetUp() override { writeFile(path, image()); }
    static std::vector<char> image() { return Image::header(0, 32).freeBlock(40, 0).block(40, 11).bytes; }

    // Whether another open of the file could take the range now.
    bool freeElsewhere(uint32_t offset) {
        FILE *other = std::fopen(path.c_str(), "rb+");
        bool taken = irLockRange(other, 1, offset, IR_LOCK_LENGTH) == 0;
        std::fclose(other);
        return taken;
    }
};

TEST_F(E2ELocks, AnAllocatorLockHeldElsewhereFailsTheStore) {
    std::vector<char> before = readFile(path);
    TestFile file(path);
    {
        Holder holder(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(irLockAllocator(file.stream()), 1);
        EXPECT_EQ(irMalloc(&file, file.ev(), 40), 0u);
        EXPECT_EQ(irFree(&file, file.ev(), 72), 1);
        EXPECT_EQ(readFile(path), before);
        // A neighbouring byte is not part of the lock.
        EXPECT_EQ(irLockRange(file.stream(), 1, 16, 4), 0);
        EXPECT_EQ(irLockRange(file.stream(), 0, 16, 4), 0);
    }
    EXPECT_EQ(irLockAllocator(file.stream()), 0) << "the holder's end frees the range";
    EXPECT_FALSE(freeElsewhere(IR_ALLOCATOR_LOCK_OFFSET));
    EXPECT_EQ(irUnlockAllocator(file.stream()), 0);
    EXPECT_TRUE(freeElsewhere(IR_ALLOCATOR_LOCK_OFFSET));
    EXPECT_EQ(irMalloc(&file, file.ev(), 40), 32u);
}

TEST_F(E2ELocks, TheSaveLockMovesUnderTheAllocatorLock) {
    TestFile file(path);
    {
        Holder holder(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(irLockForSave(file.stream()), 1);
        EXPECT_TRUE(freeElsewhere(IR_ALLOCATOR_LOCK_OFFSET)) << "the allocator lock was given back";
    }
    {
        Holder holder(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(irLockForSave(file.stream()), 1) << "no save lock without the allocator lock";
        EXPECT_TRUE(freeElsewhere(IR_SAVE_LOCK_OFFSET));
    }
    ASSERT_EQ(irLockForSave(file.stream()), 0);
    EXPECT_FALSE(freeElsewhere(IR_SAVE_LOCK_OFFSET));
    EXPECT_TRUE(freeElsewhere(IR_ALLOCATOR_LOCK_OFFSET));
    EXPECT_EQ(irMalloc(&file, file.ev(), 40), 32u) << "allocation goes on during a save";
    ASSERT_EQ(irUnlockForSave(file.stream()), 0);
    EXPECT_TRUE(freeElsewhere(IR_SAVE_LOCK_OFFSET));
}

TEST_F(E2ELocks, TheIndexLockTakesTheFirstWordAlone) {
    TestFile index(path);
    ASSERT_EQ(irLockIndexFile(index.stream()), 0);
    EXPECT_FALSE(freeElsewhere(IR_INDEX_LOCK_OFFSET));
    EXPECT_TRUE(freeElsewhere(IR_ALLOCATOR_LOCK_OFFSET));
    {
        Holder holder(path, IR_INDEX_LOCK_OFFSET, IR_LOCK_LENGTH);
        EXPECT_FALSE(holder.holding());
    }
    ASSERT_EQ(irUnlockIndexFile(index.stream()), 0);
    Holder holder(path, IR_INDEX_LOCK_OFFSET, IR_LOCK_LENGTH);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(irLockIndexFile(index.stream()), 1);
}

TEST_F(E2ELocks, AStreamOpenForReadingTakesNoLock) {
    TestFile readOnly(path, false);
    EXPECT_EQ(irLockRange(readOnly.stream(), 1, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH), 1);
    EXPECT_EQ(irLockAllocator(nullptr), 1);
}

// A reader's mark holds until the header changes; a save lock held by
// another process is seen, and a mark taken meanwhile waits for its end;
// the reader's own stream, open for reading only, asks without taking
// anything.
TEST_F(E2ELocks, AReadersMarkWaitsForASaveAndEndsWhenTheHeaderChanges) {
    TestFile reader(path, false);
    IRSteadyMark mark;
    ASSERT_TRUE(irMarkSteady(reader.stream(), &mark));
    EXPECT_TRUE(irStillSteady(reader.stream(), mark));
    {
        Holder holder(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH, 200);
        ASSERT_TRUE(holder.holding());
        EXPECT_TRUE(irSaveLockHeldElsewhere(reader.stream()));
        ASSERT_TRUE(irMarkSteady(reader.stream(), &mark));
        EXPECT_FALSE(irSaveLockHeldElsewhere(reader.stream())) << "the mark was taken after the save's end";
    }
    EXPECT_TRUE(irStillSteady(reader.stream(), mark));
    TestFile writer(path);
    ASSERT_TRUE(irWriteWords(writer.stream(), IR_HDR_INDEX_SIGNATURE, {77}));
    EXPECT_FALSE(irStillSteady(reader.stream(), mark));
    ASSERT_TRUE(irMarkSteady(reader.stream(), &mark));
    EXPECT_TRUE(irStillSteady(reader.stream(), mark));
    // A save lock this stream holds itself is no save elsewhere.
    ASSERT_EQ(irLockForSave(writer.stream()), 0);
    EXPECT_FALSE(irSaveLockHeldElsewhere(writer.stream()));
    EXPECT_TRUE(irSaveLockHeldElsewhere(reader.stream()));
    EXPECT_EQ(irUnlockForSave(writer.stream()), 0);
}

// The mapped header shows a write through another descriptor at once, as a
// read of it would; a stream of another file put in place under the name
// is read until it is mapped anew; a file shorter than its header is not
// mapped at all.
TEST_F(E2ELocks, AMappedHeaderShowsEveryWriteAndFollowsItsFile) {
    TestFile reader(path, false);
    IRSteadyMark mark;
    IRHeaderMap map;
    ASSERT_TRUE(irMarkSteady(reader.stream(), &mark));
    ASSERT_TRUE(irMapHeader(reader.stream(), &map));
    EXPECT_TRUE(irStillSteadyMapped(reader.stream(), map, mark));
    {
        TestFile writer(path);
        ASSERT_TRUE(irWriteWords(writer.stream(), IR_HDR_INDEX_SIGNATURE, {77}));
    }
    EXPECT_FALSE(irStillSteadyMapped(reader.stream(), map, mark));
    ASSERT_TRUE(irMarkSteady(reader.stream(), &mark));
    EXPECT_TRUE(irStillSteadyMapped(reader.stream(), map, mark));

    std::string other = dir.path("other.ir");
    writeFile(other, image());
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    TestFile reopened(path, false);
    EXPECT_FALSE(irStillSteadyMapped(reopened.stream(), map, mark)) << "the other file's header was read";
    ASSERT_TRUE(irMapHeader(reopened.stream(), &map));
    EXPECT_EQ(map.fd, fileno(reopened.stream()));
    ASSERT_TRUE(irMarkSteady(reopened.stream(), &mark));
    EXPECT_TRUE(irStillSteadyMapped(reopened.stream(), map, mark));
    irUnmapHeader(&map);

    std::string cut = dir.path("cut.ir");
    writeFile(cut, std::vector<char>(IR_HEADER_SIZE - 1, 0));
    TestFile shortFile(cut, false);
    EXPECT_FALSE(irMapHeader(shortFile.stream(), &map));
    EXPECT_EQ(map.header, nullptr);
}

TEST_F(E2ELocks, AnNInTheOptionsTurnsEveryLockOff) {
    const struct {
        const char *setting; // NULL: unset
        bool off;
    } cases[] = {{"n", true}, {"xnx", true}, {"", false}, {"abc", false}, {nullptr, false}};
    for (const auto &c : cases) {
        int status = inChild([&] {
            writeFile(path, image());
            if (c.setting)
                setenv("VEQIR_OPTIONS", c.setting, 1);
            else
                unsetenv("VEQIR_OPTIONS");
            if (irReadOptions() != 0 || irLocksOff() != c.off)
                return 1;
            // Read once: a later change does not count.
            setenv("VEQIR_OPTIONS", c.off ? "" : "n", 1);
            if (irReadOptions() != 1 || irLocksOff() != c.off)
                return 2;
            TestFile file(path);
            Holder allocator(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
            Holder save(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH);
            if (!allocator.holding() || !save.holding())
                return 3;
            boolean expected = c.off ? 0 : 1;
            if (irLockAllocator(file.stream()) != expected || irLockForSave(file.stream()) != expected ||
                irLockIndexFile(file.stream()) != expected || irUnlockForSave(file.stream()) != expected)
                return 4;
            if (c.off && irMalloc(&file, file.ev(), 40) != 32u)
                return 5;
            return 0;
        });
        EXPECT_EQ(status, 0) << (c.setting ? c.setting : "(unset)");
    }

    // A process with the locks off takes none: others see every byte free.
    int status = inChild([&] {
        setenv("VEQIR_OPTIONS", "n", 1);
        irReadOptions();
        TestFile file(path);
        if (irLockAllocator(file.stream()) != 0 || irLockForSave(file.stream()) != 0 ||
            irLockIndexFile(file.stream()) != 0)
            return 1;
        Holder allocator(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
        Holder save(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH);
        return allocator.holding() && save.holding() ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(SharedOpening, OpensTheNamedFileInItsMode) {
    TempDir dir;
    std::string name = dir.path("open.ir");
    EXPECT_EQ(irOpenShared(name.c_str(), "rb"), nullptr);
    FILE *created = irOpenShared(name.c_str(), "wb");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(std::fclose(created), 0);
    struct stat status;
    EXPECT_EQ(irStatFile(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_NE(irStatFile(dir.path("none").c_str(), &status), 0);

    FILE *update = irOpenShared(name.c_str(), "rb+");
    ASSERT_NE(update, nullptr);
    EXPECT_NE(fcntl(fileno(update), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(update);

    std::string longName = dir.path(std::string(300, 'x'));
    longName.resize(IR_MAX_FILE_NAME + 1);
    EXPECT_EQ(irOpenShared(longName.c_str(), "wb"), nullptr);
    EXPECT_EQ(irOpenShared(nullptr, "rb"), nullptr);
}

} // namespace
