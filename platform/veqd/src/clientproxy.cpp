// VEQDClientProxy in the core stand-in: a proxy counts its references and
// ends with the last; init_proxy notes that a proxy class prepared it. A
// proxy made from an IOR keeps a copy of it and the object key inside it,
// and carries every call through the communications (commcall.cpp). Proxy
// classes made for the classes that IORs name send every method of their
// target class there.
#define VEQ_SourceUnit "cltproxy"
#define VEQDClientProxy_Class_Source
#include "veqdcore.xih"

#include "commcall.h"
#include "veqd.h"
#include "veqdref.h"
#include "vequclas.h"
#include "vequexcp.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// ---- proxy classes made for the classes that IORs name ------------------------------------------------

// The metaclass that can build a class with both parents, or NULL.
VEQClass *commonMetaclass(VEQClass *first, VEQClass *second) {
    VEQClass *a = first->veqGetClass();
    VEQClass *b = second->veqGetClass();
    if (a->veqIsA(b))
        return a;
    if (b->veqIsA(a))
        return b;
    return nullptr;
}

// A class with parents VEQDClientProxy and target whose every method that
// target brings goes to veqDispatch, and so over the wire.
VEQClass *makeProxyClass(VEQClass *target) {
    VEQClass *meta = commonMetaclass(_VEQDClientProxy, target);
    auto *cls = meta != nullptr ? static_cast<VEQClass *>(meta->veqNew()) : nullptr;
    if (cls == nullptr)
        return nullptr;
    std::string name = std::string(target->veqGetName()) + "__RemoteProxy";
    VEQClass *parents[] = {_VEQDClientProxy, target};
    veqClasses sequence = {2, 2, parents};
    cls->veqInitMIClass(1, const_cast<char *>(name.c_str()), &sequence, 0, 0, 0, 0, 0);
    cls->veqClassReady();
    long total = cls->veqGetNumMethods();
    for (long n = 0; n < total; ++n) {
        veqMethodData md;
        veqMethodData own;
        std::memset(&md, 0, sizeof md);
        std::memset(&own, 0, sizeof own);
        if (!cls->veqGetNthMethodData(n, &md) || md.id == nullptr ||
            _VEQDClientProxy->veqGetMethodData(md.id, &own))
            continue;
        if (veqMethodPtr stub = cls->veqGetRdStub(md.id))
            cls->veqOverrideSMethod(md.id, stub);
    }
    return cls;
}

// The proxy class for the class that typeId names, made once; NULL when the
// id names no class of this process.
VEQClass *proxyClassFor(const char *typeId) {
    if (typeId == nullptr || *typeId == '\0')
        return nullptr;
    ScratchEnv scratch;
    char *name = veqdRepIdFromTypeId(&scratch.ev, typeId, 0);
    VEQClass *target = name != nullptr ? vequClassNamed(name, 0, 0) : nullptr;
    VEQFree(name);
    if (target == nullptr || target->veqIsA(_VEQDClientProxy) || target == _VEQObject)
        return nullptr;
    static std::mutex lock;
    static std::map<VEQClass *, VEQClass *> made;
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(target);
    if (found != made.end())
        return found->second;
    VEQClass *cls = makeProxyClass(target);
    made[target] = cls;
    return cls;
}

} // namespace

VEQ_Scope void VEQLINK proxy_veqInit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqInit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    data->references = 1;
    data->proxy_inits = 0;
    data->ior = nullptr;
    data->binding = commcall::newBinding();
    VEQDClientProxy_parent_VEQDObject_veqInit(veqSelf);
}

VEQ_Scope void VEQLINK proxy_veqUninit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqUninit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    // No call runs once the last reference is gone.
    commcall::freeBinding(static_cast<commcall::Binding *>(data->binding), static_cast<veqdIOR *>(data->ior));
    data->binding = nullptr;
    veqdFreeIOR(static_cast<veqdIOR *>(data->ior));
    data->ior = nullptr;
    VEQDClientProxy_parent_VEQDObject_veqUninit(veqSelf);
}

VEQ_Scope boolean VEQLINK proxy_veqDispatch(VEQDClientProxy *veqSelf, veqToken *retValue, veqId methodId, va_list ap)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqDispatch");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    if (data->ior == nullptr)
        return VEQDClientProxy_parent_VEQDObject_veqDispatch(veqSelf, retValue, methodId, ap);
    commcall::call(veqSelf, static_cast<commcall::Binding *>(data->binding), static_cast<veqdIOR *>(data->ior),
                   retValue, methodId, ap);
    return TRUE;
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

VEQ_Scope VEQObject *VEQLINK proxy_get_memory_manager(VEQDClientProxy *veqSelf, Environment *)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "get_memory_manager");
    return VEQD_MMObject;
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
    VEQClass *cls = proxyClassFor(ior->type_id);
    auto *proxy = static_cast<VEQDClientProxy *>((cls != nullptr ? cls : _VEQDClientProxy)->veqNew());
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
