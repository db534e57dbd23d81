// VEQ_Persona: a user the process has logged in, with the principal made
// for it and a copy of the password, which is cleared before it is freed.
#define VEQ_SourceUnit "persona"
#define VEQSecurityAuthn_VEQ_Persona_Class_Source
#include "veqauthn.xih"

#include "crypto.h"
#include "objects.h"

#include <cstring>

namespace {

// Clears the text's bytes up to its NUL and then frees it. It always leaves the caller's pointer
// null, so a second call, or a call on a persona that never had a password, does nothing.
void forgetPassword(char *&password) {
    if (password != nullptr) {
        veqsec::crypto::forget(password, std::strlen(password));
        VEQFree(password);
    }
    password = nullptr;
}

} // namespace

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_PersonaveqInit(VEQSecurityAuthn_VEQ_Persona *veqSelf)
{
    VEQSecurityAuthn_VEQ_PersonaMethodDebug("VEQSecurityAuthn_VEQ_Persona", "veqInit");
    VEQSecurityAuthn_VEQ_PersonaData *data = VEQSecurityAuthn_VEQ_PersonaGetData(veqSelf);
    // These start as zero and null so that uninit and _set_uinfo can run on a persona that was
    // never given a principal or password.
    data->persona_id = 0;
    data->persona_principal = nullptr;
    data->delegate_info = nullptr;
    data->uinfo = nullptr;
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_PersonaveqUninit(VEQSecurityAuthn_VEQ_Persona *veqSelf)
{
    VEQSecurityAuthn_VEQ_PersonaMethodDebug("VEQSecurityAuthn_VEQ_Persona", "veqUninit");
    VEQSecurityAuthn_VEQ_PersonaData *data = VEQSecurityAuthn_VEQ_PersonaGetData(veqSelf);
    veqsec::freeObject(data->persona_principal);
    data->persona_principal = nullptr;
    // The password is cleared before its memory is freed.
    forgetPassword(data->uinfo);
}

VEQ_Scope void VEQLINK VEQSecurityAuthn_VEQ_Persona_set_uinfo(VEQSecurityAuthn_VEQ_Persona *veqSelf, Environment *ev,
                                                              string uinfo)
{
    VEQSecurityAuthn_VEQ_PersonaMethodDebug("VEQSecurityAuthn_VEQ_Persona", "_set_uinfo");
    // copyText gives NULL for a NULL argument. So a NULL uinfo just removes the stored password,
    // and NULL with a non-NULL uinfo can only mean memory ran out.
    char *copy = veqsec::copyText(uinfo);
    if (copy == nullptr && uinfo != nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return;
    }
    VEQSecurityAuthn_VEQ_PersonaData *data = VEQSecurityAuthn_VEQ_PersonaGetData(veqSelf);
    // This runs only after the copy succeeded, so a failed set keeps the old password.
    forgetPassword(data->uinfo);
    data->uinfo = copy;
}
