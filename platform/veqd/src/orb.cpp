// The ORB of the core stand-in, with the makers of its initial references;
// the server class, which adds nothing to the object services' one; and
// the process's ORB, server and implementation objects.
#define VEQ_SourceUnit "orb"
#define VEQDORB_Class_Source
#define VEQDServer_Class_Source
#include "veqdcore.xih"

#include "veqd.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

extern "C" {
veqObjectRef VEQD_ORBObject = nullptr;
veqObjectRef VEQD_ServerObject = nullptr;
veqObjectRef VEQD_ImplDefObject = nullptr;
}

namespace {

std::mutex gMutex;

std::map<std::string, veqdReferenceMaker *> &makers() {
    static auto *table = new std::map<std::string, veqdReferenceMaker *>;
    return *table;
}

} // namespace

VEQ_Scope VEQObject *VEQLINK orb_resolve_initial_references(VEQDORB *, Environment *ev, string name)
{
    VEQDORBMethodDebug("VEQDORB", "resolve_initial_references");
    if (name == nullptr)
        return nullptr;
    veqdReferenceMaker *make = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto at = makers().find(name);
        if (at != makers().end())
            make = at->second;
    }
    return make != nullptr ? make(ev) : nullptr;
}

extern "C" {

int veqdSetInitialReference(const char *name, veqdReferenceMaker *make) {
    if (name == nullptr)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(gMutex);
        makers()[name] = make;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void VEQD_Init(Environment *) {
    if (VEQD_ORBObject == nullptr)
        VEQD_ORBObject = new VEQDORB;
    if (VEQD_ServerObject == nullptr)
        VEQD_ServerObject = new VEQDServer;
}

void VEQD_Uninit(Environment *) {
    for (veqObjectRef *object : {&VEQD_ORBObject, &VEQD_ServerObject, &veqdGetAnchorBlock()->principal}) {
        if (*object != nullptr)
            (*object)->veqFree();
        *object = nullptr;
    }
}

} // extern "C"
