// The call-stream framework's manager, one per process: it builds the
// table of factories from the protocols' sections on first use, turns a
// list of profiles into a bound call stream, following forwards, and
// starts and stops the listening factories of a server.
#define VEQ_SourceUnit "calls"
#define VEQDCallStrm_CallStreamMgr_Class_Source
#include "calls.h"

#include "vequclas.h"
#include "vequtenv.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace calls;
using Factory = VEQDCallStrm_CallStreamFactory;
using Stream = VEQDCallStrm_CallStream;
using Mgr = VEQDCallStrm_CallStreamMgr;
using MgrData = VEQDCallStrm_CallStreamMgrData;

// The first size of a factory array; append doubles it from there: 4, 8, 16 and so on.
constexpr unsigned long kFirstCapacity = 4;

// Read once per process, on the first get_call_stream.
long gMaximumHops = 0;

// A table record and its array of four; NULL with the error in ev.
FactoryTable *newTable(Environment *ev) {
    // Calloc starts the record with count 0 and every slot NULL.
    auto *table = static_cast<FactoryTable *>(VEQCalloc(1, sizeof(FactoryTable)));
    if (table == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    table->factories = static_cast<Factory **>(VEQCalloc(kFirstCapacity, sizeof(Factory *)));
    if (table->factories == nullptr) {
        VEQFree(table);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    table->capacity = kFirstCapacity;
    return table;
}

// Appends factory, doubling the array when it is full.
bool append(Environment *ev, FactoryTable *table, Factory *factory) {
    if (table->count == table->capacity) {
        // A record whose capacity is still 0 grows to kFirstCapacity. Otherwise the array doubles,
        // so a fifth factory moves a 4-slot array into 8 slots.
        unsigned long capacity = table->capacity != 0 ? table->capacity * 2 : kFirstCapacity;
        auto *grown = static_cast<Factory **>(VEQCalloc(capacity, sizeof(Factory *)));
        // When the grown array cannot be made, the table is left as it was and the caller frees
        // the factory it meant to append.
        if (grown == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return false;
        }
        if (table->count != 0)
            std::memcpy(grown, table->factories, table->count * sizeof(Factory *));
        VEQFree(table->factories);
        table->factories = grown;
        table->capacity = capacity;
    }
    table->factories[table->count++] = factory;
    return true;
}

// The factory of one protocol section, initialised; NULL (the section
// skipped, ev clean) when its class or its initialisation fails.
Factory *makeFactory(Environment *ev, const char *section) {
    // The factory class is the CSFactoryClass key of the section. When the section has none, its
    // CSProfileAlias names another section, and that section's CSFactoryClass is used.
    const char *className = vequtgetenv("CSFactoryClass", section);
    const char *alias = nullptr;
    if (className == nullptr) {
        alias = vequtgetenv("CSProfileAlias", section);
        if (alias == nullptr)
            return nullptr;
        className = vequtgetenv("CSFactoryClass", alias);
        if (className == nullptr)
            return nullptr;
    }
    // The named class must exist and descend from the factory class. Any other class is skipped
    // and no exception is raised.
    VEQClass *cls = vequClassNamed(className, 0, 0);
    if (cls == nullptr || _VEQDCallStrm_CallStreamFactory == nullptr ||
        !cls->veqDescendedFrom(_VEQDCallStrm_CallStreamFactory))
        return nullptr;
    auto *factory = static_cast<Factory *>(cls->veqNew());
    if (factory == nullptr)
        return nullptr;
    // The alias is passed only when the class was found through it. A section with its own
    // CSFactoryClass gets NULL for the alias.
    factory->init_call_stream_factory(ev, const_cast<char *>(section), const_cast<char *>(alias));
    if (failed(ev)) {
        // A failed initialisation is cleared from ev, so one bad section does not fail the build
        // of the whole table.
        veqExceptionFree(ev);
        factory->veqFree();
        return nullptr;
    }
    return factory;
}

// The blank-separated tokens of text, split in place.
template <typename Each> bool forEachToken(char *text, Each each) {
    // strtok_r writes terminators into text and keeps its place in save, so text must be a
    // writable copy. The separators are blanks and tabs, and any is true once at least one token
    // appears.
    bool any = false;
    char *save = nullptr;
    for (char *token = strtok_r(text, " \t", &save); token != nullptr; token = strtok_r(nullptr, " \t", &save)) {
        any = true;
        each(token);
    }
    return any;
}

// Makes a factory for each blank-separated section of copy (which it
// frees) that takes part, and appends those that keep is TRUE for; the
// verdict as the table builders give it.
template <typename TakesPart, typename Keep>
boolean addFactories(Environment *ev, FactoryTable *table, char *copy, TakesPart takesPart, Keep keep) {
    // added records whether any factory made it into the table. A factory that keep rejects, or
    // that append cannot store, is freed and its exception cleared.
    bool added = false;
    bool any = forEachToken(copy, [&](char *section) {
        if (!takesPart(section))
            return;
        Factory *factory = makeFactory(ev, section);
        if (factory == nullptr)
            return;
        if (!keep(factory) || !append(ev, table, factory)) {
            veqExceptionFree(ev);
            factory->veqFree();
            return;
        }
        added = true;
    });
    VEQFree(copy);
    // A list with no tokens at all, such as "  ", raises BAD_PARAM. A list whose sections all fail
    // or are rejected raises INITIALIZE, for example "X" when neither X nor its alias has a
    // CSFactoryClass.
    if (!any) {
        DCOMM_RAISE(ev, "BAD_PARAM", kBadParameter);
        return FALSE;
    }
    if (!added) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    return TRUE;
}

// Installs built under the manager's mutex when *slot is still empty;
// a table not installed is dropped. Answers *slot.
FactoryTable *install(Environment *ev, MgrData *m, void **slot, FactoryTable *built, bool ok) {
    // The table is installed only when its build succeeded, the lock was taken and no other thread
    // got there first. In every other case it is freed after the lock is let go, including when
    // the lock fails and lockFailed raises INTERNAL.
    if (ok && CALLS_LOCK(ev, m->mgr_mutex)) {
        if (*slot == nullptr) {
            storeShared(slot, static_cast<void *>(built));
            built = nullptr;
        }
        CALLS_UNLOCK(m->mgr_mutex);
    }
    freeFactoryTable(built);
    // Answers whatever the slot holds now. That may be another thread's table when this one lost
    // the race, or NULL when the build failed and none was ever installed.
    return static_cast<FactoryTable *>(loadShared(slot));
}

template <typename Each> void forEachFactory(FactoryTable *table, Each each) {
    // Skips empty slots, and a NULL table yields nothing.
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i)
        if (table->factories[i] != nullptr)
            each(table->factories[i]);
}

void freeProfileData(veqdTaggedProfile *profile) {
    // Frees the profile's body and its octets and leaves the record empty, so freeing it again
    // frees nothing.
    VEQFree(profile->body);
    VEQFree(profile->profile_data._buffer);
    profile->body = nullptr;
    profile->profile_data = {};
}

// Frees an IOR record that came with a forward: its type id and record;
// the profile list is taken over by the caller.
void dropForwardRecord(veqdIOR *ior) {
    // The profile list is not freed here: get_call_stream has already taken it as its working
    // list.
    VEQFree(ior->type_id);
    VEQFree(ior);
}

} // namespace

extern "C" {

Factory *findFactoryByTag(FactoryTable *table, unsigned long tag) {
    // Answers the first factory in table order whose tag equals tag. Each factory is asked in a
    // scratch Environment, so a factory whose tag cannot be read is skipped without touching the
    // caller's ev.
    Factory *found = nullptr;
    forEachFactory(table, [&](Factory *factory) {
        if (found != nullptr)
            return;
        ScratchEnv scratch;
        unsigned long own = factory->get_profile_tag(&scratch.ev);
        if (!failed(&scratch.ev) && own == tag)
            found = factory;
    });
    return found;
}

void freeFactoryTable(FactoryTable *table) {
    if (table == nullptr)
        return;
    // Each factory stored in the table is freed along with the table, so the table owns its
    // factories.
    forEachFactory(table, [](Factory *factory) { factory->veqFree(); });
    VEQFree(table->factories);
    VEQFree(table);
}

boolean buildFactoryTable(Environment *ev, FactoryTable **out) {
    *out = nullptr;
    // VEQDPROTOCOLS lists the protocol sections, separated by blanks.
    const char *protocols = veqdGetenv("VEQDPROTOCOLS");
    if (protocols == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    FactoryTable *table = newTable(ev);
    if (table == nullptr)
        return FALSE;
    *out = table;
    // *out already holds the table, so after this failure or any later one the caller gets it back
    // to drop. mgr_get_factory_table passes it to install, which frees it.
    char *copy = copyText(protocols);
    if (copy == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    // The first protocol with a tag wins.
    return addFactories(
        ev, table, copy, [](char *) { return true; },
        [&](Factory *factory) {
            // A factory is kept only when its tag can be read and no factory already in the table
            // has the same tag. With "A B" where both have tag 3, A is kept and B is freed.
            unsigned long tag = factory->get_profile_tag(ev);
            return !failed(ev) && findFactoryByTag(table, tag) == nullptr;
        });
}

boolean buildListeningFactories(Environment *ev, FactoryTable *table, const char *protocols) {
    char *copy = copyText(protocols);
    if (copy == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    // Only sections that also occur in VEQDPROTOCOLS may listen, so the configured list must be
    // present.
    const char *configured = veqdGetenv("VEQDPROTOCOLS");
    if (configured == nullptr) {
        VEQFree(copy);
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    // The caller passes in a zeroed record, and its array is made here rather than through
    // newTable.
    table->factories = static_cast<Factory **>(VEQCalloc(kFirstCapacity, sizeof(Factory *)));
    if (table->factories == nullptr) {
        VEQFree(copy);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    table->capacity = kFirstCapacity;
    table->count = 0;
    // A protocol takes part when its name occurs anywhere in VEQDPROTOCOLS.
    return addFactories(
        ev, table, copy, [&](char *section) { return std::strstr(configured, section) != nullptr; },
        [](Factory *) { return true; });
}

} // extern "C"

// ---- CallStreamMgr ---------------------------------------------------------------------------------

VEQ_Scope void VEQLINK mgr_veqDefaultInit(Mgr *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    MgrData *veqThis;
    VEQDCallStrm_CallStreamMgr_BeginInitializer_veqDefaultInit;
    VEQDCallStrm_CallStreamMgr_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "veqDefaultInit");
    veqThis->request_receiver = nullptr;
    veqThis->factory_table = nullptr;
    veqThis->listening_factories = nullptr;
    // Default init has no Environment of its own, so a failure to create the mutex goes to the
    // global Environment.
    createMutex(nullptr, &veqThis->mgr_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK mgr_veqDestruct(Mgr *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    MgrData *veqThis;
    VEQDCallStrm_CallStreamMgr_BeginDestructor;
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "veqDestruct");
    Environment *global = veqGetGlobalEnvironment();
    // Streams and tables are released before the mutex is destroyed.
    veqSelf->deinitialize_self(global);
    destroyMutex(global, &veqThis->mgr_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrm_CallStreamMgr_EndDestructor;
}

VEQ_Scope VEQDCallStrm_RequestRcvr *VEQLINK mgr_get_request_rcvr(Mgr *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_request_rcvr");
    return VEQDCallStrm_CallStreamMgrGetData(veqSelf)->request_receiver;
}

VEQ_Scope void *VEQLINK mgr_get_factory_table(Mgr *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_factory_table");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    // Once a table is published, later calls read it without taking the mutex.
    if (void *made = loadShared(&m->factory_table))
        return made;
    FactoryTable *built = nullptr;
    // The table is built without holding the mutex, so two threads may both build one. install
    // keeps one and drops the other.
    bool ok = buildFactoryTable(ev, &built) != FALSE;
    return install(ev, m, &m->factory_table, built, ok);
}

VEQ_Scope void *VEQLINK mgr_get_listening_factories(Mgr *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_listening_factories");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    if (void *made = loadShared(&m->listening_factories))
        return made;
    // A zeroed record: buildListeningFactories makes its array.
    auto *built = static_cast<FactoryTable *>(VEQCalloc(1, sizeof(FactoryTable)));
    if (built == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    auto *impl = static_cast<ImplementationDef *>(VEQD_ImplDefObject);
    // The server's protocol list comes from its implementation definition; without one there is
    // nothing to listen on.
    char *protocols = impl != nullptr ? impl->_get_impl_protocols(ev) : nullptr;
    // The core answers an unset list as the empty text.
    if (protocols == nullptr || *protocols == '\0') {
        // Any error from reading the list is cleared and replaced by INITIALIZE with kBadData.
        veqExceptionFree(ev);
        VEQFree(protocols);
        VEQFree(built);
        DCOMM_RAISE(ev, "INITIALIZE", kBadData);
        return nullptr;
    }
    // protocols can be freed right after the build, since buildListeningFactories works on its own
    // copy of it.
    bool ok = buildListeningFactories(ev, built, protocols) != FALSE;
    VEQFree(protocols);
    return install(ev, m, &m->listening_factories, built, ok);
}

VEQ_Scope Stream *VEQLINK mgr_get_call_stream(Mgr *veqSelf, Environment *ev, void *profiles, void *contexts,
                                              void *profile) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_call_stream");
    auto *out = static_cast<veqdTaggedProfile *>(profile);
    veqdTaggedProfileList working = *static_cast<veqdTaggedProfileList *>(profiles);
    auto *table = static_cast<FactoryTable *>(veqSelf->get_factory_table(ev));
    if (failed(ev) || table == nullptr)
        return nullptr;
    // 0 means the setting has not been read yet.
    long maximumHops = __atomic_load_n(&gMaximumHops, __ATOMIC_RELAXED);
    if (maximumHops == 0) {
        // Every thread reads the same setting, so whichever store lands is right.
        long hops = decimal(veqdGetenv("MAXIMUMHOPS"), 1);
        // A missing MAXIMUMHOPS gives 1, and 0, a negative number or text that is not a number is
        // raised to 1. So the loop always allows at least one forward.
        maximumHops = hops < 1 ? 1 : hops;
        __atomic_store_n(&gMaximumHops, maximumHops, __ATOMIC_RELAXED);
    }
    bool forwarded = false; // the working list came with a forward and is the manager's
    // Runs maximumHops + 1 rounds: the first uses the caller's list and each later one uses a
    // forwarded list. With MAXIMUMHOPS 2, a third forward ends the loop and COMM_FAILURE is
    // raised.
    for (long hop = 0; hop <= maximumHops; ++hop) {
        bool forward = false;
        // Factories are tried in table order, and for each factory the profiles in list order, so
        // the table sets which protocol is preferred. A forward stops both loops.
        for (unsigned long f = 0; f < table->count && !forward; ++f) {
            Factory *factory = table->factories[f];
            if (factory == nullptr)
                continue;
            unsigned long tag = factory->get_profile_tag(ev);
            // A factory whose tag cannot be read is skipped, and its error is cleared.
            if (failed(ev)) {
                veqExceptionFree(ev);
                continue;
            }
            for (unsigned long p = 0; p < working._length && !forward; ++p) {
                veqdTaggedProfile *candidate = &working._buffer[p];
                if (candidate->tag != tag)
                    continue;
                // bind gets the candidate as it sits in the working list. Only a successful bind
                // writes anything to out.
                Stream *stream = factory->bind(ev, candidate, contexts);
                if (stream != nullptr && !failed(ev)) {
                    out->tag = candidate->tag;
                    out->profile_data._maximum = candidate->profile_data._maximum;
                    out->profile_data._length = candidate->profile_data._length;
                    out->body = nullptr;
                    // A working list taken from the caller stays the caller's, so its octets are
                    // copied into a buffer one byte longer than _maximum. That makes even an empty
                    // profile get a buffer. On failure, the stream just bound is released again.
                    if (!forwarded) {
                        // The caller keeps its list: the bound profile is a copy.
                        out->profile_data._buffer =
                            static_cast<octet *>(VEQMalloc(candidate->profile_data._maximum + 1));
                        if (out->profile_data._buffer == nullptr) {
                            out->profile_data = {};
                            veqSelf->free_call_stream(ev, &stream);
                            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
                            return nullptr;
                        }
                        if (candidate->profile_data._length != 0)
                            std::memcpy(out->profile_data._buffer, candidate->profile_data._buffer,
                                        candidate->profile_data._length);
                    } else {
                        // A forwarded list belongs to the manager, so its buffer moves to out and
                        // is blanked in the candidate, and free_profiles then frees everything
                        // else.
                        out->profile_data._buffer = candidate->profile_data._buffer;
                        candidate->profile_data._buffer = nullptr;
                        candidate->profile_data._maximum = candidate->profile_data._length = 0;
                        ScratchEnv scratch;
                        veqSelf->free_profiles(&scratch.ev, &working);
                    }
                    return stream;
                }
                const char *id = veqExceptionId(ev);
                // Only the forwarded user exception counts as a forward, and it is left in ev so
                // that its value can be read. Any other failure is cleared and the next profile is
                // tried.
                if (ev->_major == USER_EXCEPTION && id != nullptr && std::strcmp(id, VEQD_FORWARDED_ID) == 0) {
                    forward = true;
                } else {
                    veqExceptionFree(ev);
                }
            }
        }
        if (!forward)
            break;
        auto *value = static_cast<VEQDForwardValue *>(veqExceptionValue(ev));
        veqdIOR *ior = value != nullptr ? value->ior : nullptr;
        // A forward that carries no reference cannot be followed. The list of an earlier forward
        // is freed, and OBJ_ADAPTOR is raised.
        if (ior == nullptr) {
            veqExceptionFree(ev);
            if (forwarded) {
                ScratchEnv scratch;
                veqSelf->free_profiles(&scratch.ev, &working);
            }
            DCOMM_RAISE(ev, "OBJ_ADAPTOR", kBadData);
            return nullptr;
        }
        // The list of the previous forward is freed before the new list replaces it; the caller's
        // list is never freed here.
        if (forwarded) {
            ScratchEnv scratch;
            veqSelf->free_profiles(&scratch.ev, &working);
        }
        working = ior->profiles;
        forwarded = true;
        // The exception value stops pointing at the record before the record is freed. From here
        // the new list is owned by the manager.
        value->ior = nullptr;
        dropForwardRecord(ior);
        veqExceptionFree(ev);
    }
    if (forwarded) {
        ScratchEnv scratch;
        veqSelf->free_profiles(&scratch.ev, &working);
    }
    // Every bind failure was cleared along the way, so COMM_FAILURE with kNoProfile reports that
    // no profile could be bound. It is raised only when no error is already pending.
    if (!failed(ev))
        DCOMM_RAISE(ev, "COMM_FAILURE", kNoProfile);
    return nullptr;
}

VEQ_Scope void VEQLINK mgr_free_call_stream(Mgr *veqSelf, Environment *ev, Stream **stream) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "free_call_stream");
    // A NULL pointer or a NULL stream is taken as nothing to release.
    if (stream == nullptr || *stream == nullptr)
        return;
    Factory *factory = (*stream)->get_call_factory(ev);
    // The stream is released through its own factory's unbind. A stream without a factory is left
    // as it is.
    if (factory != nullptr && !failed(ev))
        factory->unbind(ev, stream);
}

namespace {

// Links a factory class to the function that gives the listening profile of its instances.
struct ListeningProfileClass {
    VEQClass *cls;
    ListeningProfileOf *where;
};

std::mutex gListeningLock;
std::vector<ListeningProfileClass> gListeningClasses;

// An operation that only some factories and streams have (those of IIOP),
// found by name: NULL for an object whose class lacks it.
veqMethodProc *operationNamed(VEQObject *obj, const char *name) {
    // The operation is found by its name in the object's class. The id made for the lookup is
    // freed whether or not a method is found.
    veqId id = veqIdFromString(name);
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    bool found = id != nullptr && obj->veqGetClass()->veqGetMethodData(id, &md);
    VEQFree(id);
    return found ? veqResolve(obj, md.mToken) : nullptr;
}

// A factory whose listener could not be made has no listening profile: a
// profile of it in a reference or with an agent would lead nowhere.
bool listens(Factory *factory) {
    // A profile of zero length counts as not listening. An unregistered factory class gets the
    // empty profile, so it never listens.
    return factory != nullptr && copyListeningProfile(factory).profile_data._length != 0;
}

using LocationServiceProc = VEQObject *(VEQLINK *)(VEQObject *, Environment *);
using RegisterImplProc = void(VEQLINK *)(VEQObject *, Environment *, ImplementationDef *, void *);

// Registers the server with the location agent of each listening factory
// that has one, with that factory's listening profile. The first failure
// ends the pass and stays in ev.
void registerWithAgents(Environment *ev, FactoryTable *table, ImplementationDef *impl) {
    // The loop stops at the first failure and leaves it in ev. A factory without
    // get_location_service, or without an agent, is skipped.
    for (unsigned long i = 0; i < table->count && !failed(ev); ++i) {
        Factory *factory = table->factories[i];
        if (!listens(factory))
            continue;
        auto locate = reinterpret_cast<LocationServiceProc>(operationNamed(factory, "get_location_service"));
        VEQObject *location = locate != nullptr ? locate(factory, ev) : nullptr;
        veqdTaggedProfile profile = copyListeningProfile(factory);
        if (location == nullptr || failed(ev))
            continue;
        // An agent whose class has no register_impl is skipped without any error.
        if (auto enter = reinterpret_cast<RegisterImplProc>(operationNamed(location, "register_impl")))
            enter(location, ev, impl, &profile);
    }
}

} // namespace

extern "C" void registerListeningProfile(VEQClass *factoryClass, ListeningProfileOf *where) {
    // A class that is registered again keeps its place in the registry, and only its function is
    // replaced.
    std::lock_guard<std::mutex> guard(gListeningLock);
    for (ListeningProfileClass &known : gListeningClasses)
        if (known.cls == factoryClass) {
            known.where = where;
            return;
        }
    gListeningClasses.push_back({factoryClass, where});
}

extern "C" veqdTaggedProfile copyListeningProfile(Factory *factory) {
    ListeningProfileOf *where = nullptr;
    {
        std::lock_guard<std::mutex> guard(gListeningLock);
        // The first registered class that the factory is an instance of decides. A subclass whose
        // base was registered earlier therefore uses the base's function.
        for (const ListeningProfileClass &known : gListeningClasses)
            if (factory != nullptr && factory->veqIsA(known.cls)) {
                where = known.where;
                break;
            }
    }
    veqdTaggedProfile *profile = where != nullptr ? where(factory) : nullptr;
    // The struct is copied, but its buffers are still the factory's; an unregistered factory or a
    // NULL answer gives an all-empty profile.
    return profile != nullptr ? *profile : veqdTaggedProfile{};
}

extern "C" void writeListeningProfiles(Mgr *mgr, Environment *ev, VEQDTrans_OptimizedStreamIO *stream) {
    auto *table = static_cast<FactoryTable *>(mgr->get_listening_factories(ev));
    long count = 0;
    // The count is written first, so both passes use the same listens test and the records that
    // follow match it. A missing table writes a count of 0 and nothing else.
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i)
        count += listens(table->factories[i]) ? 1 : 0;
    stream->write_longs(ev, &count, 1);
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i) {
        if (!listens(table->factories[i]))
            continue;
        veqdTaggedProfile profile = copyListeningProfile(table->factories[i]);
        // Each record is its tag, then its length, each written as a long, then that many octets.
        long header[2] = {static_cast<long>(profile.tag), static_cast<long>(profile.profile_data._length)};
        stream->write_longs(ev, header, 2);
        if (profile.profile_data._length != 0)
            stream->write_octets(ev, profile.profile_data._buffer, profile.profile_data._length);
    }
}

VEQ_Scope void VEQLINK mgr_start_all_listening(Mgr *veqSelf, Environment *ev, ImplementationDef *impl,
                                               VEQDCallStrm_RequestRcvr *receiver) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "start_all_listening");
    // The receiver is stored before the table is built, so it is set even when listening cannot
    // start.
    VEQDCallStrm_CallStreamMgrGetData(veqSelf)->request_receiver = receiver;
    auto *table = static_cast<FactoryTable *>(veqSelf->get_listening_factories(ev));
    if (failed(ev) || table == nullptr)
        return;
    bool started = false;
    for (unsigned long i = 0; i < table->count; ++i) {
        Factory *factory = table->factories[i];
        if (factory == nullptr)
            continue;
        factory->start_listening(ev, impl, nullptr);
        if (!failed(ev)) {
            started = true;
            continue;
        }
        // kStartFailed from any one factory ends the whole start with INITIALIZE. Any other
        // failure is cleared, and the next factory is tried.
        if (minorOf(ev) == kStartFailed) {
            veqExceptionFree(ev);
            DCOMM_RAISE(ev, "INITIALIZE", kStartFailed);
            return;
        }
        veqExceptionFree(ev);
    }
    // Registration runs after every factory has been tried. Only factories that actually listen
    // are registered.
    registerWithAgents(ev, table, impl);
    // When no factory started, INITIALIZE with kNotReady is raised, but only if registration did
    // not fail first.
    if (!failed(ev) && !started)
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
}

VEQ_Scope void VEQLINK mgr_stop_all_listening(Mgr *veqSelf, Environment *ev, ImplementationDef *impl) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "stop_all_listening");
    auto *table = static_cast<FactoryTable *>(veqSelf->get_listening_factories(ev));
    if (failed(ev))
        return;
    forEachFactory(table, [&](Factory *factory) {
        // The error of each stop is cleared so that every factory is asked to stop.
        factory->stop_listening(ev, impl);
        veqExceptionFree(ev);
    });
}

namespace {

void profilesFor(Mgr *mgr, Environment *ev, void *key, veqdTaggedProfileList *list, bool direct) {
    *list = {};
    auto *table = static_cast<FactoryTable *>(mgr->get_listening_factories(ev));
    if (failed(ev) || table == nullptr)
        return;
    // The list has one slot per listening factory, plus a spare. Factories that do not listen are
    // skipped, so _length can end below _maximum.
    list->_buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(table->count + 1, sizeof(veqdTaggedProfile)));
    if (list->_buffer == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    list->_maximum = table->count;
    for (unsigned long i = 0; i < table->count && !failed(ev); ++i) {
        Factory *factory = table->factories[i];
        if (!listens(factory))
            continue;
        // Each record is filled in place at the next free slot. A failure leaves the records
        // filled so far, which _length counts, and keeps the error in ev.
        veqdTaggedProfile *record = &list->_buffer[list->_length];
        if (direct)
            factory->get_direct_profile(ev, key, record);
        else
            factory->get_indirect_profile(ev, key, record);
        if (failed(ev))
            break;
        ++list->_length;
        // Whatever octets marshal_profile produces are freed unless they share the record's
        // buffer, so the list keeps only the record.
        _IDL_SEQUENCE_octet octets{};
        factory->marshal_profile(ev, record, &octets);
        if (octets._buffer != record->profile_data._buffer)
            VEQFree(octets._buffer);
    }
}

} // namespace

VEQ_Scope void VEQLINK mgr_get_direct_profiles(Mgr *veqSelf, Environment *ev, void *key, void *list) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_direct_profiles");
    profilesFor(veqSelf, ev, key, static_cast<veqdTaggedProfileList *>(list), true);
}

VEQ_Scope void VEQLINK mgr_get_indirect_profiles(Mgr *veqSelf, Environment *ev, void *key, void *list) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_indirect_profiles");
    profilesFor(veqSelf, ev, key, static_cast<veqdTaggedProfileList *>(list), false);
}

VEQ_Scope void VEQLINK mgr_free_profiles(Mgr *veqSelf, Environment *ev, void *list) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "free_profiles");
    auto *profiles = static_cast<veqdTaggedProfileList *>(list);
    // Freeing needs the factory table. When it cannot be had, the list is left untouched.
    auto *table = static_cast<FactoryTable *>(veqSelf->get_factory_table(ev));
    if (failed(ev))
        return;
    for (unsigned long i = 0; i < profiles->_length; ++i) {
        veqdTaggedProfile *record = &profiles->_buffer[i];
        // Each record is freed by the factory whose tag it carries, in a scratch Environment so
        // that one failure does not stop the rest. A record with an unknown tag has its body and
        // octets freed directly.
        Factory *factory = findFactoryByTag(table, record->tag);
        if (factory != nullptr) {
            ScratchEnv scratch;
            factory->free_profile(&scratch.ev, record);
        } else {
            freeProfileData(record);
        }
    }
    // Only the array is freed here; the list is then left empty.
    VEQFree(profiles->_buffer);
    *profiles = {};
}

VEQ_Scope void VEQLINK mgr_copy_profiles(Mgr *veqSelf, Environment *ev, void *list, void *copy) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "copy_profiles");
    auto *from = static_cast<veqdTaggedProfileList *>(list);
    auto *to = static_cast<veqdTaggedProfileList *>(copy);
    *to = {};
    // A deep copy with the same _maximum. Each buffer is one byte longer than its source's
    // _maximum, so an empty profile still gets a buffer.
    to->_buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(from->_maximum + 1, sizeof(veqdTaggedProfile)));
    if (to->_buffer == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    to->_maximum = from->_maximum;
    for (unsigned long i = 0; i < from->_length; ++i) {
        const veqdTaggedProfile &source = from->_buffer[i];
        veqdTaggedProfile &target = to->_buffer[i];
        target.tag = source.tag;
        target.profile_data._buffer = static_cast<octet *>(VEQMalloc(source.profile_data._maximum + 1));
        if (target.profile_data._buffer == nullptr) {
            target = {};
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return;
        }
        target.profile_data._maximum = source.profile_data._maximum;
        target.profile_data._length = source.profile_data._length;
        if (source.profile_data._length != 0)
            std::memcpy(target.profile_data._buffer, source.profile_data._buffer, source.profile_data._length);
        target.body = nullptr;
        // _length counts only records that were copied in full. After a failed allocation, the
        // copy can still be handed to free_profiles.
        to->_length = i + 1;
    }
}

VEQ_Scope void VEQLINK mgr_get_id(Mgr *veqSelf, Environment *ev, void *list, void *key) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_id");
    auto *profiles = static_cast<veqdTaggedProfileList *>(list);
    auto *out = static_cast<_IDL_SEQUENCE_octet *>(key);
    *out = {};
    auto *table = static_cast<FactoryTable *>(veqSelf->get_factory_table(ev));
    if (failed(ev))
        return;
    // Profiles are tried in list order, and the first factory that gives an id wins. Each failure
    // is cleared, and the key is emptied again before the next profile.
    for (unsigned long i = 0; i < profiles->_length; ++i) {
        Factory *factory = findFactoryByTag(table, profiles->_buffer[i].tag);
        if (factory == nullptr)
            continue;
        factory->get_id(ev, &profiles->_buffer[i], out);
        if (!failed(ev))
            return;
        veqExceptionFree(ev);
        *out = {};
    }
    // Reached when no profile had a known tag or every factory failed.
    DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
}

VEQ_Scope void VEQLINK mgr_deinitialize_self(Mgr *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "deinitialize_self");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    // Every open stream, of whichever protocol, is unbound until its
    // factory lets it go, while the factories are still there to do it.
    if (_VEQDCallStrm_CallStream != nullptr) {
        // Every live instance of the stream class or its subclasses is visited, from the last to
        // the first.
        auto *collective = reinterpret_cast<VEQMCMeta_VEQMCollective *>(_VEQDCallStrm_CallStream);
        VEQMCMeta_veqmObjects all = collective->veqmGetAllInstances();
        for (unsigned long i = all._length; i-- > 0;) {
            auto *stream = static_cast<Stream *>(all._buffer[i]);
            // Errors from earlier streams are cleared, so each stream gets a clean start.
            veqExceptionFree(ev);
            Factory *factory = stream->get_call_factory(ev);
            if (factory == nullptr)
                continue;
            while (stream != nullptr) {
                veqExceptionFree(ev);
                // unbind is called until it sets the stream to NULL. A stream that is still there
                // after a failed unbind is left alone, so the loop always ends.
                factory->unbind(ev, &stream);
                if (stream != nullptr && failed(ev))
                    break; // a factory that cannot let it go would be asked forever
            }
        }
        VEQFree(all._buffer);
    }
    // The tables are freed only after the streams are gone, so that their factories can still
    // unbind them. Setting them to NULL lets a later get_* call build them again.
    freeFactoryTable(static_cast<FactoryTable *>(m->listening_factories));
    m->listening_factories = nullptr;
    freeFactoryTable(static_cast<FactoryTable *>(m->factory_table));
    m->factory_table = nullptr;
    if (_VEQDTrans_TransportFactory != nullptr) {
        veqId method = veqIdFromString("deinitialize_self");
        if (method != nullptr) {
            auto *collective = reinterpret_cast<VEQMCMeta_VEQMSingleInstanceCollective *>(_VEQDTrans_TransportFactory);
            // Each transport factory instance is sent deinitialize_self, and any error is dropped.
            collective->veqmForAllInstancesPerformWith(2, 2, method, ev, nullptr);
            veqExceptionFree(ev);
            VEQFree(method);
        }
    }
    m->request_receiver = nullptr;
}

VEQ_Scope VEQObject *VEQLINK mgr_veqPrintSelf(Mgr *veqSelf) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "veqPrintSelf");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    printArticle(veqSelf);
    veqPrintf("%s", " with request_receiver: ");
    if (m->request_receiver != nullptr)
        m->request_receiver->veqPrintSelf();
    else
        veqPrintf("%s", "NIL");
    veqPrintf("%s", " and factory_table: ");
    // A table is shown only as set or NIL; its contents are not printed.
    veqPrintf("%s", m->factory_table != nullptr ? "TBD" : "NIL");
    veqPrintf("%s", " and listening_factories: ");
    veqPrintf("%s", m->listening_factories != nullptr ? "TBD" : "NIL");
    return veqSelf;
}
