// The cooperative framework through real classes: classes of a test
// metaclass derived from VEQMCooperative, made at run time so that each
// case starts from a class of its own, with procedures put in front of
// Thing's methods; a metaclass that claims calls while it initialises its
// classes; classes built by VEQMRedispatched; the errors in the log.
#include "coop.xh"

#include "capture.h"
#include "metaapi.h"
#include "metalog.h"
#include "metaseam.h"
#include "vequthrd.h"

#include <cstring>
#include <string>

namespace {

char *gValueText = const_cast<char *>("value");
char *gOtherText = const_cast<char *>("other");
char *gLabelText = const_cast<char *>("label");
char *gMissingText = const_cast<char *>("nosuch");
char *gDispatchText = const_cast<char *>("veqDispatch");
char *gTwiceText = const_cast<char *>("twice");
const veqId kValue = &gValueText;
const veqId kOther = &gOtherText;
const veqId kLabel = &gLabelText;
const veqId kMissing = &gMissingText;
const veqId kDispatch = &gDispatchText;
const veqId kTwice = &gTwiceText;

using LongProc = long(VEQLINK *)(Thing *, long);
using DispatchProc = boolean(VEQLINK *)(VEQObject *, veqToken *, veqId, va_list);

// What the procedures put in front ran, and the cells they continue from.
std::string gRan;
veqMethodPtr *gCellA = nullptr;
veqMethodPtr *gCellB = nullptr;

long callNext(veqMethodPtr *cell, Thing *self, long x) {
    return reinterpret_cast<LongProc>(*cell)(self, x);
}

long VEQLINK coopA(Thing *self, long x) {
    gRan += "A;";
    return callNext(gCellA, self, x) + 1;
}

long VEQLINK coopB(Thing *self, long x) {
    gRan += "B;";
    return callNext(gCellB, self, x) + 100;
}

// Stands for a method without calling on.
long VEQLINK negate(Thing *, long x) {
    gRan += "N;";
    return -x;
}

long VEQLINK seven(Thing *, long) {
    gRan += "7;";
    return 7;
}

veqMethodPtr proc(auto *procedure) {
    return reinterpret_cast<veqMethodPtr>(procedure);
}

class CoopTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        gRan.clear();
        gCellA = gCellB = nullptr;
        veqras_clear();
    }
    void TearDown() override {
        for (VEQObject *o : objects_)
            o->veqFree();
        for (VEQClass *c : classes_)
            c->veqFree();
        KernelCapture::TearDown();
    }

    // A subclass of Thing made of the test metaclass at run time, not yet
    // ready: its requests are carried out by ready().
    M_Coop *thingClass(const char *name) {
        auto *cls = static_cast<M_Coop *>(M_CoopNewClass(M_Coop_MajorVersion, M_Coop_MinorVersion)->veqNew());
        VEQClass *parents[] = {ThingNewClass(Thing_MajorVersion, Thing_MinorVersion)};
        veqClasses sequence = {1, 1, parents};
        cls->veqInitMIClass(-1, const_cast<char *>(name), &sequence, 0, 1, 0, 0, 0);
        classes_.push_back(cls);
        return cls;
    }
    Thing *thing(VEQClass *cls) {
        auto *t = static_cast<Thing *>(cls->veqNew());
        objects_.insert(objects_.begin(), t);
        return t;
    }

  private:
    std::vector<VEQClass *> classes_;
    std::vector<VEQObject *> objects_;
};

veqMethodPtr thingProcedure(veqId id) {
    return ThingNewClass(Thing_MajorVersion, Thing_MinorVersion)->veqLookupMethod(id);
}

boolean dispatchThrough(veqMethodPtr procedure, VEQObject *object, veqToken *result, veqId id, ...) {
    va_list ap;
    va_start(ap, id);
    boolean answer = reinterpret_cast<DispatchProc>(procedure)(object, result, id, ap);
    va_end(ap);
    return answer;
}

TEST_F(CoopTest, ProceduresRunNewestFirstAndEndInTheImplementation) {
    M_Coop *cls = thingClass("NewestFirst");
    gCellA = cls->veqmAddCooperativeMethod(kValue, proc(coopA));
    gCellB = cls->veqmAddCooperativeMethod(kValue, proc(coopB));
    cls->veqClassReady();
    ASSERT_NE(gCellA, nullptr);
    ASSERT_NE(gCellB, nullptr);
    EXPECT_EQ(*gCellA, thingProcedure(kValue));
    EXPECT_EQ(*gCellB, proc(coopA));
    EXPECT_EQ(cls->veqLookupMethod(kValue), proc(coopB));
    EXPECT_EQ(thing(cls)->value(3), 131);
    EXPECT_EQ(gRan, "B;A;");

    // Added again: the same cells, nothing appended.
    EXPECT_EQ(cls->veqmAddCooperativeMethod(kValue, proc(coopA)), gCellA);
    EXPECT_EQ(cls->veqmAddCooperativeMethod(kValue, proc(coopB)), gCellB);
    gRan.clear();
    EXPECT_EQ(thing(cls)->value(3), 131);
    EXPECT_EQ(gRan, "B;A;");
    EXPECT_EQ(cls->veqLookupMethod(kValue), proc(coopB));
}

// A procedure that stands for one method and is added for another gets
// that method's cell, and is installed there: it is no re-add.
TEST_F(CoopTest, OneProcedureForTwoMethodsRunsInBoth) {
    M_Coop *cls = thingClass("TwoMethods");
    gCellA = cls->veqmAddCooperativeMethod(kOther, proc(coopA));
    veqMethodPtr *valueEnd = cls->veqmAddCooperativeMethod(kValue, proc(negate));
    veqMethodPtr *otherEnd = cls->veqmAddCooperativeMethod(kOther, proc(negate));
    cls->veqClassReady();
    ASSERT_NE(valueEnd, nullptr);
    ASSERT_NE(otherEnd, nullptr);
    EXPECT_EQ(*valueEnd, thingProcedure(kValue));
    EXPECT_EQ(*otherEnd, proc(coopA));
    Thing *t = thing(cls);
    EXPECT_EQ(t->value(4), -4);
    EXPECT_EQ(t->other(5), -5);
    EXPECT_EQ(gRan, "N;N;");
    EXPECT_EQ(cls->veqmAddCooperativeMethod(kValue, proc(negate)), valueEnd);
    EXPECT_EQ(cls->veqmAddCooperativeMethod(kOther, proc(negate)), otherEnd);
}

TEST_F(CoopTest, AnOrdinaryOverrideChangesOnlyTheEndOfTheChain) {
    M_Coop *cls = thingClass("Overridden");
    gCellA = cls->veqmAddCooperativeMethod(kValue, proc(coopA));
    cls->veqClassReady();
    cls->veqOverrideSMethod(kValue, proc(seven));
    EXPECT_EQ(cls->veqLookupMethod(kValue), proc(coopA));
    EXPECT_EQ(cls->veqmGetTerminalMethod(kValue), proc(seven));
    EXPECT_EQ(thing(cls)->value(3), 8);
    EXPECT_EQ(gRan, "A;7;");
    // A method without procedures in front takes the override itself.
    cls->veqOverrideSMethod(kOther, proc(seven));
    EXPECT_EQ(cls->veqLookupMethod(kOther), proc(seven));
}

TEST_F(CoopTest, TerminalMethods) {
    M_Coop *cls = thingClass("Terminals");
    cls->veqClassReady();
    Thing *t = thing(cls);
    // veqDispatch without procedures in front: the terminal dispatch
    // procedure, which applies the class's method data.
    veqMethodPtr dispatch = cls->veqmGetTerminalMethod(kDispatch);
    ASSERT_NE(dispatch, nullptr);
    veqToken result = nullptr;
    EXPECT_TRUE(dispatchThrough(dispatch, t, &result, kValue, t, 4L));
    EXPECT_EQ(reinterpret_cast<long>(result), 40);
    EXPECT_FALSE(dispatchThrough(dispatch, t, &result, kMissing, t));
    // Another method without entries, in a class that is not sistered.
    EXPECT_EQ(cls->veqmGetTerminalMethod(kValue), nullptr);
    cls->veqmAddCooperativeMethod(kValue, proc(negate));
    EXPECT_EQ(cls->veqmGetTerminalMethod(kValue), thingProcedure(kValue));
}

TEST_F(CoopTest, FirstCallRequests) {
    M_Coop *cls = thingClass("Requests");
    veqMethodPtr *valueCell = nullptr, *otherCell = nullptr, *refused = nullptr;
    // Two requests of one batch are both granted.
    EXPECT_TRUE(cls->veqmRequestFirstCooperativeMethodCall(kValue, proc(coopA), &valueCell));
    EXPECT_TRUE(cls->veqmRequestFirstCooperativeMethodCall(kOther, proc(coopB), &otherCell));
    EXPECT_EQ(valueCell, nullptr);
    EXPECT_TRUE(cls->veqmSatisfyRequests());
    ASSERT_NE(valueCell, nullptr);
    ASSERT_NE(otherCell, nullptr);
    // A method granted already is refused at once.
    EXPECT_FALSE(cls->veqmRequestFirstCooperativeMethodCall(kValue, proc(negate), &refused));
    EXPECT_EQ(refused, nullptr);
    // The cells are filled when the class becomes ready.
    EXPECT_EQ(*valueCell, nullptr);
    cls->veqClassReady();
    EXPECT_EQ(*valueCell, thingProcedure(kValue));
    EXPECT_EQ(*otherCell, thingProcedure(kOther));
    gCellA = valueCell;
    gCellB = otherCell;
    Thing *t = thing(cls);
    EXPECT_EQ(t->value(2), 21);
    EXPECT_EQ(t->other(2), 103);
    EXPECT_EQ(gRan, "A;B;");

    // A batch with a conflict is dropped whole: its other request too.
    veqMethodPtr *labelCell = nullptr, *again = nullptr;
    EXPECT_TRUE(cls->veqmRequestFirstCooperativeMethodCall(kLabel, proc(negate), &labelCell));
    ASSERT_TRUE(vequm::pendUnchecked(cls, kValue, proc(negate), &again));
    EXPECT_FALSE(cls->veqmSatisfyRequests());
    EXPECT_EQ(labelCell, nullptr);
    EXPECT_EQ(again, nullptr);
    EXPECT_TRUE(cls->veqmSatisfyRequests()); // nothing pending any more
    EXPECT_EQ(labelCell, nullptr);
    EXPECT_TRUE(cls->veqmRequestFirstCooperativeMethodCall(kLabel, proc(negate), &labelCell));
    EXPECT_TRUE(cls->veqmSatisfyRequests());
    EXPECT_NE(labelCell, nullptr);
}

TEST_F(CoopTest, AMethodTheClassLacksGetsNoNextAndNoInstallation) {
    M_Coop *cls = thingClass("Lacking");
    veqMethodPtr *cell = cls->veqmAddCooperativeMethod(kMissing, proc(negate));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, nullptr);
    EXPECT_EQ(cls->veqmAddCooperativeMethod(kMissing, proc(negate)), cell);
    EXPECT_FALSE(cls->veqSupportsMethod(kMissing));
    EXPECT_TRUE(reported.empty());
}

TEST_F(CoopTest, AnOverrideMetByAStubWithoutASisterIsReportedAndChangesNothing) {
    M_Coop *cls = thingClass("StubbedByHand");
    cls->veqClassReady();
    cls->veqOverrideMtab();
    veqMethodPtr stub = cls->veqGetRdStub(kValue);
    ASSERT_EQ(cls->veqLookupMethod(kValue), stub);
    cls->veqOverrideSMethod(kValue, proc(seven));
    EXPECT_EQ(cls->veqLookupMethod(kValue), stub);
    EXPECT_EQ(reported, (std::vector<Reported>{{60139, "veqmeta"}}));
    expectMetaError(VEQMCooperative_VEQMERROR_RdStubInSister, "VEQMERROR_RdStubInSister", "veqm.coop", "veqmeta",
                    "StubbedByHand");
}

// M_Claim asks for the first call of label and puts a procedure in front of
// other while it initialises Claimed; Thing, of M_Coop, is left as it is.
TEST_F(CoopTest, AMetaclassClaimsCallsWhileItInitialisesItsClasses) {
    coopNotes[0] = '\0';
    auto *c = static_cast<Claimed *>(thing(ClaimedNewClass(Claimed_MajorVersion, Claimed_MinorVersion)));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->label(), "claimed");
    EXPECT_EQ(c->other(4), 6);
    EXPECT_STREQ(coopNotes, "claim label;claim other;");
    coopNotes[0] = '\0';
    Thing *t = thing(_Thing);
    EXPECT_STREQ(t->label(), "thing");
    EXPECT_EQ(t->other(4), 5);
    EXPECT_STREQ(coopNotes, "");
}

// Plain is built by VEQMRedispatched: every method but veqDispatch is its
// redispatch stub, and its method data comes from its sister.
TEST_F(CoopTest, RedispatchedClassesAnswerFromTheirSisters) {
    VEQClass *cls = PlainSubNewClass(PlainSub_MajorVersion, PlainSub_MinorVersion);
    auto *p = static_cast<PlainSub *>(cls->veqNew());
    EXPECT_EQ(p->twice(4), 9);
    EXPECT_STREQ(p->word(), "plain");
    EXPECT_STREQ(p->veqGetClassName(), "PlainSub");
    char *texts[] = {gTwiceText, const_cast<char *>("word"), const_cast<char *>("veqGetClassName"),
                     const_cast<char *>("veqDefaultInit"), const_cast<char *>("veqDestruct")};
    for (char *&text : texts)
        EXPECT_EQ(cls->veqLookupMethod(&text), cls->veqGetRdStub(&text)) << text;
    EXPECT_NE(cls->veqLookupMethod(kDispatch), nullptr);

    auto *sistered = static_cast<VEQMCooperativeSistered *>(cls);
    VEQClass *sister = sistered->_get_veqSisterClass();
    ASSERT_NE(sister, nullptr);
    EXPECT_STREQ(sister->veqGetName(), "PlainSubsisterClass");
    EXPECT_TRUE(sister->veqIsExcluded());
    EXPECT_FALSE(cls->veqIsExcluded());
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    ASSERT_TRUE(cls->veqGetMethodData(kTwice, &md));
    EXPECT_EQ(md.method, sister->veqLookupMethod(kTwice));
    EXPECT_NE(md.method, cls->veqGetRdStub(kTwice));
    EXPECT_EQ(md.mToken, cls->veqGetMethodToken(kTwice));
    // The chain of a method without procedures in front ends in the sister.
    EXPECT_EQ(static_cast<VEQMCooperative *>(cls)->veqmGetTerminalMethod(kTwice), md.method);
    p->veqFree();
    EXPECT_TRUE(reported.empty());
}

// A class of a redispatched metaclass may override veqDispatch itself:
// every call arrives there, and no stub takes its place.
TEST_F(CoopTest, ARedispatchedClassMayOverrideDispatch) {
    VEQClass *cls = RelayNewClass(Relay_MajorVersion, Relay_MinorVersion);
    auto *r = static_cast<Relay *>(cls->veqNew());
    long before = coopRelayed;
    EXPECT_EQ(r->twice(5), 10);
    EXPECT_STREQ(r->word(), "plain");
    EXPECT_EQ(coopRelayed - before, 2);
    r->veqFree();
    EXPECT_TRUE(reported.empty());
}

// A sister's cell is registered with the class manager: dropping the
// sister clears it.
TEST_F(CoopTest, TheClassManagerClearsADroppedSister) {
    auto *cls = static_cast<VEQMRedispatched *>(_VEQMRedispatched->veqNew());
    VEQClass *parents[] = {PlainNewClass(Plain_MajorVersion, Plain_MinorVersion)};
    veqClasses sequence = {1, 1, parents};
    cls->veqInitMIClass(-1, const_cast<char *>("Dropped"), &sequence, 0, 1, 0, 0, 0);
    VEQClass *sister = cls->_get_veqSisterClass();
    ASSERT_NE(sister, nullptr);
    EXPECT_STREQ(sister->veqGetName(), "DroppedsisterClass");
    static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqUnregisterClass(sister);
    EXPECT_EQ(cls->_get_veqSisterClass(), nullptr);
    EXPECT_TRUE(reported.empty());
}

// A metaclass whose method-data calls are claimed before VEQMMetaRedispatched
// initialises it: the conflict is reported under the name it was given.
TEST_F(CoopTest, RefusedMethodDataRequestsAreReported) {
    static char *methodData = const_cast<char *>("VEQClass::veqGetMethodData");
    auto *metaclass = static_cast<VEQMMetaRedispatched *>(_VEQMMetaRedispatched->veqNew());
    veqMethodPtr *cell = nullptr;
    ASSERT_TRUE(metaclass->veqmRequestFirstCooperativeMethodCall(&methodData, proc(negate), &cell));
    ASSERT_TRUE(metaclass->veqmSatisfyRequests());
    VEQClass *parents[] = {_VEQMCooperative};
    veqClasses sequence = {1, 1, parents};
    VEQ_TraceLevel = 1;
    metaclass->veqInitMIClass(-1, const_cast<char *>("Preempted"), &sequence, 0, 1, 0, 0, 0);
    VEQ_TraceLevel = 0;
    EXPECT_NE(printed.find("In VEQMMetaRedispatched:VEQMMetaRedispatchedveqInitMIClass \n"), std::string::npos);
    EXPECT_EQ(reported, (std::vector<Reported>{{60149, "veqmeta"}}));
    expectMetaError(VEQMMetaRedispatched_VEQMERROR_MetaclassConflict, "VEQMERROR_MetaclassConflict", "veqm.coop",
                    "veqmeta", "Preempted");
    metaclass->veqFree();
}

TEST_F(CoopTest, TraceLinesNameTheFrameworksMethods) {
    M_Coop *cls = thingClass("Traced");
    VEQ_TraceLevel = 1;
    cls->veqmAddCooperativeMethod(kValue, proc(negate));
    cls->veqClassReady();
    VEQ_TraceLevel = 0;
    EXPECT_NE(printed.find("\"veqmeta\": "), std::string::npos) << printed;
    for (const char *line : {"In VEQMCooperative:VEQMCooperativeveqmAddCooperativeMethod \n",
                             "In VEQMCooperative:VEQMCooperativeveqClassReady \n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
}

} // namespace
