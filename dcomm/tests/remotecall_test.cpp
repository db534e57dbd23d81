// Remote-call objects: forwards handed over once, the flags and Environment
// a plan gives a call, a server's result buffer, the served "_is_a", and
// the octet marshaler of foreign types.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "aiop.xh"

#include "interp_support.h"
#include "support.h"
#include "veqdcstrm.h"
#include "veqdmarsh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using dcommtest::clean;
using dcommtest::raised;
using Call = VEQDMarshalRI_RemoteCallRI;

// Each test starts the core and gets a fresh remote-call object and a fresh target. SetUp makes
// the target's class first, so _AiopTest_Target is set before veqNew is called on it.
class RemoteCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(interptest::startCore(&ev));
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        call = static_cast<Call *>(VEQDMarshalRI_RemoteCallRINewClass(VEQDMarshalRI_RemoteCallRI_MajorVersion,
                                                                      VEQDMarshalRI_RemoteCallRI_MinorVersion)
                                       ->veqNew());
        target = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
    }
    // The call and the target are freed here. Whatever exception a test leaves in ev is cleared
    // after them.
    void TearDown() override {
        call->veqFree();
        target->veqFree();
        veqExceptionFree(&ev);
    }

    // Every id made here is kept in ids and freed by the destructor, so tests can pass ids inline
    // without freeing them. Asking twice for one name makes two ids.
    veqId id(const char *name) {
        ids.push_back(veqIdFromString(name));
        return ids.back();
    }

    Environment ev{};
    Call *call = nullptr;
    AiopTest_Target *target = nullptr;
    std::vector<veqId> ids;

    ~RemoteCallTest() override {
        for (veqId i : ids)
            VEQFree(i);
    }
};

// An IOR is written into an encapsulation and read back as the reply body given to get_response.
// The forward shows up only in wait_response, as a user exception whose value holds the IOR. Once
// that exception is freed, the call is finished and nothing is raised again. The test frees the
// IOR itself, so the IOR is the caller's from then on.
TEST_F(RemoteCallTest, AForwardFinishesTheCallAndIsHandedOverOnce) {
    call->client_call_object_init(&ev, 7, nullptr, nullptr);
    // An IOR on the wire, as a LOCATION_FORWARD reply carries it.
    veqdTaggedProfile profile{1, {3, 3, reinterpret_cast<octet *>(const_cast<char *>("abc"))}, nullptr};
    veqdIOR ior{const_cast<char *>("IDL:AiopTest/Target:1.0"), {1, 1, &profile}};
    interptest::Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(&ev);
    // The size is unknown while writing; end_write_size_unknown hands back bytes that the test
    // owns and frees after the read.
    ASSERT_EQ(VEQD_MarshalVEQDIOR(&ior, &ev, enc.get(), nullptr), 0);
    octet *bytes = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &bytes, &length);
    enc->begin_read(&ev, bytes, length);
    call->get_response(&ev, enc.get(), nullptr, 4);
    enc->end_read(&ev);
    VEQFree(bytes);
    // Reading the forward raises nothing by itself.
    EXPECT_TRUE(clean(&ev));
    call->wait_response(&ev);
    ASSERT_EQ(ev._major, USER_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), VEQD_FORWARDED_ID);
    auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(&ev));
    ASSERT_NE(value, nullptr);
    veqdIOR *handed = value->ior;
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(handed->type_id, "IDL:AiopTest/Target:1.0");
    ASSERT_EQ(handed->profiles._length, 1u);
    EXPECT_EQ(handed->profiles._buffer[0].tag, 1u);
    veqExceptionFree(&ev);
    EXPECT_TRUE(call->_get_is_finished(&ev));
    // Asking whether the call is finished does not hand the forward over a second time.
    EXPECT_TRUE(clean(&ev)); // handed over already
    VEQD_FreeVEQDIOR(handed, &ev, nullptr);
    VEQFree(handed);
}

// A reply body of zero bytes fails get_response with COMM_FAILURE 30044. wait_response raises the
// same failure again, so the failure stays with the call.
TEST_F(RemoteCallTest, AReplyThatCannotBeReadFailsTheCall) {
    call->client_call_object_init(&ev, 1, nullptr, nullptr);
    interptest::Encap enc(new VEQDTrans_Encapsulation);
    octet nothing[4] = {};
    enc->begin_read(&ev, nothing, 0);
    call->get_response(&ev, enc.get(), nullptr, 4);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30044));
    call->wait_response(&ev);
    EXPECT_TRUE(raised(&ev, "COMM_FAILURE", 30044));
}

// The arguments are the target, the caller's Environment and the number 5. The plan of "note"
// marks the call as one-way and as carrying an Environment. Both set_params and veqdGetClientEnv
// find that Environment among the arguments.
TEST_F(RemoteCallTest, ThePlanSetsTheFlagsAndFindsTheCallersEnvironment) {
    interptest::ArgList args;
    Environment callerEv{};
    args.pointer(target).pointer(&callerEv).number(5);
    call->client_call_object_init(&ev, 1, nullptr, nullptr);
    call->set_params(&ev, target, id("note"), nullptr, args.list(), 0);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(call->_get_flags(&ev), VEQD_CALL_NO_RESPONSE | VEQD_CALL_HAS_ENVIRONMENT);
    EXPECT_EQ(call->_get_client_environment(&ev), &callerEv);
    EXPECT_EQ(veqdGetClientEnv(&ev, target, id("note"), args.list()), &callerEv);
    // raised() cleared ev above, so each check here starts clean. A method with no plan fails both
    // paths with INTF_REPOS 30016, and the Environment lookup gives null.
    call->set_params(&ev, target, id("noSuchMethod"), nullptr, args.list(), 0);
    EXPECT_TRUE(raised(&ev, "INTF_REPOS", 30016));
    EXPECT_EQ(veqdGetClientEnv(&ev, target, id("noSuchMethod"), args.list()), nullptr);
    EXPECT_TRUE(raised(&ev, "INTF_REPOS", 30016));
}

// The result buffer of a server call is the call's own from one request
// to the next: each request finds it cleared, 128 bytes when the plan gives
// no size (the sanitizer tree checks the reach).
TEST_F(RemoteCallTest, AServerResultWithoutASizeAttributeGets128ClearedBytesOnEveryRequest) {
    // A key of this process's server names the target.
    auto *ref = static_cast<VEQDObject *>(static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(&ev, target));
    ASSERT_NE(ref, nullptr);
    _IDL_SEQUENCE_octet key = ref->get_object_key(&ev);
    const std::vector<unsigned char> cleared(128, 0);
    // Request ids 1 and 2 use the same call object, reinitialized between them, so the second pass
    // checks that the buffer is cleared again.
    for (unsigned long request = 1; request <= 2; ++request) {
        call->server_call_object_init(&ev, &key, const_cast<char *>("refuse"), nullptr, request, nullptr, nullptr,
                                      0);
        ASSERT_TRUE(clean(&ev));
        EXPECT_EQ(call->_get_callRole(&ev), VEQD_ROLE_SERVER);
        EXPECT_EQ(call->_get_correlation_id(&ev), request);
        interptest::Encap enc(new VEQDTrans_Encapsulation);
        octet body[8] = {1, 0, 0, 0, 2, 0, 0, 0}; // byte order, then the long 2
        enc->begin_read(&ev, body, sizeof body);
        call->get_request(&ev, enc.get());
        EXPECT_TRUE(clean(&ev));
        auto *result = static_cast<unsigned char *>(call->_get_result_ptr(&ev));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::memcmp(result, cleared.data(), cleared.size()), 0) << "request " << request;
        // The reply status is compared with 1 as it stands.
        EXPECT_EQ(call->get_reply_status(&ev), 1u);
        enc->end_read(&ev);
        // What a method leaves in its result is gone by the next request.
        std::memset(result, 0xa5, cleared.size());
        call->reinitialize(&ev, TRUE);
    }
    ref->release(&ev);
}

// The five octets "nokey" name no object of this server, so init raises MARSHAL. Only the
// exception id is checked, not the minor code.
TEST_F(RemoteCallTest, ServerObjectsThatAreNotHereAreRefused) {
    _IDL_SEQUENCE_octet key{5, 5, reinterpret_cast<octet *>(const_cast<char *>("nokey"))};
    call->server_call_object_init(&ev, &key, const_cast<char *>("refuse"), nullptr, 1, nullptr, nullptr, 0);
    EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::MARSHAL");
}

// A served "_is_a" is answered from the target's class: the type ids of
// the class and of its ancestors and every object's are TRUE, anything
// else FALSE.
TEST_F(RemoteCallTest, TheServerAnswersIsAFromTheTargetsClass) {
    // A plain RemoteCall object serves "_is_a" here. The encapsulation is the target whose class
    // decides each answer.
    VEQClass *cls =
        VEQDMarshal_RemoteCallNewClass(VEQDMarshal_RemoteCall_MajorVersion, VEQDMarshal_RemoteCall_MinorVersion);
    auto *served = static_cast<VEQDMarshal_RemoteCall *>(cls->veqNew());
    interptest::Encap stream(new VEQDTrans_Encapsulation);
    struct Case {
        const char *typeId;
        boolean answer;
    };
    const Case cases[] = {
        {"IDL:VEQDTrans/Encapsulation:1.0", TRUE},
        {"IDL:VEQDTrans/OptimizedStreamIO:1.0", TRUE},
        {"IDL:VEQObject:1.0", TRUE},
        {"IDL:omg.org/CORBA/Object:1.0", TRUE},
        {"IDL:VEQDTrans/Transport:1.0", FALSE}, // beside the class, not above it
        {"IDL:VEQDTrans/Encapsulation:2.0", FALSE},
        {"VEQDTrans::Encapsulation", FALSE},
        {"", FALSE},
        {nullptr, FALSE},
    };
    // answer starts at 2 so that each check sees only what the call wrote. A null type id is
    // passed as a null pointer, not through id().
    for (const Case &c : cases) {
        interptest::ArgList args;
        args.pointer(stream.get()).pointer(c.typeId != nullptr ? id(c.typeId) : nullptr);
        boolean answer = 2;
        served->set_params(&ev, stream.get(), id("_is_a"), &answer, args.list(), 0);
        unsigned long flags = 0;
        // veqdApplyCall succeeds for every case. A FALSE answer is a result, not an exception, and
        // ev is checked once after the loop.
        EXPECT_TRUE(veqdApplyCall(&ev, served, &flags));
        EXPECT_EQ(answer, c.answer) << (c.typeId != nullptr ? c.typeId : "NULL");
    }
    EXPECT_TRUE(clean(&ev));
    served->veqFree();
}

// The description "16" makes the marshaler move 16 of the 20 octets. The call given 1 writes into
// enc; the call given 2 reads back from it.
TEST_F(RemoteCallTest, TheOctetMarshalerMovesAsManyOctetsAsItsDescriptionSays) {
    auto *marshaler = static_cast<VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler *>(
        VEQDMarshalRI_VEQDDefaultForeignOctetMarshalerNewClass(
            VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler_MajorVersion,
            VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler_MinorVersion)
            ->veqNew());
    octet value[20];
    for (int i = 0; i < 20; ++i)
        value[i] = static_cast<octet>(i);
    interptest::Encap enc(new VEQDTrans_Encapsulation);
    enc->begin_write_size_unknown(&ev);
    marshaler->marshal(&ev, const_cast<char *>("16"), value, 0, 1, enc.get());
    octet *bytes = nullptr;
    long length = 0;
    enc->end_write_size_unknown(&ev, &bytes, &length);
    EXPECT_EQ(length, 1 + 16); // the byte-order octet, then the octets
    octet back[20] = {};
    enc->begin_read(&ev, bytes, length);
    marshaler->marshal(&ev, const_cast<char *>("16"), back, 0, 2, enc.get());
    enc->end_read(&ev);
    EXPECT_EQ(std::memcmp(back, value, 16), 0);
    // Only 16 octets are read back, so back[16] keeps its zero.
    EXPECT_EQ(back[16], 0);
    EXPECT_TRUE(clean(&ev));
    VEQFree(bytes);
    marshaler->veqFree();
}

} // namespace
