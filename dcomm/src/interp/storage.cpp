// Per-call storage: every block and object a run makes or is handed is
// recorded in the group that the parameter's ownership mode selects; at
// the end of a run one group is released, two become nodes of the call's
// storage lists and two node chains are offered to the memory managers.
// After a failure everything the run allocated (and every object and
// TypeCode it made from what it read) is freed, and nothing is handed on.
#include "interp.h"

#include "guards.h"
#include "veqcls.xh"
#include "veqd.h"
#include "veqdcomm.h"
#include "vequclas.h"
#include "veqdcore.xh"
#include "veqdmrsh.xh"
#include "veqdobj.xh"

#include <csetjmp>
#include <cstring>
#include <initializer_list>

namespace {

using namespace interp;

constexpr uint32_t kGrowth = 50;
constexpr long kMsgClassNotFound = 530;

// Grows list, keeping its positions; false with the error in the run's
// Environment.
bool tryGrow(InterpState *st, StorList *list) {
    // The positions are kept as offsets because storListGrow may move the array: with mark 2 and
    // cur 7 before the grow, mark and cur point at entries 2 and 7 of the new array afterwards,
    // and limit is set again from the new capacity. A list with no array starts from offset 0.
    size_t mark = list->array != nullptr ? static_cast<size_t>(list->mark - list->array) : 0;
    size_t cur = list->array != nullptr ? static_cast<size_t>(list->cur - list->array) : 0;
    if (storListGrow(list, kGrowth, st->ev, st->pool) != 0)
        return false;
    list->mark = list->array + mark;
    list->cur = list->array + cur;
    list->limit = list->array + list->capacity;
    return true;
}

// A list with no array counts as full, so the first append to it is what makes its array.
bool full(const StorList &list) { return list.array == nullptr || list.cur == list.limit; }

// Does not return on failure: it unwinds to guarded with the Environment's major code as the run's
// result.
void grow(InterpState *st, StorList *list) {
    if (!tryGrow(st, list))
        fail(st, static_cast<long>(st->ev->_major));
}

// Either stores the entry or unwinds; a full list is grown first, so the store never runs past
// limit.
void append(InterpState *st, StorList *list, void *entry) {
    if (full(*list))
        grow(st, list);
    *list->cur++ = entry;
}

// Room for n more entries, so that a record of several entries is made
// whole or not at all.
void reserve(InterpState *st, StorList *list, size_t n) {
    // One grow adds kGrowth entries, so the loop normally runs once at most; with two free slots
    // and n of 3 it grows once, and a list with no array is always grown.
    while (list->array == nullptr || static_cast<size_t>(list->limit - list->cur) < n)
        grow(st, list);
}

// Counts from mark, not from the array's start, so entries below the mark are not part of the
// group.
bool empty(const StorList &list) {
    return list.array == nullptr || list.cur == list.mark;
}

// Forgets what was recorded without releasing it and keeps the arrays, so the group can be
// refilled without growing again.
void clear(StorGroup *group) {
    for (StorList *list : {&group->blocks, &group->items, &group->kinds})
        if (list->array != nullptr)
            list->cur = list->mark;
}

void releaseArray(StorList *list, StorFreeChain *pool) {
    // Most lists of a run are never grown, and a list without an array has
    // set nothing else: releasing and clearing each would be most of the
    // cost of finishing a small call.
    if (list->array == nullptr)
        return;
    // Resetting every field leaves array null, which full, empty and a second releaseArray all
    // read as a list never used.
    storListRelease(list, pool);
    *list = StorList{};
}

// Named one by one: every run ends here, and a loop over a list of the
// members builds that list each time.
void releaseArrays(StorGroup *group, StorFreeChain *pool) {
    releaseArray(&group->blocks, pool);
    releaseArray(&group->items, pool);
    releaseArray(&group->kinds, pool);
}

// A copy of the node's lists: releasing through it does not null the node's own fields, so each
// caller frees or forgets the node right after.
StorGroup groupOf(LLStorageNode *node) {
    return {node->blocks, node->items, node->kinds};
}

// Frees a chain's bookkeeping: the nodes and their arrays, not what they
// record.
void dropChain(LLStorageNode *chain, StorFreeChain *pool) {
    while (chain != nullptr) {
        LLStorageNode *next = chain->next;
        StorGroup group = groupOf(chain);
        releaseArrays(&group, pool);
        VEQFree(chain);
        chain = next;
    }
}

void offer(InterpState *st, LLStorageNode *&chain, VEQObject *manager) {
    if (chain == nullptr)
        return;
    // A failure inside accept_storage goes to this Environment and is discarded; it only means the
    // chain was not taken.
    Environment own{};
    // Only an object of the memory manager class can take the chain; when it declines or is of
    // another class, dropChain frees only the nodes and their arrays, not the blocks and objects
    // they record.
    bool taken = manager != nullptr && _veqdMemoryMgr != nullptr && manager->veqIsA(_veqdMemoryMgr) &&
                 static_cast<veqdMemoryMgr *>(manager)->accept_storage(&own, chain);
    veqExceptionFree(&own);
    if (!taken)
        dropChain(chain, st->pool);
    // Cleared either way, so a chain is offered at most once.
    chain = nullptr;
}

void recordTo(InterpState *st, StorGroup *group, void *value, uintptr_t kind) {
    // Both lists are reserved before either is changed, so a failed grow unwinds with items and
    // kinds as they were and each kind stays beside its value.
    reserve(st, &group->items, 1);
    reserve(st, &group->kinds, 1);
    append(st, &group->items, value);
    append(st, &group->kinds, reinterpret_cast<void *>(kind));
}

// A record of three entries, value, function and context, whose kinds are VEQD_ITEM_STATIC_FOREIGN
// and then two VEQD_ITEM_CONTINUED; releaseItem reads the function and context from the two
// entries after the value.
void staticForeignTo(InterpState *st, StorGroup *group, void *value, void *function, void *context) {
    reserve(st, &group->items, 3);
    reserve(st, &group->kinds, 3);
    void *entries[] = {value, function, context};
    for (int i = 0; i < 3; ++i) {
        append(st, &group->items, entries[i]);
        append(st, &group->kinds, reinterpret_cast<void *>(i == 0 ? VEQD_ITEM_STATIC_FOREIGN : VEQD_ITEM_CONTINUED));
    }
}

// The copy is a block of the run, so a failed run frees it with the rest; "ab" takes 3 bytes, the
// zero included. A null text stays null.
char *copyText(InterpState *st, const char *text) {
    if (text == nullptr)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    return static_cast<char *>(std::memcpy(allocate(st, size), text, size));
}

// A record of five entries: value, copied class name, major and minor carried as pointers, and
// copied context. The copies are made before the reserve, so they are among the run's allocations
// even when the record is never made.
void dynamicForeignTo(InterpState *st, StorGroup *group, void *value, const char *className, long major,
                      long minor, const char *context) {
    char *name = copyText(st, className);
    char *ctx = copyText(st, context);
    reserve(st, &group->items, 5);
    reserve(st, &group->kinds, 5);
    void *entries[] = {value, name, reinterpret_cast<void *>(major), reinterpret_cast<void *>(minor), ctx};
    for (int i = 0; i < 5; ++i) {
        append(st, &group->items, entries[i]);
        append(st, &group->kinds, reinterpret_cast<void *>(i == 0 ? VEQD_ITEM_DYNAMIC_FOREIGN : VEQD_ITEM_CONTINUED));
    }
}

// Releases one item; false when a foreign marshaler raised into ev. at
// advances past the item's continuation entries.
bool releaseItem(void **items, void **kinds, size_t &at, size_t count, Environment *ev) {
    // Frees value by its recorded kind; VEQD_ITEM_CONTINUED entries and unknown kinds fall to the
    // default and are skipped.
    void *value = items[at];
    auto kind = reinterpret_cast<uintptr_t>(kinds[at]);
    switch (kind) {
    case VEQD_ITEM_OBJECT: {
        auto *obj = static_cast<VEQObject *>(value);
        if (obj == nullptr)
            break;
        // A client proxy is released through its own release call with the caller's Environment;
        // any other object is freed directly.
        if (_VEQDClientProxy != nullptr && obj->veqIsA(_VEQDClientProxy))
            static_cast<VEQDObject *>(obj)->release(ev);
        else
            obj->veqFree();
        break;
    }
    case VEQD_ITEM_COPY:
        if (value != nullptr)
            static_cast<VEQObject *>(value)->veqFree();
        break;
    case VEQD_ITEM_TYPECODE:
        tcFree(static_cast<TypeCode>(value), ev);
        break;
    case VEQD_ITEM_STATIC_FOREIGN: {
        // A foreign record cut short by count is left alone and reported as released: with count 2
        // and the record at 0, 0 + 2 >= 2.
        if (at + 2 >= count)
            return true;
        auto *function = reinterpret_cast<veqcsr_Static_foreign_marshaler *>(items[at + 1]);
        void *context = items[at + 2];
        // Moving at onto the last continuation entry lets the caller's ++at land on the next
        // record.
        at += 2;
        // Asked with INTERP_FREE to free the value; an exception it raises in ev ends the release
        // of the group.
        function(context, value, 0, INTERP_FREE, nullptr, ev);
        return ev->_major == NO_EXCEPTION;
    }
    case VEQD_ITEM_DYNAMIC_FOREIGN: {
        if (at + 4 >= count)
            return true;
        auto *className = static_cast<char *>(items[at + 1]);
        auto major = reinterpret_cast<long>(items[at + 2]);
        auto minor = reinterpret_cast<long>(items[at + 3]);
        auto *context = static_cast<char *>(items[at + 4]);
        at += 4;
        // The marshaler class is looked up by name and version at release time and a new instance
        // made for this one call, then freed.
        VEQObject *marshaler = veqdForeignMarshaler(ev, className, major, minor);
        // veqdForeignMarshaler has already put its error into ev.
        if (marshaler == nullptr)
            return false;
        static_cast<VEQDForeignMarshaler *>(marshaler)->marshal(ev, context, value, 0, INTERP_FREE, nullptr);
        marshaler->veqFree();
        if (ev->_major != NO_EXCEPTION)
            return false;
        // The name and context copies are freed only after the value was freed without error.
        VEQFree(className);
        VEQFree(context);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

namespace interp {

void fail(InterpState *st, long code) {
    // The code is kept in 32 bits for guarded to return; control goes back to the setjmp in
    // guarded and never returns here.
    st->unwind.minor = static_cast<int32_t>(code);
    longjmp(st->unwind.point, 1);
}

void raise(InterpState *st, const char *name, unsigned long minor, long msg, TypeCode insertType,
           const void *insert) {
    // The insert is passed only when there is both a message and an insert type.
    if (msg != 0 && insertType != nullptr)
        veqdError(st->ev, name, minor, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0, msg, 0, insertType, insert, 0);
    else
        veqdError(st->ev, name, minor, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0, msg, 0, 0);
    // NO_MEMORY unwinds with kNoMemory, which guarded treats apart from other codes; every other
    // name unwinds with 1.
    fail(st, std::strcmp(name, "NO_MEMORY") == 0 ? kNoMemory : 1);
}

void checkEv(InterpState *st) {
    // Turns an exception left in the run's Environment by a call that does not unwind into an
    // unwind.
    if (st->ev->_major != NO_EXCEPTION)
        fail(st, 1);
}

void askStream(InterpState *st) {
    // Only a demarshalling run asks for the bytes-left check; a marshalling run leaves bytesLeft
    // as it was.
    bool reading = st->function == INTERP_DEMARSHAL;
    if (reading)
        st->bytesLeft = dcomm::bytesLeftCheck(st->directFor);
    st->direct = dcomm::directEncapsulation(st->directFor, reading);
    st->streamAsked = true;
}

void needBytes(InterpState *st, unsigned long count) {
    // Without a check nothing is tested; a check that reports fewer than count bytes ends the run
    // with code 1.
    BytesLeftCheck holds = bytesLeftOf(st);
    if (holds != nullptr && !holds(st->stream, st->ev, count))
        fail(st, 1);
}

void stackShort(InterpState *st) {
    raise(st, "StExcep_MARSHAL", kBadData);
}

void *allocateUnfilled(InterpState *st, size_t size) {
    // The slot is reserved before the block exists, so once VEQMalloc succeeds the block is always
    // noted and a failed run frees it; a grow failure unwinds before anything is allocated.
    reserve(st, &st->allocations, 1);
    void *block = VEQMalloc(size != 0 ? size : 1);
    if (block == nullptr) {
        // The NO_MEMORY error is in the Environment before the unwind, so guarded adds no MARSHAL
        // error of its own.
        csrServices.error(st->ev, "NO_MEMORY", kNoMemory, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0,
                          0);
        fail(st, kNoMemory);
    }
    append(st, &st->allocations, block);
    return block;
}

void *allocate(InterpState *st, size_t size) {
    // Zeroes as many bytes as were asked for, 1 for a request of 0.
    void *block = allocateUnfilled(st, size);
    std::memset(block, 0, size != 0 ? size : 1);
    return block;
}

void noteAllocation(InterpState *st, void *block) {
    reserve(st, &st->allocations, 1);
    append(st, &st->allocations, block);
}

void noteReceivedTypeCode(InterpState *st, TypeCode tc) {
    // The TypeCode is the run's until it is noted: freed here when there is
    // no room to note it.
    if (full(st->receivedTcs) && !tryGrow(st, &st->receivedTcs)) {
        // tcFree gets no Environment, and the unwind carries the major code that the failed grow
        // left in the run's Environment.
        tcFree(tc, nullptr);
        fail(st, static_cast<long>(st->ev->_major));
    }
    *st->receivedTcs.cur++ = tc;
}

void noteMadeObject(InterpState *st, VEQObject *obj, uintptr_t kind) {
    // A null object is not noted and nothing is released.
    if (obj == nullptr)
        return;
    StorGroup *made = &st->made;
    // Either list may be the one without room; the object is then released as its kind says, any
    // error from that discarded, before the run unwinds.
    if ((full(made->items) && !tryGrow(st, &made->items)) || (full(made->kinds) && !tryGrow(st, &made->kinds))) {
        void *items[] = {obj};
        void *kinds[] = {reinterpret_cast<void *>(kind)};
        size_t at = 0;
        Environment own{};
        releaseItem(items, kinds, at, 1, &own);
        veqExceptionFree(&own);
        fail(st, static_cast<long>(st->ev->_major));
    }
    *made->items.cur++ = obj;
    *made->kinds.cur++ = reinterpret_cast<void *>(kind);
}

void noteCompiled(InterpState *st, CsrCompiled *compiled) {
    // Grown here rather than with tryGrow: after a grow the mark is set back to the array's start,
    // and only cur keeps its offset.
    if (st->compiled.array == nullptr || st->compiled.cur == st->compiled.limit) {
        size_t cur = st->compiled.array != nullptr ? static_cast<size_t>(st->compiled.cur - st->compiled.array) : 0;
        if (storListGrow(&st->compiled, kGrowth, st->ev, st->pool) != 0) {
            // The descriptor is the run's until noted, so it is freed when there is no room for
            // it.
            csrFreeCompiled(compiled);
            fail(st, static_cast<long>(st->ev->_major));
        }
        st->compiled.mark = st->compiled.array;
        st->compiled.cur = st->compiled.array + cur;
        st->compiled.limit = st->compiled.array + st->compiled.capacity;
    }
    *st->compiled.cur++ = compiled;
}

// Descriptors are compiled and freed in nested order.
void releaseCompiled(InterpState *st, CsrCompiled *compiled) {
    // Taking the top entry off keeps failed from freeing this descriptor again.
    if (st->compiled.array != nullptr && st->compiled.cur > st->compiled.mark && st->compiled.cur[-1] == compiled)
        --st->compiled.cur;
    csrFreeCompiled(compiled);
}

void beginMode(InterpState *st, int mode) {
    clear(&st->current);
    switch (mode) {
    // Modes 1 and 2 collect into current, which endMode turns into a node of chain1 or chain2; 3
    // is released at finish; 4 and 5 go to the groups for caller in and inout storage; any other
    // mode records nothing.
    case 1:
    case 2:
        st->targetGroup = &st->current;
        break;
    case 3:
        st->targetGroup = &st->endOfRun;
        break;
    case 4:
        st->targetGroup = &st->callerIn;
        break;
    case 5:
        st->targetGroup = &st->callerInout;
        break;
    default:
        st->targetGroup = nullptr;
        break;
    }
}

void endMode(InterpState *st, int mode, uintptr_t key) {
    // A group with nothing in it makes no node; modes 3 to 5 recorded into their own groups and
    // need no step here.
    if (mode == 1)
        st->chain1 = makeNode(st, &st->current, key, st->chain1);
    else if (mode == 2)
        st->chain2 = makeNode(st, &st->current, key, st->chain2);
    st->targetGroup = &st->current;
    // An exception raised while the parameter was handled unwinds here, after its storage is
    // already in a chain.
    checkEv(st);
}

void recordBlock(InterpState *st, void *block) {
    if (st->targetGroup != nullptr && block != nullptr)
        append(st, &st->targetGroup->blocks, block);
}

void recordItem(InterpState *st, void *value, uintptr_t kind) {
    if (st->targetGroup != nullptr && value != nullptr)
        recordTo(st, st->targetGroup, value, kind);
}

void recordStaticForeign(InterpState *st, void *value, void *function, void *context) {
    // Unlike recordItem, a null value is still recorded.
    if (st->targetGroup != nullptr)
        staticForeignTo(st, st->targetGroup, value, function, context);
}

void recordDynamicForeign(InterpState *st, void *value, const char *className, long major, long minor,
                          const char *context) {
    if (st->targetGroup != nullptr)
        dynamicForeignTo(st, st->targetGroup, value, className, major, minor, context);
}

namespace {

void giveBackLoan(void *loan, void *, int32_t, int32_t, void *, Environment *) {
    // Has the shape of a static foreign marshaler so releaseItem can call it with the loan as
    // context; the value and other arguments are not read.
    auto *lent = static_cast<dcomm::OctetLoan *>(loan);
    lent->giveBack(lent);
}

} // namespace

// The loan is recorded twice, both records made before it is taken: with
// the parameter's storage, given back when that is released, and with
// what a failed run releases.
const octet *borrowOctets(InterpState *st, unsigned long count) {
    // No group to record the loan with means no loan is taken.
    if (st->targetGroup == nullptr)
        return nullptr;
    // Room for the three entries is made in both groups first, so once the loan exists neither
    // record can unwind and leave it unrecorded.
    for (StorGroup *group : {st->targetGroup, &st->made}) {
        reserve(st, &group->items, 3);
        reserve(st, &group->kinds, 3);
    }
    dcomm::OctetLoan *loan = nullptr;
    const octet *octets = dcomm::borrowOctets(st->stream, st->ev, count, &loan);
    checkEv(st);
    // Without bytes there is no loan and no record; the reserved room stays unused.
    if (octets == nullptr)
        return nullptr;
    auto *giveBack = reinterpret_cast<void *>(giveBackLoan);
    staticForeignTo(st, st->targetGroup, loan, giveBack, loan);
    staticForeignTo(st, &st->made, loan, giveBack, loan);
    return octets;
}

void freeLater(InterpState *st, void *block) {
    // Released with the endOfRun group when the run finishes.
    if (block != nullptr)
        append(st, &st->endOfRun.blocks, block);
}

void freeLaterItem(InterpState *st, void *value, uintptr_t kind) {
    if (value != nullptr)
        recordTo(st, &st->endOfRun, value, kind);
}

void freeLaterStaticForeign(InterpState *st, void *value, void *function, void *context) {
    staticForeignTo(st, &st->endOfRun, value, function, context);
}

void freeLaterDynamicForeign(InterpState *st, void *value, const char *className, long major, long minor,
                             const char *context) {
    dynamicForeignTo(st, &st->endOfRun, value, className, major, minor, context);
}

bool releaseGroup(StorGroup *group, Environment *ev) {
    // count is the smaller of the two lengths, so an item without a kind is never released: with 5
    // items and 3 kinds only the first 3 entries are read.
    if (!empty(group->items)) {
        size_t count = static_cast<size_t>(group->items.cur - group->items.mark);
        size_t kinds = group->kinds.array != nullptr ? static_cast<size_t>(group->kinds.cur - group->kinds.mark) : 0;
        if (kinds < count)
            count = kinds;
        for (size_t at = 0; at < count; ++at)
            if (!releaseItem(group->items.mark, group->kinds.mark, at, count, ev))
                return false;
    }
    if (!empty(group->blocks))
        for (void **block = group->blocks.mark; block < group->blocks.cur; ++block)
            VEQFree(*block);
    clear(group);
    return true;
}

LLStorageNode *makeNode(InterpState *st, StorGroup *group, uintptr_t key, LLStorageNode *chain) {
    if (empty(group->blocks) && empty(group->items))
        return chain;
    // The node is a block of the run: a failed run frees it with the other allocations.
    auto *node = static_cast<LLStorageNode *>(allocate(st, sizeof(LLStorageNode)));
    // The node takes the group's three lists as they are and the group is then reset to none, so
    // the two never share an array.
    node->key = key;
    node->blocks = group->blocks;
    node->items = group->items;
    node->kinds = group->kinds;
    // Pushed in front: the chain holds the latest parameter first.
    node->next = chain;
    *group = StorGroup{};
    return node;
}

void finish(InterpState *st) {
    // Failures while releasing endOfRun go to this Environment and are discarded, so finishing
    // never raises.
    Environment own{};
    releaseGroup(&st->endOfRun, &own);
    veqExceptionFree(&own);
    // chain1 is offered to the call's target object and chain2 to the memory manager.
    offer(st, st->chain1, st->target);
    offer(st, st->chain2, st->memoryManager);
    // The run's blocks now belong to their owners.
    releaseArray(&st->allocations, st->pool);
    releaseArray(&st->receivedTcs, st->pool);
    // Frees the remaining list arrays and the type stack; allocations and receivedTcs were nulled
    // above, so releaseLists skips them.
    releaseLists(st);
}

long guarded(InterpState *st, void (*work)(InterpState *st, void *arg), void *arg) {
    // setjmp returns nonzero when fail longjmps back here; work runs on the first return.
    if (setjmp(st->unwind.point) != 0) {
        // The compiler's measure of a descriptor ends the run unreported
        // when a value would not fit the host: a received bound too large.
        if (st->ev->_major == NO_EXCEPTION && st->unwind.minor != kNoMemory) {
            veqdError(st->ev, "StExcep_MARSHAL", kBadData, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0, 0, 0, 0);
            // With the error now reported the result is 1, like other failures.
            st->unwind.minor = 1;
        }
        failed(st);
        return st->unwind.minor;
    }
    st->active = true;
    work(st, arg);
    // 0 when work returned without unwinding; guarded does not call finish.
    return 0;
}

void failed(InterpState *st) {
    if (st->compiled.array != nullptr)
        for (void **compiled = st->compiled.mark; compiled < st->compiled.cur; ++compiled)
            csrFreeCompiled(static_cast<CsrCompiled *>(*compiled));
    st->compiled.cur = st->compiled.mark;
    Environment own{};
    // Objects and loans recorded in made are released, errors discarded.
    releaseGroup(&st->made, &own);
    veqExceptionFree(&own);
    if (st->receivedTcs.array != nullptr)
        for (void **tc = st->receivedTcs.mark; tc < st->receivedTcs.cur; ++tc)
            tcFree(static_cast<TypeCode>(*tc), nullptr);
    // The nodes are blocks of the run: their arrays go first.
    for (LLStorageNode *chain : {st->chain1, st->chain2, st->pending})
        for (LLStorageNode *node = chain; node != nullptr; node = node->next) {
            // Only each node's arrays: the node blocks themselves are among the allocations freed
            // below.
            StorGroup group = groupOf(node);
            releaseArrays(&group, st->pool);
        }
    st->chain1 = st->chain2 = st->pending = nullptr;
    // Every block noted for the run is freed, the nodes included.
    if (st->allocations.array != nullptr)
        for (void **block = st->allocations.mark; block < st->allocations.cur; ++block)
            VEQFree(*block);
    releaseArray(&st->allocations, st->pool);
    releaseArray(&st->receivedTcs, st->pool);
    releaseLists(st);
    // A set 0x10 bit in the debug flag prints the direction and function of each failed run.
    if (veqdCommDebugFlag & 0x10)
        veqPrintf("Fail Marshalling (dir=%s,fcn=%s)\n", st->direction == INTERP_REPLY ? "Reply" : "Call",
                  st->function == INTERP_DEMARSHAL ? "Demarshal" : "Marshal");
}

void releaseLists(InterpState *st) {
    // Frees only arrays: what the groups still record is not released here.
    releaseArrays(&st->endOfRun, st->pool);
    releaseArrays(&st->callerInout, st->pool);
    releaseArrays(&st->callerIn, st->pool);
    releaseArrays(&st->current, st->pool);
    releaseArrays(&st->made, st->pool);
    releaseArray(&st->allocations, st->pool);
    releaseArray(&st->receivedTcs, st->pool);
    releaseArray(&st->compiled, st->pool);
    tdcStackRelease(&st->typeStack);
    // With no target group, later record calls record nothing.
    st->targetGroup = nullptr;
}

} // namespace interp

extern "C" {

unsigned char veqdFlushNodes(LLStorageList *head, Environment *ev, uintptr_t key, unsigned char release,
                             StorFreeChain *pool) {
    // Key 0 flushes every node of the list; any other key flushes the first node with that key
    // only.
    bool removed = false;
    bool releasing = release != 0;
    // link points at the pointer that leads to the current node, so a node is unlinked by
    // rewriting it, the head included.
    LLStorageNode **link = head;
    while (*link != nullptr) {
        LLStorageNode *node = *link;
        if (key != 0 && node->key != key) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        StorGroup group = groupOf(node);
        // Later nodes are still unlinked and their arrays and nodes freed, but what they record is
        // no longer released.
        if (releasing && !releaseGroup(&group, ev))
            releasing = false; // a foreign marshaler raised: the rest stays with its owner
        releaseArrays(&group, pool);
        VEQFree(node);
        removed = true;
        if (key != 0)
            break;
    }
    return removed ? 1 : 0;
}

void veqd_Flush_LLStorageList(LLStorageNode *head, Environment *ev, StorFreeChain *pool) {
    // A local head, so the caller's pointer is left unchanged while every node is flushed and
    // released.
    LLStorageList chain = head;
    veqdFlushNodes(&chain, ev, 0, 1, pool);
}

boolean veqd_Flush_LLStorageNode(LLStorageList *head, Environment *ev, uintptr_t key, StorFreeChain *pool) {
    // Flushes and releases the first node with key; key 0 flushes them all.
    return veqdFlushNodes(head, ev, key, 1, pool);
}

VEQObject *veqdForeignMarshaler(Environment *ev, const char *className, long major, long minor) {
    VEQClass *cls = vequClassNamed(className, major, minor);
    if (cls == nullptr) {
        // A null name is reported as empty text.
        const char *name = className != nullptr ? className : "";
        veqdError(ev, "MARSHAL", kClassNotFound, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0, kMsgClassNotFound, 0,
                  TC_string, &name, 0);
        return nullptr;
    }
    // The class must descend from the foreign marshaler class; that class not being loaded is
    // refused too.
    if (_VEQDForeignMarshaler == nullptr || !cls->veqDescendedFrom(_VEQDForeignMarshaler)) {
        veqdError(ev, "MARSHAL", kNotForeign, VEQD_COMPLETED_NO, "interp", __LINE__, 0, 0, 0);
        return nullptr;
    }
    // A new instance that the caller frees.
    return cls->veqNew();
}

} // extern "C"
