// The authentication interfaces' own classes: a principal's name, and the
// vault interface, whose operations the vault classes provide.
#define VEQ_SourceUnit "cosauthn"
#define CosSecurityAuthn_Principal_Class_Source
#define CosSecurityAuthn_Vault_Class_Source
#include "cosauthn.xih"

#include "security.h"

namespace {

// Each vault operation that this class only declares reports NO_IMPLEMENT with completion NO; the
// dummy value that the caller also receives carries no meaning.
void notHere(Environment *ev) {
    veqsec_set_stexcept(ev, "NO_IMPLEMENT", VEQSEC_ERRCODE_NotImplemented, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
}

} // namespace

// Frees the owned name copy. Nulling the field keeps a later uninit or set from freeing it again.
VEQ_Scope void VEQLINK CosSecurityAuthn_PrincipalveqUninit(CosSecurityAuthn_Principal *veqSelf)
{
    CosSecurityAuthn_PrincipalMethodDebug("CosSecurityAuthn_Principal", "veqUninit");
    CosSecurityAuthn_PrincipalData *data = CosSecurityAuthn_PrincipalGetData(veqSelf);
    VEQFree(data->principal_name);
    data->principal_name = nullptr;
}

VEQ_Scope void VEQLINK CosSecurityAuthn_Principal_set_principal_name(CosSecurityAuthn_Principal *veqSelf,
                                                                     Environment *ev, string principal_name)
{
    CosSecurityAuthn_PrincipalMethodDebug("CosSecurityAuthn_Principal", "_set_principal_name");
    // copyText answers null both for a null name and when out of memory; only the second case is
    // an error, and a null name simply clears the field.
    char *copy = veqsec::copyText(principal_name);
    if (copy == nullptr && principal_name != nullptr) {
        veqsec_set_stexcept(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
        return;
    }
    // The old name is freed only after the copy has succeeded, so a failed set leaves the previous
    // name in place.
    CosSecurityAuthn_PrincipalData *data = CosSecurityAuthn_PrincipalGetData(veqSelf);
    VEQFree(data->principal_name);
    data->principal_name = copy;
}

// Answers 0 as its persona number, along with the exception.
VEQ_Scope long VEQLINK CosSecurityAuthn_Vaultinstantiate_persona(CosSecurityAuthn_Vault *, Environment *ev, string,
                                                                 any *)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "instantiate_persona");
    notHere(ev);
    return 0;
}

// Raises only; no persona is touched.
VEQ_Scope void VEQLINK CosSecurityAuthn_Vaultdelete_persona(CosSecurityAuthn_Vault *, Environment *ev, long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "delete_persona");
    notHere(ev);
}

// Raises only; the active persona is left unchanged.
VEQ_Scope void VEQLINK CosSecurityAuthn_Vaultactivate_persona(CosSecurityAuthn_Vault *, Environment *ev, long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "activate_persona");
    notHere(ev);
}

// Answers 0 as the session word; the octets are not written.
VEQ_Scope unsigned long VEQLINK CosSecurityAuthn_Vaultinit_shared_context(CosSecurityAuthn_Vault *, Environment *ev,
                                                                          long, string, _IDL_SEQUENCE_octet *)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "init_shared_context");
    notHere(ev);
    return 0;
}

VEQ_Scope _IDL_SEQUENCE_octet VEQLINK CosSecurityAuthn_Vaultget_shared_context_token(CosSecurityAuthn_Vault *,
                                                                                     Environment *ev, unsigned long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "get_shared_context_token");
    notHere(ev);
    // An empty sequence whose buffer is null, so a caller that frees it has nothing to release.
    return _IDL_SEQUENCE_octet{0, 0, nullptr};
}

// Answers 0 as the accepted session word; the received octets are not read.
VEQ_Scope unsigned long VEQLINK CosSecurityAuthn_Vaultaccept_shared_context(CosSecurityAuthn_Vault *,
                                                                            Environment *ev, unsigned long,
                                                                            _IDL_SEQUENCE_octet *)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "accept_shared_context");
    notHere(ev);
    return 0;
}

// Nothing to refresh: a persona stays as it was made.
VEQ_Scope void VEQLINK CosSecurityAuthn_Vaultrefresh_persona(CosSecurityAuthn_Vault *, Environment *, long)
{
    // Unlike its sibling operations this raises nothing, so callers see success.
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "refresh_persona");
}

// Also answers FALSE, so a caller that ignores ev still treats the context as not valid.
VEQ_Scope boolean VEQLINK CosSecurityAuthn_Vaultis_shared_context_valid(CosSecurityAuthn_Vault *, Environment *ev,
                                                                        unsigned long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "is_shared_context_valid");
    notHere(ev);
    return FALSE;
}

// Raises only; the context is not changed.
VEQ_Scope void VEQLINK CosSecurityAuthn_Vaultrefresh_shared_context(CosSecurityAuthn_Vault *, Environment *ev,
                                                                    unsigned long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "refresh_shared_context");
    notHere(ev);
}

// Raises only; the context stays in place.
VEQ_Scope void VEQLINK CosSecurityAuthn_Vaultdelete_shared_context(CosSecurityAuthn_Vault *, Environment *ev,
                                                                   unsigned long)
{
    CosSecurityAuthn_VaultMethodDebug("CosSecurityAuthn_Vault", "delete_shared_context");
    notHere(ev);
}
