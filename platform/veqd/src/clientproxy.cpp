// VEQDClientProxy in the core stand-in: a proxy counts its references and
// ends with the last; init_proxy notes that a proxy class prepared it. A
// proxy made from an IOR keeps a copy of it and the object key inside it.
#define VEQ_SourceUnit "cltproxy"
#define VEQDClientProxy_Class_Source
#include "veqdcore.xih"

#include "veqd.h"
#include "veqdref.h"

#include <string>

VEQ_Scope void VEQLINK proxy_veqInit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqInit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    data->references = 1;
    data->proxy_inits = 0;
    data->ior = nullptr;
    VEQDClientProxy_parent_VEQDObject_veqInit(veqSelf);
}

VEQ_Scope void VEQLINK proxy_veqUninit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqUninit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    veqdFreeIOR(static_cast<veqdIOR *>(data->ior));
    data->ior = nullptr;
    VEQDClientProxy_parent_VEQDObject_veqUninit(veqSelf);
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

VEQ_Scope boolean VEQLINK proxy_is_nil(VEQDClientProxy *veqSelf, Environment *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "is_nil");
    auto *ior = static_cast<veqdIOR *>(VEQDClientProxyGetData(veqSelf)->ior);
    return ior != nullptr && veqdref::emptyIOR(ior) ? TRUE : FALSE;
}

VEQ_Scope boolean VEQLINK proxy_is_proxy(VEQDClientProxy *veqSelf, Environment *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "is_proxy");
    return TRUE;
}

VEQ_Scope string VEQLINK proxy_repository_id(VEQDClientProxy *veqSelf, Environment *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "repository_id");
    auto *ior = static_cast<veqdIOR *>(VEQDClientProxyGetData(veqSelf)->ior);
    return ior != nullptr ? ior->type_id : nullptr;
}

extern "C" veqObjectRef veqdDuplicate(veqObjectRef obj) {
    if (obj == nullptr || _VEQDClientProxy == nullptr || !obj->veqIsA(_VEQDClientProxy))
        return obj;
    __atomic_add_fetch(&VEQDClientProxyGetData(reinterpret_cast<VEQDClientProxy *>(obj))->references, 1,
                       __ATOMIC_ACQ_REL);
    return obj;
}

namespace veqdref {

veqObjectRef proxyOf(Environment *ev, const veqdIOR *ior) {
    if (_VEQDClientProxy == nullptr)
        VEQDClientProxyNewClass(VEQDClientProxy_MajorVersion, VEQDClientProxy_MinorVersion);
    auto *proxy = new VEQDClientProxy;
    veqdIOR *copy = proxy != nullptr ? copyIOR(ior) : nullptr;
    if (copy == nullptr) {
        if (proxy != nullptr)
            proxy->veqFree();
        veqSetException(ev, SYSTEM_EXCEPTION, "::StExcep::NO_MEMORY", nullptr);
        return nullptr;
    }
    VEQDClientProxyGetData(proxy)->ior = copy;
    std::string key;
    if (keyOf(copy, key)) {
        _IDL_SEQUENCE_octet octets{key.size(), key.size(), reinterpret_cast<octet *>(key.data())};
        proxy->set_object_key(ev, &octets);
    }
    return proxy;
}

} // namespace veqdref
