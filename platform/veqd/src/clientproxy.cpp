// VEQDClientProxy in the core stand-in: a proxy counts its references and
// ends with the last; init_proxy notes that a proxy class prepared it.
#define VEQ_SourceUnit "cltproxy"
#define VEQDClientProxy_Class_Source
#include "veqdcore.xih"

#include "veqd.h"

VEQ_Scope void VEQLINK proxy_veqInit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqInit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    data->references = 1;
    data->proxy_inits = 0;
}

VEQ_Scope void VEQLINK proxy_release(VEQDClientProxy *veqSelf, Environment *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "release");
    if (__atomic_sub_fetch(&VEQDClientProxyGetData(veqSelf)->references, 1, __ATOMIC_ACQ_REL) == 0)
        veqSelf->veqFree();
}

VEQ_Scope void VEQLINK proxy_init_proxy(VEQDClientProxy *veqSelf, Environment *, VEQDClientProxy_ProxyInit *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "init_proxy");
    ++VEQDClientProxyGetData(veqSelf)->proxy_inits;
}

extern "C" veqObjectRef veqdDuplicate(veqObjectRef obj) {
    if (obj == nullptr || _VEQDClientProxy == nullptr || !obj->veqIsA(_VEQDClientProxy))
        return obj;
    __atomic_add_fetch(&VEQDClientProxyGetData(reinterpret_cast<VEQDClientProxy *>(obj))->references, 1,
                       __ATOMIC_ACQ_REL);
    return obj;
}
