// Classes from class-initialisation blocks (veqBuildClass2), and the
// bootstrap of the root classes VEQObject, VEQClass (its own metaclass) and
// VEQClassMgr, which the first request for any class runs.
//
// Everything here runs inside the kernel's critical section: a block is
// built once, and a request for it while it is being built (from a
// metaclass or the class's own initialisation) answers the class object
// made so far. The class-data cells are written last, so a thread that sees
// a class object there sees a finished class.
#include "objmodel.h"
#include "send.h"
#include "thunks.h"

#include <cstring>
#include <unordered_map>

// The root classes' blocks, written by their generated bindings.
extern "C" {
extern VEQ_CIB VEQObject_ClassInitBlock;
extern VEQ_CIB VEQClass_ClassInitBlock;
extern VEQ_CIB VEQClassMgr_ClassInitBlock;
}

extern "C" {
veqObjectRef VEQClassMgrObject = nullptr;
}

namespace veqk {
namespace {

constexpr const char *kUnit = "veqbuild";

// Class objects of the blocks built or being built.
std::unordered_map<const VEQ_CIB *, VEQAny *> g_classOfBlock;
bool g_rootsBuilt = false;
bool g_bootstrapping = false;

// The row whose method is being added, for the layout of its token.
struct PendingRow {
    const veqMethodDefn *row = nullptr;
    const char *name = nullptr;
    bool rootClass = false;
};
thread_local PendingRow t_pending;

bool isRootBlock(const VEQ_CIB *cib) {
    return cib == &VEQObject_ClassInitBlock || cib == &VEQClass_ClassInitBlock ||
           cib == &VEQClassMgr_ClassInitBlock;
}

VEQAny *fail(int code, int line) {
    VEQError(code, kUnit, line);
    return nullptr;
}

// The parents a block names, each built already (its NewClass requires them).
bool parentsOf(const VEQ_CIB *cib, std::vector<ClassRecord *> &parents) {
    for (long i = 0; i < cib->numParents; ++i) {
        veqClassRef *cell = cib->parents != nullptr ? cib->parents[i] : nullptr;
        ClassRecord *p = cell != nullptr ? recordOf(*cell) : nullptr;
        if (p == nullptr)
            return false;
        parents.push_back(p);
    }
    return true;
}

// The block's metaclass, else the most derived of the parents' metaclasses.
VEQAny *metaclassFor(const VEQ_CIB *cib, const std::vector<ClassRecord *> &parents) {
    if (cib->classMeta != nullptr)
        return *cib->classMeta != nullptr ? *cib->classMeta : fail(VEQERROR_BadClassBlock, __LINE__);
    ClassRecord *best = nullptr;
    for (ClassRecord *p : parents) {
        ClassRecord *meta = classOfObject(p->classObject);
        if (best == nullptr || descendsFrom(meta, best))
            best = meta;
        else if (!descendsFrom(best, meta))
            return fail(VEQERROR_MetaclassConflict, __LINE__);
    }
    return best != nullptr ? best->classObject : recordBySerial(kClassSerial)->classObject;
}

// Adds the methods of the block's new-method rows: through the class's
// metaclass (dispatched), or directly while the root classes cannot be sent
// anything yet. Each token goes into its row's class-data slot.
void addRows(ClassRecord *c, VEQ_CIB *cib, bool dispatched) {
    for (long i = 0; i < cib->maxNDMethods && 1 + i < cib->numRegIds; ++i) {
        veqMethodDefn &row = cib->newNDMethods[i];
        veqId id = &cib->regIds[1 + i];
        std::string text;
        text.reserve(c->name.size() + std::strlen(*id) + 4);
        text.append("::").append(c->name).append("::").append(*id);
        veqId descriptor = c->keepId(std::move(text));
        t_pending = {&row, *id, isRootBlock(cib)};
        veqMToken token;
        if (dispatched) {
            token = sendAddStaticMethod(c->classObject, id, descriptor, row.method, row.redispatchStub,
                                        row.applyStub);
        } else {
            Method *m = addMethod(c, *id, *descriptor, row.method, row.redispatchStub, row.applyStub,
                                  layoutForRow(row, *id), row.flags);
            token = m != nullptr ? m->token : nullptr;
        }
        t_pending = {};
        row.token = token;
        if (row.classDataSlot != nullptr)
            *row.classDataSlot = token;
    }
}

// The procedure of the method named by id in the first parent that has it,
// past a redispatch stub there.
veqMethodProc *firstParentProcedure(const ClassRecord *c, const char *id) {
    long at = findMethod(c, id);
    if (at < 0)
        return nullptr;
    const Method *m = c->methods[static_cast<size_t>(at)];
    for (const ClassRecord *p : c->parents)
        if (veqMethodProc *procedure = procedureIn(p, m))
            return pastStubs(p, m, procedure);
    return nullptr;
}

// Selections, overrides, migrated slots, details, readiness, the class's own
// initialisation and, last, its cells.
void finish(ClassRecord *c, VEQ_CIB *cib) {
    VEQAny *cls = c->classObject;
    for (long i = 0; i < cib->numInheritedSelections; ++i) {
        const veqInheritedMethod_t2 &s = cib->inheritedSelections[i];
        long at = findMethod(c, *s.id);
        if (at < 0 || s.parentNumber < 1 || static_cast<size_t>(s.parentNumber) > c->parents.size()) {
            VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
            continue;
        }
        veqMethodProc *procedure = procedureIn(c->parents[s.parentNumber - 1], c->methods[static_cast<size_t>(at)]);
        if (procedure != nullptr)
            sendOverrideSMethod(cls, s.id, procedure);
    }
    for (long i = 0; i < cib->numOverrides; ++i) {
        const veqOverrideMethod_t2 &o = cib->overrides[i];
        sendOverrideSMethod(cls, o.id, o.method);
        if (o.pcallResolved != nullptr)
            *o.pcallResolved = firstParentProcedure(c, *o.id);
    }
    // The class's own special methods, sent like any override so that a
    // metaclass that put procedures in front of them keeps them there.
    for (unsigned i = 0; i < kSpecialCount; ++i)
        if (veqMethodPtr procedure = specialOverride(cib, i))
            sendOverrideSMethod(cls, specialId(i), procedure);
    for (long i = 0; i < cib->numMigratedMethods; ++i) {
        const veqMigratedMethod_t2 &m = cib->migratedMethods[i];
        long at = findMethod(c, *m.id);
        if (at < 0)
            VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
        else if (m.classDataSlot != nullptr)
            *m.classDataSlot = c->methods[static_cast<size_t>(at)]->token;
    }
    veq3ClassDetails *details = cib->classInfo != nullptr ? cib->classInfo->details : nullptr;
    if (details != nullptr) {
        details->mtab = reinterpret_cast<veqMethodTabPtr>(c->table);
        for (size_t i = 0; i < c->parents.size() && details->parentMtabs != nullptr; ++i)
            details->parentMtabs[i] = reinterpret_cast<veqMethodTabPtr>(c->parents[i]->table);
        details->instanceSize = static_cast<long>(c->instanceSize);
        details->publicDataToken = c->dataToken;
        details->protectedDataToken = c->protectedDataToken;
        fillSpecialDetails(c, cib, details);
    }
    if (cib->cclassData != nullptr) {
        cib->cclassData->parentMtab = details;
        cib->cclassData->instanceDataToken = c->dataToken;
    }
    sendClassReady(cls);
    if (cib->classInit != nullptr)
        reinterpret_cast<void(VEQLINK *)(VEQAny *)>(cib->classInit)(cls);
    if (cib->classData != nullptr)
        __atomic_store_n(&cib->classData->classObject, cls, __ATOMIC_RELEASE);
    if (cib->classInfo != nullptr)
        __atomic_store_n(&cib->classInfo->classObject, cls, __ATOMIC_RELEASE);
}

// What the block says of the class beyond veqInitMIClass's arguments.
bool adopt(ClassRecord *c, VEQ_CIB *cib) {
    c->cib = cib;
    if (cib->classVars != nullptr &&
        (cib->classVars->classAllocate != nullptr || cib->classVars->classDeallocate != nullptr)) {
        c->classAllocate = cib->classVars->classAllocate;
        c->classDeallocate = cib->classVars->classDeallocate;
    }
    c->protectedDataOffset = cib->protectedDataOffset;
    c->protectedDataToken =
        c->protectedDataOffset != 0 ? makeDataThunk(c->serial, c->protectedDataOffset) : c->dataToken;
    return c->protectedDataToken != nullptr && adoptSpecials(c, cib);
}

long dataSizeOf(const VEQ_CIB *cib) {
    return cib->classVars != nullptr ? cib->classVars->dataSize : 0;
}

long dataAlignmentOf(const VEQ_CIB *cib) {
    return cib->classVars != nullptr ? cib->classVars->dataAlignment : 1;
}

VEQAny *build(VEQ_CIB *cib) {
    std::vector<ClassRecord *> parents;
    if (cib->regIds == nullptr || cib->numRegIds < 1 || !parentsOf(cib, parents))
        return fail(VEQERROR_BadClassBlock, __LINE__);
    VEQAny *meta = metaclassFor(cib, parents);
    if (meta == nullptr)
        return nullptr;
    VEQAny *cls = sendNew(meta);
    if (cls == nullptr)
        return fail(VEQERROR_BadClassBlock, __LINE__);
    g_classOfBlock[cib] = cls;
    std::vector<VEQAny *> parentObjects;
    for (ClassRecord *p : parents)
        parentObjects.push_back(p->classObject);
    veqClasses sequence = {parentObjects.size(), parentObjects.size(), parentObjects.data()};
    sendInitMIClass(cls, static_cast<long>(cib->inheritVars), cib->regIds[0], &sequence, dataSizeOf(cib),
                    dataAlignmentOf(cib), cib->maxNDMethods, cib->majorVersion, cib->minorVersion);
    ClassRecord *c = recordOf(cls);
    if (c == nullptr || !adopt(c, cib)) {
        g_classOfBlock.erase(cib);
        return fail(VEQERROR_BadClassBlock, __LINE__);
    }
    addRows(c, cib, true);
    finish(c, cib);
    return cls;
}

ClassRecord *rootRecord(VEQ_CIB &cib, const std::vector<ClassRecord *> &parents) {
    return makeClass(nullptr, cib.regIds[0], parents, dataSizeOf(&cib), dataAlignmentOf(&cib), cib.maxNDMethods,
                     cib.inheritVars, cib.majorVersion, cib.minorVersion);
}

// VEQObject and VEQClass are made by hand, since nothing can be sent to a
// class before VEQClass has its methods: each record with its methods added
// directly (VEQObject's first, for VEQClass inherits them), then their class
// objects, instances of VEQClass. From then on the root tokens work, and
// VEQClassMgr is built like any class.
bool bootstrap() {
    VEQ_CIB &object = VEQObject_ClassInitBlock;
    VEQ_CIB &klass = VEQClass_ClassInitBlock;
    ClassRecord *ro = rootRecord(object, {});
    if (ro == nullptr || ro->serial != kObjectSerial || !adopt(ro, &object))
        return false;
    addRows(ro, &object, false);
    adoptDefaultSpecials(ro);
    ClassRecord *rk = rootRecord(klass, {ro});
    if (rk == nullptr || rk->serial != kClassSerial || !adopt(rk, &klass))
        return false;
    addRows(rk, &klass, false);
    for (ClassRecord *c : {ro, rk}) {
        void *storage = allocateInstance(rk);
        if (storage == nullptr)
            return false;
        linkRecord(renewObject(rk, storage), c);
    }
    g_classOfBlock[&object] = ro->classObject;
    g_classOfBlock[&klass] = rk->classObject;
    klass.parents[0] = &VEQObjectClassData.classObject;
    finish(ro, &object);
    finish(rk, &klass);

    VEQ_CIB &manager = VEQClassMgr_ClassInitBlock;
    manager.parents[0] = &VEQObjectClassData.classObject;
    VEQAny *managerClass = build(&manager);
    if (managerClass == nullptr)
        return false;
    VEQClassMgrObject = sendNew(managerClass);
    return VEQClassMgrObject != nullptr;
}

bool ensureRoots() {
    if (g_rootsBuilt || g_bootstrapping)
        return true;
    g_bootstrapping = true;
    bool built = bootstrap();
    g_bootstrapping = false;
    g_rootsBuilt = built;
    if (!built)
        VEQError(VEQERROR_BadClassBlock, kUnit, __LINE__);
    return built;
}

} // namespace

const veqMethodDefn *pendingRow(const char *id) {
    if (t_pending.row == nullptr || id == nullptr)
        return nullptr;
    return lastComponent(id) == t_pending.name ? t_pending.row : nullptr;
}

MethodLayout layoutForRow(const veqMethodDefn &row, const char *name) {
    // The root classes' rows carry stubs in place of method information.
    MethodLayout layout;
    if (t_pending.rootClass && row.methodInfo == nullptr && (row.flags & kPlanInRows) == 0 &&
        rootLayout(name, layout))
        return layout;
    return layoutOfRow(row);
}

} // namespace veqk

extern "C" __attribute__((visibility("hidden"))) void veqkBuildRoots(void) {
    veqk::CriticalSection section;
    veqk::ensureRoots();
}

extern "C" veqClassRef VEQLINK veqBuildClass2(VEQ_CIB *cib, long majorVersion, long minorVersion) {
    using namespace veqk;
    CriticalSection section;
    if (cib == nullptr)
        return fail(VEQERROR_BadArgument, __LINE__);
    if (!ensureRoots())
        return nullptr;
    auto known = g_classOfBlock.find(cib);
    VEQAny *cls = known != g_classOfBlock.end() ? known->second : build(cib);
    if (cls == nullptr)
        return nullptr;
    if (!versionSatisfies(cib->majorVersion, cib->minorVersion, majorVersion, minorVersion))
        return fail(VEQERROR_ClassVersion, __LINE__);
    return cls;
}
