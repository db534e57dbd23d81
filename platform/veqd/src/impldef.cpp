// The core's ImplementationDef in the stand-in: the id, flags and server
// class of a server implementation.
#define VEQ_SourceUnit "impldef"
#define ImplementationDef_Class_Source
#include "veqdcore.xih"

#include "veqdcopy.h"

VEQ_Scope void VEQLINK impldef_veqUninit(ImplementationDef *veqSelf)
{
    ImplementationDefMethodDebug("ImplementationDef", "veqUninit");
    ImplementationDefData *data = ImplementationDefGetData(veqSelf);
    veqdcopy::replace(&data->impl_id, nullptr);
    veqdcopy::replace(&data->impl_server_class, nullptr);
    veqdcopy::replace(&data->protocols, nullptr);
}

VEQ_Scope void VEQLINK impldef__set_impl_id(ImplementationDef *veqSelf, Environment *ev, string impl_id)
{
    ImplementationDefMethodDebug("ImplementationDef", "_set_impl_id");
    veqdcopy::set(ev, &ImplementationDefGetData(veqSelf)->impl_id, impl_id);
}

VEQ_Scope void VEQLINK impldef__set_impl_server_class(ImplementationDef *veqSelf, Environment *ev,
                                                      string impl_server_class)
{
    ImplementationDefMethodDebug("ImplementationDef", "_set_impl_server_class");
    veqdcopy::set(ev, &ImplementationDefGetData(veqSelf)->impl_server_class, impl_server_class);
}

VEQ_Scope void VEQLINK impldef__set_protocols(ImplementationDef *veqSelf, Environment *ev, string protocols)
{
    ImplementationDefMethodDebug("ImplementationDef", "_set_protocols");
    veqdcopy::set(ev, &ImplementationDefGetData(veqSelf)->protocols, protocols);
}
