// Request and reply bodies from elsewhere, demarshalled by plan as a server
// reads a call (the fixture's methods) and as a client reads the fixed
// records of a reply (reply header, service contexts, an IOR). Every
// failure must be one the interpreter reports; what was read is released
// as its owner would release it.
//
// Input: one byte choosing the plan, then the body (byte-order octet
// first).
#include "interp.h"
#include "interp.xh"
#include "veqd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Names of the fixture's methods, looked up once each in Setup; a plan's index in Setup::plans is
// its name's index here, and the input's first byte picks among these fourteen or the three reply
// records.
const char *const kMethods[] = {"scalars", "texts",  "records", "four", "grid", "choose",  "anything",
                                "refer",   "fail",   "typeOf",  "keep", "ctx",  "copy",    "identify"};
// Fourteen, so the first input byte is taken modulo seventeen.
constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

// Lets through only the system exceptions that malformed input may raise and frees them; any other
// exception aborts so the fuzzer reports it.
void check(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    std::string id = veqExceptionId(ev);
    if (id != "::StExcep::MARSHAL" && id != "::StExcep::INTERNAL" && id != "::StExcep::NO_MEMORY" &&
        id != "::StExcep::BAD_PARAM" && id != "::StExcep::NO_RESOURCES")
        std::abort();
    veqExceptionFree(ev);
}

// Built once by the static in LLVMFuzzerTestOneInput. Both classes are created before the fixture,
// and each method's plan is fetched by name from that fixture.
struct Setup {
    Interp_Fixture *fixture = nullptr;
    const unsigned char *plans[kMethodCount] = {};
    Setup() {
        Environment ev{};
        VEQFree(veqEnvironmentNew());
        VEQD_Init(&ev);
        Interp_FixtureNewClass(Interp_Fixture_MajorVersion, Interp_Fixture_MinorVersion);
        Interp_NoteNewClass(Interp_Note_MajorVersion, Interp_Note_MinorVersion);
        fixture = new Interp_Fixture;
        for (size_t i = 0; i < kMethodCount; ++i) {
            veqId id = veqIdFromString(kMethods[i]);
            // A plan may come back null; the entry point then does nothing for that choice.
            plans[i] = veqdGetMarshalPlan(fixture, &ev, id, 0, nullptr);
            VEQFree(id);
        }
        // Clears whatever the lookups left in ev, since nothing checks it before.
        veqExceptionFree(&ev);
    }
};

// Demarshals one call's arguments by plan into storage that builder describes. On success it
// marshals a raised reply, so the reply path frees that storage; list1 then holds whatever the
// demarshal left on its storage list.
void serverCall(Setup &s, const unsigned char *plan, VEQDTrans_Encapsulation *enc, Environment *ev) {
    VaBuf *builder = veqVaBuf_create(nullptr, 0);
    // The fixture pointer goes in as the builder's first value, as the call's target.
    veqVaBuf_add(builder, &s.fixture, tk_pointer);
    Environment serverEv{};
    LLStorageList list1 = nullptr;
    long code = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, builder, nullptr, nullptr, ev, enc, nullptr,
                               &serverEv, &list1, nullptr, 0, nullptr);
    // A nonzero code and a raised exception must go together; either one alone aborts.
    if ((code != 0) != (ev->_major != NO_EXCEPTION))
        std::abort();
    check(ev);
    if (code == 0) {
        // The method raises: the reply releases the call's storage.
        veqdError(&serverEv, "NO_IMPLEMENT", 1, VEQD_COMPLETED_NO, "fuzz", 0, 0, 0, 0);
        va_list args;
        // The reply is marshalled from the same argument list the demarshal filled, so it sees the
        // call's storage.
        veqVaBuf_get_valist(builder, &args);
        auto *reply = new VEQDTrans_Encapsulation;
        reply->begin_write_size_unknown(ev);
        char result[128] = {};
        // Marshalling the reply must succeed whatever the request held; a failure aborts.
        if (veqdInterpPlan(INTERP_REPLY, INTERP_MARSHAL, plan, nullptr, &args, result, ev, reply, nullptr,
                           &serverEv, nullptr, nullptr, 3, nullptr) != 0)
            std::abort();
        octet *bytes = nullptr;
        long length = 0;
        // The reply bytes are only released; this step exists to run the release path.
        reply->end_write_size_unknown(ev, &bytes, &length);
        VEQFree(bytes);
        reply->veqFree();
        va_end(args);
    }
    Environment own{};
    // Flushed with its own environment, so an exception here cannot mix with ev, which check has
    // already cleared.
    veqd_Flush_LLStorageList(list1, &own, nullptr);
    veqExceptionFree(&own);
    veqExceptionFree(&serverEv);
    veqVaBuf_destroy(builder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    // Empty input holds no plan byte.
    if (size < 1)
        return 0;
    // The body is copied into a block of its own, which lives until return, after enc is freed.
    auto block = std::make_unique<octet[]>(size);
    std::memcpy(block.get(), data + 1, size - 1);
    Environment ev{};
    auto *enc = new VEQDTrans_Encapsulation;
    enc->begin_read(&ev, block.get(), long(size - 1));
    // With the first byte 20, choice is 20 % 17 = 3, the "four" call; the values 14, 15 and 16
    // pick the reply header, the service context list and the IOR.
    size_t choice = data[0] % (kMethodCount + 3);
    if (choice < kMethodCount) {
        if (setup.plans[choice] != nullptr)
            serverCall(setup, setup.plans[choice], enc, &ev);
    } else if (choice == kMethodCount) {
        VEQDReplyHeader header{};
        // Only a record that demarshalled whole is freed by its own free routine.
        if (VEQD_DemarshalVEQDReplyHeader(&header, &ev, enc, nullptr) == 0)
            VEQD_FreeVEQDReplyHeader(&header, &ev, nullptr);
        check(&ev);
    } else if (choice == kMethodCount + 1) {
        VEQDServiceContextList list{};
        if (VEQD_DemarshalVEQDServiceContextList(&list, &ev, enc, nullptr) == 0)
            VEQD_FreeVEQDServiceContextList(&list, &ev, nullptr);
        check(&ev);
    } else {
        veqdIOR ior{};
        if (VEQD_DemarshalVEQDIOR(&ior, &ev, enc, nullptr) == 0)
            VEQD_FreeVEQDIOR(&ior, &ev, nullptr);
        check(&ev);
    }
    // Each branch ends the read on the same encapsulation before it is released.
    enc->end_read(&ev);
    enc->veqFree();
    return 0;
}
