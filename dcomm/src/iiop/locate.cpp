// The registry of a location agent: the servers registered with it, by
// server id and protocol, with the connection each registered on and its
// profiles, and the questions that wait for a server not registered yet,
// which it answers (forward, or unknown) when the server registers or
// fails. A server stays registered while any of its registrations is
// active; a connection that goes away takes its registrations and its
// questions with it, so nothing here outlives the transport it names.
#define VEQ_SourceUnit "locate"
#define VEQDLocate_LocationServiceManager_Class_Source
#include "iiop.h"
#include "locate.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace calls;
using namespace iiop;
using Mgr = VEQDLocate_LocationServiceManager;
using MgrData = VEQDLocate_LocationServiceManagerData;

// The first allocation of the shared object-profile buffer is at least this many bytes: a 200-byte
// profile on the first call gets 1024 bytes, a 3000-byte one gets 3000.
constexpr unsigned long kFirstProfileRoom = 1024;

// get_object_profile's buffer, shared by the whole process: its callers
// run on the thread of the event loop.
octet *gObjectProfile = nullptr;
// Size in bytes of gObjectProfile's allocation; 0 until get_object_profile first allocates. Each
// profile's length is compared with it to decide whether to grow.
unsigned long gObjectProfileRoom = 0;

// Hands back the manager's registration_table field, reinterpreted as the head of a singly linked
// list of servers. Because it is a reference, callers can both read the head and assign a new one,
// as register_server and unlinkServer do.
ServerRegistration *&serversOf(Mgr *self) {
    return reinterpret_cast<ServerRegistration *&>(VEQDLocate_LocationServiceManagerGetData(self)->registration_table);
}

// The pending questions' list head, also returned as a reference so callers can assign it.
// add_to_pending_queue pushes at the head, so the list runs newest first.
PendingRequest *&pendingOf(Mgr *self) {
    return reinterpret_cast<PendingRequest *&>(VEQDLocate_LocationServiceManagerGetData(self)->pending_requests);
}

// A null on either side never matches, so a null server id finds no server and no pending entry,
// not even one whose own id is null.
bool sameId(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// A linear walk that returns the first match. register_server looks the id up before making a
// server, so each id appears in the list at most once.
ServerRegistration *findServer(Mgr *self, const char *serverId) {
    for (ServerRegistration *s = serversOf(self); s != nullptr; s = s->next)
        if (sameId(s->server_id, serverId))
            return s;
    return nullptr;
}

// A null server gives null, which lets callers pass findServer's result straight in. The first
// registration with the tag is returned whether or not it is withdrawn.
ProfileRegistration *firstWithTag(ServerRegistration *server, unsigned long tag) {
    for (ProfileRegistration *r = server != nullptr ? server->registrations : nullptr; r != nullptr; r = r->next)
        if (r->tag == tag)
            return r;
    return nullptr;
}

// Counts withdrawn registrations too, so a server keeps its tie to a connection until the server
// itself is freed.
bool hasConnection(const ServerRegistration *server, VEQDTrans_Transport *connection) {
    for (ProfileRegistration *r = server->registrations; r != nullptr; r = r->next)
        if (r->connection == connection)
            return true;
    return false;
}

void freeRegistrations(ServerRegistration *server) {
    // The next link is read before the node is freed; the list head is cleared afterwards so the
    // server holds no dangling pointer.
    for (ProfileRegistration *r = server->registrations; r != nullptr;) {
        ProfileRegistration *next = r->next;
        giopFreeTaggedProfile(&r->profile);
        VEQFree(r);
        r = next;
    }
    server->registrations = nullptr;
}

// The server must already be unlinked. Its id is freed here, which is why unregister_connection
// detaches the id first when it still needs it.
void freeServer(ServerRegistration *server) {
    freeRegistrations(server);
    giopFreeProfiles(&server->server_profiles);
    VEQFree(server->server_id);
    VEQFree(server);
}

// A walk over link pointers removes the node without tracking the previous one. It does nothing if
// the server is not in the list, and it frees nothing.
void unlinkServer(Mgr *self, ServerRegistration *server) {
    for (ServerRegistration **link = &serversOf(self); *link != nullptr; link = &(*link)->next)
        if (*link == server) {
            *link = server->next;
            return;
        }
}

// Releases what add_to_pending_queue took over: the contexts, the key and the copied id. The
// connection is left alone.
void freePending(PendingRequest *entry) {
    giopFreeServiceContexts(&entry->contexts);
    giopFreeOctets(&entry->object_key);
    VEQFree(entry->server_id);
    VEQFree(entry);
}

// The type id of COMM_FAILURE as the core writes it, for the answer to a
// Request whose server never came; NULL when memory runs out.
char *commFailureId() {
    // The exception is raised into a throwaway Environment only to read back its id. The
    // conversion runs in a second Environment, so a failure there shows only as the NULL result.
    ScratchEnv raised;
    DCOMM_RAISE(&raised.ev, "COMM_FAILURE", kNoProfile);
    ScratchEnv own;
    return veqdTypeIdFromRepId(&own.ev, veqExceptionId(&raised.ev), VEQD_REPID_SYSTEM_EXCEPTION);
}

// The answer to one waiting question, on its own connection. A connection
// that cannot take it is shut down; the walk goes on either way.
void answer(Mgr *self, PendingRequest *entry, bool registered) {
    // Failures stay in this Environment, so one bad connection does not stop process_pending_queue
    // from answering the remaining entries.
    ScratchEnv own;
    Environment *ev = &own.ev;
    VEQDTrans_Transport *t = entry->connection;
    // An entry with no connection, or of any other message kind, gets no answer, yet
    // process_pending_queue still unlinks and frees it.
    if (t == nullptr || (entry->kind != GIOP_LOCATE_REQUEST && entry->kind != GIOP_REQUEST))
        return;
    IOR forward{const_cast<char *>(""), {0, 0, nullptr}};
    // get_profiles_for_uuid hands over the server's own list without copying it, so shared is
    // never freed here. copy_profiles_with_object_key builds an owned list carrying the entry's
    // key, and that list is freed below.
    if (registered) {
        TaggedProfileList shared{};
        self->get_profiles_for_uuid(ev, entry->server_id, &shared);
        if (!failed(ev))
            self->copy_profiles_with_object_key(ev, &shared, &entry->object_key, &forward.profiles);
    }
    bool begun = false;
    // The reply is begun only if building the forward succeeded. begun records whether a write is
    // open and must be ended or discarded.
    if (!failed(ev)) {
        t->begin_write(ev, entry->kind == GIOP_LOCATE_REQUEST ? GIOP_LOCATE_REPLY : GIOP_REPLY);
        begun = !failed(ev);
    }
    bool written = false;
    // A LocateRequest gets OBJECT_FORWARD with the profiles when the server registered. Otherwise
    // it gets UNKNOWN_OBJECT with an empty forward.
    if (begun && entry->kind == GIOP_LOCATE_REQUEST) {
        GiopLocateReply reply{entry->request_id, registered ? unsigned(GIOP_OBJECT_FORWARD) : unsigned(GIOP_UNKNOWN_OBJECT),
                              forward};
        written = giopWriteLocateReply(t, ev, &reply) != FALSE;
    } else if (begun) {
        // A Request's reply echoes the contexts the question came with. It is followed either by
        // the forwarding IOR or by a COMM_FAILURE with minor kNoProfile, completed NO.
        GiopReplyHeader header{entry->contexts, entry->request_id,
                               registered ? unsigned(GIOP_LOCATION_FORWARD) : unsigned(GIOP_SYSTEM_EXCEPTION)};
        written = giopWriteReplyHeader(t, ev, &header) != FALSE;
        if (written && registered) {
            written = giopWriteIOR(t, ev, &forward) != FALSE;
        } else if (written) {
            char *id = commFailureId();
            GiopSystemException body{id, kNoProfile, VEQD_COMPLETED_NO};
            // A NULL id raises NO_MEMORY, which leaves written false and shuts the connection down
            // below.
            if (id == nullptr)
                DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            written = id != nullptr && giopWriteSystemException(t, ev, &body) != FALSE;
            VEQFree(id);
        }
    }
    // The write is ended with written telling whether the whole body went out; a write that never
    // began is left untouched.
    if (begun)
        endOrDiscardWrite(t, ev, written);
    // The forward's profiles are the copy built above, so they are freed whether or not the reply
    // was sent.
    giopFreeProfiles(&forward.profiles);
    if (failed(ev))
        shutdownQuietly(t, false);
}

} // namespace

namespace iiop {

// The manager is created on first use and kept for the life of the process; later calls return the
// published one without creating another.
LocationManager *locationManager(Environment *ev) {
    static LocationManager *held = nullptr;
    if (LocationManager *kept = loadShared(&held))
        return kept;
    VEQClass *cls = VEQDLocate_LocationServiceManagerNewClass(VEQDLocate_LocationServiceManager_MajorVersion,
                                                              VEQDLocate_LocationServiceManager_MinorVersion);
    auto *made = cls != nullptr ? static_cast<LocationManager *>(cls->veqNew()) : nullptr;
    if (made == nullptr) {
        DCOMM_RAISE(ev, "NO_RESOURCES", kNoMemory);
        return nullptr;
    }
    // The class answers every creation with its one instance and counts a
    // reference: a thread that lost the race gives its count back.
    LocationManager *kept = publishOnce(&held, made);
    if (kept != made)
        made->veqFree();
    return kept;
}

// Returns the first registration with the tag for the id, withdrawn or not. The result is null
// when the id or the tag is unknown.
ProfileRegistration *findRegistration(LocationManager *mgr, const char *serverId, unsigned long tag) {
    return firstWithTag(findServer(mgr, serverId), tag);
}

// Stays 0 until get_object_profile has allocated, and never shrinks afterwards.
unsigned long objectProfileRoom() {
    return gObjectProfileRoom;
}

} // namespace iiop

VEQ_Scope void VEQLINK lsm_veqDefaultInit(Mgr *veqSelf, veqInitCtrl *ctrl) {
    veqInitCtrl globalCtrl;
    octet *myMask;
    MgrData *veqThis;
    VEQDLocate_LocationServiceManager_BeginInitializer_veqDefaultInit;
    VEQDLocate_LocationServiceManager_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "veqDefaultInit");
    // Both lists start empty.
    veqThis->registration_table = nullptr;
    veqThis->pending_requests = nullptr;
}

// The registrations hold transports of the agent's streams, which end
// them: nothing is freed here.
VEQ_Scope void VEQLINK lsm_veqDestruct(Mgr *veqSelf, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl globalCtrl;
    octet *myMask;
    MgrData *veqThis;
    VEQDLocate_LocationServiceManager_BeginDestructor;
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "veqDestruct");
    veqThis->registration_table = nullptr;
    veqThis->pending_requests = nullptr;
    VEQDLocate_LocationServiceManager_EndDestructor;
}

// On success this takes over *profile, which is cleared, and, for a new server only,
// *serverProfiles. It returns FALSE without raising when the id or profile is null or an active
// registration already has the tag, and then it takes over nothing.
VEQ_Scope boolean VEQLINK lsm_register_server(Mgr *veqSelf, Environment *ev, string serverId, unsigned long tag,
                                              VEQDTrans_Transport *connection, void *profileArg,
                                              void *serverProfilesArg) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "register_server");
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *serverProfiles = static_cast<TaggedProfileList *>(serverProfilesArg);
    if (serverId == nullptr || profile == nullptr)
        return FALSE;
    ServerRegistration *server = findServer(veqSelf, serverId);
    ProfileRegistration *node = nullptr;
    if (server != nullptr) {
        // Only an active registration with the same tag refuses the call; a withdrawn one is
        // reused just below.
        for (ProfileRegistration *r = server->registrations; r != nullptr; r = r->next)
            if (r->tag == tag && !r->withdrawn)
                return FALSE;
        // A registration withdrawn earlier is used again where it stands.
        node = firstWithTag(server, tag);
        // A reused node's old profile is freed before the new one is stored over it.
        if (node != nullptr)
            giopFreeTaggedProfile(&node->profile);
    }
    if (node == nullptr) {
        node = static_cast<ProfileRegistration *>(VEQCalloc(1, sizeof(ProfileRegistration)));
        if (node == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return FALSE;
        }
        // A server is made only for an unknown id. For a known id, serverProfiles is neither read
        // nor cleared.
        if (server == nullptr) {
            server = static_cast<ServerRegistration *>(VEQCalloc(1, sizeof(ServerRegistration)));
            // copyText is tried only when the server was allocated; if either step fails, both the
            // server and the node are freed and nothing is linked.
            char *id = server != nullptr ? copyText(serverId) : nullptr;
            if (id == nullptr) {
                VEQFree(server);
                VEQFree(node);
                DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
                return FALSE;
            }
            server->server_id = id;
            if (serverProfiles != nullptr) {
                server->server_profiles = *serverProfiles;
                *serverProfiles = {0, 0, nullptr};
            }
            // New servers go to the head of the list, and new nodes to the head of their server's
            // registrations.
            server->next = serversOf(veqSelf);
            serversOf(veqSelf) = server;
        }
        node->next = server->registrations;
        server->registrations = node;
    }
    // These fields are set for both a fresh node and a reused one; the copy of *profile moves
    // ownership into the node.
    node->tag = tag;
    node->connection = connection;
    node->profile = *profile;
    *profile = {};
    node->withdrawn = 0;
    // active_count counts the server's active registrations and starts at 0 from VEQCalloc.
    // Example: tags 0 and 1 registered give 2.
    ++server->active_count;
    return TRUE;
}

// Only a registration that turns from active to withdrawn lowers the
// count: asking twice must not free a server that another protocol still
// registers.
VEQ_Scope void VEQLINK lsm_unregister_server(Mgr *veqSelf, Environment *ev, string serverId, unsigned long tag) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "unregister_server");
    // Example: a server with tags 0 and 1 active has count 2. Withdrawing tag 0 leaves 1, and
    // withdrawing tag 0 again returns early. Withdrawing tag 1 reaches 0, so the server is
    // unlinked and freed with all its registrations.
    ServerRegistration *server = findServer(veqSelf, serverId);
    ProfileRegistration *registration = firstWithTag(server, tag);
    if (registration == nullptr) {
        // The server never came: those waiting for it learn so.
        veqSelf->process_pending_queue(ev, serverId, tag, nullptr, FALSE);
        return;
    }
    if (registration->withdrawn)
        return;
    registration->withdrawn = 1;
    if (--server->active_count > 0)
        return;
    unlinkServer(veqSelf, server);
    freeServer(server);
}

// Every server that registered on the connection goes, with an answer to
// those waiting for it, and so does every question that came on it: the
// transport is about to end, and nothing may keep pointing at it.
VEQ_Scope void VEQLINK lsm_unregister_connection(Mgr *veqSelf, Environment *ev, VEQDTrans_Transport *connection) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "unregister_connection");
    if (connection == nullptr)
        return;
    // Each pass starts again from the head, finds the first server with any registration on the
    // connection, and removes the whole server, including registrations on other connections.
    // Every pass removes one server, so the loop ends.
    for (;;) {
        ServerRegistration *server = serversOf(veqSelf);
        while (server != nullptr && !hasConnection(server, connection))
            server = server->next;
        if (server == nullptr)
            break;
        unlinkServer(veqSelf, server);
        // The id is detached before freeServer so it survives long enough for the pending
        // questions to be matched, and it is freed after.
        char *serverId = server->server_id;
        server->server_id = nullptr;
        freeServer(server);
        veqSelf->process_pending_queue(ev, serverId, 0, nullptr, FALSE);
        // Whatever answering left in the caller's Environment is cleared, so one server's trouble
        // does not stop the others from being removed.
        veqExceptionFree(ev);
        VEQFree(serverId);
    }
    // Questions that arrived on this connection are dropped without an answer, because there is
    // nowhere left to send one.
    for (PendingRequest **link = &pendingOf(veqSelf); *link != nullptr;) {
        PendingRequest *entry = *link;
        if (entry->connection != connection) {
            link = &entry->next;
            continue;
        }
        *link = entry->next;
        freePending(entry);
    }
}

// Returns TRUE only if at least one registration is still active; an unknown id gives FALSE.
VEQ_Scope boolean VEQLINK lsm_is_server_registered(Mgr *veqSelf, Environment *, string serverId) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "is_server_registered");
    ServerRegistration *server = findServer(veqSelf, serverId);
    for (ProfileRegistration *r = server != nullptr ? server->registrations : nullptr; r != nullptr; r = r->next)
        if (!r->withdrawn)
            return TRUE;
    return FALSE;
}

VEQ_Scope void VEQLINK lsm_get_server_profile(Mgr *veqSelf, Environment *ev, string serverId, unsigned long tag,
                                              void *profileArg) {
    // The result is a struct copy, so its buffers still belong to the registration. An unknown id
    // or tag gives an empty profile with no exception, and a withdrawn one raises INTERNAL.
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "get_server_profile");
    auto *out = static_cast<TaggedProfile *>(profileArg);
    *out = {};
    ProfileRegistration *registration = firstWithTag(findServer(veqSelf, serverId), tag);
    if (registration == nullptr)
        return;
    if (registration->withdrawn) {
        DCOMM_RAISE(ev, "INTERNAL", kInternalState);
        return;
    }
    *out = registration->profile;
}

// The server's own list is handed out, not copied; an unknown id gives an empty list.
VEQ_Scope void VEQLINK lsm_get_profiles_for_uuid(Mgr *veqSelf, Environment *, string serverId, void *listArg) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "get_profiles_for_uuid");
    auto *out = static_cast<TaggedProfileList *>(listArg);
    ServerRegistration *server = findServer(veqSelf, serverId);
    *out = server != nullptr ? server->server_profiles : TaggedProfileList{0, 0, nullptr};
}

// The profile's bytes are copied into the one shared buffer, and the result points into it, so the
// next call overwrites it. Example: a first 200-byte call gives room 1024, a later 1500-byte call
// grows it to 1500, and a 100-byte call after that reuses it.
VEQ_Scope void VEQLINK lsm_get_object_profile(Mgr *, Environment *ev, void *profileArg, void *, void *resultArg) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "get_object_profile");
    auto *profile = static_cast<TaggedProfile *>(profileArg);
    auto *out = static_cast<TaggedProfile *>(resultArg);
    *out = {};
    unsigned long length = profile->profile_data._buffer != nullptr ? profile->profile_data._length : 0;
    if (gObjectProfile == nullptr || length > gObjectProfileRoom) {
        // Grown to exactly what is needed, never shrunk.
        unsigned long room = gObjectProfile == nullptr ? std::max(length, kFirstProfileRoom) : length;
        auto *grown = static_cast<octet *>(VEQMalloc(room));
        if (grown == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            return;
        }
        // The old buffer is freed only once the new one exists, so a failed allocation leaves the
        // previous buffer and its room intact.
        VEQFree(gObjectProfile);
        gObjectProfile = grown;
        gObjectProfileRoom = room;
    }
    if (length != 0)
        std::memcpy(gObjectProfile, profile->profile_data._buffer, length);
    out->tag = profile->tag;
    out->profile_data = {profile->profile_data._maximum, length, gObjectProfile};
    out->body = nullptr;
}

// Builds an owned list with one record per source profile, putting the given key into each profile
// whose tag has a factory. _length grows record by record, so on failure giopFreeProfiles frees
// only the records already started: failing at i=1 of 3 leaves _length 2.
VEQ_Scope void VEQLINK lsm_copy_profiles_with_object_key(Mgr *, Environment *ev, void *profilesArg, void *keyArg,
                                                         void *listArg) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "copy_profiles_with_object_key");
    auto *profiles = static_cast<TaggedProfileList *>(profilesArg);
    auto *key = static_cast<_IDL_SEQUENCE_octet *>(keyArg);
    auto *out = static_cast<TaggedProfileList *>(listArg);
    *out = {0, 0, nullptr};
    unsigned long count = profiles->_buffer != nullptr ? profiles->_length : 0;
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    auto *mgr = orb != nullptr ? static_cast<VEQDCallStrm_CallStreamMgr *>(orb->get_call_stream_mgr(ev)) : nullptr;
    auto *table = mgr != nullptr ? static_cast<FactoryTable *>(mgr->get_factory_table(ev)) : nullptr;
    // A failure while fetching the factory table returns an empty list. A missing ORB or manager
    // without an error leaves table null, and every profile is then copied unchanged.
    if (failed(ev))
        return;
    // The extra slot means even a count of 0 allocates, so a success always has a non-null buffer.
    auto *records = static_cast<TaggedProfile *>(VEQCalloc(count + 1, sizeof(TaggedProfile)));
    if (records == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    *out = {count, 0, records};
    for (unsigned long i = 0; i < count && !failed(ev); ++i) {
        const TaggedProfile &source = profiles->_buffer[i];
        TaggedProfile &record = records[i];
        record.tag = source.tag;
        out->_length = i + 1;
        VEQDCallStrm_CallStreamFactory *factory = table != nullptr ? findFactoryByTag(table, source.tag) : nullptr;
        if (factory == nullptr) {
            // A protocol this process does not speak: its profile goes on as it came.
            unsigned long length = source.profile_data._buffer != nullptr ? source.profile_data._length : 0;
            // The extra byte means a zero-length profile still gets its own non-null buffer.
            record.profile_data._buffer = static_cast<octet *>(VEQMalloc(length + 1));
            if (record.profile_data._buffer == nullptr) {
                DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
                break;
            }
            if (length != 0)
                std::memcpy(record.profile_data._buffer, source.profile_data._buffer, length);
            record.profile_data._maximum = record.profile_data._length = length;
            continue;
        }
        // Parsed from the source's bytes, which stay the source's.
        record.profile_data = source.profile_data;
        auto *body = static_cast<ProfileBody *>(factory->demarshal_profile(ev, &record));
        // Cleared after parsing so the record never holds, and never frees, the source's bytes.
        record.profile_data = {0, 0, nullptr};
        if (body == nullptr) {
            if (!failed(ev))
                DCOMM_RAISE(ev, "INTERNAL", kBadData);
            break;
        }
        // The extra byte means an empty key still gets a non-null buffer. The body then owns this
        // copy in place of its old key.
        auto *copy = static_cast<octet *>(VEQMalloc(key->_length + 1));
        if (copy == nullptr) {
            DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
            break;
        }
        if (key->_length != 0)
            std::memcpy(copy, key->_buffer, key->_length);
        VEQFree(body->object_key._buffer);
        body->object_key = {key->_length, key->_length, copy};
        _IDL_SEQUENCE_octet written{};
        factory->marshal_profile(ev, &record, &written);
    }
    if (failed(ev))
        giopFreeProfiles(out);
}

// This takes over *key and *contexts, clearing both, and copies the id. If either allocation fails
// it takes nothing, and the caller keeps the key and contexts.
VEQ_Scope void VEQLINK lsm_add_to_pending_queue(Mgr *veqSelf, Environment *ev, string serverId, unsigned long tag,
                                                void *keyArg, VEQDTrans_Transport *connection, octet kind,
                                                unsigned long requestId, void *contextsArg) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "add_to_pending_queue");
    auto *key = static_cast<_IDL_SEQUENCE_octet *>(keyArg);
    auto *contexts = static_cast<ServiceContextList *>(contextsArg);
    auto *entry = static_cast<PendingRequest *>(VEQCalloc(1, sizeof(PendingRequest)));
    if (entry == nullptr) {
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    entry->server_id = copyText(serverId);
    if (entry->server_id == nullptr) {
        VEQFree(entry);
        DCOMM_RAISE(ev, "NO_MEMORY", kNoMemory);
        return;
    }
    entry->tag = tag;
    entry->connection = connection;
    entry->kind = kind;
    entry->request_id = requestId;
    if (key != nullptr) {
        entry->object_key = *key;
        *key = {0, 0, nullptr};
    }
    if (contexts != nullptr) {
        entry->contexts = *contexts;
        *contexts = {0, 0, nullptr};
    }
    entry->next = pendingOf(veqSelf);
    pendingOf(veqSelf) = entry;
}

VEQ_Scope void VEQLINK lsm_remove_from_pending_queue(Mgr *veqSelf, Environment *, unsigned long requestId) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "remove_from_pending_queue");
    // Removes only the first entry with the request id, walking from the newest, and sends no
    // answer.
    for (PendingRequest **link = &pendingOf(veqSelf); *link != nullptr; link = &(*link)->next)
        if ((*link)->request_id == requestId) {
            PendingRequest *entry = *link;
            *link = entry->next;
            freePending(entry);
            return;
        }
}

VEQ_Scope boolean VEQLINK lsm_are_requests_pending(Mgr *veqSelf, Environment *, string serverId) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "are_requests_pending");
    // Any waiting entry for the id counts, whatever its tag.
    for (PendingRequest *entry = pendingOf(veqSelf); entry != nullptr; entry = entry->next)
        if (sameId(entry->server_id, serverId))
            return TRUE;
    return FALSE;
}

VEQ_Scope void VEQLINK lsm_process_pending_queue(Mgr *veqSelf, Environment *, string serverId, unsigned long tag,
                                                 void *, boolean registered) {
    VEQDLocate_LocationServiceManagerMethodDebug("VEQDLocate_LocationServiceManager", "process_pending_queue");
    // With registered TRUE, only entries for the id and the same tag are answered, with a forward;
    // with FALSE, every entry for the id is answered as unknown. Example: entries for one id with
    // tags 0 and 1, and tag 0 registering, answers only the first.
    for (PendingRequest **link = &pendingOf(veqSelf); *link != nullptr;) {
        PendingRequest *entry = *link;
        if (!sameId(entry->server_id, serverId) || (registered && entry->tag != tag)) {
            link = &entry->next;
            continue;
        }
        answer(veqSelf, entry, registered != FALSE);
        // Unlinked from where it stands now: answering touches no other entry.
        *link = entry->next;
        freePending(entry);
    }
}
