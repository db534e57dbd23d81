// Procedures made at run time with a method's layout (capture stubs of the
// call layer): a class's redispatch stubs, which send each call to
// veqDispatch, and the stubs of proxy classes, which hand each call with its
// method data to the procedure of a stub record. Both live as long as the
// process, as the tables that hold them do.
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

#include <new>

namespace veqk {
namespace {

constexpr const char *kUnit = "veqstubs";

// What a proxy stub was made for: the method's data, then the procedure
// that receives each call (object, result place, the record, the list).
struct StubRecord {
    veqMethodData data;
    veqMethodProc *dispatch;
};
static_assert(sizeof(StubRecord) == 7 * sizeof(void *), "a stub record is seven words");

using RecordDispatch = boolean(VEQLINK *)(VEQAny *, void *, StubRecord *, va_list);

VEQAny *receiverOf(va_list list) {
    va_list peek;
    va_copy(peek, list);
    auto *self = va_arg(peek, VEQAny *);
    va_end(peek);
    return self;
}

void redispatchHandler(void *context, void *result, va_list list) {
    const auto *stub = static_cast<const RedispatchStub *>(context);
    sendDispatch(receiverOf(list), static_cast<veqToken *>(result), stub->dispatchId, list);
}

void proxyHandler(void *context, void *result, va_list list) {
    auto *record = static_cast<StubRecord *>(context);
    if (record->dispatch != nullptr)
        reinterpret_cast<RecordDispatch>(record->dispatch)(receiverOf(list), result, record, list);
}

// The id a class's stub sends: the method's name when that finds the method
// in the class, else its descriptor (another method of the same name comes
// first).
veqId dispatchIdFor(const ClassRecord *c, const Method *m) {
    long at = findMethod(c, m->name.c_str());
    return at >= 0 && c->methods[static_cast<size_t>(at)] == m ? idOf(m) : descriptorIdOf(m);
}

// The class's redispatch stub for m, made once. Inside the critical section.
veqMethodProc *redispatchStubOf(ClassRecord *c, Method *m) {
    if (m->redispatchStub != nullptr)
        return m->redispatchStub;
    RedispatchStub *first = m->redispatchStubs.load(std::memory_order_acquire);
    for (const RedispatchStub *s = first; s != nullptr; s = s->next)
        if (s->owner == c)
            return s->procedure;
    const veqcall::Layout *layout = callLayoutOf(m);
    if (layout == nullptr) {
        VEQError(VEQERROR_BadArgument, kUnit, __LINE__);
        return nullptr;
    }
    auto *stub = new (std::nothrow) RedispatchStub{c, m, dispatchIdFor(c, m), nullptr, first};
    if (stub != nullptr)
        stub->procedure = veqcall::makeCaptureStub(layout, redispatchHandler, stub);
    if (stub == nullptr || stub->procedure == nullptr) {
        delete stub;
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
        return nullptr;
    }
    m->redispatchStubs.store(stub, std::memory_order_release);
    return stub->procedure;
}

bool isDispatch(const Method *m) {
    return m->intro->serial == kObjectSerial && m->name == "veqDispatch";
}

} // namespace
} // namespace veqk

using namespace veqk;

extern "C" {

veqMethodPtr veqkRdStub(VEQAny *cls, veqId id) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    long at = c != nullptr && id != nullptr ? findMethod(c, *id) : -1;
    return at >= 0 ? redispatchStubOf(c, c->methods[static_cast<size_t>(at)]) : nullptr;
}

void veqkRedispatchAll(VEQAny *cls) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return;
    for (size_t i = 0; i < c->methods.size(); ++i) {
        Method *m = c->methods[i];
        if (isDispatch(m))
            continue;
        if (veqMethodProc *stub = redispatchStubOf(c, m))
            setProcedure(c, i, stub);
    }
}

veqId veqkNthMethodInfo(VEQAny *cls, long n, veqId *descriptor) {
    if (descriptor != nullptr)
        *descriptor = nullptr;
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || n < 0 || static_cast<size_t>(n) >= c->methods.size())
        return nullptr;
    const Method *m = c->methods[static_cast<size_t>(n)];
    veqId id = veqIdFromString(m->name.c_str());
    if (id == nullptr) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
        return nullptr;
    }
    if (descriptor != nullptr)
        *descriptor = descriptorIdOf(m);
    return id;
}

veqMethodPtr veqkMakeProxyStub(VEQAny *cls, void *stubRecord) {
    if (classRecordOf(cls, kUnit, __LINE__) == nullptr)
        return nullptr;
    auto *record = static_cast<StubRecord *>(stubRecord);
    Method *m = record != nullptr ? methodOfToken(reinterpret_cast<const void *>(record->data.mToken)) : nullptr;
    const veqcall::Layout *layout = m != nullptr ? callLayoutOf(m) : nullptr;
    if (layout == nullptr) {
        VEQError(VEQERROR_BadArgument, kUnit, __LINE__);
        return nullptr;
    }
    veqMethodProc *stub = veqcall::makeCaptureStub(layout, proxyHandler, record);
    if (stub == nullptr)
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
    return stub;
}

} // extern "C"
