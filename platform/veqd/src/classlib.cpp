// veqd as a class library: loading it registers it with the kernel, which
// creates its classes.
#include "veqdcore.xh"
#include "veqdimpl.xh"
#include "veqdobj.xh"

namespace {

// Called by the kernel, not at load time, through the pointer that announce registers; it makes
// the twelve classes of this library one after another, each at the major and minor version its
// binding declares.
void VEQLINK createClasses() {
    VEQDObjectNewClass(VEQDObject_MajorVersion, VEQDObject_MinorVersion);
    PrincipalNewClass(Principal_MajorVersion, Principal_MinorVersion);
    ImplementationDefNewClass(ImplementationDef_MajorVersion, ImplementationDef_MinorVersion);
    VEQDORBNewClass(VEQDORB_MajorVersion, VEQDORB_MinorVersion);
    VEQDServerNewClass(VEQDServer_MajorVersion, VEQDServer_MinorVersion);
    VEQDObjectMgrNewClass(VEQDObjectMgr_MajorVersion, VEQDObjectMgr_MinorVersion);
    ImplRepositoryNewClass(ImplRepository_MajorVersion, ImplRepository_MinorVersion);
    VEQDCSRegistrarNewClass(VEQDCSRegistrar_MajorVersion, VEQDCSRegistrar_MinorVersion);
    VEQDClientProxyNewClass(VEQDClientProxy_MajorVersion, VEQDClientProxy_MinorVersion);
    veqdMemoryMgrNewClass(veqdMemoryMgr_MajorVersion, veqdMemoryMgr_MinorVersion);
    NVListNewClass(NVList_MajorVersion, NVList_MinorVersion);
    VEQDContextNewClass(VEQDContext_MajorVersion, VEQDContext_MinorVersion);
}

// The constructor attribute runs this as the shared object loads, before any code of the library
// is called, handing the kernel createClasses under this library's file name.
__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

// Runs as the library unloads or the process ends, withdrawing the registration under the same
// file name that announce used.
__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
