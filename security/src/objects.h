// Private to the security library's classes and entry points, which see
// the objects through the C++ bindings: the process's vault, principals of
// the core, octet sequences, the vault mutex and the raising of failures.
#ifndef VEQSEC_OBJECTS_H
#define VEQSEC_OBJECTS_H

#include "veqauthn.xh"
#include "veqdcore.xh"

#include "security.h"
#include "vequexcp.h"

#include <cstddef>
#include <cstdint>

// Raises the standard exception name with minor code minor, completion NO,
// logged with the caller's source position.
#define VEQSEC_RAISE(ev, name, minor) \
    veqsec_set_stexcept((ev), (name), (minor), VEQSEC_COMPLETED_NO, VEQSEC_HERE)

namespace veqsec {

using Vault = VEQSecurityAuthn_VEQ_Vault;
using Persona = VEQSecurityAuthn_VEQ_Persona;
using SharedContext = VEQSecurityAuthn_VEQ_SharedContext;
using Kdc = VEQSecurityAuthn_VEQ_KDC;
using Octets = _IDL_SEQUENCE_octet;

// Roles of get_session_token and kinds of get_vault_principal.
constexpr long kClientRole = 2;
constexpr long kServerRole = 3;
constexpr long kPersonaKind = 1;
constexpr long kContextKind = 2;

// The process's vault, NULL outside veqdSECInit and veqsec_uninit.
inline Vault *vault() { return static_cast<Vault *>(state().vault); }

// The host name a new principal gets: the setting HOSTNAME, else the
// machine's own name.
const char *hostName(char *buffer, size_t size);

// A new principal of the core with copies of the texts (NULL leaves one
// unset); NULL with NO_MEMORY raised when it cannot be made.
Principal *newPrincipal(Environment *ev, const char *user, const char *host);
// A new principal with from's user and host names.
Principal *copyPrincipal(Environment *ev, Principal *from);

// An empty sequence, and one of size bytes from VEQMalloc (NO_MEMORY
// raised and an empty one answered when there is no room).
inline Octets noOctets() { return Octets{0, 0, nullptr}; }
Octets newOctets(Environment *ev, size_t size);
// Frees the buffer and empties the sequence.
void freeOctets(Octets &octets);

// Holds the vault mutex for a scope; a failed request or release raises
// INTERNAL with VEQSEC_ERRCODE_MutexLockError and the caller goes on.
class VaultLock {
  public:
    explicit VaultLock(Environment *ev);
    ~VaultLock();
    VaultLock(const VaultLock &) = delete;
    VaultLock &operator=(const VaultLock &) = delete;

  private:
    Environment *ev_;
    bool held_ = false;
};

// Frees obj when it is an object (NULL and a freed object are skipped).
void freeObject(VEQObject *obj);

// Gives up a reference to obj: a proxy is released through the core, any
// other object freed.
void dropReference(VEQObject *obj);

// A user exception without a value.
inline void raiseUser(Environment *ev, const char *id) { veqSetException(ev, USER_EXCEPTION, id, nullptr); }

} // namespace veqsec

#endif
