// What the root classes' procedures do: VEQObject's answers about an object
// and its destruction, VEQClass's creation of instances and its answers and
// changes about a class.
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

#include <cstring>

namespace veqk {
namespace {

// The unit name, passed with __LINE__ to classRecordOf and VEQError, so each report names this
// unit and the line.
constexpr const char *kUnit = "veqroot";

// Returns the method's position in the class's list, or -1; a NULL id counts as absent and is
// never dereferenced.
long positionOf(ClassRecord *c, veqId id) {
    return id != nullptr ? findMethod(c, *id) : -1;
}

} // namespace
} // namespace veqk

using namespace veqk;

extern "C" {

// --- VEQObject ---------------------------------------------------------------

VEQAny *veqkClassOf(VEQAny *object) {
    // object must be a live object, whose first word points to its method table, and that table
    // names the class object.
    return (*reinterpret_cast<MethodTable **>(object))->classObject;
}

boolean veqkIsA(VEQAny *object, VEQAny *cls) {
    // A cls that is not a class yields FALSE.
    ClassRecord *c = recordOf(cls);
    return c != nullptr && descendsFrom(classOfObject(object), c) ? TRUE : FALSE;
}

boolean veqkIsInstanceOf(VEQAny *object, VEQAny *cls) {
    ClassRecord *c = recordOf(cls);
    return c != nullptr && classOfObject(object) == c ? TRUE : FALSE;
}

boolean veqkRespondsTo(VEQAny *object, veqId id) {
    return positionOf(classOfObject(object), id) >= 0 ? TRUE : FALSE;
}

char *veqkClassName(VEQAny *object) {
    // The record owns the string. The const_cast only fits the C signature, and callers must not
    // write through it.
    return const_cast<char *>(classOfObject(object)->name.c_str());
}

long veqkSize(VEQAny *object) {
    return static_cast<long>(classOfObject(object)->instanceSize);
}

void veqkFree(VEQAny *object) {
    // doFree is TRUE and there is no control record, so the dispatched destructor both destroys
    // and frees.
    sendDestruct(object, TRUE, nullptr);
}

void veqkDumpSelf(VEQAny *object, long level) {
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("{An instance of class %s at address %p\n", veqkClassName(object), static_cast<void *>(object));
    // Sent, not called, so an overriding veqDumpSelfInt in the object's class prints its part one
    // level deeper.
    sendDumpSelfInt(object, level + 1);
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("}\n");
}

void veqkPrintSelf(VEQAny *object) {
    veqPrintf("{An instance of class %s at address %p}\n", veqkClassName(object), static_cast<void *>(object));
}

// --- VEQClass: instances -------------------------------------------------------

namespace {

// A metaclass's renewal may refuse the storage (a repository with no file
// to open, say): the storage is then no object and nobody else's.
VEQAny *renewAllocated(VEQAny *cls, ClassRecord *c) {
    void *storage = allocateInstance(c);
    if (storage == nullptr)
        return nullptr;
    // Sent through the class so that a metaclass override runs; such an override returns NULL to
    // refuse the storage.
    VEQAny *object = sendRenewNoInitNoZero(cls, storage);
    if (object == nullptr) {
        // On refusal the storage is unregistered and then released, in the same order as
        // veqkDeallocate.
        unregisterObject(storage);
        releaseInstance(c, storage);
    }
    return object;
}

} // namespace

VEQAny *veqkNew(VEQAny *cls) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return nullptr;
    VEQAny *object = renewAllocated(cls, c);
    // veqDefaultInit is sent only after renewal has succeeded, with a NULL control record.
    if (object != nullptr)
        sendDefaultInit(object, nullptr);
    return object;
}

VEQAny *veqkNewNoInit(VEQAny *cls) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return nullptr;
    return renewAllocated(cls, c);
}

VEQAny *veqkRenew(VEQAny *cls, void *storage) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || storage == nullptr)
        return nullptr;
    // Zeroes here because the renewal step does not; storage must hold at least instanceSize
    // bytes.
    std::memset(storage, 0, c->instanceSize);
    VEQAny *object = sendRenewNoInitNoZero(cls, storage);
    if (object != nullptr)
        sendDefaultInit(object, nullptr);
    return object;
}

VEQAny *veqkRenewNoInitNoZero(VEQAny *cls, void *storage) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || storage == nullptr)
        return nullptr;
    // Renews in place with no zeroing; veqkNew and veqkRenew reach this through the dispatched
    // send.
    return renewObject(c, storage);
}

void veqkDeallocate(VEQAny *cls, void *storage) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || storage == nullptr)
        return;
    // No destructor runs here; only the registration and the storage are undone.
    unregisterObject(storage);
    releaseInstance(c, storage);
}

// --- VEQClass: answers ---------------------------------------------------------

char *veqkName(VEQAny *cls) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr ? const_cast<char *>(c->name.c_str()) : nullptr;
}

boolean veqkDescendedFrom(VEQAny *cls, VEQAny *ancestor) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    ClassRecord *a = recordOf(ancestor);
    return c != nullptr && a != nullptr && descendsFrom(c, a) ? TRUE : FALSE;
}

boolean veqkSupportsMethod(VEQAny *cls, veqId id) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr && positionOf(c, id) >= 0 ? TRUE : FALSE;
}

long veqkNumMethods(VEQAny *cls) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr ? static_cast<long>(c->methods.size()) : 0;
}

veqId veqkMethodDescriptor(VEQAny *cls, veqId id) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr ? positionOf(c, id) : -1;
    // A new id built from the descriptor string, which the caller owns.
    return at >= 0 ? veqIdFromString(c->methods[static_cast<size_t>(at)]->descriptor.c_str()) : nullptr;
}

veqMToken veqkMethodToken(VEQAny *cls, veqId id) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr ? positionOf(c, id) : -1;
    return at >= 0 ? c->methods[static_cast<size_t>(at)]->token : nullptr;
}

veqMethodPtr veqkLookupMethod(VEQAny *cls, veqId id) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr ? positionOf(c, id) : -1;
    // Acquire load of the procedure slot, read without taking the critical section.
    return at >= 0 ? __atomic_load_n(&c->procs[at], __ATOMIC_ACQUIRE) : nullptr;
}

void veqkParents(VEQAny *cls, veqSequence *parents) {
    *parents = {0, 0, nullptr};
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || c->parents.empty())
        return;
    auto *buffer = static_cast<VEQAny **>(VEQMalloc(c->parents.size() * sizeof(VEQAny *)));
    if (buffer == nullptr) {
        // On allocation failure the error is reported and the sequence stays empty.
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
        return;
    }
    for (size_t i = 0; i < c->parents.size(); ++i)
        buffer[i] = c->parents[i]->classObject;
    *parents = {c->parents.size(), c->parents.size(), buffer};
}

boolean veqkCheckVersion(VEQAny *cls, long majorVersion, long minorVersion) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr && versionSatisfies(c->majorVersion, c->minorVersion, majorVersion, minorVersion) ? TRUE
                                                                                                        : FALSE;
}

// --- VEQClass: building --------------------------------------------------------
// A class changes inside the critical section only, whether veqBuildClass2
// or a metaclass builds it.

void veqkInitMIClass(VEQAny *cls, long inheritVars, const char *name, const veqSequence *parents, long dataSize,
                     long dataAlignment, long maxNewMethods, long majorVersion, long minorVersion) {
    // The whole build, including the check below, runs as one critical section.
    CriticalSection section;
    if (recordOf(cls) != nullptr)
        return; // a metaclass diamond calls this twice
    std::vector<ClassRecord *> records;
    // A NULL parents sequence means a class with no parents.
    size_t count = parents != nullptr ? parents->_length : 0;
    for (size_t i = 0; i < count; ++i) {
        ClassRecord *p = recordOf(static_cast<VEQAny **>(parents->_buffer)[i]);
        if (p == nullptr) {
            // One non-class parent aborts the build, leaving the class without a record.
            VEQError(VEQERROR_NotAClass, kUnit, __LINE__);
            return;
        }
        records.push_back(p);
    }
    makeClass(cls, name, records, dataSize, dataAlignment, maxNewMethods, static_cast<unsigned long>(inheritVars),
              majorVersion, minorVersion);
}

veqMToken veqkAddStaticMethod(VEQAny *cls, veqId id, veqId descriptor, veqMethodPtr method,
                              veqMethodPtr redispatchStub, veqMethodPtr applyStub) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    // A NULL id, or an id pointing at NULL, adds nothing and yields a NULL token.
    if (c == nullptr || id == nullptr || *id == nullptr)
        return nullptr;
    MethodLayout layout;
    long flags = 0;
    // A pending row for the id supplies the layout and flags; without one, the method gets a
    // default layout and flags 0.
    if (const veqMethodDefn *row = pendingRow(*id)) {
        layout = layoutForRow(*row, *id);
        flags = row->flags;
    }
    // A NULL descriptor becomes a null descriptor id rather than being dereferenced.
    Method *m = addMethod(c, *id, descriptor != nullptr ? *descriptor : nullptr, method, redispatchStub, applyStub,
                          layout, flags);
    return m != nullptr ? m->token : nullptr;
}

void veqkOverrideSMethod(VEQAny *cls, veqId id, veqMethodPtr method) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return;
    long at = positionOf(c, id);
    if (at < 0) {
        // Overriding a method the class lacks is reported and changes nothing.
        VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
        return;
    }
    setProcedure(c, static_cast<size_t>(at), method);
}

void veqkClassReady(VEQAny *cls) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return;
    // The ready flag is set before the class is registered.
    c->ready = true;
    registerClass(c);
}

} // extern "C"
