// The core's one reach into the communications, for its client proxies. A
// proxy binds a call stream at its first call and keeps it (with the
// profile it was bound to) until its last reference goes, the stream
// breaks or a location it was forwarded to cannot be reached, and runs
// each call on a remote-call object of that stream.
//
// The communications are built on the core, so the core finds their classes
// and methods by name once they are loaded, and calls each method through
// the procedure type that their usage bindings declare for it: those
// declare without a link, and a method whose signature changes no longer
// compiles here. What else the two share comes from veqdrcall.h.
#define VEQ_SourceUnit "commcall"
// The bindings in the order in which they build on each other.
// clang-format off
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"
// clang-format on

#include "commcall.h"
#include "implstore.h"
#include "minors.h"
#include "veqd.h"
#include "veqdrcall.h"
#include "vequclas.h"
#include "vequexcp.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

std::atomic<veqdClientEnvLookup *> gClientEnv{nullptr};

// ---- the communications' methods ----------------------------------------------------------------------

// A method of the communications, found by name through its class, called
// through Proc, the procedure type of its usage binding.
template <typename Proc> class Method {
  public:
    bool find(VEQClass *cls, const char *name) {
        veqMethodData md;
        std::memset(&md, 0, sizeof md);
        veqId id = veqIdFromString(name);
        bool known = cls != nullptr && id != nullptr && cls->veqGetMethodData(id, &md);
        VEQFree(id);
        token_ = known ? md.mToken : nullptr;
        return token_ != nullptr;
    }
    bool found() const { return token_ != nullptr; }
    // Through the token, as a binding calls: it leads to the procedure of
    // self's class without a lookup call in front.
    template <typename Self, typename... Args> auto operator()(Self *self, Args... args) const {
        return reinterpret_cast<Proc *>(token_)(self, args...);
    }

  private:
    veqMToken token_ = nullptr;
};

// The methods that a proxy calls: module, interface and method, as the
// usage bindings name them.
#define COMM_METHODS(X)                                                                                    \
    X(VEQDCallStrm, CallStreamMgr, get_call_stream)                                                        \
    X(VEQDCallStrm, CallStreamMgr, free_call_stream)                                                       \
    X(VEQDCallStrm, CallStreamMgr, free_profiles)                                                          \
    X(VEQDCallStrm, CallStream, get_call_object)                                                           \
    X(VEQDCallStrm, CallStream, invoke_call)                                                               \
    X(VEQDCallStrm, CallStream, free_call_object)                                                          \
    X(VEQDCallStrm, CallStream, get_call_factory)                                                          \
    X(VEQDCallStrm, CallStreamFactory, free_profile)                                                       \
    X(VEQDMarshal, RemoteCall, set_params)                                                                 \
    X(VEQDMarshal, RemoteCall, _get_flags)                                                                 \
    X(VEQDMarshal, RemoteCall, _get_client_environment)

// The class that the usage bindings call module_interface.
#define COMM_CLASS(module, interface) vequClassNamed(#module "::" #interface, 0, 0)

struct Comm {
    VEQDCallStrm_CallStreamMgr *manager = nullptr;
#define COMM_MEMBER(module, interface, method) Method<veqTP_##module##_##interface##_##method> method;
    COMM_METHODS(COMM_MEMBER)
#undef COMM_MEMBER
    // Streams that can tell that they broke, and how.
    VEQClass *streamRI = nullptr;
    Method<veqTP_VEQDCallStrmRI_CallStreamRI__get_is_broken> _get_is_broken;
};

// Set once the communications are found complete: every call reads it, and
// none after the first takes a lock or a static's guard.
std::atomic<const Comm *> gComm{nullptr};

// Finds the communications for comm().
const Comm *findComm(Environment *ev) {
    static std::mutex lock;
    static Comm found;
    std::lock_guard<std::mutex> guard(lock);
    if (const Comm *known = gComm.load(std::memory_order_relaxed))
        return known;
    if (VEQD_ORBObject == nullptr)
        return nullptr;
    Comm c;
    c.manager = static_cast<VEQDCallStrm_CallStreamMgr *>(
        static_cast<VEQDORB *>(VEQD_ORBObject)->get_call_stream_mgr(ev));
    bool complete = c.manager != nullptr && gClientEnv.load() != nullptr;
#define COMM_FIND(module, interface, method) complete = c.method.find(COMM_CLASS(module, interface), #method) && complete;
    COMM_METHODS(COMM_FIND)
#undef COMM_FIND
    c.streamRI = COMM_CLASS(VEQDCallStrmRI, CallStreamRI);
    c._get_is_broken.find(c.streamRI, "_get_is_broken");
    if (!complete)
        return nullptr;
    found = c;
    gComm.store(&found, std::memory_order_release);
    return &found;
}

// The communications as far as a proxy needs them, or NULL while they are
// not loaded (asked again at the next call).
inline const Comm *comm(Environment *ev) {
    const Comm *known = gComm.load(std::memory_order_acquire);
    return known != nullptr ? known : findComm(ev);
}

// ---- the binding of a proxy ---------------------------------------------------------------------------

// A bound stream, shared by the calls that run on it. One that broke is
// retired: the proxy binds anew, and the last call on it frees it.
struct Bound {
    VEQDCallStrm_CallStream *stream = nullptr;
    veqdTaggedProfile profile{};
    // Twice the calls that use it, plus 1 once it is retired: a call gives
    // its stream back without the binding's lock, and whoever brings the
    // word to 1 (no user, retired) frees it, exactly once.
    std::atomic<long> state{0};
    // Whether the stream can tell that it broke: its class is asked once,
    // not at every call.
    bool tells = false;
};

} // namespace

namespace commcall {

struct Binding {
    std::mutex lock;
    Bound *current = nullptr;
    // Whether the target's server is registered as secure: -1 until known.
    std::atomic<int> secure{-1};
};

} // namespace commcall

namespace {

using commcall::Binding;

constexpr long kRetired = 1;
constexpr long kUser = 2;

// Whether the server that the proxy's object key names is registered with
// the flag that makes its clients authenticate.
bool secureTarget(VEQDClientProxy *self) {
    ScratchEnv scratch;
    _IDL_SEQUENCE_octet key = self->get_object_key(&scratch.ev);
    char *id = veqdExtractUUID(&scratch.ev, &key);
    uint32_t flags = 0;
    bool secure = id != nullptr && veqdimpl::registeredFlags(id, flags) && (flags & VEQD_IMPL_SECURE) != 0;
    VEQFree(id);
    return secure;
}

void freeBound(const Comm *c, Bound *b) {
    ScratchEnv scratch;
    VEQDCallStrm_CallStreamFactory *factory = c->get_call_factory(b->stream, &scratch.ev);
    if (factory != nullptr && !failed(&scratch.ev))
        c->free_profile(factory, &scratch.ev, &b->profile);
    if (factory == nullptr || failed(&scratch.ev)) {
        veqExceptionFree(&scratch.ev);
        VEQFree(b->profile.profile_data._buffer);
    }
    c->free_call_stream(c->manager, &scratch.ev, &b->stream);
    delete b;
}

// Marks a bound that left the binding retired; frees it if nobody uses it.
void retire(const Comm *c, Bound *b) {
    if (b->state.fetch_or(kRetired) == 0)
        freeBound(c, b);
}

bool tellsBroken(const Comm *c, VEQDCallStrm_CallStream *stream) {
    return c->_get_is_broken.found() && c->streamRI != nullptr && stream->veqIsA(c->streamRI);
}

bool broken(const Comm *c, const Bound *b) {
    if (!b->tells)
        return false;
    ScratchEnv scratch;
    return c->_get_is_broken(static_cast<VEQDCallStrmRI_CallStreamRI *>(b->stream), &scratch.ev) != FALSE;
}

// The proxy's stream for one more call: the one it is bound to unless that
// broke, else a new one bound to profiles. NULL with the error in ev.
Bound *acquire(const Comm *c, VEQDClientProxy *self, Binding *binding, const veqdTaggedProfileList *profiles,
               Environment *ev) {
    {
        std::lock_guard<std::mutex> guard(binding->lock);
        Bound *b = binding->current;
        if (b != nullptr && !broken(c, b)) {
            b->state.fetch_add(kUser);
            return b;
        }
        if (b != nullptr) {
            binding->current = nullptr;
            retire(c, b);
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
    VEQDServiceContext authenticated{VEQD_AUTHENTICATED_CONTEXT, {0, 0, nullptr}, 0};
    VEQDServiceContextList contexts{1, 1, &authenticated};
    veqdTaggedProfileList list = *profiles;
    fresh->stream =
        c->get_call_stream(c->manager, ev, &list, binding->secure > 0 ? &contexts : nullptr, &fresh->profile);
    if (fresh->stream == nullptr || failed(ev)) {
        if (fresh->stream != nullptr)
            freeBound(c, fresh);
        else
            delete fresh;
        if (!failed(ev))
            veqdError(ev, "COMM_FAILURE", kNoProfile, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return nullptr;
    }
    fresh->tells = tellsBroken(c, fresh->stream);
    std::lock_guard<std::mutex> guard(binding->lock);
    if (binding->current != nullptr) {
        freeBound(c, fresh);
        fresh = binding->current;
    }
    binding->current = fresh;
    fresh->state.fetch_add(kUser);
    return fresh;
}

// Gives a call's stream back; with leave, the binding lets it go.
void giveBack(const Comm *c, Binding *binding, Bound *b, bool leave) {
    if (leave) {
        std::lock_guard<std::mutex> guard(binding->lock);
        if (binding->current == b) {
            binding->current = nullptr;
            b->state.fetch_or(kRetired); // this call still uses it
        }
    }
    if (b->state.fetch_sub(kUser) == kUser + kRetired)
        freeBound(c, b);
}

// ---- one call -------------------------------------------------------------------------------------------

// Moves the exception of from into to, unless to has one already.
void moveException(Environment *to, Environment *from) {
    if (!failed(from))
        return;
    if (!failed(to)) {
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
    if (ev->_major != USER_EXCEPTION)
        return nullptr;
    const char *id = veqExceptionId(ev);
    if (id == nullptr || std::strcmp(id, VEQD_FORWARDED_ID) != 0)
        return nullptr;
    auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(ev));
    veqdIOR *ior = value != nullptr ? value->ior : nullptr;
    if (value != nullptr)
        value->ior = nullptr;
    veqExceptionFree(ev);
    return ior;
}

void freeForward(const Comm *c, veqdIOR *ior) {
    ScratchEnv scratch;
    c->free_profiles(c->manager, &scratch.ev, &ior->profiles);
    VEQFree(ior->type_id);
    VEQFree(ior);
}

// Where the caller of a call's method receives its exceptions, as the
// remote-call object that took the method found from its plan: the
// Environment among the arguments when the signature has one (*own), else
// the global one.
Environment *callerEnvironment(const Comm *c, VEQDMarshal_RemoteCall *call, bool *own) {
    ScratchEnv scratch;
    unsigned long flags = c->_get_flags(call, &scratch.ev);
    Environment *env = nullptr;
    if ((flags & VEQD_CALL_HAS_ENVIRONMENT) != 0)
        env = static_cast<Environment *>(c->_get_client_environment(call, &scratch.ev));
    *own = env != nullptr;
    return env != nullptr ? env : veqGetGlobalEnvironment();
}

// The same for a call that failed before a remote-call object took its
// method, from the communications' lookup; when the method cannot be
// called at all, that is the call's failure (in ev).
Environment *callerEnvironment(VEQDClientProxy *self, veqId method, va_list *args, Environment *ev) {
    veqdClientEnvLookup *lookup = gClientEnv.load();
    if (lookup == nullptr)
        return veqGetGlobalEnvironment();
    ScratchEnv asked;
    Environment *env = lookup(&asked.ev, self, method, args);
    if (failed(&asked.ev)) {
        veqExceptionFree(ev);
        *ev = asked.ev;
        asked.ev = Environment{};
    }
    return env != nullptr ? env : veqGetGlobalEnvironment();
}

// Where a call's exceptions go: known once a remote-call object has taken
// the method, and looked up only when there is an exception to move.
struct CallerEnvironment {
    Environment *ev = nullptr;
    bool taken = false; // a remote-call object took the method
    bool own = false;   // ev is the method's own argument, where the call raised its failure
};

// Whether ev holds a communication failure of a call that reached no
// server (completion NO); one that ev does not hold passes.
bool unsentOrClean(Environment *ev) {
    if (!failed(ev))
        return true;
    const char *id = veqExceptionId(ev);
    auto *value = ev->_major == SYSTEM_EXCEPTION ? static_cast<veqdStExcep *>(veqExceptionValue(ev)) : nullptr;
    return id != nullptr && std::strcmp(id, "::StExcep::COMM_FAILURE") == 0 && value != nullptr &&
           value->completed == VEQD_COMPLETED_NO;
}

// Whether profile is one of list's.
bool among(const veqdTaggedProfile &profile, const veqdTaggedProfileList &list) {
    const _IDL_SEQUENCE_octet &data = profile.profile_data;
    for (unsigned long i = 0; i < list._length; ++i) {
        const veqdTaggedProfile &p = list._buffer[i];
        if (p.tag == profile.tag && p.profile_data._length == data._length &&
            (data._length == 0 || std::memcmp(p.profile_data._buffer, data._buffer, data._length) == 0))
            return true;
    }
    return false;
}

// One call on the bound stream; a forward comes back in forward. With
// unreached, a call that reached no server over a stream bound to a
// location that profiles were forwarded to (a server gone since, say)
// lets that binding go and says so: the caller may go back to profiles.
void callOnce(const Comm *c, VEQDClientProxy *self, Binding *binding, const veqdTaggedProfileList *profiles,
              veqToken *result, veqId method, va_list *args, Environment *ev, CallerEnvironment *caller,
              veqdIOR **forward, bool *unreached = nullptr) {
    Bound *b = acquire(c, self, binding, profiles, ev);
    if (b == nullptr)
        return;
    VEQDCallStrm_CallStream *stream = b->stream;
    VEQDMarshal_RemoteCall *call = c->get_call_object(stream, ev, &b->profile);
    if (call != nullptr && !failed(ev)) {
        va_list run;
        va_copy(run, *args);
        c->set_params(call, ev, self, method, result, &run, 0);
        caller->taken = true;
        if (!failed(ev))
            c->invoke_call(stream, ev, call);
        if (caller->ev == nullptr && failed(ev))
            caller->ev = callerEnvironment(c, call, &caller->own);
        ScratchEnv scratch;
        c->free_call_object(stream, &scratch.ev, &call);
        va_end(run);
    }
    *forward = takeForward(ev);
    bool forwarded = unreached != nullptr && failed(ev) && unsentOrClean(ev) &&
                     (!caller->own || unsentOrClean(caller->ev)) && !among(b->profile, *profiles);
    if (unreached != nullptr)
        *unreached = forwarded;
    // A stream that broke fails its call; one that breaks after a reply
    // is found by the next call.
    giveBack(c, binding, b, *forward != nullptr || forwarded || (failed(ev) && broken(c, b)));
}

} // namespace

extern "C" void veqdSetClientEnvLookup(veqdClientEnvLookup *lookup) {
    gClientEnv.store(lookup);
}

namespace commcall {

// The server asks for the manager with every request: its class is looked
// up by name once and kept, as comm() keeps the manager itself.
VEQObject *callStreamManager() {
    static std::atomic<VEQClass *> known{nullptr};
    VEQClass *cls = known.load(std::memory_order_acquire);
    if (cls == nullptr && (cls = COMM_CLASS(VEQDCallStrm, CallStreamMgr)) != nullptr)
        known.store(cls, std::memory_order_release);
    return cls != nullptr ? cls->veqNew() : nullptr;
}

bool directProfiles(Environment *ev, _IDL_SEQUENCE_octet *key, veqdTaggedProfileList *list) {
    auto *mgr = static_cast<VEQDCallStrm_CallStreamMgr *>(callStreamManager());
    Method<veqTP_VEQDCallStrm_CallStreamMgr_get_direct_profiles> profiles;
    if (mgr == nullptr || !profiles.find(mgr->veqGetClass(), "get_direct_profiles"))
        return false;
    profiles(mgr, ev, key, list);
    return true;
}

Binding *newBinding() {
    return new (std::nothrow) Binding;
}

void freeBinding(Binding *binding, veqdIOR *ior) {
    if (binding == nullptr)
        return;
    ScratchEnv scratch;
    if (const Comm *c = comm(&scratch.ev)) {
        if (binding->current != nullptr)
            freeBound(c, binding->current);
        // Binding parsed the reference's profiles into bodies that only the
        // communications know how to free.
        if (ior != nullptr && ior->profiles._buffer != nullptr)
            c->free_profiles(c->manager, &scratch.ev, &ior->profiles);
    }
    delete binding;
}

void call(VEQDClientProxy *self, Binding *binding, veqdIOR *ior, veqToken *result, veqId method, va_list ap) {
    Environment local{};
    va_list args;
    va_copy(args, ap);
    CallerEnvironment caller;
    const Comm *c = comm(&local);
    if (c == nullptr) {
        veqExceptionFree(&local);
        veqdError(&local, "INITIALIZE", kNotLoaded, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        caller = {veqGetGlobalEnvironment(), true};
    } else if (!failed(&local) && binding == nullptr) {
        veqdError(&local, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
    } else if (!failed(&local)) {
        veqdIOR *forward = nullptr;
        bool unreached = false;
        callOnce(c, self, binding, &ior->profiles, result, method, &args, &local, &caller, &forward, &unreached);
        if (unreached) {
            // What the reference names (an agent, say) may know where the
            // object went: asked once more, within this call.
            veqExceptionFree(&local);
            if (caller.own)
                veqExceptionFree(caller.ev);
            callOnce(c, self, binding, &ior->profiles, result, method, &args, &local, &caller, &forward);
        }
        if (forward != nullptr) {
            veqdIOR *again = nullptr;
            callOnce(c, self, binding, &forward->profiles, result, method, &args, &local, &caller, &again);
            freeForward(c, forward);
            if (again != nullptr) {
                freeForward(c, again);
                veqdError(&local, "COMM_FAILURE", kNoProfile, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0,
                          0);
            }
        }
    }
    if (!caller.taken)
        caller.ev = callerEnvironment(self, method, &args, &local);
    va_end(args);
    if (failed(&local))
        moveException(caller.ev != nullptr ? caller.ev : veqGetGlobalEnvironment(), &local);
}

} // namespace commcall
