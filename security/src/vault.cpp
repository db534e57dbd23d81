// VEQ_Vault, the process's authentication state: the personas it has
// logged in, the shared contexts of its client and server connections, this
// server's key and the key distribution centre. Its tables change only
// under the vault mutex; the calls to the centre run outside it.
#define VEQ_SourceUnit "vault"
#define VEQSecurityAuthn_VEQ_Vault_Class_Source
#include "veqauthn.xih"

#include "authdata.h"
#include "crypto.h"
#include "idtable.h"
#include "objects.h"
#include "token.h"
#include "veqsecau.h"
#include "veqtc.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

namespace {

using namespace veqsec;

// A server key is token::kRandomSize characters plus its NUL: 9 bytes for the stored key and for
// every local copy of it.
constexpr size_t kKeyBuffer = token::kRandomSize + 1;

// The three id tables share the vault mutex. An id of 0 from enter means the entry could not be
// made. If any table is not ready, veqInit discards the whole Tables, and every later method that
// needs it raises NO_MEMORY.
struct Tables {
    IdTable personas{VEQSEC_PERSONA_BASE, 4};
    IdTable servers{VEQSEC_SERVER_CONTEXT_BASE, 6};
    IdTable clients{VEQSEC_CLIENT_CONTEXT_BASE, 4};
    // R of every long form accepted under the current server key, so that
    // none is accepted twice.
    std::unordered_set<uint64_t> accepted;

    bool ready() const { return personas.ready() && servers.ready() && clients.ready(); }
};

VEQSecurityAuthn_VEQ_VaultData *dataOf(Vault *vault) { return VEQSecurityAuthn_VEQ_VaultGetData(vault); }

// The vault's tables; NULL, with NO_MEMORY raised, when they could not be
// made.
Tables *tablesOf(Vault *vault, Environment *ev) {
    // A null here stays null for the vault's life, because only veqInit makes the tables.
    auto *tables = static_cast<Tables *>(dataOf(vault)->tables);
    if (tables == nullptr)
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
    return tables;
}

// Server context ids lie strictly between the two bases, and client context ids lie above the
// client base. delete_shared_context picks the table by these ranges, and treats each base itself
// as neither kind.
bool isServerContext(unsigned long id) {
    return id > VEQSEC_SERVER_CONTEXT_BASE && id < VEQSEC_CLIENT_CONTEXT_BASE;
}

bool isClientContext(unsigned long id) { return id > VEQSEC_CLIENT_CONTEXT_BASE; }

// A context and its principal, which it was made with.
void freeContext(SharedContext *context) {
    // The principal is read before the context is freed, because it is reached only through the
    // context. Errors from the getter are dropped with the local Environment.
    Environment local{};
    freeObject(context->_get_ctx_principal(&local));
    veqExceptionFree(&local);
    freeObject(context);
}

// Enters a context that was made (made false: one whose making failed) in
// table and gives it its id; 0, with NO_MEMORY raised and the context
// freed, when it cannot be entered.
unsigned long enterContext(Environment *ev, IdTable &table, SharedContext *context, bool made) {
    unsigned long id = 0;
    // If made is false, the table is never touched and id stays 0. The failed context then takes
    // the same path as a full table: NO_MEMORY is raised and the context is freed.
    if (made) {
        VaultLock lock(ev);
        id = table.enter(context);
    }
    if (id == 0) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        freeContext(context);
        return 0;
    }
    Environment local{};
    // The id is written into the context after the lock is released, so the context is already
    // findable under that id while this runs.
    context->_set_sh_ctx_id(&local, id);
    veqExceptionFree(&local);
    return id;
}

// memcpy reads the 8 bytes of R as one 64-bit value without needing aligned input. The byte order
// is the host's, which only has to match within this process.
uint64_t randomKey(const uint8_t *random) {
    uint64_t key;
    std::memcpy(&key, random, sizeof key);
    return key;
}

// A text's copy that is cleared when it goes.
class Secret {
  public:
    // A NULL text becomes empty, so callers test text().empty() for both "no password" and "empty
    // password".
    explicit Secret(const char *text) : text_(text != nullptr ? text : "") {}
    ~Secret() { crypto::forget(text_.data(), text_.size()); }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

// Masked credential octets for the centre; empty when memory runs out.
Octets masked(Environment *ev, const std::string &text, const char *target) {
    // If allocation fails, the buffer stays null and masking is skipped. Callers check failed(ev)
    // before using the result.
    Octets out = newOctets(ev, text.size());
    if (out._buffer != nullptr)
        token::mask(out._buffer, reinterpret_cast<const uint8_t *>(text.data()), text.size(), target);
    return out;
}

void forgetOctets(Octets &octets) {
    // The bytes are cleared only when a buffer exists, but freeOctets is reached in either case.
    if (octets._buffer != nullptr)
        crypto::forget(octets._buffer, octets._length);
    freeOctets(octets);
}

} // namespace

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_VaultveqInit(VEQSecurityAuthn_VEQ_Vault *veqSelf)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "veqInit");
    VEQSecurityAuthn_VEQ_VaultData *data = dataOf(veqSelf);
    data->authn_clients = FALSE;
    data->default_persona = 0;
    data->kdc = nullptr;
    // A zero-filled buffer holds the empty key, which accept_shared_context treats as "not a
    // secure server". If the allocation fails, set_server_key raises NO_MEMORY and veqUninit skips
    // the clearing.
    data->serverKey = static_cast<char *>(VEQCalloc(kKeyBuffer, 1));
    Environment local{};
    {
        // Errors from taking the lock go to the local Environment and are dropped, so construction
        // itself never raises.
        VaultLock lock(&local);
        auto *tables = new (std::nothrow) Tables;
        if (tables != nullptr && !tables->ready()) {
            delete tables;
            tables = nullptr;
        }
        data->tables = tables;
    }
    veqExceptionFree(&local);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_VaultveqUninit(VEQSecurityAuthn_VEQ_Vault *veqSelf)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "veqUninit");
    VEQSecurityAuthn_VEQ_VaultData *data = dataOf(veqSelf);
    // The key is cleared across its whole buffer before being freed.
    if (data->serverKey != nullptr)
        crypto::forget(data->serverKey, kKeyBuffer);
    VEQFree(data->serverKey);
    data->serverKey = nullptr;
    dropReference(data->kdc);
    data->kdc = nullptr;

    Environment local{};
    {
        VaultLock lock(&local);
        auto *tables = static_cast<Tables *>(data->tables);
        if (tables != nullptr) {
            // Contexts are freed before personas because client contexts hold a persona pointer.
            // Slot 0 is skipped in every table, and empty slots are passed over.
            for (IdTable *table : {&tables->servers, &tables->clients})
                for (unsigned long i = 1; i < table->count(); ++i)
                    if (void *context = table->at(i).object)
                        freeContext(static_cast<SharedContext *>(context));
            for (unsigned long i = 1; i < tables->personas.count(); ++i)
                freeObject(static_cast<VEQObject *>(tables->personas.at(i).object));
        }
        // The lock is still held while the Tables are deleted, so no concurrent table call can run
        // on freed memory once the pointer is reset.
        delete tables;
        data->tables = nullptr;
    }
    veqExceptionFree(&local);
}

VEQ_Scope long VEQLINK VEQSecurityAuthn_VEQ_Vaultinstantiate_persona(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                     Environment *ev, string user_name,
                                                                     any *authn_data)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "instantiate_persona");
    Environment local{};
    // The password must arrive as a string-typed any with a value. A type-code error counts as
    // "not text", and its exception is dropped.
    bool text = authn_data != nullptr && authn_data->_value != nullptr &&
                tcKind(authn_data->_type, &local) == tk_string;
    veqExceptionFree(&local);
    if (user_name == nullptr || *user_name == '\0' || !text) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return 0;
    }
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return 0;
    auto *persona = new Persona;
    char host[256];
    // The principal pairs the given user with this machine's host name, written into the local
    // buffer.
    Principal *principal = newPrincipal(ev, user_name, hostName(host, sizeof host));
    if (principal == nullptr) {
        freeObject(persona);
        return 0;
    }
    persona->_set_persona_principal(ev, principal);
    persona->_set_uinfo(ev, static_cast<char *>(authn_data->_value));
    // Both setters report through ev. On any failure, freeing the persona also frees its principal
    // and clears its password through the persona's uninit.
    if (failed(ev)) {
        freeObject(persona);
        return 0;
    }
    unsigned long id;
    {
        VaultLock lock(ev);
        // Only the insertion runs under the lock. The persona is fully built before another thread
        // can find it.
        id = tables->personas.enter(persona);
    }
    if (id == 0) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        freeObject(persona);
        return 0;
    }
    // The id is written after entry, so a lookup can briefly see a persona whose persona_id is
    // still 0.
    persona->_set_persona_id(ev, long(id));
    return long(id);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Vaultactivate_persona(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                  Environment *ev, long persona_id)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "activate_persona");
    // Activation needs a centre unless veqsec_ravo_server is nonzero.
    if (veqsec_ravo_server == 0 && dataOf(veqSelf)->kdc == nullptr) {
        VEQSEC_RAISE(ev, "BAD_OPERATION", VEQSEC_ERRCODE_NoLoginContext);
        return;
    }
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return;
    Principal *principal = nullptr;
    bool found;
    {
        VaultLock lock(ev);
        auto *persona = static_cast<Persona *>(tables->personas.find((unsigned long)persona_id));
        found = persona != nullptr;
        if (found) {
            Environment local{};
            // The principal is copied while the lock is held, because delete_persona could free
            // the persona and its principal as soon as the lock is released.
            principal = copyPrincipal(&local, persona->_get_persona_principal(&local));
            veqExceptionFree(&local);
        }
    }
    if (!found) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidPersona);
        return;
    }
    // Found but not copied can only mean the copy failed, which is reported as NO_MEMORY rather
    // than InvalidPersona.
    if (principal == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return;
    }
    // The copy is handed to set_default_principal. default_persona is recorded only after that
    // call.
    set_default_principal(ev, principal);
    dataOf(veqSelf)->default_persona = persona_id;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Vaultdelete_persona(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *ev,
                                                                long persona_id)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "delete_persona");
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return;
    void *persona;
    {
        VaultLock lock(ev);
        // Removal happens under the lock; the persona is freed outside it, after the default
        // check.
        persona = tables->personas.remove((unsigned long)persona_id);
    }
    if (persona == nullptr) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidPersona);
        return;
    }
    // A default persona that is gone can no longer be asked for.
    if (dataOf(veqSelf)->default_persona == persona_id)
        dataOf(veqSelf)->default_persona = 0;
    freeObject(static_cast<VEQObject *>(persona));
}

VEQ_Scope unsigned long VEQLINK VEQSecurityAuthn_VEQ_Vaultinit_shared_context(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                              Environment *ev, long persona_id,
                                                                              string target,
                                                                              _IDL_SEQUENCE_octet *authn_data)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "init_shared_context");
    // The out-sequence is set to empty first, so every early return leaves it valid.
    if (authn_data != nullptr)
        *authn_data = noOctets();
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return 0;

    // What the call to the centre needs, copied while the persona is held.
    Persona *persona;
    std::string user, host;
    Secret *password = nullptr;
    {
        // User, host and password are copied out under the lock so that the centre can be called
        // without it. The persona pointer is kept only to be stored in the new context.
        VaultLock lock(ev);
        persona = static_cast<Persona *>(tables->personas.find((unsigned long)persona_id));
        if (persona != nullptr) {
            Environment local{};
            Principal *principal = persona->_get_persona_principal(&local);
            if (principal != nullptr) {
                const char *name = principal->_get_userName(&local);
                const char *from = principal->_get_hostName(&local);
                user = name != nullptr ? name : "";
                host = from != nullptr ? from : "";
            }
            password = new Secret(persona->_get_uinfo(&local));
            veqExceptionFree(&local);
        }
    }
    if (persona == nullptr) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidPersona);
        return 0;
    }
    // From here on, the password copy is cleared and freed on every return.
    std::unique_ptr<Secret> secret(password);
    // A persona with no user name or no password is not an error: the session code is returned
    // with nothing raised.
    if (user.empty() || secret->text().empty())
        return VEQSEC_SESSION_NO_LOGIN;

    auto *kdc = reinterpret_cast<Kdc *>(dataOf(veqSelf)->kdc);
    // With no centre, the short form carrying 0 is written and VEQSEC_SESSION_NO_CENTRE is
    // returned. Target is not checked on this path.
    if (kdc == nullptr) {
        if (authn_data != nullptr) {
            *authn_data = newOctets(ev, authdata::kShortSize);
            if (authn_data->_buffer == nullptr)
                return 0;
            authdata::writeShort(authn_data->_buffer, 0);
        }
        return VEQSEC_SESSION_NO_CENTRE;
    }
    if (target == nullptr || *target == '\0') {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return 0;
    }

    // Credentials travel XOR-masked with the target id. For a 5-byte user and target "srv1", byte
    // 4 is masked with target[4 % 4], which is 's' again.
    Octets maskedUser = masked(ev, user, target);
    Octets maskedPassword = masked(ev, secret->text(), target);
    Octets token = noOctets();
    // If either masked buffer could not be made, the centre is not called, and the failure falls
    // through to the failed(ev) path below.
    if (!failed(ev))
        kdc->get_security_token(ev, &maskedUser, &maskedPassword, target, const_cast<char *>(host.c_str()),
                                &token);
    forgetOctets(maskedUser);
    forgetOctets(maskedPassword);

    // NotSecure from the centre becomes a session code with no exception. Any other user exception
    // becomes NO_PERMISSION, keeping the AuthnFail minor when the centre gave one, and is logged
    // with the old and new ids.
    if (ev->_major == USER_EXCEPTION) {
        const char *id = veqExceptionId(ev);
        if (std::strcmp(id, ex_VEQSecurityException_NotSecure) == 0) {
            veqExceptionFree(ev);
            forgetOctets(token);
            return VEQSEC_SESSION_NOT_SECURE;
        }
        unsigned long minor = VEQSEC_ERRCODE_AuthnFail;
        if (std::strcmp(id, ex_VEQSecurityException_AuthnFail) == 0 && veqExceptionValue(ev) != nullptr)
            minor = static_cast<VEQSecurityException_AuthnFail *>(veqExceptionValue(ev))->minor;
        std::string was = id;
        veqExceptionFree(ev);
        VEQSEC_RAISE(ev, "NO_PERMISSION", minor);
        logMessage(14, minor, 2, VEQSEC_HERE, 3, "%s%s%d", was.c_str(), veqExceptionId(ev), long(minor));
    } else if (!failed(ev) && (token._buffer == nullptr || token._length < token::kContextSize)) {
        VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail);
    }
    // Any failure, including a system exception from the call, is logged with user, host and
    // target. The exception is left in ev and VEQSEC_SESSION_FAILED is returned.
    if (failed(ev)) {
        forgetOctets(token);
        logMessage(4, VEQSEC_ERRCODE_AuthnFail, 2, VEQSEC_HERE, 3, "%s%s%s", user.c_str(), host.c_str(), target);
        return VEQSEC_SESSION_FAILED;
    }

    // The context keeps R, taken out of the token's first bytes, and the
    // binding that the server will check.
    uint8_t contextToken[token::kContextSize];
    // The token's first 8 bytes are R masked with the target. Masking again undoes the XOR and
    // gives R back. The next 8 bytes, the binding, are copied unchanged.
    token::mask(contextToken, token._buffer, token::kRandomSize, target);
    std::memcpy(contextToken + token::kRandomSize, token._buffer + token::kRandomSize, token::kBindingSize);
    forgetOctets(token);

    // The context has its own copy of the principal, so that it outlives
    // the persona.
    auto *context = new SharedContext;
    Octets tokenId{token::kContextSize, token::kContextSize, contextToken};
    Environment local{};
    // Errors from these setters are collected in local. Any of them makes made false, so
    // enterContext frees the context and raises NO_MEMORY.
    context->_set_persona(&local, persona);
    context->_set_ctx_principal(&local, newPrincipal(&local, user.c_str(), host.c_str()));
    context->set_token_id(&local, &tokenId);
    bool made = !failed(&local);
    veqExceptionFree(&local);
    unsigned long id = enterContext(ev, tables->clients, context, made);
    if (id == 0) {
        crypto::forget(contextToken, sizeof contextToken);
        return 0;
    }

    if (authn_data != nullptr) {
        *authn_data = newOctets(ev, authdata::longSize(user.size(), host.size()));
        // If the long form cannot be allocated, the context is taken back out of the table and
        // freed. No id survives without the authentication data that belongs to it.
        if (authn_data->_buffer == nullptr) {
            {
                VaultLock lock(ev);
                tables->clients.remove(id);
            }
            freeContext(context);
            crypto::forget(contextToken, sizeof contextToken);
            return 0;
        }
        authdata::writeLong(authn_data->_buffer, contextToken, user.c_str(), host.c_str());
    }
    // The 16-byte context token exists only in the context and the long form; the stack copy is
    // cleared.
    crypto::forget(contextToken, sizeof contextToken);
    return id;
}

VEQ_Scope _IDL_SEQUENCE_octet VEQLINK
VEQSecurityAuthn_VEQ_Vaultget_shared_context_token(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *ev,
                                                   unsigned long context_id)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "get_shared_context_token");
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return noOctets();
    // The lock is held until return, so the context cannot be deleted while its principal strings
    // are read.
    VaultLock lock(ev);
    auto *context = static_cast<SharedContext *>(tables->clients.find(context_id));
    if (context == nullptr)
        return noOctets();
    Environment local{};
    Principal *principal = context->_get_ctx_principal(&local);
    const char *user = principal != nullptr ? principal->_get_userName(&local) : nullptr;
    const char *host = principal != nullptr ? principal->_get_hostName(&local) : nullptr;
    // The returned sequence is cleared and freed at the end of this method.
    Octets tokenId = context->get_token_id(&local);
    veqExceptionFree(&local);
    user = user != nullptr ? user : "";
    host = host != nullptr ? host : "";
    size_t userSize = std::strlen(user) + 1, hostSize = std::strlen(host) + 1;
    // The size covers the header, the 16-byte context token and both names with their NULs. For
    // user "ann" and host "h1", that is kHeaderSize + 16 + 4 + 3.
    size_t size = authdata::kHeaderSize + token::kContextSize + userSize + hostSize;
    Octets out = tokenId._buffer != nullptr ? newOctets(ev, size) : noOctets();
    if (out._buffer != nullptr) {
        authdata::writeHeader(out._buffer, uint32_t(size), 0);
        uint8_t *at = out._buffer + authdata::kContextTokenAt;
        std::memcpy(at, tokenId._buffer, token::kContextSize);
        // at moves past the context token, then the user is written, and the host follows it
        // directly.
        std::memcpy(at += token::kContextSize, user, userSize);
        std::memcpy(at + userSize, host, hostSize);
    } else if (tokenId._buffer == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
    }
    forgetOctets(tokenId);
    return out;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Vaultdelete_shared_context(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                       Environment *ev, unsigned long context_id)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "delete_shared_context");
    // Ids below VEQSEC_PERSONA_BASE are ignored without an exception.
    if (context_id < VEQSEC_PERSONA_BASE)
        return;
    bool server = isServerContext(context_id);
    // Persona ids and the base values themselves are rejected as invalid.
    if (!server && !isClientContext(context_id)) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidSharedContext);
        return;
    }
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return;
    void *context;
    {
        VaultLock lock(ev);
        // The table is chosen by id range; the context is freed after the lock is released.
        context = (server ? tables->servers : tables->clients).remove(context_id);
    }
    if (context == nullptr) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_NotFound);
        return;
    }
    freeContext(static_cast<SharedContext *>(context));
}

VEQ_Scope unsigned long VEQLINK VEQSecurityAuthn_VEQ_Vaultaccept_shared_context(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                                Environment *ev, unsigned long,
                                                                                _IDL_SEQUENCE_octet *authn_data)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "accept_shared_context");
    if (authn_data == nullptr) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return 0;
    }
    // The data's form alone decides the outcome: Bad raises INTERNAL with the parser's minor code,
    // Refused returns 0 silently, and only a token goes on to be checked.
    authdata::Received data = authdata::parse(authn_data->_buffer, authn_data->_length);
    switch (data.kind) {
    case authdata::Received::Bad: VEQSEC_RAISE(ev, "INTERNAL", data.minor); return 0;
    case authdata::Received::Refused: return 0;
    case authdata::Received::PeerState:
        // Bit 0 of the peer's state picks the session code: set means unauthenticated, clear means
        // special.
        return (data.state & 1) != 0 ? VEQSEC_SESSION_PEER_UNAUTHENTICATED : VEQSEC_SESSION_PEER_SPECIAL;
    case authdata::Received::Token: break;
    }
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return 0;

    char key[kKeyBuffer] = {};
    {
        // The key is copied under the lock so that set_server_key cannot change it halfway through
        // the check.
        VaultLock lock(ev);
        if (dataOf(veqSelf)->serverKey != nullptr)
            std::memcpy(key, dataOf(veqSelf)->serverKey, kKeyBuffer);
    }
    // An empty key means this process registered none, so no long form can be verified.
    if (key[0] == '\0') {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_NotSecure);
        return 0;
    }
    uint8_t expected[token::kBindingSize];
    // The binding is recomputed from R, user and host under this server's key and compared over 8
    // bytes with sameBytes. A mismatch returns 0 with no exception.
    bool bound = token::binding(key, data.random, data.user, data.host, expected) &&
                 crypto::sameBytes(expected, data.binding, token::kBindingSize);
    crypto::forget(key, sizeof key);
    if (!bound)
        return 0;

    // A long form is good once: the same R again is a replay.
    uint64_t random = randomKey(data.random);
    {
        VaultLock lock(ev);
        try {
            // insert reports false for an R already accepted under this key, which makes this a
            // replay. Returning from inside the block releases the lock.
            if (!tables->accepted.insert(random).second)
                return 0;
        } catch (const std::bad_alloc &) {
            VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
            return 0;
        }
    }
    // This undoes the record of R when no context results, so the same long form can be presented
    // again. It takes the lock itself, so it must not be called while the lock is held.
    auto forgetRandom = [&] {
        VaultLock lock(ev);
        tables->accepted.erase(random);
    };

    Principal *principal = newPrincipal(ev, data.user, data.host);
    if (principal == nullptr) {
        forgetRandom();
        return 0;
    }
    Environment local{};
    principal->set_extra(&local, const_cast<char *>(data.extra));
    auto *context = new SharedContext;
    // A server context's token id is R alone (8 bytes), while a client context's is the full 16.
    Octets tokenId{token::kRandomSize, token::kRandomSize, const_cast<uint8_t *>(data.random)};
    context->set_token_id(&local, &tokenId);
    context->_set_ctx_principal(&local, principal);
    bool made = !failed(&local);
    veqExceptionFree(&local);
    unsigned long id = enterContext(ev, tables->servers, context, made);
    // enterContext has already freed the context and raised NO_MEMORY, so only R's record is left
    // to undo.
    if (id == 0)
        forgetRandom();
    return id;
}

VEQ_Scope long VEQLINK VEQSecurityAuthn_VEQ_Vaultset_session_token(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                   Environment *ev, unsigned long context_id,
                                                                   _IDL_SEQUENCE_octet *token)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "set_session_token");
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return VEQSecurityAuthn_VEQ_Vault_TokenNoContext;
    VaultLock lock(ev);
    // Only client contexts take a session token. The lock is held until return, across
    // set_token_id.
    auto *context = static_cast<SharedContext *>(tables->clients.find(context_id));
    if (context == nullptr) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidSharedContext);
        return VEQSecurityAuthn_VEQ_Vault_TokenNoContext;
    }
    context->set_token_id(ev, token);
    return VEQSecurityAuthn_VEQ_Vault_TokenDone;
}

VEQ_Scope long VEQLINK VEQSecurityAuthn_VEQ_Vaultget_session_token(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                   Environment *ev, unsigned long context_id,
                                                                   long role, _IDL_SEQUENCE_octet *token)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "get_session_token");
    if (token != nullptr)
        *token = noOctets();
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return VEQSecurityAuthn_VEQ_Vault_TokenNoContext;
    VaultLock lock(ev);
    // kClientRole selects the client table; any other role selects the server table.
    auto *context =
        static_cast<SharedContext *>((role == kClientRole ? tables->clients : tables->servers).find(context_id));
    if (context == nullptr) {
        raiseUser(ev, ex_CosSecurityAuthn_Vault_InvalidSharedContext);
        return VEQSecurityAuthn_VEQ_Vault_TokenNoContext;
    }
    if (token != nullptr)
        *token = context->get_token_id(ev);
    return VEQSecurityAuthn_VEQ_Vault_TokenDone;
}

VEQ_Scope Principal *VEQLINK VEQSecurityAuthn_VEQ_Vaultget_vault_principal(VEQSecurityAuthn_VEQ_Vault *veqSelf,
                                                                           Environment *ev, unsigned long id,
                                                                           long kind, long role)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "get_vault_principal");
    Tables *tables = tablesOf(veqSelf, ev);
    if (tables == nullptr)
        return nullptr;
    VaultLock lock(ev);
    Environment local{};
    Principal *principal = nullptr;
    // An unknown kind, or an id not in the chosen table, returns NULL with nothing raised.
    if (kind == kPersonaKind) {
        if (auto *persona = static_cast<Persona *>(tables->personas.find(id)))
            principal = persona->_get_persona_principal(&local);
    } else if (kind == kContextKind) {
        IdTable &table = role == kClientRole ? tables->clients : tables->servers;
        if (auto *context = static_cast<SharedContext *>(table.find(id)))
            principal = context->_get_ctx_principal(&local);
    }
    veqExceptionFree(&local);
    return principal;
}

VEQ_Scope string VEQLINK VEQSecurityAuthn_VEQ_Vaultget_server_key(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "get_server_key");
    // Returns the stored buffer itself, which holds the empty string when no key is set and is
    // NULL if allocation failed in veqInit.
    return dataOf(veqSelf)->serverKey;
}

// A new key ends the life of the old one, and with it the record of the
// long forms accepted under it.
VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Vaultset_server_key(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *ev,
                                                                string key)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "set_server_key");
    char *stored = dataOf(veqSelf)->serverKey;
    if (stored == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return;
    }
    VaultLock lock(ev);
    // At most 8 characters are copied into the zeroed buffer, so byte 8 always stays NUL.
    // "abcdefghij" is stored as "abcdefgh", and a NULL key leaves the empty key.
    std::memset(stored, 0, kKeyBuffer);
    if (key != nullptr)
        std::memcpy(stored, key, strnlen(key, token::kRandomSize));
    if (auto *tables = static_cast<Tables *>(dataOf(veqSelf)->tables))
        tables->accepted.clear();
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Vaultset_kdc(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *,
                                                         VEQObject *kdc)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "set_kdc");
    VEQSecurityAuthn_VEQ_VaultData *data = dataOf(veqSelf);
    // The vault takes over the given reference. Setting the one already held is a no-op, so it is
    // not dropped.
    if (data->kdc == kdc)
        return;
    dropReference(data->kdc);
    data->kdc = kdc;
}

VEQ_Scope VEQObject *VEQLINK VEQSecurityAuthn_VEQ_Vaultget_kdc(VEQSecurityAuthn_VEQ_Vault *veqSelf, Environment *)
{
    VEQSecurityAuthn_VEQ_VaultMethodDebug("VEQSecurityAuthn_VEQ_Vault", "get_kdc");
    // Returns the held reference without taking a new one, so callers must not drop it.
    return dataOf(veqSelf)->kdc;
}
