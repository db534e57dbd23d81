// The authentication entry points of the communications: the principal
// octets that a client's requests carry, and their check on the server.
#include "authdata.h"
#include "crypto.h"
#include "objects.h"
#include "veqsecau.h"

using namespace veqsec;

namespace {

// A linear membership test over the few session states given.
bool isState(unsigned long session, std::initializer_list<unsigned long> states) {
    for (unsigned long s : states)
        if (session == s)
            return true;
    return false;
}

// A new principal of the context's names.
Principal *contextPrincipal(Vault *v, Environment *ev, unsigned long session) {
    // A null principal with no exception counts as failed authentication. A principal that is
    // found is copied before it is returned.
    Principal *principal = v->get_vault_principal(ev, session, kContextKind, kServerRole);
    if (failed(ev))
        return nullptr;
    if (principal == nullptr) {
        VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail);
        return nullptr;
    }
    return copyPrincipal(ev, principal);
}

// The vault, when the library is set up and the caller gave a session
// word; NULL with the exception raised otherwise.
Vault *usable(Environment *ev, const unsigned long *session) {
    // A null session pointer is refused before the vault is consulted.
    if (session == nullptr) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return nullptr;
    }
    Vault *v = vault();
    // Raises INTERNAL but still returns the null, so callers need only test the result.
    if (v == nullptr)
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
    return v;
}

} // namespace

extern "C" {

// Client side. In a state with no established context, a context is started with the default
// persona: init_shared_context's answer becomes the new session word, and its octets are what the
// request sends. With no default persona the session becomes NO_LOGIN and no octets are sent,
// without an exception.
_IDL_SEQUENCE_octet ravo_authenticate(unsigned long *session, const char *target, Environment *ev) {
    Vault *v = usable(ev, session);
    if (v == nullptr)
        return noOctets();
    if (isState(*session, {VEQSEC_SESSION_NEW, VEQSEC_SESSION_NO_CENTRE, VEQSEC_SESSION_FAILED,
                           VEQSEC_SESSION_NO_LOGIN})) {
        long persona = v->_get_default_persona(ev);
        if (persona == 0) {
            *session = VEQSEC_SESSION_NO_LOGIN;
            return noOctets();
        }
        Octets data = noOctets();
        *session = v->init_shared_context(ev, persona, const_cast<char *>(target), &data);
        return data;
    }
    // A session that is not secure sends no octets.
    if (*session == VEQSEC_SESSION_NOT_SECURE)
        return noOctets();
    if (*session == VEQSEC_SESSION_PEER_UNAUTHENTICATED) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_InvalidSessId);
        return noOctets();
    }
    // For an established session, the client's token is cut to its first kRandomSize octets;
    // _maximum shrinks with _length. A missing or shorter token silently gives empty octets.
    Octets token = noOctets();
    v->get_session_token(ev, *session, kClientRole, &token);
    if (token._buffer == nullptr || token._length < token::kRandomSize) {
        freeOctets(token);
        return noOctets();
    }
    token._maximum = token._length = token::kRandomSize;
    return token;
}

// Writes state as authdata's short form into kShortSize fresh octets. If allocation fails, the
// buffer stays null and nothing is written.
void veqsec_get_authn_stream(Environment *ev, unsigned long state, _IDL_SEQUENCE_octet *data) {
    if (data == nullptr) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    *data = newOctets(ev, authdata::kShortSize);
    if (data->_buffer != nullptr)
        authdata::writeShort(data->_buffer, uint32_t(state));
}

veqObjectRef veqsec_verify_session(unsigned long *session, _IDL_SEQUENCE_octet *data, Environment *ev,
                                   boolean *nameless) {
    *nameless = FALSE;
    // The received octets are the library's from here on.
    Octets received = data != nullptr ? *data : noOctets();
    // The caller's sequence is emptied so that only Release frees the buffer, on every return path
    // below.
    if (data != nullptr)
        *data = noOctets();
    // A guard that frees the received octets when the function returns, whichever way it returns.
    struct Release {
        Octets &octets;
        ~Release() { freeOctets(octets); }
    } release{received};

    Vault *v = usable(ev, session);
    if (v == nullptr)
        return nullptr;
    // A vault that does not authenticate clients lets every request through as nameless, with
    // session NO_LOGIN and no exception.
    if (!v->_get_authn_clients(ev)) {
        *session = VEQSEC_SESSION_NO_LOGIN;
        *nameless = TRUE;
        return nullptr;
    }
    // Before a session is established, the request must carry context octets, and the vault's
    // accept decides. A result of 0 is refused, and a result equal to one of the special states is
    // let through without a principal.
    if (isState(*session, {VEQSEC_SESSION_NEW, VEQSEC_SESSION_PEER_SPECIAL, VEQSEC_SESSION_PEER_UNAUTHENTICATED,
                           VEQSEC_SESSION_NO_CENTRE})) {
        if (received._length == 0 || received._buffer == nullptr) {
            VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnRequired);
            return nullptr;
        }
        unsigned long accepted = v->accept_shared_context(ev, 0, &received);
        if (failed(ev))
            return nullptr;
        if (accepted == 0) {
            VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail);
            return nullptr;
        }
        *session = accepted;
        if (isState(accepted, {VEQSEC_SESSION_PEER_SPECIAL, VEQSEC_SESSION_PEER_UNAUTHENTICATED,
                               VEQSEC_SESSION_NO_CENTRE})) {
            *nameless = TRUE;
            return nullptr;
        }
        return contextPrincipal(v, ev, accepted);
    }
    // NO_LOGIN is never valid as the session word of a request reaching the server.
    if (*session == VEQSEC_SESSION_NO_LOGIN) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_InvalidSessId);
        return nullptr;
    }

    // An established session: its 8 octets, compared with the context's.
    // A session the vault does not know is refused like wrong octets.
    Octets token = noOctets();
    // The vault's own exception goes into a local environment and is dropped, so the caller sees
    // only the NO_PERMISSION below.
    Environment local{};
    v->get_session_token(&local, *session, kServerRole, &token);
    veqExceptionFree(&local);
    // Both sides need at least kRandomSize octets. Only those first octets are compared, in
    // constant time; any further octets are ignored.
    bool same = token._buffer != nullptr && token._length >= token::kRandomSize && received._buffer != nullptr &&
                received._length >= token::kRandomSize &&
                crypto::sameBytes(token._buffer, received._buffer, token::kRandomSize);
    freeOctets(token);
    if (!same) {
        VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail);
        return nullptr;
    }
    return contextPrincipal(v, ev, *session);
}

// A nameless result becomes a fresh principal with null names rather than a null reference.
veqObjectRef verify_session(unsigned long *session, _IDL_SEQUENCE_octet *data, Environment *ev) {
    boolean nameless = FALSE;
    veqObjectRef principal = veqsec_verify_session(session, data, ev, &nameless);
    return nameless ? newPrincipal(ev, nullptr, nullptr) : principal;
}

// Nothing is reported to the caller: without a vault this does nothing, and failures stay in a
// local environment.
void free_session_info(unsigned long session) {
    Vault *v = vault();
    if (v == nullptr)
        return;
    Environment local{};
    v->delete_shared_context(&local, session);
    if (failed(&local)) {
        // The vault's exception is freed first, so that the environment is clear for the new
        // raise, which is itself freed at once.
        veqExceptionFree(&local);
        VEQSEC_RAISE(&local, "INTERNAL", VEQSEC_ERRCODE_InvalidSessId);
        veqExceptionFree(&local);
    }
}

} // extern "C"
