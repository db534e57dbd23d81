// The single-instance metaclass through a real class: Solo, whose
// metaclass is VEQMSingleInstance, counts its initialisations and
// destructions. Every test leaves Solo without an instance.
#include "singleapi.h"

#include "capture.h"
#include "metalog.h"
#include "veqwait.h"

#include "kernelallocfaults.h"

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

char *gDestructText = const_cast<char *>("veqDestruct");

VEQMSingleInstance *soloClass() {
    return SoloNewClass(Solo_MajorVersion, Solo_MinorVersion);
}

Solo *newSolo() {
    return static_cast<Solo *>(soloClass()->veqNew());
}

VEQClass *findClass(const char *name) {
    veqId id = veqIdFromString(name);
    VEQClass *cls = static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqFindClass(id, 0, 0);
    VEQFree(id);
    return cls;
}

// Memory a caller gives a renew: room for an object of the class.
struct alignas(16) Memory {
    unsigned char bytes[256];
};

class SingleInstanceTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        soloClass();
        soloInits = 0;
        soloDestructs = 0;
    }
};

using SingleInstanceThreads = SingleInstanceTest;

TEST_F(SingleInstanceTest, CreationsShareOneObjectUntilTheLastRelease) {
    Solo *a = newSolo();
    Solo *b = newSolo();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(soloInits, 1);
    a->bump(5);
    EXPECT_EQ(b->value(), 5);

    a->veqFree();
    EXPECT_EQ(soloDestructs, 0);
    EXPECT_TRUE(veqIsObj(b));
    EXPECT_EQ(b->value(), 5);
    b->veqFree();
    EXPECT_EQ(soloDestructs, 1);
    EXPECT_FALSE(veqIsObj(a));

    // The next creation makes a new object, set up again.
    Environment *ev = veqGetGlobalEnvironment();
    auto *c = static_cast<Solo *>(soloClass()->veqmGetSingleInstance(ev));
    EXPECT_EQ(soloInits, 2);
    EXPECT_EQ(c->value(), 0);
    EXPECT_EQ(soloClass()->veqmGetSingleInstance(ev), c);
    soloClass()->veqmFreeSingleInstance(ev);
    EXPECT_EQ(soloDestructs, 1);
    soloClass()->veqmFreeSingleInstance(ev);
    EXPECT_EQ(soloDestructs, 2);
    // Without an instance there is nothing to release.
    soloClass()->veqmFreeSingleInstance(ev);
    EXPECT_EQ(soloDestructs, 2);
    EXPECT_TRUE(reported.empty());
}

// A creation without initialisation counts the same way; the object made
// is set up by nobody.
TEST_F(SingleInstanceTest, CreationsWithoutInitialisationShareTheObject) {
    VEQObject *a = soloClass()->veqNewNoInit();
    EXPECT_EQ(soloClass()->veqNewNoInit(), a);
    EXPECT_EQ(soloClass()->veqNew(), a);
    EXPECT_EQ(soloInits, 0);
    a->veqFree();
    a->veqFree();
    EXPECT_EQ(soloDestructs, 0);
    a->veqFree();
    EXPECT_EQ(soloDestructs, 1);
}

// Renewed in the caller's memory the class gives an object of its proxy
// class there, which carries every call to the instance and holds a
// reference of its own; its initialisation is skipped once the instance is
// set up.
TEST_F(SingleInstanceTest, AProxyInCallerMemoryCarriesCallsToTheInstance) {
    VEQClass *proxyClass = findClass("SIProxyForSolo");
    ASSERT_NE(proxyClass, nullptr);
    EXPECT_STREQ(proxyClass->veqGetName(), "SIProxyForSolo");
    EXPECT_TRUE(proxyClass->veqDescendedFrom(soloClass()));
    EXPECT_EQ(findClass("SIProxyForSIProxyForSolo"), nullptr);

    Solo *solo = newSolo();
    ASSERT_LE(static_cast<size_t>(solo->veqGetSize()), sizeof(Memory));
    solo->bump(3);
    Memory memory;
    auto *proxy = static_cast<Solo *>(soloClass()->veqRenew(memory.bytes));
    EXPECT_EQ(static_cast<void *>(proxy), static_cast<void *>(memory.bytes));
    EXPECT_EQ(soloInits, 1);
    EXPECT_EQ(proxy->bump(4), 7);
    EXPECT_EQ(solo->value(), 7);
    // The instance renewed in place stays itself, with no reference more.
    EXPECT_EQ(soloClass()->veqRenewNoInitNoZero(solo), solo);
    proxy->veqFree();
    EXPECT_EQ(soloDestructs, 0);
    solo->veqFree();
    EXPECT_EQ(soloDestructs, 1);

    // Without an instance, the renew makes one, whose reference the proxy
    // holds.
    Memory again;
    proxy = static_cast<Solo *>(soloClass()->veqRenew(again.bytes));
    EXPECT_EQ(soloInits, 2);
    EXPECT_EQ(proxy->bump(2), 2);
    proxy->veqFree();
    EXPECT_EQ(soloDestructs, 2);
    EXPECT_TRUE(reported.empty());
}

// A proxy whose instance has gone (its reference released from outside)
// applies nothing.
TEST_F(SingleInstanceTest, AProxyWithoutInstanceAnswersNothing) {
    Memory memory;
    auto *proxy = static_cast<Solo *>(soloClass()->veqRenew(memory.bytes));
    Solo *solo = newSolo();
    solo->veqFree();
    solo->veqFree();
    EXPECT_EQ(soloDestructs, 1);
    EXPECT_EQ(proxy->bump(1), 0);
    proxy->veqFree();
    EXPECT_EQ(soloDestructs, 1);
}

// A destruction that meets a count of 0 changes nothing and leaves the
// class's mutex free for other threads.
TEST_F(SingleInstanceThreads, ADestructionAtCountZeroChangesNothing) {
    Solo *solo = newSolo();
    // An object of the class in name only: its first word is the class's.
    alignas(16) unsigned char stranger[64] = {};
    std::memcpy(stranger, static_cast<void *>(solo), sizeof(void *));
    solo->veqFree();
    using DestructProc = void(VEQLINK *)(void *, octet, veqDestructCtrl *);
    auto destruct = reinterpret_cast<DestructProc>(soloClass()->veqLookupMethod(&gDestructText));
    destruct(stranger, TRUE, nullptr);
    EXPECT_EQ(soloDestructs, 1);

    // Another thread, so that a mutex still held here would keep it waiting.
    auto done = std::make_shared<std::promise<long>>();
    std::future<long> other = done->get_future();
    std::thread([done] {
        Solo *s = newSolo();
        long value = s->bump(1);
        s->veqFree();
        done->set_value(value);
    }).detach();
    ASSERT_EQ(other.wait_for(veqtest::kPatience), std::future_status::ready) << "the class's mutex is still held";
    EXPECT_EQ(other.get(), 1);
    EXPECT_EQ(soloDestructs, 2);
}

// When the kernel cannot allocate the instance, no reference stays counted:
// the creation gives none, and the next one makes an object that one
// release ends.
TEST_F(SingleInstanceTest, AFailedCreationCountsNoReference) {
    Memory memory;
    {
        veqtest::KernelAllocations kernel;
        kernel.failOnly(1);
        EXPECT_EQ(soloClass()->veqNew(), nullptr);
        kernel.failOnly(1);
        EXPECT_EQ(soloClass()->veqNewNoInit(), nullptr);
        // A renew of the caller's own gives none rather than a proxy of none.
        kernel.failOnly(1);
        EXPECT_EQ(soloClass()->veqRenewNoInitNoZero(memory.bytes), nullptr);
    }
    EXPECT_EQ(reported.size(), 3u);

    Solo *solo = newSolo();
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(soloInits, 1);
    solo->veqFree();
    EXPECT_EQ(soloDestructs, 1);
    EXPECT_FALSE(veqIsObj(solo));
}

// Another metaclass of the class holds the first call of veqFree: the
// conflict is reported with the class's name, and the class is built
// without the single-instance procedures.
TEST_F(SingleInstanceTest, AClaimedReleaseIsAMetaclassConflict) {
    veqras_clear();
    auto *contested = ContestedNewClass(Contested_MajorVersion, Contested_MinorVersion);
    auto *cls = static_cast<VEQClass *>(contested->veqNew());
    VEQClass *parents[] = {_VEQObject};
    veqClasses sequence = {1, 1, parents};
    cls->veqInitMIClass(-1, const_cast<char *>("Clash"), &sequence, 0, 1, 0, 0, 0);
    cls->veqClassReady();
    expectMetaError(60029, "VEQMERROR_MetaclassConflict", "veqm.si", "snglicls", "Clash");
    EXPECT_EQ(reported, (std::vector<Reported>{{60029, "snglicls"}}));
    claimedFrees = 0;
    VEQObject *object = cls->veqNew();
    ASSERT_NE(object, nullptr);
    object->veqFree();
    EXPECT_EQ(claimedFrees, 1);
    EXPECT_FALSE(veqIsObj(object));
    cls->veqFree();
}

// The trace lines name the classes with their module and the methods run
// together with the class names.
TEST_F(SingleInstanceTest, TraceLinesNameTheClassesAndMethods) {
    VEQ_TraceLevel = 1;
    Environment *ev = veqGetGlobalEnvironment();
    VEQObject *solo = soloClass()->veqmGetSingleInstance(ev);
    soloClass()->veqmFreeSingleInstance(ev);
    VEQ_TraceLevel = 0;
    EXPECT_NE(solo, nullptr);
    for (const char *line : {"\"snglicls\": ", "In VEQMSingleInstance:veqmGetSingleInstance \n",
                             "In VEQMSIProxy_HiddenClassMeta:VEQMSIProxy_HiddenClassMetaveqNew \n",
                             "In VEQMSIProxy_HiddenClassMeta:VEQMSIProxy_HiddenClassMetaveqRenewNoInitNoZero \n",
                             "In VEQMSingleInstance:veqmFreeSingleInstance \n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << " in " << printed;
}

// Eight threads create and release while the test holds a reference: all
// see the one object, which is destroyed once, by the last release.
TEST_F(SingleInstanceThreads, ThreadsShareOneObject) {
    Solo *held = newSolo();
    std::atomic<long> strangers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([held, &strangers] {
            for (int i = 0; i < 400; ++i) {
                Solo *s = newSolo();
                if (s != held || s->value() != 0)
                    ++strangers;
                s->veqFree();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(strangers, 0);
    EXPECT_EQ(soloInits, 1);
    EXPECT_EQ(soloDestructs, 0);
    held->veqFree();
    EXPECT_EQ(soloDestructs, 1);
    EXPECT_TRUE(reported.empty());
}

} // namespace
