// VEQMCooperative: the classes it builds keep, per method, a chain of
// procedures that metaclasses put in front of the method, each calling the
// procedure held in its next cell, the last cell holding the class's
// ordinary implementation. Metaclasses may also ask to be called first;
// such requests are granted or refused at once and carried out when the
// class becomes ready. A class the kernel marks excluded (a sister) is left
// alone.
#define VEQ_SourceUnit "veqmeta"
#define VEQMCooperative_Class_Source
#include "veqmeta.xih"

#include "metacoop.h"
#include "metaerr.h"
#include "metalist.h"
#include "metaseam.h"

#include <cstring>

namespace vequm {
namespace {

// A procedure of the cooperative table and the method it stands in front
// of; the first entry of a method holds the end of its chain.
struct CoopEntry {
    veqId id;
    veqMethodPtr procedure;
};

struct Request {
    veqId id;
    veqMethodPtr procedure;
    veqMethodPtr **cellAddress;
};

struct Grant {
    veqId id;
    veqMethodPtr procedure;
    veqMethodPtr next;
};

using Table = ListField<CoopEntry>;
using Requests = ListField<Request>;
using Grants = ListField<Grant>;

char *gDispatchText = const_cast<char *>("veqDispatch");
char *gScopedDispatchText = const_cast<char *>("VEQObject::veqDispatch");
char *gInitTexts[] = {const_cast<char *>("veqInit"), const_cast<char *>("VEQObject::veqInit"),
                      const_cast<char *>("veqUninit"), const_cast<char *>("VEQObject::veqUninit")};

// The framework keeps its own copy of every id it is given: a caller's id
// may be one it frees once the call returns.
veqId copyId(veqId id) {
    return veqIdFromString(*id);
}

template <class Entry>
void releaseWithIds(ListField<Entry> list) {
    for (uint32_t i = 0; i < list.size(); ++i)
        VEQFree(list[i].id);
    list.release();
}

Table tableOf(VEQMCooperative *cls) {
    return Table(&VEQMCooperativeGetData(cls)->veqmTable);
}

// The first entry of id in a table, or -1.
long firstEntry(const Table &table, veqId id) {
    for (uint32_t i = 0; i < table.size(); ++i)
        if (sameId(table[i].id, id))
            return i;
    return -1;
}

// The cell of the nearest entry of id before position at, or NULL.
veqMethodPtr *cellBefore(const Table &table, uint32_t at, veqId id) {
    for (uint32_t i = at; i-- > 0;)
        if (sameId(table[i].id, id))
            return &table[i].procedure;
    return nullptr;
}

bool isCooperative(VEQClass *cls) {
    return cls != nullptr && cls->veqIsA(_VEQMCooperative);
}

// The end of id's chain that a cooperative ancestor keeps: the first
// entry in the table of the first cooperative parent, else in that
// parent's own first cooperative parent, and so on.
bool chainEndOfAncestors(VEQClass *cls, veqId id, veqMethodPtr *next) {
    veqClasses parents = cls->veqGetParents();
    VEQClass *cooperative = nullptr;
    for (unsigned long i = 0; i < parents._length && cooperative == nullptr; ++i)
        if (isCooperative(parents._buffer[i]))
            cooperative = parents._buffer[i];
    if (parents._buffer != nullptr)
        VEQFree(parents._buffer);
    if (cooperative == nullptr)
        return false;
    Table table = tableOf(static_cast<VEQMCooperative *>(cooperative));
    long at = firstEntry(table, id);
    if (at >= 0) {
        *next = table[static_cast<uint32_t>(at)].procedure;
        return true;
    }
    return chainEndOfAncestors(cooperative, id, next);
}

veqMethodPtr nextFromClass(VEQClass *cls, veqId id, bool supported) {
    if (!supported)
        return nullptr;
    if (!isDispatchId(id) && holdsRedispatchStub(cls, id))
        if (VEQClass *sister = sisterOf(cls))
            return sister->veqLookupMethod(id);
    return cls->veqLookupMethod(id);
}

// What the first cooperative procedure of id in a class calls next.
veqMethodPtr chainEnd(VEQClass *cls, veqId id, bool supported) {
    veqMethodPtr next = nullptr;
    if (!isSistered(cls)) {
        if (chainEndOfAncestors(cls, id, &next))
            return next;
    } else if (VEQClass *sister = sisterOf(cls)) {
        return sister->veqLookupMethod(id);
    }
    return nextFromClass(cls, id, supported);
}

// Puts a cooperative procedure of veqDispatch into the class alone: the
// sister keeps its own veqDispatch, which is what subclasses' chains end
// in (no stub stands for veqDispatch).
void overrideDispatch(VEQClass *cls, veqId id, veqMethodPtr procedure) {
    VEQClass *sister = sisterOf(cls);
    veqMethodPtr kept = sister != nullptr ? sister->veqLookupMethod(id) : nullptr;
    ownOverride(cls, id, procedure);
    if (sister != nullptr)
        ownOverride(sister, id, kept);
}

// Installs the first cooperative procedure of a method the class has.
void installFirst(VEQClass *cls, veqId id, veqMethodPtr procedure) {
    if (isDispatchId(id)) {
        overrideDispatch(cls, id, procedure);
        return;
    }
    if (!holdsRedispatchStub(cls, id)) {
        ownOverride(cls, id, procedure);
        return;
    }
    if (VEQClass *sister = sisterOf(cls)) {
        ownOverride(sister, id, procedure);
        ownOverride(cls, id, procedure);
    }
}

// Appends an entry with a copy of id; NULL when memory runs out.
CoopEntry *appendEntry(Table &table, veqId id, veqMethodPtr procedure) {
    veqId copy = copyId(id);
    CoopEntry *entry = copy != nullptr ? table.append({copy, procedure}) : nullptr;
    if (entry == nullptr && copy != nullptr)
        VEQFree(copy);
    return entry;
}

bool appendRequest(VEQMCooperative *cls, veqId id, veqMethodPtr procedure, veqMethodPtr **cellAddress) {
    Requests pending(&VEQMCooperativeGetData(cls)->veqmPending);
    veqId copy = copyId(id);
    if (copy == nullptr || pending.append({copy, procedure, cellAddress}) == nullptr) {
        VEQFree(copy);
        return false;
    }
    return true;
}

bool granted(VEQMCooperative *cls, veqId id) {
    Grants grants(&VEQMCooperativeGetData(cls)->veqmGranted);
    for (uint32_t i = 0; i < grants.size(); ++i)
        if (sameId(grants[i].id, id))
            return true;
    return false;
}

} // namespace

bool sameId(veqId a, veqId b) {
    return veqCompareIds(a, b) != 0;
}

bool isDispatchId(veqId id) {
    return sameId(id, &gDispatchText) || sameId(id, &gScopedDispatchText);
}

bool isInitOrUninitId(veqId id) {
    for (char *&text : gInitTexts)
        if (sameId(id, &text))
            return true;
    return false;
}

veqId dispatchId() {
    return &gDispatchText;
}

const char *shortName(veqId id) {
    const char *text = id != nullptr && *id != nullptr ? *id : "";
    const char *colon = std::strrchr(text, ':');
    return colon != nullptr ? colon + 1 : text;
}

VEQClass *classOf(VEQObject *object) {
    static const auto getClass = reinterpret_cast<veqTD_VEQObject_veqGetClass>(
        veqClassResolve(_VEQObject, VEQObjectClassData.veqGetClass));
    return getClass(object);
}

void ownOverride(VEQClass *cls, veqId id, veqMethodPtr procedure) {
    static const auto override = reinterpret_cast<veqTD_VEQClass_veqOverrideSMethod>(
        veqClassResolve(_VEQClass, VEQClassClassData.veqOverrideSMethod));
    override(cls, id, procedure);
}

bool holdsRedispatchStub(VEQClass *cls, veqId id) {
    veqMToken token = cls->veqGetMethodToken(id);
    veqMethodPtr current = token != nullptr ? cls->veqGetProcOfToken(token) : nullptr;
    return current != nullptr && current == cls->veqGetRdStub(id);
}

boolean VEQLINK terminalDispatch(VEQObject *object, veqToken *result, veqId id, va_list ap) {
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    classOf(object)->veqGetMethodDataWithoutDescriptor(id, &md);
    return veqApply(object, result, &md, ap);
}

bool pendUnchecked(VEQClass *cls, veqId id, veqMethodPtr procedure, veqMethodPtr **cellAddress) {
    return appendRequest(static_cast<VEQMCooperative *>(cls), id, procedure, cellAddress);
}

boolean kernelDispatch(VEQObject *object, veqToken *result, veqId id, va_list ap) {
    static const auto dispatch = reinterpret_cast<veqTD_VEQObject_veqDispatch>(
        veqClassResolve(_VEQObject, VEQObjectClassData.veqDispatch));
    return dispatch(object, result, id, ap);
}

} // namespace vequm

using namespace vequm;

VEQ_Scope void VEQLINK veqDefaultInit(VEQMCooperative *veqSelf, veqInitCtrl *ctrl)
{
    VEQMCooperativeData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMCooperativeMethodDebug("VEQMCooperative", "veqDefaultInit");
    VEQMCooperative_BeginInitializer_veqDefaultInit;
    VEQMCooperative_Init_VEQClass_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmPending = nullptr;
    veqThis->veqmTable = nullptr;
    veqThis->veqmGranted = nullptr;
}

// Cells handed out are good for the class object's life, which ends here.
VEQ_Scope void VEQLINK veqDestruct(VEQMCooperative *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMCooperativeData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMCooperativeMethodDebug("VEQMCooperative", "veqDestruct");
    VEQMCooperative_BeginDestructor;
    releaseWithIds(Requests(&veqThis->veqmPending));
    releaseWithIds(Table(&veqThis->veqmTable));
    releaseWithIds(Grants(&veqThis->veqmGranted));
    VEQMCooperative_EndDestructor;
}

VEQ_Scope veqMethodPtr *VEQLINK veqmAddCooperativeMethod(VEQMCooperative *veqSelf, veqId methodId,
                                                          veqMethodPtr method)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "VEQMCooperativeveqmAddCooperativeMethod");
    if (veqSelf->veqIsExcluded() || methodId == nullptr || *methodId == nullptr)
        return nullptr;
    Table table = tableOf(veqSelf);
    // Added before: the same cell again, nothing appended.
    for (uint32_t i = 0; i < table.size(); ++i)
        if (sameId(table[i].id, methodId) && table[i].procedure == method)
            return cellBefore(table, i, methodId);
    bool supported = veqSelf->veqSupportsMethod(methodId);
    if (firstEntry(table, methodId) < 0) {
        veqMethodPtr next = chainEnd(veqSelf, methodId, supported);
        CoopEntry *end = appendEntry(table, methodId, next);
        if (end == nullptr || appendEntry(table, methodId, method) == nullptr)
            return nullptr;
        if (supported)
            installFirst(veqSelf, methodId, method);
        return &end->procedure;
    }
    if (appendEntry(table, methodId, method) == nullptr)
        return nullptr;
    if (isDispatchId(methodId))
        overrideDispatch(veqSelf, methodId, method);
    else
        ownOverride(veqSelf, methodId, method);
    return cellBefore(table, table.size() - 1, methodId);
}

VEQ_Scope boolean VEQLINK veqmRequestFirstCooperativeMethodCall(VEQMCooperative *veqSelf, veqId methodId,
                                                                veqMethodPtr method, veqMethodPtr **cellAddress)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "VEQMCooperativeveqmRequestFirstCooperativeInstanceMethodCall");
    if (veqSelf->veqIsExcluded() || methodId == nullptr || *methodId == nullptr || granted(veqSelf, methodId))
        return FALSE;
    return appendRequest(veqSelf, methodId, method, cellAddress) ? TRUE : FALSE;
}

VEQ_Scope boolean VEQLINK veqmSatisfyRequests(VEQMCooperative *veqSelf)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "VEQMCooperativeveqmSatisfyRequests");
    if (veqSelf->veqIsExcluded())
        return FALSE;
    VEQMCooperativeData *veqThis = VEQMCooperativeGetData(veqSelf);
    Requests pending(&veqThis->veqmPending);
    Grants grants(&veqThis->veqmGranted);
    for (uint32_t i = 0; i < pending.size(); ++i) {
        if (granted(veqSelf, pending[i].id)) {
            releaseWithIds(pending);
            return FALSE;
        }
    }
    // Each id moves from its request to its grant.
    boolean all = TRUE;
    for (uint32_t i = 0; i < pending.size(); ++i) {
        Request &r = pending[i];
        Grant *g = grants.append({r.id, r.procedure, nullptr});
        if (g == nullptr) {
            VEQFree(r.id);
            all = FALSE;
            continue;
        }
        if (r.cellAddress != nullptr)
            *r.cellAddress = &g->next;
    }
    pending.release();
    return all;
}

VEQ_Scope veqMethodPtr VEQLINK veqmGetTerminalMethod(VEQMCooperative *veqSelf, veqId methodId)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "VEQMCooperativeveqmGetTerminalMethod");
    if (veqSelf->veqIsExcluded())
        return nullptr;
    Table table = tableOf(veqSelf);
    const char *name = shortName(methodId);
    for (uint32_t i = 0; i < table.size(); ++i)
        if (std::strcmp(*table[i].id, name) == 0)
            return table[i].procedure;
    if (isDispatchId(methodId))
        return reinterpret_cast<veqMethodPtr>(terminalDispatch);
    if (VEQClass *sister = sisterOf(veqSelf))
        return sister->veqLookupMethod(methodId);
    return nullptr;
}

// Requests granted while the class was built are carried out last, so
// their procedures come first in their chains.
VEQ_Scope void VEQLINK veqClassReady(VEQMCooperative *veqSelf)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "VEQMCooperativeveqClassReady");
    if (!veqSelf->veqIsExcluded()) {
        Grants grants(&VEQMCooperativeGetData(veqSelf)->veqmGranted);
        for (uint32_t i = 0; i < grants.size(); ++i) {
            Grant &g = grants[i];
            veqMethodPtr *cell = veqSelf->veqmAddCooperativeMethod(g.id, g.procedure);
            g.next = cell != nullptr ? *cell : nullptr;
        }
    }
    VEQMCooperative_parent_VEQClass_veqClassReady(veqSelf);
}

VEQ_Scope void VEQLINK veqOverrideSMethod(VEQMCooperative *veqSelf, veqId methodId, veqMethodPtr method)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "veqcoop_veqOverrideSMethod");
    if (veqSelf->veqIsExcluded())
        return;
    if (isInitOrUninitId(methodId))
        VEQMCooperative_parent_VEQClass_veqOverrideSMethod(veqSelf, methodId, method);
    // A method with cooperative procedures keeps them in front: the
    // override becomes the end of its chain.
    Table table = tableOf(veqSelf);
    const char *name = shortName(methodId);
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (std::strcmp(*table[i].id, name) == 0) {
            table[i].procedure = method;
            return;
        }
    }
    if (isDispatchId(methodId)) {
        ownOverride(veqSelf, methodId, method);
        return;
    }
    if (!holdsRedispatchStub(veqSelf, methodId)) {
        ownOverride(veqSelf, methodId, method);
        return;
    }
    if (VEQClass *sister = sisterOf(veqSelf))
        ownOverride(sister, methodId, method);
    else
        reportMetaError(VEQMCooperative_VEQMERROR_RdStubInSister, veqSelf->veqGetName(), __LINE__);
}

VEQ_Scope veqMToken VEQLINK veqAddStaticMethod(VEQMCooperative *veqSelf, veqId methodId, veqId methodDescriptor,
                                               veqMethodPtr method, veqMethodPtr redispatchStub,
                                               veqMethodPtr applyStub)
{
    VEQMCooperativeMethodDebug("VEQMCooperative", "veqcoop_veqAddStaticMethod");
    if (veqSelf->veqIsExcluded())
        return nullptr;
    // A method that has cooperative procedures already: the new procedure
    // ends their chain and the class gets the procedure in front.
    Table table = tableOf(veqSelf);
    long first = methodId != nullptr ? firstEntry(table, methodId) : -1;
    if (first >= 0) {
        table[static_cast<uint32_t>(first)].procedure = method;
        for (uint32_t i = static_cast<uint32_t>(first); i < table.size(); ++i)
            if (sameId(table[i].id, methodId))
                method = table[i].procedure;
    }
    return VEQMCooperative_parent_VEQClass_veqAddStaticMethod(veqSelf, methodId, methodDescriptor, method,
                                                             redispatchStub, applyStub);
}
