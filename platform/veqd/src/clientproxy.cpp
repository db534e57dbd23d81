// VEQDClientProxy in the core stand-in: a proxy counts its references and
// ends with the last; init_proxy notes that a proxy class prepared it. A
// proxy made from an IOR keeps a copy of it and the object key inside it,
// and carries every call through the communications: it binds a call
// stream at its first call, keeps it (with the profile it was bound to)
// until its last reference goes or the stream breaks, and runs each call on
// a remote-call object of that stream.
//
// The communications library is built on this one, so the core reaches its
// classes and the one function it needs by name, once they are loaded.
#define VEQ_SourceUnit "cltproxy"
#define VEQDClientProxy_Class_Source
#include "veqdcore.xih"

#include "veqd.h"
#include "implstore.h"
#include "minors.h"
#include "veqdref.h"
#include "vequclas.h"
#include "vequexcp.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr const char *kForwarded = "::VEQDMarshal::RemoteCall::FORWARDED";

// ---- the communications' methods, by token -----------------------------------------------------

using GetStreamProc = VEQObject *(VEQLINK *)(VEQObject *, Environment *, void *, void *, void *);
using FreeObjectProc = void(VEQLINK *)(VEQObject *, Environment *, VEQObject **);
using GetCallProc = VEQObject *(VEQLINK *)(VEQObject *, Environment *, void *);
using InvokeProc = void(VEQLINK *)(VEQObject *, Environment *, VEQObject *);
using GetObjectProc = VEQObject *(VEQLINK *)(VEQObject *, Environment *);
using PointerProc = void(VEQLINK *)(VEQObject *, Environment *, void *);
using SetParamsProc = void(VEQLINK *)(VEQObject *, Environment *, VEQObject *, veqId, void *, void *, unsigned long);
using FlagProc = boolean(VEQLINK *)(VEQObject *, Environment *);
using ClientEnvProc = Environment *(*)(Environment *, VEQObject *, veqId, va_list *);

struct Comm {
    VEQObject *manager = nullptr;
    veqMToken getCallStream = nullptr;
    veqMToken freeCallStream = nullptr;
    veqMToken freeProfiles = nullptr;
    veqMToken getCallObject = nullptr;
    veqMToken invokeCall = nullptr;
    veqMToken freeCallObject = nullptr;
    veqMToken getCallFactory = nullptr;
    veqMToken freeProfile = nullptr;
    veqMToken setParams = nullptr;
    veqMToken isBroken = nullptr;
    VEQClass *streamRI = nullptr;
    ClientEnvProc clientEnv = nullptr;
};

veqMToken tokenOf(VEQClass *cls, const char *method) {
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    veqId id = veqIdFromString(method);
    bool found = cls != nullptr && id != nullptr && cls->veqGetMethodData(id, &md);
    VEQFree(id);
    return found ? md.mToken : nullptr;
}

// The communications as far as a proxy needs them, or NULL while they are
// not loaded (asked again at the next call).
const Comm *comm(Environment *ev) {
    static std::mutex lock;
    static Comm found;
    static bool ready = false;
    std::lock_guard<std::mutex> guard(lock);
    if (ready)
        return &found;
    if (VEQD_ORBObject == nullptr)
        return nullptr;
    Comm c;
    c.manager = static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(ev);
    VEQClass *mgr = vequClassNamed("VEQDCallStrm::CallStreamMgr", 0, 0);
    VEQClass *stream = vequClassNamed("VEQDCallStrm::CallStream", 0, 0);
    VEQClass *factory = vequClassNamed("VEQDCallStrm::CallStreamFactory", 0, 0);
    VEQClass *call = vequClassNamed("VEQDMarshal::RemoteCall", 0, 0);
    c.streamRI = vequClassNamed("VEQDCallStrmRI::CallStreamRI", 0, 0);
    c.getCallStream = tokenOf(mgr, "get_call_stream");
    c.freeCallStream = tokenOf(mgr, "free_call_stream");
    c.freeProfiles = tokenOf(mgr, "free_profiles");
    c.getCallObject = tokenOf(stream, "get_call_object");
    c.invokeCall = tokenOf(stream, "invoke_call");
    c.freeCallObject = tokenOf(stream, "free_call_object");
    c.getCallFactory = tokenOf(stream, "get_call_factory");
    c.freeProfile = tokenOf(factory, "free_profile");
    c.setParams = tokenOf(call, "set_params");
    c.isBroken = tokenOf(c.streamRI, "_get_is_broken");
    c.clientEnv = reinterpret_cast<ClientEnvProc>(dlsym(RTLD_DEFAULT, "veqdGetClientEnv"));
    if (c.manager == nullptr || c.getCallStream == nullptr || c.freeCallStream == nullptr ||
        c.freeProfiles == nullptr || c.getCallObject == nullptr || c.invokeCall == nullptr ||
        c.freeCallObject == nullptr || c.getCallFactory == nullptr || c.freeProfile == nullptr ||
        c.setParams == nullptr || c.clientEnv == nullptr)
        return nullptr;
    found = c;
    ready = true;
    return &found;
}

template <typename Proc>
Proc procOf(VEQObject *obj, veqMToken token) {
    return reinterpret_cast<Proc>(veqResolve(obj, token));
}

// ---- the binding of a proxy -------------------------------------------------------------------------

// A bound stream, shared by the calls that run on it. One that broke is
// retired: the proxy binds anew, and the last call on it frees it.
struct Bound {
    VEQObject *stream = nullptr;
    veqdTaggedProfile profile{};
    long users = 0;
    bool retired = false;
};

struct Binding {
    std::mutex lock;
    Bound *current = nullptr;
    // Whether the target's server is registered as secure: -1 until known.
    std::atomic<int> secure{-1};
};

// A service context as the communications read it; a call that carries
// one with this id travels on a connection that authenticates its caller.
struct ServiceContext {
    unsigned long context_id;
    _IDL_SEQUENCE_octet context_data;
    unsigned long reserved;
};
struct ServiceContextList {
    unsigned long _maximum;
    unsigned long _length;
    ServiceContext *_buffer;
};
constexpr unsigned long kAuthenticatedContext = 0x4B525501ul;

// Whether the server that the proxy's object key names is registered with
// the flag that makes its clients authenticate.
bool secureTarget(VEQDClientProxy *self) {
    Environment scratch{};
    _IDL_SEQUENCE_octet key = self->get_object_key(&scratch);
    char *id = veqdExtractUUID(&scratch, &key);
    uint32_t flags = 0;
    bool secure = id != nullptr && veqdimpl::registeredFlags(id, flags) && (flags & VEQD_IMPL_SECURE) != 0;
    VEQFree(id);
    veqExceptionFree(&scratch);
    return secure;
}

void freeBound(const Comm *c, Bound *b) {
    Environment scratch{};
    VEQObject *factory = procOf<GetObjectProc>(b->stream, c->getCallFactory)(b->stream, &scratch);
    if (factory != nullptr && !failed(&scratch))
        procOf<PointerProc>(factory, c->freeProfile)(factory, &scratch, &b->profile);
    if (factory == nullptr || failed(&scratch)) {
        veqExceptionFree(&scratch);
        VEQFree(b->profile.profile_data._buffer);
    }
    procOf<FreeObjectProc>(c->manager, c->freeCallStream)(c->manager, &scratch, &b->stream);
    veqExceptionFree(&scratch);
    delete b;
}

bool broken(const Comm *c, VEQObject *stream) {
    if (c->isBroken == nullptr || c->streamRI == nullptr || !stream->veqIsA(c->streamRI))
        return false;
    Environment scratch{};
    boolean answer = procOf<FlagProc>(stream, c->isBroken)(stream, &scratch);
    veqExceptionFree(&scratch);
    return answer != FALSE;
}

// The proxy's stream for one more call: the one it is bound to unless that
// broke, else a new one bound to profiles. NULL with the error in ev.
Bound *acquire(const Comm *c, VEQDClientProxy *self, Binding *binding, const veqdTaggedProfileList *profiles,
               Environment *ev) {
    {
        std::lock_guard<std::mutex> guard(binding->lock);
        Bound *b = binding->current;
        if (b != nullptr && !broken(c, b->stream)) {
            ++b->users;
            return b;
        }
        if (b != nullptr) {
            binding->current = nullptr;
            b->retired = true;
            if (b->users == 0)
                freeBound(c, b);
        }
    }
    // Binding may connect and wait, so it runs unlocked; of two threads that
    // bound at once, the second keeps the first's stream.
    auto *fresh = new (std::nothrow) Bound;
    if (fresh == nullptr) {
        veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return nullptr;
    }
    if (binding->secure.load() < 0)
        binding->secure.store(secureTarget(self) ? 1 : 0);
    ServiceContext authenticated{kAuthenticatedContext, {0, 0, nullptr}, 0};
    ServiceContextList contexts{1, 1, &authenticated};
    veqdTaggedProfileList list = *profiles;
    fresh->stream = procOf<GetStreamProc>(c->manager, c->getCallStream)(
        c->manager, ev, &list, binding->secure > 0 ? &contexts : nullptr, &fresh->profile);
    if (fresh->stream == nullptr || failed(ev)) {
        if (fresh->stream != nullptr)
            freeBound(c, fresh);
        else
            delete fresh;
        if (!failed(ev))
            veqdError(ev, "COMM_FAILURE", kNoProfile, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(binding->lock);
    if (binding->current != nullptr) {
        freeBound(c, fresh);
        fresh = binding->current;
    }
    binding->current = fresh;
    ++fresh->users;
    return fresh;
}

void giveBack(const Comm *c, Binding *binding, Bound *b, bool retire) {
    std::lock_guard<std::mutex> guard(binding->lock);
    if (retire && binding->current == b) {
        binding->current = nullptr;
        b->retired = true;
    }
    if (--b->users == 0 && b->retired)
        freeBound(c, b);
}

// Moves the exception of from into to, unless to has one already.
void moveException(Environment *to, Environment *from) {
    if (!failed(from))
        return;
    if (to != nullptr && !failed(to)) {
        const char *id = veqExceptionId(from);
        if (from->_major == SYSTEM_EXCEPTION) {
            auto *value = static_cast<veqdStExcep *>(veqExceptionValue(from));
            veqdError(to, id != nullptr ? id : "::StExcep::UNKNOWN", value != nullptr ? value->minor : 0,
                      value != nullptr ? value->completed : VEQD_COMPLETED_MAYBE, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        } else {
            veqdError(to, "UNKNOWN", 0, VEQD_COMPLETED_MAYBE, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        }
    }
    veqExceptionFree(from);
}

// A forward's IOR, taken out of ev (which is cleared); NULL for another
// exception.
veqdIOR *takeForward(Environment *ev) {
    const char *id = veqExceptionId(ev);
    if (ev->_major != USER_EXCEPTION || id == nullptr || std::strcmp(id, kForwarded) != 0)
        return nullptr;
    auto **cell = static_cast<veqdIOR **>(veqExceptionValue(ev));
    veqdIOR *ior = cell != nullptr ? *cell : nullptr;
    if (cell != nullptr)
        *cell = nullptr;
    veqExceptionFree(ev);
    return ior;
}

void freeForward(const Comm *c, veqdIOR *ior) {
    Environment scratch{};
    procOf<PointerProc>(c->manager, c->freeProfiles)(c->manager, &scratch, &ior->profiles);
    veqExceptionFree(&scratch);
    VEQFree(ior->type_id);
    VEQFree(ior);
}

// One call on the bound stream; a forward comes back in forward.
void callOnce(const Comm *c, VEQDClientProxy *self, Binding *binding, const veqdTaggedProfileList *profiles,
              veqToken *result, veqId method, va_list *args, Environment *ev, veqdIOR **forward) {
    Bound *b = acquire(c, self, binding, profiles, ev);
    if (b == nullptr)
        return;
    VEQObject *stream = b->stream;
    VEQObject *call = procOf<GetCallProc>(stream, c->getCallObject)(stream, ev, &b->profile);
    if (call != nullptr && !failed(ev)) {
        va_list run;
        va_copy(run, *args);
        procOf<SetParamsProc>(call, c->setParams)(call, ev, self, method, result, &run, 0);
        if (!failed(ev))
            procOf<InvokeProc>(stream, c->invokeCall)(stream, ev, call);
        Environment scratch{};
        procOf<FreeObjectProc>(stream, c->freeCallObject)(stream, &scratch, &call);
        veqExceptionFree(&scratch);
        va_end(run);
    }
    *forward = takeForward(ev);
    giveBack(c, binding, b, *forward != nullptr || broken(c, stream));
}

// A remote call of method with the arguments of ap (the proxy first). The
// caller learns of a failure in the Environment the method's signature
// gives it; a forward moves the proxy's binding and the call goes once
// more.
void remoteCall(VEQDClientProxy *self, veqToken *result, veqId method, va_list ap) {
    Environment local{};
    va_list args;
    va_copy(args, ap);
    const Comm *c = comm(&local);
    Environment *clientEv = veqGetGlobalEnvironment();
    if (c == nullptr) {
        veqExceptionFree(&local);
        veqdError(&local, "INITIALIZE", kNotLoaded, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
    } else {
        clientEv = c->clientEnv(&local, self, method, &args);
    }
    auto *binding = static_cast<Binding *>(VEQDClientProxyGetData(self)->binding);
    auto *ior = static_cast<veqdIOR *>(VEQDClientProxyGetData(self)->ior);
    if (!failed(&local) && binding == nullptr)
        veqdError(&local, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
    if (!failed(&local)) {
        veqdIOR *forward = nullptr;
        callOnce(c, self, binding, &ior->profiles, result, method, &args, &local, &forward);
        if (forward != nullptr) {
            veqdIOR *again = nullptr;
            callOnce(c, self, binding, &forward->profiles, result, method, &args, &local, &again);
            freeForward(c, forward);
            if (again != nullptr) {
                freeForward(c, again);
                veqdError(&local, "COMM_FAILURE", kNoProfile, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0,
                          0);
            }
        }
    }
    va_end(args);
    moveException(clientEv != nullptr ? clientEv : veqGetGlobalEnvironment(), &local);
}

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
    Environment scratch{};
    char *name = veqdRepIdFromTypeId(&scratch, typeId, 0);
    veqExceptionFree(&scratch);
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
    data->binding = new (std::nothrow) Binding;
    VEQDClientProxy_parent_VEQDObject_veqInit(veqSelf);
}

VEQ_Scope void VEQLINK proxy_veqUninit(VEQDClientProxy *veqSelf)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqUninit");
    VEQDClientProxyData *data = VEQDClientProxyGetData(veqSelf);
    if (auto *binding = static_cast<Binding *>(data->binding)) {
        // No call runs once the last reference is gone.
        Environment scratch{};
        if (const Comm *c = comm(&scratch)) {
            if (binding->current != nullptr)
                freeBound(c, binding->current);
            // Binding parsed the reference's profiles into bodies that only
            // the communications know how to free.
            if (auto *ior = static_cast<veqdIOR *>(data->ior); ior != nullptr && ior->profiles._buffer != nullptr)
                procOf<PointerProc>(c->manager, c->freeProfiles)(c->manager, &scratch, &ior->profiles);
        }
        veqExceptionFree(&scratch);
        delete binding;
    }
    data->binding = nullptr;
    veqdFreeIOR(static_cast<veqdIOR *>(data->ior));
    data->ior = nullptr;
    VEQDClientProxy_parent_VEQDObject_veqUninit(veqSelf);
}

VEQ_Scope boolean VEQLINK proxy_veqDispatch(VEQDClientProxy *veqSelf, veqToken *retValue, veqId methodId, va_list ap)
{
    VEQDClientProxyMethodDebug("VEQDClientProxy", "veqDispatch");
    if (VEQDClientProxyGetData(veqSelf)->ior == nullptr)
        return VEQDClientProxy_parent_VEQDObject_veqDispatch(veqSelf, retValue, methodId, ap);
    remoteCall(veqSelf, retValue, methodId, ap);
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
