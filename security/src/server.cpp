// Servers and the key distribution centre: the start of the security
// server, which holds the centre; the finding of the centre through the
// naming service; and the keys of secure application servers, registered
// at their start and deleted when their services end.
#include "crypto.h"
#include "objects.h"
#include "server.h"
#include "token.h"
#include "veqd.h"
#include "veqnmf.xh"
#include "veqoscb.h"
#include "veqsecau.h"

#include <cstring>

namespace {

using namespace veqsec;

constexpr char kSecurityServerClass[] = "veqSecurityServer";
constexpr char kRegistryFile[] = "veqauthn.db";
constexpr int kCentreUnreachable = 15;
constexpr int kKeyNotRegistered = 5;

ImplementationDef *implementation() { return reinterpret_cast<ImplementationDef *>(VEQD_ImplDefObject); }

// Raises name with VEQSEC_ERRCODE_ObjectNotFound unless a standard
// exception tells more, and logs that the centre could not be reached.
void notReached(Environment *ev, const char *name) {
    if (ev->_major != SYSTEM_EXCEPTION) {
        veqExceptionFree(ev);
        VEQSEC_RAISE(ev, name, VEQSEC_ERRCODE_ObjectNotFound);
    }
    logMessage(kCentreUnreachable, VEQSEC_ERRCODE_ObjectNotFound, 2, VEQSEC_HERE, 1, "%s", veqExceptionId(ev));
}

} // namespace

namespace veqsec {

VEQObject *findKdc(Environment *ev) {
    auto *orb = reinterpret_cast<VEQDORB *>(VEQD_ORBObject);
    VEQObject *found = orb != nullptr ? orb->resolve_initial_references(ev, const_cast<char *>("NameService")) : nullptr;
    if (found != nullptr && (_veqNaming_NamingContext == nullptr || !found->veqIsA(_veqNaming_NamingContext))) {
        dropReference(found);
        found = nullptr;
    }
    if (found == nullptr) {
        notReached(ev, "INITIALIZE");
        return nullptr;
    }
    auto *context = reinterpret_cast<veqNaming_NamingContext *>(found);
    veqNaming_NameComponent components[] = {
        {const_cast<char *>(".:"), const_cast<char *>("")},
        {const_cast<char *>("sec"), const_cast<char *>("")},
        {const_cast<char *>("__VEQSecurity_KDC__"), const_cast<char *>("KDCObj")},
    };
    veqNaming_Name name{3, 3, components};
    VEQObject *kdc = context->resolve(ev, &name);
    if (kdc == nullptr || failed(ev)) {
        kdc = nullptr;
        notReached(ev, "BAD_OPERATION");
    }
    Environment local{};
    context->release(&local);
    veqExceptionFree(&local);
    return kdc;
}

} // namespace veqsec

extern "C" {

long veqinit_security_before(Environment *ev) {
    ImplementationDef *impl = implementation();
    if (impl == nullptr) {
        VEQSEC_RAISE(ev, "INITIALIZE", VEQSEC_ERRCODE_ObjectNotFound);
        return 1;
    }
    char *serverClass = impl->_get_impl_server_class(ev);
    bool security = serverClass != nullptr && std::strcmp(serverClass, kSecurityServerClass) == 0;
    VEQFree(serverClass);
    if (!security)
        return failed(ev) ? 1 : 0;
    Vault *v = vault();
    if (v == nullptr) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
        return 1;
    }
    char *path = getQualifiedVEQPath(ev, kRegistryFile);
    if (path == nullptr)
        return 1;
    auto *kdc = new Kdc;
    v->set_kdc(ev, kdc);
    kdc->init_db(ev, path);
    VEQFree(path);
    return failed(ev) ? 1 : 0;
}

long veqinit_security_after(Environment *ev) { return failed(ev) ? 1 : 0; }

void init_server(Environment *ev, const char *server_id) {
    Vault *v = vault();
    if (v == nullptr) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
        return;
    }
    ImplementationDef *impl = implementation();
    Environment local{};
    bool secure = impl != nullptr && (impl->_get_impl_flags(&local) & VEQD_IMPL_SECURE) != 0;
    veqExceptionFree(&local);
    if (v->get_kdc(ev) == nullptr && (secure || v->_get_default_persona(ev) != 0)) {
        VEQObject *kdc = findKdc(ev);
        if (kdc == nullptr)
            return;
        v->set_kdc(ev, kdc);
    }
    if (!secure)
        return;
    if (server_id == nullptr || *server_id == '\0') {
        VEQSEC_RAISE(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm);
        return;
    }
    char key[token::kRandomSize + 1] = {};
    if (!token::randomCharacters(key, token::kRandomSize)) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_Internal);
        return;
    }
    auto *kdc = reinterpret_cast<Kdc *>(v->get_kdc(ev));
    kdc->set_serverKey(ev, const_cast<char *>(server_id), key);
    if (failed(ev)) {
        crypto::forget(key, sizeof key);
        logMessage(kKeyNotRegistered, VEQSEC_ERRCODE_SecurityFail, 2, VEQSEC_HERE, 2, "%s%s", server_id,
                   veqExceptionId(ev));
        return;
    }
    v->set_server_key(ev, key);
    crypto::forget(key, sizeof key);
    v->_set_authn_clients(ev, TRUE);
    // Once the key is deleted the vault holds none, so a second run of the
    // routine (after a second start) finds nothing to do.
    veqos_register_exit_callback(veqsec_uninit_server);
}

void veqsec_uninit_server(void) {
    Vault *v = vault();
    ImplementationDef *impl = implementation();
    if (v == nullptr || impl == nullptr)
        return;
    Environment local{};
    auto *kdc = reinterpret_cast<Kdc *>(v->get_kdc(&local));
    const char *key = v->get_server_key(&local);
    char *id = impl->_get_impl_id(&local);
    if (kdc != nullptr && key != nullptr && *key != '\0' && id != nullptr) {
        kdc->delete_serverKey(&local, id, const_cast<char *>(key));
        if (failed(&local)) {
            veqExceptionFree(&local);
            VEQSEC_RAISE(&local, "NO_PERMISSION", VEQSEC_ERRCODE_InvalidKey);
        }
        // The key is gone from the registry: no session can be made with it.
        v->set_server_key(&local, const_cast<char *>(""));
    }
    VEQFree(id);
    veqExceptionFree(&local);
}

} // extern "C"
