// veqos as a class library: loading it registers it with the kernel, which
// creates its classes.
#include "veqos.xh"

namespace {

void VEQLINK createClasses() {
    veqOS_ServiceBaseNewClass(veqOS_ServiceBase_MajorVersion, veqOS_ServiceBase_MinorVersion);
    veqOS_ServerNewClass(veqOS_Server_MajorVersion, veqOS_Server_MinorVersion);
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
