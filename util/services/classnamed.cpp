// Classes by name, through the process's class manager.
#include "veq.xh"
#include "veqcm.xh"

#include "vequclas.h"

// Looks up a class in the process's class manager by turning name into an identifier and passing
// the version numbers on; NULL for a NULL name, no manager, or no identifier.
extern "C" veqClassRef vequClassNamed(const char *name, long majorVersion, long minorVersion) {
    auto *manager = static_cast<VEQClassMgr *>(VEQClassMgrObject);
    if (name == nullptr || manager == nullptr)
        return nullptr;
    veqId id = veqIdFromString(name);
    VEQClass *cls = id != nullptr ? manager->veqFindClass(id, majorVersion, minorVersion) : nullptr;
    VEQFree(id);
    return cls;
}
