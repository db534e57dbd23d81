// Standard exceptions raised with their value; the identifiers the
// Environment keeps are made once per name and never released.
#include "vequexcp.h"

#include "veq.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace {

constexpr char kPrefix[] = "::StExcep::";
constexpr char kShortPrefix[] = "StExcep_";
constexpr char kNoMemory[] = "::StExcep::NO_MEMORY";

// The identifier "::StExcep::<name>" for any of the spellings of name, or
// NULL without memory. There are only as many as the standard exceptions
// that callers name; the set is never destroyed, so an exception raised
// while the process exits still has its identifier.
const char *identifier(const char *name) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0)
        name += sizeof kPrefix - 1;
    else if (std::strncmp(name, kShortPrefix, sizeof kShortPrefix - 1) == 0)
        name += sizeof kShortPrefix - 1;
    static std::mutex mutex;
    static auto *ids = new std::unordered_set<std::string>;
    try {
        std::string id = kPrefix + std::string(name);
        std::lock_guard<std::mutex> lock(mutex);
        return ids->insert(std::move(id)).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

extern "C" const char *vequRaiseStandard(Environment *ev, const char *name, unsigned long minor,
                                         unsigned long completed) {
    if (ev == nullptr)
        ev = veqGetGlobalEnvironment();
    const char *id = identifier(name != nullptr ? name : "UNKNOWN");
    auto *value = id != nullptr ? static_cast<vequStExcep *>(VEQMalloc(sizeof(vequStExcep))) : nullptr;
    if (value == nullptr) {
        veqSetException(ev, SYSTEM_EXCEPTION, kNoMemory, nullptr);
        return kNoMemory;
    }
    value->minor = minor;
    value->completed = completed;
    veqSetException(ev, SYSTEM_EXCEPTION, id, value);
    return id;
}
