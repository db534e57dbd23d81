// Environments keep and release the exception a method raised; identifiers
// are single blocks; every block the kernel hands out comes from the
// replaceable memory routines.
#include "veq.h"

#include "kernelallocfaults.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace {

TEST(Environment, RaiseReadAndFree) {
    Environment ev{};
    EXPECT_EQ(veqExceptionId(&ev), nullptr);

    void *params = VEQMalloc(16);
    veqSetException(&ev, USER_EXCEPTION, "Bounds", params);
    EXPECT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "Bounds");
    EXPECT_EQ(veqExceptionValue(&ev), params);

    // A second raise releases the first parameter block (checked by ASan).
    veqSetException(&ev, SYSTEM_EXCEPTION, "NO_MEMORY", VEQMalloc(8));
    EXPECT_STREQ(veqExceptionId(&ev), "NO_MEMORY");

    veqExceptionFree(&ev);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
    EXPECT_EQ(veqExceptionId(&ev), nullptr);
    EXPECT_EQ(veqExceptionValue(&ev), nullptr);
}

TEST(Environment, NullIsIgnored) {
    veqSetException(nullptr, USER_EXCEPTION, "x", nullptr);
    veqExceptionFree(nullptr);
    EXPECT_EQ(veqExceptionId(nullptr), nullptr);
}

TEST(Environment, GlobalIsOneRecordAndNewOnesAreClean) {
    Environment *global = veqGetGlobalEnvironment();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global, veqGetGlobalEnvironment());
    veqSetException(global, USER_EXCEPTION, "Marker", VEQMalloc(4));
    EXPECT_STREQ(veqExceptionId(veqGetGlobalEnvironment()), "Marker");
    veqExceptionFree(global);

    Environment *ev = veqEnvironmentNew();
    ASSERT_NE(ev, nullptr);
    EXPECT_NE(ev, global);
    EXPECT_EQ(ev->_major, NO_EXCEPTION);
    EXPECT_EQ(ev->exception._exception_name, nullptr);
    EXPECT_EQ(ev->exception._params, nullptr);
    VEQFree(ev);
}

TEST(Identifiers, MadeReadComparedAndFreedWhole) {
    veqId id = veqIdFromString("VEQObject::veqInit");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(veqStringFromId(id), "VEQObject::veqInit");
    // The text lives in the same block as its pointer.
    EXPECT_EQ(*id, reinterpret_cast<char *>(id) + sizeof(char *));

    veqId same = veqIdFromString("VEQObject::veqInit");
    veqId other = veqIdFromString("veqInit");
    char *literal = const_cast<char *>("veqInit");
    EXPECT_NE(veqCompareIds(id, same), 0);
    EXPECT_EQ(veqCompareIds(id, other), 0);
    EXPECT_NE(veqCompareIds(other, &literal), 0);
    EXPECT_NE(veqCompareIds(nullptr, nullptr), 0);
    EXPECT_EQ(veqCompareIds(id, nullptr), 0);

    // One VEQFree each releases everything (a leak or a second block would
    // show under ASan).
    VEQFree(id);
    VEQFree(same);
    VEQFree(other);

    veqId empty = veqIdFromString("");
    EXPECT_STREQ(veqStringFromId(empty), "");
    VEQFree(empty);
    EXPECT_EQ(veqIdFromString(nullptr), nullptr);
    EXPECT_EQ(veqStringFromId(nullptr), nullptr);
}

// The kernel's memory routines watched for one test: every block VEQFree
// receives must have come from them.
class WatchedMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // The root classes, which the first Environment makes, stay for the
        // process: they are made before the watch begins.
        VEQFree(veqEnvironmentNew());
        watch_.emplace();
    }
    void TearDown() override {
        EXPECT_EQ(memory().strayReleases(), 0) << "blocks the routines never handed out";
        watch_.reset();
    }
    veqtest::KernelAllocations &memory() { return *watch_; }

private:
    std::optional<veqtest::KernelAllocations> watch_;
};

TEST_F(WatchedMemory, SeesEveryBlockTheKernelHandsOut) {
    veqId id = veqIdFromString("Repository");
    Environment *ev = veqEnvironmentNew();
    EXPECT_EQ(memory().calls(), 2);
    EXPECT_EQ(memory().live(), 2u);
    EXPECT_TRUE(memory().holds(id));
    EXPECT_TRUE(memory().holds(ev));

    // A pending exception's value goes back through the routines too.
    veqSetException(ev, USER_EXCEPTION, "E", VEQMalloc(8));
    veqExceptionFree(ev);
    VEQFree(ev);
    VEQFree(id);
    EXPECT_EQ(memory().live(), 0u);
}

// Zeroed blocks of every size class, each taken where a block just
// written over lay, come back clear.
TEST(Memory, ZeroedBlocksAreClearWhereverTheyComeFrom) {
    struct Case {
        size_t count, size;
    } cases[] = {{1, 1}, {3, 8}, {1, 128}, {32, 32}, {1, 1023}, {1, 1024}, {1, 1025}, {16, 4096}};
    for (const Case &c : cases) {
        size_t total = c.count * c.size;
        for (int round = 0; round < 3; ++round) {
            void *dirty = VEQMalloc(total);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, total);
            VEQFree(dirty);
            auto *block = static_cast<unsigned char *>(VEQCalloc(c.count, c.size));
            ASSERT_NE(block, nullptr) << total;
            for (size_t i = 0; i < total; ++i)
                ASSERT_EQ(block[i], 0) << c.count << " x " << c.size << " at " << i;
            VEQFree(block);
        }
    }
}

TEST_F(WatchedMemory, ExhaustedMemoryGivesNull) {
    memory().failOnly(1);
    EXPECT_EQ(veqIdFromString("x"), nullptr);
    memory().failOnly(1);
    EXPECT_EQ(veqEnvironmentNew(), nullptr);
    EXPECT_EQ(memory().live(), 0u);
}

} // namespace
