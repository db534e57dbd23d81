// veqir as a class library: loading it registers it with the kernel, whose
// call of the initialisation routine creates the library's classes in the
// order of its class table.
#include "irdefs.h"

namespace {

void VEQLINK createClasses() { irCreateClasses(); }

__attribute__((constructor)) void announce() { veqRegisterClassLibrary(VEQIR_FILE_NAME, createClasses); }

__attribute__((destructor)) void withdraw() { veqUnregisterClassLibrary(VEQIR_FILE_NAME); }

} // namespace
