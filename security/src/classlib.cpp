// veqsec as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates the security classes in
// this order (a class's parents first, wherever they live).
#include "cosauthn.xh"
#include "veqauthn.xh"
#include "veqsecsv.xh"

namespace {

using ClassCreation = void (*)();

// Entries run from top to bottom, so a class must stay below every class it derives from. Each
// lambda captures nothing and so converts to the plain function pointer ClassCreation.
const ClassCreation kClasses[] = {
    [] { CosSecurityAuthn_PrincipalNewClass(CosSecurityAuthn_Principal_MajorVersion,
                                            CosSecurityAuthn_Principal_MinorVersion); },
    [] { CosSecurityAuthn_VaultNewClass(CosSecurityAuthn_Vault_MajorVersion, CosSecurityAuthn_Vault_MinorVersion); },
    [] {
        VEQSecurityAuthn_VEQ_PersonaNewClass(VEQSecurityAuthn_VEQ_Persona_MajorVersion,
                                             VEQSecurityAuthn_VEQ_Persona_MinorVersion);
    },
    [] {
        VEQSecurityAuthn_VEQ_SharedContextNewClass(VEQSecurityAuthn_VEQ_SharedContext_MajorVersion,
                                                   VEQSecurityAuthn_VEQ_SharedContext_MinorVersion);
    },
    [] {
        VEQSecurityAuthn_VEQ_VaultNewClass(VEQSecurityAuthn_VEQ_Vault_MajorVersion,
                                           VEQSecurityAuthn_VEQ_Vault_MinorVersion);
    },
    [] { VEQSecurityAuthn_VEQ_KDCNewClass(VEQSecurityAuthn_VEQ_KDC_MajorVersion, VEQSecurityAuthn_VEQ_KDC_MinorVersion); },
    [] {
        VEQSecurityAuthn_VEQ_KDC__ProxyNewClass(VEQSecurityAuthn_VEQ_KDC__Proxy_MajorVersion,
                                                VEQSecurityAuthn_VEQ_KDC__Proxy_MinorVersion);
    },
    [] { veqSecurityServerNewClass(veqSecurityServer_MajorVersion, veqSecurityServer_MinorVersion); },
    [] {
        veqSecurityServer__ProxyNewClass(veqSecurityServer__Proxy_MajorVersion,
                                         veqSecurityServer__Proxy_MinorVersion);
    },
};

// Given to the kernel at registration; each call creates every class once, in array order.
void VEQLINK createClasses() {
    for (ClassCreation create : kClasses)
        create();
}

// As a constructor function, this runs when the shared object is loaded, before dlopen returns (or
// before main, for a library linked in), so registration precedes any use of the library.
__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

// Runs at unload or at process exit, so that the registration does not outlive the unmapped
// createClasses it points to.
__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
