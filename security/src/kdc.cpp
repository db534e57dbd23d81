// VEQ_KDC, the key distribution centre: the Security Registry holds one
// key per secure server (the name of the server's one item in group "ik");
// a user whose account and password pass gets a token for a server that
// only that server can verify.
#define VEQ_SourceUnit "kdc"
#define VEQSecurityAuthn_VEQ_KDC_Class_Source
#include "veqauthn.xih"

#include "crypto.h"
#include "objects.h"
#include "token.h"
#include "veqbtobj.h"
#include "veqd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

using namespace veqsec;

// Each server's key is stored as the name of an item in this group of the server's registry
// object, not as item data. set_serverKey keeps exactly one such item, and get_serverKey treats
// any other count as a damaged registry.
constexpr char kKeyGroup[] = "ik";
constexpr long kRegistryCache = 4096;
// What capture leaves in the first word of the captured state.
constexpr long kCapturedKind = 5;

// All of the centre's state lives in the instance data as untyped pointers: the registry handle,
// the stored path and the guard mutex.
VEQSecurityAuthn_VEQ_KDCData *dataOf(VEQSecurityAuthn_VEQ_KDC *kdc) { return VEQSecurityAuthn_VEQ_KDCGetData(kdc); }

// This is NULL until init_db succeeds, and NULL again after close_db.
bdb_handle *registryOf(VEQSecurityAuthn_VEQ_KDC *kdc) { return static_cast<bdb_handle *>(dataOf(kdc)->registry); }

// The centre's operations may come from several threads at once (a
// process's clients reach a centre in the same process directly), while
// the registry's handle serves one thread at a time.
class Guard {
  public:
    // The mutex is NULL when its allocation in veqInit failed; the guard then locks nothing.
    explicit Guard(VEQSecurityAuthn_VEQ_KDC *kdc) : mutex_(static_cast<std::recursive_mutex *>(dataOf(kdc)->guard)) {
        if (mutex_ != nullptr)
            mutex_->lock();
    }
    ~Guard() {
        if (mutex_ != nullptr)
            mutex_->unlock();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

  private:
    // The mutex is recursive because init_db holds the guard while it calls close_db, which takes
    // the guard again. A plain mutex would deadlock there.
    std::recursive_mutex *mutex_;
};

// Each row maps one registry error code to the exception that raiseRegistry raises for it.
struct RegistryFailure {
    int code;
    const char *exception; // a standard exception's name, or a user exception's id
    unsigned long minor;   // 0 for a user exception
};

// The first row whose code matches wins. Read-only and not-accessible both become NO_PERMISSION,
// and the two unknown-file codes share one minor code.
const RegistryFailure kFailures[] = {
    {BDB_ERR_KEY_NOT_FOUND, ex_VEQSecurityException_NotFound, 0},
    {BDB_ERR_DUPLICATE_KEY, ex_VEQSecurityException_Duplicate, 0},
    {BDB_ERR_READ_IO, "PERSIST_STORE", VEQSEC_ERRCODE_BdbRead},
    {BDB_ERR_WRITE_IO, "PERSIST_STORE", VEQSEC_ERRCODE_BdbWrite},
    {BDB_ERR_NO_MEMORY, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory},
    {BDB_ERR_ALREADY_LOCKED, "PERSIST_STORE", VEQSEC_ERRCODE_BdbLocked},
    {BDB_ERR_CANNOT_OPEN, "PERSIST_STORE", VEQSEC_ERRCODE_BdbOpen},
    {BDB_ERR_READ_ONLY, "NO_PERMISSION", VEQSEC_ERRCODE_NoAccess},
    {BDB_ERR_NOT_ACCESSIBLE, "NO_PERMISSION", VEQSEC_ERRCODE_NoAccess},
    {BDB_ERR_GENERAL_IO, "PERSIST_STORE", VEQSEC_ERRCODE_BdbIO},
    {BDB_ERR_NO_SUCH_DATABASE, "PERSIST_STORE", VEQSEC_ERRCODE_BdbFileUnknown},
    {BDB_ERR_NOT_A_DATABASE, "PERSIST_STORE", VEQSEC_ERRCODE_BdbFileUnknown},
    {BDB_ERR_DATABASE_FULL, "PERSIST_STORE", VEQSEC_ERRCODE_BdbFull},
    {BDB_ERR_INVALID_PARAMETER, "BAD_PARAM", VEQSEC_ERRCODE_BadParm},
};

// The registry's last error as the exception of the table.
void raiseRegistry(Environment *ev, bdb_handle *registry) {
    // With no handle there is no error to read, so the failure is reported as a failed open, which
    // gives PERSIST_STORE with VEQSEC_ERRCODE_BdbOpen.
    int code = registry != nullptr ? bdb_error(registry) : BDB_ERR_CANNOT_OPEN;
    for (const RegistryFailure &f : kFailures) {
        if (f.code != code)
            continue;
        // A minor code of 0 marks a user exception, which raiseUser raises without a value.
        if (f.minor == 0)
            raiseUser(ev, f.exception);
        else
            VEQSEC_RAISE(ev, f.exception, f.minor);
        return;
    }
    // A code missing from the table still raises an exception, so the caller always sees a
    // failure.
    VEQSEC_RAISE(ev, "UNKNOWN", VEQSEC_ERRCODE_UnknownBdbError);
}

// The open registry; without one the call fails as an open would.
bdb_handle *openRegistry(VEQSecurityAuthn_VEQ_KDC *kdc, Environment *ev) {
    // The exception is raised here, but callers must still test for NULL and return, as every
    // caller in this file does.
    bdb_handle *registry = registryOf(kdc);
    if (registry == nullptr)
        VEQSEC_RAISE(ev, "PERSIST_STORE", VEQSEC_ERRCODE_BdbOpen);
    return registry;
}

bool given(const char *text) { return text != nullptr && *text != '\0'; }

// A sequence counts as given only if it has both a buffer and at least one byte.
bool given(const _IDL_SEQUENCE_octet *octets) {
    return octets != nullptr && octets->_buffer != nullptr && octets->_length > 0;
}

// A credential as the client masked it, unmasked; empty when it is longer
// than the centre takes or holds a NUL, which would cut it short.
std::string unmasked(const _IDL_SEQUENCE_octet *octets, const char *target) {
    // An empty result tells get_security_token to raise BAD_PARAM. An empty input cannot get here,
    // because the caller checks given first.
    if (octets->_length > token::kMaxCredential)
        return {};
    std::string text(octets->_length, '\0');
    // The target text is the mask's other input. The same call masks the token's random part in
    // get_security_token.
    token::mask(reinterpret_cast<uint8_t *>(text.data()), octets->_buffer, octets->_length, target);
    // The checked text is later passed on through c_str, which would stop at an embedded NUL. The
    // unmasked secret is cleared before the empty result is returned.
    if (text.find('\0') != std::string::npos) {
        crypto::forget(text.data(), text.size());
        return {};
    }
    return text;
}

// Why the registry at path may not be used, or NULL: its directory and the
// file, when it exists, must be this user's and closed to everyone else,
// for the registry holds every server's key. A missing directory is made.
const char *refusal(const std::string &path, bool *exists) {
    size_t slash = path.rfind('/');
    // For example, "reg.db" gives ".", "/reg.db" gives "/", and "/a/b/reg.db" gives "/a/b".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in place of the directory fails the S_ISDIR
    // test below. The directory is made only when it is missing (ENOENT), and it is examined again
    // afterwards.
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0)
            return "its directory cannot be made";
    }
    if (!S_ISDIR(st.st_mode))
        return "its directory is not a directory";
    if (st.st_uid != geteuid())
        return "its directory belongs to another user";
    // Any group or other permission bit refuses the path. For example, mode 0750 gives 0750 & 077
    // = 050, which is not 0.
    if ((st.st_mode & 077) != 0)
        return "its directory is open to group or others";
    *exists = lstat(path.c_str(), &st) == 0;
    // A missing file is accepted, and init_db then creates it. Any other lstat failure refuses the
    // path.
    if (!*exists)
        return errno == ENOENT ? nullptr : "it cannot be examined";
    // Because lstat is used, a symbolic link in place of the file is refused here as well.
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    if ((st.st_mode & 077) != 0)
        return "it is open to group or others";
    return nullptr;
}

} // namespace

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCveqInit(VEQSecurityAuthn_VEQ_KDC *veqSelf)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "veqInit");
    dataOf(veqSelf)->registry = nullptr;
    dataOf(veqSelf)->path = nullptr;
    // If the nothrow allocation fails, the guard is left NULL and every Guard becomes a no-op.
    dataOf(veqSelf)->guard = new (std::nothrow) std::recursive_mutex;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCveqUninit(VEQSecurityAuthn_VEQ_KDC *veqSelf)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "veqUninit");
    // The close runs under a local environment, so a failed sync during teardown is dropped rather
    // than reported.
    if (registryOf(veqSelf) != nullptr) {
        Environment local{};
        veqSelf->close_db(&local);
        veqExceptionFree(&local);
    }
    VEQFree(dataOf(veqSelf)->path);
    dataOf(veqSelf)->path = nullptr;
    // The mutex is deleted last, after close_db has finished using it through its Guard.
    delete static_cast<std::recursive_mutex *>(dataOf(veqSelf)->guard);
    dataOf(veqSelf)->guard = nullptr;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCget_security_token(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                                  _IDL_SEQUENCE_octet *user,
                                                                  _IDL_SEQUENCE_octet *password, string target,
                                                                  string host, _IDL_SEQUENCE_octet *token)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "get_security_token");
    // The token is emptied first, so every failure below leaves the caller with an empty token.
    if (token != nullptr)
        *token = noOctets();
    if (!given(user) || !given(password) || token == nullptr || !given(target)) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    Environment local{};
    // The target must have a server key in the registry. A lookup failure or an empty key is
    // reported as NotSecure, not as the lookup's own exception.
    char *key = veqSelf->get_serverKey(&local, target);
    if (failed(&local) || !given(key)) {
        veqExceptionFree(&local);
        VEQFree(key);
        raiseUser(ev, ex_VEQSecurityException_NotSecure);
        return;
    }
    // Both credentials are unmasked with the target's name, so they depend on which server the
    // client asked for.
    std::string name = unmasked(user, target);
    std::string secret = unmasked(password, target);
    // This destructor runs on every return from here on. It clears the unmasked secret and the
    // key, then frees the key. The key is known to be non-empty at this point.
    struct Forget {
        std::string &secret;
        char *key;
        ~Forget() {
            crypto::forget(secret.data(), secret.size());
            crypto::forget(key, std::strlen(key));
            VEQFree(key);
        }
    } forget{secret, key};
    // A credential is empty here when it was longer than the centre accepts or held a NUL.
    if (name.empty() || secret.empty()) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    // On a failed account check, message 3 is logged with the user name and target, and the token
    // stays empty. This method raises nothing itself in that case.
    if (state().accountCheck(ev, name.c_str(), secret.c_str()) != 0) {
        logMessage(3, VEQSEC_ERRCODE_AuthnFail, 2, VEQSEC_HERE, 2, "%s%s", name.c_str(), target);
        return;
    }

    char random[token::kRandomSize];
    if (!token::randomCharacters(random, sizeof random)) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
        return;
    }
    *token = newOctets(ev, token::kTokenSize);
    if (token->_buffer != nullptr) {
        auto *r = reinterpret_cast<const uint8_t *>(random);
        // The first kRandomSize bytes carry the masked random part. The binding is written from
        // offset kRandomSize onward and is computed from the key, the unmasked random part, the
        // user name and the host.
        token::mask(token->_buffer, r, token::kRandomSize, target);
        // A NULL host is bound as an empty text.
        const char *from = host != nullptr ? host : "";
        if (!token::binding(key, r, name.c_str(), from, token->_buffer + token::kRandomSize)) {
            freeOctets(*token);
            VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
        } else {
            token->_buffer[token::kContextSize] = 0;
        }
    }
    // The random characters are cleared on every path that reaches this line, including the
    // failed-binding path.
    crypto::forget(random, sizeof random);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCset_serverKey(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                             string server_id, string key)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "set_serverKey");
    // A key that begins with a space is rejected along with an empty key or an empty server id.
    if (!given(key) || key[0] == ' ' || !given(server_id)) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    Guard guard(veqSelf);
    bdb_handle *registry = openRegistry(veqSelf, ev);
    if (registry == nullptr)
        return;
    // bt_mkobj fails with a duplicate when the server already has an object. That case is
    // accepted, because the server's key is being replaced.
    if (bt_mkobj(registry, server_id, nullptr, 0) < 0 && bdb_error(registry) != BDB_ERR_DUPLICATE_KEY) {
        raiseRegistry(ev, registry);
        return;
    }
    char **names = nullptr;
    int count = 0;
    if (bt_getitem_list(registry, server_id, kKeyGroup, &names, &count) < 0) {
        raiseRegistry(ev, registry);
        return;
    }
    // Every existing key item is removed before the new key is added. The loop stops at the first
    // failed removal, which is then raised.
    bool removed = true;
    for (int i = 0; i < count && removed; ++i)
        removed = bt_rmitem(registry, server_id, kKeyGroup, names[i]) == 0;
    free_string_array(ev, names, count, TRUE);
    // The sync writes the change out before the method returns, so a write failure is reported to
    // the caller here.
    if (!removed || bt_additem(registry, server_id, kKeyGroup, key, nullptr, 0) < 0 || bdb_sync(registry) < 0)
        raiseRegistry(ev, registry);
}

VEQ_Scope string VEQLINK VEQSecurityAuthn_VEQ_KDCget_serverKey(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                               string server_id)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "get_serverKey");
    if (!given(server_id)) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return nullptr;
    }
    Guard guard(veqSelf);
    bdb_handle *registry = openRegistry(veqSelf, ev);
    if (registry == nullptr)
        return nullptr;
    char **names = nullptr;
    int count = 0;
    if (bt_getitem_list(registry, server_id, kKeyGroup, &names, &count) < 0) {
        raiseRegistry(ev, registry);
        return nullptr;
    }
    char *key = nullptr;
    // Only a count of exactly 1 yields a key. For example, a count of 0 or 2 leaves the key NULL,
    // raises BadAuthnDb and returns NULL.
    if (count == 1)
        key = copyText(names[0]);
    // The listed names are stored keys, so they are cleared before the list is freed. The caller
    // owns the returned copy.
    for (int i = 0; i < count; ++i)
        crypto::forget(names[i], std::strlen(names[i]));
    free_string_array(ev, names, count, TRUE);
    if (count != 1)
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_BadAuthnDb);
    else if (key == nullptr)
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
    return key;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCdelete_serverKey(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                                string server_id, string key)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "delete_serverKey");
    // Deletion needs the key that is currently stored. Only a NULL key counts as a bad parameter
    // at this point.
    if (!given(server_id) || key == nullptr) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    Guard guard(veqSelf);
    bdb_handle *registry = openRegistry(veqSelf, ev);
    if (registry == nullptr)
        return;
    void *data = nullptr;
    // An empty key, an unknown server or a key that does not match is reported the same way, as
    // NO_PERMISSION with VEQSEC_ERRCODE_InvalidKey.
    if (!given(key) || bt_getitem(registry, server_id, kKeyGroup, key, &data) < 0) {
        VEQSEC_RAISE(ev, "NO_PERMISSION", VEQSEC_ERRCODE_InvalidKey);
        return;
    }
    VEQFree(data);
    // Both the key item and the server's whole object are removed.
    if (bt_rmitem(registry, server_id, kKeyGroup, key) < 0 || bt_rmobj(registry, server_id) < 0)
        raiseRegistry(ev, registry);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCinit_db(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev, string path)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "init_db");
    if (!given(path)) {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    Guard guard(veqSelf);
    VEQSecurityAuthn_VEQ_KDCData *data = dataOf(veqSelf);
    // Reopening the same path does nothing. The comparison is textual, so two spellings of the
    // same file cause a close and a reopen.
    if (data->registry != nullptr && data->path != nullptr && std::strcmp(data->path, path) == 0)
        return;
    // The open registry is closed first. If that close fails, the old handle is already gone, and
    // the new path is not tried.
    if (data->registry != nullptr) {
        veqSelf->close_db(ev);
        if (failed(ev))
            return;
    }
    bool exists = false;
    // A refused path raises INITIALIZE and logs message 11 with the path and the reason that
    // refusal gave.
    if (const char *why = refusal(path, &exists)) {
        VEQSEC_RAISE(ev, "INITIALIZE", VEQSEC_ERRCODE_AuthnDbOpenError);
        logMessage(11, VEQSEC_ERRCODE_AuthnDbOpenError, 2, VEQSEC_HERE, 3, "%s%s%s",
                   "The Security Registry was refused:", path, why);
        return;
    }
    int code = 0;
    bdb_handle *registry = bt_initdb(path, 0, kRegistryCache, BDB_PRIVATE, 0, &code);
    // A new registry is closed to everyone else before a key goes in.
    if (registry != nullptr && !exists && chmod(path, 0600) != 0) {
        bt_closedb(registry);
        registry = nullptr;
    }
    if (registry == nullptr) {
        VEQSEC_RAISE(ev, "INITIALIZE", VEQSEC_ERRCODE_AuthnDbOpenError);
        logMessage(6, VEQSEC_ERRCODE_AuthnDbOpenError, 2, VEQSEC_HERE, 0, "");
        return;
    }
    // The path is stored only together with a handle, which keeps the check at the top of this
    // method valid. If the copy fails, the new handle is closed, and the centre is left with no
    // registry.
    char *copy = copyText(path);
    if (copy == nullptr) {
        bt_closedb(registry);
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return;
    }
    VEQFree(data->path);
    data->path = copy;
    data->registry = registry;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCclose_db(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "close_db");
    Guard guard(veqSelf);
    bdb_handle *registry = registryOf(veqSelf);
    if (registry == nullptr)
        return;
    // The close frees the handle, so a failure is read from a sync first.
    if (bdb_sync(registry) < 0)
        raiseRegistry(ev, registry);
    bt_closedb(registry);
    dataOf(veqSelf)->registry = nullptr;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCreinit(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                      veqOS_CapturedState *state)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "reinit");
    VEQSecurityAuthn_VEQ_KDC_parent_veqOS_ServiceBase_reinit(veqSelf, ev, state);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCcapture(VEQSecurityAuthn_VEQ_KDC *veqSelf, Environment *ev,
                                                       veqOS_CapturedState *state)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "capture");
    VEQSecurityAuthn_VEQ_KDC_parent_veqOS_ServiceBase_capture(veqSelf, ev, state);
    // A NULL state is skipped. Otherwise the parent's capture runs first, and then its first word
    // is overwritten with kCapturedKind.
    if (state != nullptr)
        state->words[0] = kCapturedKind;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCinit_for_object_creation(VEQSecurityAuthn_VEQ_KDC *veqSelf,
                                                                        Environment *ev)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "init_for_object_creation");
    VEQSecurityAuthn_VEQ_KDC_parent_veqOS_ServiceBase_init_for_object_creation(veqSelf, ev);
    // The object is registered and marked ready only when it runs inside a server object. Outside
    // one, only the parent's initialisation runs.
    if (auto *server = reinterpret_cast<veqOS_Server *>(VEQD_ServerObject)) {
        server->register_object(ev, veqSelf);
        server->object_ready(ev, veqSelf);
    }
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCuninit_for_object_destruction(VEQSecurityAuthn_VEQ_KDC *veqSelf,
                                                                             Environment *ev)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "uninit_for_object_destruction");
    // The object is unregistered before the parent's teardown, the reverse of the order used at
    // creation.
    if (auto *server = reinterpret_cast<veqOS_Server *>(VEQD_ServerObject))
        server->unregister_object(ev, veqSelf);
    VEQSecurityAuthn_VEQ_KDC_parent_veqOS_ServiceBase_uninit_for_object_destruction(veqSelf, ev);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_KDCuninit_for_object_passivation(VEQSecurityAuthn_VEQ_KDC *veqSelf,
                                                                             Environment *ev)
{
    VEQSecurityAuthn_VEQ_KDCMethodDebug("VEQSecurityAuthn_VEQ_KDC", "uninit_for_object_passivation");
    // Passivation only delegates to the parent. The registry stays open until close_db or
    // veqUninit closes it.
    VEQSecurityAuthn_VEQ_KDC_parent_veqOS_ServiceBase_uninit_for_object_passivation(veqSelf, ev);
}
