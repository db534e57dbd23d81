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

#include <algorithm>
#include <cstring>
#include <iterator>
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
char *g_specialNames[kSpecialCount] = {kInitName,      kDestructName,       kCopyInitName, kConstCopyInitName,
                                       kVCopyInitName, kConstVCopyInitName, kAssignName,   kConstAssignName,
                                       kVAssignName,   kConstVAssignName};

// The root class's special methods and their procedures, the defaults.
const Method *g_specialMethods[kSpecialCount] = {};
veqMethodProc *g_defaults[kSpecialCount] = {};
bool g_defaultsTaken = false;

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
        layOutControl<DestructInfo>(
            c, reverse, controls->destructInfo, controls->destructMask, controls->destruct,
            [](DestructInfo &i, const ClassRecord *v) { i.pub.defaultDestruct = v->own[kDestruct]; });
        if (c->controls != nullptr) c->retiredControls.push_back(std::move(c->controls));
        c->controls = std::move(controls);
        return true;
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
        return false;
    }
}

// Does the part of the class whose info record the control record holds
// (the object's own class's record, when the caller has none): first, then
// the steps past that record and its mask bytes, then each direct-init class
// that the mask leaves to it, through that class's own procedure, then last.
template <class Info, class Ctrl, class First, class Next, class Last>
void doPart(VEQAny *self, Ctrl *ctrl, Ctrl Controls::*classCtrl, First first, Next next, Last last) {
    Ctrl local;
    if (ctrl == nullptr) {
        local = classOfObject(self)->controls.get()->*classCtrl;
        ctrl = &local;
    }
    const auto *info = reinterpret_cast<const Info *>(ctrl->info);
    const octet *mask = ctrl->mask;
    ctrl->info =
        reinterpret_cast<decltype(ctrl->info)>(reinterpret_cast<char *>(ctrl->info) + ctrl->infoSize);
    ctrl->mask += info->count;
    first(info);
    for (long i = 0; i < info->count; ++i)
        if (mask[i] & 1) next(ctrl, reinterpret_cast<const Info *>(ctrl->info)->cls);
    last(info);
}

// Copies the class's part from the source's part, when the source has one.
void copyPart(const ClassRecord *c, long offset, VEQAny *self, VEQAny *from) {
    // A class object's kernel record belongs to that class object alone.
    if (from == nullptr || c->dataSize <= 0 || c->serial == kClassSerial) return;
    const ClassRecord *source = classOfObject(from);
    if (!descendsFrom(source, c)) return;
    char *to = reinterpret_cast<char *>(self) + offset;
    const char *part = reinterpret_cast<const char *>(from) + source->table->entries[c->serial].dataOffset;
    if (to != part) std::memmove(to, part, static_cast<size_t>(c->dataSize));
}

static_assert(int{veqkCopyInitPlace} == int{kCopyInit} && int{veqkConstVAssignPlace} == int{kConstVAssign},
              "the root class's procedures name the special methods by the kernel's order");

} // namespace

veqMethodPtr specialOverride(const VEQ_CIB *cib, unsigned special) {
    // Its bit in constFlags, after four bits of other flags; one row per bit set.
    unsigned long flag = 0x10ul << special;
    if (special >= kSpecialCount || cib->specialOverrides == nullptr || (cib->constFlags & flag) == 0)
        return nullptr;
    unsigned long before = cib->constFlags & (flag - 1) & ~0xful;
    return cib->specialOverrides[__builtin_popcountl(before)].method;
}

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
        ClassRecord *root = recordBySerial(kObjectSerial);
        for (unsigned i = 0; i < kSpecialCount; ++i) {
            c->own[i] = g_defaults[i];
            long at = positionIn(c, g_specialMethods[i]);
            if (at >= 0) {
                __atomic_store_n(&c->procs[at], g_defaults[i], __ATOMIC_RELEASE);
                c->suppliers[static_cast<size_t>(at)] = root;
            }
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
    for (unsigned i = 0; i < kSpecialCount; ++i)
        if (veqMethodPtr procedure = specialOverride(cib, i))
            c->own[i] = procedure;
    // A block whose list is its parent array means the parents that
    // inheritVars selects: a class whose parents are all abstract has none.
    if (cib->directInitClasses != nullptr && cib->directInitClasses != cib->parents) {
        c->directInit.clear();
        for (long j = 0; j < cib->numDirectInitClasses; ++j) {
            veqClassRef *cell = cib->directInitClasses[j];
            ClassRecord *d = cell != nullptr && *cell != nullptr ? recordOf(*cell) : nullptr;
            if (d == c || (d != nullptr && !descendsFrom(c, d))) d = nullptr;
            c->directInit.push_back(d);
        }
    } else {
        directInitFromParents(c);
    }
    publishDirectInit(c);
    return buildControls(c);
}

bool copySpecials(ClassRecord *s, const ClassRecord *c) {
    std::copy(std::begin(c->own), std::end(c->own), std::begin(s->own));
    s->legacyInit = c->legacyInit;
    s->legacyUninit = c->legacyUninit;
    s->directInit = c->directInit;
    publishDirectInit(s);
    return buildControls(s);
}

void fillSpecialDetails(ClassRecord *c, const VEQ_CIB *cib, veq3ClassDetails *details) {
    details->initCtrl = c->controls->init;
    details->destructCtrl = c->controls->destruct;
    details->assignCtrl = c->controls->assign;
    if (details->resolvedInits == nullptr || cib->newInitializerSymbols == nullptr) return;
    for (long p = 0; p < cib->numNewInitializers; ++p) {
        veqId id = cib->newInitializerSymbols[p].id;
        long at = id != nullptr ? findMethod(c, *id) : -1;
        if (at < 0) VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
        details->resolvedInits[p] = at >= 0 ? __atomic_load_n(&c->procs[at], __ATOMIC_ACQUIRE) : nothing();
    }
}

} // namespace veqk

using namespace veqk;

extern "C" {

void veqkDefaultInit(VEQAny *self, veqInitCtrl *ctrl) {
    doPart<InitInfo>(
        self, ctrl, &Controls::init, [](const InitInfo *) {},
        [self](veqInitCtrl *c, const ClassRecord *next) {
            reinterpret_cast<InitProc>(next->own[kDefaultInit])(self, c);
        },
        [self](const InitInfo *info) {
            if (info->cls->legacyInit != nullptr) reinterpret_cast<LegacyProc>(info->cls->legacyInit)(self);
        });
}

void veqkCopyInit(int special, VEQAny *self, veqInitCtrl *ctrl, VEQAny *from) {
    doPart<InitInfo>(
        self, ctrl, &Controls::init, [](const InitInfo *) {},
        [=](veqInitCtrl *c, const ClassRecord *next) {
            reinterpret_cast<CopyProc>(next->own[special])(self, c, from);
        },
        [=](const InitInfo *info) { copyPart(info->cls, info->pub.dataOffset, self, from); });
}

void veqkDestruct(VEQAny *self, octet doFree, veqDestructCtrl *ctrl) {
    doPart<DestructInfo>(
        self, ctrl, &Controls::destruct,
        [self](const DestructInfo *info) {
            if (info->cls->legacyUninit != nullptr)
                reinterpret_cast<LegacyProc>(info->cls->legacyUninit)(self);
            // The root class of class objects ends a class object's own part.
            if (info->cls->serial == kClassSerial) {
                ClassRecord *r = recordOf(self);
                if (r != nullptr && r->classUninit != nullptr)
                    reinterpret_cast<LegacyProc>(r->classUninit)(self);
                // A class object about to go leaves the class manager.
                if (r != nullptr)
                    dropClass(r);
            }
        },
        [self](veqDestructCtrl *c, const ClassRecord *next) {
            reinterpret_cast<DestructProc>(next->own[kDestruct])(self, 0, c);
        },
        [](const DestructInfo *) {});
    if (doFree) sendDeallocate(veqkClassOf(self), self);
}

VEQAny *veqkAssign(int special, VEQAny *self, veqAssignCtrl *ctrl, VEQAny *from) {
    doPart<AssignInfo>(
        self, ctrl, &Controls::assign, [](const AssignInfo *) {},
        [=](veqAssignCtrl *c, const ClassRecord *next) {
            reinterpret_cast<AssignProc>(next->own[special])(self, c, from);
        },
        [=](const AssignInfo *info) { copyPart(info->cls, info->pub.dataOffset, self, from); });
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
