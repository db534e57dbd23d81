// AIOP buffers from elsewhere: the first input octet chooses whether the
// rest is a request that the demarshaler executes on a local object or a
// response that the marshaler reads for a call of add. Every failure must
// be one the format reports, and a failed execute hands out no response.
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "aiop.xh"

#include "veqd.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Parties {
    AiopTest_Target *local = nullptr;
    AiopTest_Executor *executor = nullptr;
    VEQDAsynchRequest_Marshaler *marshaler = nullptr;
};

Parties &parties() {
    static Parties p = [] {
        Parties made;
        Environment ev{};
        VEQFree(veqEnvironmentNew());
        VEQD_Init(&ev);
        AiopTest_TargetNewClass(AiopTest_Target_MajorVersion, AiopTest_Target_MinorVersion);
        AiopTest_ExecutorNewClass(AiopTest_Executor_MajorVersion, AiopTest_Executor_MinorVersion);
        VEQClass *base = VEQDAsynchRequest_MarshalerNewClass(VEQDAsynchRequest_Marshaler_MajorVersion,
                                                            VEQDAsynchRequest_Marshaler_MinorVersion);
        VEQClass *proxy = reinterpret_cast<VEQMProxyFor *>(base)->veqmMakeProxyClass(_AiopTest_Target, nullptr);
        made.local = static_cast<AiopTest_Target *>(_AiopTest_Target->veqNew());
        made.executor = static_cast<AiopTest_Executor *>(_AiopTest_Executor->veqNew());
        made.marshaler = static_cast<VEQDAsynchRequest_Marshaler *>(proxy->veqNew());
        return made;
    }();
    return p;
}

void check(Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return;
    // A response may carry any standard exception; the only user one is
    // the class's own.
    const char *named = veqExceptionId(ev);
    std::string id = named != nullptr ? named : "(none)";
    bool expected = ev->_major == SYSTEM_EXCEPTION ? id.rfind("::StExcep::", 0) == 0 : id == "::AiopTest::Refused";
    if (!expected) {
        std::fprintf(stderr, "unexpected exception %s (major %d)\n", id.c_str(), static_cast<int>(ev->_major));
        std::abort();
    }
    veqExceptionFree(ev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    Parties &p = parties();
    Environment ev{};
    std::vector<octet> bytes(data + 1, data + size);
    if (data[0] % 2 == 0) {
        void *response = nullptr;
        long length = 0;
        p.executor->execute(&ev, bytes.data(), static_cast<long>(bytes.size()), p.local, &response, &length);
        if (ev._major != NO_EXCEPTION && (response != nullptr || length != 0))
            std::abort();
        check(&ev);
        VEQFree(response);
        return 0;
    }
    p.marshaler->set_response_buffer(&ev, bytes.data(), static_cast<long>(bytes.size()));
    char *text = static_cast<char *>(VEQMalloc(3));
    std::strcpy(text, "hi");
    double half = 0;
    auto *target = reinterpret_cast<AiopTest_Target *>(p.marshaler);
    target->add(&ev, 5, &text, &half);
    check(&ev);
    VEQFree(text);
    p.marshaler->reset(&ev);
    return 0;
}
