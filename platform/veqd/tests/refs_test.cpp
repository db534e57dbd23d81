// The core stand-in's references: a local object becomes a reference whose
// IOR carries the server's key and leads back to the object; IORs turn into
// client proxies and back; the context objects and the memory managers.
#include "veqdcore.xh"
#include "veqdobj.xh"
#include "veqd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Core : ::testing::Test {
    Environment ev{};
    void SetUp() override {
        Environment *made = veqEnvironmentNew(); // makes the root classes
        ASSERT_NE(made, nullptr);
        VEQFree(made);
        VEQD_Init(&ev);
    }
};

std::string keyText(const _IDL_SEQUENCE_octet &key) {
    return std::string(reinterpret_cast<const char *>(key._buffer), key._length);
}

TEST_F(Core, LocalObjectsGoThroughReferencesAndBack) {
    auto *server = static_cast<VEQDServer *>(VEQD_ServerObject);
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    VEQObject *local = new VEQObject;
    auto *ref = static_cast<VEQDObject *>(server->get_reference(&ev, local));
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->is_proxy(&ev));
    EXPECT_FALSE(ref->is_nil(&ev));
    EXPECT_STREQ(ref->repository_id(&ev), "IDL:VEQObject:1.0");
    _IDL_SEQUENCE_octet key = ref->get_object_key(&ev);
    EXPECT_EQ(keyText(key), std::string(veqdServerId()) + '\0' + "1");
    char *uuid = veqdExtractUUID(&ev, &key);
    EXPECT_STREQ(uuid, veqdServerId());
    VEQFree(uuid);
    EXPECT_EQ(veqdObjectKeyToObject(&ev, &key), local);
    EXPECT_EQ(server->get_local_object(&ev, ref), local);

    // The IOR of the reference makes a proxy with the same key.
    auto *ior = static_cast<veqdIOR *>(orb->object_to_ior(&ev, ref));
    ASSERT_NE(ior, nullptr);
    ASSERT_EQ(ior->profiles._length, 1u);
    EXPECT_EQ(ior->profiles._buffer[0].tag, VEQD_TAG_INTERNET_IOP);
    auto *again = static_cast<VEQDObject *>(orb->ior_to_object(&ev, ior));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(keyText(again->get_object_key(&ev)), keyText(key));
    EXPECT_EQ(server->get_local_object(&ev, again), local);
    veqdFreeIOR(ior);

    // The same object keeps its id; a local object's IOR goes through one.
    auto *second = static_cast<VEQDObject *>(server->get_reference(&ev, local));
    EXPECT_EQ(keyText(second->get_object_key(&ev)), keyText(key));
    ior = static_cast<veqdIOR *>(orb->object_to_ior(&ev, local));
    ASSERT_NE(ior, nullptr);
    EXPECT_STREQ(ior->type_id, "IDL:VEQObject:1.0");
    veqdFreeIOR(ior);
    for (VEQDObject *r : {ref, again, second})
        r->release(&ev);
    local->veqFree();
    EXPECT_EQ(ev._major, NO_EXCEPTION);

    // Keys of another server, or without the zero byte, name nothing.
    octet foreign[] = {'x', 0, '1'};
    _IDL_SEQUENCE_octet other{3, 3, foreign};
    EXPECT_EQ(veqdObjectKeyToObject(&ev, &other), nullptr);
    _IDL_SEQUENCE_octet bare{1, 1, foreign};
    EXPECT_EQ(veqdExtractUUID(&ev, &bare), nullptr);
}

TEST_F(Core, EmptyIorsAreNil) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    veqdIOR empty{nullptr, {0, 0, nullptr}};
    EXPECT_EQ(orb->ior_to_object(&ev, &empty), nullptr);
    char blank[] = "";
    empty.type_id = blank;
    EXPECT_EQ(orb->ior_to_object(&ev, &empty), nullptr);
    auto *nilIor = static_cast<veqdIOR *>(orb->object_to_ior(&ev, nullptr));
    ASSERT_NE(nilIor, nullptr);
    EXPECT_EQ(nilIor->profiles._length, 0u);
    veqdFreeIOR(nilIor);
}

// A service named by the program keeps its key from run to run; a name is
// given once and to one object.
TEST_F(Core, ANamedObjectIdIsTheKeyOfItsReferences) {
    auto *server = static_cast<VEQDServer *>(VEQD_ServerObject);
    VEQObject *service = new VEQObject;
    VEQObject *other = new VEQObject;
    ASSERT_EQ(veqdSetObjectId(service, "service"), 0);
    EXPECT_EQ(veqdSetObjectId(service, "service"), 0);
    EXPECT_EQ(veqdSetObjectId(service, "renamed"), -1);
    EXPECT_EQ(veqdSetObjectId(other, "service"), -1);
    EXPECT_EQ(veqdSetObjectId(other, ""), -1);
    auto *ref = static_cast<VEQDObject *>(server->get_reference(&ev, service));
    ASSERT_NE(ref, nullptr);
    _IDL_SEQUENCE_octet key = ref->get_object_key(&ev);
    EXPECT_EQ(keyText(key), std::string(veqdServerId()) + '\0' + "service");
    EXPECT_EQ(veqdObjectKeyToObject(&ev, &key), service);
    ref->release(&ev);
    auto *numbered = static_cast<VEQDObject *>(server->get_reference(&ev, other));
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(veqdSetObjectId(other, "late"), -1) << "an object that has a number keeps it";
    numbered->release(&ev);
}

// While it lives, hands the kernel's next instance of the watched object's
// size the watched object's storage once that is freed, as a heap that
// reuses a block at once does (a sanitizer's heap holds freed blocks back).
class ReusedStorage {
  public:
    explicit ReusedStorage(VEQObject *watched) {
        watched_ = watched;
        size_ = static_cast<size_t>(watched->veqGetSize());
        calloc_ = VEQCalloc;
        free_ = VEQFree;
        VEQCalloc = reuse;
        VEQFree = keep;
    }
    ~ReusedStorage() {
        VEQCalloc = calloc_;
        VEQFree = free_;
        free_(kept_);
        watched_ = kept_ = nullptr;
    }

  private:
    static void keep(void *block) {
        if (block != nullptr && block == watched_)
            kept_ = block;
        else
            free_(block);
    }
    static void *reuse(size_t count, size_t size) {
        void *block = kept_;
        if (block == nullptr || count * size != size_)
            return calloc_(count, size);
        kept_ = nullptr;
        return std::memset(block, 0, size_);
    }
    static inline void *watched_ = nullptr;
    static inline void *kept_ = nullptr;
    static inline size_t size_ = 0;
    static inline void *(*calloc_)(size_t, size_t) = nullptr;
    static inline void (*free_)(void *) = nullptr;
};

// An object's id and references go with it: a new object at its address is
// a stranger to them, whether the id was a number or a name.
TEST_F(Core, AFreedObjectsReferencesDoNotReachTheNextObjectAtItsAddress) {
    auto *server = static_cast<VEQDServer *>(VEQD_ServerObject);
    for (const char *name : {"", "named"}) {
        VEQObject *gone = new VEQObject;
        if (*name != '\0') {
            ASSERT_EQ(veqdSetObjectId(gone, name), 0);
        }
        auto *ref = static_cast<VEQDObject *>(server->get_reference(&ev, gone));
        ASSERT_NE(ref, nullptr);
        std::string key = keyText(ref->get_object_key(&ev));
        ref->release(&ev);

        VEQObject *next = nullptr;
        {
            ReusedStorage reused(gone);
            gone->veqFree();
            next = new VEQObject;
        }
        ASSERT_EQ(static_cast<void *>(next), static_cast<void *>(gone)) << name;
        _IDL_SEQUENCE_octet oldKey{static_cast<unsigned long>(key.size()), static_cast<unsigned long>(key.size()),
                                   reinterpret_cast<octet *>(key.data())};
        EXPECT_EQ(veqdObjectKeyToObject(&ev, &oldKey), nullptr) << name;
        EXPECT_EQ(veqdSetObjectId(next, "next"), 0) << name;
        ref = static_cast<VEQDObject *>(server->get_reference(&ev, next));
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(keyText(ref->get_object_key(&ev)), std::string(veqdServerId()) + '\0' + "next") << name;
        ref->release(&ev);
        next->veqFree();
    }
}

TEST_F(Core, ContextValuesMatchPatterns) {
    auto *context = new VEQDContext;
    for (const char *name : {"user.name", "user.home", "lang"})
        EXPECT_EQ(context->set_one_value(&ev, const_cast<char *>(name), const_cast<char *>(name)), 0);
    EXPECT_EQ(context->set_one_value(&ev, const_cast<char *>("lang"), const_cast<char *>("C")), 0);
    NVList *list = nullptr;
    ASSERT_EQ(context->get_values(&ev, nullptr, 0, const_cast<char *>("user.*"), &list), 0);
    long count = 0;
    ASSERT_EQ(list->get_count(&ev, &count), 0);
    EXPECT_EQ(count, 2);
    char *name = nullptr, *value = nullptr;
    EXPECT_EQ(list->get_item(&ev, 0, &name, &value), 0);
    EXPECT_STREQ(name, "user.home");
    EXPECT_NE(list->get_item(&ev, 2, &name, &value), 0);
    EXPECT_EQ(list->free(&ev), 0);
    ASSERT_EQ(context->get_values(&ev, nullptr, 0, const_cast<char *>("lang"), &list), 0);
    EXPECT_EQ(list->get_item(&ev, 0, &name, &value), 0);
    EXPECT_STREQ(value, "C");
    list->free(&ev);
    EXPECT_EQ(context->destroy(&ev, 0x200), 0);
}

boolean takeAll(veqObjectRef, void *) {
    return TRUE;
}

TEST_F(Core, MemoryManagersTakeChainsOnlyThroughTheHook) {
    auto *manager = static_cast<veqdMemoryMgr *>(VEQD_MMObject);
    ASSERT_NE(manager, nullptr);
    int chain = 0;
    EXPECT_FALSE(manager->accept_storage(&ev, &chain));
    veqdMemoryMgrAcceptHook = takeAll;
    EXPECT_TRUE(manager->accept_storage(&ev, &chain));
    veqdMemoryMgrAcceptHook = nullptr;
}

} // namespace
