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

ClassRecord *classRecord(VEQAny *cls, int line) {
    ClassRecord *c = recordOf(cls);
    if (c == nullptr)
        VEQError(VEQERROR_NotAClass, kUnit, line);
    return c;
}

} // namespace
} // namespace veqk

using namespace veqk;

extern "C" {

VEQAny *veqkMakeSister(VEQAny *cls, const char *label) {
    CriticalSection section;
    ClassRecord *c = classRecord(cls, __LINE__);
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
    ClassRecord *c = classRecord(cls, __LINE__);
    if (c == nullptr || option == kOptionOwnTable)
        return;
    if (option != kOptionSister) {
        VEQError(VEQERROR_BadArgument, kUnit, __LINE__);
        return;
    }
    ClassRecord *sister = value != nullptr ? classRecord(static_cast<VEQAny *>(value), __LINE__) : nullptr;
    if (value == nullptr || sister != nullptr)
        __atomic_store_n(&c->sister, sister, __ATOMIC_RELEASE);
}

boolean veqkIsExcluded(VEQAny *cls) {
    ClassRecord *c = classRecord(cls, __LINE__);
    return c != nullptr && c->sisterOf != nullptr ? TRUE : FALSE;
}

} // extern "C"
