// Standard exceptions with a minor code, each logged as it is raised.
#include "security.h"

#include "veq.h"
#include "veqras.h"

#include <cstring>
#include <string>
#include <unordered_set>

namespace {

constexpr char kPrefix[] = "::StExcep::";
constexpr char kNoMemory[] = "::StExcep::NO_MEMORY";

// The Environment keeps an exception's identifier without copying it, so
// every identifier made here lives as long as the process; there are only
// as many as the library's callers name.
const char *identifier(const char *name) {
    static std::mutex mutex;
    static std::unordered_set<std::string> ids;
    try {
        std::string id = std::strstr(name, kPrefix) != nullptr ? name : kPrefix + std::string(name);
        std::lock_guard<std::mutex> lock(mutex);
        return ids.insert(std::move(id)).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

extern "C" void veqsec_set_stexcept(Environment *ev, const char *name, unsigned long minor, unsigned long completed,
                                    const char *file, long line) {
    if (ev == nullptr)
        ev = veqGetGlobalEnvironment();
    const char *id = identifier(name != nullptr ? name : "UNKNOWN");
    auto *value = id != nullptr ? static_cast<veqsec_stexcept_value *>(VEQMalloc(sizeof(veqsec_stexcept_value)))
                                : nullptr;
    if (value == nullptr) {
        id = kNoMemory;
        veqSetException(ev, SYSTEM_EXCEPTION, kNoMemory, nullptr);
    } else {
        value->minor = minor;
        value->completed = completed;
        veqSetException(ev, SYSTEM_EXCEPTION, id, value);
    }
    veqras_EL_RaisingException(SYSTEM_EXCEPTION, id, long(completed), VEQRAS_EL_GET_PRINCIPAL,
                               VEQRAS_EL_GET_PRINCIPAL, long(minor), veqsec_errcode_name(minor), "veqsec", nullptr,
                               0, file, line, "", nullptr, 0, nullptr);
}

namespace veqsec {

void raiseAndDrop(const char *name, unsigned long minor, const char *file, long line) {
    Environment local{};
    veqsec_set_stexcept(&local, name, minor, VEQSEC_COMPLETED_NO, file, line);
    veqExceptionFree(&local);
}

} // namespace veqsec
