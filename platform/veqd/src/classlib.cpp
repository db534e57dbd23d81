// veqd as a class library: loading it registers it with the kernel, which
// creates its class.
#include "veqdobj.xh"

namespace {

void VEQLINK createClasses() {
    VEQDObjectNewClass(VEQDObject_MajorVersion, VEQDObject_MinorVersion);
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
