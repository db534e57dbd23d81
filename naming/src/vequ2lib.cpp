// vequ2 as a class library: loading it registers it with the kernel, whose
// call of the initialisation routine creates TypecodeDataManipulator.
#include "vequ2.xih"

namespace {

void VEQLINK createClasses() {
    TypecodeDataManipulatorNewClass(TypecodeDataManipulator_MajorVersion, TypecodeDataManipulator_MinorVersion);
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
