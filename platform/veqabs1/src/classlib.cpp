// veqabs1 as a class library: loading it registers it with the kernel,
// which creates its class.
#include "cosobjid.xh"

namespace {

void VEQLINK createClasses() {
    CosObjectIdentity_IdentifiableObjectNewClass(CosObjectIdentity_IdentifiableObject_MajorVersion,
                                                 CosObjectIdentity_IdentifiableObject_MinorVersion);
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
