// The object model through the probe classes (probe.idl, made and called by
// probe.c through the bindings) and through classes made at run time:
// creation and the registry of live objects, class queries, lookup by id,
// resolution without thunks, versions, metaclasses and racing builds.
#include "capture.h"
#include "probeapi.h"

#include <cstring>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each helper casts a token from a class data record to its veqTD_ procedure type and calls it
// directly, so the typedef chosen must match the method's parameters exactly or the call passes
// the wrong arguments.
template <class Procedure>
Procedure via(veqMToken token) {
    return reinterpret_cast<Procedure>(token);
}

// Releases any object through the root class's veqFree token. The tests expect the object to have
// left the registry afterwards and its class's deallocator to have run once.
void freeObject(VEQAny *object) {
    via<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree)(object);
}

// An id over a text the test keeps.
struct Id {
    // The kernel is handed the address of the text field, not the text itself, so an Id must
    // outlive every call that uses its id().
    explicit Id(const char *text) : text(const_cast<char *>(text)) {}
    char *text;
    // Pointer to the char pointer: dereferencing it gives the text. It is valid only while this Id
    // exists, which is why each helper keeps its Id on the stack for the length of the call.
    veqId id() { return &text; }
};

boolean isA(VEQAny *object, VEQAny *cls) {
    return via<veqTD_VEQObject_veqIsA>(VEQObjectClassData.veqIsA)(object, cls);
}

boolean respondsTo(VEQAny *object, const char *text) {
    Id id(text);
    return via<veqTD_VEQObject_veqRespondsTo>(VEQObjectClassData.veqRespondsTo)(object, id.id());
}

long numMethods(VEQAny *cls) {
    return via<veqTD_VEQClass_veqGetNumMethods>(VEQClassClassData.veqGetNumMethods)(cls);
}

// Answers the procedure found for a plain or qualified name, or null when none is found.
veqMethodPtr lookup(VEQAny *cls, const char *text) {
    Id id(text);
    return via<veqTD_VEQClass_veqLookupMethod>(VEQClassClassData.veqLookupMethod)(cls, id.id());
}

TEST(Objects, TheRegistryKnowsLiveObjectsOnly) {
    // The counters are read before anything is made, so later checks compare differences and stay
    // correct whatever earlier tests allocated.
    int allocations = probeAllocations;
    int deallocations = probeDeallocations;
    VEQAny *p = probeNew();
    ASSERT_NE(p, nullptr);
    VEQAny *d = deepNew();
    long local = 0;
    EXPECT_TRUE(veqIsObj(p));
    EXPECT_TRUE(veqIsObj(d));
    EXPECT_TRUE(veqIsObj(probeClass(0, 0))); // class objects are objects
    // Only an object's own address counts. One word past it, inside the same storage, must not be
    // taken for an object.
    EXPECT_FALSE(veqIsObj(reinterpret_cast<char *>(p) + sizeof(void *)));
    EXPECT_FALSE(veqIsObj(&local));
    EXPECT_FALSE(veqIsObj(nullptr));
    // Probe's allocator makes the storage of its subclasses too.
    EXPECT_EQ(probeAllocations, allocations + 2);

    // A volatile copy keeps the freed address as a plain value for the check after the frees.
    // veqIsObj must answer false without reading the released storage.
    void *volatile gone = p;
    freeObject(p);
    freeObject(d);
    EXPECT_FALSE(veqIsObj(gone)); // never read: ASan sees no use after free
    EXPECT_EQ(probeDeallocations, deallocations + 2);
}

TEST(Objects, StorageOfTheCallersIsRenewed) {
    VEQAny *cls = probeClass(0, 0);
    // Renew must build the object at the caller's address. The storage is first filled with 0xee,
    // so a zero in Probe's data shows that renew cleared it. probeGet(object, 4) answering 4 then
    // confirms that the running total started at zero.
    auto renew = via<veqTD_VEQClass_veqRenew>(VEQClassClassData.veqRenew);
    // Storage that Probe's deallocator can release.
    void *storage = VEQMalloc(256);
    std::memset(storage, 0xee, 256);
    VEQAny *object = renew(cls, storage);
    ASSERT_EQ(object, storage);
    EXPECT_TRUE(veqIsObj(object));
    EXPECT_EQ(*static_cast<long *>(probeData(object)), 0); // zeroed
    EXPECT_EQ(probeGet(object, 4), 4);
    freeObject(object);
    EXPECT_FALSE(veqIsObj(storage));
}

// Global because the release hook is a plain function with no context argument. It holds the
// addresses the hook heard of.
std::vector<void *> released;
// -1 means the hook has not run.
int deallocationsAtRelease = -1;

// At hook time the object must already be out of the registry. The deallocation count saved here
// is compared with the count from before the free, which shows the deallocator had not yet run.
void VEQLINK noteRelease(void *object) {
    released.push_back(object);
    EXPECT_FALSE(veqIsObj(object));
    deallocationsAtRelease = probeDeallocations;
}

// The release hook hears of an object once it has left the registry and
// before its class's deallocator takes the storage back.
TEST(Objects, TheReleaseHookHearsOfAReleaseBeforeTheStorageGoesBack) {
    VEQAny *p = probeNew();
    ASSERT_NE(p, nullptr);
    void *address = p;
    int deallocations = probeDeallocations;
    // The setter answers the hook it replaces. Putting that hook back both confirms that
    // noteRelease was the installed one and keeps later tests unaffected.
    veqReleaseHook *before = veqSetReleaseHook(noteRelease);
    freeObject(p);
    EXPECT_EQ(veqSetReleaseHook(before), noteRelease);
    EXPECT_EQ(released, std::vector<void *>{address});
    EXPECT_EQ(deallocationsAtRelease, deallocations);
    EXPECT_EQ(probeDeallocations, deallocations + 1);
}

// Deep's parent is Probe, whose ancestry reaches VEQObject. isA follows the whole ancestry,
// instanceOf accepts only the exact class, and descended counts a class as descended from itself.
TEST(Classes, AnswerIsAInstanceOfRespondsToAndDescent) {
    VEQAny *probe = probeClass(0, 0);
    VEQAny *deep = deepClass();
    VEQAny *d = deepNew();
    auto instanceOf = via<veqTD_VEQObject_veqIsInstanceOf>(VEQObjectClassData.veqIsInstanceOf);
    auto descended = via<veqTD_VEQClass_veqDescendedFrom>(VEQClassClassData.veqDescendedFrom);
    auto classOf = via<veqTD_VEQObject_veqGetClass>(VEQObjectClassData.veqGetClass);

    EXPECT_EQ(classOf(d), deep);
    EXPECT_TRUE(isA(d, probe));
    EXPECT_TRUE(isA(d, VEQObjectClassData.classObject));
    EXPECT_FALSE(isA(d, racerClass()));
    EXPECT_TRUE(instanceOf(d, deep));
    EXPECT_FALSE(instanceOf(d, probe));
    EXPECT_TRUE(descended(deep, probe));
    EXPECT_FALSE(descended(probe, deep));
    EXPECT_TRUE(descended(probe, probe));
    EXPECT_TRUE(isA(probe, VEQClassClassData.classObject)); // a class object is a VEQClass

    // A name may be plain, qualified by a class that introduces or overrides it, or absolute with
    // a leading "::". A qualifier naming an unrelated class, or a class above the introducer,
    // fails: Probe::deeper fails because deeper belongs to Deep. The empty name fails too.
    struct Case {
        const char *id;
        bool responds;
    } cases[] = {
        {"get", true},          {"Probe::get", true},       {"::Probe::get", true},
        {"Deep::get", true},    {"deeper", true},           {"VEQObject::veqInit", true},
        {"Racer::get", false},  {"VEQObject::get", false},  {"nothing", false},
        {"Probe::deeper", false}, {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(respondsTo(d, c.id), c.responds) << c.id;
    freeObject(d);
}

TEST(Classes, CountTheirMethodsAndNameTheirParentsAndDescriptors) {
    VEQAny *deep = deepClass();
    VEQAny *object = VEQObjectClassData.classObject;
    long rootMethods = numMethods(object);
    // The counts include only introduced methods. Probe adds get, wide and twin (root + 3), and
    // Deep adds deeper (root + 4). Deep overriding get adds nothing.
    EXPECT_EQ(numMethods(probeClass(0, 0)), rootMethods + 3);
    EXPECT_EQ(numMethods(deep), rootMethods + 4);
    EXPECT_STREQ(via<veqTD_VEQClass_veqGetName>(VEQClassClassData.veqGetName)(deep), "Deep");

    auto parentsOf = via<veqTD_VEQClass_veqGetParents>(VEQClassClassData.veqGetParents);
    // The parent list comes in a buffer the caller frees with VEQFree. The root answers length
    // zero and a null buffer, so nothing needs freeing.
    veqClasses parents = parentsOf(deep);
    ASSERT_EQ(parents._length, 1u);
    EXPECT_EQ(parents._buffer[0], probeClass(0, 0));
    VEQFree(parents._buffer);
    veqClasses none = parentsOf(object);
    EXPECT_EQ(none._length, 0u);
    EXPECT_EQ(none._buffer, nullptr);

    Id get("get");
    // Even when asked on Deep, the descriptor names the introducing class with an absolute
    // qualifier. The caller frees it.
    veqId descriptor = via<veqTD_VEQClass_veqGetMethodDescriptor>(VEQClassClassData.veqGetMethodDescriptor)(deep, get.id());
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(*descriptor, "::Probe::get");
    VEQFree(descriptor);
    // An override keeps the introducer's token, so Deep's token for get is Probe's.
    EXPECT_EQ(via<veqTD_VEQClass_veqGetMethodToken>(VEQClassClassData.veqGetMethodToken)(deep, get.id()),
              probeGetToken());

    EXPECT_EQ(lookup(deep, "get"), deepGetProcedure());
    EXPECT_EQ(lookup(probeClass(0, 0), "Probe::get"), probeGetProcedure());
    EXPECT_EQ(lookup(deep, "missing"), nullptr);
}

// Parent numbers start at one: Deep has a single parent, so 1 resolves through Probe's table while
// 0 and 2 give null. A parent call resolved with Deep as the caller answers Probe's procedure, and
// a null object or token answers null.
TEST(Resolution, TokensAndDataTokensResolveWithoutThunks) {
    VEQAny *p = probeNew();
    VEQAny *d = deepNew();
    veqMToken get = probeGetToken();
    EXPECT_EQ(veqResolve(p, get), probeGetProcedure());
    EXPECT_EQ(veqResolve(d, get), deepGetProcedure());
    EXPECT_EQ(veqClassResolve(deepClass(), get), deepGetProcedure());
    EXPECT_EQ(veqParentNumResolve(deepDetails(), 1, get), probeGetProcedure());
    EXPECT_EQ(veqParentNumResolve(deepDetails(), 2, get), nullptr);
    EXPECT_EQ(veqParentNumResolve(deepDetails(), 0, get), nullptr);
    EXPECT_EQ(veqPCallResolve(d, deepClass(), get), probeGetProcedure());
    EXPECT_EQ(veqResolve(p, nullptr), nullptr);
    EXPECT_EQ(veqResolve(nullptr, get), nullptr);

    // The thunk and the resolver find the same part; the subclass's own part
    // lies beyond its parent's.
    EXPECT_EQ(veqDataResolve(d, probeDataToken()), probeData(d));
    EXPECT_GT(deepData(d), probeData(d));
    EXPECT_EQ(veqDataResolve(p, nullptr), nullptr);

    // Calls through the thunks: an override and its parent call, a struct
    // that comes back through memory, one that comes back in registers.
    EXPECT_EQ(probeGet(p, 5), 5);
    // deep_get scales n by 100 and passes it to Probe's get. The total starts at zero, so the
    // answer is 0 + 100 = 100.
    EXPECT_EQ(probeGet(d, 1), 100);
    long big[3];
    probeBig(d, 7, big);
    EXPECT_EQ(big[0], 7);
    // wide fills the three members with n, n + 1 and n + 2, so 7 gives 7 and 9 at the ends.
    EXPECT_EQ(big[2], 9);
    double pair[2];
    probePair(p, 1.5, 2.5f, pair);
    EXPECT_EQ(pair[0], 1.5);
    // y goes in as a float and comes back widened. 2.5 is exact in a float, so it compares equal.
    EXPECT_EQ(pair[1], 2.5);
    freeObject(p);
    freeObject(d);
}

using Building = KernelCapture;

TEST_F(Building, AVersionTheClassDoesNotSatisfyIsReportedAndTheClassStays) {
    struct Case {
        long major;
        long minor;
        bool satisfied;
    } cases[] = {{2, 4, false}, {2, 3, true}, {0, 0, true}, {2, 0, true}, {1, 0, false}, {0, 4, false}, {3, 0, false}};
    for (const Case &c : cases) {
        // The fixture keeps every report made during the test, so the list is cleared before each
        // case.
        reported.clear();
        VEQAny *cls = newerClass(c.major, c.minor);
        EXPECT_EQ(cls != nullptr, c.satisfied) << c.major << "." << c.minor;
        if (c.satisfied) {
            EXPECT_TRUE(reported.empty());
        } else {
            ASSERT_EQ(reported.size(), 1u) << c.major << "." << c.minor;
            EXPECT_EQ(reported[0].code, VEQERROR_ClassVersion);
        }
    }
    // The failed requests leave the class in place. A satisfiable request still answers it, and
    // its own version check passes 2.1 but refuses 2.9.
    VEQAny *newer = newerClass(2, 3);
    auto check = via<veqTD_VEQClass_veqCheckVersion>(VEQClassClassData.veqCheckVersion);
    EXPECT_TRUE(check(newer, 2, 1));
    EXPECT_FALSE(check(newer, 2, 9));
}

TEST_F(Building, ParentsWhoseMetaclassesAreApartAreReported) {
    EXPECT_EQ(clashClass(), nullptr);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().code, VEQERROR_MetaclassConflict);
}

using BuildingThreads = Building;

TEST_F(BuildingThreads, EightThreadsAskingForOneClassGetOneClassObject) {
    constexpr int kThreads = 8;
    // The latch holds every thread until all eight have arrived, so the racerClass calls overlap
    // as closely as possible. Each thread writes only its own slot of got.
    std::latch start(kThreads);
    std::vector<VEQAny *> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = racerClass();
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_NE(got[0], nullptr);
    for (VEQAny *cls : got)
        EXPECT_EQ(cls, got[0]);
}

// Classes made at run time, as metaclasses make them: two that introduce a
// method of the same name, and one under both.
long VEQLINK fromA(VEQAny *) { return 1; }
long VEQLINK fromB(VEQAny *) { return 2; }

// Builds a class object through VEQClass's veqNew, initialises it with the name and parents, adds
// the optional method, and only then calls veqClassReady. The parent sequence borrows the vector's
// storage, which lives until the function returns.
VEQAny *runtimeClass(const char *name, std::vector<VEQAny *> parents, const char *method, long (*procedure)(VEQAny *)) {
    VEQAny *cls = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(VEQClassClassData.classObject);
    veqClasses sequence = {parents.size(), parents.size(), parents.data()};
    via<veqTD_VEQClass_veqInitMIClass>(VEQClassClassData.veqInitMIClass)(cls, -1, const_cast<char *>(name), &sequence,
                                                                          0, 1, 1, 1, 0);
    if (method != nullptr) {
        Id id(method);
        via<veqTD_VEQClass_veqAddStaticMethod>(VEQClassClassData.veqAddStaticMethod)(
            cls, id.id(), nullptr, reinterpret_cast<veqMethodPtr>(procedure), nullptr, nullptr);
    }
    via<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
    return cls;
}

TEST(RuntimeClasses, AQualifierPicksAmongMethodsOfOneName) {
    VEQAny *root = VEQObjectNewClass(VEQObject_MajorVersion, VEQObject_MinorVersion);
    ASSERT_NE(root, nullptr);
    VEQAny *a = runtimeClass("Mod::RtA", {root}, "dup", fromA);
    VEQAny *b = runtimeClass("RtB", {root}, "dup", fromB);
    VEQAny *c = runtimeClass("RtC", {a, b}, nullptr, nullptr);
    // A and B each introduce their own dup, so C holds two methods of that name.
    EXPECT_EQ(numMethods(c), numMethods(root) + 2);

    struct Case {
        const char *id;
        long (*procedure)(VEQAny *);
    } cases[] = {{"dup", fromA},     {"RtA::dup", fromA}, {"Mod::RtA::dup", fromA}, {"::Mod::RtA::dup", fromA},
                 {"RtB::dup", fromB}, {"::RtB::dup", fromB}, {"RtC::dup", fromA},    {"Other::dup", nullptr}};
    // Twice: a class remembers what its last plain lookup found, which must
    // not answer a qualified one, nor a plain one after a qualified one.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case &k : cases)
            EXPECT_EQ(lookup(c, k.id), reinterpret_cast<veqMethodPtr>(k.procedure)) << k.id << ", pass " << pass;

    // Each token calls its own introducer's method in objects of the class
    // under both.
    Id dup("dup");
    auto tokenOf = via<veqTD_VEQClass_veqGetMethodToken>(VEQClassClassData.veqGetMethodToken);
    // Tokens for the same name differ by introducer. Called on an instance of C, each token
    // reaches its own introducer's procedure, answering 1 and 2.
    veqMToken tokenA = tokenOf(a, dup.id());
    veqMToken tokenB = tokenOf(b, dup.id());
    VEQAny *object = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(c);
    EXPECT_EQ(reinterpret_cast<long (*)(VEQAny *)>(tokenA)(object), 1);
    EXPECT_EQ(reinterpret_cast<long (*)(VEQAny *)>(tokenB)(object), 2);
    freeObject(object);
}

} // namespace
