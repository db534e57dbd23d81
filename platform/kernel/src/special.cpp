// Special methods: initializers, the destructor, copy initializers and
// assignments across a class's ancestors. A class's procedure of each is
// its own override, else the kernel's default; the default walks the
// class's direct-init classes through the control records (ctrlwalk.h),
// exactly as the bindings' macros do, so overrides and defaults mix freely
// in one walk and every ancestor's part is done once.
//
// The defaults are the root class's own procedures (rootobj.c), which call
// the routines at the end of this file; a default reached without a control
// record serves the object's own class.
#include "ctrlwalk.h"
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

#include <cstring>
#include <new>

namespace veqk {
namespace {

constexpr const char *kUnit = "veqspecial";

// The special methods' names; an id is the address of one of these.
char kInitName[] = "veqDefaultInit";
char kDestructName[] = "veqDestruct";
char kCopyInitName[] = "veqDefaultCopyInit";
char kConstCopyInitName[] = "veqDefaultConstCopyInit";
char kVCopyInitName[] = "veqDefaultVCopyInit";
char kConstVCopyInitName[] = "veqDefaultConstVCopyInit";
char kAssignName[] = "veqDefaultAssign";
char kConstAssignName[] = "veqDefaultConstAssign";
char kVAssignName[] = "veqDefaultVAssign";
char kConstVAssignName[] = "veqDefaultConstVAssign";
char *g_specialNames[kSpecialCount] = {kInitName,      kDestructName,       kCopyInitName,
                                       kConstCopyInitName, kVCopyInitName,  kConstVCopyInitName,
                                       kAssignName,    kConstAssignName,    kVAssignName,
                                       kConstVAssignName};

// The root class's special methods and their procedures, the defaults.
const Method *g_specialMethods[kSpecialCount] = {};
veqMethodProc *g_defaults[kSpecialCount] = {};
bool g_defaultsTaken = false;

constexpr unsigned long kFirstSpecialFlag = 0x10;

using InitProc = void(VEQLINK *)(VEQAny *, veqInitCtrl *);
using CopyProc = void(VEQLINK *)(VEQAny *, veqInitCtrl *, VEQAny *);
using DestructProc = void(VEQLINK *)(VEQAny *, octet, veqDestructCtrl *);
using AssignProc = VEQAny *(VEQLINK *)(VEQAny *, veqAssignCtrl *, VEQAny *);
using LegacyProc = void(VEQLINK *)(VEQAny *);

// What a lookup that finds nothing answers, so that no caller jumps to 0.
void VEQLINK doNothing(void) {}

veqMethodProc *nothing() {
    return reinterpret_cast<veqMethodProc *>(&doNothing);
}

// Where the class's part of a visited ancestor lies in the class's objects.
long offsetIn(const ClassRecord *c, const ClassRecord *ancestor) {
    return static_cast<long>(c->table->entries[ancestor->serial].dataOffset);
}

// The parents whose bit of inheritVars is set.
void directInitFromParents(ClassRecord *c) {
    c->directInit.clear();
    for (size_t i = 0; i < c->parents.size(); ++i)
        if (i < 8 * sizeof c->inheritVars && ((c->inheritVars >> i) & 1) != 0)
            c->directInit.push_back(c->parents[i]);
}

void publishDirectInit(ClassRecord *c) {
    c->directInitObjects.clear();
    for (ClassRecord *d : c->directInit)
        c->directInitObjects.push_back(d != nullptr ? d->classObject : nullptr);
}

template <class Info, class Ctrl>
void layOutControl(const ClassRecord *c, const ControlWalk<ClassRecord> &walk, std::vector<Info> &infos,
                   std::vector<octet> &mask, Ctrl &ctrl, void (*fill)(Info &, const ClassRecord *)) {
    infos.reserve(walk.visits.size());
    for (const ClassRecord *v : walk.visits) {
        Info info{};
        info.pub.dataOffset = offsetIn(c, v);
        info.cls = const_cast<ClassRecord *>(v);
        info.count = static_cast<long>(v->directInit.size());
        fill(info, v);
        infos.push_back(info);
    }
    mask.assign(walk.mask.begin(), walk.mask.end());
    mask.reserve(1); // a control record's mask is never NULL
    ctrl.mask = mask.data();
    ctrl.info = &infos.front().pub;
    ctrl.infoSize = static_cast<long>(sizeof(Info));
    ctrl.reserved = nullptr;
}

bool buildControls(ClassRecord *c) {
    try {
        auto controls = std::make_unique<Controls>();
        ControlWalk<ClassRecord> forward = forwardWalk<ClassRecord>(c);
        ControlWalk<ClassRecord> reverse = reverseWalk<ClassRecord>(c);
        layOutControl<InitInfo>(c, forward, controls->initInfo, controls->initMask, controls->init,
                                [](InitInfo &i, const ClassRecord *v) {
                                    i.pub.defaultInit = v->own[kDefaultInit];
                                    i.pub.defaultNCArgCopyInit = v->own[kCopyInit];
                                    i.pub.defaultConstCopyInit = v->own[kConstCopyInit];
                                });
        layOutControl<AssignInfo>(c, forward, controls->assignInfo, controls->assignMask, controls->assign,
                                  [](AssignInfo &i, const ClassRecord *v) {
                                      i.pub.defaultNCArgAssign = v->own[kAssign];
                                      i.pub.defaultConstAssign = v->own[kConstAssign];
                                  });
        layOutControl<DestructInfo>(c, reverse, controls->destructInfo, controls->destructMask,
                                    controls->destruct, [](DestructInfo &i, const ClassRecord *v) {
                                        i.pub.defaultDestruct = v->own[kDestruct];
                                    });
        if (c->controls != nullptr)
            c->retiredControls.push_back(std::move(c->controls));
        c->controls = std::move(controls);
        return true;
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
        return false;
    }
}

// Steps a control record past the info record and the mask bytes of the
// class whose procedure runs; answers that info record and its mask.
template <class Info, class Ctrl>
Info *enter(Ctrl *ctrl, octet **mask) {
    auto *info = reinterpret_cast<Info *>(ctrl->info);
    *mask = ctrl->mask;
    ctrl->info = reinterpret_cast<decltype(ctrl->info)>(reinterpret_cast<char *>(ctrl->info) + ctrl->infoSize);
    ctrl->mask += info->count;
    return info;
}

// The procedure of the next class in the walk, its own.
template <class Info, class Ctrl>
veqMethodProc *nextOwn(const Ctrl *ctrl, Special special) {
    return reinterpret_cast<const Info *>(ctrl->info)->cls->own[special];
}

// Copies the class's part from the source's part, when the source has one.
void copyPart(const ClassRecord *c, long offset, VEQAny *self, VEQAny *from) {
    // A class object's kernel record belongs to that class object alone.
    if (from == nullptr || c->dataSize <= 0 || c->serial == kClassSerial)
        return;
    const ClassRecord *source = classOfObject(from);
    if (!descendsFrom(source, c))
        return;
    char *to = reinterpret_cast<char *>(self) + offset;
    const char *part = reinterpret_cast<const char *>(from) + source->table->entries[c->serial].dataOffset;
    if (to != part)
        std::memmove(to, part, static_cast<size_t>(c->dataSize));
}

static_assert(int{veqkCopyInitPlace} == int{kCopyInit} && int{veqkConstVAssignPlace} == int{kConstVAssign},
              "the root class's procedures name the special methods by the kernel's order");

} // namespace

veqId specialId(unsigned special) {
    return special < kSpecialCount ? &g_specialNames[special] : nullptr;
}

void adoptDefaultSpecials(ClassRecord *object) {
    for (unsigned i = 0; i < kSpecialCount; ++i) {
        long at = findMethod(object, g_specialNames[i]);
        if (at < 0) {
            VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
            return;
        }
        g_specialMethods[i] = object->methods[static_cast<size_t>(at)];
        g_defaults[i] = object->procs[at];
        object->own[i] = g_defaults[i];
    }
    g_defaultsTaken = true;
    buildControls(object);
}

bool setUpSpecials(ClassRecord *c) {
    if (g_defaultsTaken && c->serial != kObjectSerial) {
        veqMethodProc **block = c->table->entries[kObjectSerial].block;
        for (unsigned i = 0; i < kSpecialCount; ++i) {
            c->own[i] = g_defaults[i];
            if (block != nullptr)
                __atomic_store_n(&block[g_specialMethods[i]->index], g_defaults[i], __ATOMIC_RELEASE);
        }
    }
    directInitFromParents(c);
    publishDirectInit(c);
    return buildControls(c);
}

bool adoptSpecials(ClassRecord *c, const VEQ_CIB *cib) {
    c->legacyInit = cib->legacyInit;
    c->legacyUninit = cib->legacyUninit;
    c->classUninit = cib->classUninit;
    long row = 0;
    for (unsigned i = 0; i < kSpecialCount; ++i) {
        if ((cib->constFlags & (kFirstSpecialFlag << i)) == 0 || cib->specialOverrides == nullptr)
            continue;
        if (veqMethodPtr procedure = cib->specialOverrides[row++].method)
            c->own[i] = procedure;
    }
    // A block whose list is its parent array means the parents that
    // inheritVars selects: a class whose parents are all abstract has none.
    if (cib->directInitClasses != nullptr && cib->directInitClasses != cib->parents) {
        c->directInit.clear();
        for (long j = 0; j < cib->numDirectInitClasses; ++j) {
            veqClassRef *cell = cib->directInitClasses[j];
            ClassRecord *d = cell != nullptr && *cell != nullptr ? recordOf(*cell) : nullptr;
            if (d == c || (d != nullptr && !descendsFrom(c, d)))
                d = nullptr;
            c->directInit.push_back(d);
        }
    } else {
        directInitFromParents(c);
    }
    publishDirectInit(c);
    return buildControls(c);
}

void fillSpecialDetails(ClassRecord *c, const VEQ_CIB *cib, veq3ClassDetails *details) {
    details->initCtrl = c->controls->init;
    details->destructCtrl = c->controls->destruct;
    details->assignCtrl = c->controls->assign;
    if (details->resolvedInits == nullptr || cib->newInitializerSymbols == nullptr)
        return;
    for (long p = 0; p < cib->numNewInitializers; ++p) {
        veqId id = cib->newInitializerSymbols[p].id;
        long at = id != nullptr ? findMethod(c, *id) : -1;
        if (at < 0)
            VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
        details->resolvedInits[p] = at >= 0 ? __atomic_load_n(&c->procs[at], __ATOMIC_ACQUIRE) : nothing();
    }
}

} // namespace veqk

using namespace veqk;

extern "C" {

void veqkDefaultInit(VEQAny *self, veqInitCtrl *ctrl) {
    veqInitCtrl local;
    if (ctrl == nullptr) {
        local = classOfObject(self)->controls->init;
        ctrl = &local;
    }
    octet *mask;
    const InitInfo *info = enter<InitInfo>(ctrl, &mask);
    for (long i = 0; i < info->count; ++i)
        if (mask[i] & 1)
            reinterpret_cast<InitProc>(nextOwn<InitInfo>(ctrl, kDefaultInit))(self, ctrl);
    if (info->cls->legacyInit != nullptr)
        reinterpret_cast<LegacyProc>(info->cls->legacyInit)(self);
}

void veqkCopyInit(int special, VEQAny *self, veqInitCtrl *ctrl, VEQAny *from) {
    veqInitCtrl local;
    if (ctrl == nullptr) {
        local = classOfObject(self)->controls->init;
        ctrl = &local;
    }
    octet *mask;
    const InitInfo *info = enter<InitInfo>(ctrl, &mask);
    for (long i = 0; i < info->count; ++i)
        if (mask[i] & 1)
            reinterpret_cast<CopyProc>(nextOwn<InitInfo>(ctrl, static_cast<Special>(special)))(self, ctrl, from);
    copyPart(info->cls, info->pub.dataOffset, self, from);
}

void veqkDestruct(VEQAny *self, octet doFree, veqDestructCtrl *ctrl) {
    veqDestructCtrl local;
    if (ctrl == nullptr) {
        local = classOfObject(self)->controls->destruct;
        ctrl = &local;
    }
    octet *mask;
    const DestructInfo *info = enter<DestructInfo>(ctrl, &mask);
    if (info->cls->legacyUninit != nullptr)
        reinterpret_cast<LegacyProc>(info->cls->legacyUninit)(self);
    // The root class of class objects ends a class object's own part.
    if (info->cls->serial == kClassSerial) {
        ClassRecord *r = recordOf(self);
        if (r != nullptr && r->classUninit != nullptr)
            reinterpret_cast<LegacyProc>(r->classUninit)(self);
    }
    for (long j = 0; j < info->count; ++j)
        if (mask[j] & 1)
            reinterpret_cast<DestructProc>(nextOwn<DestructInfo>(ctrl, kDestruct))(self, 0, ctrl);
    if (doFree)
        sendDeallocate(veqkClassOf(self), self);
}

VEQAny *veqkAssign(int special, VEQAny *self, veqAssignCtrl *ctrl, VEQAny *from) {
    veqAssignCtrl local;
    if (ctrl == nullptr) {
        local = classOfObject(self)->controls->assign;
        ctrl = &local;
    }
    octet *mask;
    const AssignInfo *info = enter<AssignInfo>(ctrl, &mask);
    for (long i = 0; i < info->count; ++i)
        if (mask[i] & 1)
            reinterpret_cast<AssignProc>(nextOwn<AssignInfo>(ctrl, static_cast<Special>(special)))(self, ctrl, from);
    copyPart(info->cls, info->pub.dataOffset, self, from);
    return self;
}

veqMethodPtr veqkFindSMethodOk(VEQAny *cls, veqId id) {
    ClassRecord *c = recordOf(cls);
    long at = c != nullptr && id != nullptr ? findMethod(c, *id) : -1;
    if (at < 0) {
        VEQError(c != nullptr ? VEQERROR_NoSuchMethod : VEQERROR_NotAClass, kUnit, __LINE__);
        return nothing();
    }
    return __atomic_load_n(&c->procs[at], __ATOMIC_ACQUIRE);
}

void veqkDirectInitClasses(VEQAny *cls, veqSequence *classes) {
    *classes = {0, 0, nullptr};
    ClassRecord *c = recordOf(cls);
    if (c == nullptr) {
        VEQError(VEQERROR_NotAClass, kUnit, __LINE__);
        return;
    }
    size_t n = c->directInitObjects.size();
    *classes = {n, n, n != 0 ? c->directInitObjects.data() : nullptr};
}

} // extern "C"
