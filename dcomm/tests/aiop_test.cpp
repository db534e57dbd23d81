// Calls carried as AIOP buffers: a class compiled by the IDL compiler is
// called through the marshaler, its requests executed by the demarshaler
// in a second process (or in this one), and buffers that come from
// elsewhere are checked before anything is made of them.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "aiop.xh"

#include "interp_support.h"
#include "support.h"
#include "veqd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The length of the marshaler's last request, asked through the C binding.
extern "C" long aiopRequestLengthFromC(void *marshaler, Environment *ev);

namespace {

using dcommtest::Bytes;
using dcommtest::clean;
using dcommtest::raised;

// The peer process: requests down one pipe, responses up the other.
class Peer {
  public:
    // Makes two pipes and forks. The child turns the read end of down into its standard input and
    // the write end of up into its standard output, closes the parent's ends and execs the peer
    // program. If pipe fails, the members keep -1 and every exchange then answers empty.
    Peer() {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(down[0], 0);
            dup2(up[1], 1);
            close(down[1]);
            close(up[0]);
            execl(VEQD_AIOP_PEER, VEQD_AIOP_PEER, static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit, rather than exit, keeps the child from running
            // the test process's exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        // The parent closes the child's ends. Once the child is gone, no write end of up remains
        // open, so a read on from_ sees end of file instead of blocking.
        close(down[0]);
        close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    // Sends the 0xffffffff length that ends the peer's loop. If that write fails the child is
    // killed, so the waitpid below is not left waiting on a peer that never ends. Both pipe ends
    // are then closed and the child is reaped.
    ~Peer() {
        uint32_t end = UINT32_MAX;
        if (write(to_, &end, sizeof end) != sizeof end)
            kill(pid_, SIGKILL);
        close(to_);
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Frames the request the way the peer reads it: a 32-bit length in host byte order, then the
    // bytes. The response comes back framed the same way. A failed write or a short read answers
    // empty, which looks the same as the zero-length response to a one-way call; the length is cut
    // to 32 bits.
    Bytes exchange(const void *request, long length) {
        uint32_t size = static_cast<uint32_t>(length);
        if (write(to_, &size, sizeof size) != sizeof size ||
            write(to_, request, size) != static_cast<ssize_t>(size))
            return {};
        if (!readAll(&size, sizeof size))
            return {};
        Bytes response(size);
        if (!readAll(response.data(), size))
            return {};
        return response;
    }

  private:
    // Loops because a pipe may hand back fewer bytes than asked for. A result of 0 (the peer
    // closed its end) or an error answers false.
    bool readAll(void *into, size_t size) {
        auto *at = static_cast<char *>(into);
        while (size > 0) {
            ssize_t n = read(from_, at, size);
            if (n <= 0)
                return false;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // All three stay -1 unless the constructor gets as far as the fork and the pipe ends.
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// Every test gets a marshaler made from a proxy class for AiopTest::Target. target is the same
// object seen through the Target's methods, so a call on target is marshalled into the marshaler's
// request buffer instead of being run.
class AiopTest_ : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(interptest::startCore(&ev));
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        AiopTest_ExecutorNewClass(AiopTest_Executor_MajorVersion, AiopTest_Executor_MinorVersion);
        VEQClass *base = VEQDAsynchRequest_MarshalerNewClass(VEQDAsynchRequest_Marshaler_MajorVersion,
                                                            VEQDAsynchRequest_Marshaler_MinorVersion);
        // Static, so only the first test's SetUp makes the proxy class and every later test reuses
        // it.
        static VEQClass *proxyClass =
            reinterpret_cast<VEQMProxyFor *>(base)->veqmMakeProxyClass(_AiopTest_Target, nullptr);
        ASSERT_NE(proxyClass, nullptr);
        marshaler = static_cast<VEQDAsynchRequest_Marshaler *>(proxyClass->veqNew());
        target = reinterpret_cast<AiopTest_Target *>(marshaler);
    }
    void TearDown() override {
        marshaler->veqFree();
        veqExceptionFree(&ev);
    }

    // Copies the marshaler's last request, or answers empty when there is none. The buffer itself
    // is not freed here: it stays the marshaler's.
    Bytes request() {
        void *buffer = nullptr;
        long length = 0;
        marshaler->get_request_buffer(&ev, &buffer, &length);
        const auto *bytes = static_cast<const octet *>(buffer);
        return bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes{};
    }

    // Runs call twice: once to marshal the request, which exchange carries,
    // once more with the response to read the outcome.
    template <typename Call> void carry(const std::function<Bytes(const Bytes &)> &exchange, Call call) {
        // With no response buffer set, this first run only marshals the request.
        call();
        Bytes response = exchange(request());
        // The response is kept in the fixture, and it is that stored copy's storage the marshaler
        // is given, so it lives on past this call.
        responses.push_back(response);
        // An empty response means a one-way call or a failed exchange. The outcome run is skipped,
        // and ev keeps whatever the first run left in it.
        if (response.empty())
            return;
        marshaler->set_response_buffer(&ev, responses.back().data(), static_cast<long>(response.size()));
        call();
        // Cleared so the next call marshals a fresh request instead of reading this response
        // again.
        marshaler->set_response_buffer(&ev, nullptr, 0);
    }

    Environment ev{};
    VEQDAsynchRequest_Marshaler *marshaler = nullptr;
    AiopTest_Target *target = nullptr;
    std::vector<Bytes> responses;
};

using E2EAiop = AiopTest_;
using Aiop = AiopTest_;

// Reads four bytes at offset at in host byte order; memcpy avoids any need for alignment.
uint32_t word(const Bytes &b, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, b.data() + at, sizeof value);
    return value;
}

TEST_F(E2EAiop, ResultsOutAndInoutArgumentsAndExceptionsComeBackFromTheSecondProcess) {
    Peer peer;
    auto exchange = [&](const Bytes &r) { return peer.exchange(r.data(), static_cast<long>(r.size())); };
    long sum = 0;
    char *text = static_cast<char *>(VEQMalloc(3));
    std::strcpy(text, "hi");
    double half = 0;
    // text is an inout argument that the reply may replace, so it comes from VEQMalloc, and
    // whatever pointer text holds afterwards is freed. Expected: 5 gives a sum of 6, "hi" gives
    // "hi!", and half becomes 2.5.
    carry(exchange, [&] { sum = target->add(&ev, 5, &text, &half); });
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(sum, 6);
    EXPECT_STREQ(text, "hi!");
    EXPECT_EQ(half, 2.5);
    VEQFree(text);

    // refuse(1) comes back as the user exception Refused; refuse(2) comes back as the system
    // exception NO_PERMISSION with minor 7.
    carry(exchange, [&] { target->refuse(&ev, 1); });
    ASSERT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::AiopTest::Refused");
    auto *refused = static_cast<AiopTest_Refused *>(veqExceptionValue(&ev));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code, 1);
    EXPECT_STREQ(refused->why, "no");
    // No memory manager takes the reply's storage: the caller frees the member too.
    VEQFree(refused->why);
    veqExceptionFree(&ev);

    carry(exchange, [&] { target->refuse(&ev, 2); });
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", 7));

    // A one-way call asks for no response, even with response_expected set.
    carry(exchange, [&] { target->note(&ev, 42); });
    // Still note's request, since carry's exchange does not replace it. Being longer than the
    // 12-byte header means it carries a body, and the peer answered with length 0.
    Bytes oneway = request();
    ASSERT_GT(oneway.size(), 12u);
    EXPECT_TRUE(responses.back().empty());
    long noted = 0;
    // The peer keeps one Target for all the calls, so reading noted shows that the one-way note
    // reached it.
    carry(exchange, [&] { noted = target->_get_noted(&ev); });
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(noted, 42);
}

// No response buffer is set, so add only marshals, and text and half must stay as they were.
TEST_F(Aiop, ARequestWithoutAResponseLeavesTheOutArgumentsAlone) {
    char *text = static_cast<char *>(VEQMalloc(2));
    std::strcpy(text, "x");
    double half = -1;
    target->add(&ev, 9, &text, &half);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(half, -1);
    EXPECT_STREQ(text, "x");
    VEQFree(text);
    Bytes r = request();
    ASSERT_GE(r.size(), 12u);
    // The header is 12 bytes. Byte 4 is the major version and byte 7 is the kind (0 for a request,
    // as the tamper cases and requestWithName use). The word at 8 is the length of the body that
    // follows the header.
    EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "AIOP");
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[5], 0);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(word(r, 8), r.size() - 12);
}

// The marshaler is a proxy with the core's list of named values as its
// second parent: made from its own class it marshals that list's calls,
// made for a target the target's.
TEST_F(Aiop, TheMarshalerIsAProxyForTheNamedValueListUnlessMadeForATarget) {
    veqClasses parents = _VEQDAsynchRequest_Marshaler->veqGetParents();
    ASSERT_EQ(parents._length, 2u);
    EXPECT_STREQ(parents._buffer[0]->veqGetName(), "VEQMProxyForObject");
    EXPECT_STREQ(parents._buffer[1]->veqGetName(), "NVList");
    VEQFree(parents._buffer);
    EXPECT_EQ(_VEQDAsynchRequest_Marshaler->veqGetClass(), _VEQMProxyForObject->veqGetClass());

    // The request body starts with the interface name (its length with the
    // zero byte, then the characters).
    auto interfaceOf = [](const Bytes &r) {
        // The length includes the terminating zero. For example, "NVList" has length 7 and takes
        // bytes 16 to 22; the string is built from 16 characters on, up to 16+7-1. Buffers too
        // short for this answer empty.
        uint32_t length = r.size() >= 16 ? word(r, 12) : 0;
        return length > 0 && r.size() >= 16 + length ? std::string(r.begin() + 16, r.begin() + 16 + length - 1)
                                                    : std::string();
    };
    auto *bare = static_cast<VEQDAsynchRequest_Marshaler *>(_VEQDAsynchRequest_Marshaler->veqNew());
    ASSERT_NE(bare, nullptr);
    long count = -1;
    reinterpret_cast<NVList *>(bare)->get_count(&ev, &count);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(count, -1) << "the call is marshalled, not made";
    void *buffer = nullptr;
    long length = 0;
    bare->get_request_buffer(&ev, &buffer, &length);
    const auto *bytes = static_cast<const octet *>(buffer);
    EXPECT_EQ(interfaceOf(bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes{}), "NVList");
    bare->veqFree();

    // The fixture's marshaler, made for Target, puts Target's interface name into the request
    // instead of NVList's.
    target->note(&ev, 5);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(interfaceOf(request()), "AiopTest::Target");
}

// Executes the request in this process.
Bytes executeHere(const Bytes &request, Environment *ev) {
    auto *executor = static_cast<AiopTest_Executor *>(_AiopTest_Executor->veqNew());
    auto *local = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
    void *response = nullptr;
    long length = 0;
    executor->execute(ev, const_cast<octet *>(request.data()), static_cast<long>(request.size()), local, &response,
                      &length);
    Bytes out;
    if (response != nullptr)
        out.assign(static_cast<octet *>(response), static_cast<octet *>(response) + length);
    VEQFree(response);
    local->veqFree();
    executor->veqFree();
    return out;
}

TEST_F(Aiop, AResponseCutShortLeavesTheCallersArgumentsAsTheyWere) {
    char *text = static_cast<char *>(VEQMalloc(2));
    std::strcpy(text, "x");
    double half = 0;
    // Only marshals, so that request() below has add's request.
    target->add(&ev, 1, &text, &half);
    Environment own{};
    Bytes response = executeHere(request(), &own);
    ASSERT_GT(response.size(), 20u) << veqExceptionId(&own);
    // The inout text is read, then the double is missing.
    response.resize(response.size() - 8);
    uint32_t size = static_cast<uint32_t>(response.size() - 12);
    std::memcpy(response.data() + 8, &size, sizeof size);
    marshaler->set_response_buffer(&ev, response.data(), static_cast<long>(response.size()));
    char *before = text;
    half = -1;
    target->add(&ev, 1, &text, &half);
    EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
    veqExceptionFree(&ev);
    // The expectation is that a failed reply leaves the inout pointer, its text and the out double
    // exactly as they were.
    EXPECT_EQ(text, before);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(half, -1);
    VEQFree(text);
}

TEST_F(Aiop, ASystemExceptionThatNamesNoStandardOneIsUnknown) {
    target->refuse(&ev, 2);
    Environment own{};
    Bytes response = executeHere(request(), &own);
    std::string text(response.begin(), response.end());
    size_t at = text.find("omg.org/CORBA");
    ASSERT_NE(at, std::string::npos);
    // "omg.org/CORBA" and "example/Other" are both 13 bytes long, so the swap changes the
    // repository id without shifting any length or size. The minor 7 is expected to come through
    // unchanged under UNKNOWN.
    std::memcpy(response.data() + at, "example/Other", 13);
    marshaler->set_response_buffer(&ev, response.data(), static_cast<long>(response.size()));
    target->refuse(&ev, 2);
    EXPECT_TRUE(raised(&ev, "UNKNOWN", 7));
}

TEST_F(Aiop, ARequestThatWantsNoResponseLeavesNothingBehindItsMethod) {
    // Both requests below are marshalled as wanting no response, so executing either answers empty
    // and leaves own clean, even refuse's exception.
    marshaler->_set_response_expected(&ev, FALSE);
    char *text = static_cast<char *>(VEQMalloc(2));
    std::strcpy(text, "x");
    double half = 0;
    target->add(&ev, 1, &text, &half);
    Bytes added = request();
    target->refuse(&ev, 1);
    Bytes refused = request();
    VEQFree(text);
    Environment own{};
    // The classes' first use, an exception's first raising and the call
    // objects' pooled scratch space keep what they make for later calls:
    // what runs leave behind must not grow from one round to the next.
    veqtest::KernelAllocations watch;
    size_t afterFirstRound = 0;
    // The first round is allowed to allocate what later rounds reuse. The live count after round 0
    // must still hold after round 3.
    for (int round = 0; round < 4; ++round) {
        for (const Bytes *r : {&added, &refused}) {
            EXPECT_TRUE(executeHere(*r, &own).empty()) << (r == &added ? "add" : "refuse");
            EXPECT_TRUE(clean(&own));
        }
        if (round == 0)
            afterFirstRound = watch.live();
    }
    EXPECT_EQ(watch.live(), afterFirstRound);
}

TEST_F(Aiop, TamperedBuffersAreRefused) {
    Environment own{};
    double half = 0;
    char *text = nullptr;
    target->add(&ev, 1, &text, &half);
    Bytes good = request();
    Bytes response = executeHere(good, &own);
    ASSERT_FALSE(response.empty()) << veqExceptionId(&own);
    // Each case overwrites one byte at offset at, either in the good request (onRequest) or in its
    // response.
    struct Case {
        const char *what;
        size_t at;
        octet value;
        bool onRequest;
    } cases[] = {
        {"magic", 0, 'X', false},
        {"major version", 4, 2, false},
        {"kind 1 as a response", 7, 0, false},
        {"size", 8, 0x7f, false},
        {"kind 2 as a request", 7, 1, true},
        {"size of a request", 9, 0x10, true},
    };
    for (const Case &c : cases) {
        // Copied afresh each time, so every case breaks exactly one byte of an otherwise intact
        // buffer.
        Bytes bad = c.onRequest ? good : response;
        bad[c.at] = c.value;
        if (c.onRequest) {
            EXPECT_TRUE(executeHere(bad, &own).empty()) << c.what;
            EXPECT_TRUE(raised(&own, "COMM_FAILURE", 30081)) << c.what;
            continue;
        }
        marshaler->set_response_buffer(&ev, bad.data(), static_cast<long>(bad.size()));
        target->add(&ev, 1, &text, &half);
        // Every broken response is expected to raise COMM_FAILURE with kBadData (30081), the same
        // as a broken request does on the executing side.
        EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30081)) << c.what;
    }
    // The principal's length is the word before note's one argument.
    marshaler->set_response_buffer(&ev, nullptr, 0);
    target->note(&ev, 3);
    Bytes withPrincipal = request();
    ASSERT_GT(withPrincipal.size(), 20u);
    // The argument is the last word, so size minus 8 is the first byte of the principal's length
    // word. Setting it to 1 makes that length nonzero.
    withPrincipal[withPrincipal.size() - 8] = 1;
    EXPECT_TRUE(executeHere(withPrincipal, &own).empty());
    EXPECT_TRUE(clean(&own)); // a one-way request's failure is dropped
    // With a response asked for, the failure is reported.
    target->refuse(&ev, 1);
    Bytes refusal = request();
    ASSERT_GT(refusal.size(), 20u);
    refusal[refusal.size() - 8] = 1;
    EXPECT_TRUE(executeHere(refusal, &own).empty());
    EXPECT_TRUE(raised(&own, "COMM_FAILURE", 30081));
}

// A response header with the given reply status, the body empty.
Bytes responseWithStatus(long status) {
    // Written in a byte order chosen with FALSE, with a size of 0 in the header for now. The size
    // is known only after end_write_size_unknown, and is then patched as total minus 12. Bytes 7
    // and onward mark it as a response.
    auto *enc = static_cast<VEQDTrans_Encapsulation *>(VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                                                     VEQDTrans_Encapsulation_MinorVersion)
                                         ->veqNew());
    Environment ev{};
    enc->_set_byte_order_in_stream(&ev, FALSE);
    enc->begin_write_size_unknown(&ev);
    octet header[8] = {'A', 'I', 'O', 'P', 1, 0, 1, 1};
    enc->write_octets(&ev, header, 8);
    enc->write_unsigned_long(&ev, 0);
    // Each name is written as its length with the zero byte, then its characters, the same layout
    // interfaceOf reads.
    for (const char *name : {"AiopTest::Target", "add"}) {
        enc->write_long(&ev, static_cast<long>(std::strlen(name) + 1));
        enc->write_chars(&ev, const_cast<char *>(name), std::strlen(name) + 1);
    }
    enc->write_long(&ev, 0);
    enc->write_unsigned_long(&ev, 0);
    // The status is written after two zero words, and the body is left empty.
    enc->write_long(&ev, status);
    octet *buffer = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &buffer, &length);
    enc->veqFree();
    Bytes out(buffer, buffer + length);
    VEQFree(buffer);
    uint32_t size = static_cast<uint32_t>(length - 12);
    std::memcpy(out.data() + 8, &size, sizeof size);
    return out;
}

TEST_F(Aiop, AForwardingResponseIsRefused) {
    Bytes forward = responseWithStatus(3);
    marshaler->set_response_buffer(&ev, forward.data(), static_cast<long>(forward.size()));
    double half = 0;
    char *text = nullptr;
    target->add(&ev, 1, &text, &half);
    // Status 3 is expected to end the call with COMM_FAILURE and kBroken (30025), and nothing is
    // read from the body.
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30025));
    marshaler->set_response_buffer(&ev, nullptr, 0);
}

// A request whose interface name field is length then text.
Bytes requestWithName(long length, const std::string &text) {
    // A request header, kind 0 at byte 7, with the size word set to zero until it is patched at
    // the end.
    Bytes r = {'A', 'I', 'O', 'P', 1, 0, 1, 0, 0, 0, 0, 0};
    auto put = [&](uint32_t v) { r.insert(r.end(), reinterpret_cast<octet *>(&v), reinterpret_cast<octet *>(&v) + 4); };
    // The length is written as given and never checked against text, so a test can claim a length
    // the buffer does not hold. For example, (4, "Targ") makes 12 + 4 + 4 + 4 = 24 bytes with a
    // size of 12.
    put(static_cast<uint32_t>(length));
    r.insert(r.end(), text.begin(), text.end());
    // Pads the name to a 4-byte boundary before the final zero word.
    while (r.size() % 4 != 0)
        r.push_back(0);
    put(0);
    uint32_t size = static_cast<uint32_t>(r.size() - 12);
    std::memcpy(r.data() + 8, &size, 4);
    return r;
}

TEST_F(Aiop, NameLengthsAreHeldAgainstTheBufferBeforeAnythingIsAllocated) {
    Environment own{};
    {
        // Scoped so the watch covers only the oversized request. Its largest single allocation
        // must stay under 1000000, far below the claimed 1000000000.
        veqtest::KernelAllocations watch;
        EXPECT_TRUE(executeHere(requestWithName(1000000000, "Target"), &own).empty());
        EXPECT_LT(watch.largest(), 1000000u);
    }
    EXPECT_TRUE(raised(&own, "INTERNAL", 30081));
    // -5 becomes a very large 32-bit length and is expected to raise INTERNAL. In the calls below,
    // 4 with "Targ" gives a name without its terminating zero and 0 gives no name at all; both are
    // expected to raise MARSHAL.
    EXPECT_TRUE(executeHere(requestWithName(-5, "Target"), &own).empty());
    EXPECT_TRUE(raised(&own, "INTERNAL", 30081));
    EXPECT_TRUE(executeHere(requestWithName(4, "Targ"), &own).empty());
    EXPECT_TRUE(raised(&own, "MARSHAL", 30081));
    EXPECT_TRUE(executeHere(requestWithName(0, ""), &own).empty());
    EXPECT_TRUE(raised(&own, "MARSHAL", 30081));
}

// Many calls through both sides in this process leave nothing behind
// (AddressSanitizer's leak check watches the run).
TEST_F(Aiop, TenThousandCallsRoundTrip) {
    Environment own{};
    auto exchange = [&](const Bytes &r) { return executeHere(r, &own); };
    for (int i = 0; i < 10000; ++i) {
        char *text = static_cast<char *>(VEQMalloc(2));
        std::strcpy(text, "a");
        double half = 0;
        long sum = 0;
        // Each i must come back as i + 1, with "a" becoming "a!".
        carry(exchange, [&] { sum = target->add(&ev, i, &text, &half); });
        ASSERT_EQ(sum, i + 1);
        ASSERT_STREQ(text, "a!");
        VEQFree(text);
        // Cleared every round so the kept responses do not pile up across the 10000 calls.
        responses.clear();
    }
    EXPECT_TRUE(clean(&own));
}

TEST_F(Aiop, AMarshalerIsMadeAndMarshalsWithoutTheCoresMemoryManager) {
    VEQObject *manager = VEQD_MMObject;
    // The core's memory manager is taken away only while veqNew runs, then put back at once so
    // later tests still have it.
    VEQD_MMObject = nullptr;
    auto *bare = static_cast<VEQDAsynchRequest_Marshaler *>(marshaler->veqGetClass()->veqNew());
    VEQD_MMObject = manager;
    ASSERT_NE(bare, nullptr);
    reinterpret_cast<AiopTest_Target *>(bare)->note(&ev, 1);
    EXPECT_TRUE(clean(&ev));
    void *buffer = nullptr;
    long length = 0;
    bare->get_request_buffer(&ev, &buffer, &length);
    EXPECT_GT(length, 12);
    // The C binding must report the same length as get_request_buffer.
    EXPECT_EQ(aiopRequestLengthFromC(bare, &ev), length);
    bare->veqFree();
}

TEST_F(Aiop, ReleaseResourcesAndPrintSelf) {
    marshaler->release_resources(&ev);
    // Expected to raise INTERNAL with kAbstract (30002) on this marshaler.
    EXPECT_TRUE(raised(&ev, "INTERNAL", 30002));
    std::string text = dcommtest::printed([&] { marshaler->veqPrintSelf(); });
    // A position of 0 from rfind means the printout begins with this header line;
    // response_expected is expected to print as 1 when left at its default.
    EXPECT_EQ(text.rfind("\t VEQDAsynchRequest::Marshaler Data-----------------\n", 0), 0u) << text;
    EXPECT_NE(text.find("response_expected = 1\n"), std::string::npos);
}

} // namespace
