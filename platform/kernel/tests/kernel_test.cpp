// Environments keep and release the exception a method raised; identifiers
// are single blocks; every block the kernel hands out comes from the
// replaceable memory routines.
#include "veq.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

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

// Memory routines that record every live block, installed for one test.
class WatchedMemory : public ::testing::Test {
protected:
    static inline std::set<void *> live;
    static inline int allocations = 0;
    static inline bool failNext = false;

    static void *watchedMalloc(size_t size) {
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        void *p = std::malloc(size);
        live.insert(p);
        ++allocations;
        return p;
    }
    static void *watchedCalloc(size_t count, size_t size) {
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        void *p = std::calloc(count, size);
        live.insert(p);
        ++allocations;
        return p;
    }
    static void *watchedRealloc(void *block, size_t size) {
        live.erase(block);
        void *p = std::realloc(block, size);
        live.insert(p);
        ++allocations;
        return p;
    }
    static void watchedFree(void *block) {
        if (block) {
            EXPECT_EQ(live.erase(block), 1u) << "a block the routines never handed out";
        }
        std::free(block);
    }

    void SetUp() override {
        // The root classes, which the first Environment makes, stay for the
        // process: they are made before the watch begins.
        VEQFree(veqEnvironmentNew());
        saved_ = {VEQMalloc, VEQCalloc, VEQRealloc, VEQFree};
        live.clear();
        allocations = 0;
        VEQMalloc = watchedMalloc;
        VEQCalloc = watchedCalloc;
        VEQRealloc = watchedRealloc;
        VEQFree = watchedFree;
    }
    void TearDown() override {
        VEQMalloc = saved_.m;
        VEQCalloc = saved_.c;
        VEQRealloc = saved_.r;
        VEQFree = saved_.f;
    }

private:
    struct {
        void *(*m)(size_t);
        void *(*c)(size_t, size_t);
        void *(*r)(void *, size_t);
        void (*f)(void *);
    } saved_{};
};

TEST_F(WatchedMemory, SeesEveryBlockTheKernelHandsOut) {
    veqId id = veqIdFromString("Repository");
    Environment *ev = veqEnvironmentNew();
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(live.size(), 2u);
    EXPECT_TRUE(live.count(id));
    EXPECT_TRUE(live.count(ev));

    // A pending exception's value goes back through the routines too.
    veqSetException(ev, USER_EXCEPTION, "E", VEQMalloc(8));
    veqExceptionFree(ev);
    VEQFree(ev);
    VEQFree(id);
    EXPECT_TRUE(live.empty());
}

TEST_F(WatchedMemory, ExhaustedMemoryGivesNull) {
    failNext = true;
    EXPECT_EQ(veqIdFromString("x"), nullptr);
    failNext = true;
    EXPECT_EQ(veqEnvironmentNew(), nullptr);
    EXPECT_TRUE(live.empty());
}

} // namespace
