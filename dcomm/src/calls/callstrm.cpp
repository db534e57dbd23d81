// The call-stream framework: the abstract request receiver, call stream and
// call-stream factory, and the process's one manager, which builds the
// table of factories from the protocols' sections on first use and turns a
// list of profiles into a bound call stream, following forwards.
#define VEQ_SourceUnit "calls"
#define VEQDCallStrm_RequestRcvr_Class_Source
#define VEQDCallStrm_CallStream_Class_Source
#define VEQDCallStrm_CallStreamFactory_Class_Source
#define VEQDCallStrm_CallStreamMgr_Class_Source
#include "calls.h"

#include "vequtenv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace calls;
using Factory = VEQDCallStrm_CallStreamFactory;
using Stream = VEQDCallStrm_CallStream;
using Mgr = VEQDCallStrm_CallStreamMgr;
using MgrData = VEQDCallStrm_CallStreamMgrData;

constexpr unsigned long kFirstCapacity = 4;

// Read once per process, on the first get_call_stream.
long gMaximumHops = 0;

void abstractOperation(Environment *ev, long line) {
    raise(ev, "BAD_OPERATION", kBaseOperation, VEQ_SourceUnit, line);
}

// A table record and its array of four; NULL with the error in ev.
FactoryTable *newTable(Environment *ev) {
    auto *table = static_cast<FactoryTable *>(VEQCalloc(1, sizeof(FactoryTable)));
    if (table == nullptr) {
        CALLS_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    table->factories = static_cast<Factory **>(VEQCalloc(kFirstCapacity, sizeof(Factory *)));
    if (table->factories == nullptr) {
        VEQFree(table);
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    table->capacity = kFirstCapacity;
    return table;
}

// Appends factory, doubling the array when it is full.
bool append(Environment *ev, FactoryTable *table, Factory *factory) {
    if (table->count == table->capacity) {
        unsigned long capacity = table->capacity != 0 ? table->capacity * 2 : kFirstCapacity;
        auto *grown = static_cast<Factory **>(VEQCalloc(capacity, sizeof(Factory *)));
        if (grown == nullptr) {
            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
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
    veqId id = veqIdFromString(className);
    if (id == nullptr)
        return nullptr;
    auto *manager = static_cast<VEQClassMgr *>(VEQClassMgrObject);
    VEQClass *cls = manager != nullptr ? manager->veqFindClass(id, 0, 0) : nullptr;
    VEQFree(id);
    if (cls == nullptr || _VEQDCallStrm_CallStreamFactory == nullptr ||
        !cls->veqDescendedFrom(_VEQDCallStrm_CallStreamFactory))
        return nullptr;
    auto *factory = static_cast<Factory *>(cls->veqNew());
    if (factory == nullptr)
        return nullptr;
    factory->init_call_stream_factory(ev, const_cast<char *>(section), const_cast<char *>(alias));
    if (failed(ev)) {
        veqExceptionFree(ev);
        factory->veqFree();
        return nullptr;
    }
    return factory;
}

// The blank-separated tokens of text, split in place.
template <typename Each> bool forEachToken(char *text, Each each) {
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
    if (!any) {
        CALLS_RAISE(ev, "BAD_PARAM", kNoTokens);
        return FALSE;
    }
    if (!added) {
        CALLS_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    return TRUE;
}

// Installs built under the manager's mutex when *slot is still empty;
// a table not installed is dropped. Answers *slot.
FactoryTable *install(Environment *ev, MgrData *m, void **slot, FactoryTable *built, bool ok) {
    if (ok && CALLS_LOCK(ev, m->mgr_mutex)) {
        if (*slot == nullptr) {
            storeShared(slot, static_cast<void *>(built));
            built = nullptr;
        }
        CALLS_UNLOCK(m->mgr_mutex);
    }
    freeFactoryTable(built);
    return static_cast<FactoryTable *>(loadShared(slot));
}

template <typename Each> void forEachFactory(FactoryTable *table, Each each) {
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i)
        if (table->factories[i] != nullptr)
            each(table->factories[i]);
}

void freeProfileData(veqdTaggedProfile *profile) {
    VEQFree(profile->body);
    VEQFree(profile->profile_data._buffer);
    profile->body = nullptr;
    profile->profile_data = {};
}

// Frees an IOR record that came with a forward: its type id and record;
// the profile list is taken over by the caller.
void dropForwardRecord(veqdIOR *ior) {
    VEQFree(ior->type_id);
    VEQFree(ior);
}

} // namespace

extern "C" {

Factory *findFactoryByTag(FactoryTable *table, unsigned long tag) {
    Factory *found = nullptr;
    forEachFactory(table, [&](Factory *factory) {
        if (found != nullptr)
            return;
        Scratch scratch;
        unsigned long own = factory->get_profile_tag(&scratch.ev);
        if (!failed(&scratch.ev) && own == tag)
            found = factory;
    });
    return found;
}

void freeFactoryTable(FactoryTable *table) {
    if (table == nullptr)
        return;
    forEachFactory(table, [](Factory *factory) { factory->veqFree(); });
    VEQFree(table->factories);
    VEQFree(table);
}

boolean buildFactoryTable(Environment *ev, FactoryTable **out) {
    *out = nullptr;
    const char *protocols = veqdGetenv("VEQDPROTOCOLS");
    if (protocols == nullptr) {
        CALLS_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    FactoryTable *table = newTable(ev);
    if (table == nullptr)
        return FALSE;
    *out = table;
    char *copy = copyText(protocols);
    if (copy == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    // The first protocol with a tag wins.
    return addFactories(
        ev, table, copy, [](char *) { return true; },
        [&](Factory *factory) {
            unsigned long tag = factory->get_profile_tag(ev);
            return !failed(ev) && findFactoryByTag(table, tag) == nullptr;
        });
}

boolean buildListeningFactories(Environment *ev, FactoryTable *table, const char *protocols) {
    char *copy = copyText(protocols);
    if (copy == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return FALSE;
    }
    const char *configured = veqdGetenv("VEQDPROTOCOLS");
    if (configured == nullptr) {
        VEQFree(copy);
        CALLS_RAISE(ev, "INITIALIZE", kNotReady);
        return FALSE;
    }
    table->factories = static_cast<Factory **>(VEQCalloc(kFirstCapacity, sizeof(Factory *)));
    if (table->factories == nullptr) {
        VEQFree(copy);
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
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

// ---- RequestRcvr ------------------------------------------------------------------------------

VEQ_Scope void VEQLINK rcvr_deliver_request(VEQDCallStrm_RequestRcvr *veqSelf, Environment *ev,
                                            VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_RequestRcvrMethodDebug("VEQDCallStrm_RequestRcvr", "deliver_request");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK rcvr_veqPrintSelf(VEQDCallStrm_RequestRcvr *veqSelf) {
    VEQDCallStrm_RequestRcvrMethodDebug("VEQDCallStrm_RequestRcvr", "veqPrintSelf");
    printArticle(veqSelf);
    return veqSelf;
}

// ---- CallStream ---------------------------------------------------------------------------------

VEQ_Scope void VEQLINK cs_veqDefaultInit(Stream *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamData *veqThis;
    VEQDCallStrm_CallStream_BeginInitializer_veqDefaultInit;
    VEQDCallStrm_CallStream_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "veqDefaultInit");
    veqThis->call_factory = nullptr;
}

VEQ_Scope Factory *VEQLINK cs_get_call_factory(Stream *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_call_factory");
    return VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory;
}

VEQ_Scope void VEQLINK cs_set_call_factory(Stream *veqSelf, Environment *, Factory *factory) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "set_call_factory");
    VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory = factory;
}

VEQ_Scope void VEQLINK cs_free_call_object(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall **) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "free_call_object");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQDMarshal_RemoteCall *VEQLINK cs_get_call_object(Stream *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_call_object");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK cs_invoke_call(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *call) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "invoke_call");
    veqSelf->send_request(ev, call);
    if (failed(ev))
        return;
    unsigned long flags = call->_get_flags(ev);
    if (failed(ev))
        return;
    if ((flags & VEQD_CALL_NO_RESPONSE) == 0)
        veqSelf->get_response(ev, call, TRUE);
}

VEQ_Scope void VEQLINK cs_send_request(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "send_request");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope boolean VEQLINK cs_get_response(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *, boolean) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "get_response");
    abstractOperation(ev, __LINE__);
    return FALSE;
}

VEQ_Scope void VEQLINK cs_send_response(Stream *veqSelf, Environment *ev, VEQDMarshal_RemoteCall *) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "send_response");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK cs_veqPrintSelf(Stream *veqSelf) {
    VEQDCallStrm_CallStreamMethodDebug("VEQDCallStrm_CallStream", "veqPrintSelf");
    printArticle(veqSelf);
    veqPrintf("%s", "with call_factory: ");
    Factory *factory = VEQDCallStrm_CallStreamGetData(veqSelf)->call_factory;
    if (factory != nullptr)
        factory->veqPrintSelf();
    else
        veqPrintf("%s", "NIL");
    return veqSelf;
}

// ---- CallStreamFactory ---------------------------------------------------------------------------

VEQ_Scope void VEQLINK csf_veqDefaultInit(Factory *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamFactoryData *veqThis;
    VEQDCallStrm_CallStreamFactory_BeginInitializer_veqDefaultInit;
    VEQDCallStrm_CallStreamFactory_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqDefaultInit");
    veqThis->profile_tag = nullptr;
    veqThis->profile_name = nullptr;
    veqThis->profile_alias = nullptr;
}

VEQ_Scope void VEQLINK csf_veqDestruct(Factory *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQDCallStrm_CallStreamFactoryData *veqThis;
    VEQDCallStrm_CallStreamFactory_BeginDestructor;
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqDestruct");
    VEQFree(veqThis->profile_tag);
    VEQFree(veqThis->profile_name);
    if (auto *cell = static_cast<char **>(veqThis->profile_alias)) {
        VEQFree(*cell);
        VEQFree(cell);
    }
    veqThis->profile_tag = veqThis->profile_alias = nullptr;
    veqThis->profile_name = nullptr;
    VEQDCallStrm_CallStreamFactory_EndDestructor;
}

VEQ_Scope void VEQLINK csf_free_profile(Factory *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "free_profile");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope unsigned long VEQLINK csf_get_profile_tag(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_tag");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    if (void *known = loadShared(&f->profile_tag))
        return *static_cast<unsigned long *>(known);
    char *name = veqSelf->get_profile_name(ev);
    if (failed(ev))
        return 0;
    if (name == nullptr) {
        CALLS_RAISE(ev, "INITIALIZE", kNotReady);
        return 0;
    }
    const char *value = vequtgetenv("CSProfileTag", name);
    if (value == nullptr) {
        char *alias = veqSelf->get_profile_alias(ev);
        if (failed(ev))
            return 0;
        value = alias != nullptr ? vequtgetenv("CSProfileTag", alias) : nullptr;
        if (value == nullptr) {
            CALLS_RAISE(ev, "INITIALIZE", kNotReady);
            return 0;
        }
    }
    auto *cell = static_cast<unsigned long *>(VEQMalloc(sizeof(unsigned long)));
    if (cell == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return 0;
    }
    *cell = static_cast<unsigned long>(decimal(value, 0));
    void *held = publishOnce(&f->profile_tag, static_cast<void *>(cell));
    if (held != cell)
        VEQFree(cell);
    return *static_cast<unsigned long *>(held);
}

VEQ_Scope string VEQLINK csf_get_profile_name(Factory *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_name");
    return VEQDCallStrm_CallStreamFactoryGetData(veqSelf)->profile_name;
}

VEQ_Scope string VEQLINK csf_get_profile_alias(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_profile_alias");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    if (void *known = loadShared(&f->profile_alias))
        return *static_cast<char **>(known);
    auto *cell = static_cast<char **>(VEQCalloc(1, sizeof(char *)));
    if (cell == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    // A missing name or key leaves the cell empty, so later calls answer
    // NULL without searching again. The cell is filled before it is shown
    // to other threads.
    char *name = veqSelf->get_profile_name(ev);
    const char *alias = name != nullptr ? vequtgetenv("CSProfileAlias", name) : nullptr;
    bool copied = alias == nullptr || (*cell = copyText(alias)) != nullptr;
    auto *held = static_cast<char **>(publishOnce(&f->profile_alias, static_cast<void *>(cell)));
    if (held != cell) {
        VEQFree(*cell);
        VEQFree(cell);
    }
    if (name == nullptr) {
        if (!failed(ev))
            CALLS_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    if (!copied)
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
    return *held;
}

VEQ_Scope void VEQLINK csf_marshal_profile(Factory *veqSelf, Environment *ev, void *, void *data) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "marshal_profile");
    if (data != nullptr)
        *static_cast<_IDL_SEQUENCE_octet *>(data) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void *VEQLINK csf_demarshal_profile(Factory *veqSelf, Environment *ev, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "demarshal_profile");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_get_direct_profile(Factory *veqSelf, Environment *ev, void *, void *profile) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_direct_profile");
    if (profile != nullptr)
        *static_cast<veqdTaggedProfile *>(profile) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_get_indirect_profile(Factory *veqSelf, Environment *ev, void *, void *profile) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_indirect_profile");
    if (profile != nullptr)
        *static_cast<veqdTaggedProfile *>(profile) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQDTrans_TransportAddress *VEQLINK csf_get_location_address(Factory *veqSelf, Environment *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_location_address");
    return nullptr;
}

VEQ_Scope VEQDTrans_TransportAddress *VEQLINK csf_get_listening_address(Factory *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_listening_address");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_start_listening(Factory *veqSelf, Environment *ev, ImplementationDef *,
                                           VEQDTrans_TransportAddress *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "start_listening");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_stop_listening(Factory *veqSelf, Environment *ev, ImplementationDef *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "stop_listening");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_init_call_stream_factory(Factory *veqSelf, Environment *ev, string name, string alias) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "init_call_stream_factory");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    if (name == nullptr) {
        CALLS_RAISE(ev, "BAD_PARAM", kNoTokens);
        return;
    }
    char *copy = copyText(name);
    if (copy == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    VEQFree(f->profile_name);
    f->profile_name = copy;
    if (alias == nullptr)
        return;
    if (f->profile_alias == nullptr) {
        f->profile_alias = VEQCalloc(1, sizeof(char *));
        if (f->profile_alias == nullptr) {
            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
            return;
        }
    }
    auto *cell = static_cast<char **>(f->profile_alias);
    VEQFree(*cell);
    *cell = copyText(alias);
    if (*cell == nullptr)
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
}

VEQ_Scope Stream *VEQLINK csf_bind(Factory *veqSelf, Environment *ev, void *, void *) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "bind");
    abstractOperation(ev, __LINE__);
    return nullptr;
}

VEQ_Scope void VEQLINK csf_unbind(Factory *veqSelf, Environment *ev, Stream **) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "unbind");
    abstractOperation(ev, __LINE__);
}

VEQ_Scope void VEQLINK csf_get_id(Factory *veqSelf, Environment *ev, void *, void *key) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "get_id");
    if (key != nullptr)
        *static_cast<_IDL_SEQUENCE_octet *>(key) = {};
    abstractOperation(ev, __LINE__);
}

VEQ_Scope VEQObject *VEQLINK csf_veqPrintSelf(Factory *veqSelf) {
    VEQDCallStrm_CallStreamFactoryMethodDebug("VEQDCallStrm_CallStreamFactory", "veqPrintSelf");
    auto *f = VEQDCallStrm_CallStreamFactoryGetData(veqSelf);
    printArticle(veqSelf);
    veqPrintf("%s", "with profile_tag: ");
    if (f->profile_tag != nullptr)
        veqPrintf("%d", static_cast<int>(*static_cast<unsigned long *>(f->profile_tag)));
    else
        veqPrintf("%s", "NIL");
    veqPrintf("%s", "with profile_name: ");
    veqPrintf("%s", f->profile_name != nullptr ? f->profile_name : "NIL");
    veqPrintf("%s", "with profile_alias: ");
    char *alias = f->profile_alias != nullptr ? *static_cast<char **>(f->profile_alias) : nullptr;
    veqPrintf("%s", alias != nullptr ? alias : "NIL");
    return veqSelf;
}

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
    createMutex(nullptr, &veqThis->mgr_mutex, VEQ_SourceUnit, __LINE__);
}

VEQ_Scope void VEQLINK mgr_veqDestruct(Mgr *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    MgrData *veqThis;
    VEQDCallStrm_CallStreamMgr_BeginDestructor;
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "veqDestruct");
    Environment *global = veqGetGlobalEnvironment();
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
    if (void *made = loadShared(&m->factory_table))
        return made;
    FactoryTable *built = nullptr;
    bool ok = buildFactoryTable(ev, &built) != FALSE;
    return install(ev, m, &m->factory_table, built, ok);
}

VEQ_Scope void *VEQLINK mgr_get_listening_factories(Mgr *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "get_listening_factories");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    if (void *made = loadShared(&m->listening_factories))
        return made;
    auto *built = static_cast<FactoryTable *>(VEQCalloc(1, sizeof(FactoryTable)));
    if (built == nullptr) {
        CALLS_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    auto *impl = static_cast<ImplementationDef *>(VEQD_ImplDefObject);
    char *protocols = impl != nullptr ? impl->_get_impl_protocols(ev) : nullptr;
    // The core answers an unset list as the empty text.
    if (protocols == nullptr || *protocols == '\0') {
        veqExceptionFree(ev);
        VEQFree(protocols);
        VEQFree(built);
        CALLS_RAISE(ev, "INITIALIZE", kBadData);
        return nullptr;
    }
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
    long maximumHops = __atomic_load_n(&gMaximumHops, __ATOMIC_RELAXED);
    if (maximumHops == 0) {
        // Every thread reads the same setting, so whichever store lands is right.
        long hops = decimal(veqdGetenv("MAXIMUMHOPS"), 1);
        maximumHops = hops < 1 ? 1 : hops;
        __atomic_store_n(&gMaximumHops, maximumHops, __ATOMIC_RELAXED);
    }
    bool forwarded = false; // the working list came with a forward and is the manager's
    for (long hop = 0; hop <= maximumHops; ++hop) {
        bool forward = false;
        for (unsigned long f = 0; f < table->count && !forward; ++f) {
            Factory *factory = table->factories[f];
            if (factory == nullptr)
                continue;
            unsigned long tag = factory->get_profile_tag(ev);
            if (failed(ev)) {
                veqExceptionFree(ev);
                continue;
            }
            for (unsigned long p = 0; p < working._length && !forward; ++p) {
                veqdTaggedProfile *candidate = &working._buffer[p];
                if (candidate->tag != tag)
                    continue;
                Stream *stream = factory->bind(ev, candidate, contexts);
                if (stream != nullptr && !failed(ev)) {
                    out->tag = candidate->tag;
                    out->profile_data._maximum = candidate->profile_data._maximum;
                    out->profile_data._length = candidate->profile_data._length;
                    out->body = nullptr;
                    if (!forwarded) {
                        // The caller keeps its list: the bound profile is a copy.
                        out->profile_data._buffer =
                            static_cast<octet *>(VEQMalloc(candidate->profile_data._maximum + 1));
                        if (out->profile_data._buffer == nullptr) {
                            out->profile_data = {};
                            veqSelf->free_call_stream(ev, &stream);
                            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
                            return nullptr;
                        }
                        if (candidate->profile_data._length != 0)
                            std::memcpy(out->profile_data._buffer, candidate->profile_data._buffer,
                                        candidate->profile_data._length);
                    } else {
                        out->profile_data._buffer = candidate->profile_data._buffer;
                        candidate->profile_data._buffer = nullptr;
                        candidate->profile_data._maximum = candidate->profile_data._length = 0;
                        Scratch scratch;
                        veqSelf->free_profiles(&scratch.ev, &working);
                    }
                    return stream;
                }
                const char *id = veqExceptionId(ev);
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
        if (ior == nullptr) {
            veqExceptionFree(ev);
            if (forwarded) {
                Scratch scratch;
                veqSelf->free_profiles(&scratch.ev, &working);
            }
            CALLS_RAISE(ev, "OBJ_ADAPTOR", kBadData);
            return nullptr;
        }
        if (forwarded) {
            Scratch scratch;
            veqSelf->free_profiles(&scratch.ev, &working);
        }
        working = ior->profiles;
        forwarded = true;
        value->ior = nullptr;
        dropForwardRecord(ior);
        veqExceptionFree(ev);
    }
    if (forwarded) {
        Scratch scratch;
        veqSelf->free_profiles(&scratch.ev, &working);
    }
    if (!failed(ev))
        CALLS_RAISE(ev, "COMM_FAILURE", kNoProfile);
    return nullptr;
}

VEQ_Scope void VEQLINK mgr_free_call_stream(Mgr *veqSelf, Environment *ev, Stream **stream) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "free_call_stream");
    if (stream == nullptr || *stream == nullptr)
        return;
    Factory *factory = (*stream)->get_call_factory(ev);
    if (factory != nullptr && !failed(ev))
        factory->unbind(ev, stream);
}

namespace {

struct ListeningProfileClass {
    VEQClass *cls;
    ListeningProfileOf *where;
};

std::mutex gListeningLock;
std::vector<ListeningProfileClass> gListeningClasses;

// An operation that only some factories and streams have (those of IIOP),
// found by name: NULL for an object whose class lacks it.
veqMethodProc *operationNamed(VEQObject *obj, const char *name) {
    veqId id = veqIdFromString(name);
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    bool found = id != nullptr && obj->veqGetClass()->veqGetMethodData(id, &md);
    VEQFree(id);
    return found ? veqResolve(obj, md.mToken) : nullptr;
}

using LocationServiceProc = VEQObject *(VEQLINK *)(VEQObject *, Environment *);
using RegisterImplProc = void(VEQLINK *)(VEQObject *, Environment *, ImplementationDef *, void *);

// Registers the server with the location agent of each listening factory
// that has one, with that factory's listening profile. The first failure
// ends the pass and stays in ev.
void registerWithAgents(Environment *ev, FactoryTable *table, ImplementationDef *impl) {
    for (unsigned long i = 0; i < table->count && !failed(ev); ++i) {
        Factory *factory = table->factories[i];
        if (factory == nullptr)
            continue;
        auto locate = reinterpret_cast<LocationServiceProc>(operationNamed(factory, "get_location_service"));
        VEQObject *location = locate != nullptr ? locate(factory, ev) : nullptr;
        veqdTaggedProfile profile = copyListeningProfile(factory);
        if (location == nullptr || failed(ev))
            continue;
        if (auto enter = reinterpret_cast<RegisterImplProc>(operationNamed(location, "register_impl")))
            enter(location, ev, impl, &profile);
    }
}

} // namespace

extern "C" void registerListeningProfile(VEQClass *factoryClass, ListeningProfileOf *where) {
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
        for (const ListeningProfileClass &known : gListeningClasses)
            if (factory != nullptr && factory->veqIsA(known.cls)) {
                where = known.where;
                break;
            }
    }
    veqdTaggedProfile *profile = where != nullptr ? where(factory) : nullptr;
    return profile != nullptr ? *profile : veqdTaggedProfile{};
}

extern "C" void writeListeningProfiles(Mgr *mgr, Environment *ev, VEQDTrans_OptimizedStreamIO *stream) {
    auto *table = static_cast<FactoryTable *>(mgr->get_listening_factories(ev));
    long count = 0;
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i)
        count += table->factories[i] != nullptr ? 1 : 0;
    stream->write_longs(ev, &count, 1);
    for (unsigned long i = 0; table != nullptr && i < table->count; ++i) {
        if (table->factories[i] == nullptr)
            continue;
        veqdTaggedProfile profile = copyListeningProfile(table->factories[i]);
        long header[2] = {static_cast<long>(profile.tag), static_cast<long>(profile.profile_data._length)};
        stream->write_longs(ev, header, 2);
        if (profile.profile_data._length != 0)
            stream->write_octets(ev, profile.profile_data._buffer, profile.profile_data._length);
    }
}

VEQ_Scope void VEQLINK mgr_start_all_listening(Mgr *veqSelf, Environment *ev, ImplementationDef *impl,
                                               VEQDCallStrm_RequestRcvr *receiver) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "start_all_listening");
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
        if (minorOf(ev) == kStartFailed) {
            veqExceptionFree(ev);
            CALLS_RAISE(ev, "INITIALIZE", kStartFailed);
            return;
        }
        veqExceptionFree(ev);
    }
    registerWithAgents(ev, table, impl);
    if (!failed(ev) && !started)
        CALLS_RAISE(ev, "INITIALIZE", kNotReady);
}

VEQ_Scope void VEQLINK mgr_stop_all_listening(Mgr *veqSelf, Environment *ev, ImplementationDef *impl) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "stop_all_listening");
    auto *table = static_cast<FactoryTable *>(veqSelf->get_listening_factories(ev));
    if (failed(ev))
        return;
    forEachFactory(table, [&](Factory *factory) {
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
    list->_buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(table->count + 1, sizeof(veqdTaggedProfile)));
    if (list->_buffer == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    list->_maximum = table->count;
    for (unsigned long i = 0; i < table->count && !failed(ev); ++i) {
        Factory *factory = table->factories[i];
        if (factory == nullptr)
            continue;
        veqdTaggedProfile *record = &list->_buffer[list->_length];
        if (direct)
            factory->get_direct_profile(ev, key, record);
        else
            factory->get_indirect_profile(ev, key, record);
        if (failed(ev))
            break;
        ++list->_length;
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
    auto *table = static_cast<FactoryTable *>(veqSelf->get_factory_table(ev));
    if (failed(ev))
        return;
    for (unsigned long i = 0; i < profiles->_length; ++i) {
        veqdTaggedProfile *record = &profiles->_buffer[i];
        Factory *factory = findFactoryByTag(table, record->tag);
        if (factory != nullptr) {
            Scratch scratch;
            factory->free_profile(&scratch.ev, record);
        } else {
            freeProfileData(record);
        }
    }
    VEQFree(profiles->_buffer);
    *profiles = {};
}

VEQ_Scope void VEQLINK mgr_copy_profiles(Mgr *veqSelf, Environment *ev, void *list, void *copy) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "copy_profiles");
    auto *from = static_cast<veqdTaggedProfileList *>(list);
    auto *to = static_cast<veqdTaggedProfileList *>(copy);
    *to = {};
    to->_buffer = static_cast<veqdTaggedProfile *>(VEQCalloc(from->_maximum + 1, sizeof(veqdTaggedProfile)));
    if (to->_buffer == nullptr) {
        CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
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
            CALLS_RAISE(ev, "NO_MEMORY", kNoMemory);
            return;
        }
        target.profile_data._maximum = source.profile_data._maximum;
        target.profile_data._length = source.profile_data._length;
        if (source.profile_data._length != 0)
            std::memcpy(target.profile_data._buffer, source.profile_data._buffer, source.profile_data._length);
        target.body = nullptr;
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
    CALLS_RAISE(ev, "INITIALIZE", kNotReady);
}

VEQ_Scope void VEQLINK mgr_deinitialize_self(Mgr *veqSelf, Environment *ev) {
    VEQDCallStrm_CallStreamMgrMethodDebug("VEQDCallStrm_CallStreamMgr", "deinitialize_self");
    MgrData *m = VEQDCallStrm_CallStreamMgrGetData(veqSelf);
    // Every open stream, of whichever protocol, is unbound until its
    // factory lets it go, while the factories are still there to do it.
    if (_VEQDCallStrm_CallStream != nullptr) {
        auto *collective = reinterpret_cast<VEQMCMeta_VEQMCollective *>(_VEQDCallStrm_CallStream);
        VEQMCMeta_veqmObjects all = collective->veqmGetAllInstances();
        for (unsigned long i = all._length; i-- > 0;) {
            auto *stream = static_cast<Stream *>(all._buffer[i]);
            veqExceptionFree(ev);
            Factory *factory = stream->get_call_factory(ev);
            if (factory == nullptr)
                continue;
            while (stream != nullptr) {
                veqExceptionFree(ev);
                factory->unbind(ev, &stream);
                if (stream != nullptr && failed(ev))
                    break; // a factory that cannot let it go would be asked forever
            }
        }
        VEQFree(all._buffer);
    }
    freeFactoryTable(static_cast<FactoryTable *>(m->listening_factories));
    m->listening_factories = nullptr;
    freeFactoryTable(static_cast<FactoryTable *>(m->factory_table));
    m->factory_table = nullptr;
    if (_VEQDTrans_TransportFactory != nullptr) {
        veqId method = veqIdFromString("deinitialize_self");
        if (method != nullptr) {
            auto *collective = reinterpret_cast<VEQMCMeta_VEQMSingleInstanceCollective *>(_VEQDTrans_TransportFactory);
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
    veqPrintf("%s", m->factory_table != nullptr ? "TBD" : "NIL");
    veqPrintf("%s", " and listening_factories: ");
    veqPrintf("%s", m->listening_factories != nullptr ? "TBD" : "NIL");
    return veqSelf;
}

// ---- shared helpers ---------------------------------------------------------------------------------

namespace calls {

void raise(Environment *ev, const char *name, unsigned long minor, const char *unit, long line,
           unsigned long completed) {
    veqdError(ev, name, minor, completed, unit, line, 0, 0, 0);
}

unsigned long minorOf(Environment *ev) {
    if (ev->_major != SYSTEM_EXCEPTION)
        return 0;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    return value != nullptr ? value->minor : 0;
}

bool createMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line) {
    int error = VEQCreateMutexSem(mutex);
    if (error != 0) {
        *mutex = 0;
        raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
        return false;
    }
    tip::traceMutex("Creating CS Mutex", *mutex, unit, line);
    return true;
}

void destroyMutex(Environment *ev, veqMutexSem *mutex, const char *unit, long line) {
    if (*mutex == 0)
        return;
    tip::traceMutex("Destroying CS Mutex", *mutex, unit, line);
    int error = VEQDestroyMutexSem(*mutex);
    if (error != 0)
        raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
    *mutex = 0;
}

bool lock(Environment *ev, veqMutexSem mutex, const char *unit, long line) {
    int error = VEQRequestMutexSem(mutex);
    if (error != 0) {
        raise(ev, "INTERNAL", veqdMapSysError(error), unit, line);
        return false;
    }
    tip::traceMutex("Starting Obj CS", mutex, unit, line);
    return true;
}

void unlock(veqMutexSem mutex, const char *unit, long line) {
    tip::traceMutex("  Ending Obj CS", mutex, unit, line);
    VEQReleaseMutexSem(mutex);
}

void printArticle(VEQObject *obj) {
    const char *name = obj->veqGetClassName();
    bool vowel = name != nullptr && std::strchr("aeiouAEIOU", name[0]) != nullptr && name[0] != '\0';
    veqPrintf("%s%s ", vowel ? "an " : "a ", name != nullptr ? name : "");
}

void keepExceptionName(Environment *env) {
    if (env == nullptr || env->_major == NO_EXCEPTION || env->exception._exception_name == nullptr)
        return;
    static std::mutex mutex;
    static auto *names = new std::set<std::string>;
    char *block = env->exception._exception_name;
    try {
        std::lock_guard<std::mutex> hold(mutex);
        env->exception._exception_name = const_cast<char *>(names->insert(block).first->c_str());
    } catch (const std::bad_alloc &) {
        return; // the block stays the name
    }
    VEQFree(block);
}

long decimal(const char *text, long fallback) {
    if (text == nullptr)
        return fallback;
    return std::strtol(text, nullptr, 10);
}

} // namespace calls
