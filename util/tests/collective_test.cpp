// The collective metaclasses through real classes: the Herd tree (Herd;
// HerdA and HerdB under it; HerdA1 under HerdA) of a metaclass derived from
// the collective one, run-time classes made of that metaclass, a
// single-instance collective class, and Flock's objects created and
// destroyed by threads while others perform, count and get all.
#include "herdapi.h"

#include "capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

char *gVisitText = const_cast<char *>("visit");
char *gRollText = const_cast<char *>("roll");
char *gTouchText = const_cast<char *>("touch");
const veqId kVisit = &gVisitText;
const veqId kRoll = &gRollText;
const veqId kTouch = &gTouchText;

// The tree, its subclasses made ready in this order.
HerdMeta *herd() {
    return HerdNewClass(Herd_MajorVersion, Herd_MinorVersion);
}
HerdMeta *herdA() {
    return static_cast<HerdMeta *>(HerdANewClass(HerdA_MajorVersion, HerdA_MinorVersion));
}
HerdMeta *herdA1() {
    return static_cast<HerdMeta *>(HerdA1NewClass(HerdA1_MajorVersion, HerdA1_MinorVersion));
}
HerdMeta *herdB() {
    return static_cast<HerdMeta *>(HerdBNewClass(HerdB_MajorVersion, HerdB_MinorVersion));
}

using Objects = VEQMCMeta_veqmObjects;

// A sequence's entries; its buffer is freed.
template <class Sequence>
auto entries(Sequence sequence) {
    std::vector<std::remove_pointer_t<decltype(sequence._buffer)>> all(sequence._buffer,
                                                                         sequence._buffer + sequence._length);
    VEQFree(sequence._buffer);
    return all;
}

template <class T>
bool holds(const std::vector<T *> &list, const void *entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

class CollectiveTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        herdA();
        herdA1();
        herdB();
        herdNotes.clear();
    }
    void TearDown() override {
        for (VEQObject *o : objects_)
            o->veqFree();
        for (VEQClass *c : classes_)
            c->veqFree();
        KernelCapture::TearDown();
    }

    Herd *make(VEQClass *cls, long tag) {
        auto *h = static_cast<Herd *>(cls->veqNew());
        h->_set_tag(tag);
        objects_.insert(objects_.begin(), h);
        return h;
    }
    void release(VEQObject *object) {
        objects_.erase(std::find(objects_.begin(), objects_.end(), object));
        object->veqFree();
    }
    // A subclass of Herd made of its metaclass at run time, with a list of
    // its own.
    HerdMeta *runtimeClass(const char *name) {
        auto *cls = static_cast<HerdMeta *>(classOf(herd())->veqNew());
        VEQClass *parents[] = {herd()};
        veqClasses sequence = {1, 1, parents};
        cls->veqInitMIClass(-1, const_cast<char *>(name), &sequence, 0, 1, 0, 0, 0);
        cls->veqClassReady();
        classes_.insert(classes_.begin(), cls);
        return cls;
    }
    void releaseClass(VEQClass *cls) {
        classes_.erase(std::find(classes_.begin(), classes_.end(), cls));
        cls->veqFree();
    }
    static VEQClass *classOf(VEQObject *object) { return object->veqGetClass(); }

  private:
    std::vector<VEQObject *> objects_;
    std::vector<VEQClass *> classes_;
};

using CollectiveThreads = CollectiveTest;

TEST_F(CollectiveTest, AnInstanceIsListedByItsClassAndEveryAncestor) {
    Herd *x = make(herdA1(), 1);
    EXPECT_EQ(entries(herdA1()->veqmGetSelfInstances()), std::vector<VEQObject *>{x});
    for (HerdMeta *cls : {herd(), herdA(), herdA1()})
        EXPECT_TRUE(holds(entries(cls->veqmGetAllInstances()), x)) << cls->veqGetName();
    EXPECT_FALSE(holds(entries(herdB()->veqmGetAllInstances()), x));
    EXPECT_TRUE(entries(herd()->veqmGetSelfInstances()).empty());
    EXPECT_EQ(herd()->veqmGetAllInstanceCount(), 1u);
    EXPECT_EQ(herd()->veqmGetSelfInstanceCount(), 0u);
    EXPECT_EQ(herdA1()->veqmGetSelfInstanceCount(), 1u);

    release(x);
    for (HerdMeta *cls : {herd(), herdA(), herdA1()})
        EXPECT_TRUE(entries(cls->veqmGetAllInstances()).empty()) << cls->veqGetName();
    EXPECT_EQ(herd()->veqmGetAllInstanceCount(), 0u);

    // The plain class of the collective metaclass lists its objects too.
    auto *plain = VEQMCollectiveObjectNewClass(VEQMCollectiveObject_MajorVersion, VEQMCollectiveObject_MinorVersion);
    VEQObject *o = plain->veqNew();
    EXPECT_EQ(entries(plain->veqmGetSelfInstances()), std::vector<VEQObject *>{o});
    o->veqFree();
    EXPECT_EQ(plain->veqmGetSelfInstanceCount(), 0u);
}

TEST_F(CollectiveTest, SubclassesAreListedDirectFirstThenDepthFirst) {
    EXPECT_EQ(entries(herd()->veqmGetSelfSubclasses()), (std::vector<VEQClass *>{herdA(), herdB()}));
    EXPECT_EQ(entries(herd()->veqmGetAllSubclasses()), (std::vector<VEQClass *>{herdA(), herdB(), herdA1()}));
    EXPECT_EQ(herd()->veqmGetSelfSubclassCount(), 2u);
    EXPECT_EQ(herd()->veqmGetAllSubclassCount(), 3u);
    EXPECT_EQ(herdA1()->veqmGetAllSubclassCount(), 0u);
    EXPECT_FALSE(herd()->veqmAddSubclass(herdA()));
}

// A class object that goes leaves its parents' lists.
TEST_F(CollectiveTest, ADestroyedClassLeavesItsParentsLists) {
    HerdMeta *strays = runtimeClass("Strays");
    EXPECT_TRUE(holds(entries(herd()->veqmGetSelfSubclasses()), strays));
    EXPECT_EQ(herd()->veqmGetAllSubclassCount(), 4u);
    Herd *h = make(strays, 9);
    EXPECT_TRUE(holds(entries(herd()->veqmGetAllInstances()), h));
    release(h);
    releaseClass(strays);
    EXPECT_EQ(entries(herd()->veqmGetSelfSubclasses()), (std::vector<VEQClass *>{herdA(), herdB()}));
    EXPECT_EQ(herd()->veqmGetAllSubclassCount(), 3u);
}

// The list grows by the instance chunk size (15) when an add finds it
// full, and by one entry with a chunk size of 0.
TEST_F(CollectiveTest, AFullListGrowsByItsChunk) {
    HerdMeta *calves = runtimeClass("Calves");
    EXPECT_EQ(calves->_get_instanceChunkSize(), 15u);
    EXPECT_EQ(calves->_get_classChunkSize(), 5u);
    for (long i = 1; i <= 15; ++i)
        make(calves, i);
    Objects list = calves->veqmGetSelfInstances();
    EXPECT_EQ(list._maximum, 15u);
    EXPECT_EQ(list._length, 15u);
    VEQFree(list._buffer);
    make(calves, 16);
    list = calves->veqmGetSelfInstances();
    EXPECT_EQ(list._maximum, 30u);
    EXPECT_EQ(list._length, 16u);
    VEQFree(list._buffer);

    for (long i = 17; i <= 30; ++i)
        make(calves, i);
    calves->_set_instanceChunkSize(0);
    make(calves, 31);
    list = calves->veqmGetSelfInstances();
    EXPECT_EQ(list._maximum, 31u);
    EXPECT_EQ(list._length, 31u);
    VEQFree(list._buffer);
}

// An object listed already is not added again; removal takes it out once.
TEST_F(CollectiveTest, AddsAndRemovalsAnswerWhetherTheListChanged) {
    Herd *h = make(herdB(), 1);
    EXPECT_FALSE(herdB()->veqmAddInstance(h));
    EXPECT_EQ(herdB()->veqmGetSelfInstanceCount(), 1u);
    EXPECT_TRUE(herdB()->veqmRemoveInstance(h));
    EXPECT_FALSE(herdB()->veqmRemoveInstance(h));
    EXPECT_EQ(herdB()->veqmGetSelfInstanceCount(), 0u);
    EXPECT_TRUE(herdB()->veqmAddInstance(h));
    EXPECT_EQ(entries(herdB()->veqmGetSelfInstances()), std::vector<VEQObject *>{h});
    // A class that never had an instance gives an empty snapshot.
    HerdMeta *empty = runtimeClass("Empty");
    Objects none = empty->veqmGetSelfInstances();
    EXPECT_EQ(none._maximum, 0u);
    EXPECT_EQ(none._length, 0u);
    EXPECT_EQ(none._buffer, nullptr);
}

// Order 1: each class's own instances in order, then its subclasses' trees
// in order; order 2: the subclasses' trees from the last, then the own
// instances from the last; order 3: nothing. Both lock modes alike.
TEST_F(CollectiveTest, PerformVisitsInTheOrderAsked) {
    make(herd(), 1);
    make(herd(), 2);
    make(herdA(), 3);
    make(herdA(), 4);
    make(herdA1(), 5);
    make(herdB(), 6);
    struct Case {
        long order;
        const char *visits;
    };
    const Case cases[] = {
        {1, "Herd:1(7,8);Herd:2(7,8);HerdA:3(7,8);HerdA:4(7,8);HerdA1:5(7,8);HerdB:6(7,8);"},
        {2, "HerdB:6(7,8);HerdA1:5(7,8);HerdA:4(7,8);HerdA:3(7,8);Herd:2(7,8);Herd:1(7,8);"},
        {3, ""},
    };
    for (long lockMode : {1L, 2L}) {
        for (const Case &c : cases) {
            herdNotes.clear();
            herd()->veqmForAllInstancesPerformWith(lockMode, c.order, kVisit, 7L, 8L, nullptr);
            EXPECT_EQ(herdNotes, c.visits) << "lock mode " << lockMode << ", order " << c.order;
        }
    }
    // A subtree alone.
    herdNotes.clear();
    herdA()->veqmForAllInstancesPerformWith(2, 2, kVisit, 1L, 2L, nullptr);
    EXPECT_EQ(herdNotes, "HerdA1:5(1,2);HerdA:4(1,2);HerdA:3(1,2);");
    // A method the objects do not have is performed on none.
    herdNotes.clear();
    herd()->veqmForAllInstancesPerformWith(1, 1, kRoll, 1L, nullptr);
    EXPECT_EQ(herdNotes, "");
    EXPECT_TRUE(reported.empty());
}

// The values up to the first 0 are the arguments: after (5, 0, 0x5EED) the
// method has 5 and never the value after the 0.
TEST_F(CollectiveTest, AZeroValueEndsTheArguments) {
    make(herdB(), 6);
    herdB()->veqmForAllInstancesPerformWith(2, 1, kVisit, 5L, 0L, 0x5EEDL);
    long tag = 0, a = 0, b = 0;
    ASSERT_EQ(std::sscanf(herdNotes.c_str(), "HerdB:%ld(%ld,%ld);", &tag, &a, &b), 3) << herdNotes;
    EXPECT_EQ(tag, 6);
    EXPECT_EQ(a, 5);
    EXPECT_NE(b, 0x5EED);
}

// The class objects of the tree answer a method of their metaclass.
TEST_F(CollectiveTest, PerformOnSubclassesVisitsTheClassObjects) {
    herd()->veqmForAllSubclassesPerformWith(1, 1, kRoll, 9L, nullptr);
    EXPECT_EQ(herdNotes, "Herd 9;HerdA 9;HerdA1 9;HerdB 9;");
    herdNotes.clear();
    herd()->veqmForAllSubclassesPerformWith(2, 2, kRoll, 4L, nullptr);
    EXPECT_EQ(herdNotes, "HerdB 4;HerdA1 4;HerdA 4;Herd 4;");
    herdNotes.clear();
    herd()->veqmForAllSubclassesPerformWith(2, 3, kRoll, 4L, nullptr);
    herd()->veqmForAllSubclassesPerformWith(2, 1, kVisit, 4L, 5L, nullptr);
    EXPECT_EQ(herdNotes, "");
}

// A single-instance collective class lists its one object once, whatever
// creates it, and unlists it when its last reference goes.
TEST_F(CollectiveTest, ASingleInstanceCollectiveClassListsOneObject) {
    auto *cls = ShepherdNewClass(Shepherd_MajorVersion, Shepherd_MinorVersion);
    shepherdDestructs = 0;
    VEQObject *a = cls->veqNew();
    VEQObject *b = cls->veqNew();
    EXPECT_EQ(a, b);
    alignas(16) unsigned char memory[256];
    auto *proxy = static_cast<Shepherd *>(cls->veqRenew(memory));
    EXPECT_EQ(proxy->value(), 42);
    EXPECT_EQ(entries(cls->veqmGetSelfInstances()), std::vector<VEQObject *>{a});
    Herd *other = make(herdB(), 1);
    EXPECT_FALSE(cls->veqmAddInstance(other));
    EXPECT_FALSE(cls->veqmAddInstance(a));

    proxy->veqFree();
    a->veqFree();
    EXPECT_EQ(cls->veqmGetSelfInstanceCount(), 1u);
    b->veqFree();
    EXPECT_EQ(shepherdDestructs, 1);
    EXPECT_EQ(cls->veqmGetSelfInstanceCount(), 0u);

    VEQObject *c = cls->veqNew();
    EXPECT_EQ(entries(cls->veqmGetSelfInstances()), std::vector<VEQObject *>{c});
    c->veqFree();
    EXPECT_EQ(cls->veqmGetSelfInstanceCount(), 0u);
    EXPECT_TRUE(reported.empty());
}

// Threads create and destroy Flock's objects while others perform on them,
// count and get all. In lock mode 1 no method runs on a destroyed object.
// In lock mode 2 a call may meet an object under destruction, so there the
// threads destroy their objects in place and the storage is released once
// every thread has stopped.
TEST_F(CollectiveThreads, ThreadsCreateAndDestroyWhileOthersPerform) {
    auto *flock = FlockNewClass(Flock_MajorVersion, Flock_MinorVersion);
    auto *flockSub = FlockSubNewClass(FlockSub_MajorVersion, FlockSub_MinorVersion);
    for (long lockMode : {1L, 2L}) {
        flockTouches = 0;
        flockTouchesOfDestroyed = 0;
        std::atomic<int> churning{4};
        std::atomic<long> passes{0};
        std::vector<std::vector<VEQObject *>> kept(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 150; ++round) {
                    VEQObject *made[3];
                    for (VEQObject *&o : made)
                        o = (round + t) % 2 == 0 ? flock->veqNew() : flockSub->veqNew();
                    // A pass that began after the objects were made has ended.
                    long seen = passes;
                    while (passes < seen + 3)
                        std::this_thread::yield();
                    for (VEQObject *o : made) {
                        if (lockMode == 1) {
                            o->veqFree();
                        } else {
                            o->veqDestruct(FALSE, nullptr);
                            kept[t].push_back(o);
                        }
                    }
                }
                --churning;
            });
        }
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                while (churning > 0) {
                    flock->veqmForAllInstancesPerformWith(lockMode, t + 1, kTouch, nullptr);
                    ++passes;
                }
            });
        }
        // Subclasses join Flock's list (it grows and moves) while the
        // counts and get-all walk it; they go once every thread has
        // stopped.
        std::vector<VEQClass *> kin;
        threads.emplace_back([&] {
            for (int n = 0; n < 24; ++n) {
                auto *cls = static_cast<VEQClass *>(flock->veqGetClass()->veqNew());
                VEQClass *parents[] = {flock};
                veqClasses sequence = {1, 1, parents};
                std::string name = "FlockKin" + std::to_string(lockMode) + "_" + std::to_string(n);
                cls->veqInitMIClass(-1, const_cast<char *>(name.c_str()), &sequence, 0, 1, 0, 0, 0);
                cls->veqClassReady();
                kin.push_back(cls);
            }
        });
        threads.emplace_back([&] {
            while (churning > 0) {
                (void)flock->veqmGetAllInstanceCount();
                (void)flock->veqmGetAllSubclassCount();
                Objects all = flock->veqmGetAllInstances();
                VEQFree(all._buffer);
            }
        });
        for (std::thread &t : threads)
            t.join();
        EXPECT_GE(flockTouches, 4 * 150 * 3) << "lock mode " << lockMode;
        if (lockMode == 1) {
            EXPECT_EQ(flockTouchesOfDestroyed, 0);
        }
        for (std::vector<VEQObject *> &objects : kept)
            for (VEQObject *o : objects)
                o->veqGetClass()->veqDeallocate(o);
        EXPECT_EQ(flock->veqmGetAllInstanceCount(), 0u) << "lock mode " << lockMode;
        EXPECT_EQ(flock->veqmGetAllSubclassCount(), 1u + kin.size());
        for (VEQClass *cls : kin)
            cls->veqFree();
        EXPECT_EQ(flock->veqmGetAllSubclassCount(), 1u);
    }
    EXPECT_TRUE(reported.empty());
}

} // namespace
