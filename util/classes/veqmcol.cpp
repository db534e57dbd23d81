// Collective metaclasses. A class built by VEQMCMeta::VEQMCollective lists
// its live instances (registered as the kernel renews them, unlisted by a
// procedure in front of veqDestruct) and its direct subclasses (registered
// when they become ready, unlisted when their class objects go). Lists
// change, and are read, only inside the kernel's critical section; counts,
// get-all and perform-with walk snapshots, so other threads may create and
// destroy objects meanwhile. VEQMCMeta::VEQMSingleInstanceCollective wraps
// the single-instance creation in the collective registration.
#define VEQ_SourceUnit "veqmcol"
#define VEQ_Module_veqmcol_Source
#include "veqmcol.xih"

#include "critsect.h"
#include "metacoop.h"

#include "veqtc.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace vequm {
namespace {

using Collective = VEQMCMeta_VEQMCollective;
using Record = VEQMCMeta_VEQMCollectiveData;
using Objects = VEQMCMeta_veqmObjects;
using DestructProc = void(VEQLINK *)(VEQObject *, octet, veqDestructCtrl *);

char *gDestructText = const_cast<char *>("veqDestruct");

// What a performed method's result is written to, and dropped: room for
// any result but a struct wider than this.
struct ResultPlace {
    alignas(16) unsigned char bytes[256];
};

using vequt::CriticalSection;

Record *recordOf(VEQClass *cls) {
    return static_cast<Record *>(veqDataResolve(cls, VEQMCMeta_VEQMCollectiveCClassData.instanceDataToken));
}

bool isCollective(VEQClass *cls) {
    return cls != nullptr && _VEQMCMeta_VEQMCollective != nullptr && cls->veqIsA(_VEQMCMeta_VEQMCollective);
}

// The lists: {maximum, length, buffer} records of object pointers, which
// grow by a chunk (one entry for a chunk of 0) when an add finds them full
// and never shrink. Inside the critical section.
template <class List, class T>
unsigned long positionOf(const List &list, T *entry) {
    unsigned long at = 0;
    while (at < list._length && list._buffer[at] != entry)
        ++at;
    return at;
}

template <class List, class T>
bool append(List &list, T *entry, unsigned long chunk) {
    if (list._length == list._maximum) {
        unsigned long step = chunk != 0 ? chunk : 1;
        if (list._maximum > std::numeric_limits<size_t>::max() / sizeof(T *) - step)
            return false;
        auto *grown = static_cast<T **>(VEQRealloc(list._buffer, (list._maximum + step) * sizeof(T *)));
        if (grown == nullptr)
            return false;
        list._buffer = grown;
        list._maximum += step;
    }
    list._buffer[list._length++] = entry;
    return true;
}

template <class List, class T>
bool removeFirst(List &list, T *entry) {
    unsigned long at = positionOf(list, entry);
    if (at == list._length)
        return false;
    std::memmove(list._buffer + at, list._buffer + at + 1, (list._length - at - 1) * sizeof(T *));
    --list._length;
    return true;
}

// A copy in a new block of the list's maximum; empty when the list has
// never had room, or when the block cannot be had.
template <class List>
List snapshotOf(const List &list) {
    List copy{0, 0, nullptr};
    if (list._buffer == nullptr || list._maximum == 0)
        return copy;
    using Entry = std::remove_pointer_t<decltype(list._buffer)>;
    copy._buffer = static_cast<decltype(list._buffer)>(VEQMalloc(list._maximum * sizeof(Entry)));
    if (copy._buffer == nullptr)
        return copy;
    std::memcpy(copy._buffer, list._buffer, list._length * sizeof(Entry));
    copy._maximum = list._maximum;
    copy._length = list._length;
    return copy;
}

// Appends part's entries to whole; when they do not fit, whole's room
// becomes what they need and a chunk more. Entries that cannot be had
// room for are left out.
template <class List>
void appendAll(List &whole, const List &part, unsigned long chunk) {
    using Entry = std::remove_pointer_t<decltype(whole._buffer)>;
    if (part._length == 0)
        return;
    unsigned long needed = whole._length + part._length;
    if (needed > whole._maximum) {
        if (needed > std::numeric_limits<size_t>::max() / sizeof(Entry) - chunk)
            return;
        auto *grown = static_cast<Entry *>(VEQRealloc(whole._buffer, (needed + chunk) * sizeof(Entry)));
        if (grown == nullptr)
            return;
        whole._buffer = grown;
        whole._maximum = needed + chunk;
    }
    std::memcpy(whole._buffer + whole._length, part._buffer, part._length * sizeof(Entry));
    whole._length = needed;
}

veqClasses subclassSnapshot(Collective *cls) {
    CriticalSection section;
    return snapshotOf(recordOf(cls)->veqmSubclasses);
}

// The procedure in front of veqDestruct: the object leaves its class's
// list, then the destruction goes on.
void VEQLINK unlist(VEQObject *object, octet doFree, veqDestructCtrl *ctrl) {
    auto *cls = static_cast<Collective *>(classOf(object));
    Record *r = recordOf(cls);
    if (r != nullptr)
        cls->veqmRemoveInstance(object);
    veqMethodPtr *cell = r != nullptr ? r->veqmDestructNext : nullptr;
    veqMethodPtr next = cell != nullptr && *cell != nullptr
                            ? *cell
                            : veqClassResolve(_VEQObject, VEQObjectClassData.veqDestruct);
    reinterpret_cast<DestructProc>(next)(object, doFree, ctrl);
}

// Registers what a renew made: every object the kernel creates through a
// class of these metaclasses passes here.
VEQObject *registered(Collective *cls, VEQObject *object) {
    if (object != nullptr)
        cls->veqmAddInstance(object);
    return object;
}

// An argument list of target and then the caller's values up to the first
// NULL, each one pointer-sized; the caller's list is read from a copy, so
// every target gets the same values. FALSE when memory runs out.
bool buildArguments(VaBuf *builder, void *target, va_list ap) {
    bool built = veqVaBuf_add(builder, &target, tk_pointer) != 0;
    va_list values;
    va_copy(values, ap);
    for (void *value; built && (value = va_arg(values, void *)) != nullptr;)
        built = veqVaBuf_add(builder, &value, tk_pointer) != 0;
    va_end(values);
    return built;
}

void dispatchTo(VEQObject *object, veqId id, va_list ap) {
    VaBuf record;
    VaBuf *builder = veqVaBuf_create(&record, sizeof record);
    if (builder == nullptr)
        return;
    if (buildArguments(builder, object, ap)) {
        va_list arguments;
        veqVaBuf_get_valist(builder, &arguments);
        ResultPlace place;
        object->VEQObject_veqDispatch(reinterpret_cast<veqToken *>(place.bytes), id, arguments);
    }
    veqVaBuf_destroy(builder);
}

// Performs on an object of cls's snapshot that is still listed, still an
// object and has the method; in lock mode 1 the test and the call are one
// stretch of the critical section, so the object cannot be destroyed
// under the call.
void performOn(Collective *cls, VEQObject *object, long lockMode, veqId id, va_list ap) {
    if (lockMode == 1) {
        CriticalSection section;
        if (positionOf(recordOf(cls)->veqmInstances, object) < recordOf(cls)->veqmInstances._length &&
            veqIsObj(object) && object->veqRespondsTo(id))
            dispatchTo(object, id, ap);
        return;
    }
    bool listed;
    {
        CriticalSection section;
        listed = positionOf(recordOf(cls)->veqmInstances, object) < recordOf(cls)->veqmInstances._length;
    }
    if (listed && veqIsObj(object) && object->veqRespondsTo(id))
        dispatchTo(object, id, ap);
}

// The method, as the class object answers it, applied to the class object.
void performOnClass(Collective *cls, long lockMode, veqId id, va_list ap) {
    veqMethodData md;
    std::memset(&md, 0, sizeof md);
    if (!classOf(cls)->veqGetMethodData(id, &md))
        return;
    VaBuf record;
    VaBuf *builder = veqVaBuf_create(&record, sizeof record);
    if (builder == nullptr)
        return;
    if (buildArguments(builder, cls, ap)) {
        va_list arguments;
        veqVaBuf_get_valist(builder, &arguments);
        ResultPlace place;
        if (lockMode == 1) {
            CriticalSection section;
            veqApply(cls, place.bytes, &md, arguments);
        } else {
            veqApply(cls, place.bytes, &md, arguments);
        }
    }
    veqVaBuf_destroy(builder);
}

void instancesOfSubclass(VEQClass *sub, long lockMode, long order, veqId id, va_list ap) {
    va_list values;
    va_copy(values, ap);
    static_cast<Collective *>(sub)->VEQMCMeta_VEQMCollective_veqmForAllInstancesPerformWith(lockMode, order, id,
                                                                                            values);
    va_end(values);
}

void classesOfSubclass(VEQClass *sub, long lockMode, long order, veqId id, va_list ap) {
    va_list values;
    va_copy(values, ap);
    static_cast<Collective *>(sub)->VEQMCMeta_VEQMCollective_veqmForAllSubclassesPerformWith(lockMode, order, id,
                                                                                             values);
    va_end(values);
}

} // namespace
} // namespace vequm

using namespace vequm;

// --- VEQMCMeta::VEQMCollective ------------------------------------------------------

VEQ_Scope void VEQLINK collective_veqDefaultInit(VEQMCMeta_VEQMCollective *veqSelf, veqInitCtrl *ctrl)
{
    VEQMCMeta_VEQMCollectiveData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqDefaultInit");
    VEQMCMeta_VEQMCollective_BeginInitializer_veqDefaultInit;
    VEQMCMeta_VEQMCollective_Init_VEQMCooperative_veqDefaultInit(veqSelf, ctrl);
    veqThis->classChunkSize = 5;
    veqThis->instanceChunkSize = 15;
    veqThis->veqmSetUp = 0;
    veqThis->veqmReady = 0;
    veqThis->veqmInstances = {0, 0, nullptr};
    veqThis->veqmSubclasses = {0, 0, nullptr};
    veqThis->veqmDestructNext = nullptr;
}

VEQ_Scope void VEQLINK collective_veqInitMIClass(VEQMCMeta_VEQMCollective *veqSelf, long inherit_vars,
                                                 string className, veqClasses *parentClasses, long dataSize,
                                                 long dataAlignment, long maxStaticMethods, long majorVersion,
                                                 long minorVersion)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqInitMIClass");
    Record *veqThis = VEQMCMeta_VEQMCollectiveGetData(veqSelf);
    if (veqThis->veqmSetUp)
        return;
    veqThis->veqmSetUp = 1;
    VEQMCMeta_VEQMCollective_parent_VEQMCooperative_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                                   dataSize, dataAlignment, maxStaticMethods,
                                                                   majorVersion, minorVersion);
    veqSelf->veqSetClassOption(1, nullptr);
    veqThis->veqmDestructNext =
        veqSelf->veqmAddCooperativeMethod(&gDestructText, reinterpret_cast<veqMethodPtr>(unlist));
}

VEQ_Scope void VEQLINK collective_veqClassReady(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqClassReady");
    Record *veqThis = VEQMCMeta_VEQMCollectiveGetData(veqSelf);
    if (veqThis->veqmReady)
        return;
    veqThis->veqmReady = 1;
    VEQMCMeta_VEQMCollective_parent_VEQMCooperative_veqClassReady(veqSelf);
    veqClasses parents = veqSelf->veqGetParents();
    for (unsigned long i = 0; i < parents._length; ++i)
        if (isCollective(parents._buffer[i]))
            static_cast<Collective *>(parents._buffer[i])->veqmAddSubclass(veqSelf);
    VEQFree(parents._buffer);
}

VEQ_Scope VEQObject *VEQLINK collective_veqRenewNoInitNoZero(VEQMCMeta_VEQMCollective *veqSelf, void *obj)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqRenewNoInitNoZero");
    return registered(veqSelf, VEQMCMeta_VEQMCollective_parent_VEQMCooperative_veqRenewNoInitNoZero(veqSelf, obj));
}

// A class object goes: it leaves its collective parents' lists, and its
// own lists' room is released.
VEQ_Scope void VEQLINK collective_veqDestruct(VEQMCMeta_VEQMCollective *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMCMeta_VEQMCollectiveData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqDestruct");
    VEQMCMeta_VEQMCollective_BeginDestructor;
    {
        CriticalSection section;
        if (veqThis->veqmReady) {
            veqClasses parents = veqSelf->veqGetParents();
            for (unsigned long i = 0; i < parents._length; ++i)
                if (isCollective(parents._buffer[i]))
                    static_cast<Collective *>(parents._buffer[i])->veqmRemoveSubclass(veqSelf);
            VEQFree(parents._buffer);
            veqThis->veqmReady = 0;
        }
        VEQFree(veqThis->veqmInstances._buffer);
        VEQFree(veqThis->veqmSubclasses._buffer);
        veqThis->veqmInstances = {0, 0, nullptr};
        veqThis->veqmSubclasses = {0, 0, nullptr};
    }
    VEQMCMeta_VEQMCollective_EndDestructor;
}

VEQ_Scope void VEQLINK collective_veqmForAllInstancesPerformWith(VEQMCMeta_VEQMCollective *veqSelf, long lockMode,
                                                                 long order, veqId methodId, va_list ap)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmForAllInstancesPerformWith");
    if (order != 1 && order != 2)
        return;
    Objects objects;
    veqClasses subclasses;
    {
        CriticalSection section;
        objects = snapshotOf(recordOf(veqSelf)->veqmInstances);
        subclasses = snapshotOf(recordOf(veqSelf)->veqmSubclasses);
    }
    if (order == 1) {
        for (unsigned long i = 0; i < objects._length; ++i)
            performOn(veqSelf, objects._buffer[i], lockMode, methodId, ap);
        for (unsigned long i = 0; i < subclasses._length; ++i)
            instancesOfSubclass(subclasses._buffer[i], lockMode, order, methodId, ap);
    } else {
        for (unsigned long i = subclasses._length; i-- > 0;)
            instancesOfSubclass(subclasses._buffer[i], lockMode, order, methodId, ap);
        for (unsigned long i = objects._length; i-- > 0;)
            performOn(veqSelf, objects._buffer[i], lockMode, methodId, ap);
    }
    VEQFree(objects._buffer);
    VEQFree(subclasses._buffer);
}

VEQ_Scope void VEQLINK collective_veqmForAllSubclassesPerformWith(VEQMCMeta_VEQMCollective *veqSelf, long lockMode,
                                                                  long order, veqId methodId, va_list ap)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmForAllSubclassesPerformWith");
    if (order != 1 && order != 2)
        return;
    veqClasses subclasses = subclassSnapshot(veqSelf);
    if (order == 1) {
        performOnClass(veqSelf, lockMode, methodId, ap);
        for (unsigned long i = 0; i < subclasses._length; ++i)
            classesOfSubclass(subclasses._buffer[i], lockMode, order, methodId, ap);
    } else {
        for (unsigned long i = subclasses._length; i-- > 0;)
            classesOfSubclass(subclasses._buffer[i], lockMode, order, methodId, ap);
        performOnClass(veqSelf, lockMode, methodId, ap);
    }
    VEQFree(subclasses._buffer);
}

// The counts walk a snapshot of the subclasses, as get-all does: a
// subclass may go while they run.
VEQ_Scope unsigned long VEQLINK collective_veqmGetAllInstanceCount(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetAllInstanceCount");
    unsigned long count;
    veqClasses subclasses;
    {
        CriticalSection section;
        count = recordOf(veqSelf)->veqmInstances._length;
        subclasses = snapshotOf(recordOf(veqSelf)->veqmSubclasses);
    }
    for (unsigned long i = 0; i < subclasses._length; ++i)
        count += static_cast<Collective *>(subclasses._buffer[i])->veqmGetAllInstanceCount();
    VEQFree(subclasses._buffer);
    return count;
}

VEQ_Scope unsigned long VEQLINK collective_veqmGetAllSubclassCount(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetAllSubclassCount");
    veqClasses subclasses = subclassSnapshot(veqSelf);
    unsigned long count = subclasses._length;
    for (unsigned long i = 0; i < subclasses._length; ++i)
        count += static_cast<Collective *>(subclasses._buffer[i])->veqmGetAllSubclassCount();
    VEQFree(subclasses._buffer);
    return count;
}

VEQ_Scope unsigned long VEQLINK collective_veqmGetSelfInstanceCount(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetSelfInstanceCount");
    CriticalSection section;
    return recordOf(veqSelf)->veqmInstances._length;
}

VEQ_Scope unsigned long VEQLINK collective_veqmGetSelfSubclassCount(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetSelfSubclassCount");
    CriticalSection section;
    return recordOf(veqSelf)->veqmSubclasses._length;
}

// A single-instance class lists its first instance only: the search of a
// list that holds it ends at once.
VEQ_Scope boolean VEQLINK collective_veqmAddInstance(VEQMCMeta_VEQMCollective *veqSelf, VEQObject *obj)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmAddInstance");
    bool single = _VEQMSingleInstance != nullptr && veqSelf->veqIsA(_VEQMSingleInstance);
    CriticalSection section;
    Record *r = recordOf(veqSelf);
    unsigned long at = single ? 0 : positionOf(r->veqmInstances, obj);
    if (at != r->veqmInstances._length)
        return FALSE;
    return append(r->veqmInstances, obj, r->instanceChunkSize) ? TRUE : FALSE;
}

VEQ_Scope boolean VEQLINK collective_veqmRemoveInstance(VEQMCMeta_VEQMCollective *veqSelf, VEQObject *obj)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmRemoveInstance");
    CriticalSection section;
    return removeFirst(recordOf(veqSelf)->veqmInstances, obj) ? TRUE : FALSE;
}

VEQ_Scope boolean VEQLINK collective_veqmAddSubclass(VEQMCMeta_VEQMCollective *veqSelf, VEQClass *cls)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmAddSubclass");
    CriticalSection section;
    Record *r = recordOf(veqSelf);
    if (positionOf(r->veqmSubclasses, cls) != r->veqmSubclasses._length)
        return FALSE;
    return append(r->veqmSubclasses, cls, r->classChunkSize) ? TRUE : FALSE;
}

VEQ_Scope boolean VEQLINK collective_veqmRemoveSubclass(VEQMCMeta_VEQMCollective *veqSelf, VEQClass *cls)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmRemoveSubclass");
    CriticalSection section;
    return removeFirst(recordOf(veqSelf)->veqmSubclasses, cls) ? TRUE : FALSE;
}

VEQ_Scope VEQMCMeta_veqmObjects VEQLINK collective_veqmGetSelfInstances(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetSelfInstances");
    CriticalSection section;
    return snapshotOf(recordOf(veqSelf)->veqmInstances);
}

VEQ_Scope veqClasses VEQLINK collective_veqmGetSelfSubclasses(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetSelfSubclasses");
    return subclassSnapshot(veqSelf);
}

VEQ_Scope VEQMCMeta_veqmObjects VEQLINK collective_veqmGetAllInstances(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetAllInstances");
    Objects all;
    veqClasses subclasses;
    unsigned long chunk;
    {
        CriticalSection section;
        all = snapshotOf(recordOf(veqSelf)->veqmInstances);
        subclasses = snapshotOf(recordOf(veqSelf)->veqmSubclasses);
        chunk = recordOf(veqSelf)->instanceChunkSize;
    }
    for (unsigned long i = 0; i < subclasses._length; ++i) {
        Objects part = static_cast<Collective *>(subclasses._buffer[i])->veqmGetAllInstances();
        appendAll(all, part, chunk);
        VEQFree(part._buffer);
    }
    VEQFree(subclasses._buffer);
    return all;
}

VEQ_Scope veqClasses VEQLINK collective_veqmGetAllSubclasses(VEQMCMeta_VEQMCollective *veqSelf)
{
    VEQMCMeta_VEQMCollectiveMethodDebug("VEQMCMeta_VEQMCollective", "veqmGetAllSubclasses");
    veqClasses all;
    unsigned long chunk;
    {
        CriticalSection section;
        all = snapshotOf(recordOf(veqSelf)->veqmSubclasses);
        chunk = recordOf(veqSelf)->classChunkSize;
    }
    unsigned long direct = all._length;
    for (unsigned long i = 0; i < direct; ++i) {
        veqClasses part = static_cast<Collective *>(all._buffer[i])->veqmGetAllSubclasses();
        appendAll(all, part, chunk);
        VEQFree(part._buffer);
    }
    return all;
}

// --- VEQMCMeta::VEQMSingleInstanceCollective ----------------------------------------

VEQ_Scope void VEQLINK sicollective_veqDefaultInit(VEQMCMeta_VEQMSingleInstanceCollective *veqSelf, veqInitCtrl *ctrl)
{
    VEQMCMeta_VEQMSingleInstanceCollectiveData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMCMeta_VEQMSingleInstanceCollectiveMethodDebug("VEQMCMeta_VEQMSingleInstanceCollective", "veqDefaultInit");
    VEQMCMeta_VEQMSingleInstanceCollective_BeginInitializer_veqDefaultInit;
    VEQMCMeta_VEQMSingleInstanceCollective_Init_VEQMCMeta_VEQMCollective_veqDefaultInit(veqSelf, ctrl);
    VEQMCMeta_VEQMSingleInstanceCollective_Init_VEQMSingleInstance_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmSetUp = 0;
    veqThis->veqmReady = 0;
}

// Both parents set the class up, the collective first, so that the
// single-instance procedures come first in the chain of veqDestruct: the
// instance leaves the list only when its last reference is released.
VEQ_Scope void VEQLINK sicollective_veqInitMIClass(VEQMCMeta_VEQMSingleInstanceCollective *veqSelf, long inherit_vars,
                                                   string className, veqClasses *parentClasses, long dataSize,
                                                   long dataAlignment, long maxStaticMethods, long majorVersion,
                                                   long minorVersion)
{
    VEQMCMeta_VEQMSingleInstanceCollectiveMethodDebug("VEQMCMeta_VEQMSingleInstanceCollective", "veqInitMIClass");
    VEQMCMeta_VEQMSingleInstanceCollectiveData *veqThis = VEQMCMeta_VEQMSingleInstanceCollectiveGetData(veqSelf);
    if (veqThis->veqmSetUp)
        return;
    veqThis->veqmSetUp = 1;
    VEQMCMeta_VEQMSingleInstanceCollective_parents_veqInitMIClass(veqSelf, inherit_vars, className, parentClasses,
                                                                  dataSize, dataAlignment, maxStaticMethods,
                                                                  majorVersion, minorVersion);
}

VEQ_Scope void VEQLINK sicollective_veqClassReady(VEQMCMeta_VEQMSingleInstanceCollective *veqSelf)
{
    VEQMCMeta_VEQMSingleInstanceCollectiveMethodDebug("VEQMCMeta_VEQMSingleInstanceCollective", "veqClassReady");
    VEQMCMeta_VEQMSingleInstanceCollectiveData *veqThis = VEQMCMeta_VEQMSingleInstanceCollectiveGetData(veqSelf);
    if (veqThis->veqmReady)
        return;
    veqThis->veqmReady = 1;
    VEQMCMeta_VEQMSingleInstanceCollective_parents_veqClassReady(veqSelf);
}

// veqNew and veqNewNoInit are the single-instance metaclass's (selected
// from the second parent); the renew they send arrives here, and the
// collective registration wraps the single-instance renew.
VEQ_Scope VEQObject *VEQLINK sicollective_veqRenewNoInitNoZero(VEQMCMeta_VEQMSingleInstanceCollective *veqSelf,
                                                               void *obj)
{
    VEQMCMeta_VEQMSingleInstanceCollectiveMethodDebug("VEQMCMeta_VEQMSingleInstanceCollective",
                                                      "veqRenewNoInitNoZero");
    return registered(veqSelf,
                      VEQMCMeta_VEQMSingleInstanceCollective_parent_VEQMSingleInstance_veqRenewNoInitNoZero(veqSelf,
                                                                                                          obj));
}
