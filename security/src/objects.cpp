// The helpers that the security library's classes share: principals of
// the core, octet sequences and the vault mutex.
#include "objects.h"

#include "veqd.h"

#include <unistd.h>

#include <cstring>

namespace veqsec {

// The returned pointer may be the setting's own storage rather than the buffer. A failed
// gethostname gives an empty text.
const char *hostName(char *buffer, size_t size) {
    const char *setting = veqdGetenv("HOSTNAME");
    if (setting != nullptr && *setting != '\0')
        return setting;
    if (gethostname(buffer, size) != 0)
        return "";
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
    buffer[size - 1] = '\0';
    return buffer;
}

Principal *newPrincipal(Environment *ev, const char *user, const char *host) {
    // The core's principal class at the version its callers were built for.
    if (_Principal == nullptr && PrincipalNewClass(2, 2) == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return nullptr;
    }
    auto *principal = reinterpret_cast<Principal *>(_Principal->veqNew());
    if (principal == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return nullptr;
    }
    // The host is set only if setting the user succeeded. Any failure frees the half-built
    // principal and is reported as NO_MEMORY.
    Environment local{};
    if (user != nullptr)
        principal->_set_userName(&local, const_cast<char *>(user));
    if (host != nullptr && !failed(&local))
        principal->_set_hostName(&local, const_cast<char *>(host));
    if (failed(&local)) {
        veqExceptionFree(&local);
        principal->veqFree();
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return nullptr;
    }
    return principal;
}

Principal *copyPrincipal(Environment *ev, Principal *from) {
    if (from == nullptr)
        return nullptr;
    // Exceptions from the getters are dropped. A NULL name leaves the matching field of the new
    // principal unset.
    Environment local{};
    const char *user = from->_get_userName(&local);
    const char *host = from->_get_hostName(&local);
    veqExceptionFree(&local);
    return newPrincipal(ev, user, host);
}

Octets newOctets(Environment *ev, size_t size) {
    auto *buffer = static_cast<octet *>(VEQMalloc(size));
    if (buffer == nullptr) {
        VEQSEC_RAISE(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory);
        return noOctets();
    }
    // The maximum and the length are both the full size, so the sequence counts as filled.
    return Octets{size, size, buffer};
}

void freeOctets(Octets &octets) {
    VEQFree(octets._buffer);
    octets = noOctets();
}

VaultLock::VaultLock(Environment *ev) : ev_(ev) {
    // held_ is set only when the request succeeds, so the destructor releases only a mutex this
    // lock actually took.
    if (VEQRequestMutexSem(state().vaultMutex) == 0)
        held_ = true;
    else
        VEQSEC_RAISE(ev_, "INTERNAL", VEQSEC_ERRCODE_MutexLockError);
}

VaultLock::~VaultLock() {
    if (held_ && VEQReleaseMutexSem(state().vaultMutex) != 0)
        VEQSEC_RAISE(ev_, "INTERNAL", VEQSEC_ERRCODE_MutexLockError);
}

void freeObject(VEQObject *obj) {
    if (obj != nullptr && veqIsObj(obj))
        obj->veqFree();
}

void dropReference(VEQObject *obj) {
    if (obj == nullptr || !veqIsObj(obj))
        return;
    // When the proxy class is not loaded, nothing can be a proxy, so the object is freed directly.
    if (_VEQDClientProxy == nullptr || !obj->veqIsA(_VEQDClientProxy)) {
        obj->veqFree();
        return;
    }
    Environment local{};
    // A proxy's release failure is dropped along with the local environment.
    reinterpret_cast<VEQDObject *>(obj)->release(&local);
    veqExceptionFree(&local);
}

} // namespace veqsec
