// The ORB of the core stand-in, with the makers of its initial references,
// the IORs of references and its readiness check; the server object, which
// makes references to the process's own objects and finds them again by
// object key; the object manager; and the process's ORB, server, object
// manager, memory-manager and implementation objects.
#define VEQ_SourceUnit "orb"
#define VEQDORB_Class_Source
#define VEQDServer_Class_Source
#define VEQDObjectMgr_Class_Source
#include "veqdcore.xih"

#include "commcall.h"
#include "minors.h"
#include "veqd.h"
#include "veqdref.h"
#include "vequsys.h"
#include "vequuuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

extern "C" {
// These are the process's core objects. VEQD_Init makes the ORB, server, memory-manager and
// object-manager objects, and VEQD_Uninit frees them. VEQD_Init does not make the implementation
// object; veqdServerId reads it.
veqObjectRef VEQD_ORBObject = nullptr;
veqObjectRef VEQD_ServerObject = nullptr;
veqObjectRef VEQD_ImplDefObject = nullptr;
veqObjectRef VEQD_MMObject = nullptr;
veqObjectRef VEQD_ObjectMgr = nullptr;
}

namespace {

// Guards the makers table, the object table, and gOtherReleaseHook together with its watching
// flag.
std::mutex gMutex;

// Holds the initial-reference makers by name. The table is made on first use and never deleted, so
// it stays usable while the process exits.
std::map<std::string, veqdReferenceMaker *> &makers() {
    static auto *table = new std::map<std::string, veqdReferenceMaker *>;
    return *table;
}

// The local objects that have references, by object id and back. An
// object's entry goes when the kernel releases the object, before a new
// object can take its address and, with it, the old one's id and
// references.
struct ObjectTable {
    // Found by a view into a request's key, without a copy of it.
    std::map<std::string, VEQObject *, std::less<>> byId;
    // Maps each object to its id, so a second reference to the same object reuses the id.
    std::map<VEQObject *, std::string> ids;
    // The next generated id, used as decimal text: the first object gets "1".
    unsigned long next = 1;
};

ObjectTable &objects() {
    static auto *table = new ObjectTable;
    return *table;
}

// The release hook that was installed before forgetObject; forgetObject calls it afterwards, so it
// still runs.
veqReleaseHook *gOtherReleaseHook = nullptr;

// Drops the released object's entries, then calls the earlier hook outside gMutex. The byId entry
// is removed only if it still names this object, because veqdSetObjectId may have given that id to
// another object.
void VEQLINK forgetObject(void *object) {
    veqReleaseHook *other;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        other = gOtherReleaseHook;
        ObjectTable &table = objects();
        auto known = table.ids.find(static_cast<VEQObject *>(object));
        if (known != table.ids.end()) {
            auto named = table.byId.find(known->second);
            if (named != table.byId.end() && named->second == object)
                table.byId.erase(named);
            table.ids.erase(known);
        }
    }
    if (other != nullptr)
        other(object);
}

// Before the table's first entry (gMutex held).
void watchReleases() {
    // Set under gMutex and never cleared, so forgetObject is installed once and the earlier hook
    // is captured only once.
    static bool watching = false;
    if (!watching)
        gOtherReleaseHook = veqSetReleaseHook(forgetObject);
    watching = true;
}

// Answers HOSTNAME when it is set and not empty, else localhost. It serves references for which no
// listening protocol supplies profiles.
std::string hostName() {
    const char *host = veqdGetenv("HOSTNAME");
    return host != nullptr && *host != '\0' ? host : "localhost";
}

void noMemory(Environment *ev) {
    veqdError(ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

// The type id of a local object's references: what the object says of
// itself, else the one its class name gives. A new text (VEQFree).
char *typeIdOf(Environment *ev, VEQObject *obj) {
    // A VEQDObject may name its own repository id; when that is empty or NULL, the class name is
    // used instead. A failed copy raises NO_MEMORY and answers NULL.
    if (_VEQDObject != nullptr && obj->veqIsA(_VEQDObject)) {
        const char *own = static_cast<VEQDObject *>(obj)->repository_id(ev);
        if (own != nullptr && *own != '\0') {
            auto *copy = static_cast<char *>(VEQMalloc(std::strlen(own) + 1));
            if (copy == nullptr)
                noMemory(ev);
            else
                std::strcpy(copy, own);
            return copy;
        }
    }
    return veqdTypeIdFromRepId(ev, obj->veqGetClassName(), VEQD_REPID_CLASS);
}

// The IOR of key with the profiles of every protocol this server listens
// on, or NULL when it listens on none.
veqdIOR *directIOR(const char *typeId, const std::string &key) {
    // Wraps the key without copying it. The profiles the communications return are copied into the
    // IOR and then freed here, so the result owns all its memory. A failed call, an exception or
    // an empty list answers NULL, and the exception is dropped rather than passed on.
    Environment ev{};
    _IDL_SEQUENCE_octet octets{key.size(), key.size(), reinterpret_cast<octet *>(const_cast<char *>(key.data()))};
    veqdTaggedProfileList list{0, 0, nullptr};
    if (!commcall::directProfiles(&ev, &octets, &list)) {
        veqExceptionFree(&ev);
        return nullptr;
    }
    veqdIOR *ior = nullptr;
    if (ev._major == NO_EXCEPTION && list._length > 0) {
        veqdIOR source{const_cast<char *>(typeId), list};
        ior = veqdref::copyIOR(&source);
    }
    veqExceptionFree(&ev);
    for (unsigned long i = 0; list._buffer != nullptr && i < list._length; ++i)
        VEQFree(list._buffer[i].profile_data._buffer);
    VEQFree(list._buffer);
    return ior;
}

} // namespace

// Calls the maker registered under name. The call happens outside gMutex, so a maker that takes
// gMutex does not deadlock. An unknown or NULL name answers NULL with no exception.
VEQ_Scope VEQObject *VEQLINK orb_resolve_initial_references(VEQDORB *, Environment *ev, string name)
{
    VEQDORBMethodDebug("VEQDORB", "resolve_initial_references");
    if (name == nullptr)
        return nullptr;
    veqdReferenceMaker *make = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto at = makers().find(name);
        if (at != makers().end())
            make = at->second;
    }
    return make != nullptr ? make(ev) : nullptr;
}

VEQ_Scope VEQObject *VEQLINK orb_get_call_stream_mgr(VEQDORB *, Environment *)
{
    VEQDORBMethodDebug("VEQDORB", "get_call_stream_mgr");
    return commcall::callStreamManager();
}

// Answers a new IOR, to be freed with veqdFreeIOR. A NULL reference gives the empty IOR. A proxy
// gives a copy of its own IOR, or raises INV_OBJREF when it has none. A local object gets a
// reference from the server object; that reference is turned into an IOR by this same method and
// then released.
VEQ_Scope void *VEQLINK orb_object_to_ior(VEQDORB *, Environment *ev, VEQObject *ref)
{
    VEQDORBMethodDebug("VEQDORB", "object_to_ior");
    if (ref == nullptr) {
        veqdIOR empty{nullptr, {0, 0, nullptr}};
        veqdIOR *copy = veqdref::copyIOR(&empty);
        if (copy == nullptr)
            noMemory(ev);
        return copy;
    }
    if (_VEQDClientProxy != nullptr && ref->veqIsA(_VEQDClientProxy)) {
        auto *ior = static_cast<veqdIOR *>(static_cast<VEQDClientProxy *>(ref)->_get_ior(ev));
        veqdIOR *copy = nullptr;
        if (ior != nullptr && (copy = veqdref::copyIOR(ior)) == nullptr)
            noMemory(ev);
        if (ior == nullptr)
            veqdError(ev, "INV_OBJREF", kNotLocal, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return copy;
    }
    // A local object: the IOR of the reference the server object makes.
    if (VEQD_ServerObject == nullptr) {
        veqdError(ev, "INV_OBJREF", kNotLocal, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
        return nullptr;
    }
    VEQObject *made = static_cast<VEQDServer *>(VEQD_ServerObject)->get_reference(ev, ref);
    if (made == nullptr)
        return nullptr;
    void *ior = orb_object_to_ior(nullptr, ev, made);
    static_cast<VEQDObject *>(made)->release(ev);
    return ior;
}

VEQ_Scope VEQObject *VEQLINK orb_ior_to_object(VEQDORB *, Environment *ev, void *ior)
{
    VEQDORBMethodDebug("VEQDORB", "ior_to_object");
    auto *record = static_cast<veqdIOR *>(ior);
    // The empty IOR stands for NULL, so a NULL reference goes through object_to_ior and this
    // method and comes back as NULL.
    if (record == nullptr || veqdref::emptyIOR(record))
        return nullptr;
    return veqdref::proxyOf(ev, record);
}

// Answers the IOR's text form as a new VEQMalloc text; the intermediate IOR is freed once it is
// rendered.
VEQ_Scope string VEQLINK orb_object_to_string(VEQDORB *veqSelf, Environment *ev, VEQObject *ref)
{
    VEQDORBMethodDebug("VEQDORB", "object_to_string");
    auto *ior = static_cast<veqdIOR *>(orb_object_to_ior(veqSelf, ev, ref));
    if (ior == nullptr)
        return nullptr;
    char *text = veqdIORToString(ev, ior);
    veqdFreeIOR(ior);
    return text;
}

// Parses the text without asking for a stop position, and frees the parsed IOR once an object has
// been made from it.
VEQ_Scope VEQObject *VEQLINK orb_string_to_object(VEQDORB *veqSelf, Environment *ev, string text)
{
    VEQDORBMethodDebug("VEQDORB", "string_to_object");
    veqdIOR *ior = veqdIORFromString(ev, text, nullptr);
    if (ior == nullptr)
        return nullptr;
    VEQObject *object = orb_ior_to_object(veqSelf, ev, ior);
    veqdFreeIOR(ior);
    return object;
}

// Raises INITIALIZE with kNoDirectory unless the core's directory path is non-empty and names a
// directory that can be read and searched. The buffer is sized by the longest path length the
// system reports.
VEQ_Scope void VEQLINK orb_check_ready(VEQDORB *, Environment *ev, long)
{
    VEQDORBMethodDebug("VEQDORB", "check_ready");
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    std::string buffer(longest, '\0');
    const char *dir = veqdPathGet(ev, buffer.data());
    struct stat st;
    if (*dir == '\0' || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(dir, R_OK | X_OK) != 0)
        veqdError(ev, "INITIALIZE", kNoDirectory, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

VEQ_Scope void VEQLINK objmgr_set_local_use(VEQDObjectMgr *veqSelf, Environment *, long flags)
{
    VEQDObjectMgrMethodDebug("VEQDObjectMgr", "set_local_use");
    VEQDObjectMgrGetData(veqSelf)->local_use = flags;
}

// Only a VEQDObject has an object key. The object comes back only when that key belongs to this
// server and its object is still alive; otherwise the answer is NULL.
VEQ_Scope VEQObject *VEQLINK server_get_local_object(VEQDServer *, Environment *ev, VEQObject *ref)
{
    VEQDServerMethodDebug("VEQDServer", "get_local_object");
    if (ref == nullptr || _VEQDObject == nullptr || !ref->veqIsA(_VEQDObject))
        return nullptr;
    _IDL_SEQUENCE_octet key = static_cast<VEQDObject *>(ref)->get_object_key(ev);
    return veqdObjectKeyToObject(ev, &key);
}

// Gives obj an id on first use and reuses it afterwards, keeping both maps in step. It then builds
// an IOR for the key made of the server id, a zero byte and that id. Profiles of the listening
// protocols are used when there are any; with none, one IIOP profile with the host name and port 0
// is made. The answer is a proxy for that IOR.
VEQ_Scope VEQObject *VEQLINK server_get_reference(VEQDServer *, Environment *ev, VEQObject *obj)
{
    VEQDServerMethodDebug("VEQDServer", "get_reference");
    if (obj == nullptr)
        return nullptr;
    std::string objectId;
    try {
        std::lock_guard<std::mutex> lock(gMutex);
        ObjectTable &table = objects();
        auto known = table.ids.find(obj);
        if (known != table.ids.end() && table.byId[known->second] == obj) {
            objectId = known->second;
        } else {
            // Installs the release hook before the first entry, so every object in the table is
            // forgotten when the kernel releases it.
            watchReleases();
            objectId = std::to_string(table.next++);
            table.ids[obj] = objectId;
            table.byId[objectId] = obj;
        }
    } catch (const std::bad_alloc &) {
        noMemory(ev);
        return nullptr;
    }
    char *typeId = typeIdOf(ev, obj);
    if (typeId == nullptr)
        return nullptr;
    std::string key = veqdref::localKey(objectId);
    veqdIOR *ior = directIOR(typeId, key);
    if (ior == nullptr)
        ior = veqdref::makeIOR(typeId, hostName(), 0, key);
    VEQFree(typeId);
    if (ior == nullptr) {
        noMemory(ev);
        return nullptr;
    }
    veqObjectRef proxy = veqdref::proxyOf(ev, ior);
    veqdFreeIOR(ior);
    return proxy;
}

extern "C" {

// Registers the maker for name, replacing any earlier one. Answers -1 for a NULL name or when the
// table cannot grow.
int veqdSetInitialReference(const char *name, veqdReferenceMaker *make) {
    if (name == nullptr)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(gMutex);
        makers()[name] = make;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

// Binds a chosen id to obj. Asking again for obj's present id answers 0, and asking for any other
// id answers -1. An id held by a different object that is still alive is refused; an id left by an
// object that is no longer alive is taken over. For example, while A holds "x", B asking for "x"
// gets -1.
int veqdSetObjectId(veqObjectRef obj, const char *objectId) {
    if (obj == nullptr || objectId == nullptr || *objectId == '\0')
        return -1;
    try {
        std::lock_guard<std::mutex> lock(gMutex);
        ObjectTable &table = objects();
        auto known = table.ids.find(obj);
        if (known != table.ids.end() && table.byId[known->second] == obj)
            return known->second == objectId ? 0 : -1;
        auto taken = table.byId.find(objectId);
        if (taken != table.byId.end() && taken->second != obj && veqIsObj(taken->second))
            return -1;
        watchReleases();
        table.ids[obj] = objectId;
        table.byId[objectId] = obj;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

// Maps a key made by localKey back to its object under gMutex. Keys of other servers, unknown ids
// and objects no longer alive answer NULL.
veqObjectRef veqdObjectKeyToObject(Environment *, const _IDL_SEQUENCE_octet *key) {
    std::string_view objectId;
    if (!veqdref::localObjectId(key, objectId))
        return nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    auto at = objects().byId.find(objectId);
    if (at == objects().byId.end() || !veqIsObj(at->second))
        return nullptr;
    return at->second;
}

// The first call fixes the id. It is the implementation object's id when VEQD_ImplDefObject is set
// and gives one, else a new UUID's text, else "veqd-server". Every key uses this id, so the
// implementation object's id is used only if it is set before the first call.
const char *veqdServerId(void) {
    // A static's guard rather than a once flag: every request's key is
    // compared with the id, and the guard is a plain load once it is set.
    static const std::string id = [] {
        std::string made;
        Environment ev{};
        if (VEQD_ImplDefObject != nullptr) {
            char *implId = static_cast<ImplementationDef *>(VEQD_ImplDefObject)->_get_impl_id(&ev);
            if (implId != nullptr)
                made = implId;
            VEQFree(implId);
        }
        if (made.empty()) {
            unsigned char uuid[16];
            char text[40];
            made = veqCreateUUID(uuid) == 0 && veqUUIDToString(uuid, text) != nullptr ? text : "veqd-server";
        }
        veqExceptionFree(&ev);
        return made;
    }();
    return id.c_str();
}

// Makes each core object that is missing and keeps those already present, so a second call creates
// nothing new. The implementation object is not made here.
void VEQD_Init(Environment *) {
    veqdStartedServerId();
    if (VEQD_ORBObject == nullptr)
        VEQD_ORBObject = new VEQDORB;
    if (VEQD_ServerObject == nullptr)
        VEQD_ServerObject = new VEQDServer;
    if (VEQD_MMObject == nullptr)
        VEQD_MMObject = new veqdMemoryMgr;
    if (VEQD_ObjectMgr == nullptr)
        VEQD_ObjectMgr = new VEQDObjectMgr;
}

// Frees the four core objects and the anchor block's principal, and sets each pointer to NULL so
// that a later VEQD_Init makes them anew. VEQD_ImplDefObject is left as it is.
void VEQD_Uninit(Environment *) {
    for (veqObjectRef *object :
         {&VEQD_ORBObject, &VEQD_ServerObject, &VEQD_MMObject, &VEQD_ObjectMgr, &veqdGetAnchorBlock()->principal}) {
        if (*object != nullptr)
            (*object)->veqFree();
        *object = nullptr;
    }
}

} // extern "C"
