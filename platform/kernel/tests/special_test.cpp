// Special methods: the walks that control records lay out, replayed as the
// procedures step through them, over a diamond and over random class
// graphs; the direct-init classes of classes made at run time; lookup of
// special procedures; and a class's procedures never inherited from its
// parent.
#include "capture.h"
#include "ctrlwalk.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

struct Node {
    std::string name;
    std::vector<Node *> directInit;
};

using Walk = veqk::ControlWalk<Node>;

// Steps through a walk's records as the procedures do: each takes its own
// info record and mask bytes, then calls the classes whose byte is set,
// each of which must be the class of the next info record. Answers the
// classes in the order their procedures finish, or an error.
struct Replay {
    Replay(const Walk &w, bool r) : walk(w), reverse(r) {}
    const Walk &walk;
    bool reverse;
    size_t info = 0;
    size_t mask = 0;
    std::vector<std::string> finished;
    std::string error;

    void run(const Node *expected) {
        if (info >= walk.visits.size() || walk.visits[info] != expected) {
            error = "the record at " + std::to_string(info) + " is not " + expected->name + "'s";
            return;
        }
        ++info;
        size_t count = expected->directInit.size();
        size_t mine = mask;
        mask += count;
        if (mask > walk.mask.size()) {
            error = "the mask ends early";
            return;
        }
        if (reverse) finished.push_back(expected->name); // a destructor does its part first
        for (size_t j = 0; j < count && error.empty(); ++j) {
            const Node *d = expected->directInit[reverse ? count - 1 - j : j];
            if (walk.mask[mine + j] & 1) run(d);
        }
        if (!reverse) finished.push_back(expected->name);
    }
};

std::vector<std::string> replay(const Walk &walk, const Node *root, bool reverse) {
    Replay r(walk, reverse);
    r.run(root);
    if (r.error.empty() && (r.info != walk.visits.size() || r.mask != walk.mask.size()))
        r.error = "records left over";
    EXPECT_EQ(r.error, "");
    return r.finished;
}

TEST(ControlWalks, ADiamondIsInitialisedOnceAndDestroyedInReverse) {
    Node top{"Top", {}};
    Node left{"Left", {&top}};
    Node right{"Right", {&top}};
    Node bottom{"Bottom", {&left, &right}};

    Walk init = veqk::forwardWalk(&bottom);
    EXPECT_EQ(init.visits, (std::vector<const Node *>{&bottom, &left, &top, &right}));
    EXPECT_EQ(init.mask, (std::vector<unsigned char>{1, 1, 1, 0}));
    EXPECT_EQ(replay(init, &bottom, false), (std::vector<std::string>{"Top", "Left", "Right", "Bottom"}));

    Walk destroy = veqk::reverseWalk(&bottom);
    EXPECT_EQ(destroy.visits, (std::vector<const Node *>{&bottom, &right, &left, &top}));
    EXPECT_EQ(destroy.mask, (std::vector<unsigned char>{1, 1, 0, 1}));
    EXPECT_EQ(replay(destroy, &bottom, true), (std::vector<std::string>{"Bottom", "Right", "Left", "Top"}));
}

TEST(ControlWalks, ANameOfNoClassAndAClassWithoutDirectInitClassesTakeNoRecord) {
    Node base{"Base", {}};
    Node abstract{"Abstract", {}}; // its parents are all abstract
    Node other{"Other", {&base}};
    Node joined{"Joined", {&abstract, nullptr, &other}};

    Walk init = veqk::forwardWalk(&joined);
    EXPECT_EQ(init.mask, (std::vector<unsigned char>{1, 0, 1, 1}));
    EXPECT_EQ(replay(init, &joined, false),
              (std::vector<std::string>{"Abstract", "Base", "Other", "Joined"}));
    EXPECT_EQ(replay(veqk::reverseWalk(&joined), &joined, true),
              (std::vector<std::string>{"Joined", "Other", "Base", "Abstract"}));
}

// Random class graphs (a class's direct-init classes among those built
// before it, in any order): every part is initialised once, after the parts
// of its direct-init classes, and destroyed once, in exactly the reverse order.
TEST(ControlWalks, EveryGraphIsDestroyedInTheReverseOrderOfItsInitialisation) {
    std::mt19937 random(24);
    for (int round = 0; round < 3000; ++round) {
        size_t n = 1 + random() % 10;
        std::vector<Node> nodes(n);
        for (size_t i = 0; i < n; ++i) {
            nodes[i].name = std::to_string(i);
            for (size_t j = 0; j < i; ++j)
                if (random() % 3 == 0) nodes[i].directInit.push_back(&nodes[j]);
            std::shuffle(nodes[i].directInit.begin(), nodes[i].directInit.end(), random);
        }
        const Node *root = &nodes[n - 1];
        std::vector<std::string> initialised = replay(veqk::forwardWalk(root), root, false);
        std::vector<std::string> destroyed = replay(veqk::reverseWalk(root), root, true);
        std::vector<std::string> reversed(initialised.rbegin(), initialised.rend());
        ASSERT_EQ(destroyed, reversed) << "round " << round;
        std::vector<size_t> at(n, SIZE_MAX);
        for (size_t k = 0; k < initialised.size(); ++k) {
            size_t i = std::stoul(initialised[k]);
            ASSERT_EQ(at[i], SIZE_MAX) << "part " << i << " twice, round " << round;
            at[i] = k;
        }
        for (const std::string &name : initialised)
            for (const Node *d : nodes[std::stoul(name)].directInit)
                ASSERT_LT(at[std::stoul(d->name)], at[std::stoul(name)]) << "round " << round;
    }
}

// --- Classes made at run time ------------------------------------------------

template <class Procedure> Procedure via(veqMToken token) {
    return reinterpret_cast<Procedure>(token);
}

struct Id {
    explicit Id(const char *text) : text(const_cast<char *>(text)) {}
    char *text;
    veqId id() { return &text; }
};

VEQAny *runtimeClass(const char *name, std::vector<VEQAny *> parents, long inheritVars) {
    VEQAny *cls = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(VEQClassClassData.classObject);
    veqClasses sequence = {parents.size(), parents.size(), parents.data()};
    via<veqTD_VEQClass_veqInitMIClass>(VEQClassClassData.veqInitMIClass)(
        cls, inheritVars, const_cast<char *>(name), &sequence, 8, 8, 0, 1, 0);
    via<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
    return cls;
}

std::vector<VEQAny *> directInitClasses(VEQAny *cls) {
    veqClasses got =
        via<veqTD_VEQClass__get_veqDirectInitClasses>(VEQClassClassData._get_veqDirectInitClasses)(cls);
    auto *buffer = static_cast<VEQAny **>(static_cast<void *>(got._buffer));
    return std::vector<VEQAny *>(buffer, buffer + got._length);
}

veqMethodPtr lookup(VEQAny *cls, const char *text) {
    Id id(text);
    return via<veqTD_VEQClass_veqLookupMethod>(VEQClassClassData.veqLookupMethod)(cls, id.id());
}

TEST(SpecialMethods, ClassesMadeAtRunTimeInitialiseTheParentsInheritVarsSelects) {
    VEQAny *root = VEQObjectNewClass(VEQObject_MajorVersion, VEQObject_MinorVersion);
    VEQAny *a = runtimeClass("SpA", {root}, -1);
    VEQAny *b = runtimeClass("SpB", {root}, -1);
    EXPECT_EQ(directInitClasses(runtimeClass("SpAll", {a, b}, -1)), (std::vector<VEQAny *>{a, b}));
    EXPECT_EQ(directInitClasses(runtimeClass("SpFirst", {a, b}, 1)), (std::vector<VEQAny *>{a}));
    EXPECT_EQ(directInitClasses(runtimeClass("SpSecond", {a, b}, 2)), (std::vector<VEQAny *>{b}));
    EXPECT_EQ(directInitClasses(runtimeClass("SpNone", {a, b}, 0)), (std::vector<VEQAny *>{}));
    EXPECT_EQ(directInitClasses(root), (std::vector<VEQAny *>{}));
}

using SpecialLookup = KernelCapture;

TEST_F(SpecialLookup, AMissingProcedureIsReportedAndAnsweredWithOneThatDoesNothing) {
    VEQAny *root = VEQObjectNewClass(VEQObject_MajorVersion, VEQObject_MinorVersion);
    auto find = via<veqTD_VEQClass_veqFindSMethodOk>(VEQClassClassData.veqFindSMethodOk);
    Id name("VEQObject::veqGetClassName");
    EXPECT_EQ(find(root, name.id()), lookup(root, "veqGetClassName"));
    EXPECT_TRUE(reported.empty());

    Id missing("VEQObject::veqNoSuchInitializer");
    veqMethodPtr nothing = find(root, missing.id());
    ASSERT_NE(nothing, nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, VEQERROR_NoSuchMethod);
    reinterpret_cast<void (*)(VEQAny *, Environment *, void *, long)>(nothing)(root, nullptr, nullptr, 1);
}

int frontCalls = 0;
veqMethodPtr frontNext = nullptr;

void VEQLINK front(VEQAny *object, veqInitCtrl *ctrl) {
    ++frontCalls;
    reinterpret_cast<veqTD_VEQObject_veqDefaultInit>(frontNext)(object, ctrl);
}

// A procedure put in front of a class's veqDefaultInit stays with that
// class: its subclass starts from the kernel's default again.
TEST(SpecialMethods, AProcedurePutInFrontIsNotInherited) {
    VEQAny *root = VEQObjectNewClass(VEQObject_MajorVersion, VEQObject_MinorVersion);
    VEQAny *parent = runtimeClass("SpFronted", {root}, -1);
    frontNext = lookup(parent, "veqDefaultInit");
    EXPECT_EQ(frontNext, lookup(root, "veqDefaultInit"));
    Id init("veqDefaultInit");
    via<veqTD_VEQClass_veqOverrideSMethod>(VEQClassClassData.veqOverrideSMethod)(
        parent, init.id(), reinterpret_cast<veqMethodPtr>(front));
    VEQAny *child = runtimeClass("SpFrontedChild", {parent}, -1);
    EXPECT_EQ(lookup(child, "veqDefaultInit"), lookup(root, "veqDefaultInit"));

    auto make = via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew);
    auto release = via<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree);
    frontCalls = 0;
    release(make(parent));
    EXPECT_EQ(frontCalls, 1);
    release(make(child));
    EXPECT_EQ(frontCalls, 1);
}

} // namespace
