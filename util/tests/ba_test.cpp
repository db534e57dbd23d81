// Before/after metaclasses through real classes: Work's subclasses, each of
// a metaclass of the fixtures, note every before, after and method call;
// the safer variant's Node counts what it wraps, also across threads.
#include "ba.xh"

#include "capture.h"
#include "metaapi.h"
#include "metalog.h"
#include "saferapi.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

template <class T>
T *make(VEQClass *cls) {
    return static_cast<T *>(cls->veqNew());
}

class BeforeAfterTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        baReset();
        veqras_clear();
    }
};

TEST_F(BeforeAfterTest, TwoMetaclassesNestInParentOrder) {
    Work12 *w = make<Work12>(Work12NewClass(Work12_MajorVersion, Work12_MinorVersion));
    baReset();
    EXPECT_EQ(w->add(2, 3), 5);
    EXPECT_STREQ(baNotes, "Note1 before add;Note2 before add;add;Note2 after add;Note1 after add;");
    // An override reaches its parent's procedure past the stubs.
    baReset();
    EXPECT_STREQ(w->name(), "twelve");
    EXPECT_STREQ(baNotes, "Note1 before name;Note2 before name;name;Note2 after name;Note1 after name;");
    baReset();
    w->poke(4);
    w->poke(5);
    EXPECT_EQ(baPoked(w), 9);
    EXPECT_STREQ(baNotes, "Note1 before poke;Note2 before poke;poke;Note2 after poke;Note1 after poke;"
                          "Note1 before poke;Note2 before poke;poke;Note2 after poke;Note1 after poke;");
    w->veqFree();
    EXPECT_TRUE(reported.empty());
}

// 0 stops the call, and the after methods of that metaclass and the inner
// ones; 2 skips the method, their after methods run. A stopped call answers
// nothing (the result place keeps its zero).
TEST_F(BeforeAfterTest, BeforeMethodsStopOrSkipTheCall) {
    struct Case {
        unsigned char t1, t2;
        const char *notes;
        long result;
    };
    const Case cases[] = {
        {0, 1, "Note1 before add;", 0},
        {1, 0, "Note1 before add;Note2 before add;Note1 after add;", 0},
        {2, 1, "Note1 before add;Note1 after add;", 0},
        {1, 2, "Note1 before add;Note2 before add;Note2 after add;Note1 after add;", 0},
        {7, 1, "Note1 before add;Note2 before add;add;Note2 after add;Note1 after add;", 5},
    };
    Work12 *w = make<Work12>(Work12NewClass(Work12_MajorVersion, Work12_MinorVersion));
    for (const Case &c : cases) {
        baReset();
        baAnswers[0] = c.t1;
        baAnswers[1] = c.t2;
        EXPECT_EQ(w->add(2, 3), c.result) << int(c.t1) << int(c.t2);
        EXPECT_STREQ(baNotes, c.notes) << int(c.t1) << int(c.t2);
    }
    w->veqFree();
}

TEST_F(BeforeAfterTest, BeforeAfterAlonePassesCallsStraightThrough) {
    Work *w = make<Work>(WorkNewClass(Work_MajorVersion, Work_MinorVersion));
    baReset();
    EXPECT_EQ(w->add(1, 1), 2);
    EXPECT_STREQ(w->name(), "work");
    EXPECT_STREQ(baNotes, "add;name;");
    w->veqFree();
}

TEST_F(BeforeAfterTest, AParentReachedTwiceWrapsOnce) {
    WorkTwice *w = make<WorkTwice>(WorkTwiceNewClass(WorkTwice_MajorVersion, WorkTwice_MinorVersion));
    baReset();
    EXPECT_EQ(w->add(1, 2), 3);
    EXPECT_STREQ(baNotes, "Note1 before add;add;Note1 after add;");
    w->veqFree();
}

// Each before and after method reads mix's arguments from the list it is
// given; the method still receives every one of them.
TEST_F(BeforeAfterTest, ReadingTheArgumentsLeavesThemToTheMethod) {
    Work12 *w = make<Work12>(Work12NewClass(Work12_MajorVersion, Work12_MinorVersion));
    baReset();
    char text[] = "text";
    double sum = w->mix(1, 2.5, text, 3.25, 4, &text, 5.5, 6, 7, 8.75, 9, 10.5, 11.25, 12.5, 13.75, 14.5, 15.25, 16);
    EXPECT_DOUBLE_EQ(sum, 1 + 2.5 + 3.25 + 4 + 5.5 + 6 + 7 + 8.75 + 9 + 10.5 + 11.25 + 12.5 + 13.75 + 14.5 + 15.25 +
                              16);
    char expected[256];
    std::snprintf(expected, sizeof expected, "1 2.5 text 3.25 4 %p 5.5 6 7 8.75 9 10.5 11.25 12.5 13.75 14.5 15.25 16",
                  static_cast<void *>(&text));
    ASSERT_EQ(baMixReads, 5);
    for (int i = 0; i < baMixReads; ++i)
        EXPECT_STREQ(baMixSeen[i], expected) << "reader " << i;
    EXPECT_STREQ(baNotes, "Note1 before mix;Note2 before mix;mix;Note2 after mix;Note1 after mix;");
    w->veqFree();
}

TEST_F(BeforeAfterTest, AMetaclassWithOneMethodAndTwoParentsIsIllFormed) {
    LopsidedNewClass(Lopsided_MajorVersion, Lopsided_MinorVersion);
    EXPECT_EQ(reported, (std::vector<Reported>{{60069, "veqbadis"}}));
    expectMetaError(VEQMBeforeAfterDispatcher_VEQMERROR_IllFormedBeforeAfterMetaclass,
                    "VEQMERROR_IllFormedBeforeAfterMetaclass", "veqm.ba", "veqbadis", "Lopsided");
}

// Refused initialises its classes as Claimer, then as VEQMBeforeAfter,
// whose claim of veqDispatch comes second: reported, and the class works
// unwrapped, every call passing Claimer's procedure once.
TEST_F(BeforeAfterTest, ASecondClaimOfDispatchIsRefused) {
    VEQClass *cls = WorkRefusedNewClass(WorkRefused_MajorVersion, WorkRefused_MinorVersion);
    EXPECT_EQ(reported, (std::vector<Reported>{{60159, "veqbacls"}}));
    expectMetaError(VEQMBeforeAfter_VEQMERROR_MetaclassConflict, "VEQMERROR_MetaclassConflict", "veqm.ba",
                    "veqbacls", "WorkRefused");

    WorkRefused *w = make<WorkRefused>(cls);
    baReset();
    long before = baClaimerCalls;
    EXPECT_EQ(w->add(20, 22), 42);
    EXPECT_STREQ(w->name(), "work");
    EXPECT_STREQ(w->veqGetClassName(), "WorkRefused");
    EXPECT_TRUE(w->veqIsA(_Work));
    EXPECT_EQ(baClaimerCalls - before, 4);
    EXPECT_STREQ(baNotes, "add;name;");
    w->veqFree();
}

// Miscounting counts one before entry short and no after entry, and
// appends none: the mismatch is reported, no sequence is overrun, and the
// calls run the before methods only.
TEST_F(BeforeAfterTest, ADispatcherWhoseCountsDisagreeOverrunsNothing) {
    VEQClass *cls = WorkMismatchedNewClass(WorkMismatched_MajorVersion, WorkMismatched_MinorVersion);
    EXPECT_EQ(reported, (std::vector<Reported>{{9, "veqbadis"}}));
    EXPECT_NE(printed.find("_beforeMethods._length == _afterMethods._length"), std::string::npos);
    WorkMismatched *w = make<WorkMismatched>(cls);
    baReset();
    EXPECT_EQ(w->add(1, 2), 3);
    EXPECT_STREQ(baNotes, "Note1 before add;Note2 before add;add;");
    w->veqFree();
}

using BeforeAfterThreads = BeforeAfterTest;

TEST_F(BeforeAfterThreads, TraceLinesNameTheirSourceUnits) {
    VEQ_TraceLevel = 1;
    auto *metaclass = static_cast<VEQClass *>(_VEQMBeforeAfterDispatcher->veqNew());
    auto *cls = static_cast<VEQClass *>(_VEQMBeforeAfter->veqNew());
    VEQ_TraceLevel = 0;
    for (const char *line : {"\"veqbadis\": ", "In VEQMBeforeAfterDispatcher:veqDefaultInit \n", "\"veqbacls\": ",
                             "In VEQMBeforeAfter:veqDefaultInit \n", "\"veqmeta\": ",
                             "In VEQMCooperativeSistered:veqDefaultInit \n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    cls->veqFree();
    metaclass->veqFree();
}

// --- The safer variant ----------------------------------------------------------

Node *newNode() {
    return make<Node>(NodeNewClass(Node_MajorVersion, Node_MinorVersion));
}

void innerFromAnotherThread(Node *node) {
    std::thread([node] { EXPECT_EQ(node->inner(), 41); }).join();
}

class SaferTest : public ::testing::Test {
  protected:
    void SetUp() override { resetGuardCounts(); }
    void TearDown() override { nodeOuterHook = nullptr; }
};

TEST_F(SaferTest, AnInnerCallInTheSameThreadRunsUnwrapped) {
    Node *n = newNode();
    resetGuardCounts();
    EXPECT_EQ(n->outer(), 42);
    EXPECT_EQ(guardCounts.before[0], 1);
    EXPECT_EQ(guardCounts.after[0], 1);
    EXPECT_EQ(guardCounts.before[1], 0);
    EXPECT_EQ(guardCounts.badDepth, 0);
    // The object's own inner call, made alone, is wrapped.
    EXPECT_EQ(n->inner(), 41);
    EXPECT_EQ(guardCounts.before[1], 1);
    n->veqFree();
}

using SaferThreads = SaferTest;

TEST_F(SaferThreads, TheSameCallFromAnotherThreadIsWrapped) {
    Node *n = newNode();
    resetGuardCounts();
    nodeOuterHook = innerFromAnotherThread;
    EXPECT_EQ(n->outer(), 42);
    EXPECT_EQ(guardCounts.before[0], 1);
    EXPECT_EQ(guardCounts.before[1], 1);
    EXPECT_EQ(guardCounts.after[1], 1);
    EXPECT_EQ(guardCounts.badDepth, 0);
    n->veqFree();
}

// Eight threads call outer on one shared object and on one of their own:
// every outer call is wrapped once, every inner call it makes runs
// unwrapped, whatever the other threads do to the same object.
TEST_F(SaferThreads, EightThreadsSeeEachOuterCallWrappedOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    Node *shared = newNode();
    std::vector<Node *> own;
    for (int i = 0; i < kThreads; ++i)
        own.push_back(newNode());
    resetGuardCounts();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(shared->outer(), 42);
                EXPECT_EQ(own[i]->outer(), 42);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(guardCounts.before[0], 2 * kThreads * kRounds);
    EXPECT_EQ(guardCounts.after[0], 2 * kThreads * kRounds);
    EXPECT_EQ(guardCounts.before[1], 0);
    EXPECT_EQ(guardCounts.badDepth, 0);
    for (Node *n : own)
        n->veqFree();
    shared->veqFree();
}

} // namespace
