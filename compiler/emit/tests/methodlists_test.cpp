// The shared method lists and predicates of the emitters, in process over
// classes made by hand.
#include "methodlists.h"
#include "support.h"

#include <string>
#include <vector>

namespace {

using emittest::iface;
using emittest::newMethod;
using emittest::overrideOf;

class MethodLists : public emittest::Compile {
protected:
    // Entry names in list order.
    static std::vector<std::string> names(Mlist *list) {
        std::vector<std::string> out;
        for (; list != nullptr; list = list->next)
            out.push_back(list->entry->name);
        return out;
    }
    // Each node as "method/owner", with "*" when seen is set, e.g. "r/Root*".
    static std::vector<std::string> names(InheritedMethodNode *list) {
        std::vector<std::string> out;
        for (; list != nullptr; list = list->next)
            out.push_back(std::string(list->method->name) + "/" + list->ownerName + (list->seen ? "*" : ""));
        return out;
    }
    // The inherited list as the emitters build it (parents reached once).
    static InheritedMethodNode *inherited(Entry *cls) {
        // Set before the lists are built; the duplicate-name error checked below names "C::m".
        veqtclassName = cls->name;
        InheritedMethodNode *head = nullptr;
        for (Mlist *b = cls->u.cls.bases; b != nullptr; b = b->next) {
            // A base reachable along a second path is skipped, so its methods arrive only once,
            // through the other parent.
            if (ancestorPathCount(b->entry, cls) != 1)
                continue;
            // The per-parent list is freed once its entries are copied into nodes that carry the
            // owner's name.
            Mlist *line = inheritedMethodList(cls, b->entry->u.base.parentClass);
            for (Mlist *m = line; m != nullptr; m = m->next)
                head = addInheritedMethod(head, m->entry, m->entry->u.method.ownerClass->name);
            veqtfreeMlist(line);
        }
        return head;
    }
    static void prepareMethodLists(Entry *cls) {
        // inheritedMethodList needs this list on a class with reintroduce, as the reintroduce test
        // shows.
        cls->u.cls.methodList = veqtallocMethodList(cls, 0);
    }
};

TEST_F(MethodLists, AClassWithoutParentsInheritsNothing) {
    Entry *a = iface("A");
    newMethod(a, "f");
    EXPECT_EQ(inherited(a), nullptr);
    // Without parents the mask has every bit set; abstractparents naming a nonexistent X clears it
    // to 0 and reports no error.
    EXPECT_EQ(directInitMask(a), 0xFFFFFFFFu);
    idlfix::modifier(a, "abstractparents", "X");
    EXPECT_EQ(directInitMask(a), 0u);
    EXPECT_EQ(veqtg_f.errorCount, 0);
}

TEST_F(MethodLists, AncestorMethodsComeOnceByNameNearestFirst) {
    Entry *root = iface("Root");
    Entry *f = newMethod(root, "f");
    newMethod(root, "g");
    Entry *mid = iface("Mid", {root});
    overrideOf(mid, f);
    newMethod(mid, "h");
    Mlist *tail = nullptr;
    Mlist *all = collectAncestorMethods(nullptr, mid, nullptr, &tail);
    // Mid's own override of f comes first, then its h, then Root's g; Root's f is not listed
    // again, since the name is already there.
    EXPECT_EQ(names(all), (std::vector<std::string>{"f", "h", "g"}));
    EXPECT_EQ(all->entry->type, VEQTOverrideMethodE);
    EXPECT_EQ(tail->next, nullptr);
    EXPECT_EQ(tail->entry->name, std::string("g"));
    EXPECT_FALSE(methodNotListed(f, all));
    veqtfreeMlist(all);
}

TEST_F(MethodLists, DiamondListsTheSharedMethodOnceWithoutError) {
    Entry *root = iface("Root");
    newMethod(root, "r");
    Entry *left = iface("Left", {root});
    Entry *right = iface("Right", {root});
    Entry *bottom = iface("Bottom", {left, right});
    // Root's r is listed once, marked seen, and the diamond gives no error.
    EXPECT_EQ(names(inherited(bottom)), (std::vector<std::string>{"r/Root*"}));
    EXPECT_EQ(veqtg_f.errorCount, 0);
    // Root is reached along two paths from a class that names it too.
    Entry *both = iface("Both", {left, root});
    // Root is Both's second base and is also reached through Left, so it counts 2 paths; Left
    // counts 1.
    EXPECT_EQ(ancestorPathCount(both->u.cls.bases->next->entry, both), 2);
    EXPECT_EQ(ancestorPathCount(both->u.cls.bases->entry, both), 1);
}

TEST_F(MethodLists, OneNameFromTwoIntroducersIsErrorThirtyFiveUnlessLevelTwo) {
    Entry *a = iface("A");
    newMethod(a, "m");
    Entry *b = iface("B");
    newMethod(b, "m", 7);
    Entry *c = iface("C", {a, b});
    testing::internal::CaptureStderr();
    EXPECT_EQ(names(inherited(c)), (std::vector<std::string>{"m/A*"}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages(err), (std::vector<emittest::Message>{{'e', 35, 7}}));
    EXPECT_NE(err.find("C::m"), std::string::npos) << err;

    // At emit level 2 the same inheritance prints nothing.
    veqtg_f.emitOptions |= VEQT_EMIT_LEVEL2;
    testing::internal::CaptureStderr();
    inherited(c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MethodLists, ReintroducedMethodsLeaveTheListAndStaticOnesAreErrors) {
    Entry *a = iface("A");
    newMethod(a, "p");
    newMethod(a, "q", 4);
    newMethod(a, "keep");
    idlfix::modifier(a->u.cls.methods, "procedure");
    Entry *b = iface("B", {a}, 9);
    // "ghost" matches no inherited method: its slot stays empty.
    idlfix::modifier(b, "reintroduce", "ghost,p,q");
    prepareMethodLists(b);
    testing::internal::CaptureStderr();
    Mlist *line = inheritedMethodList(b, a);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(line), (std::vector<std::string>{"keep"}));
    // q carries no "procedure": error 35 at the line of its copy.
    EXPECT_EQ(messages(err), (std::vector<emittest::Message>{{'e', 35, 9}}));
    veqtfreeMlist(line);

    // The class's own reintroduced copies join its ancestor list; the
    // empty slot is passed over.
    Mlist *tail = nullptr;
    Mlist *all = collectAncestorMethods(nullptr, b, nullptr, &tail);
    // The class's reintroduced copies p and q come before the inherited keep, and they are owned
    // by B.
    EXPECT_EQ(names(all), (std::vector<std::string>{"p", "q", "keep"}));
    EXPECT_EQ(all->entry->u.method.ownerClass, b);
}

TEST_F(MethodLists, AbstractParentsClearTheirBits) {
    Entry *p1 = iface("P1");
    Entry *p2 = iface("P2");
    Entry *p3 = iface("P3");
    Entry *c = iface("C", {p1, p2, p3});
    EXPECT_EQ(directInitMask(c), 0xFFFFFFFFu);
    idlfix::modifier(c, "abstractparents", " P2 extra");
    // Bit i stands for the i-th parent: naming P2 clears bit 1, so 0b111 becomes 0b101 = 5, and
    // "extra" names no parent and clears nothing.
    EXPECT_EQ(directInitMask(c), 5u);
    Entry *d = iface("D", {p1, p2, p3});
    idlfix::modifier(d, "abstractparents", "P1,P2,P3");
    EXPECT_EQ(directInitMask(d), 0u);
}

TEST_F(MethodLists, PredicatesOnNamesAndCallStyle) {
    Entry *a = iface("A");
    Entry *init = newMethod(a, "veqDefaultVCopyInit");
    Entry *assign = newMethod(a, "veqDefaultConstVAssign");
    Entry *plain = newMethod(a, "plain");
    EXPECT_TRUE(isInitializerMethod(init));
    EXPECT_FALSE(isAssignmentMethod(init));
    EXPECT_TRUE(isAssignmentMethod(assign));
    EXPECT_FALSE(isInitOrAssignMethod(plain));
    idlfix::modifier(plain, "init");
    EXPECT_TRUE(isInitOrAssignMethod(plain));

    Entry *b = iface("B", {a});
    Entry *o = overrideOf(b, plain);
    veqtclassIdlCall = 0;
    EXPECT_FALSE(usesIdlCallStyle(plain));
    // The override takes its call style from the class that introduced plain, so adding "callstyle
    // oidl" to A changes the result for o.
    EXPECT_TRUE(usesIdlCallStyle(o)); // the introducing class has no "callstyle"
    idlfix::modifier(a, "callstyle", "oidl");
    EXPECT_FALSE(usesIdlCallStyle(o));
}

TEST_F(MethodLists, QuoteNameKeepsQuotedTexts) {
    char buffer[32];
    EXPECT_STREQ(quoteName(buffer, "x"), "\"x\"");
    // An already quoted name is copied as it is, not quoted twice.
    EXPECT_STREQ(quoteName(buffer, "\"y\""), "\"y\"");
}

} // namespace
