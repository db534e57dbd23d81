// Remote-call objects: the attributes of one call, and the carrier that
// marshals a call or a reply with the method's plan, keeps the call's
// per-call storage and lets a client wait for its reply; with the Environment
// lookup of a caller and the octet marshaler of foreign types.
#define VEQ_SourceUnit "remcall"
#define VEQDMarshal_RemoteCall_Class_Source
#define VEQDMarshalRI_RemoteCallRI_Class_Source
#define VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler_Class_Source
#include "calls.h"

#include "interp.h"
#include "veqdcore.xh"
#include "veqdevt.xh"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

using namespace calls;
using Call = VEQDMarshal_RemoteCall;
using CallData = VEQDMarshal_RemoteCallData;
using CallRI = VEQDMarshalRI_RemoteCallRI;
using CallRIData = VEQDMarshalRI_RemoteCallRIData;
using Plan = const unsigned char;

// Results of up to this many bytes fit the result buffer of a server call's kit, so they need no
// allocation. The value is also the size used for any plan without a LONGRET row; a plan that says
// 64 uses the kit buffer, and one that says 200 gets its own calloc'd block.
constexpr unsigned long kDefaultResultSize = 128;

// contextsOf views the three contexts_ fields of the base record as one VEQDServiceContextList.
// These asserts check that each field's distance from contexts_maximum equals the list member's
// offset, so a change to either record's layout stops the build instead of shifting the view.
static_assert(offsetof(CallData, contexts_length) - offsetof(CallData, contexts_maximum) ==
              offsetof(VEQDServiceContextList, _length));
static_assert(offsetof(CallData, contexts_buffer) - offsetof(CallData, contexts_maximum) ==
              offsetof(VEQDServiceContextList, _buffer));
// These asserts do the same for profileOf: fields counted from profile_tag must sit where a
// veqdTaggedProfile keeps profile_data._maximum and body.
static_assert(offsetof(CallData, profile_maximum) - offsetof(CallData, profile_tag) ==
              offsetof(veqdTaggedProfile, profile_data._maximum));
static_assert(offsetof(CallData, profile_body) - offsetof(CallData, profile_tag) ==
              offsetof(veqdTaggedProfile, body));

// The result is a view into the call, not a copy. Writing through it changes the call's own fields
// and lasts as long as the call does.
VEQDServiceContextList *contextsOf(CallData *c) {
    return reinterpret_cast<VEQDServiceContextList *>(&c->contexts_maximum);
}

// This is a view of the call's profile fields in the same way, with the same lifetime.
veqdTaggedProfile *profileOf(CallData *c) {
    return reinterpret_cast<veqdTaggedProfile *>(&c->profile_tag);
}

// The call type sits in the low bits of the plan's first byte. adjustFlags compares it by order,
// so IDL and any type after it count as having an Environment.
unsigned callStyle(Plan *plan) {
    return plan[0] & CSR_CALLTYPE_MASK;
}

// The result size that the plan's attribute rows give, else 128.
unsigned long resultSize(Plan *plan) {
    // Only a plan flagged CSR_ISMPLAN has attribute rows to search.
    if ((plan[0] & CSR_ISMPLAN) == 0)
        return kDefaultResultSize;
    // The head of the row list is the pointer stored in the bytes just before the plan. memcpy
    // reads it without assuming those bytes are aligned for a pointer.
    void *first = nullptr;
    std::memcpy(&first, plan - sizeof(void *), sizeof first);
    // The walk follows next links, and the first LONGRET row found decides the size.
    for (auto *row = static_cast<veqMpRowHeader *>(first); row != nullptr;
         row = static_cast<veqMpRowHeader *>(row->next))
        if (row->rowType == VEQ_MP_ROWTYPE_LONGRET)
            return static_cast<unsigned long>(reinterpret_cast<veqMpRowLongret *>(row)->resultSize);
    return kDefaultResultSize;
}

// The second entry of an argument list (the target is the first).
Environment *secondEntry(va_list *args) {
    // A call with no argument list has no Environment to find.
    if (args == nullptr)
        return nullptr;
    // The read works on a copy, so the caller's list stays at its start for the marshaler that
    // reads it later.
    va_list copy;
    va_copy(copy, *args);
    (void)va_arg(copy, void *);
    auto *env = va_arg(copy, Environment *);
    va_end(copy);
    return env;
}

// A one-way plan adds NO_RESPONSE, but nothing here removes a NO_RESPONSE the caller set.
// HAS_ENVIRONMENT comes from the call style alone: flags 0 with an IDL plan gains it, and a
// caller's HAS_ENVIRONMENT on an FCN plan is cleared.
unsigned long adjustFlags(Plan *plan, unsigned long flags) {
    if ((plan[0] & CSR_ONEWAY) != 0)
        flags |= VEQD_CALL_NO_RESPONSE;
    if (callStyle(plan) >= CSR_CALLTYPE_IDL)
        flags |= VEQD_CALL_HAS_ENVIRONMENT;
    else
        flags &= ~VEQD_CALL_HAS_ENVIRONMENT;
    return flags;
}

// A list or entry whose maximum is 0 has its buffer left alone. The list header is zeroed in every
// case, so a second call finds nothing to free.
void freeContexts(VEQDServiceContextList *list) {
    if (list->_maximum != 0 && list->_buffer != nullptr) {
        for (unsigned long i = 0; i < list->_length; ++i)
            if (list->_buffer[i].context_data._maximum != 0)
                VEQFree(list->_buffer[i].context_data._buffer);
        VEQFree(list->_buffer);
    }
    *list = {};
}

// The pool is created on first use. If calloc fails, NULL is stored and returned, and the pool is
// tried again on the next call.
StorFreeChain *poolOf(CallRIData *r) {
    if (r->storage_pool == nullptr)
        r->storage_pool = VEQCalloc(1, sizeof(StorFreeChain));
    return static_cast<StorFreeChain *>(r->storage_pool);
}

// Releases a storage list: with release, what its nodes record as well.
void flushList(void **list, bool release, StorFreeChain *pool) {
    // An empty list is skipped before any Environment is set up.
    if (*list == nullptr)
        return;
    ScratchEnv scratch;
    // The flush's errors go to a scratch Environment and are dropped. The head is then cleared, so
    // a second flush of the same list does nothing.
    veqdFlushNodes(reinterpret_cast<LLStorageList *>(list), &scratch.ev, 0, release ? 1 : 0, pool);
    *list = nullptr;
}

// The memory manager that the core's client proxy gives for target.
VEQObject *targetManager(Environment *ev, VEQObject *target) {
    // Only client proxies give a manager. Any other target, a NULL target, or a proxy class that
    // is not loaded gives NULL.
    if (target == nullptr || _VEQDClientProxy == nullptr || !target->veqIsA(_VEQDClientProxy))
        return nullptr;
    return reinterpret_cast<VEQDClientProxy *>(target)->get_memory_manager(ev);
}

// The Environment of the call as the plan says; NULL with MARSHAL in ev.
Environment *callEnvironment(CallRI *self, Environment *ev) {
    // The plan chosen by set_params or startServerCall decides where the Environment lives.
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(self);
    auto *plan = static_cast<Plan *>(r->marshal_plan);
    if (plan == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
    // FCN and OIDL calls carry no Environment among their arguments, so the call lends its private
    // one. It is cleared of the previous use's exception on every ask, and recreated if its
    // earlier allocation failed.
    switch (callStyle(plan)) {
    case CSR_CALLTYPE_FCN:
    case CSR_CALLTYPE_OIDL:
        if (r->private_environment == nullptr)
            r->private_environment = VEQCalloc(1, sizeof(Environment));
        if (r->private_environment != nullptr)
            veqExceptionFree(static_cast<Environment *>(r->private_environment));
        return static_cast<Environment *>(r->private_environment);
    // For IDL calls the Environment is the argument after the target. This is why get_request puts
    // the target first in its builder.
    case CSR_CALLTYPE_IDL:
        return secondEntry(static_cast<va_list *>(VEQDMarshal_RemoteCallGetData(self)->arg_ptr));
    default:
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
}

// Raises FORWARDED with the forward's IOR, which the receiver now owns.
void raiseForward(CallRIData *r, Environment *ev) {
    // If the allocation fails, forward_ior stays with the call, and wait_response or
    // _get_is_finished can raise it later.
    auto *value = static_cast<VEQDForwardValue *>(VEQMalloc(sizeof(VEQDForwardValue)));
    if (value == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    value->ior = static_cast<veqdIOR *>(r->forward_ior);
    // The IOR now belongs to the exception value. Clearing the field keeps dropForward from
    // freeing it as well.
    r->forward_ior = nullptr;
    veqSetException(ev, USER_EXCEPTION, VEQD_FORWARDED_ID, value);
}

// The IOR's contents are freed through the call's pool, and then its block is freed.
void dropForward(CallRIData *r) {
    if (r->forward_ior == nullptr)
        return;
    ScratchEnv scratch;
    auto *ior = static_cast<veqdIOR *>(r->forward_ior);
    VEQD_FreeVEQDIOR(ior, &scratch.ev, poolOf(r));
    VEQFree(ior);
    r->forward_ior = nullptr;
}

// What a server call keeps from one request for the next, so that a
// request served by a pooled call allocates nothing of its own: the
// argument builder and its list (arg_builder points here while they are
// in use), a result buffer of the default size, the id of the method
// served last and the principal lent to requests whose callers have no
// names.
struct ServerKit {
    VaBuf builder;
    va_list list;
    veqId method;
    Principal *nameless;
    // The 16-byte alignment lets the plan write a result in place, as it would into a calloc'd
    // block.
    alignas(16) unsigned char result[kDefaultResultSize];
};

// The kit is made on first need and kept across reinitialize. On failure nothing is stored, so the
// next request tries again.
ServerKit *kitOf(CallRIData *r) {
    if (r->server_kit != nullptr)
        return static_cast<ServerKit *>(r->server_kit);
    auto *kit = static_cast<ServerKit *>(VEQCalloc(1, sizeof(ServerKit)));
    if (kit == nullptr)
        return nullptr;
    // If the builder cannot be made, the half-built kit is discarded.
    if (veqVaBuf_create(&kit->builder, sizeof kit->builder) == nullptr) {
        VEQFree(kit);
        return nullptr;
    }
    r->server_kit = kit;
    return kit;
}

// The id of operation: the one of the method served last when it is the
// same, taken from the kit, else a new one.
veqId methodIdFor(CallRIData *r, const char *operation) {
    auto *kit = static_cast<ServerKit *>(r->server_kit);
    // When the same method is served twice in a row, the id is reused without an allocation. It
    // leaves the kit, so the call now owns it, and keepKitParts hands it back when the call is
    // released.
    if (kit != nullptr && kit->method != nullptr && std::strcmp(veqStringFromId(kit->method), operation) == 0) {
        veqId method = kit->method;
        kit->method = nullptr;
        return method;
    }
    // A new id is owned by the call. freeCall frees it for a server call unless keepKitParts moves
    // it to the kit first.
    return veqIdFromString(operation);
}

// Takes what the call holds of its kit back before the base record's
// release frees what the call owns; the method's id stays for the next
// request.
void keepKitParts(CallData *c, CallRIData *r) {
    auto *kit = static_cast<ServerKit *>(r->server_kit);
    if (kit == nullptr)
        return;
    // The nameless principal is only lent. Unlinking it here keeps freeCall from calling veqFree
    // on it.
    if (c->principal_object != nullptr && c->principal_object == kit->nameless)
        c->principal_object = nullptr;
    // The kit's buffer is not heap memory of its own, so freeCall must not free it. A calloc'd
    // result stays with the call to be freed.
    if (c->result_ptr == kit->result)
        c->result_ptr = nullptr;
    // Only a server call owns its method id. The one kept before is freed, and this one becomes
    // the kit's.
    if (c->callRole == VEQD_ROLE_SERVER && c->method_info != nullptr) {
        VEQFree(kit->method);
        kit->method = c->method_info;
        c->method_info = nullptr;
    }
}

void dropKit(CallData *c, CallRIData *r) {
    // The call is unlinked from the kit first, so the base record never points into a freed kit.
    keepKitParts(c, r);
    auto *kit = static_cast<ServerKit *>(r->server_kit);
    if (kit == nullptr)
        return;
    release(kit->nameless);
    VEQFree(kit->method);
    veqVaBuf_destroy(&kit->builder);
    VEQFree(kit);
    r->server_kit = nullptr;
}

void dropArguments(CallRIData *r) {
    // arg_builder is set only after a successful get_request. This makes the function a no-op
    // otherwise, and safe to repeat.
    auto *kit = static_cast<ServerKit *>(r->arg_builder);
    if (kit == nullptr)
        return;
    va_end(kit->list);
    veqVaBuf_clear(&kit->builder);
    r->arg_builder = nullptr;
}

// A principal lent to one request after another stays without names: one
// that a method gave names to is not lent again.
bool stillNameless(Principal *principal) {
    // If a method has set any of the three names, lendNamelessPrincipal releases this principal
    // and makes a fresh one.
    ScratchEnv scratch;
    return principal->_get_userName(&scratch.ev) == nullptr && principal->_get_hostName(&scratch.ev) == nullptr &&
           principal->_get_extra(&scratch.ev) == nullptr;
}

Principal *newNamelessPrincipal() {
    // The Principal class is created on first need. NULL is returned when that fails.
    if (_Principal == nullptr && PrincipalNewClass(Principal_MajorVersion, Principal_MinorVersion) == nullptr)
        return nullptr;
    return static_cast<Principal *>(_Principal->veqNew());
}

// The parts of the base record that initialisation and reinitialize clear.
void clearCall(CallData *c) {
    *contextsOf(c) = {};
    *profileOf(c) = {};
    // clearCall frees nothing, so any owned memory must already be released by freeCall or handed
    // elsewhere.
    c->principal_object = nullptr;
    c->obj_ref = nullptr;
    c->method_info = nullptr;
    c->arg_ptr = nullptr;
    c->result_ptr = nullptr;
    c->flags = 0;
    c->client_environment = nullptr;
    c->call_stream = nullptr;
    // The idle role keeps a later freeCall from treating method_info and result_ptr as
    // server-owned.
    c->callRole = VEQD_ROLE_IDLE;
}

// What a reinitialize with free and the destructor release.
void freeCall(CallData *c) {
    // A call with no contexts buffer skips the free. freeContexts still applies its own maximum
    // checks.
    if (c->contexts_buffer != nullptr)
        freeContexts(contextsOf(c));
    // The principal is freed whatever the role. Borrowed principals must be unlinked first, which
    // keepKitParts and lendNamelessPrincipal do.
    if (c->principal_object != nullptr)
        c->principal_object->veqFree();
    c->principal_object = nullptr;
    // Only a server call owns the method id and result. A client's id and result belong to its
    // caller.
    if (c->callRole == VEQD_ROLE_SERVER) {
        VEQFree(c->method_info);
        VEQFree(c->result_ptr);
        c->method_info = nullptr;
        c->result_ptr = nullptr;
    }
}

// The plan runs on a copy of the argument list, so the request and the reply each read the
// arguments from their start. With lists false no storage lists are passed, as get_response needs.
// The interpreter's code is returned, and nonzero means failure.
long runPlan(CallRI *self, Environment *ev, long direction, long function, VEQDTrans_OptimizedStreamIO *stream,
             VEQObject *target, bool lists, long status) {
    CallData *c = VEQDMarshal_RemoteCallGetData(self);
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(self);
    auto *args = static_cast<va_list *>(c->arg_ptr);
    va_list copy;
    if (args != nullptr)
        va_copy(copy, *args);
    long code = veqdInterpPlan(direction, function, static_cast<Plan *>(r->marshal_plan), nullptr,
                               args != nullptr ? &copy : nullptr, c->result_ptr, ev, stream, target,
                               static_cast<Environment *>(c->client_environment),
                               lists ? reinterpret_cast<LLStorageList *>(&r->request_storage) : nullptr,
                               lists ? reinterpret_cast<LLStorageList *>(&r->reply_storage) : nullptr, status,
                               poolOf(r));
    if (args != nullptr)
        va_end(copy);
    return code;
}

// The reply status of an Environment's exception: 1, 2, 3, or 999 with
// MARSHAL 30007 in raiseInto.
unsigned long statusOf(Environment *env, Environment *raiseInto) {
    // No Environment is treated like no exception. For example, an Environment holding a
    // USER_EXCEPTION gives 2.
    if (env == nullptr)
        return 1;
    switch (env->_major) {
    case NO_EXCEPTION:
        return 1;
    case USER_EXCEPTION:
        return 2;
    case SYSTEM_EXCEPTION:
        return 3;
    }
    DCOMM_RAISE(raiseInto, "MARSHAL", kBadEnvironment);
    return 999;
}

} // namespace

// ---- RemoteCall ------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK rc_veqDefaultInit(Call *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    CallData *veqThis;
    VEQDMarshal_RemoteCall_BeginInitializer_veqDefaultInit;
    // The parent record is initialised before this record's fields are cleared.
    VEQDMarshal_RemoteCall_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "veqDefaultInit");
    clearCall(veqThis);
}

VEQ_Scope void VEQLINK rc_veqDestruct(Call *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    CallData *veqThis;
    VEQDMarshal_RemoteCall_BeginDestructor;
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "veqDestruct");
    // Memory the call owns, such as a server's method id and result, contexts and principal, is
    // freed here.
    freeCall(veqThis);
    VEQDMarshal_RemoteCall_EndDestructor;
}

// The base version stores the values as given and looks up no plan. The role is left as it is.
VEQ_Scope void VEQLINK rc_set_params(Call *veqSelf, Environment *, VEQObject *target, veqId method, void *result,
                                     void *args, unsigned long flags) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "set_params");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    c->obj_ref = target;
    c->method_info = method;
    c->result_ptr = result;
    c->arg_ptr = args;
    c->flags = flags;
}

VEQ_Scope void VEQLINK rc_get_params(Call *veqSelf, Environment *, VEQObject **target, veqId *method, void **result,
                                     void **args, unsigned long *flags) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "get_params");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    *target = c->obj_ref;
    *method = c->method_info;
    *result = c->result_ptr;
    *args = c->arg_ptr;
    *flags = c->flags;
}

// The pointer points into the call itself, so it is valid while the call lives, and changes
// through it change the call.
VEQ_Scope void *VEQLINK rc__get_service_contexts(Call *veqSelf, Environment *) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "_get_service_contexts");
    return contextsOf(VEQDMarshal_RemoteCallGetData(veqSelf));
}

// The header of the given list is copied in, so its buffer is shared with the caller's list rather
// than duplicated. NULL empties the call's list.
VEQ_Scope void VEQLINK rc__set_service_contexts(Call *veqSelf, Environment *, void *list) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "_set_service_contexts");
    VEQDServiceContextList *own = contextsOf(VEQDMarshal_RemoteCallGetData(veqSelf));
    *own = list != nullptr ? *static_cast<VEQDServiceContextList *>(list) : VEQDServiceContextList{};
}

// The pointer points into the call itself, in the same way as the service contexts.
VEQ_Scope void *VEQLINK rc__get_call_stream_profile(Call *veqSelf, Environment *) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "_get_call_stream_profile");
    return profileOf(VEQDMarshal_RemoteCallGetData(veqSelf));
}

// This is a shallow copy, and profile_body stays shared with the given profile. NULL empties it.
VEQ_Scope void VEQLINK rc__set_call_stream_profile(Call *veqSelf, Environment *, void *profile) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "_set_call_stream_profile");
    veqdTaggedProfile *own = profileOf(VEQDMarshal_RemoteCallGetData(veqSelf));
    *own = profile != nullptr ? *static_cast<veqdTaggedProfile *>(profile) : veqdTaggedProfile{};
}

// Without free, the pointers are simply forgotten, and whoever holds their memory keeps it.
VEQ_Scope void VEQLINK rc_reinitialize(Call *veqSelf, Environment *, boolean free) {
    VEQDMarshal_RemoteCallMethodDebug("VEQDMarshal_RemoteCall", "reinitialize");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    if (free)
        freeCall(c);
    clearCall(c);
}

// ---- RemoteCallRI ----------------------------------------------------------------------------------

VEQ_Scope void VEQLINK rci_veqDefaultInit(CallRI *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    CallRIData *veqThis;
    VEQDMarshalRI_RemoteCallRI_BeginInitializer_veqDefaultInit;
    // The base record is initialised first, so its fields are already clear.
    VEQDMarshalRI_RemoteCallRI_Init_VEQDMarshal_RemoteCall_veqDefaultInit(veqSelf, ctrl);
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "veqDefaultInit");
    // If the waitpoint class or object cannot be made, the call has none. wait_response then
    // returns at once, and get_response wakes nobody.
    VEQClass *cls = VEQDWaitpointNewClass(VEQDWaitpoint_MajorVersion, VEQDWaitpoint_MinorVersion);
    veqThis->condition_variable = cls != nullptr ? static_cast<VEQDWaitpoint *>(cls->veqNew()) : nullptr;
    veqThis->correlation_id = 0;
    veqThis->is_finished = FALSE;
    veqThis->marshal_plan = nullptr;
    veqThis->call_failed = FALSE;
    veqThis->request_storage = veqThis->reply_storage = nullptr;
    veqThis->forward_ior = nullptr;
    veqThis->arg_builder = nullptr;
    // A calloc failure leaves NULL here, and callEnvironment tries again when it needs the
    // Environment.
    veqThis->private_environment = VEQCalloc(1, sizeof(Environment));
    veqThis->storage_pool = nullptr;
    veqThis->server_kit = nullptr;
    veqThis->target_manager = nullptr;
}

VEQ_Scope void VEQLINK rci_veqDestruct(CallRI *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    CallRIData *veqThis;
    VEQDMarshalRI_RemoteCallRI_BeginDestructor;
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "veqDestruct");
    // The pool is taken before the flushes below return nodes to it. It is freed last.
    StorFreeChain *pool = static_cast<StorFreeChain *>(veqThis->storage_pool);
    flushList(&veqThis->request_storage, false, pool);
    flushList(&veqThis->reply_storage, false, pool);
    dropForward(veqThis);
    dropArguments(veqThis);
    // dropKit first unlinks the lent principal, the kit's result buffer and the method id from the
    // base record, so freeCall in the base destructor does not free them.
    dropKit(VEQDMarshal_RemoteCallGetData(veqSelf), veqThis);
    release(veqThis->condition_variable);
    if (auto *env = static_cast<Environment *>(veqThis->private_environment)) {
        veqExceptionFree(env);
        VEQFree(env);
    }
    veqThis->private_environment = nullptr;
    // All nodes returned to the pool by the flushes above are released together with it.
    if (pool != nullptr) {
        storListReleaseChain(pool->head);
        VEQFree(pool);
    }
    veqThis->storage_pool = nullptr;
    VEQDMarshalRI_RemoteCallRI_EndDestructor;
}

VEQ_Scope void VEQLINK rci_reinitialize(CallRI *veqSelf, Environment *ev, boolean free) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "reinitialize");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    // The kit's parts must leave the base record before freeCall runs in either branch below.
    if (free)
        keepKitParts(c, r);
    // The parent's reinitialize is the one of this file: called as a method
    // only where method traces show it.
    if (VEQ_TraceLevel > 0) {
        // The parent version is called here as a method, so its trace shows.
        VEQDMarshalRI_RemoteCallRI_parent_VEQDMarshal_RemoteCall_reinitialize(veqSelf, ev, free);
    } else {
        // These two steps are the same as the parent's reinitialize, done inline.
        if (free)
            freeCall(c);
        clearCall(c);
    }
    if (free) {
        // A call answered holds none of these any more: the tests spare
        // the calls.
        if (r->request_storage != nullptr || r->reply_storage != nullptr) {
            flushList(&r->request_storage, false, poolOf(r));
            flushList(&r->reply_storage, false, poolOf(r));
        }
        if (r->forward_ior != nullptr)
            dropForward(r);
        if (r->arg_builder != nullptr)
            dropArguments(r);
        // The waitpoint is reset, so the next wait_response blocks until a new reply raises it.
        if (r->condition_variable != nullptr)
            r->condition_variable->Reset(ev);
    }
    // These fields are reset whether or not free was given. is_finished is left for
    // startClientCall and startServerCall to set, and the pool and kit stay for reuse.
    r->correlation_id = 0;
    r->marshal_plan = nullptr;
    r->call_failed = FALSE;
    r->request_storage = r->reply_storage = nullptr;
    r->forward_ior = nullptr;
    r->arg_builder = nullptr;
    r->target_manager = nullptr;
}

VEQ_Scope boolean VEQLINK rci__get_is_finished(CallRI *veqSelf, Environment *ev) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "_get_is_finished");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // The receiving thread sets the forward before it marks the call
    // finished, so the forward is only looked at once the mark is seen.
    boolean finished = loadShared(&r->is_finished);
    // raiseForward clears forward_ior, so a forward is raised at most once, and here only after
    // the finished mark is seen.
    if (finished && r->forward_ior != nullptr)
        raiseForward(r, ev);
    return finished;
}

VEQ_Scope void VEQLINK rci_client_call_object_init(CallRI *veqSelf, Environment *ev, unsigned long id,
                                                   VEQDCallStrm_CallStream *stream, void *profile) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "client_call_object_init");
    // A pooled call object is emptied of its previous call before the new one starts.
    veqSelf->reinitialize(ev, TRUE);
    calls::startClientCall(veqSelf, id, stream, profile);
}

// The call is assumed to be emptied already, as client_call_object_init does first. The profile is
// copied shallowly.
void calls::startClientCall(CallRI *veqSelf, unsigned long id, VEQDCallStrm_CallStream *stream, void *profile) {
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    r->is_finished = FALSE;
    r->correlation_id = id;
    c->call_stream = stream;
    c->callRole = VEQD_ROLE_CLIENT;
    *profileOf(c) = profile != nullptr ? *static_cast<veqdTaggedProfile *>(profile) : veqdTaggedProfile{};
}

VEQ_Scope void VEQLINK rci_set_params(CallRI *veqSelf, Environment *ev, VEQObject *target, veqId method,
                                      void *result, void *args, unsigned long flags) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "set_params");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // The lookup passes 0 here, against 1 in startServerCall, and draws on the call's pool.
    Plan *plan = veqdGetMarshalPlan(target, ev, method, 0, poolOf(r));
    if (plan == nullptr) {
        // Whatever error the lookup left is dropped, so the caller sees only INTF_REPOS.
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "INTF_REPOS", kNoPlan);
        return;
    }
    r->marshal_plan = const_cast<unsigned char *>(plan);
    // The parent stores the target, method, result and arguments, with the flags fitted to the
    // plan.
    VEQDMarshalRI_RemoteCallRI_parent_VEQDMarshal_RemoteCall_set_params(veqSelf, ev, target, method, result, args,
                                                                        adjustFlags(plan, flags));
    // When no Environment is found, ev already holds MARSHAL. The call is also marked failed, so a
    // later wait_response reports COMM_FAILURE.
    Environment *env = callEnvironment(veqSelf, ev);
    if (env != nullptr)
        VEQDMarshal_RemoteCallGetData(veqSelf)->client_environment = env;
    else
        r->call_failed = TRUE;
}

VEQ_Scope void VEQLINK rci_send_request(CallRI *veqSelf, Environment *ev, VEQDTrans_OptimizedStreamIO *stream) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "send_request");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // A request needs set_params to have found a plan first.
    if (r->marshal_plan == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return;
    }
    // The manager is kept so that get_response can reuse it instead of asking the proxy again.
    VEQObject *manager = targetManager(ev, c->obj_ref);
    r->target_manager = manager;
    // Any stream or interpreter error is replaced by MARSHAL with kNotMarshalled.
    if (runPlan(veqSelf, ev, INTERP_CALL, INTERP_MARSHAL, stream, manager, true, 0) != 0) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "MARSHAL", kNotMarshalled);
        return;
    }
    // No reply will come, so storage is released now. The request list is released together with
    // what it recorded, and the reply list without.
    if ((c->flags & VEQD_CALL_NO_RESPONSE) != 0) {
        flushList(&r->request_storage, true, poolOf(r));
        flushList(&r->reply_storage, false, poolOf(r));
    }
}

VEQ_Scope void VEQLINK rci_server_call_object_init(CallRI *veqSelf, Environment *ev, void *key, string operation,
                                                   VEQDCallStrm_CallStream *stream, unsigned long id,
                                                   void *contexts, VEQObject *principal, unsigned long flags) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "server_call_object_init");
    // A pooled call is emptied before it serves a new request.
    veqSelf->reinitialize(ev, TRUE);
    calls::startServerCall(veqSelf, ev, key, operation, stream, id, contexts, principal, flags);
}

void calls::startServerCall(CallRI *veqSelf, Environment *ev, void *key, string operation,
                            VEQDCallStrm_CallStream *stream, unsigned long id, void *contexts, VEQObject *principal,
                            unsigned long flags) {
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    auto *objectKey = static_cast<_IDL_SEQUENCE_octet *>(key);
    // A NULL key gives no target, and that ends below as MARSHAL with kNotLocal.
    VEQObject *target = objectKey != nullptr ? veqdObjectKeyToObject(ev, objectKey) : nullptr;
    // The core's object test: a reference that denotes no object here.
    if (target != nullptr && _VEQDObject != nullptr && target->veqIsA(_VEQDObject) &&
        static_cast<VEQDObject *>(target)->is_nil(ev)) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kNotLocal);
        return;
    }
    r->is_finished = FALSE;
    // The id may be the one the kit kept from the previous request, and it is now owned by this
    // call.
    veqId method = operation != nullptr ? methodIdFor(r, operation) : nullptr;
    // The lookup passes 1 here and uses the call's pool.
    Plan *plan = target != nullptr && method != nullptr ? veqdGetMarshalPlan(target, ev, method, 1, poolOf(r))
                                                         : nullptr;
    if (plan == nullptr) {
        // The key named no object here, or the object has no such method.
        unsigned long minor = failed(ev) ? minorOf(ev) : kNotLocal;
        veqExceptionFree(ev);
        // The id is freed here because no call record holds it yet.
        VEQFree(method);
        DCOMM_RAISE(ev, "MARSHAL", minor);
        return;
    }
    r->marshal_plan = const_cast<unsigned char *>(plan);
    c->callRole = VEQD_ROLE_SERVER;
    c->obj_ref = target;
    c->method_info = method;
    c->call_stream = stream;
    r->correlation_id = id;
    // The contexts header is copied in shallowly, and the call frees the buffer later through
    // freeContexts.
    if (contexts != nullptr)
        *contextsOf(c) = *static_cast<VEQDServiceContextList *>(contexts);
    // The principal becomes the call's, and freeCall frees it unless lendNamelessPrincipal
    // replaces it with the kit's borrowed one.
    c->principal_object = principal;
    c->flags = adjustFlags(plan, flags);
}

VEQ_Scope void VEQLINK rci_get_request(CallRI *veqSelf, Environment *ev, VEQDTrans_OptimizedStreamIO *stream) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "get_request");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // get_request needs a plan from startServerCall.
    auto *plan = static_cast<Plan *>(r->marshal_plan);
    if (plan == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return;
    }
    // Arguments of an earlier request on this call are ended before the builder is reused.
    dropArguments(r);
    ServerKit *kit = kitOf(r);
    VEQObject *target = c->obj_ref;
    // A reinitialize without free lets go of the builder without emptying it.
    if (kit != nullptr)
        veqVaBuf_clear(&kit->builder);
    // The target is entered first, so the demarshalled arguments follow it, and secondEntry finds
    // an IDL call's Environment right after it.
    if (kit == nullptr || !veqVaBuf_add(&kit->builder, &target, tk_pointer)) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    // For example, a LONGRET row of 64 means the first 64 bytes of the kit buffer are zeroed and
    // used, while 200 means a new zeroed block owned by the call.
    unsigned long size = resultSize(plan);
    void *result = size <= sizeof kit->result ? std::memset(kit->result, 0, size) : VEQCalloc(1, size);
    if (result == nullptr) {
        veqVaBuf_clear(&kit->builder);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    // The interpreter appends the demarshalled arguments to the builder and records its
    // allocations in request_storage, so they can be released after the reply.
    long code = veqdInterpPlan(INTERP_CALL, INTERP_DEMARSHAL, plan, &kit->builder, nullptr, nullptr, ev, stream,
                               nullptr, static_cast<Environment *>(r->private_environment),
                               reinterpret_cast<LLStorageList *>(&r->request_storage), nullptr, 0, poolOf(r));
    // On failure, only a calloc'd result is freed. The builder is emptied, and the error becomes
    // MARSHAL with kNotMarshalled.
    if (code != 0) {
        if (result != kit->result)
            VEQFree(result);
        veqVaBuf_clear(&kit->builder);
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "MARSHAL", kNotMarshalled);
        return;
    }
    // Setting arg_builder marks the list as live, so dropArguments will va_end it and empty the
    // builder.
    veqVaBuf_get_valist(&kit->builder, &kit->list);
    r->arg_builder = kit;
    c->arg_ptr = &kit->list;
    c->result_ptr = result;
    // This runs after the arguments exist, because an IDL call's Environment is read from them.
    Environment *env = callEnvironment(veqSelf, ev);
    if (env != nullptr)
        c->client_environment = env;
    else
        r->call_failed = TRUE;
}

VEQ_Scope void VEQLINK rci_send_response(CallRI *veqSelf, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
                                         unsigned long status) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "send_response");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // Any marshalling error is reported as COMM_FAILURE with kNotMarshalled.
    if (runPlan(veqSelf, ev, INTERP_REPLY, INTERP_MARSHAL, stream, nullptr, true, static_cast<long>(status)) != 0) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "COMM_FAILURE", kNotMarshalled);
    }
    // A reply that sends octets from its storage (kept then as the reply's
    // storage) has the arguments released with it once the write ends.
    if (r->reply_storage == nullptr)
        flushList(&r->request_storage, true, poolOf(r));
}

VEQ_Scope unsigned long VEQLINK rci_get_reply_status(CallRI *veqSelf, Environment *ev) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "get_reply_status");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    // The reply status follows from the plan's call type and from the Environment the method used.
    auto *plan = static_cast<Plan *>(VEQDMarshalRI_RemoteCallRIGetData(veqSelf)->marshal_plan);
    if (plan == nullptr) {
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return 0;
    }
    switch (callStyle(plan)) {
    // A plain function call has no Environment, so it always reports no exception.
    case CSR_CALLTYPE_FCN:
        return 1;
    // The private Environment lent by callEnvironment gives the status. A bad value in it raises
    // MARSHAL into that same Environment.
    case CSR_CALLTYPE_OIDL:
        return statusOf(static_cast<Environment *>(c->client_environment),
                        static_cast<Environment *>(c->client_environment));
    case CSR_CALLTYPE_IDL: {
        // An IDL call's status comes from the Environment passed as its second argument.
        Environment *env = secondEntry(static_cast<va_list *>(c->arg_ptr));
        return statusOf(env, env);
    }
    default:
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return 0;
    }
}

VEQ_Scope void VEQLINK rci_get_response(CallRI *veqSelf, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
                                        void *contexts, unsigned long status) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "get_response");
    CallData *c = VEQDMarshal_RemoteCallGetData(veqSelf);
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // ok records whether the reply could be taken in. A failure is reported only after the
    // finished mark is set.
    bool ok = true;
    // The reply's contexts are the call's whatever the reply says.
    freeContexts(contextsOf(c));
    if (contexts != nullptr)
        *contextsOf(c) = *static_cast<VEQDServiceContextList *>(contexts);
    // Status 4 carries an IOR to forward to instead of results. A successful read replaces any
    // earlier forward, marks the call finished and demarshals nothing more.
    if (status == 4) {
        auto *ior = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
        ScratchEnv scratch;
        if (ior != nullptr && VEQD_DemarshalVEQDIOR(ior, &scratch.ev, stream, poolOf(r)) == 0) {
            dropForward(r);
            r->forward_ior = ior;
            storeShared(&r->is_finished, static_cast<boolean>(TRUE));
        } else {
            // A failed or unallocated read discards the block and fails the call.
            VEQFree(ior);
            ok = false;
        }
    } else {
        // The request's arguments are no longer needed once a reply arrives, so they are released
        // along with what they recorded.
        flushList(&r->request_storage, true, poolOf(r));
        // The target's manager as the request had it; asked again where
        // method traces show each ask.
        auto *manager = static_cast<VEQObject *>(r->target_manager);
        if (manager == nullptr || VEQ_TraceLevel > 0)
            manager = targetManager(ev, c->obj_ref);
        // A call without a plan counts as failed without reading the stream.
        ok = r->marshal_plan != nullptr &&
             runPlan(veqSelf, ev, INTERP_REPLY, INTERP_DEMARSHAL, stream, manager, false,
                     static_cast<long>(status)) == 0;
        auto *clientEv = static_cast<Environment *>(c->client_environment);
        // The memory the reply recorded is released only when the caller's Environment holds no
        // exception. Otherwise only the list nodes go, after keepExceptionName has run.
        bool clean = clientEv == nullptr || !failed(clientEv);
        if (!clean)
            keepExceptionName(clientEv);
        flushList(&r->reply_storage, clean, poolOf(r));
        storeShared(&r->is_finished, static_cast<boolean>(TRUE));
    }
    // The woken caller looks at the failure at once, and may let the call
    // go: the raise is the last the call sees of this thread.
    if (!ok) {
        r->call_failed = TRUE;
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
    }
    // Inside a LaterWake scope on this thread, the wake is held until that scope ends or calls
    // now. Otherwise the waiter is raised at once.
    if (r->condition_variable != nullptr && !LaterWake::take(r->condition_variable)) {
        ScratchEnv scratch;
        r->condition_variable->Raise(&scratch.ev);
    }
}

VEQ_Scope void VEQLINK rci_wait_response(CallRI *veqSelf, Environment *ev) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "wait_response");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    if (r->condition_variable != nullptr) {
        // An error from the wait itself is returned as it is, before the call's own state is
        // looked at.
        r->condition_variable->Wait(ev);
        if (failed(ev))
            return;
    }
    // The failure mark comes from get_response, terminate_call, or a missing Environment in
    // set_params or get_request.
    if (r->call_failed) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        return;
    }
    if (r->forward_ior != nullptr)
        raiseForward(r, ev);
}

VEQ_Scope void VEQLINK rci_terminate_call(CallRI *veqSelf, Environment *ev) {
    VEQDMarshalRI_RemoteCallRIMethodDebug("VEQDMarshalRI_RemoteCallRI", "terminate_call");
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(veqSelf);
    // Neither list's recorded memory is released, only the nodes.
    flushList(&r->request_storage, false, poolOf(r));
    flushList(&r->reply_storage, false, poolOf(r));
    // The call is marked failed before finished, so a waiter woken by the raise sees COMM_FAILURE.
    r->call_failed = TRUE;
    storeShared(&r->is_finished, static_cast<boolean>(TRUE));
    if (r->condition_variable != nullptr)
        r->condition_variable->Raise(ev);
}

// ---- the octet marshaler of foreign types --------------------------------------------------------------

VEQ_Scope void VEQLINK octets_marshal(VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler *veqSelf, Environment *ev,
                                      string argument, void *value, long, long function,
                                      VEQDTrans_OptimizedStreamIO *stream) {
    VEQDMarshalRI_VEQDDefaultForeignOctetMarshalerMethodDebug("VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler",
                                                              "marshal");
    // The argument text gives the count as a decimal number. For example, "16" moves 16 octets,
    // and a NULL argument moves none.
    unsigned long count = argument != nullptr ? std::strtoul(argument, nullptr, 10) : 0;
    // A function value of 1 writes, 2 reads, and any other value does nothing.
    if (function == 1)
        stream->write_octets(ev, static_cast<octet *>(value), count);
    else if (function == 2)
        stream->read_octets(ev, static_cast<octet *>(value), count);
}

// ---- the caller's Environment -----------------------------------------------------------------------------

extern "C" boolean veqdApplyCall(Environment *ev, VEQObject *call, unsigned long *flags) {
    *flags = 0;
    auto *remote = static_cast<VEQDMarshal_RemoteCall *>(call);
    VEQObject *object = nullptr;
    veqId method = nullptr;
    void *result = nullptr;
    void *args = nullptr;
    // The parameters are read through the method, so a subclass's get_params is the one used.
    remote->get_params(ev, &object, &method, &result, &args, flags);
    if (failed(ev))
        return FALSE;
    // Dispatch needs a target, a method and an argument list, and a missing one raises
    // OBJECT_NOT_EXIST.
    if (object == nullptr || method == nullptr || args == nullptr) {
        DCOMM_RAISE(ev, "OBJECT_NOT_EXIST", kNotLocal);
        return FALSE;
    }
    // While the method runs, the anchor block names the call being served. It is cleared
    // afterwards.
    veqdAnchorBlock *anchor = veqdGetAnchorBlock();
    anchor->current_call = call;
    {
        // The method's outcome is in the call's own Environment.
        ScratchEnv dispatch;
        va_list list;
        va_copy(list, *static_cast<va_list *>(args));
        // _is_a is answered from the target's class, and only any other method reaches the
        // object's dispatch.
        if (!answerIsA(object, method, result, list))
            object->VEQObject_veqDispatch(static_cast<veqToken *>(result), method, list);
        va_end(list);
    }
    anchor->current_call = nullptr;
    // TRUE means the call was dispatched, whatever the method itself raised.
    return TRUE;
}

extern "C" void veqdReleaseServedArguments(VEQObject *call) {
    // Only RemoteCallRI objects have storage lists, and any other object is ignored.
    if (call != nullptr && _VEQDMarshalRI_RemoteCallRI != nullptr && call->veqIsA(_VEQDMarshalRI_RemoteCallRI))
        calls::releaseRequestStorage(static_cast<CallRI *>(call));
}

extern "C" Environment *veqdGetClientEnv(Environment *ev, VEQObject *target, veqId method, va_list *args) {
    // No call object exists yet, so there is no pool.
    Plan *plan = veqdGetMarshalPlan(target, ev, method, 0, nullptr);
    if (plan == nullptr) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "INTF_REPOS", kNoPlan);
        return nullptr;
    }
    // With no call object to lend a private Environment, FCN and OIDL calls get the global one.
    switch (callStyle(plan)) {
    case CSR_CALLTYPE_FCN:
    case CSR_CALLTYPE_OIDL:
        return veqGetGlobalEnvironment();
    case CSR_CALLTYPE_IDL:
        return secondEntry(args);
    default:
        DCOMM_RAISE(ev, "MARSHAL", kBadData);
        return nullptr;
    }
}

namespace {

// The core asks this about a call that fails before a remote-call object
// took its method; it is told as soon as the communications are loaded.
__attribute__((constructor)) void tellTheCore() {
    // The lookup is registered when the library is loaded, before any call can fail.
    veqdSetClientEnvLookup(veqdGetClientEnv);
}

} // namespace

namespace calls {

namespace {
// Read at every reply: initial-exec, as the kernel's thread identifier, so
// that no lookup call stands in front of it.
thread_local LaterWake *t_laterWake __attribute__((tls_model("initial-exec"))) = nullptr;
} // namespace

// Scopes nest, and each one remembers the enclosing scope so that its destructor can restore it.
LaterWake::LaterWake() : outer_(t_laterWake) {
    t_laterWake = this;
}

LaterWake::~LaterWake() {
    // A wake still held is raised before the scope is left.
    now();
    t_laterWake = outer_;
}

void LaterWake::now() {
    // The field is cleared before the raise, so a second now, such as the destructor's, does
    // nothing.
    VEQDWaitpoint *waitpoint = waitpoint_;
    waitpoint_ = nullptr;
    if (waitpoint == nullptr)
        return;
    ScratchEnv scratch;
    waitpoint->Raise(&scratch.ev);
}

bool LaterWake::take(VEQDWaitpoint *waitpoint) {
    LaterWake *later = t_laterWake;
    // A scope holds one waitpoint. If a second reply arrives in the same scope, take returns false
    // and get_response raises it at once.
    if (later == nullptr || later->waitpoint_ != nullptr)
        return false;
    later->waitpoint_ = waitpoint;
    return true;
}

// Only the exact class counts, not a subclass, and only while no method traces are on. Then no
// override can be missed by a direct call.
bool plainCall(VEQDMarshal_RemoteCall *call) {
    return VEQ_TraceLevel == 0 && _VEQDMarshalRI_RemoteCallRI != nullptr &&
           call->veqGetClass() == _VEQDMarshalRI_RemoteCallRI;
}

void reinitializePlainCall(VEQDMarshalRI_RemoteCallRI *call, Environment *ev) {
    // This file's reinitialize is called directly, without method dispatch.
    rci_reinitialize(call, ev, TRUE);
}

bool lendNamelessPrincipal(VEQDMarshalRI_RemoteCallRI *call, Environment *ev) {
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(call);
    CallData *c = VEQDMarshal_RemoteCallGetData(call);
    ServerKit *kit = kitOf(r);
    // A principal that a method has named is released and replaced by a fresh one, so names never
    // carry over to the next request.
    if (kit != nullptr && kit->nameless != nullptr && !stillNameless(kit->nameless))
        release(kit->nameless);
    if (kit != nullptr && kit->nameless == nullptr)
        kit->nameless = newNamelessPrincipal();
    if (kit == nullptr || kit->nameless == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    // A principal the call owns is freed before the borrowed one takes its place.
    if (c->principal_object != nullptr && c->principal_object != kit->nameless)
        c->principal_object->veqFree();
    // The principal is lent, not given. keepKitParts unlinks it before the call is released.
    c->principal_object = kit->nameless;
    return true;
}

void releaseRequestStorage(VEQDMarshalRI_RemoteCallRI *call) {
    CallRIData *r = VEQDMarshalRI_RemoteCallRIGetData(call);
    // Both lists are released along with what they recorded, the reply list first.
    flushList(&r->reply_storage, true, poolOf(r));
    flushList(&r->request_storage, true, poolOf(r));
}

} // namespace calls
