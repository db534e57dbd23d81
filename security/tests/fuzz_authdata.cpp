// Received authentication data, as a secure server checks the principal
// octets of a connection's first request: every input is a new session of
// a server whose key is "fuzzKEY1", and also the octets of an established
// one.
#include "objects.h"
#include "veqd.h"
#include "veqsecau.h"

#include <cstdlib>
#include <cstring>

namespace {

veqsec::Octets copyOf(const uint8_t *data, size_t size) {
    auto *buffer = static_cast<octet *>(VEQMalloc(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(buffer, data, size);
    return {size, size, buffer};
}

bool setUp() {
    setenv("LOGIN_INFO_SOURCE", "", 1);
    unsetenv("USERNAME");
    unsetenv("PASSWD");
    Environment ev{};
    VEQD_Init(&ev);
    veqdSECInit(&ev);
    veqExceptionFree(&ev);
    veqsec::Vault *vault = veqsec::vault();
    vault->set_server_key(&ev, const_cast<char *>("fuzzKEY1"));
    vault->_set_authn_clients(&ev, TRUE);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    Environment ev{};
    unsigned long session = VEQSEC_SESSION_NEW;
    veqsec::Octets octets = copyOf(data, size);
    if (veqObjectRef principal = verify_session(&session, &octets, &ev))
        reinterpret_cast<VEQObject *>(principal)->veqFree();
    veqExceptionFree(&ev);
    if (session > VEQSEC_SERVER_CONTEXT_BASE) {
        // The same bytes as a later request of the session.
        octets = copyOf(data, size);
        if (veqObjectRef principal = verify_session(&session, &octets, &ev))
            reinterpret_cast<VEQObject *>(principal)->veqFree();
        veqExceptionFree(&ev);
        free_session_info(session);
    }
    return 0;
}
