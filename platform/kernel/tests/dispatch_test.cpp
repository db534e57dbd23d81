// Calls by method data through the classes of dispatch.idl (dispatch.c):
// veqDispatch by every form of id over results of every kind, each written
// in exactly its size; veqApply with a sister's record; method data by id
// and by position; redispatch stubs and redispatch-all; proxy stubs that
// carry every method to a target; the plans kept with a class.
#include "capture.h"
#include "dispatchapi.h"
#include "probeapi.h"
#include "veqtc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <class Procedure>
Procedure via(veqMToken token) {
    return reinterpret_cast<Procedure>(token);
}

std::string lastComponentOf(const std::string &id) {
    size_t at = id.rfind("::");
    return at == std::string::npos ? id : id.substr(at + 2);
}

// An id over a text the test keeps.
class Id {
public:
    explicit Id(std::string text) : text_(std::move(text)), cell_(text_.data()) {}
    Id(const Id &) = delete;
    veqId id() { return &cell_; }

private:
    std::string text_;
    char *cell_;
};

VEQAny *newObject(VEQAny *cls) {
    return via<veqTD_VEQClass_veqNew>(VEQClassClassData.veqNew)(cls);
}

void freeObject(VEQAny *object) {
    via<veqTD_VEQObject_veqFree>(VEQObjectClassData.veqFree)(object);
}

veqMToken tokenOf(VEQAny *cls, const char *name) {
    Id id(name);
    return via<veqTD_VEQClass_veqGetMethodToken>(VEQClassClassData.veqGetMethodToken)(cls, id.id());
}

veqMethodPtr lookup(VEQAny *cls, const char *name) {
    Id id(name);
    return via<veqTD_VEQClass_veqLookupMethod>(VEQClassClassData.veqLookupMethod)(cls, id.id());
}

bool methodData(VEQAny *cls, const char *name, veqMethodData *md) {
    Id id(name);
    return via<veqTD_VEQClass_veqGetMethodData>(VEQClassClassData.veqGetMethodData)(cls, id.id(), md);
}

void override(VEQAny *cls, const char *name, veqMethodPtr procedure) {
    Id id(name);
    via<veqTD_VEQClass_veqOverrideSMethod>(VEQClassClassData.veqOverrideSMethod)(cls, id.id(), procedure);
}

VEQAny *makeSister(VEQAny *cls) {
    return via<veqTD_VEQClass_veqMakeSister>(VEQClassClassData.veqMakeSister)(cls, const_cast<char *>("sisterClass"));
}

void setOption(VEQAny *cls, long option, void *value) {
    via<veqTD_VEQClass_veqSetClassOption>(VEQClassClassData.veqSetClassOption)(cls, option, value);
}

void redispatchAll(VEQAny *cls) {
    via<veqTD_VEQClass_veqOverrideMtab>(VEQClassClassData.veqOverrideMtab)(cls);
}

veqMethodPtr redispatchStub(VEQAny *cls, const char *name) {
    Id id(name);
    return via<veqTD_VEQClass_veqGetRdStub>(VEQClassClassData.veqGetRdStub)(cls, id.id());
}

// A class made at run time, as metaclasses make them, under one parent.
VEQAny *runtimeClass(const char *name, VEQAny *parent) {
    VEQAny *cls = newObject(VEQClassClassData.classObject);
    VEQAny *parents[] = {parent};
    veqClasses sequence = {1, 1, parents};
    via<veqTD_VEQClass_veqInitMIClass>(VEQClassClassData.veqInitMIClass)(cls, -1, const_cast<char *>(name),
                                                                          &sequence, 0, 1, 0, 0, 0);
    via<veqTD_VEQClass_veqClassReady>(VEQClassClassData.veqClassReady)(cls);
    return cls;
}

// The structs of Signatures, as C lays them out.
struct Box {
    long a, b, c;
};
struct Pair {
    double x, y;
};

template <class R, class... A>
struct Sig {
    const char *name;
};

// Every method of Signatures with arguments that each answer depends on:
// integers of every width, more than six integer slots, doubles and floats
// past the vector registers, results of every kind (an any in two
// registers, a struct through memory, a sequence, two doubles).
template <class Visit>
void everySignature(Visit &&visit) {
    static char word[] = "dispatched";
    visit(Sig<char, long, char>{"letter"}, 5L, 'x');
    visit(Sig<short, short, long>{"narrow"}, static_cast<short>(-1234), 77L);
    visit(Sig<boolean, long, double>{"test"}, 4L, 0.25);
    visit(Sig<octet, octet>{"byte"}, static_cast<octet>(0xc3));
    visit(Sig<long, long, long, long, long, long, long, long>{"seven"}, 1L, -2L, 3L, -4L, 5L, -6L, 7L);
    visit(Sig<float, float, double, float>{"single"}, 1.25f, 3.5, -0.75f);
    visit(Sig<double, double, float, long, double, float, double, float, double, float, double>{"mixed"}, 0.25,
          1.5f, 3L, -2.75, 4.5f, 6.125, -7.5f, 8.0, 9.25f, -10.5);
    visit(Sig<string, string, long>{"text"}, word, 3L);
    visit(Sig<any, long>{"wrap"}, 21L);
    visit(Sig<Box, long, double>{"boxed"}, 12L, 2.5);
    visit(Sig<veqSequence, long>{"list"}, 9L);
    visit(Sig<Pair, double, float>{"twin"}, 1.5, 2.5f);
    visit(Sig<void, long>{"note"}, 41L);
    visit(Sig<long>{"noted"});
}

// Calls a method of Signatures through its token.
template <class R, class... A>
R call(VEQAny *object, const char *name, A... args) {
    veqMToken token = tokenOf(signaturesClass(), name);
    return reinterpret_cast<R (*)(VEQAny *, Environment *, A...)>(token)(object, veqGetGlobalEnvironment(), args...);
}

// What every method answers on object, called through its token: each
// result's bytes.
std::vector<std::string> answersOf(VEQAny *object) {
    std::vector<std::string> answers;
    everySignature([&]<class R, class... A>(Sig<R, A...> sig, std::type_identity_t<A>... args) {
        if constexpr (std::is_void_v<R>) {
            call<R, A...>(object, sig.name, args...);
            answers.emplace_back(sig.name);
        } else {
            R r = call<R, A...>(object, sig.name, args...);
            answers.emplace_back(reinterpret_cast<const char *>(&r), sizeof r);
        }
    });
    return answers;
}

// --- veqDispatch and veqApply ------------------------------------------------

TEST(Dispatch, EveryResultKindByNameQualifiedNameAndDescriptor) {
    VEQAny *object = newObject(signaturesClass());
    Environment *ev = veqGetGlobalEnvironment();
    everySignature([&]<class R, class... A>(Sig<R, A...> sig, std::type_identity_t<A>... args) {
        std::string name = sig.name;
        for (const std::string &form : {name, "Signatures::" + name, "::Signatures::" + name}) {
            SCOPED_TRACE(form);
            Id id(form);
            if constexpr (std::is_void_v<R>) {
                unsigned char untouched = 0x5a;
                EXPECT_TRUE(veqva_VEQObject_veqDispatch(object, reinterpret_cast<veqToken *>(&untouched), id.id(),
                                                        object, ev, args...));
                EXPECT_EQ(untouched, 0x5a);
            } else {
                R expected = call<R, A...>(object, sig.name, args...);
                // Exactly the result's size on the heap: a longer store is
                // an overflow that ASan reports.
                auto place = std::make_unique<unsigned char[]>(sizeof(R));
                std::memset(place.get(), 0xa5, sizeof(R));
                EXPECT_TRUE(veqva_VEQObject_veqDispatch(object, reinterpret_cast<veqToken *>(place.get()), id.id(),
                                                        object, ev, args...));
                EXPECT_EQ(std::memcmp(place.get(), &expected, sizeof(R)), 0);
            }
        }
    });
    EXPECT_EQ(call<long>(object, "noted"), 41);

    // An id the class lacks, or another class's method, answers FALSE and
    // writes nothing.
    for (const char *unknown : {"missing", "Probe::get", "Signatures::get", "::Other::seven"}) {
        Id id(unknown);
        long place = 77;
        EXPECT_FALSE(veqva_VEQObject_veqDispatch(object, reinterpret_cast<veqToken *>(&place), id.id(), object, ev,
                                                 1L))
            << unknown;
        EXPECT_EQ(place, 77);
    }
    freeObject(object);
}

// Applies md to a list made here, the receiver first.
template <class... A>
bool applyTo(VEQAny *object, void *result, veqMethodData *md, ...) {
    va_list list;
    va_start(list, md);
    bool applied = veqApply(object, result, md, list);
    va_end(list);
    return applied;
}

long VEQLINK sevenInSister(VEQAny *, Environment *, long a, long, long, long, long, long, long g) {
    return a * 1000 + g;
}

long VEQLINK answersLater(VEQAny *) {
    return 1;
}

using Sisters = KernelCapture;

TEST_F(Sisters, ShareTheTokensOfTheirClassAndTheirRecordsApplyToItsObjects) {
    VEQAny *cls = runtimeClass("Sistered", signaturesClass());
    VEQAny *sister = makeSister(cls);
    ASSERT_NE(sister, nullptr);
    auto excluded = via<veqTD_VEQClass_veqIsExcluded>(VEQClassClassData.veqIsExcluded);
    EXPECT_TRUE(excluded(sister));
    EXPECT_FALSE(excluded(cls));
    EXPECT_STREQ(via<veqTD_VEQClass_veqGetName>(VEQClassClassData.veqGetName)(sister), "SisteredsisterClass");
    EXPECT_EQ(via<veqTD_VEQObject_veqGetClass>(VEQObjectClassData.veqGetClass)(sister),
              via<veqTD_VEQObject_veqGetClass>(VEQObjectClassData.veqGetClass)(cls));
    auto parentsOf = via<veqTD_VEQClass_veqGetParents>(VEQClassClassData.veqGetParents);
    veqClasses parents = parentsOf(sister);
    ASSERT_EQ(parents._length, 1u);
    EXPECT_EQ(parents._buffer[0], signaturesClass());
    VEQFree(parents._buffer);
    EXPECT_EQ(tokenOf(sister, "seven"), tokenOf(cls, "seven"));
    EXPECT_EQ(lookup(sister, "seven"), lookup(cls, "seven"));

    // Adding to the sister a method its class has reuses that token, also
    // one the class added after the sister was made; one its class lacks
    // is refused.
    auto add = via<veqTD_VEQClass_veqAddStaticMethod>(VEQClassClassData.veqAddStaticMethod);
    auto procedure = reinterpret_cast<veqMethodPtr>(&sevenInSister);
    Id seven("seven"), later("later"), fresh("fresh");
    EXPECT_EQ(add(sister, seven.id(), nullptr, procedure, nullptr, nullptr), tokenOf(cls, "seven"));
    EXPECT_EQ(lookup(sister, "seven"), procedure);
    auto laterInClass = reinterpret_cast<veqMethodPtr>(&answersLater);
    veqMToken laterToken = add(cls, later.id(), nullptr, laterInClass, nullptr, nullptr);
    ASSERT_NE(laterToken, nullptr);
    EXPECT_EQ(tokenOf(sister, "later"), laterToken);
    EXPECT_EQ(lookup(sister, "later"), laterInClass);
    EXPECT_EQ(add(sister, later.id(), nullptr, procedure, nullptr, nullptr), laterToken);
    EXPECT_EQ(lookup(sister, "later"), procedure);
    EXPECT_EQ(lookup(cls, "later"), laterInClass);
    EXPECT_EQ(add(sister, fresh.id(), nullptr, procedure, nullptr, nullptr), nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, VEQERROR_NoSuchMethod);

    // Option 1 changes nothing; an option this kernel does not know is
    // reported.
    setOption(cls, 1, nullptr);
    setOption(cls, 9, nullptr);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].code, VEQERROR_BadArgument);

    // What the class is given reaches its sister, but for its redispatch
    // stubs; what the sister is given stays there.
    override(cls, "noted", procedure);
    EXPECT_EQ(lookup(sister, "noted"), procedure);
    setOption(cls, 2, sister);
    redispatchAll(cls);
    EXPECT_EQ(lookup(cls, "noted"), redispatchStub(cls, "noted"));
    EXPECT_EQ(lookup(sister, "noted"), procedure);

    // The sister's record applies its procedure to an object of the class.
    VEQAny *object = newObject(cls);
    veqMethodData md{};
    ASSERT_TRUE(methodData(sister, "seven", &md));
    long result = 0;
    EXPECT_TRUE(applyTo(object, &result, &md, object, veqGetGlobalEnvironment(), 3L, 0L, 0L, 0L, 0L, 0L, 4L));
    EXPECT_EQ(result, 3004);
    EXPECT_EQ(lookup(sister, "seven"), procedure);
    EXPECT_EQ(lookup(cls, "seven"), redispatchStub(cls, "seven"));
    // Records without a procedure or of no known method apply nothing.
    veqMethodData empty{};
    EXPECT_FALSE(applyTo(object, &result, &empty, object));
    veqMethodData unknown = md;
    unknown.mToken = reinterpret_cast<veqMToken>(&sevenInSister);
    EXPECT_FALSE(applyTo(object, &result, &unknown, object));

    // A class object not set up yet (a metaclass's initializer asks) is no
    // sister, and that is no error.
    reported.clear();
    VEQAny *unmade = newObject(VEQClassClassData.classObject);
    EXPECT_FALSE(excluded(unmade));
    EXPECT_TRUE(reported.empty());
    freeObject(unmade);
    freeObject(object);
}

// --- Method data ----------------------------------------------------------------

TEST(MethodData, SixWordsByIdByPositionAndWithoutDescriptor) {
    VEQAny *cls = signaturesClass();
    struct Case {
        const char *id;
        long kind;
    } cases[] = {{"seven", 0}, {"Signatures::peek", 2}, {"::Signatures::withNote", 4}, {"veqGetClass", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        veqMethodData md;
        std::memset(&md, 0xee, sizeof md);
        ASSERT_TRUE(methodData(cls, c.id, &md));
        std::string name = lastComponentOf(c.id);
        EXPECT_EQ(veqStringFromId(md.id), name);
        EXPECT_EQ(md.type, c.kind);
        std::string intro = name == "veqGetClass" ? "VEQObject" : "Signatures";
        EXPECT_EQ(veqStringFromId(md.descriptor), "::" + intro + "::" + name);
        EXPECT_EQ(md.mToken, tokenOf(cls, c.id));
        EXPECT_EQ(md.method, lookup(cls, c.id));
        EXPECT_EQ(md.shared, nullptr);

        veqMethodData bare;
        Id id(c.id);
        ASSERT_TRUE(via<veqTD_VEQClass_veqGetMethodDataWithoutDescriptor>(
            VEQClassClassData.veqGetMethodDataWithoutDescriptor)(cls, id.id(), &bare));
        EXPECT_EQ(bare.descriptor, nullptr);
        EXPECT_EQ(bare.mToken, md.mToken);
        EXPECT_EQ(bare.method, md.method);
        EXPECT_EQ(via<veqTD_VEQClass_veqGetProcOfToken>(VEQClassClassData.veqGetProcOfToken)(cls, md.mToken),
                  md.method);
    }

    // By position: each record as the method's id gives it, none past the end.
    auto nth = via<veqTD_VEQClass_veqGetNthMethodData>(VEQClassClassData.veqGetNthMethodData);
    long count = via<veqTD_VEQClass_veqGetNumMethods>(VEQClassClassData.veqGetNumMethods)(cls);
    for (long n = 0; n < count; ++n) {
        veqMethodData byPosition{}, byId{};
        ASSERT_TRUE(nth(cls, n, &byPosition)) << n;
        ASSERT_TRUE(methodData(cls, *byPosition.descriptor, &byId)) << n;
        EXPECT_EQ(byPosition.mToken, byId.mToken) << n;
        EXPECT_EQ(byPosition.method, byId.method) << n;
    }
    veqMethodData none;
    std::memset(&none, 0xee, sizeof none);
    EXPECT_FALSE(nth(cls, count, &none));
    EXPECT_EQ(none.method, nullptr);
    EXPECT_FALSE(nth(cls, -1, &none));
    EXPECT_FALSE(methodData(cls, "missing", &none));
    EXPECT_EQ(none.mToken, nullptr);
}

TEST(MethodData, TheImplementingClassIsTheOneWhoseOwnEntrySuppliedTheProcedure) {
    VEQAny *probe = probeClass(0, 0);
    VEQAny *deep = deepClass();
    auto implementing = via<veqTD_VEQClass_veqGetImplementingClass>(VEQClassClassData.veqGetImplementingClass);
    auto defines = via<veqTD_VEQClass_veqDefinesMethod>(VEQClassClassData.veqDefinesMethod);
    struct Case {
        VEQAny *cls;
        const char *id;
        VEQAny *implementer;
    } cases[] = {{deep, "get", deep},
                 {deep, "wide", probe},
                 {probe, "get", probe},
                 {deep, "veqGetClass", VEQObjectClassData.classObject},
                 {deep, "veqDefaultInit", VEQObjectClassData.classObject},
                 {deep, "missing", nullptr}};
    for (const Case &c : cases) {
        Id id(c.id);
        EXPECT_EQ(implementing(c.cls, id.id()), c.implementer) << c.id;
        if (c.implementer != nullptr) {
            EXPECT_EQ(defines(c.cls, tokenOf(c.cls, c.id)), c.implementer == c.cls) << c.id;
        }
    }
    EXPECT_FALSE(defines(deep, nullptr));
}

// --- Redispatch ---------------------------------------------------------------

veqTD_VEQObject_veqDispatch g_rootDispatch = nullptr;
int g_dispatched = 0;

boolean VEQLINK countingDispatch(VEQAny *self, veqToken *result, veqId id, va_list list) {
    ++g_dispatched;
    return g_rootDispatch(self, result, id, list);
}

// Redispatched with its sister, every method redispatched and a counting
// veqDispatch in front of the kernel's.
VEQAny *redispatched() {
    static VEQAny *cls = [] {
        VEQAny *c = redispatchedClass();
        g_rootDispatch = reinterpret_cast<veqTD_VEQObject_veqDispatch>(lookup(c, "veqDispatch"));
        setOption(c, 1, nullptr);
        setOption(c, 2, makeSister(c));
        redispatchAll(c);
        override(c, "veqDispatch", reinterpret_cast<veqMethodPtr>(&countingDispatch));
        return c;
    }();
    return cls;
}

TEST(Redispatch, EveryMethodReachesDispatchAndAnswersAsBefore) {
    VEQAny *cls = redispatched();
    VEQAny *plain = newObject(signaturesClass());
    g_dispatched = 0;
    VEQAny *object = newObject(cls);
    EXPECT_EQ(g_dispatched, 1); // its initializer, through its stub
    std::vector<std::string> expected = answersOf(plain);
    g_dispatched = 0;
    EXPECT_EQ(answersOf(object), expected);
    EXPECT_EQ(g_dispatched, static_cast<int>(expected.size()));

    // The root class's methods go through their rows' own stubs.
    g_dispatched = 0;
    EXPECT_EQ(via<veqTD_VEQObject_veqGetClass>(VEQObjectClassData.veqGetClass)(object), cls);
    EXPECT_EQ(g_dispatched, 1);
    freeObject(object);
    freeObject(plain);
}

TEST(Redispatch, AStubIsMadeOncePerClassAndMethodAndSuppliesNothing) {
    VEQAny *cls = redispatched();
    veqMethodPtr stub = redispatchStub(cls, "seven");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(redispatchStub(cls, "Signatures::seven"), stub);
    EXPECT_EQ(lookup(cls, "seven"), stub);
    // Another class's stub is its own, and making it installs nothing.
    veqMethodPtr own = lookup(signaturesClass(), "seven");
    EXPECT_NE(redispatchStub(signaturesClass(), "seven"), stub);
    EXPECT_EQ(lookup(signaturesClass(), "seven"), own);
    // veqDispatch keeps its procedure; a root method's stub is its row's.
    EXPECT_EQ(lookup(cls, "veqDispatch"), reinterpret_cast<veqMethodPtr>(&countingDispatch));
    EXPECT_EQ(redispatchStub(cls, "veqGetClass"), redispatchStub(signaturesClass(), "veqGetClass"));
    EXPECT_EQ(redispatchStub(cls, "missing"), nullptr);

    Id seven("seven");
    EXPECT_EQ(via<veqTD_VEQClass_veqGetImplementingClass>(VEQClassClassData.veqGetImplementingClass)(cls, seven.id()),
              signaturesClass());
}

TEST(Redispatch, AParentCallGoesPastTheParentsStub) {
    VEQAny *child = runtimeClass("RedispatchedChild", redispatched());
    veqMToken seven = tokenOf(child, "seven");
    VEQAny *object = newObject(child);
    EXPECT_EQ(veqPCallResolve(object, child, seven), lookup(signaturesClass(), "seven"));
    // The child inherited the stub, which still redispatches.
    EXPECT_EQ(veqResolve(object, seven), redispatchStub(redispatched(), "seven"));
    freeObject(object);
}

using RedispatchWithoutSister = KernelCapture;

TEST_F(RedispatchWithoutSister, IsReportedAndAnswersZero) {
    VEQAny *cls = runtimeClass("Lonely", signaturesClass());
    redispatchAll(cls);
    VEQAny *object = newObject(cls);
    reported.clear();
    EXPECT_EQ((call<long, long, long, long, long, long, long, long>(object, "seven", 1L, 2L, 3L, 4L, 5L, 6L, 7L)), 0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, VEQERROR_Redispatched);
    // Its destructor is redispatched too: the storage goes back directly.
    via<veqTD_VEQClass_veqDeallocate>(VEQClassClassData.veqDeallocate)(cls, object);
}

// --- Proxy stubs ----------------------------------------------------------------

// A stub record: the method's data, then the procedure that gets each call.
struct StubRecord {
    veqMethodData md;
    veqMethodProc *dispatch;
};

VEQAny *g_target = nullptr;

// Carries a call to the target: the list's receiver becomes the target
// while the method runs on it.
boolean VEQLINK toTarget(VEQAny *proxy, void *result, StubRecord *record, va_list list) {
    veqvalistSetTarget(list, g_target);
    boolean applied = veqApply(g_target, result, &record->md, list);
    veqvalistSetTarget(list, proxy);
    return applied;
}

boolean VEQLINK answersNothing(VEQAny *, void *, StubRecord *, va_list) {
    return TRUE;
}

// Points each method that the proxy class takes from Signatures at a proxy
// stub whose record ends in dispatch, as a proxy metaclass does.
void forwardAll(VEQAny *proxyClass, veqMethodProc *dispatch, std::vector<std::unique_ptr<StubRecord>> &records) {
    auto info = via<veqTD_VEQClass_veqGetNthMethodInfo>(VEQClassClassData.veqGetNthMethodInfo);
    auto makeStub = via<veqTD_VEQClass_veqMakeProxyStub>(VEQClassClassData.veqMakeProxyStub);
    long total = via<veqTD_VEQClass_veqGetNumMethods>(VEQClassClassData.veqGetNumMethods)(proxyClass);
    long first = via<veqTD_VEQClass_veqGetNumMethods>(VEQClassClassData.veqGetNumMethods)(
        VEQObjectClassData.classObject);
    for (long i = first; i < total; ++i) {
        veqId descriptor = nullptr;
        veqId id = info(proxyClass, i, &descriptor);
        ASSERT_NE(id, nullptr) << i;
        ASSERT_NE(descriptor, nullptr) << i;
        auto record = std::make_unique<StubRecord>();
        record->dispatch = dispatch;
        ASSERT_TRUE(methodData(signaturesClass(), *descriptor, &record->md)) << *descriptor;
        EXPECT_STREQ(*record->md.id, *id);
        veqMethodPtr stub = makeStub(proxyClass, record.get());
        ASSERT_NE(stub, nullptr) << *id;
        via<veqTD_VEQClass_veqOverrideSMethod>(VEQClassClassData.veqOverrideSMethod)(proxyClass, record->md.id, stub);
        records.push_back(std::move(record));
        VEQFree(id);
    }
    veqId descriptor = reinterpret_cast<veqId>(&records);
    EXPECT_EQ(info(proxyClass, total, &descriptor), nullptr);
    EXPECT_EQ(descriptor, nullptr);
}

TEST(ProxyStubs, CarryEveryMethodOfTheTargetClassToItsTarget) {
    // The records live as long as the stubs, which live as long as the process.
    static std::vector<std::unique_ptr<StubRecord>> records;
    VEQAny *proxyClass = runtimeClass("ProxyForSignatures", signaturesClass());
    forwardAll(proxyClass, reinterpret_cast<veqMethodProc *>(&toTarget), records);

    VEQAny *plain = newObject(signaturesClass());
    g_target = newObject(signaturesClass());
    VEQAny *proxy = newObject(proxyClass);
    EXPECT_EQ(answersOf(proxy), answersOf(plain));
    // The calls ran on the target; the proxy's own part is untouched, and
    // the methods it does not take from Signatures answer for itself.
    Environment *ev = veqGetGlobalEnvironment();
    call<void, long>(proxy, "note", 5L);
    EXPECT_EQ(reinterpret_cast<long (*)(VEQAny *, Environment *)>(lookup(signaturesClass(), "noted"))(g_target, ev), 5);
    EXPECT_EQ(reinterpret_cast<long (*)(VEQAny *, Environment *)>(lookup(signaturesClass(), "noted"))(proxy, ev), 0);
    EXPECT_EQ(via<veqTD_VEQObject_veqGetClass>(VEQObjectClassData.veqGetClass)(proxy), proxyClass);
    freeObject(proxy);
    freeObject(g_target);
    freeObject(plain);

    // A procedure that writes no result: the stub answers zero.
    VEQAny *silentClass = runtimeClass("SilentProxy", signaturesClass());
    forwardAll(silentClass, reinterpret_cast<veqMethodProc *>(&answersNothing), records);
    VEQAny *silent = newObject(silentClass);
    EXPECT_EQ((call<long, long, long, long, long, long, long, long>(silent, "seven", 1L, 2L, 3L, 4L, 5L, 6L, 7L)), 0);
    EXPECT_EQ((call<double, double, float, long, double, float, double, float, double, float, double>(
                  silent, "mixed", 1.0, 2.0f, 3L, 4.0, 5.0f, 6.0, 7.0f, 8.0, 9.0f, 10.0)),
              0.0);
    Box box = call<Box, long, double>(silent, "boxed", 3L, 1.0);
    EXPECT_EQ(box.a | box.b | box.c, 0);
    freeObject(silent);
}

// --- Plans kept with a class ----------------------------------------------------

using Plans = KernelCapture;

TEST_F(Plans, CompiledInStoredAndNone) {
    VEQAny *cls = plannedClass();
    auto planOf = [cls](const char *name) {
        Id id(name);
        return via<veqTD_VEQClass_veqGetMethodPlan>(VEQClassClassData.veqGetMethodPlan)(cls, id.id());
    };
    auto store = [cls](const char *name, void *plan, long flag) {
        Id id(name);
        via<veqTD_VEQClass_veqSetMethodPlan>(VEQClassClassData.veqSetMethodPlan)(cls, id.id(), plan, flag);
    };
    // The row's plan, and an inline plan's bytes, which the kernel keeps.
    EXPECT_EQ(planOf("add"), plannedRowPlan());
    uintptr_t inlined = plannedInlineValue();
    const void *kept = planOf("Planned::count");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::memcmp(kept, &inlined, sizeof inlined), 0);
    EXPECT_EQ(planOf("count"), kept);

    // A method without one has none until one is stored; a compiled-in plan
    // stays.
    EXPECT_EQ(planOf("plain"), nullptr);
    static unsigned char built[] = {0x05, 1, 0x83};
    static unsigned char other[] = {0x05, 1, 0x86};
    store("plain", built, 1);
    EXPECT_EQ(planOf("plain"), built);
    EXPECT_EQ(planOf("::Planned::plain"), built);
    store("plain", other, 1);
    EXPECT_EQ(planOf("plain"), other);
    store("add", built, 1);
    EXPECT_EQ(planOf("add"), plannedRowPlan());
    EXPECT_EQ(planOf("veqGetClass"), nullptr);

    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(planOf("missing"), nullptr);
    store("missing", built, 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, VEQERROR_NoSuchMethod);
}

} // namespace
