// Sisters and class options: a class that redispatches its methods keeps
// the procedures its stubs stand for in a hidden sister, which the kernel
// makes from the class and which metaclasses leave alone (excluded).
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

namespace veqk {
namespace {

constexpr const char *kUnit = "veqsister";

// The options a class takes.
constexpr long kOptionOwnTable = 1; // every class has its own table here
constexpr long kOptionSister = 2;

} // namespace
} // namespace veqk

using namespace veqk;

extern "C" {

VEQAny *veqkMakeSister(VEQAny *cls, const char *label) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr)
        return nullptr;
    VEQAny *object = sendNew(veqkClassOf(cls));
    if (object == nullptr)
        return nullptr;
    if (makeSister(c, object, c->name + (label != nullptr ? label : "")) == nullptr) {
        sendDestruct(object, TRUE, nullptr);
        return nullptr;
    }
    return object;
}

void veqkSetClassOption(VEQAny *cls, long option, void *value) {
    CriticalSection section;
    ClassRecord *c = classRecordOf(cls, kUnit, __LINE__);
    if (c == nullptr || option == kOptionOwnTable)
        return;
    if (option != kOptionSister) {
        VEQError(VEQERROR_BadArgument, kUnit, __LINE__);
        return;
    }
    ClassRecord *sister = value != nullptr ? classRecordOf(static_cast<VEQAny *>(value), kUnit, __LINE__) : nullptr;
    if (value == nullptr || sister != nullptr)
        __atomic_store_n(&c->sister, sister, __ATOMIC_RELEASE);
}

boolean veqkIsExcluded(VEQAny *cls) {
    // A class object not set up yet (a metaclass's initializer asks) is no
    // sister.
    ClassRecord *c = recordOf(cls);
    if (c == nullptr && cls != nullptr && descendsFrom(classOfObject(cls), recordBySerial(kClassSerial)))
        return FALSE;
    c = classRecordOf(cls, kUnit, __LINE__);
    return c != nullptr && c->sisterOf != nullptr ? TRUE : FALSE;
}

} // extern "C"
