// Proxy classes through real classes: proxies of Foo made at run time and
// from IDL carry Foo's methods to their targets; a derived proxy class sees
// each call; badly formed proxy classes are reported and made; a proxy owns
// its target, and one without a target applies nothing.
#include "proxyapi.h"

#include "capture.h"
#include "metalog.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

char *gAddText = const_cast<char *>("add");

VEQClass *fooClass() {
    return FooNewClass(Foo_MajorVersion, Foo_MinorVersion);
}

VEQMProxyFor *proxyBase() {
    return VEQMProxyForObjectNewClass(VEQMProxyForObject_MajorVersion, VEQMProxyForObject_MinorVersion);
}

Foo *newFoo(long tag) {
    auto *foo = static_cast<Foo *>(fooClass()->veqNew());
    foo->_set_tag(tag);
    return foo;
}

// A new object of a proxy class, carrying Foo's methods to target.
VEQMProxyForObject *newProxy(VEQClass *cls, VEQObject *target) {
    auto *proxy = static_cast<VEQMProxyForObject *>(cls->veqNew());
    proxy->_set_veqmProxyTarget(target);
    return proxy;
}

Foo *asFoo(VEQMProxyForObject *proxy) {
    return reinterpret_cast<Foo *>(proxy);
}

veqMethodData addData() {
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    EXPECT_TRUE(fooClass()->veqGetMethodData(&gAddText, &md));
    return md;
}

class ProxyTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        veqras_clear();
        fooDestructs = 0;
        proxyNotes.clear();
    }
    void TearDown() override {
        for (VEQClass *c : classes_)
            c->veqFree();
        KernelCapture::TearDown();
    }
    // Classes made by the test, freed (and so dropped by the class manager)
    // when it ends.
    VEQClass *keep(VEQClass *cls) {
        if (cls != nullptr)
            classes_.insert(classes_.begin(), cls);
        return cls;
    }

  private:
    std::vector<VEQClass *> classes_;
};

// Each name made extends the one before it until the class manager knows
// none of it; a given name is taken as it stands.
TEST_F(ProxyTest, NamesTakeTheNextFreeSuffix) {
    const char *expected[] = {"ProxyForFoo", "ProxyForFoo_0", "ProxyForFoo_0_1"};
    for (const char *name : expected) {
        VEQClass *cls = keep(proxyBase()->veqmMakeProxyClass(fooClass(), nullptr));
        ASSERT_NE(cls, nullptr);
        EXPECT_STREQ(cls->veqGetName(), name);
        EXPECT_TRUE(cls->veqDescendedFrom(fooClass()));
    }
    VEQClass *given = keep(proxyBase()->veqmMakeProxyClass(fooClass(), const_cast<char *>("")));
    EXPECT_STREQ(given->veqGetName(), "ProxyForFoo_0_1_2");
    given = keep(proxyBase()->veqmMakeProxyClass(fooClass(), const_cast<char *>("ProxyForFoo")));
    EXPECT_STREQ(given->veqGetName(), "ProxyForFoo");
    EXPECT_TRUE(reported.empty());
}

TEST_F(ProxyTest, OnlyAClassObjectIsATargetClass) {
    Foo *foo = newFoo(1);
    long notAnObject[4] = {};
    EXPECT_EQ(proxyBase()->veqmMakeProxyClass(reinterpret_cast<VEQClass *>(foo), nullptr), nullptr);
    EXPECT_EQ(proxyBase()->veqmMakeProxyClass(reinterpret_cast<VEQClass *>(notAnObject), nullptr), nullptr);
    EXPECT_EQ(proxyBase()->veqmMakeProxyClass(nullptr, nullptr), nullptr);
    foo->veqFree();
}

// The calls run on the target (its tag shows in each answer), with integer,
// floating and struct arguments and results; what the proxy is, it answers
// itself.
TEST_F(ProxyTest, CallsRunOnTheTargetWithTheirResults) {
    VEQClass *cls = keep(proxyBase()->veqmMakeProxyClass(fooClass(), const_cast<char *>("CarriesFoo")));
    ASSERT_NE(cls, nullptr);
    Foo *target = newFoo(7);
    VEQMProxyForObject *proxy = newProxy(cls, target);
    Foo *viaProxy = asFoo(proxy);
    EXPECT_EQ(viaProxy->add(2, 3), 7005);
    EXPECT_DOUBLE_EQ(viaProxy->mix(1.5, 2, 0.25f), 7003.25);
    Foo_Box box = {1, 2.5, 3};
    Foo_Box scaled = viaProxy->scale(&box, 2);
    EXPECT_EQ(scaled.a, 9);
    EXPECT_DOUBLE_EQ(scaled.b, 5.0);
    EXPECT_EQ(scaled.c, -4);
    EXPECT_STREQ(viaProxy->name(), "foo");
    // A C client's call through the binding's varargs stub.
    veqMethodData md = addData();
    long result = -1;
    EXPECT_TRUE(proxyAddFromC(proxy, &md, 4, 5, &result));
    EXPECT_EQ(result, 7009);
    viaProxy->_set_tag(8);
    EXPECT_EQ(target->_get_tag(), 8);

    EXPECT_EQ(proxy->veqGetClass(), cls);
    EXPECT_STREQ(proxy->veqGetClassName(), "CarriesFoo");
    EXPECT_TRUE(proxy->veqIsA(_VEQMProxyForObject));
    EXPECT_TRUE(proxy->veqIsA(fooClass()));
    EXPECT_FALSE(proxy->veqIsInstanceOf(fooClass()));
    EXPECT_TRUE(proxy->veqRespondsTo(&gAddText));
    EXPECT_EQ(target->veqGetClass(), fooClass());

    // Freeing the proxy frees its target once, then the proxy.
    proxy->veqFree();
    EXPECT_EQ(fooDestructs, 1);
    EXPECT_FALSE(veqIsObj(target));
    EXPECT_FALSE(veqIsObj(proxy));
    EXPECT_TRUE(reported.empty());
}

// The target's destruction comes with the proxy's, whichever way it is
// destroyed.
TEST_F(ProxyTest, DestroyingTheProxyDestroysTheTarget) {
    VEQClass *cls = keep(proxyBase()->veqmMakeProxyClass(fooClass(), const_cast<char *>("OwnsFoo")));
    Foo *target = newFoo(1);
    VEQMProxyForObject *proxy = newProxy(cls, target);
    proxy->veqDestruct(TRUE, nullptr);
    EXPECT_EQ(fooDestructs, 1);
    EXPECT_FALSE(veqIsObj(target));
    EXPECT_FALSE(veqIsObj(proxy));
}

// Without a target a call applies nothing and answers 0; freeing the proxy
// destroys it alone.
TEST_F(ProxyTest, AProxyWithoutTargetAnswersFalse) {
    VEQClass *cls = keep(proxyBase()->veqmMakeProxyClass(fooClass(), const_cast<char *>("Aimless")));
    VEQMProxyForObject *proxy = newProxy(cls, nullptr);
    EXPECT_EQ(asFoo(proxy)->add(2, 3), 0);
    Foo_Box box = {1, 2.5, 3};
    Foo_Box scaled = asFoo(proxy)->scale(&box, 2);
    EXPECT_EQ(scaled.a | scaled.c, 0);
    EXPECT_EQ(scaled.b, 0.0);
    EXPECT_EQ(asFoo(proxy)->name(), nullptr);

    veqMethodData md = addData();
    long result = -1;
    EXPECT_FALSE(proxyAddFromC(proxy, &md, 2, 3, &result));
    EXPECT_EQ(result, -1);

    proxy->veqFree();
    EXPECT_EQ(fooDestructs, 0);
    EXPECT_FALSE(veqIsObj(proxy));
    EXPECT_TRUE(reported.empty());
}

// A proxy class whose veqmProxyDispatch is its own sees each call's method
// and arguments, the proxy first, and may pass it on; freeing the proxy
// passes the target's veqFree the same way.
TEST_F(ProxyTest, AnOverridingProxySeesEachCall) {
    auto *base = static_cast<VEQMProxyFor *>(NoteProxyNewClass(NoteProxy_MajorVersion, NoteProxy_MinorVersion));
    VEQClass *cls = keep(base->veqmMakeProxyClass(fooClass(), nullptr));
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->veqGetName(), "ProxyForFoo");
    Foo *target = newFoo(2);
    VEQMProxyForObject *proxy = newProxy(cls, target);
    EXPECT_EQ(asFoo(proxy)->add(4, 5), 2009);
    EXPECT_EQ(asFoo(proxy)->add(6, 7), 2013);
    EXPECT_STREQ(asFoo(proxy)->name(), "foo");
    EXPECT_EQ(proxyNotes, "add 4 5;add 6 7;name;");
    proxyNotes.clear();
    proxy->veqFree();
    EXPECT_EQ(proxyNotes, "veqFree;");
    EXPECT_EQ(fooDestructs, 1);
}

// A proxy class declared in IDL keeps the procedure it gives one of Foo's
// methods; the others are carried to the target.
TEST_F(ProxyTest, AProxyClassKeepsItsOwnProcedures) {
    auto *cls = FooProxyNewClass(FooProxy_MajorVersion, FooProxy_MinorVersion);
    Foo *target = newFoo(3);
    auto *proxy = static_cast<FooProxy *>(cls->veqNew());
    proxy->_set_veqmProxyTarget(target);
    EXPECT_STREQ(proxy->name(), "proxy");
    EXPECT_EQ(proxy->add(1, 1), 3002);
    EXPECT_EQ(proxy->veqGetClass(), cls);
    proxy->veqFree();
    EXPECT_FALSE(veqIsObj(target));
    EXPECT_TRUE(reported.empty());
}

// Parents other than (a proxy class, the target class) are reported, and
// the class is made all the same.
TEST_F(ProxyTest, BadParentsAreReportedAndTheClassMade) {
    struct Case {
        const char *name;
        std::vector<VEQClass *> parents;
        long code;
        const char *error;
    };
    const Case cases[] = {
        {"Three", {_VEQMProxyForObject, fooClass(), _VEQObject}, 60089, "VEQMERROR_ProxyHasMoreThan2Parents"},
        {"Reversed", {fooClass(), _VEQMProxyForObject}, 60099, "VEQMERROR_FirstParentNotProxy"},
    };
    for (const Case &c : cases) {
        veqras_clear();
        clear();
        auto *cls = keep(static_cast<VEQClass *>(proxyBase()->veqGetClass()->veqNew()));
        std::vector<VEQClass *> parents = c.parents;
        veqClasses sequence = {parents.size(), parents.size(), parents.data()};
        cls->veqInitMIClass(1, const_cast<char *>(c.name), &sequence, 0, 0, 0, 0, 0);
        cls->veqClassReady();
        expectMetaError(c.code, c.error, "veqm.proxy", "veqproxy", c.name);
        EXPECT_EQ(reported, (std::vector<Reported>{{static_cast<int>(c.code), "veqproxy"}})) << c.name;
        EXPECT_STREQ(cls->veqGetName(), c.name);
        EXPECT_TRUE(cls->veqDescendedFrom(fooClass()));
        VEQObject *object = cls->veqNew();
        ASSERT_NE(object, nullptr) << c.name;
        object->veqFree();
    }
}

} // namespace
