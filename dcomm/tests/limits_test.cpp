// Input built to exhaust a server: TypeCodes whose copies double or chain,
// values nested far deeper than a thread's stack allows, and a stream of
// malformed requests. Each fails cleanly on a thread with the smallest
// stack the system gives its threads, takes no block of a megabyte or
// more, and leaves nothing behind.
#include "interp_support.h"

#include "interp.xh"
#include "veqd.h"
#include "veqdcomm.h"

#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <functional>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

constexpr size_t kThreadStack = 256 * 1024;
constexpr size_t kMegabyte = 1024 * 1024;

// Runs work on a thread of kThreadStack bytes of stack.
void onSmallStack(const std::function<void()> &work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_t thread;
    auto *job = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(&thread, &attr,
                             [](void *arg) -> void * {
                                 auto *f = static_cast<std::function<void()> *>(arg);
                                 (*f)();
                                 delete f;
                                 return nullptr;
                             },
                             job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A CDR buffer written little endian, with the frame positions the
// TypeCode encoding counts indirections in.
struct Cdr {
    Bytes bytes{1};
    void align(size_t n) {
        while (bytes.size() % n != 0)
            bytes.push_back(0);
    }
    size_t ulong(uint32_t v) {
        align(4);
        size_t at = bytes.size();
        for (int i = 0; i < 4; ++i)
            bytes.push_back(octet(v >> (8 * i)));
        return at;
    }
    void text(const std::string &t) {
        ulong(uint32_t(t.size() + 1));
        bytes.insert(bytes.end(), t.begin(), t.end());
        bytes.push_back(0);
    }
    void encapsulation(const Cdr &inner) {
        ulong(uint32_t(inner.bytes.size()));
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
    }
};

constexpr uint32_t kStruct = tk_struct - 1;
constexpr uint32_t kLong = tk_long - 1;

// struct S<k> { S<k-1> a; S<k-1> b; }, b an indirection to a: each level
// doubles what a reader that copies builds. Returns the position of the
// kind written into out, whose frame starts at base.
long doubling(Cdr &out, int k, long base, bool outer) {
    long position = outer ? -1 : base + long((out.bytes.size() + 3) & ~size_t(3));
    out.ulong(kStruct);
    long inner = outer ? 0 : base + long(out.bytes.size());
    Cdr body;
    body.text("");
    body.text("S" + std::to_string(k));
    body.ulong(k == 0 ? 1 : 2);
    body.text("a");
    if (k == 0) {
        body.ulong(kLong);
    } else {
        long a = doubling(body, k - 1, inner, false);
        body.text("b");
        body.ulong(0xFFFFFFFFu);
        size_t at = body.ulong(0);
        int32_t offset = int32_t(a - (inner + long(at)));
        std::memcpy(&body.bytes[at], &offset, 4);
    }
    out.encapsulation(body);
    return position;
}

// struct T { M0 m0; M1 m1; ... } where M<i> { M<i-1> a } is an
// indirection to the member before it: each copy is one level deeper.
Bytes chain(int members) {
    Cdr out;
    out.ulong(kStruct);
    Cdr body;
    body.text("");
    body.text("T");
    body.ulong(uint32_t(members));
    long previous = 0;
    for (int i = 0; i < members; ++i) {
        body.text("m" + std::to_string(i));
        long position = long((body.bytes.size() + 3) & ~size_t(3));
        body.ulong(kStruct);
        long inner = long(body.bytes.size());
        Cdr member;
        member.text("");
        member.text("M" + std::to_string(i));
        member.ulong(1);
        member.text("a");
        if (i == 0) {
            member.ulong(kLong);
        } else {
            member.ulong(0xFFFFFFFFu);
            size_t at = member.ulong(0);
            int32_t offset = int32_t(previous - (inner + long(at)));
            std::memcpy(&member.bytes[at], &offset, 4);
        }
        body.encapsulation(member);
        previous = position;
    }
    out.encapsulation(body);
    return out.bytes;
}

// The TypeCode of an any read by the walker from bytes, on a small stack.
void readAny(const Bytes &bytes, const char *exception, unsigned long minor) {
    onSmallStack([&] {
        Environment ev{};
        Compiled type(TC_any);
        veqtest::KernelAllocations watch;
        any value{};
        EXPECT_EQ(demarshalValue(type.compiled, bytes, &value, &ev), 1);
        EXPECT_TRUE(raised(&ev, exception, minor));
        for (size_t size : watch.sizes())
            EXPECT_LT(size, kMegabyte);
    });
}

TEST(LimitsThreads, TypeCodesWhoseCopiesDoubleAreRefused) {
    Cdr out;
    doubling(out, 30, 0, true);
    EXPECT_LT(out.bytes.size(), 2000u) << "about 1.5 KB of input";
    readAny(out.bytes, "MARSHAL", 30081);
}

TEST(LimitsThreads, TypeCodesWhoseCopiesChainAreRefused) {
    Bytes bytes = chain(8000);
    EXPECT_GT(bytes.size(), 300000u);
    readAny(bytes, "MARSHAL", 30081);
}

TEST(LimitsThreads, AnAnyNestedDeeperThanTheStackAllowsIsRefused) {
    // Every any holds another: its TypeCode is tk_any.
    const int depth = 100000;
    Bytes bytes{1, 0, 0, 0};
    for (int i = 0; i < depth; ++i)
        bytes.insert(bytes.end(), {octet(tk_any - 1), 0, 0, 0});
    readAny(bytes, "MARSHAL", 30081);

    // The same nesting in memory is refused when it is written and when it
    // is freed; the test frees it itself.
    std::vector<any> values(depth + 1);
    for (int i = 0; i < depth; ++i)
        values[i] = {TC_any, &values[i + 1]};
    values[depth] = {TC_void, nullptr};
    onSmallStack([&] {
        Environment ev{};
        Compiled type(TC_any);
        EXPECT_EQ(marshalValue(type.compiled, values.data(), &ev).code, 1);
        EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
    });
}

// A server that reads an any's TypeCode and then finds the request cut
// short frees that TypeCode with the rest of the run.
TEST(LimitsThreads, MalformedRequestsLeaveTheServersMemoryFlat) {
    Environment start{};
    ASSERT_TRUE(startCore(&start));
    if (_Interp_Fixture == nullptr)
        Interp_FixtureNewClass(Interp_Fixture_MajorVersion, Interp_Fixture_MinorVersion);
    auto *fixture = new Interp_Fixture;
    const unsigned char *plan = planOf(fixture, "anything");
    ASSERT_NE(plan, nullptr);
    // The first any: a struct TypeCode, then its value cut short.
    TypeCode tc = tcNew(tk_struct, "S", "a", TC_long, "b", tcNew(tk_string, 0), nullptr);
    Environment ev{};
    Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(&ev);
    InterpState st{};
    st.stream = enc.get();
    st.ev = &ev;
    veqdWriteTypeCode(&st, tc);
    octet *block = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &block, &length);
    Bytes request(block, block + length);
    VEQFree(block);
    request.insert(request.end(), {7, 0, 0, 0}); // a, then nothing for b
    tcFree(tc, &ev);

    auto inUse = [] { return mallinfo2().uordblks; };
    auto once = [&] {
        ServerCall call;
        EXPECT_EQ(serverReceive(plan, request, fixture, call, &ev), 1);
        veqExceptionFree(&ev);
    };
    for (int i = 0; i < 100; ++i)
        once();
    size_t before = inUse();
    for (int i = 0; i < 100000; ++i)
        once();
    size_t after = inUse();
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << after - before;
    fixture->veqFree();
}

} // namespace
