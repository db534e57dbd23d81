// The core stand-in's memory managers: they take no storage chain, so
// what a remote call recorded for the caller stays with its owner; a test
// that needs managers that take chains sets the hook.
#define VEQ_SourceUnit "memmgr"
#define veqdMemoryMgr_Class_Source
#include "veqdcore.xih"

#include "veqd.h"

extern "C" {
boolean (*veqdMemoryMgrAcceptHook)(veqObjectRef manager, void *chain) = nullptr;
}

VEQ_Scope boolean VEQLINK mm_accept_storage(veqdMemoryMgr *veqSelf, Environment *, void *chain)
{
    veqdMemoryMgrMethodDebug("veqdMemoryMgr", "accept_storage");
    boolean (*hook)(veqObjectRef, void *) = veqdMemoryMgrAcceptHook;
    return hook != nullptr ? hook(veqSelf, chain) : FALSE;
}
