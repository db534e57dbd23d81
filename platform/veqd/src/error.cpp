// Standard exceptions raised for the communications, their trace switches
// and the code-page tables through which chars cross the wire.
#include "veq.h"
#include "veqd.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace {

constexpr char kPrefix[] = "::StExcep::";
constexpr char kShortPrefix[] = "StExcep_";
constexpr char kNoMemory[] = "::StExcep::NO_MEMORY";

// The Environment keeps an identifier without copying it, so each one made
// here lives as long as the process; there are only as many as the
// standard exceptions that callers name.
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

thread_local long tLastMessage = 0;

} // namespace

extern "C" {

int veqdCommDebugFlag = 0;
unsigned char veqdWireTranslationEnabled = 0;
unsigned char veqdToWireCodePageCache[256];
unsigned char veqdFromWireCodePageCache[256];

void veqdError(Environment *ev, const char *name, unsigned long minor, unsigned long completed, const char *,
               long, long, long, long msg, ...) {
    tLastMessage = msg;
    if (ev == nullptr)
        ev = veqGetGlobalEnvironment();
    const char *id = identifier(name != nullptr ? name : "UNKNOWN");
    auto *value = id != nullptr ? static_cast<veqdStExcep *>(VEQMalloc(sizeof(veqdStExcep))) : nullptr;
    if (value == nullptr) {
        veqSetException(ev, SYSTEM_EXCEPTION, kNoMemory, nullptr);
        return;
    }
    value->minor = minor;
    value->completed = completed;
    veqSetException(ev, SYSTEM_EXCEPTION, id, value);
}

void veqdExceptionFree(Environment *ev) { veqExceptionFree(ev); }

long veqdLastErrorMessage(void) { return tLastMessage; }

} // extern "C"

namespace {

// The tables start as the identity, so enabling translation without
// loading a code page changes nothing.
__attribute__((constructor)) void identityCodePages() {
    for (int i = 0; i < 256; ++i)
        veqdToWireCodePageCache[i] = veqdFromWireCodePageCache[i] = static_cast<unsigned char>(i);
}

} // namespace
