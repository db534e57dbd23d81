// The stream interfaces and the streamable bases: the classes the library
// makes as it loads, the abstract operations and their reports, the ids of
// streamables, and the record of the objects a stream has written.
#include "support.h"

#include "fixedid.xh"
#include "fixedidapi.h"
#include "veqdobj.xh"

#include <dlfcn.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>

using namespace strmtest;

namespace {

// Read while the program is set up, before any test asks for a class.
const bool kMadeAtLoad =
    veqStream_StreamIOClassData.classObject != nullptr && veqStream_MemoryStreamIOClassData.classObject != nullptr &&
    veqStream_StreamableClassData.classObject != nullptr && CosLifeCycle_FactoryFinderClassData.classObject != nullptr &&
    CosStream_StreamIOClassData.classObject != nullptr && CosStream_StreamableClassData.classObject != nullptr &&
    CosStream_StreamableFactoryClassData.classObject != nullptr;

// kMadeAtLoad is computed during static initialization of this file, so it records whether every
// class object already existed before any test ran; testing the class objects here instead could
// not tell creation at load from creation on first use.
TEST(StreamClasses, MadeAtLoadWithTheirParents) {
    EXPECT_TRUE(kMadeAtLoad);
    EXPECT_STREQ(_veqStream_MemoryStreamIO->veqGetName(), "veqStream::MemoryStreamIO");
    EXPECT_TRUE(_veqStream_MemoryStreamIO->veqDescendedFrom(_CosStream_StreamIO));
    EXPECT_TRUE(_veqStream_Streamable->veqDescendedFrom(_veqOS_ServiceBase));
    EXPECT_TRUE(_veqStream_Streamable->veqDescendedFrom(_CosObjectIdentity_IdentifiableObject));
    // Each class must accept version 3.0; the class name streamed into the expectation is the only
    // way a failure in this loop says which class it was.
    for (VEQClass *cls : {_veqStream_StreamIO, _veqStream_MemoryStreamIO, _veqStream_Streamable,
                          _CosLifeCycle_FactoryFinder, _CosStream_StreamIO, _CosStream_Streamable,
                          _CosStream_StreamableFactory})
        EXPECT_TRUE(cls->veqCheckVersion(3, 0)) << cls->veqGetName();
}

// The version is checked twice: once through the linked variables, then by looking the same names
// up in the loaded library, so a symbol that links but is not exported still fails.
TEST(StreamClasses, ExportsTheSocketsLibrarysVersion) {
    EXPECT_EQ(productVersionMaj, VEQS_VERSION_MAJ);
    EXPECT_EQ(productVersionMin, VEQS_VERSION_MIN);
    EXPECT_EQ(productVersionFix, VEQS_VERSION_FIX);
    // RTLD_NOLOAD returns a handle only for a library that is already mapped, so the lookup sees
    // the copy the program uses; a null handle means that copy is not mapped. The successful open
    // is balanced by the dlclose at the end.
    void *library = dlopen(VEQESTRM_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const struct {
        const char *name;
        int32_t value;
    } exports[] = {{"productVersionMaj", VEQS_VERSION_MAJ},
                   {"productVersionMin", VEQS_VERSION_MIN},
                   {"productVersionFix", VEQS_VERSION_FIX}};
    for (const auto &e : exports) {
        // dlsym gives the address of each data symbol, so the exported value is read through the
        // pointer.
        auto *value = static_cast<const int32_t *>(dlsym(library, e.name));
        ASSERT_NE(value, nullptr) << e.name;
        EXPECT_EQ(*value, e.value) << e.name;
    }
    dlclose(library);
}

// The empty places of veqStream::StreamIO keep the later operations where
// older streams have them.
TEST(StreamClasses, ReleaseOrderKeepsItsEmptyPlaces) {
    // Each place in a class data structure is one veqMToken wide, and one leading place comes
    // before the operations, hence the 1 +. For example reset at operation place 5 sits at 6 *
    // sizeof(veqMToken). Places 6, 7 and 9 are the empty ones; dropping them would shift
    // clear_buffer and already_streamed down.
    constexpr size_t slot = sizeof(veqMToken);
    EXPECT_EQ(offsetof(veqStream_StreamIOClassDataStructure, reset), (1 + 5) * slot);
    EXPECT_EQ(offsetof(veqStream_StreamIOClassDataStructure, clear_buffer), (1 + 8) * slot);
    EXPECT_EQ(offsetof(veqStream_StreamIOClassDataStructure, already_streamed), (1 + 10) * slot);
    EXPECT_EQ(offsetof(CosStream_StreamIOClassDataStructure, write_object), (1 + 21) * slot);
}

// The fixture frees its Environment on destruction, so an exception a test leaves in it goes with
// the fixture.
class Reports : public ::testing::Test {
  protected:
    Environment ev{};
    ~Reports() override { veqExceptionFree(&ev); }

    // One call that must log and raise NO_IMPLEMENT 54012, and nothing else.
    void abstract(const char *name, const std::function<void()> &call) {
        SCOPED_TRACE(name);
        // The record count must rise by exactly one, so a call that logs twice or not at all fails
        // even when it raises the right exception.
        unsigned long before = veqras_record_count();
        call();
        EXPECT_EQ(veqras_record_count(), before + 1);
        // raised also clears ev, so each following abstract call starts from an empty Environment.
        EXPECT_TRUE(raised(&ev, VEQSTREAM_METHOD_IS_ABSTRACT));
    }
};

TEST_F(Reports, EveryOperationOfThePlainStreamIsAbstract) {
    // Every operation is called on the base class itself; each read must also hand back a zero
    // value (0, FALSE or null) alongside the exception.
    auto *s = new CosStream_StreamIO();
    abstract("read_short", [&] { EXPECT_EQ(s->read_short(&ev), 0); });
    abstract("write_short", [&] { s->write_short(&ev, 1); });
    abstract("read_long", [&] { EXPECT_EQ(s->read_long(&ev), 0); });
    abstract("write_long", [&] { s->write_long(&ev, 1); });
    abstract("read_unsigned_short", [&] { EXPECT_EQ(s->read_unsigned_short(&ev), 0); });
    abstract("write_unsigned_short", [&] { s->write_unsigned_short(&ev, 1); });
    abstract("read_unsigned_long", [&] { EXPECT_EQ(s->read_unsigned_long(&ev), 0u); });
    abstract("write_unsigned_long", [&] { s->write_unsigned_long(&ev, 1); });
    abstract("read_float", [&] { EXPECT_EQ(s->read_float(&ev), 0.0f); });
    abstract("write_float", [&] { s->write_float(&ev, 1); });
    abstract("read_double", [&] { EXPECT_EQ(s->read_double(&ev), 0.0); });
    abstract("write_double", [&] { s->write_double(&ev, 1); });
    abstract("read_boolean", [&] { EXPECT_EQ(s->read_boolean(&ev), FALSE); });
    abstract("write_boolean", [&] { s->write_boolean(&ev, TRUE); });
    abstract("read_char", [&] { EXPECT_EQ(s->read_char(&ev), 0); });
    abstract("write_char", [&] { s->write_char(&ev, 'a'); });
    abstract("read_octet", [&] { EXPECT_EQ(s->read_octet(&ev), 0); });
    abstract("write_octet", [&] { s->write_octet(&ev, 1); });
    abstract("read_string", [&] { EXPECT_EQ(s->read_string(&ev), nullptr); });
    abstract("write_string", [&] { s->write_string(&ev, const_cast<char *>("a")); });
    abstract("read_object", [&] { EXPECT_EQ(s->read_object(&ev, nullptr, nullptr), nullptr); });
    abstract("write_object", [&] { s->write_object(&ev, nullptr); });
    delete s;
}

TEST_F(Reports, BufferOperationsOfTheBaseAreAbstract) {
    auto *s = new veqStream_StreamIO();
    abstract("get_buffer", [&] {
        // An abstract get_buffer must return a sequence with no storage: maximum and length zero
        // and a null buffer.
        _IDL_SEQUENCE_octet none = s->get_buffer(&ev);
        EXPECT_EQ(none._maximum, 0u);
        EXPECT_EQ(none._length, 0u);
        EXPECT_EQ(none._buffer, nullptr);
    });
    abstract("set_buffer", [&] { s->set_buffer(&ev, nullptr); });
    abstract("clear_buffer", [&] { s->clear_buffer(&ev); });
    // Unlike the buffer operations, reset has a body on this class: it must neither raise nor add
    // a log record.
    unsigned long before = veqras_record_count();
    s->reset(&ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(veqras_record_count(), before);
    delete s;

    // The factory's one operation is abstract too and answers null.
    auto *factory = new CosStream_StreamableFactory();
    abstract("create_uninitialized", [&] { EXPECT_EQ(factory->create_uninitialized(&ev), nullptr); });
    delete factory;
}

TEST_F(Reports, TraceLinesNameTheClassWithUnderscores) {
    auto *s = new CosStream_StreamIO();
    auto *streamable = new veqStream_Streamable();
    // Both calls run at trace level 1. _get_constant_random_id is called on a
    // veqStream_Streamable, yet its line is expected to name CosStream_Streamable, so the trace
    // names the class that introduces the method, not the object's class.
    std::string printed = traced([&] {
        s->write_long(&ev, 1);
        streamable->_get_constant_random_id(&ev);
    });
    EXPECT_TRUE(raised(&ev, VEQSTREAM_METHOD_IS_ABSTRACT));
    EXPECT_NE(printed.find("In CosStream_StreamIO:write_long"), std::string::npos) << printed;
    EXPECT_NE(printed.find("In CosStream_Streamable:_get_constant_random_id"), std::string::npos) << printed;
    delete s;
    delete streamable;
}

// ---- Ids and identity -------------------------------------------------------

TEST(Streamables, IdsAreFixedAndUniqueInTheProcess) {
    Environment ev{};
    std::unordered_set<unsigned long> ids;
    // Each object is deleted before the next is made, so its memory may be reused, and the ids
    // must still differ across all 100000; each must be nonzero, fit in 32 bits and read the same
    // twice.
    for (int i = 0; i < 100000; ++i) {
        auto *s = new veqStream_Streamable();
        unsigned long id = s->_get_constant_random_id(&ev);
        ASSERT_NE(id, 0u);
        ASSERT_LE(id, 0xFFFFFFFFUL);
        ASSERT_EQ(s->_get_constant_random_id(&ev), id);
        ASSERT_TRUE(ids.insert(id).second) << "id " << id << " came twice, at " << i;
        delete s;
    }
    EXPECT_TRUE(clean(&ev));
}

TEST(Streamables, IdenticalOnlyToThemselves) {
    Environment ev{};
    auto *a = new veqStream_Streamable();
    auto *b = new CosStream_Streamable();
    // The C++ bindings derive from a class's first parent only.
    auto *aIdentity = reinterpret_cast<CosObjectIdentity_IdentifiableObject *>(a);
    EXPECT_TRUE(a->is_identical(&ev, aIdentity));
    EXPECT_FALSE(a->is_identical(&ev, b));
    EXPECT_FALSE(b->is_identical(&ev, aIdentity));
    // A null argument answers false without raising; the clean check below covers it.
    EXPECT_FALSE(a->is_identical(&ev, nullptr));
    // With a null stream both calls on this class do nothing that raises, which the clean check
    // below confirms.
    a->externalize_to_stream(&ev, nullptr);
    a->internalize_from_stream(&ev, nullptr, nullptr);
    EXPECT_TRUE(clean(&ev));
    delete a;
    delete b;
}

// ---- The record of objects written ------------------------------------------

class AlreadyStreamed : public ::testing::Test {
  protected:
    Environment ev{};
    // Each test gets a fresh memory stream, so records never carry over between tests.
    veqStream_StreamIO *stream = new veqStream_MemoryStreamIO();

    void SetUp() override {
        // Every FixedId reports fixedIdValue as its id, so all FixedId objects in a test collide
        // on 7 until a test changes it.
        fixedIdValue = 7;
        fixedIdRaises = false;
        fixedIdIdentityCalls = 0;
    }
    ~AlreadyStreamed() override {
        veqExceptionFree(&ev);
        delete stream;
        // Clearing fixedIdRaises again here keeps a test that fails after setting it from leaving
        // is_identical raising for the next test.
        fixedIdRaises = false;
    }
    // Wraps each call that is expected to be valid: the answer is returned and any exception fails
    // the test.
    bool streamed(VEQObject *obj, VEQClass *cls) {
        boolean answer = stream->already_streamed(&ev, obj, cls);
        EXPECT_TRUE(clean(&ev));
        return answer;
    }
};

// The record is keyed by object and class together: the first question about a pair answers false
// and records it, and later ones answer true.
TEST_F(AlreadyStreamed, FirstFalseThenTrue) {
    auto *a = new veqStream_Streamable();
    auto *b = new veqStream_Streamable();
    EXPECT_FALSE(streamed(a, _veqStream_Streamable));
    EXPECT_TRUE(streamed(a, _veqStream_Streamable));
    EXPECT_FALSE(streamed(b, _veqStream_Streamable)) << "another object of the class";
    EXPECT_TRUE(streamed(b, _veqStream_Streamable));
    // The same object under another class is a new pair, while the earlier pair stays recorded.
    EXPECT_FALSE(streamed(a, _CosStream_Streamable)) << "the same object under another of its classes";
    EXPECT_TRUE(streamed(a, _CosStream_Streamable));
    EXPECT_TRUE(streamed(a, _veqStream_Streamable));

    auto *other = new veqStream_MemoryStreamIO();
    EXPECT_FALSE(other->already_streamed(&ev, a, _veqStream_Streamable)) << "each stream keeps its own record";
    delete other;
    delete a;
    delete b;
}

TEST_F(AlreadyStreamed, RecordsManyObjects) {
    std::vector<veqStream_Streamable *> objects;
    // All 250 objects stay alive until the end, so no two can share an address and each must get
    // its own entry.
    for (int i = 0; i < 250; ++i) {
        objects.push_back(new veqStream_Streamable());
        EXPECT_FALSE(streamed(objects.back(), _veqStream_Streamable));
    }
    for (veqStream_Streamable *o : objects)
        EXPECT_TRUE(streamed(o, _veqStream_Streamable));
    // reset leaves the record alone: an object recorded before it still answers true.
    stream->reset(&ev);
    EXPECT_TRUE(streamed(objects[0], _veqStream_Streamable)) << "reset keeps the record";
    for (veqStream_Streamable *o : objects)
        delete o;
}

// What a stream keeps for an object is what the core's object class
// answers for it: here the object itself.
TEST_F(AlreadyStreamed, KeepsTheCoresReference) {
    auto *a = new veqStream_Streamable();
    // The method is resolved through its place in the class data and called directly, without a
    // stream; for a veqStream_Streamable it answers the object's own pointer.
    auto reference = reinterpret_cast<veqTD_VEQDObject_stream_reference>(
        veqClassResolve(_VEQDObject, VEQDObjectClassData.stream_reference));
    EXPECT_EQ(reference(reinterpret_cast<VEQDObject *>(a), &ev), a);
    delete a;
}

// Objects whose ids collide (the class fixes them): an entry whose object
// has gone is dropped when it is met, and the object asked for is recorded
// only by the next call.
TEST_F(AlreadyStreamed, DropsAnEntryWhoseObjectHasGone) {
    auto *first = new FixedId();
    // Both objects report id 7. Trace: first is recorded; first is freed; asking for second meets
    // first's entry, sees its object gone and drops it without calling is_identical, answering
    // false but recording nothing; the next call records second and still answers false; only the
    // third answers true.
    auto *second = new FixedId(); // made first, so that it cannot take first's place
    EXPECT_FALSE(streamed(first, _FixedId));
    delete first;
    EXPECT_FALSE(streamed(second, _FixedId));
    EXPECT_EQ(fixedIdIdentityCalls, 0) << "the dead entry's object is never asked";
    EXPECT_FALSE(streamed(second, _FixedId));
    EXPECT_TRUE(streamed(second, _FixedId));
    delete second;
}

// With colliding ids the objects are identical, as is_identical says; an
// exception from is_identical makes the entry no match.
TEST_F(AlreadyStreamed, IdentityDecidesAndItsExceptionsAreDropped) {
    auto *a = new FixedId();
    auto *b = new FixedId();
    // a is recorded with id 7; b has the same id and is_identical says they match, so b counts as
    // already streamed.
    EXPECT_FALSE(streamed(a, _FixedId));
    EXPECT_TRUE(streamed(b, _FixedId));
    // Now is_identical raises; the stream swallows the exception (streamed checks ev is clean) and
    // treats the entry as no match, so b answers false. The two comparisons so far make
    // fixedIdIdentityCalls 2.
    fixedIdRaises = true;
    EXPECT_FALSE(streamed(b, _FixedId));
    EXPECT_EQ(fixedIdIdentityCalls, 2);
    // With the id now 8, no entry carries a's id, so a is treated as new.
    fixedIdValue = 8;
    fixedIdRaises = false;
    EXPECT_FALSE(streamed(a, _FixedId)) << "another id";
    delete a;
    delete b;
}

// A caller without an Environment gets its answers and its exceptions in
// the global one.
TEST(WithoutAnEnvironment, TheGlobalOneIsUsed) {
    Environment *global = veqGetGlobalEnvironment();
    // The global Environment is cleared first so an exception left by an earlier test cannot pass
    // for one raised here.
    veqExceptionFree(global);
    auto *stream = new veqStream_MemoryStreamIO();
    auto *a = new veqStream_Streamable();
    EXPECT_FALSE(stream->already_streamed(nullptr, a, _veqStream_Streamable));
    EXPECT_TRUE(stream->already_streamed(nullptr, a, _veqStream_Streamable));
    EXPECT_TRUE(clean(global));
    // A null object is refused, and the refusal lands in the global Environment.
    EXPECT_FALSE(stream->already_streamed(nullptr, nullptr, _veqStream_Streamable));
    EXPECT_TRUE(raised(global, VEQSTREAM_ALREADY_STREAMED_PARMS));

    // The long written is read straight back; the following string read runs past the end and
    // raises in the global Environment.
    stream->write_long(nullptr, 1);
    EXPECT_EQ(stream->read_long(nullptr), 1);
    EXPECT_EQ(stream->read_string(nullptr), nullptr);
    EXPECT_TRUE(raised(global, VEQSTREAM_READ_PASSED_END_OF_STREAM));
    delete a;
    delete stream;
}

TEST_F(AlreadyStreamed, RefusesWhatIsNoStreamableOfTheClass) {
    auto *a = new veqStream_Streamable();
    auto *notStreamable = new veqStream_MemoryStreamIO();
    auto *gone = new veqStream_Streamable();
    // gone is freed before being asked about, so already_streamed must recognise an object that no
    // longer exists.
    delete gone;
    struct Case {
        const char *name;
        VEQObject *obj;
        VEQClass *cls;
    } cases[] = {
        {"null object", nullptr, _veqStream_Streamable},
        {"freed object", gone, _veqStream_Streamable},
        {"not a streamable", notStreamable, _veqStream_MemoryStreamIO},
        {"not of the class", a, _FixedId},
        {"null class", a, nullptr},
    };
    // Every case must answer false and raise VEQSTREAM_ALREADY_STREAMED_PARMS; raised clears ev
    // between cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(stream->already_streamed(&ev, c.obj, c.cls));
        EXPECT_TRUE(raised(&ev, VEQSTREAM_ALREADY_STREAMED_PARMS));
    }
    // a appeared in two refused cases, yet it is still unrecorded, so a refusal never adds an
    // entry.
    EXPECT_FALSE(streamed(a, _veqStream_Streamable)) << "nothing was recorded";
    delete a;
    delete notStreamable;
}

} // namespace
