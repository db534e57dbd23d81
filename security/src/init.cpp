// The library's start and end in a process: the vault and its mutex, the
// persona of the login sources and the default principal.
#include "crypto.h"
#include "objects.h"
#include "server.h"
#include "veqsecau.h"
#include "veqtc.h"

#include <cstring>

namespace {

using namespace veqsec;

// A copy of a text from the login sources, cleared when it goes.
struct LoginText {
    char *text = nullptr;
    ~LoginText() {
        if (text != nullptr) {
            crypto::forget(text, std::strlen(text));
            VEQFree(text);
        }
    }
};

// A persona of the login sources, made the default one; without a centre
// (which a core server does without) none is made.
void logIn(Vault *v, Environment *ev, const char *user, const char *password) {
    if (veqsec_ravo_server == 0 && v->get_kdc(ev) == nullptr) {
        VEQObject *kdc = findKdc(ev);
        if (kdc == nullptr)
            return;
        v->set_kdc(ev, kdc);
    }
    LoginText copy;
    size_t size = std::strlen(password) + 1;
    copy.text = static_cast<char *>(VEQMalloc(size));
    if (copy.text == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return;
    }
    std::memcpy(copy.text, password, size);
    any data{TC_string, copy.text};
    long id = v->instantiate_persona(ev, const_cast<char *>(user), &data);
    if (id != 0)
        v->activate_persona(ev, id);
}

// A default principal for the process when the core has none.
void defaultPrincipal(Environment *ev, const char *user) {
    Environment local{};
    veqObjectRef held = get_default_principal(&local);
    veqExceptionFree(&local);
    if (held != nullptr) {
        freeObject(held);
        return;
    }
    char host[256];
    Principal *principal = newPrincipal(ev, user, hostName(host, sizeof host));
    if (principal != nullptr)
        set_default_principal(ev, principal);
}

} // namespace

extern "C" {

void veqdSECInit(Environment *ev) {
    ProcessState &s = state();
    if (s.vault != nullptr)
        return;
    if (s.vaultMutex == 0 && VEQCreateMutexSem(&s.vaultMutex) != 0) {
        s.vaultMutex = 0;
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_MutexInitError);
        return;
    }
    s.vault = new Vault;
    if (veqauthz_mutex_generic == 0 && VEQCreateMutexSem(&veqauthz_mutex_generic) != 0) {
        veqauthz_mutex_generic = 0;
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_MutexInitError);
        return;
    }

    LoginText user, password;
    if (!veqsec_config_in_progress()) {
        veqsec_get_login_info(ev, &user.text, &password.text);
        if (user.text != nullptr && password.text != nullptr)
            logIn(vault(), ev, user.text, password.text);
    }
    defaultPrincipal(ev, user.text);
}

void veqsec_uninit(Environment *ev) {
    ProcessState &s = state();
    if (s.vault != nullptr)
        freeObject(static_cast<VEQObject *>(s.vault));
    s.vault = nullptr;
    if (s.vaultMutex != 0 && VEQDestroyMutexSem(s.vaultMutex) != 0) {
        VEQSEC_RAISE(ev, "INTERNAL", VEQSEC_ERRCODE_MutexUnInitError);
        return;
    }
    s.vaultMutex = 0;
}

} // extern "C"
