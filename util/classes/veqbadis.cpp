// VEQMBeforeAfterDispatcher, the metaclass of before/after metaclasses:
// when one becomes ready it walks its before/after ancestors and lays out
// the procedures its classes' calls run, before procedures in parent order
// and after procedures in the reverse, so a metaclass's first parent wraps
// the others. An ancestor reached twice in one walk counts once.
#define VEQ_SourceUnit "veqbadis"
#define VEQMBeforeAfterDispatcher_Class_Source
#include "veqbadis.xih"

#include "veqbacls.xh"

#include "baseqs.h"
#include "metacoop.h"
#include "metaerr.h"

#include <cstdint>
#include <cstring>

namespace vequm {
namespace {

using Methods = VEQMBeforeAfterDispatcher_veqmMethods;

// Each walk has a number of its own; a metaclass that carries the current
// number has been visited. Walks run while metaclasses become ready,
// inside the kernel's critical section.
uint32_t gBeforeWalk = 0;
// Separate counters per side, so a before walk never marks a metaclass as seen for an after walk.
// Each is bumped before use, so walks are numbered from 1 and a mark of 0 matches none of them.
uint32_t gAfterWalk = 0;

// Short names that veqOverrideSMethod compares against, and the text of the ids that
// veqmSetBAMethodSeq builds.
const char *const kBeforeName = "veqmBeforeMethod";
const char *const kAfterName = "veqmAfterMethod";

// True when mark already carries walk; otherwise stamps it and answers false. A metaclass
// therefore does its work on the first call of a walk and returns at once on any later call. Only
// the low 32 bits of the mark are compared.
bool visited(unsigned long *mark, uint32_t walk) {
    if (static_cast<uint32_t>(*mark) == walk)
        return true;
    *mark = walk;
    return false;
}

// A metaclass for which this holds counts as one entry on each side and ends the walk there: its
// parents are not visited.
bool definesEither(VEQClass *metaclass) {
    return metaclass->veqDefinesMethod(VEQMBeforeAfterClassData.veqmBeforeMethod) ||
           metaclass->veqDefinesMethod(VEQMBeforeAfterClassData.veqmAfterMethod);
}

bool isBeforeAfter(VEQClass *cls) {
    return cls != nullptr && cls->veqDescendedFrom(_VEQMBeforeAfter);
}

// Calls visit on each parent that descends from VEQMBeforeAfter: first to
// last for the before side, last to first for the after side.
template <class Visit>
void forBeforeAfterParents(VEQClass *metaclass, boolean before, Visit visit) {
    veqClasses parents = metaclass->veqGetParents();
    for (unsigned long n = 0; n < parents._length; ++n) {
        // For parents A, B, C the before side visits A, B, C and the after side visits C, B, A.
        VEQClass *parent = parents._buffer[before ? n : parents._length - 1 - n];
        if (isBeforeAfter(parent))
            visit(static_cast<VEQMBeforeAfterDispatcher *>(parent));
    }
    if (parents._buffer != nullptr)
        VEQFree(parents._buffer);
}

// Appends to a sequence, growing it when it is full (a dispatcher's count
// need not match what it appends).
void append(Methods *methods, veqMethodPtr procedure) {
    // Grows 0 → 4 → 8 → 16. If the larger block cannot be had, the procedure is dropped and the
    // sequence keeps its old buffer and length.
    if (methods->_length >= methods->_maximum) {
        unsigned long maximum = methods->_maximum < 4 ? 4 : 2 * methods->_maximum;
        auto *grown =
            static_cast<veqMethodPtr *>(VEQRealloc(methods->_buffer, maximum * sizeof(veqMethodPtr)));
        if (grown == nullptr)
            return;
        methods->_buffer = grown;
        methods->_maximum = maximum;
    }
    methods->_buffer[methods->_length++] = procedure;
}

void release(Methods *methods) {
    if (methods->_buffer != nullptr)
        VEQFree(methods->_buffer);
    *methods = {0, 0, nullptr};
}

// The metaclass's own procedure, the sequence of one entry.
void setOwn(Methods *methods, veqMethodPtr procedure) {
    // If the one-entry block cannot be had, the buffer stays null and veqClassReady lays this side
    // out by walking the ancestors instead.
    release(methods);
    methods->_buffer = static_cast<veqMethodPtr *>(VEQMalloc(sizeof(veqMethodPtr)));
    if (methods->_buffer == nullptr)
        return;
    methods->_buffer[0] = procedure;
    methods->_maximum = methods->_length = 1;
}

// Two walks over the same ancestors: one counts the entries, the other fills a block of that size.
// With a count of 0 no block is allocated, and append grows one as needed.
void layOut(VEQMBeforeAfterDispatcher *metaclass, boolean before, Methods *methods) {
    uint32_t &walk = before ? gBeforeWalk : gAfterWalk;
    ++walk;
    long count = metaclass->veqmBAMethodCount(before);
    *methods = {0, 0, nullptr};
    if (count > 0) {
        methods->_buffer = static_cast<veqMethodPtr *>(VEQMalloc(static_cast<size_t>(count) * sizeof(veqMethodPtr)));
        if (methods->_buffer != nullptr)
            methods->_maximum = static_cast<unsigned long>(count);
    }
    // A fresh number for the fill walk. Under the count walk's number, every metaclass it reached
    // would read as visited and nothing would be appended.
    ++walk;
    metaclass->veqmSetBAMethodSeq(before, methods);
}

} // namespace

// Views of the metaclass's two sequences that point at its own buffers, not copies. A metaclass
// without this class's instance data gives two empty ones.
void sequencesOf(VEQClass *metaclass, BAMethods *before, BAMethods *after) {
    auto *data = static_cast<VEQMBeforeAfterDispatcherData *>(
        veqDataResolve(metaclass, VEQMBeforeAfterDispatcherCClassData.instanceDataToken));
    if (data == nullptr) {
        *before = *after = {nullptr, 0};
        return;
    }
    *before = {data->veqmBeforeMethods._buffer, data->veqmBeforeMethods._length};
    *after = {data->veqmAfterMethods._buffer, data->veqmAfterMethods._length};
}

} // namespace vequm

using namespace vequm;

VEQ_Scope void VEQLINK veqDefaultInit(VEQMBeforeAfterDispatcher *veqSelf, veqInitCtrl *ctrl)
{
    VEQMBeforeAfterDispatcherData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqDefaultInit");
    VEQMBeforeAfterDispatcher_BeginInitializer_veqDefaultInit;
    VEQMBeforeAfterDispatcher_Init_VEQMMetaRedispatched_veqDefaultInit(veqSelf, ctrl);
    veqThis->veqmBeforeMark = 0;
    veqThis->veqmAfterMark = 0;
    // Null buffers mark both sides as not yet laid out, so veqClassReady fills each side that
    // veqOverrideSMethod has not set.
    veqThis->veqmBeforeMethods = {0, 0, nullptr};
    veqThis->veqmAfterMethods = {0, 0, nullptr};
    veqThis->veqmBeforeDefined = FALSE;
    veqThis->veqmAfterDefined = FALSE;
}

VEQ_Scope void VEQLINK veqDestruct(VEQMBeforeAfterDispatcher *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    VEQMBeforeAfterDispatcherData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqDestruct");
    VEQMBeforeAfterDispatcher_BeginDestructor;
    release(&veqThis->veqmBeforeMethods);
    release(&veqThis->veqmAfterMethods);
    veqThis->veqmBeforeMark = veqThis->veqmAfterMark = 0;
    veqThis->veqmBeforeDefined = veqThis->veqmAfterDefined = FALSE;
    VEQMBeforeAfterDispatcher_EndDestructor;
}

VEQ_Scope void VEQLINK veqInitMIClass(VEQMBeforeAfterDispatcher *veqSelf, long inherit_vars, string className,
                                      veqClasses *parentClasses, long dataSize, long dataAlignment,
                                      long maxStaticMethods, long majorVersion, long minorVersion)
{
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqInitMIClass");
    VEQMBeforeAfterDispatcher_parent_VEQMMetaRedispatched_veqInitMIClass(
        veqSelf, inherit_vars, className, parentClasses, dataSize, dataAlignment, maxStaticMethods, majorVersion,
        minorVersion);
}

// A metaclass that overrides a before or after method has its own
// procedure as its sequence; its parents' are not called.
VEQ_Scope void VEQLINK veqOverrideSMethod(VEQMBeforeAfterDispatcher *veqSelf, veqId methodId, veqMethodPtr method)
{
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqOverrideSMethod");
    VEQMBeforeAfterDispatcher_parent_VEQMMetaRedispatched_veqOverrideSMethod(veqSelf, methodId, method);
    VEQMBeforeAfterDispatcherData *veqThis = VEQMBeforeAfterDispatcherGetData(veqSelf);
    const char *name = shortName(methodId);
    if (std::strcmp(name, kBeforeName) == 0) {
        veqThis->veqmBeforeDefined = TRUE;
        setOwn(&veqThis->veqmBeforeMethods, method);
    } else if (std::strcmp(name, kAfterName) == 0) {
        veqThis->veqmAfterDefined = TRUE;
        setOwn(&veqThis->veqmAfterMethods, method);
    }
}

VEQ_Scope long VEQLINK veqmBAMethodCount(VEQMBeforeAfterDispatcher *veqSelf, boolean before)
{
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqmBAMethodCount");
    VEQMBeforeAfterDispatcherData *veqThis = VEQMBeforeAfterDispatcherGetData(veqSelf);
    // Reached earlier in this walk, so it adds nothing: a shared ancestor counts once. Example: M
    // has parents A and B, neither defining, and their common parent P defines a before method. M
    // counts 1 through A, and B's call to P answers 0.
    if (visited(before ? &veqThis->veqmBeforeMark : &veqThis->veqmAfterMark, before ? gBeforeWalk : gAfterWalk))
        return 0;
    if (definesEither(veqSelf))
        return 1;
    long count = 0;
    forBeforeAfterParents(veqSelf, before,
                          [&](VEQMBeforeAfterDispatcher *parent) { count += parent->veqmBAMethodCount(before); });
    return count;
}

VEQ_Scope void VEQLINK veqmSetBAMethodSeq(VEQMBeforeAfterDispatcher *veqSelf, boolean before,
                                         VEQMBeforeAfterDispatcher_veqmMethods *methods)
{
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqmSetBAMethodSeq");
    VEQMBeforeAfterDispatcherData *veqThis = VEQMBeforeAfterDispatcherGetData(veqSelf);
    // The same visiting rule as the count, so the fill reaches the same metaclasses the count walk
    // counted.
    if (methods == nullptr ||
        visited(before ? &veqThis->veqmBeforeMark : &veqThis->veqmAfterMark, before ? gBeforeWalk : gAfterWalk))
        return;
    if (definesEither(veqSelf)) {
        // VEQMBeforeAfter's own procedures do nothing: a NULL entry.
        static char *beforeText = const_cast<char *>(kBeforeName);
        static char *afterText = const_cast<char *>(kAfterName);
        veqId id = before ? &beforeText : &afterText;
        veqMethodData md;
        std::memset(&md, 0, sizeof md);
        // Asks this metaclass for the side's method, so a side it does not define itself resolves
        // to the procedure it inherits.
        veqSelf->veqGetMethodData(id, &md);
        // Only the root's procedure gives a null entry; a procedure inherited from any other
        // ancestor is resolved.
        bool own = veqSelf->veqGetImplementingClass(id) != _VEQMBeforeAfter;
        append(methods, own ? veqClassResolve(veqSelf, md.mToken) : nullptr);
        return;
    }
    forBeforeAfterParents(veqSelf, before,
                          [&](VEQMBeforeAfterDispatcher *parent) { parent->veqmSetBAMethodSeq(before, methods); });
}

VEQ_Scope void VEQLINK veqClassReady(VEQMBeforeAfterDispatcher *veqSelf)
{
    VEQMBeforeAfterDispatcherMethodDebug("VEQMBeforeAfterDispatcher", "veqClassReady");
    VEQMBeforeAfterDispatcherData *veqThis = VEQMBeforeAfterDispatcherGetData(veqSelf);
    bool wellFormed = veqThis->veqmBeforeDefined == veqThis->veqmAfterDefined;
    if (!wellFormed) {
        // One of the two alone: the other comes from its one before/after
        // parent.
        int parents = 0;
        // Counts the before/after parents; the side passed only sets the order, which a count
        // ignores.
        forBeforeAfterParents(veqSelf, TRUE, [&](VEQMBeforeAfterDispatcher *) { ++parents; });
        wellFormed = parents == 1;
    }
    // An ill-formed metaclass is reported and skips its parent's veqClassReady, but its sequences
    // are still laid out below.
    if (wellFormed)
        VEQMBeforeAfterDispatcher_parent_VEQMMetaRedispatched_veqClassReady(veqSelf);
    else
        reportMetaError(VEQMBeforeAfterDispatcher_VEQMERROR_IllFormedBeforeAfterMetaclass, veqSelf->veqGetName(),
                        __LINE__);
    // VEQMBeforeAfter itself wraps nothing.
    bool root = std::strcmp(veqSelf->veqGetName(), "VEQMBeforeAfter") == 0;
    // Sides set by veqOverrideSMethod are kept. Example: a metaclass defining only a before method
    // keeps its one-entry before sequence. Its after side is laid out with a count of 1 and gets
    // one entry, the after procedure it inherits.
    if (veqThis->veqmBeforeMethods._buffer == nullptr && !root)
        layOut(veqSelf, TRUE, &veqThis->veqmBeforeMethods);
    if (veqThis->veqmAfterMethods._buffer == nullptr && !root)
        layOut(veqSelf, FALSE, &veqThis->veqmAfterMethods);
    // Holds because a metaclass defining either method adds one entry to each side and any other
    // metaclass adds none, whichever side is walked.
    veqTest(veqThis->veqmBeforeMethods._length == veqThis->veqmAfterMethods._length, 9, "veqbadis", __LINE__,
            "_beforeMethods._length == _afterMethods._length");
}
