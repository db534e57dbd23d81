// Marshal plans kept with a class: the plan compiled into a method's
// binding (its row's bytes, or the bytes of an inline plan, which the kernel
// keeps), else one that the communications built at run time and stored
// with the class. Stored plans live as long as the process; the kernel
// never frees one.
#include "objmodel.h"
#include "rootimpl.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace veqk {
namespace {

constexpr const char *kUnit = "veqplans";

struct StoredPlan {
    void *plan;
    long flag; // 1: no row word stands in front of the plan
};

// Two threads that miss a plan may both build and store it; the second
// store wins. The table outlives every static destructor, as the plans do.
std::mutex g_plansMutex;
using PlanTable = std::unordered_map<const ClassRecord *, std::unordered_map<const Method *, StoredPlan>>;

PlanTable &plans() {
    static auto *table = new PlanTable;
    return *table;
}

const Method *methodNamed(VEQAny *cls, veqId id, const ClassRecord **c, int line) {
    *c = classRecordOf(cls, kUnit, line);
    if (*c == nullptr)
        return nullptr;
    long at = id != nullptr ? findMethodAgain(*c, *id) : -1;
    return at >= 0 ? (*c)->methods[static_cast<size_t>(at)] : nullptr;
}

} // namespace
} // namespace veqk

using namespace veqk;

extern "C" {

void *veqkMethodPlan(VEQAny *cls, veqId id) {
    const ClassRecord *c = nullptr;
    const Method *m = methodNamed(cls, id, &c, __LINE__);
    if (m == nullptr)
        return nullptr;
    long planFlags = m->flags & kPlanInline;
    if (planFlags == kPlanInRows && m->applyStub != nullptr)
        return reinterpret_cast<void *>(m->applyStub);
    if (planFlags == kPlanInline)
        return const_cast<unsigned char *>(m->inlinePlan);
    std::lock_guard<std::mutex> lock(g_plansMutex);
    auto ofClass = plans().find(c);
    if (ofClass == plans().end())
        return nullptr;
    auto stored = ofClass->second.find(m);
    return stored != ofClass->second.end() ? stored->second.plan : nullptr;
}

void veqkStoreMethodPlan(VEQAny *cls, veqId id, void *plan, long flag) {
    const ClassRecord *c = nullptr;
    const Method *m = methodNamed(cls, id, &c, __LINE__);
    if (m == nullptr) {
        if (c != nullptr)
            VEQError(VEQERROR_NoSuchMethod, kUnit, __LINE__);
        return;
    }
    std::lock_guard<std::mutex> lock(g_plansMutex);
    try {
        plans()[c][m] = {plan, flag};
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
    }
}

} // extern "C"
