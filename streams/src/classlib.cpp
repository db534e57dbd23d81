// veqestrm as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates the stream classes in
// this order (a class's parents first, wherever they live).
#include "cosstrm.xh"
#include "veqestrm.h"
#include "veqstrm.xh"

// The sockets library's product version, under the names it has there.
extern "C" {
const int32_t productVersionMaj = VEQS_VERSION_MAJ;
const int32_t productVersionMin = VEQS_VERSION_MIN;
const int32_t productVersionFix = VEQS_VERSION_FIX;
}

namespace {

using ClassCreation = void (*)();

const ClassCreation kClasses[] = {
    [] { veqStream_StreamIONewClass(veqStream_StreamIO_MajorVersion, veqStream_StreamIO_MinorVersion); },
    [] {
        veqStream_MemoryStreamIONewClass(veqStream_MemoryStreamIO_MajorVersion,
                                         veqStream_MemoryStreamIO_MinorVersion);
    },
    [] { veqStream_StreamableNewClass(veqStream_Streamable_MajorVersion, veqStream_Streamable_MinorVersion); },
    [] {
        CosLifeCycle_FactoryFinderNewClass(CosLifeCycle_FactoryFinder_MajorVersion,
                                           CosLifeCycle_FactoryFinder_MinorVersion);
    },
    [] { CosStream_StreamIONewClass(CosStream_StreamIO_MajorVersion, CosStream_StreamIO_MinorVersion); },
    [] { CosStream_StreamableNewClass(CosStream_Streamable_MajorVersion, CosStream_Streamable_MinorVersion); },
    [] {
        CosStream_StreamableFactoryNewClass(CosStream_StreamableFactory_MajorVersion,
                                            CosStream_StreamableFactory_MinorVersion);
    },
};

void VEQLINK createClasses() {
    for (ClassCreation create : kClasses)
        create();
}

__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
