// The class manager: classes found by name and version, classes made at run
// time that join when ready and leave when dropped or destroyed, and the
// cells registered for a class, cleared when it leaves.
#include "capture.h"
#include "dispatchapi.h"
#include "probeapi.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Method tokens taken from class data are called directly by casting them to the procedure type
// that the generated header gives for that method.
template <class Procedure>
Procedure via(veqMToken token) {
    return reinterpret_cast<Procedure>(token);
}

// The id is the address of a writable char pointer into a local copy of the name, so the text
// stays valid for the whole lookup.
VEQAny *find(const char *name, long major, long minor) {
    std::string text = name;
    char *cell = text.data();
    return via<veqTD_VEQClassMgr_veqFindClass>(VEQClassMgrClassData.veqFindClass)(VEQClassMgrObject, &cell, major,
                                                                                  minor);
}

void drop(VEQAny *cls) {
    via<veqTD_VEQClassMgr_veqUnregisterClass>(VEQClassMgrClassData.veqUnregisterClass)(VEQClassMgrObject, cls);
}

void registerCell(VEQAny **cell, VEQAny *cls) {
    via<veqTD_VEQClassMgr_veqRegisterClassReference>(VEQClassMgrClassData.veqRegisterClassReference)(
        VEQClassMgrObject, cell, cls);
}

// A class made at run time; ready, or not yet.
VEQAny *runtimeClass(const char *name, bool ready) {
    VEQFree(veqEnvironmentNew()); // the root classes come with it
    VEQAny *cls = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(VEQClassClassData.classObject);
    VEQAny *parents[] = {VEQObjectClassData.classObject};
    veqClasses sequence = {1, 1, parents};
    // The only parent is VEQObject. The class is found below with version 4.2 asked for, so the
    // version passed here satisfies that request.
    via<veqTD_VEQClass_veqInitMIClass>(VEQClassClassData.veqInitMIClass)(cls, -1, const_cast<char *>(name),
                                                                          &sequence, 0, 1, 0, 4, 2);
    // Until veqClassReady runs, the class stays out of the manager. The next test relies on this.
    if (ready)
        via<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
    return cls;
}

TEST(ClassManager, FindsAReadyClassByItsNameInAVersionItSatisfies) {
    // The cases show the matching rules. A name may be plain, scoped, or start with "::", but a
    // bare scope, a wrong scope or an empty name matches nothing. Round 3.1 answers to 3.0 and 3.1
    // but not to 3.2 or 2.0. Newer 2.3 refuses 0.4, so a minor above the class's fails even when
    // the major is 0.
    VEQAny *round = roundClass(); // Shapes::Round 3.1
    VEQAny *newer = newerClass(2, 3);
    VEQAny *signatures = signaturesClass();
    struct Case {
        const char *id;
        long major, minor;
        VEQAny *found;
    } cases[] = {
        {"Shapes::Round", 0, 0, round},   {"::Shapes::Round", 3, 1, round}, {"Round", 3, 0, round},
        {"Round", 3, 2, nullptr},         {"Round", 2, 0, nullptr},         {"Other::Round", 0, 0, nullptr},
        {"Shapes", 0, 0, nullptr},        {"Newer", 2, 3, newer},           {"::Newer", 0, 4, nullptr},
        {"Signatures", 0, 0, signatures}, {"VEQObject", 0, 0, VEQObjectClassData.classObject},
        {"VEQClassMgr", 1, 1, VEQClassMgrClassData.classObject},
        {"Nothing", 0, 0, nullptr},       {"", 0, 0, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find(c.id, c.major, c.minor), c.found) << c.id << " " << c.major << "." << c.minor;
    // A null id answers null rather than failing.
    EXPECT_EQ(via<veqTD_VEQClassMgr_veqFindClass>(VEQClassMgrClassData.veqFindClass)(VEQClassMgrObject, nullptr, 0, 0),
              nullptr);
}

TEST(ClassManager, ClassesMadeAtRunTimeJoinWhenReadyAndLeaveWhenDropped) {
    VEQAny *cls = runtimeClass("Mgr::Made", false);
    EXPECT_EQ(find("Mgr::Made", 0, 0), nullptr);
    via<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
    EXPECT_EQ(find("Mgr::Made", 4, 2), cls);
    EXPECT_EQ(find("Made", 0, 0), cls);
    // A sister stays out of the registry.
    VEQAny *sister = via<veqTD_VEQClass_veqMakeSister>(VEQClassClassData.veqMakeSister)(cls, const_cast<char *>("sisterClass"));
    ASSERT_NE(sister, nullptr);
    EXPECT_EQ(find("Mgr::MadesisterClass", 0, 0), nullptr);

    // Dropping clears every cell registered for the class, and only those;
    // a cell registered again follows its latest class.
    VEQAny *cell = cls;
    VEQAny *again = cls;
    VEQAny *other = signaturesClass();
    // Registering the same cell twice for one class is allowed, and one drop still clears it.
    registerCell(&cell, cls);
    registerCell(&again, cls);
    registerCell(&again, cls);
    registerCell(&other, other);
    VEQAny *moved = sister;
    // moved is registered for cls, then for the sister. Only the later registration counts, so
    // dropping cls leaves it alone.
    registerCell(&moved, cls);
    registerCell(&moved, sister);
    drop(cls);
    EXPECT_EQ(find("Mgr::Made", 0, 0), nullptr);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(again, nullptr);
    // signaturesClass returns the same class object on each call, so other must still hold it.
    EXPECT_EQ(other, signaturesClass());
    EXPECT_EQ(moved, sister);
    // Dropping the sister is what finally clears moved.
    drop(sister);
    EXPECT_EQ(moved, nullptr);
}

TEST(ClassManager, AClassObjectThatGoesLeavesIt) {
    VEQAny *cls = runtimeClass("Fleeting", true);
    VEQAny *cell = cls;
    registerCell(&cell, cls);
    ASSERT_EQ(find("Fleeting", 0, 0), cls);
    // Freeing the class object unregisters it as a drop would, and clears its cells too.
    via<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree)(cls);
    EXPECT_EQ(find("Fleeting", 0, 0), nullptr);
    EXPECT_EQ(cell, nullptr);
}

using ClassManagerMisuse = KernelCapture;

TEST_F(ClassManagerMisuse, WhatIsNoClassOrNoCellIsReported) {
    VEQAny *signatures = signaturesClass();
    VEQAny *object = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(signatures);
    VEQAny *cell = nullptr;
    // The three misuses are a null cell, a cell for an object that is no class, and dropping that
    // object. Each adds one entry to reported, in this order.
    registerCell(nullptr, signatures);
    registerCell(&cell, object);
    drop(object);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0].code, VEQERROR_BadArgument);
    EXPECT_EQ(reported[1].code, VEQERROR_NotAClass);
    EXPECT_EQ(reported[2].code, VEQERROR_NotAClass);
    // The failed drop left the real class registered.
    EXPECT_EQ(find("Signatures", 0, 0), signatures);
    via<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree)(object);
}

} // namespace
