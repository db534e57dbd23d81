// Call streams with request identifiers, a table of outstanding calls and
// a pool of idle call objects, and their factories, which know the pool's
// size and keep the tables of open streams.
#define VEQ_SourceUnit "callsri"
#define VEQDCallStrmRI_CallStreamRI_Class_Source
#define VEQDCallStrmRI_CallStreamFactoryRI_Class_Source
#include "calls.h"

#include "veqdevt.xh"
#include "veqdtabl.h"
#include "vequtenv.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace calls;
using StreamRI = VEQDCallStrmRI_CallStreamRI;
using StreamData = VEQDCallStrmRI_CallStreamRIData;
using FactoryRI = VEQDCallStrmRI_CallStreamFactoryRI;
using FactoryData = VEQDCallStrmRI_CallStreamFactoryRIData;
using Call = VEQDMarshal_RemoteCall;
using CallRI = VEQDMarshalRI_RemoteCallRI;

constexpr long kDefaultPoolSize = 16;

// Reads the stream's pool_size, pool_count and pool_items fields through one CallPool pointer, so
// the pool helpers can work on a stream's pool directly. The asserts check that count and items
// sit at the same distances from pool_size as they do from the start of a CallPool; if the
// stream's fields are reordered, the build stops instead of the cast reading the wrong fields.
CallPool *poolOf(StreamData *s) {
    // The three pool fields are laid out as a CallPool.
    static_assert(offsetof(StreamData, pool_count) - offsetof(StreamData, pool_size) == offsetof(CallPool, count));
    static_assert(offsetof(StreamData, pool_items) - offsetof(StreamData, pool_size) == offsetof(CallPool, items));
    return reinterpret_cast<CallPool *>(&s->pool_size);
}

// A new call object; NULL when its class or the object cannot be made.
CallRI *newCallObject() {
    // Each call asks for the class by its major and minor version before making a new instance; a
    // missing class and a failed veqNew both give NULL.
    VEQClass *cls = VEQDMarshalRI_RemoteCallRINewClass(VEQDMarshalRI_RemoteCallRI_MajorVersion,
                                                      VEQDMarshalRI_RemoteCallRI_MinorVersion);
    return cls != nullptr ? static_cast<CallRI *>(cls->veqNew()) : nullptr;
}

// Takes a call object from the pool or makes one, counts it; under the
// stream's mutex.
CallRI *takeCallObject(Environment *ev, StreamData *s) {
    // The caller must hold ri_mutex, because the pool and call_objects_count are changed here
    // without a lock of their own.
    CallPool *pool = poolOf(s);
    CallRI *call = nullptr;
    // Pooled objects are popped from the end, so the most recently freed call is reused first;
    // e.g. count 3 hands out items[2] and leaves count 2.
    if (pool->count > 0)
        call = static_cast<CallRI *>(pool->items[--pool->count]);
    else
        call = newCallObject();
    // A NULL here is a new object that could not be made; an empty pool is never an error by
    // itself.
    if (call == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    // Counts every call handed out, pooled or new; free_call_object decrements it under the same
    // mutex.
    ++s->call_objects_count;
    return call;
}

// A table made outside the mutex and installed under it while the slot is
// still empty and ev clean.
void *installTable(Environment *ev, void **slot, veqMutexSem mutex, void *(*make)(), void (*drop)(void *)) {
    // Fast path without the mutex: once a table is stored it is never replaced here, so a non-NULL
    // load can be returned as is.
    if (void *made = loadShared(slot))
        return made;
    // The table is built before the mutex is taken, so the lock is held only for the check and the
    // store.
    void *table = make();
    if (table == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    if (CALLS_LOCK(ev, mutex)) {
        // A second check under the lock settles a race between two first callers: only one table
        // is stored, and the loser's is dropped below. A failed ev also leaves the slot empty.
        if (*slot == nullptr && !failed(ev)) {
            storeShared(slot, table);
            table = nullptr;
        }
        CALLS_UNLOCK(mutex);
    }
    // Reached with a table when another thread won, when ev had failed, or when the lock could not
    // be taken; in the last two cases the load below may still give NULL.
    if (table != nullptr)
        drop(table);
    return loadShared(slot);
}

// Adapts CallStreamTable_new to the untyped maker that installTable takes.
void *newCallStreamTable() {
    return CallStreamTable_new();
}
// Matching dropper, casting back to the lookup table type before deleting it.
void dropCallStreamTable(void *table) {
    CallStreamTable_delete(static_cast<veqLookupTable *>(table));
}

} // namespace

// ---- CallStreamRI -------------------------------------------------------------------------------

VEQ_Scope void VEQLINK csri_veqDefaultInit(StreamRI *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    StreamData *veqThis;
    VEQDCallStrmRI_CallStreamRI_BeginInitializer_veqDefaultInit;
    // The parent's default initializer runs first, so the parent's part of the object is set up
    // before this class's fields are filled in.
    VEQDCallStrmRI_CallStreamRI_Init_VEQDCallStrm_CallStream_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "veqDefaultInit");
    veqThis->is_broken = FALSE;
    veqThis->call_objects_count = 0;
    veqThis->use_count = 0;
    veqThis->remote_call_table = nullptr;
    *poolOf(veqThis) = {};
    veqThis->last_request_id = 0;
    // Made with no environment, so a failure here is not reported through ev.
    createMutex(nullptr, &veqThis->ri_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK csri_veqDestruct(StreamRI *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    StreamData *veqThis;
    VEQDCallStrmRI_CallStreamRI_BeginDestructor;
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "veqDestruct");
    // Scratch environment for the lock and the mutex destruction, since a destructor has no
    // caller's ev.
    ScratchEnv scratch;
    // A lost connection may still be told to the stream's calls on the
    // receiving thread, which marked the stream broken and so let its last
    // user free it: wait for it to finish.
    if (veqThis->ri_mutex != 0 && CALLS_LOCK(&scratch.ev, veqThis->ri_mutex))
        CALLS_UNLOCK(veqThis->ri_mutex);
    // Clears anything CALLS_LOCK may have raised into the scratch environment before the object is
    // torn down.
    veqExceptionFree(&scratch.ev);
    veqThis->use_count = 0;
    veqThis->last_request_id = 0;
    // Deleting the table deletes only its container here; calls still listed in it are not freed
    // by this loop or the pool loop.
    if (veqThis->remote_call_table != nullptr)
        RemoteCallTable_delete(static_cast<veqLookupTable *>(veqThis->remote_call_table));
    veqThis->remote_call_table = nullptr;
    CallPool *pool = poolOf(veqThis);
    // Only the idle calls held in the pool are freed; calls handed out and not yet returned are
    // not in items.
    for (unsigned long i = 0; i < pool->count; ++i)
        pool->items[i]->veqFree();
    // The array is freed after its entries, and the pool is zeroed so nothing keeps a dangling
    // items pointer.
    VEQFree(pool->items);
    *pool = {};
    // The mutex is destroyed last, after the wait above and after every step that might have
    // needed it.
    destroyMutex(&scratch.ev, &veqThis->ri_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrmRI_CallStreamRI_EndDestructor;
}

VEQ_Scope long VEQLINK csri_increment_use_count(StreamRI *veqSelf, Environment *) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "increment_use_count");
    // No lock is taken here; the returned value is the count after the change, e.g. 0 becomes 1.
    return ++VEQDCallStrmRI_CallStreamRIGetData(veqSelf)->use_count;
}

VEQ_Scope long VEQLINK csri_decrement_use_count(StreamRI *veqSelf, Environment *) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "decrement_use_count");
    // Returns the count after the change, e.g. 1 becomes 0; the stream is not freed here.
    return --VEQDCallStrmRI_CallStreamRIGetData(veqSelf)->use_count;
}

VEQ_Scope void *VEQLINK csri_get_remote_call_table(StreamRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "get_remote_call_table");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    // Same build-outside, install-under-lock pattern as installTable, but the guard is is_broken
    // rather than a failed ev.
    if (void *made = loadShared(&s->remote_call_table))
        return made;
    void *table = RemoteCallTable_new();
    if (table == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    if (CALLS_LOCK(ev, s->ri_mutex)) {
        // A stream that broke keeps no new table.
        if (s->remote_call_table == nullptr && !s->is_broken) {
            storeShared(&s->remote_call_table, table);
            table = nullptr;
        }
        CALLS_UNLOCK(s->ri_mutex);
    }
    if (table != nullptr)
        RemoteCallTable_delete(static_cast<veqLookupTable *>(table));
    // After a lost race, or on a broken stream, this returns whatever table is stored, which may
    // be NULL.
    return loadShared(&s->remote_call_table);
}

VEQ_Scope void *VEQLINK csri_get_remote_call_pool(StreamRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "get_remote_call_pool");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    CallPool *pool = poolOf(s);
    // The size is set last, so a pool seen with one is fully made.
    if (loadShared(&pool->size) != 0)
        return pool;
    // The pool's size comes from the call factory; a failed lookup or a missing factory returns
    // the still-empty pool with ev set, so callers must check ev rather than the pointer.
    auto *factory = reinterpret_cast<FactoryRI *>(veqSelf->get_call_factory(ev));
    if (failed(ev))
        return pool;
    if (factory == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return pool;
    }
    long size = factory->get_call_pool_size(ev);
    if (failed(ev))
        return pool;
    // Guards against zero or negative settings: a size of 0 or -5 still gives a pool with one
    // slot.
    if (size < 1)
        size = 1;
    // Zeroed so that every slot starts NULL; it is allocated before the lock for the same reason
    // the tables are.
    auto *items = static_cast<Call **>(VEQCalloc(static_cast<size_t>(size), sizeof(Call *)));
    if (items == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return pool;
    }
    if (CALLS_LOCK(ev, s->ri_mutex)) {
        // Only the first thread to get here installs its array; a later one frees its own copy
        // below.
        if (pool->size == 0) {
            pool->count = 0;
            pool->items = items;
            // Stored after count and items, matching the rule that a nonzero size means the other
            // two fields are set.
            storeShared(&pool->size, static_cast<unsigned long>(size));
            items = nullptr;
        }
        CALLS_UNLOCK(s->ri_mutex);
    }
    // Frees the losing thread's array; after a successful install, items is NULL here.
    VEQFree(items);
    return pool;
}

VEQ_Scope void VEQLINK csri_broken_connection(StreamRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "broken_connection");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    // The whole sweep runs under ri_mutex. This is the same lock the destructor takes and
    // releases, so the stream is not torn down while calls are still being told.
    if (!CALLS_LOCK(ev, s->ri_mutex))
        return;
    // Runs once per stream: a second report of the same break does nothing.
    if (s->is_broken) {
        CALLS_UNLOCK(s->ri_mutex);
        return;
    }
    // Set before the sweep, so get_call_object refuses new calls while old ones are being ended.
    storeShared(&s->is_broken, static_cast<boolean>(TRUE));
    if (s->remote_call_table != nullptr) {
        auto *table = static_cast<veqLookupTable *>(s->remote_call_table);
        unsigned long count = 0;
        unsigned long *keys = RemoteCallTable_keys(table, &count);
        // The sweep stops early if the caller's ev fails.
        for (unsigned long i = 0; i < count && !failed(ev); ++i) {
            auto *call = static_cast<CallRI *>(RemoteCallTable_at(table, keys[i]));
            if (call == nullptr)
                continue;
            // A fresh scratch environment for each call, so a failure while asking whether it
            // finished neither stops the sweep nor lands in ev.
            ScratchEnv scratch;
            if (call->_get_is_finished(&scratch.ev))
                continue;
            auto *clientEv = static_cast<Environment *>(call->_get_client_environment(ev));
            // The client learns of the break through its own environment, with completion MAYBE,
            // because the request may or may not have been taken.
            if (clientEv != nullptr)
                dcomm::raise(clientEv, "COMM_FAILURE", kBroken, VEQ_SourceUnit, __LINE__, VEQD_COMPLETED_MAYBE);
            call->terminate_call(ev);
        }
        // The keys array belongs to this caller; the table itself stays for the calls that are
        // still listed.
        VEQFree(keys);
    }
    CALLS_UNLOCK(s->ri_mutex);
}

// Callers ask whether a connection broke without the stream's mutex,
// while the receiving thread marks it.
VEQ_Scope boolean VEQLINK csri__get_is_broken(StreamRI *veqSelf, Environment *) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "_get_is_broken");
    // A shared load, so the value set under ri_mutex in broken_connection is read correctly
    // without the lock.
    return loadShared(&VEQDCallStrmRI_CallStreamRIGetData(veqSelf)->is_broken);
}

VEQ_Scope Call *VEQLINK csri_get_call_object(StreamRI *veqSelf, Environment *ev, void *profile) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "get_call_object");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    // The pool is made before ri_mutex is taken, because get_remote_call_pool takes that mutex
    // itself.
    veqSelf->get_remote_call_pool(ev);
    if (failed(ev) || !CALLS_LOCK(ev, s->ri_mutex))
        return nullptr;
    if (s->is_broken) {
        DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        CALLS_UNLOCK(s->ri_mutex);
        return nullptr;
    }
    // The request id is generated while ri_mutex is still held, so last_request_id is never
    // advanced by two threads at once.
    CallRI *call = takeCallObject(ev, s);
    // No id is used up when no call object could be had.
    unsigned long id = call != nullptr ? veqSelf->gen_request_id(ev) : 0;
    CALLS_UNLOCK(s->ri_mutex);
    // The call is set up after the mutex is released; the object is no longer in the pool, so no
    // other thread can reach it.
    if (call == nullptr)
        return nullptr;
    // A call of the pool was reinitialized when it came back, a new one is
    // clean: a plain one is not reinitialized again.
    if (plainCall(call))
        startClientCall(call, id, veqSelf, profile);
    else
        call->client_call_object_init(ev, id, veqSelf, profile);
    return call;
}

VEQ_Scope Call *VEQLINK csri_get_server_call_object(StreamRI *veqSelf, Environment *ev, void *key, string operation,
                                                     unsigned long id, void *contexts, VEQObject *principal,
                                                     unsigned long flags) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "get_server_call_object");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    // The server side does not check is_broken: the id comes from the incoming request instead of
    // from gen_request_id.
    veqSelf->get_remote_call_pool(ev);
    if (failed(ev) || !CALLS_LOCK(ev, s->ri_mutex))
        return nullptr;
    CallRI *call = takeCallObject(ev, s);
    CALLS_UNLOCK(s->ri_mutex);
    if (call == nullptr)
        return nullptr;
    if (plainCall(call))
        startServerCall(call, ev, key, operation, veqSelf, id, contexts, principal, flags);
    else
        call->server_call_object_init(ev, key, operation, veqSelf, id, contexts, principal, flags);
    return call;
}

VEQ_Scope void VEQLINK csri_free_call_object(StreamRI *veqSelf, Environment *ev, Call **callRef) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "free_call_object");
    // A NULL reference or a NULL call is ignored, so freeing the same reference twice does nothing
    // the second time.
    if (callRef == nullptr || *callRef == nullptr)
        return;
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    auto *pool = static_cast<CallPool *>(veqSelf->get_remote_call_pool(ev));
    if (failed(ev))
        return;
    Call *call = *callRef;
    // A plain call's own reinitialize resets its waitpoint too.
    bool plain = plainCall(call);
    // The call is reinitialized before the lock is taken, so work on the call itself runs without
    // ri_mutex.
    if (plain)
        reinitializePlainCall(static_cast<CallRI *>(call), ev);
    else
        call->reinitialize(ev, TRUE);
    if (failed(ev) || !CALLS_LOCK(ev, s->ri_mutex))
        return;
    // A full pool does not take the call, e.g. with size 16 and count 16 the call is freed below
    // instead.
    bool kept = pool->count < pool->size;
    if (kept) {
        pool->items[pool->count++] = call;
        // A waitpoint is reset here only for a non-plain call that is a RemoteCallRI; a plain
        // call's waitpoint was already reset above.
        if (!plain && _VEQDMarshalRI_RemoteCallRI != nullptr && call->veqIsA(_VEQDMarshalRI_RemoteCallRI)) {
            VEQDWaitpoint *waitpoint = static_cast<CallRI *>(call)->_get_condition_variable(ev);
            if (waitpoint != nullptr)
                waitpoint->Reset(ev);
        }
    }
    // Balances the increment in takeCallObject, whether the call is kept or freed.
    --s->call_objects_count;
    CALLS_UNLOCK(s->ri_mutex);
    // The object is freed outside the mutex, after it has left every count.
    if (!kept)
        call->veqFree();
    *callRef = nullptr;
}

VEQ_Scope boolean VEQLINK csri_get_response(StreamRI *veqSelf, Environment *ev, Call *base, boolean wait) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "get_response");
    auto *call = static_cast<CallRI *>(base);
    // A call that has already finished returns TRUE without any wait or event work.
    boolean finished = call->_get_is_finished(ev);
    if (failed(ev))
        return FALSE;
    if (finished)
        return TRUE;
    if (!wait) {
        // Without waiting, a short-lived event manager handles whatever events are ready at once,
        // and the call is asked again afterwards.
        VEQClass *cls = VEQDEventMgrNewClass(VEQDEventMgr_MajorVersion, VEQDEventMgr_MinorVersion);
        auto *manager = cls != nullptr ? static_cast<VEQDEventMgr *>(cls->veqNew()) : nullptr;
        if (manager == nullptr)
            return FALSE;
        boolean handled = manager->ProcessSomeEventsIfAny(ev, 0x40);
        manager->veqFree();
        // No event handled means no new result, so FALSE is returned without asking the call
        // again.
        if (failed(ev) || !handled)
            return FALSE;
        finished = call->_get_is_finished(ev);
        return !failed(ev) && finished;
    }
    // After the wait, TRUE is returned even when ev has failed; callers tell success from failure
    // through ev.
    call->wait_response(ev);
    auto *clientEv = static_cast<Environment *>(call->_get_client_environment(ev));
    // A COMM_FAILURE the call raised into the client environment is raised again into ev under
    // this unit, keeping the client's completion status.
    if (failed(ev) && clientEv != nullptr && clientEv->_major == SYSTEM_EXCEPTION) {
        const char *id = veqExceptionId(clientEv);
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(clientEv));
        if (id != nullptr && std::strcmp(id, "::StExcep::COMM_FAILURE") == 0) {
            // Whether the request may have been taken is the call's to say.
            unsigned long completed = value != nullptr ? value->completed : VEQD_COMPLETED_MAYBE;
            // ev's earlier exception is cleared first, so the raise below replaces it.
            veqExceptionFree(ev);
            dcomm::raise(ev, "COMM_FAILURE", kBroken, VEQ_SourceUnit, __LINE__, completed);
        }
    }
    return TRUE;
}

VEQ_Scope unsigned long VEQLINK csri_gen_request_id(StreamRI *veqSelf, Environment *) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "gen_request_id");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    // Identifiers travel in 32 bits and wrap there.
    s->last_request_id = (s->last_request_id + 1) & 0xffffffffu;
    return s->last_request_id;
}

VEQ_Scope VEQObject *VEQLINK csri_veqPrintSelf(StreamRI *veqSelf) {
    VEQDCallStrmRI_CallStreamRIMethodDebug("VEQDCallStrmRI_CallStreamRI", "veqPrintSelf");
    StreamData *s = VEQDCallStrmRI_CallStreamRIGetData(veqSelf);
    VEQDCallStrmRI_CallStreamRI_parent_VEQDCallStrm_CallStream_veqPrintSelf(veqSelf);
    if (s->is_broken)
        veqPrintf("%s", "**** BROKEN *****");
    // The tables are shown only as present or NIL, and the pool only by its count of idle calls.
    veqPrintf("%s%d", " and use_count: ", static_cast<int>(s->use_count));
    veqPrintf("%s%d", " and _call_objects_count: ", static_cast<int>(s->call_objects_count));
    veqPrintf("%s", " and remote_call_table: ");
    veqPrintf("%s", s->remote_call_table != nullptr ? "TBD" : "NIL");
    veqPrintf("%s", " and remote_call_pool: ");
    veqPrintf("length: %d", static_cast<int>(poolOf(s)->count));
    return veqSelf;
}

// ---- CallStreamFactoryRI -------------------------------------------------------------------------

VEQ_Scope void VEQLINK csfri_veqDefaultInit(FactoryRI *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDCallStrmRI_CallStreamFactoryRI_BeginInitializer_veqDefaultInit;
    VEQDCallStrmRI_CallStreamFactoryRI_Init_VEQDCallStrm_CallStreamFactory_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI", "veqDefaultInit");
    // All three start NULL and are made on first use by their getters.
    veqThis->call_pool_size = nullptr;
    veqThis->call_stream_table = nullptr;
    veqThis->unauth_call_stream_table = nullptr;
    createMutex(nullptr, &veqThis->factory_ri_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK csfri_veqDestruct(FactoryRI *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDCallStrmRI_CallStreamFactoryRI_BeginDestructor;
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI", "veqDestruct");
    ScratchEnv scratch;
    // The pool-size cell is freed only when a setting was found and cached.
    VEQFree(veqThis->call_pool_size);
    veqThis->call_pool_size = nullptr;
    if (veqThis->call_stream_table != nullptr)
        CallStreamTable_delete(static_cast<veqLookupTable *>(veqThis->call_stream_table));
    if (veqThis->unauth_call_stream_table != nullptr)
        CallStreamTable_delete(static_cast<veqLookupTable *>(veqThis->unauth_call_stream_table));
    // Both slots are cleared after their tables are deleted, before the mutex they share is
    // destroyed.
    veqThis->call_stream_table = veqThis->unauth_call_stream_table = nullptr;
    destroyMutex(&scratch.ev, &veqThis->factory_ri_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrmRI_CallStreamFactoryRI_EndDestructor;
}

VEQ_Scope long VEQLINK csfri_get_call_pool_size(FactoryRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI", "get_call_pool_size");
    FactoryData *f = VEQDCallStrmRI_CallStreamFactoryRIGetData(veqSelf);
    // The cell is set only after a setting was found, so when none exists the environment is read
    // again on each call.
    if (f->call_pool_size != nullptr)
        return *static_cast<long *>(f->call_pool_size);
    // The profile name is tried first and the alias second; e.g. a setting under the alias only is
    // the one cached.
    char *name = veqSelf->get_profile_name(ev);
    if (name == nullptr)
        return kDefaultPoolSize;
    const char *value = vequtgetenv("CALL_POOL_SIZE", name);
    if (value == nullptr) {
        char *alias = veqSelf->get_profile_alias(ev);
        if (alias == nullptr)
            return kDefaultPoolSize;
        value = vequtgetenv("CALL_POOL_SIZE", alias);
        if (value == nullptr)
            return kDefaultPoolSize;
    }
    // Reached only when a setting text exists; a failed allocation raises and answers with the
    // default of 16.
    auto *cell = static_cast<long *>(VEQMalloc(sizeof(long)));
    if (cell == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return kDefaultPoolSize;
    }
    *cell = decimal(value, kDefaultPoolSize);
    f->call_pool_size = cell;
    return *cell;
}

VEQ_Scope void *VEQLINK csfri_get_call_stream_table(FactoryRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI", "get_call_stream_table");
    FactoryData *f = VEQDCallStrmRI_CallStreamFactoryRIGetData(veqSelf);
    // Both stream tables use the factory's one mutex and are built on first request.
    return installTable(ev, &f->call_stream_table, f->factory_ri_mutex, newCallStreamTable,
                        dropCallStreamTable);
}

VEQ_Scope void *VEQLINK csfri_get_unauth_call_stream_table(FactoryRI *veqSelf, Environment *ev) {
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI",
                                                  "get_unauth_call_stream_table");
    FactoryData *f = VEQDCallStrmRI_CallStreamFactoryRIGetData(veqSelf);
    // Kept separate from call_stream_table but built in the same way.
    return installTable(ev, &f->unauth_call_stream_table, f->factory_ri_mutex, newCallStreamTable,
                        dropCallStreamTable);
}

VEQ_Scope VEQObject *VEQLINK csfri_veqPrintSelf(FactoryRI *veqSelf) {
    VEQDCallStrmRI_CallStreamFactoryRIMethodDebug("VEQDCallStrmRI_CallStreamFactoryRI", "veqPrintSelf");
    FactoryData *f = VEQDCallStrmRI_CallStreamFactoryRIGetData(veqSelf);
    VEQDCallStrmRI_CallStreamFactoryRI_parent_VEQDCallStrm_CallStreamFactory_veqPrintSelf(veqSelf);
    // A cached pool size is printed as a number; NIL means no setting has been cached.
    veqPrintf("%s", "with call_pool_size: ");
    if (f->call_pool_size != nullptr)
        veqPrintf("%d", static_cast<int>(*static_cast<long *>(f->call_pool_size)));
    else
        veqPrintf("%s", "NIL");
    veqPrintf("%s", " and call_stream_table: ");
    // As in the stream's printout, the tables are shown only as present or NIL.
    veqPrintf("%s", f->call_stream_table != nullptr ? "TBD" : "NIL");
    veqPrintf("%s", " and unauth_call_stream_table: ");
    veqPrintf("%s", f->unauth_call_stream_table != nullptr ? "TBD" : "NIL");
    return veqSelf;
}
