// The check emitter emitchk.so run through veqtdymain over classes made by
// hand: one bad definition per case and the messages it must give.
#include "support.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using emittest::arg;
using emittest::iface;
using emittest::Message;
using emittest::newMethod;
using emittest::overrideOf;

// Fixture of the check tests: SetUp gives each test a parentless root interface named VEQObject
// that introduces the eleven initializer, destructor, copy and assignment methods, so that cases
// can override them through rootMethod and overrideOf.
class Chk : public emittest::Compile {
protected:
    void SetUp() override {
        // The base SetUp resets the compile and the entry fixtures, so it must run before the root
        // is made.
        emittest::Compile::SetUp();
        root_ = iface("VEQObject");
        for (const char *name : {"veqInit", "veqDefaultInit", "veqDestruct", "veqDefaultCopyInit",
                                 "veqDefaultConstCopyInit", "veqDefaultVCopyInit", "veqDefaultConstVCopyInit",
                                 "veqDefaultAssign", "veqDefaultConstAssign", "veqDefaultVAssign",
                                 "veqDefaultConstVAssign"})
            newMethod(root_, name);
    }
    // Walks the root's method chain by u.method.next and compares names by value. It answers null
    // for a name not added in SetUp, and overrideOf reads the entry it is given, so cases pass
    // only those names.
    Entry *rootMethod(const char *name) {
        for (Entry *m = root_->u.cls.methods; m != nullptr; m = m->u.method.next)
            if (std::string(m->name) == name)
                return m;
        return nullptr;
    }
    // Adds a global modifier to the compile, which the check emitter reads on its next run; the
    // tests use "corba", "veqchknowarn" and "csc".
    static void global(const char *text) { veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, text); }
    // Runs the check plug-in over cls and reads back only the numbered lines that it printed on
    // standard error.
    std::vector<Message> check(Entry *cls) { return messages(emittest::runPlugin(CHK_PLUGIN, cls)); }

    Entry *root_ = nullptr;
};

// One row of the table: a label for the failure trace, a builder that runs only inside the loop
// (after the counters are reset), and the messages expected, in order.
struct Case {
    const char *what;
    std::function<Entry *()> build;
    std::vector<Message> expected;
};

// Message equality compares kind and number only, so the line in each expected entry shows where
// the message points but is not checked.
TEST_F(Chk, EachBadDefinitionGivesItsMessages) {
    const std::vector<Case> cases = {
        {"clean", [this]() { Entry *a = iface("A", {root_}); newMethod(a, "f"); return a; }, {}},
        {"no parent", []() { return iface("A"); }, {{'e', 85, 1}}},
        {"veqInit and veqDefaultInit",
         [this]() {
             Entry *a = iface("A", {root_});
             overrideOf(a, rootMethod("veqInit"));
             overrideOf(a, rootMethod("veqDefaultInit"), 5);
             return a;
         },
         {{'e', 272, 5}}},
        {"oneway raises",
         [this]() {
             Entry *a = iface("A", {root_});
             Entry *m = newMethod(a, "f", 4);
             // A oneway method with a raises list gives error 236.
             m->u.method.oneway = 1;
             m->u.method.raises = idlfix::list({root_});
             return a;
         },
         {{'e', 236, 4}}},
        {"oneway result",
         [this]() {
             Entry *a = iface("A", {root_});
             // A oneway method with a long result gives error 238.
             newMethod(a, "f", 4, idlfix::builtin("long"))->u.method.oneway = 1;
             return a;
         },
         {{'e', 238, 4}}},
        {"oneway out arguments",
         [this]() {
             Entry *a = iface("A", {root_});
             // x and z, both of direction 2, each give error 238, the same number as a result; y,
             // of direction 1, gives none.
             newMethod(a, "f", 4, nullptr, {arg("x", "long x", 2), arg("y", "long y", 1), arg("z", "long *z", 2)})
                 ->u.method.oneway = 1;
             return a;
         },
         {{'e', 238, 4}, {'e', 238, 4}}},
        {"migrate of a method not inherited",
         [this]() {
             Entry *a = iface("A", {root_});
             // The migrate value names no method that A inherits: error 233 at the class line.
             idlfix::modifier(a, "migrate", "nothere");
             return a;
         },
         {{'e', 233, 1}}},
        {"noself without procedure",
         [this]() {
             Entry *a = iface("A", {root_});
             idlfix::modifier(newMethod(a, "f", 6), "noself");
             Entry *ok = newMethod(a, "g", 7);
             idlfix::modifier(ok, "noenv");
             // f with noself alone gives error 237; g also carries noenv and procedure and gives
             // nothing.
             idlfix::modifier(ok, "procedure");
             return a;
         },
         {{'e', 237, 6}}},
        {"select naming no parent",
         [this]() {
             Entry *p = iface("P", {root_});
             Entry *f = newMethod(p, "f");
             Entry *a = iface("A", {p});
             // The select value Q is not a parent of A, whose only parent is P: error 240.
             idlfix::modifier(overrideOf(a, f, 8), "select", "Q");
             return a;
         },
         {{'e', 240, 8}}},
        {"select on an assignment",
         [this]() {
             Entry *a = iface("A", {root_});
             // Here select names the real parent, yet the overridden method is an assignment:
             // error 239.
             idlfix::modifier(overrideOf(a, rootMethod("veqDefaultConstAssign"), 8), "select", "VEQObject");
             return a;
         },
         {{'e', 239, 8}}},
        {"initializer without control parameter",
         [this]() {
             Entry *a = iface("A", {root_});
             // An init method whose only argument is a long gives error 241.
             idlfix::modifier(newMethod(a, "make", 5, nullptr, {arg("n", "long n")}), "init");
             return a;
         },
         {{'e', 241, 5}}},
        {"initializer of the OIDL style ending in its control parameter",
         [this]() {
             Entry *a = iface("A", {root_});
             idlfix::modifier(a, "callstyle", "oidl");
             // Under callstyle oidl, an init method whose argument is a veqInitCtrl* gives error
             // 242.
             idlfix::modifier(newMethod(a, "make", 5, nullptr, {arg("ctrl", "veqInitCtrl* ctrl")}), "init");
             return a;
         },
         {{'e', 242, 5}}},
        {"initializer with a result",
         [this]() {
             Entry *a = iface("A", {root_});
             // An init method with a long result gives error 248.
             idlfix::modifier(newMethod(a, "make", 5, idlfix::builtin("long"), {arg("ctrl", "veqInitCtrl* ctrl")}),
                              "init");
             return a;
         },
         {{'e', 248, 5}}},
        {"initstyle fast",
         [this]() {
             Entry *a = iface("A", {root_});
             // With no overrides, initstyle fast gives errors 245 and 246 and warning 286; the
             // next case adds three overrides and drops only 246.
             idlfix::modifier(a, "initstyle", "fast");
             return a;
         },
         {{'e', 245, 1}, {'e', 246, 1}, {'w', 286, 1}}},
        {"initstyle fast with the overrides it needs",
         [this]() {
             Entry *a = iface("A", {root_});
             idlfix::modifier(a, "initstyle", "fast");
             overrideOf(a, rootMethod("veqDefaultInit"));
             overrideOf(a, rootMethod("veqDestruct"));
             overrideOf(a, rootMethod("veqDefaultConstCopyInit"));
             return a;
         },
         {{'e', 245, 1}, {'w', 286, 1}}},
        {"init added to an override of a plain method",
         [this]() {
             Entry *p = iface("P", {root_});
             Entry *f = newMethod(p, "f");
             Entry *a = iface("A", {p});
             // The override adds init to an inherited f that lacks it: error 247.
             idlfix::modifier(overrideOf(a, f, 9), "init");
             return a;
         },
         {{'e', 247, 9}}},
        {"abstractparents naming no parent",
         [this]() {
             Entry *a = iface("A", {root_});
             // abstractparents names a class that is not a parent: error 87.
             idlfix::modifier(a, "abstractparents", "Stranger");
             return a;
         },
         {{'e', 87, 1}}},
        {"abstractparents naming a direct-init class",
         [this]() {
             Entry *a = iface("A", {root_});
             idlfix::modifier(a, "abstractparents", "VEQObject");
             // One parent named both abstract and direct-init gives error 282.
             idlfix::modifier(a, "directinitclasses", "VEQObject");
             return a;
         },
         {{'e', 282, 1}}},
        {"kzrdefaults with init on an override",
         [this]() {
             Entry *p = iface("P", {root_});
             Entry *f = newMethod(p, "f");
             idlfix::modifier(f, "init");
             Entry *a = iface("A", {p});
             idlfix::modifier(a, "kzrdefaults");
             // Unlike the earlier init case, f already carries init here; under kzrdefaults, init
             // on the override gives error 283 together with warning 286.
             idlfix::modifier(overrideOf(a, f, 9), "init");
             return a;
         },
         {{'e', 283, 9}, {'w', 286, 1}}},
        {"non-const assignment only",
         [this]() {
             Entry *a = iface("A", {root_});
             overrideOf(a, rootMethod("veqDefaultAssign"), 3);
             overrideOf(a, rootMethod("veqDefaultVAssign"), 4);
             return a;
         },
         {{'w', 279, 4}}},
        {"non-const assignment with a const one",
         [this]() {
             Entry *a = iface("A", {root_});
             overrideOf(a, rootMethod("veqDefaultAssign"));
             // Adding the const V form removes the warning.
             overrideOf(a, rootMethod("veqDefaultConstVAssign"));
             return a;
         },
         {}},
        {"non-const copy initializer only",
         [this]() {
             Entry *a = iface("A", {root_});
             // Only the non-const V copy initializer overridden: warning 280.
             overrideOf(a, rootMethod("veqDefaultVCopyInit"), 6);
             return a;
         },
         {{'w', 280, 6}}},
        {"copy override not matched along the direct-init ancestors",
         [this]() {
             Entry *p = iface("P", {root_});
             Entry *q = iface("Q", {root_});
             overrideOf(q, rootMethod("veqDefaultConstAssign"));
             Entry *a = iface("A", {p, q});
             // A's parents are P and Q, and only Q overrides the const assignment; A's own
             // override gives warning 278.
             overrideOf(a, rootMethod("veqDefaultConstAssign"), 3);
             return a;
         },
         {{'w', 278, 3}}},
        {"typedef named like the class data",
         [this]() {
             Entry *a = iface("A", {root_});
             Entry *t = idlfix::typedefOf(idlfix::builtin("long"),
                                          {idlfix::typedefName("AClassData", idlfix::scope({"A", "AClassData"}))});
             t->line = 12;
             idlfix::append(&a->u.cls.nested, t);
             return a;
         },
         {{'w', 284, 12}}},
        {"unknown class modifier and unknown value item",
         [this]() {
             Entry *a = iface("A", {root_});
             // An unknown class modifier: the first warning 286.
             idlfix::modifier(a, "mystery");
             idlfix::modifier(a, "f", "procedure,init");      // all items known
             idlfix::modifier(a, "g", "procedure wobble");     // one item unknown
             return a;
         },
         {{'w', 286, 1}, {'w', 286, 1}}},
        {"unknown method modifier",
         [this]() {
             Entry *a = iface("A", {root_});
             idlfix::modifier(newMethod(a, "f", 4), "sparkle");
             return a;
         },
         {{'w', 286, 4}}},
        {"ownership naming no argument, and without value",
         [this]() {
             Entry *a = iface("A", {root_});
             Entry *f = newMethod(a, "f", 4, nullptr, {arg("x", "long x")});
             idlfix::modifier(f, "caller_owns_parameters", "x,y");
             // y names no argument of f, and suppress_inout_free has no value: one error 287 each.
             idlfix::modifier(f, "suppress_inout_free");
             return a;
         },
         {{'e', 287, 4}, {'e', 287, 4}}},
        {"one argument owned twice",
         [this]() {
             Entry *a = iface("A", {root_});
             Entry *f = newMethod(a, "f", 4, nullptr, {arg("x", "long x"), arg("y", "long y")});
             idlfix::modifier(f, "caller_owns_parameters", "x,y");
             // y is both caller-owned and dual-owned: error 288.
             idlfix::modifier(f, "dual_owned_parameters", "y");
             return a;
         },
         {{'e', 288, 4}}},
        {"modifiers that exclude each other",
         [this]() {
             Entry *a = iface("A", {root_});
             Entry *f = newMethod(a, "f", 4);
             idlfix::modifier(f, "procedure");
             // procedure and method on one method give error 285.
             idlfix::modifier(f, "method");
             return a;
         },
         {{'e', 285, 4}}},
        {"a redefined inherited method",
         [this]() {
             Entry *p = iface("P", {root_});
             newMethod(p, "f");
             Entry *a = iface("A", {p});
             // A introduces a new f although P already has one: error 77.
             newMethod(a, "f", 7);
             return a;
         },
         {{'e', 77, 7}}},
        {"a reintroduced nooverride method",
         [this]() {
             Entry *p = iface("P", {root_});
             Entry *f = newMethod(p, "f");
             idlfix::modifier(f, "procedure");
             idlfix::modifier(f, "nooverride");
             Entry *a = iface("A", {p}, 3);
             // f is a nooverride procedure, so reintroducing it gives error 91; "nothing" matches
             // no inherited method and adds no message.
             idlfix::modifier(a, "reintroduce", "f,nothing");
             return a;
         },
         {{'e', 91, 3}}},
        {"a reintroduced static method",
         [this]() {
             Entry *p = iface("P", {root_});
             newMethod(p, "f");
             Entry *a = iface("A", {p}, 3);
             // Reintroducing an f that lacks procedure gives error 35 at the class line.
             idlfix::modifier(a, "reintroduce", "f");
             return a;
         },
         {{'e', 35, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One fixture serves every row, so the error and warning counts go back to zero before
        // each case.
        veqtg_f.errorCount = 0;
        veqtg_f.warningCount = 0;
        EXPECT_EQ(check(c.build()), c.expected);
    }
}

TEST_F(Chk, CorbaModeNeedsNoParent) {
    // Under the global modifier corba, a class without a parent gives no error 85, and the root
    // itself checks without messages.
    global("corba");
    EXPECT_EQ(check(iface("A")), std::vector<Message>{});
    EXPECT_EQ(check(root_), std::vector<Message>{});
}

TEST_F(Chk, NoWarnSuppressesWarningsButNotErrors) {
    // veqchknowarn silences the warnings of mystery, sparkle and the lone non-const assignment,
    // but errors 287 (z is no argument) and 285 (offset with namelookup) remain, in that order.
    global("veqchknowarn");
    Entry *a = iface("A", {root_});
    idlfix::modifier(a, "mystery");
    overrideOf(a, rootMethod("veqDefaultAssign"));
    Entry *f = newMethod(a, "f", 4, nullptr, {arg("x", "long x")});
    idlfix::modifier(f, "sparkle");
    idlfix::modifier(f, "caller_owns_parameters", "z");
    idlfix::modifier(f, "offset");
    idlfix::modifier(f, "namelookup");
    EXPECT_EQ(check(a), (std::vector<Message>{{'e', 287, 4}, {'e', 285, 4}}));
}

TEST_F(Chk, NothingIsCheckedForOidlInputOrWithoutTypeCodes) {
    Entry *a = iface("A");
    // Both csc and veqtnotc stop all checks; the globals persist between check calls, so after
    // veqtnotc is reset to 0 the missing parent gives error 85 again.
    global("csc");
    EXPECT_EQ(check(a), std::vector<Message>{});
    veqtg_f.globalModifiers = nullptr;
    veqtnotc = 1;
    EXPECT_EQ(check(a), std::vector<Message>{});
    veqtnotc = 0;
    EXPECT_EQ(check(a), (std::vector<Message>{{'e', 85, 1}}));
}

TEST_F(Chk, NamelessReleaseOrderNodesAreNamed) {
    Entry *a = iface("A", {root_});
    auto *head = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
    head->name = veqtuniqString(veqtstab->arena, "f");
    head->next = veqtattalloc(veqtstab->arena, "g", nullptr);
    // The second release-order node has no name; the check prints nothing and sets it to "no_name"
    // in place.
    head->next->name = nullptr;
    a->u.cls.releaseOrder = head;
    EXPECT_EQ(check(a), std::vector<Message>{});
    ASSERT_NE(head->next->name, nullptr);
    EXPECT_STREQ(head->next->name, "no_name");
}

} // namespace
