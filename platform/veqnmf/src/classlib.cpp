// veqnmf as a class library: loading it registers it with the kernel, which
// creates its classes, and offers its naming context as the initial
// reference "NameService".
#include "veqnmf.xh"

#include "veqd.h"

namespace {

void VEQLINK createClasses() {
    veqNaming_NamingContextNewClass(veqNaming_NamingContext_MajorVersion, veqNaming_NamingContext_MinorVersion);
    FileXNaming_FileENCNewClass(FileXNaming_FileENC_MajorVersion, FileXNaming_FileENC_MinorVersion);
}

VEQObject *VEQLINK makeContext(Environment *) { return new veqNaming_NamingContext; }

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
    veqdSetInitialReference("NameService", makeContext);
}

__attribute__((destructor)) void withdraw() {
    veqdSetInitialReference("NameService", nullptr);
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
