// Calls by method data: veqApply runs a record's procedure on an argument
// list with the layout of the method its token names, veqDispatch finds the
// record of an object's class for a method id and applies it; and the
// queries that fill method data, name a class's procedures and the classes
// that supplied them. A redispatch stub met on the way is looked past to
// the procedure its class's sister holds, so nothing loops back into
// veqDispatch.
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

namespace veqk {
namespace {

constexpr const char *kUnit = "veqdispatch";

using ApplyStub = void(VEQLINK *)(VEQAny *, void *, veqMethodProc *, va_list);

// A method's kind in its data: the flags of its row that say nonstatic (2)
// and initializer (4); 0 is a static method.
constexpr long kKindFlags = 2 | 4;

// Where a result goes that the caller does not want, for the apply stubs
// that store it regardless: the root classes' results are at most a
// sequence.
struct alignas(16) Scratch {
    unsigned char bytes[64];
};

// The class whose table holds a procedure for m that is p, when that class
// has a sister: the stub's own class first, then holder and its ancestors,
// the nearest first.
const ClassRecord *classWithSister(const ClassRecord *owner, const ClassRecord *holder, const Method *m,
                                   veqMethodProc *p) {
    if (owner != nullptr && __atomic_load_n(&owner->sister, __ATOMIC_ACQUIRE) != nullptr)
        return owner;
    if (__atomic_load_n(&holder->sister, __ATOMIC_ACQUIRE) != nullptr && procedureIn(holder, m) == p)
        return holder;
    for (auto part = holder->parts.rbegin(); part != holder->parts.rend(); ++part) {
        const ClassRecord *a = part->owner;
        if (a != holder && __atomic_load_n(&a->sister, __ATOMIC_ACQUIRE) != nullptr && procedureIn(a, m) == p)
            return a;
    }
    return nullptr;
}

// The class the kernel made the stub for; NULL for the row's own stub or a
// procedure that is no stub.
const ClassRecord *stubOwner(const Method *m, veqMethodProc *p) {
    for (const RedispatchStub *s = m->redispatchStubs.load(std::memory_order_acquire); s != nullptr; s = s->next)
        if (s->procedure == p)
            return s->owner;
    return nullptr;
}

// Fills md for the method at a position of the class's method order.
void fillMethodData(const ClassRecord *c, size_t position, bool withDescriptor, veqMethodData *md) {
    const Method *m = c->methods[position];
    md->id = idOf(m);
    md->type = m->flags & kKindFlags;
    md->descriptor = withDescriptor ? descriptorIdOf(m) : nullptr;
    md->mToken = m->token;
    md->method = __atomic_load_n(&c->procs[position], __ATOMIC_ACQUIRE);
    md->shared = nullptr;
}

// Runs procedure as the method m on the list: through the row's apply stub
// when it has one (its row carries no plan then), else through the call
// layer.
bool applyMethod(Method *m, veqMethodProc *procedure, void *result, va_list list) {
    if ((m->flags & kPlanInline) == 0 && m->applyStub != nullptr) {
        Scratch scratch;
        va_list copy;
        va_copy(copy, list);
        va_list peek;
        va_copy(peek, list);
        VEQAny *self = va_arg(peek, VEQAny *);
        va_end(peek);
        reinterpret_cast<ApplyStub>(m->applyStub)(self, result != nullptr ? result : scratch.bytes, procedure,
                                                 copy);
        va_end(copy);
        return true;
    }
    return veqcall::apply(callLayoutOf(m), procedure, result, list);
}

// The method that id names in cls and the procedure cls holds for it, as
// cls's veqGetMethodDataWithoutDescriptor answers. When cls runs the
// kernel's own procedure for that, it is asked directly, with no method data
// filled in and taken apart again.
bool methodFor(VEQAny *cls, veqId id, Method **m, veqMethodProc **procedure) {
    auto asked = reinterpret_cast<const void *>(VEQClassClassData.veqGetMethodDataWithoutDescriptor);
    const ClassRecord *root = recordBySerial(kClassSerial);
    veqMethodProc *used = procedureOf(*reinterpret_cast<MethodTable **>(cls), asked);
    if (root != nullptr && used != nullptr && used == procedureOf(root->table, asked)) {
        ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
        long at = c != nullptr ? findMethodAgain(c, *id) : -1;
        if (at < 0)
            return false;
        *m = c->methods[static_cast<size_t>(at)];
        *procedure = __atomic_load_n(&c->procs[at], __ATOMIC_ACQUIRE);
        return true;
    }
    veqMethodData md{};
    if (!sendGetMethodDataWithoutDescriptor(cls, id, &md))
        return false;
    *m = methodOfToken(reinterpret_cast<const void *>(md.mToken));
    *procedure = md.method;
    return *m != nullptr;
}

} // namespace

bool isRedispatchStub(const Method *m, veqMethodProc *p) {
    if (m == nullptr || p == nullptr)
        return false;
    return p == m->redispatchStub || stubOwner(m, p) != nullptr;
}

veqMethodProc *pastStubs(const ClassRecord *holder, const Method *m, veqMethodProc *p) {
    // Each step moves to a sister, whose procedures are no stubs of their
    // own making; the bound only stops a chain that sisters set up by hand
    // could close.
    for (int step = 0; step < 8 && isRedispatchStub(m, p); ++step) {
        const ClassRecord *with = classWithSister(stubOwner(m, p), holder, m, p);
        if (with == nullptr)
            return p;
        holder = __atomic_load_n(&with->sister, __ATOMIC_ACQUIRE);
        veqMethodProc *next = procedureIn(holder, m);
        if (next == nullptr)
            return p;
        p = next;
    }
    return p;
}

const veqcall::Layout *callLayoutOf(Method *m) {
    const veqcall::Layout *layout = m->callLayout.load(std::memory_order_acquire);
    if (layout == nullptr) {
        veqcall::ResultShape shape = m->layout.shape();
        layout = veqcall::layoutOf(m->layout.info, &shape);
        m->callLayout.store(layout, std::memory_order_release);
    }
    return layout;
}

} // namespace veqk

using namespace veqk;

extern "C" {

boolean VEQLINK veqApply(veqObjectRef obj, void *result, struct veqMethodData *md, va_list list) {
    (void)obj; // the receiver travels as the list's first value
    if (md == nullptr || md->method == nullptr)
        return FALSE;
    Method *m = methodOfToken(reinterpret_cast<const void *>(md->mToken));
    return m != nullptr && applyMethod(m, md->method, result, list) ? TRUE : FALSE;
}

boolean veqkDispatch(VEQAny *self, veqToken *result, veqId id, va_list list) {
    if (self == nullptr || id == nullptr)
        return FALSE;
    Method *m = nullptr;
    veqMethodProc *procedure = nullptr;
    if (!methodFor(veqkClassOf(self), id, &m, &procedure))
        return FALSE;
    // The common case, a class's own procedure, asks whether it is a stub once.
    if (!isRedispatchStub(m, procedure))
        return applyMethod(m, procedure, result, list) ? TRUE : FALSE;
    procedure = pastStubs(classOfObject(self), m, procedure);
    if (isRedispatchStub(m, procedure)) {
        // A stub without a sister would send the call here again.
        VEQError(VEQERROR_Redispatched, kUnit, __LINE__);
        return FALSE;
    }
    return applyMethod(m, procedure, result, list) ? TRUE : FALSE;
}

boolean veqkMethodData(VEQAny *cls, veqId id, boolean withDescriptor, veqMethodData *md) {
    if (md == nullptr)
        return FALSE;
    *md = {};
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr && id != nullptr ? findMethodAgain(c, *id) : -1;
    if (at < 0)
        return FALSE;
    fillMethodData(c, static_cast<size_t>(at), withDescriptor, md);
    return TRUE;
}

boolean veqkNthMethodData(VEQAny *cls, long n, veqMethodData *md) {
    if (md == nullptr)
        return FALSE;
    *md = {};
    CriticalSection section; // the method order may be growing
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || n < 0 || static_cast<size_t>(n) >= c->methods.size())
        return FALSE;
    fillMethodData(c, static_cast<size_t>(n), true, md);
    return TRUE;
}

veqMethodPtr veqkProcOfToken(VEQAny *cls, veqMToken token) {
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr ? procedureOf(c->table, reinterpret_cast<const void *>(token)) : nullptr;
}

VEQAny *veqkImplementingClass(VEQAny *cls, veqId id) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr && id != nullptr ? findMethod(c, *id) : -1;
    return at >= 0 ? c->suppliers[static_cast<size_t>(at)]->classObject : nullptr;
}

boolean veqkDefinesMethod(VEQAny *cls, veqMToken token) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr ? positionIn(c, methodOfToken(reinterpret_cast<const void *>(token))) : -1;
    return at >= 0 && c->suppliers[static_cast<size_t>(at)] == c ? TRUE : FALSE;
}

} // extern "C"
