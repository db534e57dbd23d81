// The factory of the GIOP call streams of one protocol section: it binds
// a profile to a connection, sharing open connections by server and by
// address, listens for a server and makes the streams of accepted
// connections, builds this server's profiles and reads and writes profile
// bodies.
#define VEQ_SourceUnit "csfiiop"
#define VEQDCallStrmIIOP_CallStreamFactoryIIOP_Class_Source
#include "iiop.h"

#include "veqdtabl.h"
#include "vequclas.h"
#include "vequtenv.h"

#include <cstring>

namespace {

using namespace calls;
using namespace iiop;
using FactoryData = VEQDCallStrmIIOP_CallStreamFactoryIIOPData;
using Address = VEQDTrans_TransportAddress;
using Encap = VEQDTrans_Encapsulation;

constexpr long kDefaultEncapPoolSize = 4;

using EncapPool = Pool<Encap>;

EncapPool *encapPoolOf(FactoryData *f) {
    return poolAt<Encap>(&f->encap_pool_maximum);
}

TaggedProfile *listeningOf(FactoryData *f) {
    return reinterpret_cast<TaggedProfile *>(&f->listening_tag);
}
// Where the manager finds the profile a server registers with its agent.
veqdTaggedProfile *listeningProfileOf(VEQDCallStrm_CallStreamFactory *factory) {
    // The manager holds only the generic factory pointer, so it is converted back through
    // VEQObject to reach this class's data. The function is registered in veqDefaultInit for this
    // instance's class only.
    auto *self = static_cast<Factory *>(static_cast<VEQObject *>(factory));
    return reinterpret_cast<veqdTaggedProfile *>(listeningOf(VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(self)));
}
TaggedProfile *directOf(FactoryData *f) {
    return reinterpret_cast<TaggedProfile *>(&f->direct_tag);
}
TaggedProfile *indirectOf(FactoryData *f) {
    return reinterpret_cast<TaggedProfile *>(&f->indirect_tag);
}

veqLookupTable *tableOf(void *table) {
    return static_cast<veqLookupTable *>(table);
}

// Frees the host text, then the record, and clears the caller's slot. Fields such as
// listening_address and loc_address therefore read as empty afterwards, and the getters and
// veqPrintSelf treat them as unset.
void freeAddress(void *&slot) {
    auto *address = static_cast<Address *>(slot);
    if (address != nullptr)
        VEQFree(address->host);
    VEQFree(address);
    slot = nullptr;
}

// Makes a zeroed address record that owns a copy of host; a null host is copied as empty text.
// Answers NULL if either allocation fails, and in that case frees whatever was allocated. Records
// made here are freed with freeAddress.
Address *newAddress(const char *host, unsigned short port) {
    auto *address = static_cast<Address *>(VEQCalloc(1, sizeof(Address)));
    if (address == nullptr)
        return nullptr;
    address->host = copyText(host != nullptr ? host : "");
    address->port = port;
    if (address->host == nullptr) {
        VEQFree(address);
        return nullptr;
    }
    return address;
}

// A setting of the section, else of the section its CSProfileAlias names.
const char *setting(const char *key, const char *section, const char *alias) {
    // The section's own value wins. The alias section is read only when the section lacks the key.
    // For example, if the section has no CSTransportClass but its alias section does, the alias
    // section's value is answered.
    const char *value = section != nullptr ? vequtgetenv(key, section) : nullptr;
    if (value == nullptr && alias != nullptr)
        value = vequtgetenv(key, alias);
    return value;
}

const char *protocolSetting(Factory *self, Environment *ev, const char *key) {
    // The profile name and alias are read with a scratch environment, so an exception they raise
    // never reaches the caller's ev. A missing name just skips the section lookup.
    ScratchEnv scratch;
    const char *name = self->get_profile_name(&scratch.ev);
    const char *alias = self->get_profile_alias(&scratch.ev);
    (void)ev;
    return setting(key, name, alias);
}

// The class of the name, when it descends from parent.
VEQClass *classNamed(const char *name, VEQClass *parent) {
    // Answers NULL when parent is NULL, when no class has the name, or when the named class does
    // not descend from parent. Callers raise their own exception on NULL.
    VEQClass *cls = parent != nullptr ? vequClassNamed(name, 0, 0) : nullptr;
    return cls != nullptr && cls->veqDescendedFrom(parent) ? cls : nullptr;
}

Stream *newStream() {
    // Each call makes a fresh IIOP call stream object, not yet tied to any transport. Callers
    // raise NO_RESOURCES when it answers NULL.
    VEQClass *cls = VEQDCallStrmIIOP_CallStreamIIOPNewClass(VEQDCallStrmIIOP_CallStreamIIOP_MajorVersion,
                                                            VEQDCallStrmIIOP_CallStreamIIOP_MinorVersion);
    return cls != nullptr ? static_cast<Stream *>(cls->veqNew()) : nullptr;
}

bool needsAuthentication(const ServiceContextList *contexts) {
    // A NULL list, a NULL buffer or a zero length all answer false. The result selects which of
    // the two stream tables bind uses.
    for (unsigned long i = 0; contexts != nullptr && contexts->_buffer != nullptr && i < contexts->_length; ++i)
        if (contexts->_buffer[i].context_id == VEQD_AUTHENTICATED_CONTEXT)
            return true;
    return false;
}

// The table of streams that carry authentication data, or of those that
// do not.
veqLookupTable *streamTable(Factory *self, Environment *ev, bool authenticated) {
    return tableOf(authenticated ? self->get_call_stream_table(ev) : self->get_unauth_call_stream_table(ev));
}

// A new client stream to host and port, connected.
Stream *connectStream(Factory *self, Environment *ev, const ProfileBody *body, bool authenticated,
                      const char *serverId, long kind) {
    VEQDTrans_TransportFactory *transports = self->get_transport_factory(ev);
    if (failed(ev))
        return nullptr;
    Stream *stream = newStream();
    if (stream == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    // The flag is set before the connection is made. unbind, remove_callstream and letGoAgent
    // later pick the stream's table from this same flag, so it must match the table the stream is
    // entered in.
    stream->_set_authenticated(ev, authenticated ? TRUE : FALSE);
    if (serverId != nullptr) {
        // The stream is given its own copy of the server id. The caller keeps and frees serverId.
        char *copy = copyText(serverId);
        if (copy == nullptr) {
            stream->veqFree();
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return nullptr;
        }
        stream->_set_impl_id(ev, copy);
    }
    Address remote{body->host, body->port};
    // The transport is created with this stream as its receiver. The stream is initialised only
    // when creation raised nothing. kind records whether the stream asks an agent or carries the
    // server's calls.
    VEQDTrans_Transport *trans = transports->create(ev, &remote, receiverOf(stream));
    if (!failed(ev))
        stream->client_call_stream_init(ev, trans, self, kind);
    if (failed(ev)) {
        // A transport the stream did not take is still ours.
        ScratchEnv scratch;
        if (trans != nullptr && VEQDCallStrmIIOP_CallStreamIIOPGetData(stream)->transport != trans)
            trans->veqFree();
        // Freeing the stream also covers a transport it already took, which is why the check above
        // compares the stream's transport with trans.
        stream->veqFree();
        return nullptr;
    }
    return stream;
}

// Enters stream under key unless a stream is there already, which is then
// answered; under the factory's mutex.
Stream *enter(veqLookupTable *table, const char *key, Stream *stream) {
    // A stream already under the key is answered untouched; the caller adds the use. If the key
    // cannot be copied, stream is answered without being entered and its is_in_table flag is left
    // as it was. The table keeps the copied key, and removers free what CallStreamTable_remove
    // hands back.
    auto *there = static_cast<Stream *>(CallStreamTable_at(table, key));
    if (there != nullptr)
        return there;
    char *copy = copyText(key);
    if (copy == nullptr)
        return stream;
    CallStreamTable_at_put(table, copy, stream);
    ScratchEnv scratch;
    stream->_set_is_in_table(&scratch.ev, TRUE);
    return stream;
}

// Makes stream, made to ask an agent, the server's and enters it under key
// unless a stream is there already; under the factory's mutex, so that its
// receiving thread sees the change whole (placementOf). Answers the stream
// entered or found, with one use more; NULL when the stream's connection
// was lost meanwhile (it stays broken) or the mutex failed (ev says so).
Stream *enterServers(FactoryData *f, Environment *ev, veqLookupTable *table, const char *key, Stream *stream) {
    if (!CALLS_LOCK(ev, f->factory_mutex))
        return nullptr;
    Stream *result = nullptr;
    if (!stream->_get_is_broken(ev)) {
        // The kind is switched before entering. placementOf reads kind and is_in_table under this
        // same mutex, so the receiving thread never sees one field changed without the other.
        stream->set_call_stream_kind(ev, kClientToServer);
        result = enter(table, key, stream);
        // The added use goes to whichever stream enter answered: the one already in the table, or
        // stream itself.
        result->increment_use_count(ev);
    }
    CALLS_UNLOCK(f->factory_mutex);
    return result;
}

// Raises the forward with the IOR that the LocateReply brought, which the
// receiver of the exception takes over (without the parsed bodies, which
// the core's records do not carry).
void raiseForward(Environment *ev, IOR &ior) {
    auto *moved = static_cast<veqdIOR *>(VEQCalloc(1, sizeof(veqdIOR)));
    auto *value = static_cast<VEQDForwardValue *>(VEQMalloc(sizeof(VEQDForwardValue)));
    if (moved == nullptr || value == nullptr) {
        VEQFree(moved);
        VEQFree(value);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    // The loop below and the reinterpret_cast that follows both rely on the two profile records
    // having the same size.
    static_assert(sizeof(TaggedProfile) == sizeof(veqdTaggedProfile));
    // The parsed bodies are freed here because veqdTaggedProfile has no field to carry them. Only
    // the tag and raw data move on.
    for (unsigned long i = 0; ior.profiles._buffer != nullptr && i < ior.profiles._length; ++i) {
        giopFreeProfileBody(ior.profiles._buffer[i].body);
        ior.profiles._buffer[i].body = nullptr;
    }
    moved->type_id = ior.type_id;
    moved->profiles = {ior.profiles._maximum, ior.profiles._length,
                       reinterpret_cast<veqdTaggedProfile *>(ior.profiles._buffer)};
    // Emptying the IOR hands its type id and profile buffer to moved. The caller's later
    // giopFreeIOR then frees nothing that the exception owns.
    ior = IOR{};
    value->ior = moved;
    veqSetException(ev, USER_EXCEPTION, const_cast<char *>(VEQD_FORWARDED_ID), value);
}

// The server's default object key: its id and a zero byte, which name the
// server object itself.
bool defaultKey(Environment *ev, ImplementationDef *impl, _IDL_SEQUENCE_octet *key) {
    *key = {0, 0, nullptr};
    // The key buffer becomes the id string itself, and the caller frees it. Any exception from
    // _get_impl_id, or an absent or empty id, is cleared and replaced by NO_MEMORY.
    char *id = impl != nullptr ? impl->_get_impl_id(ev) : nullptr;
    if (failed(ev) || id == nullptr || *id == '\0') {
        VEQFree(id);
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return false;
    }
    // The terminating zero is counted. For example, id "srv" gives a key of length 4 whose last
    // byte is 0.
    unsigned long length = std::strlen(id) + 1;
    key->_buffer = reinterpret_cast<octet *>(id);
    key->_maximum = key->_length = length;
    return true;
}

// A profile of this factory's tag whose data is the body written out.
bool makeProfile(Factory *self, Environment *ev, TaggedProfile *profile, const char *host, unsigned short port,
                 const _IDL_SEQUENCE_octet &key) {
    // Any profile built earlier in this slot is freed first, so that a second start_listening
    // replaces the old profile.
    giopFreeTaggedProfile(profile);
    unsigned long tag = self->get_profile_tag(ev);
    if (failed(ev))
        return false;
    // 1.0 is the value used if get_profile_version leaves the outputs untouched.
    octet major = 1;
    octet minor = 0;
    self->get_profile_version(ev, &major, &minor);
    // The body only borrows host and key. Marshalling writes everything it needs into data, so the
    // caller may free the key afterwards.
    ProfileBody body{static_cast<char>(major), static_cast<char>(minor), const_cast<char *>(host), port, key};
    Encap *enc = self->get_encapsulation(ev);
    if (enc == nullptr)
        return false;
    _IDL_SEQUENCE_octet data{};
    bool ok = giopMarshalProfileBody(enc, ev, &body, &data);
    // The encapsulation goes back to the pool whether or not marshalling succeeded.
    self->free_encapsulation(ev, &enc);
    if (!ok)
        return false;
    // The profile is filled only on success. On failure it stays as the free above left it.
    profile->tag = tag;
    profile->profile_data = data;
    return true;
}

} // namespace

namespace iiop {

Placement placementOf(Stream *stream) {
    // Answers the stream's kind and whether it is in a table. When the stream's factory is of this
    // class, both are read under that factory's mutex, the same one enterServers and unbind hold
    // while changing them. Otherwise, or when locking fails, they are read without the lock.
    auto *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(stream);
    ScratchEnv scratch;
    auto *factory = reinterpret_cast<Factory *>(stream->get_call_factory(&scratch.ev));
    veqMutexSem mutex = 0;
    if (factory != nullptr && _VEQDCallStrmIIOP_CallStreamFactoryIIOP != nullptr &&
        factory->veqIsA(_VEQDCallStrmIIOP_CallStreamFactoryIIOP))
        mutex = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(factory)->factory_mutex;
    bool locked = mutex != 0 && CALLS_LOCK(&scratch.ev, mutex);
    Placement placement{calls::loadShared(&s->call_stream_kind), s->is_in_table != FALSE};
    if (locked)
        CALLS_UNLOCK(mutex);
    return placement;
}

bool letGoAgent(Stream *stream, bool connectionLost) {
    // Drops the use that bind took on an agent-asking stream and answers true when the caller must
    // free it. It answers false when the stream's factory is not of this class, when locking
    // fails, or when the stream is of another kind. With connectionLost set, it also takes an
    // entered stream out of its table.
    auto *s = VEQDCallStrmIIOP_CallStreamIIOPGetData(stream);
    ScratchEnv scratch;
    auto *factory = reinterpret_cast<Factory *>(stream->get_call_factory(&scratch.ev));
    if (factory == nullptr || _VEQDCallStrmIIOP_CallStreamFactoryIIOP == nullptr ||
        !factory->veqIsA(_VEQDCallStrmIIOP_CallStreamFactoryIIOP))
        return false;
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(factory);
    if (!CALLS_LOCK(&scratch.ev, f->factory_mutex))
        return false;
    bool last = false;
    // A stream made the server's is its users' (unbind).
    if (s->call_stream_kind == kClientToAgent) {
        // A binder may have entered it after the lost connection looked
        // for it in its table: it would stay there for others to find.
        if (connectionLost && s->is_in_table) {
            // The table is chosen from the stream's own authenticated flag, the same flag that
            // picked the table it was entered in.
            veqLookupTable *table = streamTable(factory, &scratch.ev, s->authenticated != FALSE);
            if (table != nullptr)
                VEQFree(CallStreamTable_remove(table, stream));
            s->is_in_table = FALSE;
        }
        // No hold at all: never entered, its binder's, which lets it go.
        last = VEQDCallStrmRI_CallStreamRIGetData(stream)->use_count > 0 &&
               stream->decrement_use_count(&scratch.ev) == 0;
    }
    CALLS_UNLOCK(f->factory_mutex);
    return last;
}

} // namespace iiop

// ---- life -------------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK iiopf_veqDefaultInit(Factory *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_BeginInitializer_veqDefaultInit;
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_Init_VEQDCallStrmRI_CallStreamFactoryRI_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_Init_VEQDTrans_MessageRcvr_veqDefaultInit(veqSelf, ctrl);
    VEQDCallStrmIIOP_CallStreamFactoryIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamFactoryIIOP", "veqDefaultInit");
    veqThis->listening_address = nullptr;
    veqThis->listening_transport = nullptr;
    *encapPoolOf(veqThis) = {};
    // -1 marks the size as not yet read. get_encap_pool_size reads the setting on first use.
    veqThis->encap_pool_size = -1;
    veqThis->is_agent = FALSE;
    veqThis->loc_name = nullptr;
    veqThis->hostname = nullptr;
    // 0 marks the port as not yet read. get_location_veqdport never stores 0, so a read port is
    // never mistaken for an unread one.
    veqThis->veqdport = 0;
    veqThis->loc_address = nullptr;
    veqThis->loc_service = nullptr;
    veqThis->transport_factory = nullptr;
    *listeningOf(veqThis) = {};
    *directOf(veqThis) = {};
    *indirectOf(veqThis) = {};
    // The mutex is made here, before any method of this instance can lock it.
    createMutex(nullptr, &veqThis->factory_mutex, VEQ_SourceUnit, __LINE__);
    // The manager can now find the listening profile of any factory of this class through
    // listeningProfileOf.
    registerListeningProfile(veqSelf->veqGetClass(), listeningProfileOf);
}

VEQ_Scope void VEQLINK iiopf_veqDestruct(Factory *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    FactoryData *veqThis;
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_BeginDestructor;
    VEQDCallStrmIIOP_CallStreamFactoryIIOPMethodDebug("VEQDCallStrmIIOP_CallStreamFactoryIIOP", "veqDestruct");
    ScratchEnv scratch;
    // The listener is released first, before the state its handlers use is freed.
    release(veqThis->listening_transport);
    freeAddress(veqThis->listening_address);
    EncapPool *pool = encapPoolOf(veqThis);
    // Each pooled encapsulation is released and the pool is emptied. A later get_encap_pool would
    // install a fresh pool.
    for (unsigned long i = 0; i < pool->length; ++i)
        release(pool->buffer[i]);
    VEQFree(pool->buffer);
    *pool = {};
    VEQFree(veqThis->loc_name);
    VEQFree(veqThis->hostname);
    veqThis->loc_name = veqThis->hostname = nullptr;
    freeAddress(veqThis->loc_address);
    // The agent's connection came with a factory of its own, made for it.
    VEQDCallStrm_CallStreamFactory *agentFactory =
        veqThis->loc_service != nullptr ? veqThis->loc_service->get_call_factory(&scratch.ev) : nullptr;
    release(veqThis->loc_service);
    // The check keeps this factory from freeing itself when the agent stream names it as its
    // factory.
    if (agentFactory != nullptr && agentFactory != veqSelf)
        agentFactory->veqFree();
    // The transport factory is the single instance of its class, which
    // every factory of that class shares: it stays.
    veqThis->transport_factory = nullptr;
    giopFreeTaggedProfile(listeningOf(veqThis));
    giopFreeTaggedProfile(directOf(veqThis));
    giopFreeTaggedProfile(indirectOf(veqThis));
    // The mutex is destroyed last, after every step above that could have locked it.
    destroyMutex(&scratch.ev, &veqThis->factory_mutex, VEQ_SourceUnit, __LINE__);
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_EndDestructor;
}

// ---- settings -----------------------------------------------------------------------------------------

VEQ_Scope long VEQLINK iiopf_get_encap_pool_size(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    // A negative value means the setting has not been read yet. The setting is parsed with 4 as
    // the fallback, and a negative result also becomes 4. For example, "-2" gives 4, an absent key
    // gives 4, and "0" gives 0.
    long known = __atomic_load_n(&f->encap_pool_size, __ATOMIC_RELAXED);
    if (known < 0) {
        // Every thread reads the same setting, so whichever store lands is right.
        long size = decimal(protocolSetting(veqSelf, ev, "ENCAP_POOL_SIZE"), kDefaultEncapPoolSize);
        known = size < 0 ? kDefaultEncapPoolSize : size;
        __atomic_store_n(&f->encap_pool_size, known, __ATOMIC_RELAXED);
    }
    return known;
}

VEQ_Scope void *VEQLINK iiopf_get_encap_pool(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    EncapPool *pool = encapPoolOf(f);
    // A non-NULL buffer means the pool is installed. installPool is given the size and the factory
    // mutex, so concurrent first calls can be reconciled under that lock.
    if (loadShared(&pool->buffer) != nullptr)
        return pool;
    // A pool of size 0 is made all the same, once: it keeps nothing.
    installPool(ev, pool, veqSelf->get_encap_pool_size(ev), f->factory_mutex);
    return pool;
}

VEQ_Scope Encap *VEQLINK iiopf_get_encapsulation(Factory *veqSelf, Environment *ev) {
    // Takes the most recently returned encapsulation from the pool under the mutex, or makes a new
    // one when the pool is empty or unusable.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    auto *pool = static_cast<EncapPool *>(veqSelf->get_encap_pool(ev));
    Encap *enc = nullptr;
    if (!failed(ev) && CALLS_LOCK(ev, f->factory_mutex)) {
        if (pool->length > 0)
            enc = pool->buffer[--pool->length];
        CALLS_UNLOCK(f->factory_mutex);
    }
    // Any exception from fetching the pool or from locking is dropped here. A failure there only
    // costs the reuse, and the fallback below still runs.
    veqExceptionFree(ev);
    if (enc != nullptr)
        return enc;
    VEQClass *cls =
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion, VEQDTrans_Encapsulation_MinorVersion);
    enc = cls != nullptr ? static_cast<Encap *>(cls->veqNew()) : nullptr;
    if (enc == nullptr)
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
    return enc;
}

VEQ_Scope void VEQLINK iiopf_free_encapsulation(Factory *veqSelf, Environment *ev, Encap **encRef) {
    // Clears the caller's pointer, then pools the encapsulation if there is room or frees it
    // otherwise. For example, with maximum 4 and length 4, it is freed. The pool is fetched with a
    // scratch environment, so the caller's ev is unaffected.
    if (encRef == nullptr || *encRef == nullptr)
        return;
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    Encap *enc = *encRef;
    *encRef = nullptr;
    ScratchEnv scratch;
    auto *pool = static_cast<EncapPool *>(veqSelf->get_encap_pool(&scratch.ev));
    bool kept = false;
    if (!failed(&scratch.ev) && CALLS_LOCK(ev, f->factory_mutex)) {
        if (pool->buffer != nullptr && pool->length < pool->maximum) {
            pool->buffer[pool->length++] = enc;
            kept = true;
        }
        CALLS_UNLOCK(f->factory_mutex);
    }
    if (!kept)
        enc->veqFree();
}

// Always answers version 1.0.
VEQ_Scope void VEQLINK iiopf_get_profile_version(Factory *, Environment *, octet *major, octet *minor) {
    *major = 1;
    *minor = 0;
}

VEQ_Scope VEQDTrans_TransportFactory *VEQLINK iiopf_get_transport_factory(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (VEQDTrans_TransportFactory *known = loadShared(&f->transport_factory))
        return known;
    // The class comes from the protocol section's CSTransportClass setting and must descend from
    // the transport factory class. A missing, unknown or unrelated class raises INITIALIZE.
    VEQClass *cls = classNamed(protocolSetting(veqSelf, ev, "CSTransportClass"), _VEQDTrans_TransportFactory);
    auto *made = cls != nullptr ? static_cast<VEQDTrans_TransportFactory *>(cls->veqNew()) : nullptr;
    if (made == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    // Threads that bind at once may each make one; the first kept serves all.
    VEQDTrans_TransportFactory *held = publishOnce(&f->transport_factory, made);
    if (held != made)
        made->veqFree();
    return held;
}

VEQ_Scope string VEQLINK iiopf_get_location_name(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (char *known = loadShared(&f->loc_name))
        return known;
    // By default the location section is the protocol section itself: the factory's profile name
    // is used when CSLocationName is absent.
    const char *name = protocolSetting(veqSelf, ev, "CSLocationName");
    if (name == nullptr)
        name = veqSelf->get_profile_name(ev);
    if (name == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    char *made = copyText(name);
    if (made == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    char *held = publishOnce(&f->loc_name, made);
    if (held != made)
        VEQFree(made);
    return held;
}

// A setting of the location section (then of its alias section).
static const char *locationSetting(Factory *self, Environment *ev, const char *key) {
    const char *section = self->get_location_name(ev);
    if (section == nullptr)
        return nullptr;
    // The alias consulted is the location section's own CSProfileAlias, not the protocol section's
    // alias.
    return setting(key, section, vequtgetenv("CSProfileAlias", section));
}

VEQ_Scope string VEQLINK iiopf_get_location_hostname(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (char *known = loadShared(&f->hostname))
        return known;
    // HOSTNAME is read once. The copy published here serves later calls and is freed in
    // veqDefaultInit's counterpart, veqDestruct.
    const char *host = locationSetting(veqSelf, ev, "HOSTNAME");
    if (failed(ev))
        return nullptr;
    if (host == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    char *made = copyText(host);
    if (made == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    char *held = publishOnce(&f->hostname, made);
    if (held != made)
        VEQFree(made);
    return held;
}

VEQ_Scope unsigned short VEQLINK iiopf_get_location_veqdport(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (f->veqdport != 0)
        return f->veqdport;
    const char *text = locationSetting(veqSelf, ev, "VEQDPORT");
    // A missing or unparsable setting yields 0, which the range check below rejects. For example,
    // "70000" and "0" both raise INITIALIZE, while "8080" is cached.
    long port = decimal(text, 0);
    if (failed(ev))
        return 0;
    if (port < 1 || port > 65535) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return 0;
    }
    f->veqdport = static_cast<unsigned short>(port);
    return f->veqdport;
}

VEQ_Scope Address *VEQLINK iiopf_get_location_address(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (f->loc_address != nullptr)
        return static_cast<Address *>(f->loc_address);
    // The port is read only when reading the hostname raised nothing, so the first failure is the
    // one reported.
    const char *host = veqSelf->get_location_hostname(ev);
    unsigned short port = failed(ev) ? 0 : veqSelf->get_location_veqdport(ev);
    if (failed(ev))
        return nullptr;
    // The address is built once from the cached hostname and port. The factory owns it and frees
    // it in veqDestruct.
    f->loc_address = newAddress(host, port);
    if (f->loc_address == nullptr)
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
    return static_cast<Address *>(f->loc_address);
}

VEQ_Scope Address *VEQLINK iiopf_get_listening_address(Factory *veqSelf, Environment *ev) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (f->listening_transport == nullptr) {
        DCOMM_RAISE(ev, "INITIALIZE", kNotReady);
        return nullptr;
    }
    // Answers the address the listening transport reports, which is the bound address, rather than
    // the record kept in listening_address.
    return f->listening_transport->_get_local_address(ev);
}

VEQ_Scope Stream *VEQLINK iiopf_get_location_service(Factory *veqSelf, Environment *ev) {
    // Makes the stream to this server's agent once. A second factory of the class named by the
    // location section's CSFactoryClass is initialised with that section, and the stream connects
    // to that factory's location address. The result is cached in loc_service.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (f->loc_service != nullptr)
        return f->loc_service;
    const char *section = veqSelf->get_location_name(ev);
    if (section == nullptr)
        return nullptr;
    const char *alias = vequtgetenv("CSProfileAlias", section);
    VEQClass *cls = classNamed(setting("CSFactoryClass", section, alias), _VEQDCallStrmIIOP_CallStreamFactoryIIOP);
    // A section that names no factory: this server runs without an agent.
    if (cls == nullptr)
        return nullptr;
    auto *agentFactory = static_cast<Factory *>(cls->veqNew());
    Stream *stream = agentFactory != nullptr ? newStream() : nullptr;
    if (stream == nullptr) {
        release(agentFactory);
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    agentFactory->init_call_stream_factory(ev, const_cast<char *>(section), const_cast<char *>(alias));
    // The use taken here is the factory's own hold on the stream. It is released through
    // loc_service in veqDestruct.
    stream->increment_use_count(ev);
    VEQDTrans_TransportFactory *transports = failed(ev) ? nullptr : agentFactory->get_transport_factory(ev);
    Address *agent = failed(ev) ? nullptr : agentFactory->get_location_address(ev);
    VEQDTrans_Transport *trans = failed(ev) ? nullptr : transports->create(ev, agent, receiverOf(stream));
    if (!failed(ev)) {
        stream->client_call_stream_init(ev, trans, agentFactory, kServerToAgent);
        // A failed initialisation is reported as the agent being lost, replacing the stream's own
        // exception.
        if (failed(ev)) {
            veqExceptionFree(ev);
            DCOMM_RAISE(ev, "INITIALIZE", kAgentLost);
        }
    }
    if (failed(ev)) {
        if (trans != nullptr && VEQDCallStrmIIOP_CallStreamIIOPGetData(stream)->transport != trans)
            trans->veqFree();
        stream->veqFree();
        // On any failure the stream and the agent factory made for it are both freed, and
        // loc_service stays unset for a later retry.
        agentFactory->veqFree();
        return nullptr;
    }
    f->loc_service = stream;
    return stream;
}

// ---- listening ------------------------------------------------------------------------------------------

VEQ_Scope void VEQLINK iiopf_start_listening_transport(Factory *veqSelf, Environment *ev, Address *address) {
    // With an address given, the factory listens there as an agent. Without one, it listens on
    // this location's hostname with port 0 and records the port actually bound. A second start
    // without a stop raises BAD_INV_ORDER.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    if (f->listening_transport != nullptr) {
        DCOMM_RAISE(ev, "BAD_INV_ORDER", kBadData);
        return;
    }
    VEQDTrans_TransportFactory *transports = veqSelf->get_transport_factory(ev);
    if (failed(ev))
        return;
    Address *local = nullptr;
    if (address != nullptr) {
        local = newAddress(address->host, address->port);
    } else {
        const char *host = veqSelf->get_location_hostname(ev);
        if (failed(ev))
            return;
        local = newAddress(host, 0);
    }
    if (local == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return;
    }
    VEQDTrans_Transport *listener = transports->create_listener(ev, local, receiverOf(veqSelf));
    // A listener that is NULL with no exception raised is reported as COMM_FAILURE. The address
    // made above is freed on every failure path.
    if (failed(ev) || listener == nullptr) {
        if (listener != nullptr)
            listener->veqFree();
        VEQFree(local->host);
        VEQFree(local);
        if (!failed(ev))
            DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        return;
    }
    f->is_agent = address != nullptr ? TRUE : FALSE;
    // For example, a listener asked for port 0 and bound to port 40123 leaves local->port at
    // 40123, and the profiles built by start_listening carry that port.
    if (address == nullptr) {
        Address *bound = listener->_get_local_address(ev);
        if (bound != nullptr)
            local->port = bound->port;
    }
    f->listening_address = local;
    f->listening_transport = listener;
}

// The listener, taken out of the factory under its mutex to be destroyed
// once the mutex is let go: destroying it takes the event engine's lock,
// which the event loop holds when its handlers come to the factory's mutex.
static VEQDTrans_Transport *takeListener(FactoryData *f) {
    VEQDTrans_Transport *listener = f->listening_transport;
    f->listening_transport = nullptr;
    return listener;
}

VEQ_Scope void VEQLINK iiopf_stop_listening_transport(Factory *veqSelf, Environment *) {
    // Releases the listener and frees its address. Both callers first take the listener out with
    // takeListener, so the release here finds nothing, and the listener is destroyed after they
    // unlock the mutex.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    release(f->listening_transport);
    freeAddress(f->listening_address);
    f->is_agent = FALSE;
}

VEQ_Scope boolean VEQLINK iiopf_receive_message(Factory *veqSelf, Environment *ev, VEQDTrans_Transport *trans,
                                                octet kind) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    // A lost connection on the listener stops listening. Any other message is a newly accepted
    // connection that gets its own stream: an agent stream when this factory listens as an agent,
    // a server stream otherwise. Every path answers TRUE.
    if (kind == GIOP_CONNECTION_LOST) {
        VEQDTrans_Transport *listener = nullptr;
        if (CALLS_LOCK(ev, f->factory_mutex)) {
            listener = takeListener(f);
            veqSelf->stop_listening_transport(ev);
            CALLS_UNLOCK(f->factory_mutex);
        }
        release(listener);
        return TRUE;
    }
    Stream *stream = newStream();
    if (stream == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        release(trans);
        return TRUE;
    }
    if (f->is_agent)
        stream->agent_call_stream_init(ev, trans, veqSelf);
    else
        stream->server_call_stream_init(ev, trans, veqSelf);
    // A transport the stream did not take is released here. One it took goes with the stream.
    if (failed(ev)) {
        bool taken = VEQDCallStrmIIOP_CallStreamIIOPGetData(stream)->transport == trans;
        stream->veqFree();
        if (!taken)
            release(trans);
    }
    return TRUE;
}

VEQ_Scope void VEQLINK iiopf_start_listening(Factory *veqSelf, Environment *ev, ImplementationDef *impl,
                                             Address *address) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    veqSelf->start_listening_transport(ev, address);
    // A communication failure while starting is reported as INITIALIZE. An agent's failure is
    // reported as failing to listen; a server's is reported as failing to start.
    if (ev->_major == SYSTEM_EXCEPTION && std::strcmp(veqExceptionId(ev), "::StExcep::COMM_FAILURE") == 0) {
        veqExceptionFree(ev);
        DCOMM_RAISE(ev, "INITIALIZE", address != nullptr ? kListenFailed : kStartFailed);
    }
    // An agent builds no profiles. Only a server advertises itself.
    if (failed(ev) || address != nullptr)
        return;
    _IDL_SEQUENCE_octet key{};
    if (!defaultKey(ev, impl, &key))
        return;
    auto *listening = static_cast<Address *>(f->listening_address);
    _IDL_SEQUENCE_octet empty{0, 0, nullptr};
    const char *agentHost = nullptr;
    unsigned short agentPort = 0;
    // The listening profile carries the server's default key. The direct and indirect profiles
    // carry empty keys and serve as templates that profileWithKey fills per object. The indirect
    // profile points at the agent's host and port.
    bool ok = makeProfile(veqSelf, ev, listeningOf(f), listening->host, listening->port, key) &&
              makeProfile(veqSelf, ev, directOf(f), listening->host, listening->port, empty);
    if (ok) {
        agentHost = veqSelf->get_location_hostname(ev);
        agentPort = failed(ev) ? 0 : veqSelf->get_location_veqdport(ev);
        ok = !failed(ev) && makeProfile(veqSelf, ev, indirectOf(f), agentHost, agentPort, empty);
    }
    // The key buffer is freed here because makeProfile marshalled it into each profile's own data.
    VEQFree(key._buffer);
}

VEQ_Scope void VEQLINK iiopf_stop_listening(Factory *veqSelf, Environment *ev, ImplementationDef *impl) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    // A server that has an agent is first unregistered from it. The profiles, listener and address
    // are then cleared under the mutex, and the listener is destroyed only after the mutex is
    // unlocked.
    if (f->loc_service != nullptr && !f->is_agent) {
        unsigned long tag = veqSelf->get_profile_tag(ev);
        if (!failed(ev))
            f->loc_service->unregister_impl(ev, impl, &tag);
    }
    ScratchEnv scratch;
    VEQDTrans_Transport *listener = nullptr;
    if (CALLS_LOCK(&scratch.ev, f->factory_mutex)) {
        listener = takeListener(f);
        veqSelf->stop_listening_transport(&scratch.ev);
        veqSelf->free_profile(&scratch.ev, listeningOf(f));
        veqSelf->free_profile(&scratch.ev, directOf(f));
        veqSelf->free_profile(&scratch.ev, indirectOf(f));
        CALLS_UNLOCK(f->factory_mutex);
    }
    release(listener);
}

// ---- profiles -------------------------------------------------------------------------------------------

static void profileWithKey(Environment *ev, TaggedProfile *templ, void *keyArg, void *out) {
    // Answers a copy of the template's tag with the template's data re-keyed. A template with no
    // data, as before start_listening or after stop_listening, raises INTERNAL. A NULL key, or a
    // key with a NULL buffer, is passed as length 0.
    auto *profile = static_cast<TaggedProfile *>(out);
    *profile = {};
    auto *key = static_cast<_IDL_SEQUENCE_octet *>(keyArg);
    if (templ->profile_data._buffer == nullptr || templ->profile_data._length == 0) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    profile->tag = templ->tag;
    giopProfileWithKey(ev, &templ->profile_data, key != nullptr ? key->_buffer : nullptr,
                       key != nullptr && key->_buffer != nullptr ? key->_length : 0, &profile->profile_data);
}

VEQ_Scope void VEQLINK iiopf_get_direct_profile(Factory *veqSelf, Environment *ev, void *key, void *profile) {
    profileWithKey(ev, directOf(VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf)), key, profile);
}

VEQ_Scope void VEQLINK iiopf_get_indirect_profile(Factory *veqSelf, Environment *ev, void *key, void *profile) {
    profileWithKey(ev, indirectOf(VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf)), key, profile);
}

VEQ_Scope void VEQLINK iiopf_free_profile(Factory *, Environment *, void *profile) {
    // A NULL profile is ignored.
    if (profile != nullptr)
        giopFreeTaggedProfile(static_cast<TaggedProfile *>(profile));
}

VEQ_Scope void VEQLINK iiopf_marshal_profile(Factory *veqSelf, Environment *ev, void *profileArg, void *dataArg) {
    // The answered data is the profile's own buffer, not a copy. When the profile has only a
    // parsed body, the body is marshalled and stored in the profile under the mutex. If another
    // thread stored data first, its data stays and this copy is freed.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *data = static_cast<_IDL_SEQUENCE_octet *>(dataArg);
    *data = {0, 0, nullptr};
    if (profile->profile_data._buffer != nullptr) {
        *data = profile->profile_data;
        return;
    }
    if (profile->body == nullptr) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return;
    }
    Encap *enc = veqSelf->get_encapsulation(ev);
    if (enc == nullptr)
        return;
    _IDL_SEQUENCE_octet made{};
    bool ok = giopMarshalProfileBody(enc, ev, profile->body, &made);
    veqSelf->free_encapsulation(ev, &enc);
    if (!ok)
        return;
    if (CALLS_LOCK(ev, f->factory_mutex)) {
        if (profile->profile_data._buffer == nullptr) {
            profile->profile_data = made;
            made = {};
        }
        CALLS_UNLOCK(f->factory_mutex);
    }
    giopFreeOctets(&made);
    *data = profile->profile_data;
}

VEQ_Scope void *VEQLINK iiopf_demarshal_profile(Factory *veqSelf, Environment *ev, void *profileArg) {
    // Answers the profile's parsed body and parses it on first use. The body belongs to the
    // profile. When two threads parse at once, the first one stored under the mutex is kept and
    // the other is freed.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    if (profile == nullptr)
        return nullptr;
    if (ProfileBody *known = loadShared(&profile->body))
        return known;
    Encap *enc = veqSelf->get_encapsulation(ev);
    if (enc == nullptr)
        return nullptr;
    ProfileBody *body = giopDemarshalProfileBody(enc, ev, &profile->profile_data);
    veqSelf->free_encapsulation(ev, &enc);
    if (body == nullptr)
        return nullptr;
    if (CALLS_LOCK(ev, f->factory_mutex)) {
        if (profile->body == nullptr) {
            storeShared(&profile->body, body);
            body = nullptr;
        }
        CALLS_UNLOCK(f->factory_mutex);
    }
    giopFreeProfileBody(body);
    return loadShared(&profile->body);
}

VEQ_Scope void VEQLINK iiopf_get_id(Factory *, Environment *ev, void *profileArg, void *keyArg) {
    // The key is borrowed, either from the parsed body when there is one or from where
    // giopProfileKey finds it in the raw data. A NULL profile, or a failed lookup, leaves the key
    // empty.
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *key = static_cast<_IDL_SEQUENCE_octet *>(keyArg);
    *key = {0, 0, nullptr};
    if (profile == nullptr)
        return;
    if (ProfileBody *known = loadShared(&profile->body)) {
        *key = known->object_key;
        return;
    }
    octet *found = nullptr;
    unsigned long length = 0;
    if (giopProfileKey(ev, &profile->profile_data, &found, &length))
        *key = {length, length, found};
}

// ---- binding ----------------------------------------------------------------------------------------------

VEQ_Scope VEQDCallStrm_CallStream *VEQLINK iiopf_bind(Factory *veqSelf, Environment *ev, void *profileArg, void *contextsArg) {
    // Looks for a stream by server id, then by host and port. A client-to-server stream found this
    // way is reused. An agent-asking stream found there is asked where the object is. With
    // neither, a new agent-asking stream is made. The locate answer then decides whether a server
    // stream is answered, a forward is raised, or nothing is answered.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *body = static_cast<ProfileBody *>(veqSelf->demarshal_profile(ev, profile));
    if (failed(ev))
        return nullptr;
    if (body == nullptr) {
        DCOMM_RAISE(ev, "INTERNAL", kBadData);
        return nullptr;
    }
    ScratchEnv scratch;
    // The id is extracted with a scratch environment. A key carrying no id gives NULL, and the
    // host-and-port key is then used both for the lookup and for entering.
    char *serverId = veqdExtractUUID(&scratch.ev, &body->object_key);
    char *addressKey = hostPortKey(body->host, body->port);
    if (addressKey == nullptr) {
        VEQFree(serverId);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return nullptr;
    }
    bool authenticated = needsAuthentication(static_cast<ServiceContextList *>(contextsArg));
    veqLookupTable *table = streamTable(veqSelf, ev, authenticated);
    // finish frees both keys on every return path below.
    auto finish = [&](Stream *result) {
        VEQFree(serverId);
        VEQFree(addressKey);
        return result;
    };
    if (table == nullptr || !CALLS_LOCK(ev, f->factory_mutex))
        return finish(nullptr);
    Stream *found = serverId != nullptr ? static_cast<Stream *>(CallStreamTable_at(table, serverId)) : nullptr;
    Stream *agent = nullptr;
    if (found == nullptr) {
        auto *byAddress = static_cast<Stream *>(CallStreamTable_at(table, addressKey));
        // Only a client-to-server stream under the address key is reused directly. Any other
        // stream there is treated as an agent to be asked.
        if (byAddress != nullptr && byAddress->get_call_stream_kind(&scratch.ev) == kClientToServer)
            found = byAddress;
        else
            agent = byAddress;
    }
    // The agent's lost connection would otherwise free it while it is
    // asked.
    if (found != nullptr || agent != nullptr)
        (found != nullptr ? found : agent)->increment_use_count(ev);
    CALLS_UNLOCK(f->factory_mutex);
    if (found != nullptr)
        return finish(found);

    Stream *made = nullptr;
    Stream *asked = agent;
    if (asked == nullptr) {
        made = connectStream(veqSelf, ev, body, authenticated, serverId, kClientToAgent);
        if (made == nullptr)
            return finish(nullptr);
        asked = made;
    }
    IOR forward{};
    long status = asked->locate_object(ev, profile, &forward);
    // The use taken above on the agent is dropped once it has answered. The stream is freed when
    // that was its last use.
    if (agent != nullptr && letGoAgent(agent, false))
        agent->veqFree();
    if (failed(ev)) {
        giopFreeIOR(&forward);
        release(made);
        return finish(nullptr);
    }
    Stream *result = nullptr;
    switch (status) {
    // An unknown object answers NULL without raising.
    case 1: // UNKNOWN_OBJECT
        release(made);
        break;
    case 2: // OBJECT_HERE
        // The question went to an existing agent stream, so a separate connection is made for the
        // server's calls. That connection is not entered in any table.
        if (made == nullptr) {
            // The agent's connection stays the agent's: calls go over a
            // connection of their own.
            result = connectStream(veqSelf, ev, body, authenticated, serverId, kClientToServer);
            if (result != nullptr && CALLS_LOCK(ev, f->factory_mutex)) {
                result->increment_use_count(ev);
                CALLS_UNLOCK(f->factory_mutex);
            }
            break;
        }
        // The stream that asked becomes the server's stream, entered under the server id when
        // there is one and under the address key otherwise. Another thread's stream already there
        // is answered instead.
        result = enterServers(f, ev, table, serverId != nullptr ? serverId : addressKey, made);
        if (result == nullptr && !failed(ev)) {
            // The connection the question went over was lost meanwhile:
            // the server's calls go over a new one.
            release(made);
            made = connectStream(veqSelf, ev, body, authenticated, serverId, kClientToServer);
            if (made != nullptr)
                result = enterServers(f, ev, table, serverId != nullptr ? serverId : addressKey, made);
            if (result == nullptr && !failed(ev))
                DCOMM_RAISE(ev, "COMM_FAILURE", kBroken);
        }
        // The stream made here is released when the stream entered or found is another one.
        if (result != made)
            release(made);
        break;
    case 3: // OBJECT_FORWARD
        // Entered, it is held by its connection (letGoAgent); one that is
        // lost already stays its binder's.
        if (made != nullptr && CALLS_LOCK(ev, f->factory_mutex)) {
            // The new agent stream is entered under the address key, so later binds to the same
            // address ask it instead of connecting again.
            if (!made->_get_is_broken(ev) && enter(table, addressKey, made) == made) {
                made->increment_use_count(ev);
                made = nullptr;
            }
            CALLS_UNLOCK(f->factory_mutex);
        }
        release(made);
        raiseForward(ev, forward);
        break;
    // Any other locate status frees the new stream and raises COMM_FAILURE.
    default:
        release(made);
        DCOMM_RAISE(ev, "COMM_FAILURE", kCallFailed);
        break;
    }
    giopFreeIOR(&forward);
    return finish(result);
}

VEQ_Scope void VEQLINK iiopf_unbind(Factory *veqSelf, Environment *ev, VEQDCallStrm_CallStream **streamRef) {
    if (streamRef == nullptr || *streamRef == nullptr)
        return;
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    auto *stream = reinterpret_cast<Stream *>(*streamRef);
    if (!CALLS_LOCK(ev, f->factory_mutex))
        return;
    // A client's connection to a server goes with its last user; any
    // other at once. Either leaves its table first, which would otherwise
    // hand it out again.
    bool last = stream->get_call_stream_kind(ev) != kClientToServer || stream->decrement_use_count(ev) <= 0;
    if (last && stream->_get_is_in_table(ev)) {
        veqLookupTable *table = streamTable(veqSelf, ev, stream->_get_authenticated(ev) != FALSE);
        if (table != nullptr)
            VEQFree(CallStreamTable_remove(table, stream));
        stream->_set_is_in_table(ev, FALSE);
    }
    CALLS_UNLOCK(f->factory_mutex);
    if (!last)
        return;
    // The stream is freed after the mutex is released, and the caller's pointer is cleared only
    // when it is freed.
    stream->veqFree();
    *streamRef = nullptr;
}

VEQ_Scope void VEQLINK iiopf_remove_callstream(Factory *veqSelf, Environment *ev, Stream *stream) {
    // Takes the stream out of the table chosen by its authenticated flag, whatever its use count,
    // and leaves freeing it to the caller.
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    veqLookupTable *table = streamTable(veqSelf, ev, stream->_get_authenticated(ev) != FALSE);
    if (table == nullptr || !CALLS_LOCK(ev, f->factory_mutex))
        return;
    VEQFree(CallStreamTable_remove(table, stream));
    stream->_set_is_in_table(ev, FALSE);
    CALLS_UNLOCK(f->factory_mutex);
}

VEQ_Scope VEQObject *VEQLINK iiopf_veqPrintSelf(Factory *veqSelf) {
    FactoryData *f = VEQDCallStrmIIOP_CallStreamFactoryIIOPGetData(veqSelf);
    VEQDCallStrmIIOP_CallStreamFactoryIIOP_parent_VEQDCallStrmRI_CallStreamFactoryRI_veqPrintSelf(veqSelf);
    auto object = [](VEQObject *obj) {
        if (obj != nullptr)
            obj->veqPrintSelf();
        else
            veqPrintf("%s", "NIL");
    };
    auto text = [](const char *value) { veqPrintf("%s", value != nullptr ? value : "NIL"); };
    veqPrintf("%s", " and listening_transport: ");
    object(f->listening_transport);
    veqPrintf("%s", " and listening_address: ");
    text(f->listening_address != nullptr ? "TBD" : nullptr);
    veqPrintf("%s", "and encap_pool_size: ");
    // A size not yet read is printed as the default of 4.
    veqPrintf("%d", static_cast<int>(f->encap_pool_size < 0 ? kDefaultEncapPoolSize : f->encap_pool_size));
    veqPrintf("%s", " and encap_pool: ");
    veqPrintf("length: %d", static_cast<int>(encapPoolOf(f)->length));
    veqPrintf("%s", " and is_agent: ");
    veqPrintf("%s", f->is_agent ? "TRUE" : "FALSE");
    veqPrintf("%s", " and transport_factory: ");
    object(f->transport_factory);
    veqPrintf("%s", " and loc_name: ");
    text(f->loc_name);
    veqPrintf("%s", " and _loc_service: ");
    object(f->loc_service);
    veqPrintf("%s", " and loc_address: ");
    text(f->loc_address != nullptr ? "TBD" : nullptr);
    veqPrintf("%s", " and hostname: ");
    text(f->hostname);
    veqPrintf("%s", " and veqdport: ");
    veqPrintf("%d", static_cast<int>(f->veqdport));
    return veqSelf;
}
