// The echo object that echoserver serves.
#define EchoTest_Echo_Class_Source
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"

#include "echo.xih"

#include "echo_impl.h"
#include "serve.h"
#include "veqd.h"
#include "veqsecau.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

VEQ_Scope string VEQLINK echo_echoString(EchoTest_Echo *, Environment *, string s) {
    size_t size = s != nullptr ? std::strlen(s) + 1 : 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy != nullptr)
        std::memcpy(copy, s != nullptr ? s : "", size);
    return copy;
}

VEQ_Scope long VEQLINK echo_add(EchoTest_Echo *, Environment *, long a, long b) {
    // IDL long arithmetic: wraps at 32 bits as the wire value does.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

VEQ_Scope EchoTest_Octets VEQLINK echo_echoOctets(EchoTest_Echo *, Environment *ev, EchoTest_Octets *d) {
    EchoTest_Octets copy{0, 0, nullptr};
    unsigned long length = d != nullptr && d->_buffer != nullptr ? d->_length : 0;
    if (length == 0)
        return copy;
    copy._buffer = static_cast<octet *>(VEQMalloc(length));
    if (copy._buffer == nullptr) {
        veqdError(ev, "NO_MEMORY", 30001, VEQD_COMPLETED_NO, "echo", __LINE__, 0, 0, 0);
        return copy;
    }
    std::memcpy(copy._buffer, d->_buffer, length);
    copy._maximum = copy._length = length;
    return copy;
}

VEQ_Scope void VEQLINK echo_fail(EchoTest_Echo *, Environment *ev, long code) {
    if (code >= 0) {
        auto *value = static_cast<EchoTest_Failed *>(VEQMalloc(sizeof(EchoTest_Failed)));
        if (value == nullptr) {
            veqdError(ev, "NO_MEMORY", 30001, VEQD_COMPLETED_NO, "echo", __LINE__, 0, 0, 0);
            return;
        }
        value->code = code;
        veqSetException(ev, USER_EXCEPTION, ex_EchoTest_Failed, value);
        return;
    }
    // The minor code is -code as an unsigned 32-bit number, so that
    // -2147483648 gives 2147483648.
    unsigned long minor = static_cast<uint32_t>(0u - static_cast<uint32_t>(code));
    veqdError(ev, "BAD_PARAM", minor, VEQD_COMPLETED_NO, "echo", __LINE__, 0, 0, 0);
}

VEQ_Scope void VEQLINK echo_ping(EchoTest_Echo *, Environment *) {}

// The caller's user name goes to the file that VEQD_ECHO_CALLERS names
// (an empty line for a caller the server does not know), before the
// caller has its answer.
VEQ_Scope void VEQLINK echo_nop(EchoTest_Echo *, Environment *) {
    // Read once: the benchmarks call nop in a loop and compare it with an
    // empty method of the other ORB.
    static const bool noting = [] {
        const char *path = std::getenv("VEQD_ECHO_CALLERS");
        return path != nullptr && *path != '\0';
    }();
    if (!noting)
        return;
    auto *call = static_cast<VEQDMarshal_RemoteCall *>(veqdGetAnchorBlock()->current_call);
    Environment local{};
    auto *principal = call != nullptr ? static_cast<Principal *>(call->_get_principal_object(&local)) : nullptr;
    const char *user = principal != nullptr ? principal->_get_userName(&local) : nullptr;
    echoNote("VEQD_ECHO_CALLERS", user != nullptr ? user : "");
    veqExceptionFree(&local);
}

void echoNote(const char *setting, const std::string &line) {
    const char *path = std::getenv(setting);
    if (path == nullptr || *path == '\0')
        return;
    if (std::FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool echoStart(Environment *ev) {
    // A test's view into the process: the core's trace switches.
    if (const char *trace = std::getenv("VEQD_ECHO_TRACE"))
        veqdCommDebugFlag = std::atoi(trace);
    if (!veqdserve::startCore(ev))
        return false;
    veqdSECInit(ev);
    if (ev->_major != NO_EXCEPTION)
        return false;
    EchoTest_EchoNewClass(EchoTest_Echo_MajorVersion, EchoTest_Echo_MinorVersion);
    return _EchoTest_Echo != nullptr;
}
