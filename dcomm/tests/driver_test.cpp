// The call driver over the fixture's plans, as the compiler writes them:
// each call travels from the client's argument list to the server's
// argument list and back, the reply to the client's result and out
// arguments. Inout storage of the caller is reused where the reply fits
// it, exceptions reach the client's Environment, and a failed run leaves
// nothing allocated behind (LeakSanitizer watches the sanitized build).
#include "fixture_test.h"
#include "tipsupport.h"

#include "giop.h"
#include "interp.xh"
#include "interp_fixture.h"
#include "veqd.h"
#include "veqdcore.xh"
#include "veqwait.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using dcommtest::clean;
using dcommtest::raised;
using namespace interptest;

namespace {

struct Driver : FixtureTest {};

template <typename T> T next(va_list *ap) {
    return va_arg(*ap, T);
}

// Server-side arguments after the target and the Environment.
va_list *serverArgs(ServerCall &call) {
    va_list *ap = call.args();
    va_arg(*ap, void *);
    EXPECT_EQ(va_arg(*ap, Environment *), &call.ev);
    return ap;
}

TEST_F(Driver, ScalarsTravelWithEnumsAndBooleansAsTheWireHasThem) {
    const unsigned char *plan = planOf(fixture, "scalars");
    ASSERT_NE(plan, nullptr);
    Interp_Colour back = Interp_red;
    ArgList a;
    head(a).small(-2).small(65535).number(-7).number(4000000000L).real(1.5).real(2.25).small(200).small(2);
    a.small('x').number(Interp_green).pointer(&back);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    EXPECT_EQ(lists.one, nullptr);
    EXPECT_EQ(lists.two, nullptr);
    const Bytes expected{1,    0,    0xFE, 0xFF, 0xFF, 0xFF, 0,    0,    0xF9, 0xFF, 0xFF, 0xFF, 0x00, 0x28,
                         0x6B, 0xEE, 0,    0,    0xC0, 0x3F, 0,    0,    0,    0,    0,    0,    0,    0,
                         0,    0,    0x02, 0x40, 200,  1,    'x',  0,    1,    0,    0,    0};
    EXPECT_EQ(request.bytes, expected) << "green (2) goes out as 1, the boolean 2 as 1";

    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    EXPECT_EQ(short(next<int>(ap)), -2);
    EXPECT_EQ((unsigned short)(next<int>(ap)), 65535);
    EXPECT_EQ(next<long>(ap), -7);
    EXPECT_EQ(next<unsigned long>(ap), 4000000000ul);
    EXPECT_EQ(next<double>(ap), 1.5);
    EXPECT_EQ(next<double>(ap), 2.25);
    EXPECT_EQ(octet(next<int>(ap)), 200);
    EXPECT_EQ(next<int>(ap) & 0xFF, 1);
    EXPECT_EQ(char(next<int>(ap)), 'x');
    EXPECT_EQ(next<long>(ap), long(Interp_green));
    auto *serverBack = next<Interp_Colour *>(ap);
    *serverBack = Interp_blue;
    *reinterpret_cast<long *>(call.result) = 42;

    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(words(reply.bytes), (std::vector<uint32_t>{42, 2}));
    long result = 0;
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &result, &cev, 1, &ev), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(back, Interp_blue);
    EXPECT_TRUE(clean(&cev));
}

TEST_F(Driver, LongsOutsideTheWiresBitsAreRefused) {
    const unsigned char *plan = planOf(fixture, "scalars");
    Interp_Colour back = Interp_red;
    for (long ul : {4294967296L, -1L}) {
        ArgList a;
        head(a).small(0).small(0).number(0).number(ul).real(0).real(0).small(0).small(0).small(0);
        a.number(Interp_red).pointer(&back);
        Lists lists;
        EXPECT_EQ(clientCall(plan, a, &ev, &lists.one, &lists.two).code, 1);
        EXPECT_TRUE(raised(&ev, "MARSHAL", 30081)) << ul;
    }
    // An enum of 0 (no enumerator) has no wire value either.
    ArgList a;
    head(a).small(0).small(0).number(0).number(0).real(0).real(0).small(0).small(0).small(0).number(0).pointer(&back);
    Lists lists;
    EXPECT_EQ(clientCall(plan, a, &ev, &lists.one, &lists.two).code, 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30081));
}

TEST_F(Driver, StringsNullEmptyAndInoutReuse) {
    const unsigned char *plan = planOf(fixture, "texts");
    ASSERT_NE(plan, nullptr);
    struct Case {
        const char *in;      // NULL travels as length 0
        const char *before;  // the caller's inout text
        const char *after;   // the server's reply to it
        bool reused;         // the reply lands in the caller's buffer
    };
    const Case cases[] = {
        {nullptr, "hello", "hi", true},
        {"", "hi", "hello world", false},
        {"in", "same", "same", true},
        {"x", "gone", nullptr, false},
    };
    for (const Case &c : cases) {
        char *b = c.before != nullptr ? dup(c.before) : nullptr;
        char *c3 = nullptr;
        ArgList a;
        head(a).pointer(c.in).pointer(&b).pointer(&c3);
        Lists lists;
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        ASSERT_EQ(request.code, 0);
        // NULL goes out as length 0 without characters, "" as length 1.
        EXPECT_EQ(words(request.bytes)[0], c.in == nullptr ? 0u : std::strlen(c.in) + 1) << c.before;

        ServerCall call;
        ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
        va_list *ap = serverArgs(call);
        char *serverIn = next<char *>(ap);
        if (c.in == nullptr)
            EXPECT_EQ(serverIn, nullptr);
        else
            EXPECT_STREQ(serverIn, c.in);
        auto **serverB = next<char **>(ap);
        EXPECT_STREQ(*serverB, c.before);
        VEQFree(*serverB);
        *serverB = c.after != nullptr ? dup(c.after) : nullptr;
        *next<char **>(ap) = dup("");
        *reinterpret_cast<char **>(call.result) = dup("result");

        Written reply = serverReply(plan, call, 1, &ev);
        ASSERT_EQ(reply.code, 0);
        char *result = nullptr;
        char *old = b;
        ASSERT_EQ(clientReceive(plan, reply.bytes, a, &result, &cev, 1, &ev), 0);
        EXPECT_STREQ(result, "result");
        if (c.after == nullptr)
            EXPECT_EQ(b, nullptr);
        else
            EXPECT_STREQ(b, c.after);
        EXPECT_EQ(b == old, c.reused) << c.before << " -> " << (c.after ? c.after : "NULL");
        EXPECT_STREQ(c3, "");
        // The run freed the caller's old text where it did not reuse it.
        for (char *text : {result, b, c3})
            VEQFree(text);
    }
}

// An id travels as its text, a string of the wire (a NULL id as the
// length 0), and reaches the server as an id of its own, which the release
// of the call's storage after the reply frees through the marshaler; the
// caller keeps its id.
TEST_F(Driver, IdsTravelAsTheirText) {
    const unsigned char *plan = planOf(fixture, "identify");
    ASSERT_NE(plan, nullptr);
    for (const char *text : {"IDL:EchoTest/Echo:1.0", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? text : "NULL");
        veqId id = text != nullptr ? veqIdFromString(text) : nullptr;
        ArgList a;
        head(a).pointer(id);
        Lists lists;
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        ASSERT_EQ(request.code, 0);
        uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text) + 1) : 0;
        Bytes expected{1, 0, 0, 0};
        for (int shift = 0; shift < 32; shift += 8)
            expected.push_back(static_cast<octet>(length >> shift));
        if (text != nullptr)
            expected.insert(expected.end(), text, text + length);
        EXPECT_EQ(request.bytes, expected);

        ServerCall call;
        ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
        veqId received = next<veqId>(serverArgs(call));
        if (text == nullptr) {
            EXPECT_EQ(received, nullptr);
        } else {
            EXPECT_NE(received, id);
            EXPECT_STREQ(veqStringFromId(received), text);
        }
        *reinterpret_cast<boolean *>(call.result) = TRUE;
        Written reply = serverReply(plan, call, 1, &ev);
        ASSERT_EQ(reply.code, 0);
        boolean answer = FALSE;
        ASSERT_EQ(clientReceive(plan, reply.bytes, a, &answer, &cev, 1, &ev), 0);
        EXPECT_EQ(answer, TRUE);
        EXPECT_STREQ(veqStringFromId(id), text);
        VEQFree(id);
    }
}

// An id from elsewhere is read only as far as the body holds it and ends
// in its zero byte; a refused one leaves nothing allocated.
TEST_F(Driver, AnIdTheBodyDoesNotHoldWholeIsRefused) {
    const unsigned char *plan = planOf(fixture, "identify");
    ASSERT_NE(plan, nullptr);
    struct Case {
        const char *label;
        Bytes body;
        const char *name;
        unsigned long minor;
    };
    const Case cases[] = {
        {"length beyond the body", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, "INTERNAL", 30081},
        {"no zero byte", {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, "MARSHAL", 30081},
        {"cut in the length", {1, 0, 0, 0, 3, 0}, "INTERNAL", 30081},
    };
    for (const Case &c : cases) {
        ServerCall call;
        EXPECT_NE(serverReceive(plan, c.body, fixture, call, &ev), 0) << c.label;
        EXPECT_TRUE(raised(&ev, c.name, c.minor)) << c.label;
    }
}

// The caller keeps its inout storage (a modifier of the method): a reply
// that does not fit takes new storage and leaves the old with the caller.
TEST_F(Driver, CallerKeepsItsInoutStorage) {
    const unsigned char *plan = planOf(fixture, "keep");
    ASSERT_NE(plan, nullptr);
    char *kept = dup("hi");
    char *element = dup("one");
    char *second = dup("two");
    char **buffer = static_cast<char **>(VEQMalloc(2 * sizeof(char *)));
    buffer[0] = element;
    buffer[1] = second;
    Interp_Texts seq{2, 2, buffer};
    ArgList a;
    head(a).pointer(&kept).pointer(&seq);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    EXPECT_EQ(lists.one, nullptr);
    EXPECT_EQ(lists.two, nullptr) << "nothing of the caller's is released after the call";

    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    auto **serverKept = next<char **>(ap);
    auto *serverSeq = next<Interp_Texts *>(ap);
    VEQFree(*serverKept);
    *serverKept = dup("longer than before");
    VEQFree(serverSeq->_buffer[1]);
    serverSeq->_length = 1;
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);

    char *old = kept;
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, nullptr, &cev, 1, &ev), 0);
    EXPECT_NE(kept, old);
    EXPECT_STREQ(kept, "longer than before");
    EXPECT_STREQ(old, "hi") << "still the caller's";
    ASSERT_EQ(seq._length, 1u);
    EXPECT_EQ(seq._buffer, buffer);
    EXPECT_STREQ(seq._buffer[0], "one");
    EXPECT_STREQ(second, "two") << "the dropped element stays the caller's";
    for (char *text : {kept, old, element, second})
        VEQFree(text);
    VEQFree(buffer);
}

Interp_Rec rec(long a, const char *s, double d) {
    return Interp_Rec{a, dup(s), d};
}

void freeRecs(Interp_Recs &recs) {
    for (unsigned long i = 0; i < recs._length; ++i)
        VEQFree(recs._buffer[i].s);
    VEQFree(recs._buffer);
    recs = {};
}

TEST_F(Driver, SequencesOfStructsAndOctets) {
    const unsigned char *plan = planOf(fixture, "records");
    ASSERT_NE(plan, nullptr);
    const unsigned long count = 1000;
    Interp_Recs given{count, count, static_cast<Interp_Rec *>(VEQMalloc(count * sizeof(Interp_Rec)))};
    for (unsigned long i = 0; i < count; ++i)
        given._buffer[i] = rec(long(i), std::to_string(i).c_str(), i * 0.5);
    Interp_Recs io{3, 3, static_cast<Interp_Rec *>(VEQMalloc(3 * sizeof(Interp_Rec)))};
    for (int i = 0; i < 3; ++i)
        io._buffer[i] = rec(i, "old", 0);
    Interp_Rec *ioBuffer = io._buffer;
    Interp_Octets raw{};
    ArgList a;
    head(a).pointer(&given).pointer(&io).pointer(&raw);
    Lists lists;
    ServerCall call;
    ASSERT_TRUE(deliver(plan, a, call, lists));
    va_list *ap = serverArgs(call);
    auto *serverGiven = next<Interp_Recs *>(ap);
    ASSERT_EQ(serverGiven->_length, count);
    EXPECT_EQ(serverGiven->_buffer[999].a, 999);
    EXPECT_STREQ(serverGiven->_buffer[999].s, "999");
    EXPECT_EQ(serverGiven->_buffer[999].d, 499.5);
    auto *serverIo = next<Interp_Recs *>(ap);
    ASSERT_EQ(serverIo->_length, 3u);
    VEQFree(serverIo->_buffer[1].s);
    VEQFree(serverIo->_buffer[2].s);
    serverIo->_length = 1; // the reply shrinks the caller's sequence
    VEQFree(serverIo->_buffer[0].s);
    serverIo->_buffer[0].s = dup("new");
    auto *serverRaw = next<Interp_Octets *>(ap);
    *serverRaw = {count, count, static_cast<octet *>(VEQMalloc(count))};
    for (unsigned long i = 0; i < count; ++i)
        serverRaw->_buffer[i] = octet(i);
    auto *result = reinterpret_cast<Interp_Recs *>(call.result);
    *result = {2, 2, static_cast<Interp_Rec *>(VEQMalloc(2 * sizeof(Interp_Rec)))};
    result->_buffer[0] = rec(1, "a", 1);
    result->_buffer[1] = rec(2, "", 2);

    auto *counting = new Interp_CountingStream;
    writes().clear();
    Written reply = serverReply(plan, call, 1, &ev, counting);
    counting->veqFree();
    ASSERT_EQ(reply.code, 0);
    // The 1000 octets go out as one length and one array operation.
    auto octets = std::find(writes().begin(), writes().end(), std::make_pair(std::string("octets"), count));
    ASSERT_NE(octets, writes().end());
    ASSERT_NE(octets, writes().begin());
    EXPECT_EQ(octets[-1], std::make_pair(std::string("ulongs"), 1ul));
    EXPECT_EQ(std::count_if(writes().begin(), writes().end(), [](auto &w) { return w.first == "octets"; }), 1);

    Interp_Recs back{};
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &back, &cev, 1, &ev), 0);
    ASSERT_EQ(back._length, 2u);
    EXPECT_STREQ(back._buffer[1].s, "");
    EXPECT_EQ(io._buffer, ioBuffer) << "a shorter reply stays in the caller's buffer";
    EXPECT_EQ(io._length, 1u);
    EXPECT_EQ(io._maximum, 3u);
    EXPECT_STREQ(io._buffer[0].s, "new");
    ASSERT_EQ(raw._length, count);
    EXPECT_EQ(raw._buffer[255], 255);
    freeRecs(back);
    freeRecs(io);
    freeRecs(given);
    VEQFree(raw._buffer);
}

// The same call between two socket transports on loopback, whose reads and
// writes the interpreter does on the message buffers themselves: the
// request carries the bytes a plain CDR buffer holds after a message
// header, and a thousand structs with their strings, and the octets, come
// through whole in both directions.
struct DriverOverSocketsThreads : FixtureTest {
    tiptest::Factory factory;
    tiptest::Recorder server, client;
    VEQDTrans_Transport *listener = nullptr;
    VEQDTrans_Transport *out = nullptr;

    // A listener on loopback and the client's connection to it.
    void connectPair() {
        std::string why;
        listener = tiptest::listenOnLoopback(factory, server, &why);
        ASSERT_NE(listener, nullptr) << why;
        out = tiptest::connectOnLoopback(factory, client, tiptest::localPort(listener), &why);
        ASSERT_NE(out, nullptr) << why;
    }
    void TearDown() override {
        if (out != nullptr)
            out->veqFree();
        for (VEQDTrans_Transport *t : server.accepted)
            t->veqFree();
        if (listener != nullptr)
            listener->veqFree();
        FixtureTest::TearDown();
    }

    // What a plain CDR buffer holds of a's request behind a 12-byte header.
    Bytes plainBody(const unsigned char *plan, ArgList &a) {
        Lists lists;
        Encap enc(new VEQDTrans_Encapsulation);
        enc->_set_byte_order_in_stream(&ev, FALSE);
        enc->begin_write_size_unknown(&ev);
        octet header[12] = {};
        enc->write_octets(&ev, header, 12);
        Written w = drain(enc.get(), &ev, veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, a.list(),
                                                         nullptr, &ev, enc.get(), nullptr, nullptr, &lists.one,
                                                         &lists.two, 0, nullptr));
        EXPECT_EQ(w.code, 0);
        return w.code == 0 ? Bytes(w.bytes.begin() + 12, w.bytes.end()) : Bytes{};
    }

    // a's request written to the server, its storage in request.
    void sendRequest(const unsigned char *plan, ArgList &a, Lists &request) {
        out->begin_write(&ev, GIOP_REQUEST);
        ASSERT_EQ(veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, a.list(), nullptr, &ev, out, nullptr,
                                 nullptr, &request.one, &request.two, 0, nullptr),
                  0);
        out->end_write(&ev);
    }

    // The reply to call, on t, whose third argument's octets are a copy of
    // sent, left in *octets for the test to write over once the write has
    // ended; what the run keeps for the write is in storage.two.
    long replyWithOctets(const unsigned char *plan, ServerCall &call, VEQDTrans_Transport *t, const Bytes &sent,
                         Lists &storage, Interp_Octets **octets) {
        va_list *ap = serverArgs(call);
        (void)next<Interp_Recs *>(ap);
        (void)next<Interp_Recs *>(ap);
        *octets = next<Interp_Octets *>(ap);
        unsigned long size = sent.size();
        **octets = {size, size, static_cast<octet *>(VEQMalloc(size))};
        std::memcpy((*octets)->_buffer, sent.data(), size);
        t->begin_write(&ev, GIOP_REPLY);
        long code = veqdInterpPlan(INTERP_REPLY, INTERP_MARSHAL, plan, nullptr, call.args(), call.result, &ev, t,
                                   nullptr, &call.ev, nullptr, &storage.two, 1, nullptr);
        t->end_write(&ev);
        return code;
    }
};

TEST_F(DriverOverSocketsThreads, StructHeavyCallsTravelAsThroughACdrBuffer) {
    const unsigned char *plan = planOf(fixture, "records");
    ASSERT_NE(plan, nullptr);
    const unsigned long count = 1000;
    Interp_Recs given{count, count, static_cast<Interp_Rec *>(VEQMalloc(count * sizeof(Interp_Rec)))};
    for (unsigned long i = 0; i < count; ++i)
        given._buffer[i] = rec(long(i) - 500, std::to_string(i).c_str(), i * 0.25);
    Interp_Recs io{1, 1, static_cast<Interp_Rec *>(VEQMalloc(sizeof(Interp_Rec)))};
    io._buffer[0] = rec(7, "old", 0);
    Interp_Octets raw{};
    ArgList a;
    head(a).pointer(&given).pointer(&io).pointer(&raw);

    Bytes expected = plainBody(plan, a);
    ASSERT_FALSE(expected.empty());

    using namespace tiptest;
    constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
    ASSERT_NO_FATAL_FAILURE(connectPair());
    ASSERT_TRUE(pumpUntil([&] { return server.accepted.size() == 1; }, kWaitMs));
    // The request's bytes.
    Lists first;
    ASSERT_NO_FATAL_FAILURE(sendRequest(plan, a, first));
    ASSERT_TRUE(pumpUntil([&] { return server.messages.size() == 1; }, kWaitMs));
    EXPECT_TRUE(server.messages[0].body == expected);

    // The server reads the request through its transport and answers
    // through it; the client reads the reply through its own.
    std::optional<ServerCall> call;
    long received = -1, replied = -1, back = -1;
    unsigned long heard = 0, wrong = 0;
    Interp_Recs result{};
    server.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &) {
        call.emplace();
        veqVaBuf_add(call->builder, &fixture, tk_pointer);
        received = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, call->builder, nullptr, nullptr, &ev, t,
                                  nullptr, &call->ev, &call->list1, nullptr, 0, nullptr);
    };
    server.onMessage = [&](const tiptest::Message &m) {
        if (received != 0)
            return;
        va_list *ap = serverArgs(*call);
        auto *recs = next<Interp_Recs *>(ap);
        auto *inout = next<Interp_Recs *>(ap);
        auto *octets = next<Interp_Octets *>(ap);
        for (unsigned long i = 0; i < recs->_length; ++i)
            if (recs->_buffer[i].a != long(i) - 500 || std::to_string(i) != recs->_buffer[i].s ||
                recs->_buffer[i].d != i * 0.25)
                ++wrong;
        heard = recs->_length;
        // The inout comes back as other records, the result as two.
        VEQFree(inout->_buffer[0].s);
        VEQFree(inout->_buffer);
        *inout = {count, count, static_cast<Interp_Rec *>(VEQMalloc(count * sizeof(Interp_Rec)))};
        for (unsigned long i = 0; i < count; ++i)
            inout->_buffer[i] = rec(long(i) * 3, ("r" + std::to_string(i)).c_str(), -double(i));
        auto *answer = reinterpret_cast<Interp_Recs *>(call->result);
        *answer = {2, 2, static_cast<Interp_Rec *>(VEQMalloc(2 * sizeof(Interp_Rec)))};
        answer->_buffer[0] = rec(-1, "new", -1.5);
        answer->_buffer[1] = rec(1 << 30, "", 1e300);
        *octets = {count, count, static_cast<octet *>(VEQMalloc(count))};
        for (unsigned long i = 0; i < count; ++i)
            octets->_buffer[i] = octet(i * 7);
        m.transport->begin_write(&ev, GIOP_REPLY);
        replied = veqdInterpPlan(INTERP_REPLY, INTERP_MARSHAL, plan, nullptr, call->args(), call->result, &ev,
                                 m.transport, nullptr, &call->ev, nullptr, nullptr, 1, nullptr);
        m.transport->end_write(&ev);
        Environment flushed{};
        veqd_Flush_LLStorageList(call->list1, &flushed, nullptr);
        call->list1 = nullptr;
    };
    client.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &) {
        back = veqdInterpPlan(INTERP_REPLY, INTERP_DEMARSHAL, plan, nullptr, a.list(), &result, &ev, t, nullptr,
                              &cev, nullptr, nullptr, 1, nullptr);
    };
    Lists second;
    ASSERT_NO_FATAL_FAILURE(sendRequest(plan, a, second));
    ASSERT_TRUE(pumpUntil([&] { return client.messages.size() == 1; }, kWaitMs));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(replied, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(heard, count);
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(result._length, 2u);
    EXPECT_EQ(result._buffer[0].a, -1);
    EXPECT_STREQ(result._buffer[0].s, "new");
    EXPECT_EQ(result._buffer[0].d, -1.5);
    EXPECT_EQ(result._buffer[1].a, 1 << 30);
    EXPECT_STREQ(result._buffer[1].s, "");
    EXPECT_EQ(result._buffer[1].d, 1e300);
    ASSERT_EQ(io._length, count);
    for (unsigned long i = 0; i < count; ++i) {
        ASSERT_EQ(io._buffer[i].a, long(i) * 3) << i;
        ASSERT_EQ(io._buffer[i].s, "r" + std::to_string(i)) << i;
        ASSERT_EQ(io._buffer[i].d, -double(i)) << i;
    }
    ASSERT_EQ(raw._length, count);
    for (unsigned long i = 0; i < count; ++i)
        ASSERT_EQ(raw._buffer[i], octet(i * 7)) << i;
    freeRecs(result);
    freeRecs(given);
    freeRecs(io);
    VEQFree(raw._buffer);
}

// Octets of a call large enough to be sent from the caller's storage
// arrive as the plain CDR buffer holds them, the value after them aligned
// as there: an odd length, and one too large for the socket at once, whose
// rest the transport keeps itself while the caller's storage is written
// over.
TEST_F(DriverOverSocketsThreads, LargeOctetsOfACallArriveAsThroughACdrBuffer) {
    const unsigned char *plan = planOf(fixture, "bulk");
    ASSERT_NE(plan, nullptr);
    using namespace tiptest;
    constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
    ASSERT_NO_FATAL_FAILURE(connectPair());
    for (unsigned long size : {(64ul << 10) + 3, (16ul << 20) + 5}) {
        SCOPED_TRACE(size);
        Bytes data = tiptest::pattern(5, size);
        Interp_Octets given{size, size, data.data()};
        ArgList a;
        head(a).pointer(&given).real(-2.5);
        Bytes expected = plainBody(plan, a);
        ASSERT_FALSE(expected.empty());
        server.messages.clear();
        std::atomic<bool> done{false};
        long code = -1;
        std::thread caller([&] {
            Environment own{};
            Lists lists;
            out->begin_write(&own, GIOP_REQUEST);
            code = veqdInterpPlan(INTERP_CALL, INTERP_MARSHAL, plan, nullptr, a.list(), nullptr, &own, out, nullptr,
                                  nullptr, &lists.one, &lists.two, 0, nullptr);
            out->end_write(&own);
            std::fill(data.begin(), data.end(), octet(0));
            veqExceptionFree(&own);
            done = true;
        });
        bool arrived = pumpUntil([&] { return done && server.messages.size() == 1; }, kWaitMs);
        caller.join();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(server.messages[0].body == expected) << server.messages[0].body.size() << " bytes";
    }
}

// A reply's octets large enough to be sent from the servant's storage keep
// that storage past the reply's run, in the list it is given, until the
// write has ended: written over then, while the rest of a 16 MiB reply
// still waits in the send queue, the client gets what was sent. A reply
// too small to lend frees its storage with the run, as before.
TEST_F(DriverOverSocketsThreads, LargeOctetsOfAReplyStayUntilItsWriteEnds) {
    const unsigned char *plan = planOf(fixture, "records");
    ASSERT_NE(plan, nullptr);
    using namespace tiptest;
    constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
    ASSERT_NO_FATAL_FAILURE(connectPair());
    for (unsigned long size : {1000ul, (64ul << 10) + 3, (16ul << 20) + 5}) {
        SCOPED_TRACE(size);
        const Bytes sent = tiptest::pattern(3, size);
        Interp_Recs given{}, io{}, result{};
        Interp_Octets raw{};
        ArgList a;
        head(a).pointer(&given).pointer(&io).pointer(&raw);
        std::optional<ServerCall> call;
        long received = -1, replied = -1, back = -1;
        bool kept = false;
        server.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &) {
            call.emplace();
            veqVaBuf_add(call->builder, &fixture, tk_pointer);
            received = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, call->builder, nullptr, nullptr, &ev, t,
                                      nullptr, &call->ev, &call->list1, nullptr, 0, nullptr);
        };
        server.onMessage = [&](const tiptest::Message &m) {
            if (received != 0)
                return;
            Interp_Octets *octets = nullptr;
            Lists storage;
            replied = replyWithOctets(plan, *call, m.transport, sent, storage, &octets);
            kept = storage.two != nullptr;
            if (kept)
                std::memset(octets->_buffer, 0, size);
            Environment flushed{};
            veqd_Flush_LLStorageList(call->list1, &flushed, nullptr);
            call->list1 = nullptr;
        };
        client.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &) {
            back = veqdInterpPlan(INTERP_REPLY, INTERP_DEMARSHAL, plan, nullptr, a.list(), &result, &ev, t, nullptr,
                                  &cev, nullptr, nullptr, 1, nullptr);
        };
        client.messages.clear();
        Lists request;
        ASSERT_NO_FATAL_FAILURE(sendRequest(plan, a, request));
        ASSERT_TRUE(pumpUntil([&] { return client.messages.size() == 1; }, kWaitMs));
        EXPECT_EQ(received, 0);
        EXPECT_EQ(replied, 0);
        EXPECT_EQ(back, 0);
        EXPECT_EQ(kept, size > 1000);
        ASSERT_EQ(raw._length, size);
        EXPECT_TRUE(std::memcmp(raw._buffer, sent.data(), size) == 0);
        VEQFree(raw._buffer);
        freeRecs(result);
        freeRecs(io);
    }
}

// The answers to the requests of one read wait to go out together, but a
// reply whose octets are sent from the servant's storage does not wait
// behind them, copied: those held go first, then it, each whole and in
// order, the storage written over once its write has ended.
TEST_F(DriverOverSocketsThreads, AReplyWithLentOctetsFollowsTheAnswersHeldBeforeIt) {
    const unsigned char *plan = planOf(fixture, "records");
    ASSERT_NE(plan, nullptr);
    constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
    ASSERT_NO_FATAL_FAILURE(connectPair());
    const unsigned long size = (1ul << 20) + 3;
    const tiptest::Bytes small = tiptest::pattern(2, 40), sent = tiptest::pattern(3, size);
    Interp_Recs given{}, io{}, result{};
    Interp_Octets raw{};
    ArgList a;
    head(a).pointer(&given).pointer(&io).pointer(&raw);
    ServerCall call;
    veqVaBuf_add(call.builder, &fixture, tk_pointer);
    long received = -1, replied = -1, back = -1;
    // The first request is a plain one, answered plainly; the second is
    // answered with octets lent.
    server.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &m) {
        if (server.messages.empty()) {
            m.body.resize(1);
            t->read_octets(&ev, m.body.data(), 1);
            return;
        }
        received = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, call.builder, nullptr, nullptr, &ev, t,
                                  nullptr, &call.ev, &call.list1, nullptr, 0, nullptr);
    };
    server.onMessage = [&](const tiptest::Message &m) {
        std::string why;
        if (server.messages.size() == 1) {
            EXPECT_TRUE(tiptest::send(m.transport, GIOP_REPLY, small, &why)) << why;
            return;
        }
        if (received != 0)
            return;
        Interp_Octets *octets = nullptr;
        Lists storage;
        replied = replyWithOctets(plan, call, m.transport, sent, storage, &octets);
        EXPECT_NE(storage.two, nullptr);
        std::memset(octets->_buffer, 0, size);
    };
    client.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &m) {
        if (client.messages.empty()) {
            m.body.resize(small.size());
            t->read_octets(&ev, m.body.data(), m.body.size());
            return;
        }
        back = veqdInterpPlan(INTERP_REPLY, INTERP_DEMARSHAL, plan, nullptr, a.list(), &result, &ev, t, nullptr,
                              &cev, nullptr, nullptr, 1, nullptr);
    };
    // Both requests are out before the server reads: it takes them in one.
    std::string why;
    ASSERT_TRUE(tiptest::send(out, GIOP_REQUEST, {7}, &why)) << why;
    Lists request;
    ASSERT_NO_FATAL_FAILURE(sendRequest(plan, a, request));
    ASSERT_TRUE(tiptest::pumpUntil([&] { return client.messages.size() == 2; }, kWaitMs));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(replied, 0);
    EXPECT_EQ(back, 0);
    EXPECT_TRUE(client.messages[0].body == small);
    ASSERT_EQ(raw._length, size);
    EXPECT_TRUE(std::memcmp(raw._buffer, sent.data(), size) == 0);
    VEQFree(raw._buffer);
    freeRecs(result);
    freeRecs(io);
}

// Octets of a request large enough to be lent to the method where they
// arrived stay as they came while the call's storage lasts, whatever the
// connection reads meanwhile: each request is read and its storage kept
// while the next arrive, then all are let go in another order, some on
// another thread while the connection reads on. A request whose value
// after the octets is cut short fails and gives back its loan, which the
// sanitizers' leak check would see otherwise.
TEST_F(DriverOverSocketsThreads, LentOctetsOfARequestStayWhileItsStorageLasts) {
    const unsigned char *plan = planOf(fixture, "bulk");
    ASSERT_NE(plan, nullptr);
    constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
    ASSERT_NO_FATAL_FAILURE(connectPair());
    std::vector<std::unique_ptr<ServerCall>> calls;
    std::vector<long> codes;
    server.readBody = [&](VEQDTrans_Transport *t, tiptest::Message &) {
        calls.push_back(std::make_unique<ServerCall>());
        veqVaBuf_add(calls.back()->builder, &fixture, tk_pointer);
        codes.push_back(veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, calls.back()->builder, nullptr, nullptr,
                                       &ev, t, nullptr, &calls.back()->ev, &calls.back()->list1, nullptr, 0, nullptr));
        veqExceptionFree(&ev);
    };
    // Sends a request body from a thread of its own while the server reads;
    // once the message is there whole, the sender needs the loop no more.
    auto request = [&](const tiptest::Bytes &body) {
        size_t before = server.messages.size();
        std::string why;
        std::thread caller([&] { tiptest::send(out, GIOP_REQUEST, body, &why); });
        bool arrived = tiptest::pumpUntil([&] { return server.messages.size() > before; }, kWaitMs);
        caller.join();
        return arrived && why.empty();
    };
    struct Sent {
        tiptest::Bytes octets;
        double after;
    };
    std::vector<Sent> sent;
    tiptest::Bytes body;
    for (unsigned long size : {1000ul, (64ul << 10) + 3, (1ul << 20) + 5}) {
        for (octet kind = 1; kind <= 3; ++kind) {
            Sent s{tiptest::pattern(kind, size), -1.5 * kind};
            Interp_Octets given{size, size, s.octets.data()};
            ArgList a;
            head(a).pointer(&given).real(s.after);
            body = plainBody(plan, a);
            sent.push_back(std::move(s));
            ASSERT_TRUE(request(body)) << size;
        }
    }
    const tiptest::Bytes whole = body;
    body.resize(body.size() - sizeof(double));
    ASSERT_TRUE(request(body));
    ASSERT_EQ(calls.size(), sent.size() + 1);
    EXPECT_NE(codes.back(), 0);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(codes[i], 0);
        va_list *ap = serverArgs(*calls[i]);
        auto *given = next<Interp_Octets *>(ap);
        ASSERT_EQ(given->_length, sent[i].octets.size());
        EXPECT_TRUE(std::memcmp(given->_buffer, sent[i].octets.data(), given->_length) == 0);
        EXPECT_EQ(next<double>(ap), sent[i].after);
    }
    // Half the loans come back on another thread while the connection
    // reads on; the rest after.
    std::vector<std::unique_ptr<ServerCall>> early;
    for (size_t i = 0; i < calls.size(); i += 2)
        early.push_back(std::move(calls[i]));
    std::thread releaser([&] { early.clear(); });
    bool another = request(whole);
    releaser.join();
    EXPECT_TRUE(another);
    calls.clear();
}

TEST_F(Driver, ArraysTravelInPlace) {
    const unsigned char *plan = planOf(fixture, "grid");
    Interp_Grid g = {{1, 2, 3}, {4, 5, -6}};
    Interp_Grid back{};
    ArgList a;
    head(a).pointer(g).pointer(back);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    EXPECT_EQ(words(request.bytes), (std::vector<uint32_t>{1, 2, 3, 4, 5, uint32_t(-6)}));
    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    auto *serverG = next<long(*)[3]>(ap);
    auto *serverBack = next<long(*)[3]>(ap);
    EXPECT_EQ(serverG[1][2], -6);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            serverBack[i][j] = serverG[i][j] * 10;
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, nullptr, &cev, 1, &ev), 0);
    EXPECT_EQ(back[1][2], -60);
    EXPECT_EQ(back[0][0], 10);
}

TEST_F(Driver, UnionsTakeTheirCaseAndAnInoutUnionMayChangeIt) {
    const unsigned char *plan = planOf(fixture, "choose");
    ASSERT_NE(plan, nullptr);
    Interp_Choice in{};
    in._d = 7; // the default case
    in._u.d = 2.5;
    Interp_Choice io{};
    io._d = 2;
    io._u.s = dup("text");
    ArgList a;
    head(a).pointer(&in).pointer(&io);
    Lists lists;
    ServerCall call;
    ASSERT_TRUE(deliver(plan, a, call, lists));
    va_list *ap = serverArgs(call);
    auto *serverIn = next<Interp_Choice *>(ap);
    EXPECT_EQ(serverIn->_d, 7);
    EXPECT_EQ(serverIn->_u.d, 2.5);
    auto *serverIo = next<Interp_Choice *>(ap);
    EXPECT_STREQ(serverIo->_u.s, "text");
    VEQFree(serverIo->_u.s);
    serverIo->_d = 1;
    serverIo->_u.l = 99;
    auto *result = reinterpret_cast<Interp_Choice *>(call.result);
    result->_d = 2;
    result->_u.s = dup("chosen");
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);
    Interp_Choice back{};
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &back, &cev, 1, &ev), 0);
    EXPECT_EQ(back._d, 2);
    EXPECT_STREQ(back._u.s, "chosen");
    // The caller's old text is freed with the case it belonged to.
    EXPECT_EQ(io._d, 1);
    EXPECT_EQ(io._u.l, 99);
    VEQFree(back._u.s);
}

TEST_F(Driver, AnysCarryTheirTypeCodeAndTkVoidNothingElse) {
    const unsigned char *plan = planOf(fixture, "anything");
    ASSERT_NE(plan, nullptr);
    long five = 5;
    any in{TC_long, &five};
    any io{TC_void, nullptr};
    ArgList a;
    head(a).pointer(&in).pointer(&io);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    // tk_void: its kind word and nothing after it.
    EXPECT_EQ(words(request.bytes), (std::vector<uint32_t>{tk_long - 1, 5, tk_void - 1}));
    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    auto *serverIn = next<any *>(ap);
    EXPECT_EQ(tcKind(serverIn->_type, &ev), tk_long);
    EXPECT_EQ(*static_cast<long *>(serverIn->_value), 5);
    auto *serverIo = next<any *>(ap);
    EXPECT_EQ(tcKind(serverIo->_type, &ev), tk_void);
    EXPECT_EQ(serverIo->_value, nullptr);
    tcFree(serverIo->_type, &ev);
    serverIo->_type = tcNew(tk_string, 0);
    auto **text = static_cast<char **>(VEQMalloc(sizeof(char *)));
    *text = dup("anything");
    serverIo->_value = text;
    auto *result = reinterpret_cast<any *>(call.result);
    *result = {tcNew(tk_void), nullptr};
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);
    any back{};
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &back, &cev, 1, &ev), 0);
    EXPECT_EQ(tcKind(back._type, &ev), tk_void);
    EXPECT_EQ(back._value, nullptr);
    ASSERT_EQ(tcKind(io._type, &ev), tk_string);
    EXPECT_STREQ(*static_cast<char **>(io._value), "anything");
    VEQD_FreeType(&ev, &io, TC_any);
    VEQD_FreeType(&ev, &back, TC_any);
}

TEST_F(Driver, ReferencesTravelAsIorsAndNilAsTheEmptyOne) {
    const unsigned char *plan = planOf(fixture, "refer");
    ASSERT_NE(plan, nullptr);
    VEQObject *back = nullptr;
    ArgList a;
    head(a).pointer(nullptr).pointer(&back);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    // The empty type id (its zero byte), then no profiles.
    EXPECT_EQ(request.bytes, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    EXPECT_EQ(next<VEQObject *>(ap), nullptr);
    // A local object goes out as a reference of the server object and
    // comes back, in this process, as the object itself.
    *next<VEQObject **>(ap) = fixture;
    *reinterpret_cast<VEQObject **>(call.result) = nullptr;
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);
    VEQObject *result = reinterpret_cast<VEQObject *>(1);
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &result, &cev, 1, &ev), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(back, fixture);
}

struct FailedValue {
    long code;
    char *why;
};

TEST_F(Driver, ExceptionsReachTheCallersEnvironment) {
    const unsigned char *plan = planOf(fixture, "fail");
    ASSERT_NE(plan, nullptr);
    struct Case {
        const char *name;
        exception_type major;
        long status;
    };
    for (const Case &c : {Case{"::Interp::Failed", USER_EXCEPTION, 2}, Case{"::Interp::Empty", USER_EXCEPTION, 2},
                          Case{"::StExcep::NO_PERMISSION", SYSTEM_EXCEPTION, 3}}) {
        ArgList a;
        head(a);
        Lists lists;
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        ServerCall call;
        ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
        if (c.major == SYSTEM_EXCEPTION) {
            veqdError(&call.ev, "NO_PERMISSION", 5, VEQD_COMPLETED_MAYBE, "test", 0, 0, 0, 0);
        } else if (std::strcmp(c.name, "::Interp::Failed") == 0) {
            auto *value = static_cast<FailedValue *>(VEQMalloc(sizeof(FailedValue)));
            *value = {7, dup("bad")};
            veqSetException(&call.ev, USER_EXCEPTION, const_cast<char *>(c.name), value);
        } else {
            veqSetException(&call.ev, USER_EXCEPTION, const_cast<char *>(c.name), nullptr);
        }
        Written reply = serverReply(plan, call, c.status, &ev);
        ASSERT_EQ(reply.code, 0) << c.name;
        EXPECT_TRUE(clean(&call.ev)) << "the server's Environment is cleared after the reply";
        ASSERT_EQ(clientReceive(plan, reply.bytes, a, nullptr, &cev, c.status, &ev), 0) << c.name;
        ASSERT_EQ(cev._major, c.major);
        EXPECT_STREQ(cev.exception._exception_name, c.name);
        if (c.major == SYSTEM_EXCEPTION) {
            auto *value = static_cast<veqdStExcep *>(cev.exception._params);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->minor, 5u);
            EXPECT_EQ(value->completed, unsigned(VEQD_COMPLETED_MAYBE));
        } else if (std::strcmp(c.name, "::Interp::Failed") == 0) {
            auto *value = static_cast<FailedValue *>(cev.exception._params);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->code, 7);
            EXPECT_STREQ(value->why, "bad");
            VEQFree(value->why);
        } else {
            EXPECT_EQ(cev.exception._params, nullptr);
        }
        // The name came off the wire: the caller's to free.
        char *name = cev.exception._exception_name;
        veqExceptionFree(&cev);
        VEQFree(name);
    }
}

// The server's reply carries only the exception: the storage that reading
// the call made for inout and out arguments is released all the same.
TEST_F(Driver, AServersExceptionReplyReleasesTheCallsStorage) {
    const unsigned char *plan = planOf(fixture, "records");
    Interp_Rec items[] = {{1, const_cast<char *>("one"), 1.0}};
    Interp_Recs given{1, 1, items}, io{1, 1, items};
    Interp_Octets raw{};
    ArgList a;
    head(a).pointer(&given).pointer(&io).pointer(&raw);
    Lists lists;
    ServerCall call;
    ASSERT_TRUE(deliver(plan, a, call, lists));
    va_list *ap = serverArgs(call);
    next<Interp_Recs *>(ap);
    next<Interp_Recs *>(ap);
    auto *serverRaw = next<Interp_Octets *>(ap);
    *serverRaw = {3, 3, static_cast<octet *>(VEQMalloc(3))}; // set before the method raised
    veqdError(&call.ev, "NO_RESOURCES", 2, VEQD_COMPLETED_NO, "test", 0, 0, 0, 0);
    Written reply = serverReply(plan, call, 3, &ev);
    ASSERT_EQ(reply.code, 0);
    // LeakSanitizer finds the inout records and the out octets freed.
    std::vector<uint32_t> w = words(reply.bytes);
    ASSERT_EQ(w.size(), 12u) << "the type id, minor and completion only";
    EXPECT_EQ(w[0], sizeof "IDL:omg.org/CORBA/NO_RESOURCES:1.0");
    EXPECT_EQ(w[10], 2u);
    EXPECT_EQ(w[11], unsigned(VEQD_COMPLETED_NO));
}

TEST_F(Driver, AnExceptionTheMethodDoesNotRaiseIsRefused) {
    const unsigned char *plan = planOf(fixture, "fail");
    ArgList a;
    head(a);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    veqSetException(&call.ev, USER_EXCEPTION, const_cast<char *>("::Interp::Other"), nullptr);
    EXPECT_EQ(serverReply(plan, call, 2, &ev).code, 1);
    EXPECT_EQ(veqdLastErrorMessage(), 534);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30020));
    veqExceptionFree(&call.ev);
}

TEST_F(Driver, TypeCodesTravelAsTypeCodes) {
    const unsigned char *plan = planOf(fixture, "typeOf");
    TypeCode tc = tcNew(tk_sequence, tcNew(tk_string, 5), 3);
    ArgList a;
    head(a).pointer(tc);
    Lists lists;
    ServerCall call;
    ASSERT_TRUE(deliver(plan, a, call, lists));
    va_list *ap = serverArgs(call);
    TypeCode serverTc = next<TypeCode>(ap);
    EXPECT_TRUE(tcEqual(serverTc, &ev, tc));
    *reinterpret_cast<TypeCode *>(call.result) = tcCopy(serverTc, &ev);
    Written reply = serverReply(plan, call, 1, &ev);
    ASSERT_EQ(reply.code, 0);
    TypeCode back = nullptr;
    ASSERT_EQ(clientReceive(plan, reply.bytes, a, &back, &cev, 1, &ev), 0);
    EXPECT_TRUE(tcEqual(back, &ev, tc));
    tcFree(back, &ev);
    tcFree(tc, &ev);
}

TEST_F(Driver, ObjectsTravelByCopy) {
    const unsigned char *plan = planOf(fixture, "copy");
    ASSERT_NE(plan, nullptr);
    if (_Interp_Note == nullptr)
        Interp_NoteNewClass(Interp_Note_MajorVersion, Interp_Note_MinorVersion);
    auto *n = new Interp_Note;
    n->_set_value(&ev, 17);
    auto *m = new Interp_Note;
    m->_set_value(&ev, -3);
    for (VEQObject *maybe : {static_cast<VEQObject *>(m), static_cast<VEQObject *>(nullptr)}) {
        ArgList a;
        head(a).pointer(n).pointer(maybe);
        Lists lists;
        ServerCall call;
        ASSERT_TRUE(deliver(plan, a, call, lists));
        va_list *ap = serverArgs(call);
        auto *copy = next<Interp_Note *>(ap);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, n);
        EXPECT_EQ(copy->_get_value(&ev), 17);
        EXPECT_EQ(copy->_get_copies(&ev), 1) << "made as a copy";
        auto *other = next<Interp_Note *>(ap);
        if (maybe == nullptr) {
            EXPECT_EQ(other, nullptr) << "no copy: a nil reference";
        } else {
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->_get_value(&ev), -3);
        }
        // The server's copies go with the call's storage.
        EXPECT_EQ(serverReply(plan, call, 1, &ev).code, 0);
    }
    // A request cut inside its second object fails after the first was
    // made: the failed run frees that object with its other storage.
    {
        ArgList a;
        head(a).pointer(n).pointer(m);
        Lists lists;
        Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
        ASSERT_EQ(request.code, 0);
        Bytes cut(request.bytes.begin(), request.bytes.end() - 2);
        veqtest::KernelAllocations watch;
        ServerCall failed;
        EXPECT_NE(serverReceive(plan, cut, fixture, failed, &ev), 0);
        veqExceptionFree(&ev);
        EXPECT_EQ(watch.live(), 0u) << "the copy made before the failure was left behind";
    }
    // An object that cannot write itself does not travel by copy.
    ArgList a;
    head(a).pointer(fixture).pointer(nullptr);
    Lists lists;
    EXPECT_EQ(clientCall(plan, a, &ev, &lists.one, &lists.two).code, 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30084));
    n->veqFree();
    m->veqFree();
}

TEST_F(Driver, ContextValuesTravelWithTheCall) {
    const unsigned char *plan = planOf(fixture, "ctx");
    ASSERT_NE(plan, nullptr);
    auto *context = new VEQDContext;
    for (auto [name, value] : {std::pair{"user.name", "ann"}, {"user.home", "/h"}, {"lang", "C"}, {"other", "x"}})
        context->set_one_value(&ev, const_cast<char *>(name), const_cast<char *>(value));
    ArgList a;
    head(a).pointer(context).number(3);
    Lists lists;
    Written request = clientCall(plan, a, &ev, &lists.one, &lists.two);
    ASSERT_EQ(request.code, 0);
    context->destroy(&ev, 0);
    ServerCall call;
    ASSERT_EQ(serverReceive(plan, request.bytes, fixture, call, &ev), 0);
    va_list *ap = serverArgs(call);
    auto *serverContext = next<VEQDContext *>(ap);
    EXPECT_EQ(next<long>(ap), 3);
    NVList *list = nullptr;
    ASSERT_EQ(serverContext->get_values(&ev, nullptr, 0, const_cast<char *>("*"), &list), 0);
    long count = 0;
    list->get_count(&ev, &count);
    EXPECT_EQ(count, 3) << "user.home, user.name and lang";
    list->free(&ev);
    *reinterpret_cast<long *>(call.result) = 0;
    // The reply destroys the server's context.
    EXPECT_EQ(serverReply(plan, call, 1, &ev).code, 0);

    // A request cut short fails before the method sees the context the
    // run made for it: the run destroys it.
    Bytes cut(request.bytes.begin(), request.bytes.end() - 2);
    veqtest::KernelAllocations watch;
    ServerCall failed;
    EXPECT_NE(serverReceive(plan, cut, fixture, failed, &ev), 0);
    veqExceptionFree(&ev);
    EXPECT_EQ(watch.live(), 0u) << "blocks of the failed run left behind";
}

TEST_F(Driver, AReplyWithAnExceptionWalksNothingElse) {
    const unsigned char *plan = planOf(fixture, "texts");
    char *b = dup("kept");
    char *c = nullptr;
    ArgList a;
    head(a).pointer("x").pointer(&b).pointer(&c);
    // A system exception reply: the type id, minor and completion only.
    Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(&ev);
    enc->write_string(&ev, const_cast<char *>("IDL:omg.org/CORBA/TRANSIENT:1.0"));
    enc->write_unsigned_long(&ev, 9);
    enc->write_unsigned_long(&ev, VEQD_COMPLETED_NO);
    octet *block = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &block, &length);
    Bytes reply(block, block + length);
    VEQFree(block);
    char *result = reinterpret_cast<char *>(1);
    ASSERT_EQ(clientReceive(plan, reply, a, &result, &cev, 3, &ev), 0);
    EXPECT_EQ(result, reinterpret_cast<char *>(1));
    EXPECT_STREQ(b, "kept");
    EXPECT_STREQ(cev.exception._exception_name, "::StExcep::TRANSIENT");
    char *name = cev.exception._exception_name;
    veqExceptionFree(&cev);
    VEQFree(name);
    VEQFree(b);
}

// A reply whose exception is cut short leaves the caller's Environment as
// it was: nothing of the failed run stays behind in it.
TEST_F(Driver, ACutExceptionReplyLeavesTheCallersEnvironmentAlone) {
    const unsigned char *plan = planOf(fixture, "fail");
    ArgList a;
    head(a);
    Bytes reply{1, 0, 0, 0, 22, 0, 0, 0};
    for (char c : std::string("IDL:Interp/Failed:1.0"))
        reply.push_back(octet(c));
    reply.insert(reply.end(), {0, 0, 0, 7, 0, 0, 0}); // the code, then no text
    EXPECT_EQ(clientReceive(plan, reply, a, nullptr, &cev, 2, &ev), 1);
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30081));
    EXPECT_TRUE(clean(&cev));
    EXPECT_EQ(cev.exception._exception_name, nullptr);
}

// A call with no result, no parameters and no context, and its normal
// reply, move no bytes; the call hands its storage lists on empty, what
// they held gone (LeakSanitizer watches), and the caller's Environment
// keeps what it holds. An exception reply to such a call is read as any
// other (ExceptionsReachTheCallersEnvironment).
TEST_F(Driver, ANullCallMovesNothingAndEmptiesItsStorageLists) {
    HandPlan idl({});
    idl.plan[0] = CSR_CALLTYPE_IDL;
    HandPlan idl2({});
    idl2.plan[0] = CSR_CALLTYPE_IDL2;
    struct Case {
        const char *name;
        const unsigned char *plan;
    };
    for (const Case &c : {Case{"fail", planOf(fixture, "fail")}, Case{"IDL", idl.plan.data()},
                          Case{"IDL2", idl2.plan.data()}}) {
        ASSERT_NE(c.plan, nullptr) << c.name;
        Lists lists;
        lists.one = static_cast<LLStorageNode *>(VEQCalloc(1, sizeof(LLStorageNode)));
        lists.two = static_cast<LLStorageNode *>(VEQCalloc(1, sizeof(LLStorageNode)));
        ArgList a;
        head(a);
        Written request = clientCall(c.plan, a, &ev, &lists.one, &lists.two);
        EXPECT_EQ(request.code, 0) << c.name;
        EXPECT_EQ(request.bytes, Bytes{1}) << c.name << ": the buffer's byte-order octet alone";
        EXPECT_EQ(lists.one, nullptr) << c.name;
        EXPECT_EQ(lists.two, nullptr) << c.name;
        // The server's read clears its Environment, passes it after the
        // target and empties the request's storage list; its write of the
        // reply clears what the servant left there.
        ServerCall call;
        call.list1 = static_cast<LLStorageNode *>(VEQCalloc(1, sizeof(LLStorageNode)));
        veqSetException(&call.ev, USER_EXCEPTION, const_cast<char *>("::Interp::Stale"), nullptr);
        ASSERT_EQ(serverReceive(c.plan, request.bytes, fixture, call, &ev), 0) << c.name;
        EXPECT_TRUE(clean(&ev)) << c.name;
        EXPECT_EQ(call.ev._major, NO_EXCEPTION) << c.name;
        EXPECT_EQ(call.list1, nullptr) << c.name;
        serverArgs(call);
        EXPECT_EQ(call.builder->used, 2 * call.builder->lastOffset) << c.name << ": the target and the Environment";
        veqSetException(&call.ev, USER_EXCEPTION, const_cast<char *>("::Interp::Empty"), nullptr);
        Written reply = serverReply(c.plan, call, 1, &ev);
        EXPECT_EQ(reply.code, 0) << c.name;
        EXPECT_EQ(reply.bytes, Bytes{1}) << c.name;
        EXPECT_EQ(call.ev._major, NO_EXCEPTION) << c.name;

        veqSetException(&cev, USER_EXCEPTION, const_cast<char *>("::Interp::Empty"), nullptr);
        EXPECT_EQ(clientReceive(c.plan, reply.bytes, a, nullptr, &cev, 1, &ev), 0) << c.name;
        EXPECT_TRUE(clean(&ev)) << c.name;
        EXPECT_EQ(cev._major, USER_EXCEPTION) << c.name;
        veqExceptionFree(&cev);
    }
}

TEST_F(Driver, AnOidlReplyNeedsTheClientsEnvironment) {
    HandPlan oidl({});
    oidl.plan[0] = CSR_CALLTYPE_OIDL;
    ArgList a;
    a.pointer(fixture);
    EXPECT_EQ(clientReceive(oidl.plan.data(), Bytes{1}, a, nullptr, nullptr, 1, &ev), 1);
    EXPECT_TRUE(raised(&ev, "MARSHAL", 30007));
}

} // namespace
