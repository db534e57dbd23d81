// The naming context of the naming stand-in: one table of bindings for the
// whole process, from a name's components to a client proxy, of which the
// table keeps a reference of its own.
#define VEQ_SourceUnit "context"
#define veqNaming_NamingContext_Class_Source
#include "veqnmf.xih"

#include "veqd.h"
#include "veqdcore.xh"

#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

std::mutex gMutex;

std::map<std::string, VEQObject *> &table() {
    static auto *bindings = new std::map<std::string, VEQObject *>;
    return *bindings;
}

// The name as one key: each component's id and kind with their lengths,
// so that no two names meet. Empty for a name without components or with
// a missing text.
std::string keyOf(const veqNaming_Name *n) {
    if (n == nullptr || n->_length == 0 || n->_buffer == nullptr)
        return {};
    std::string key;
    for (unsigned long i = 0; i < n->_length; ++i) {
        const veqNaming_NameComponent &c = n->_buffer[i];
        if (c.id == nullptr || c.kind == nullptr)
            return {};
        for (const char *text : {c.id, c.kind}) {
            std::string part = text;
            key += std::to_string(part.size()) + ":" + part;
        }
    }
    return key;
}

void raise(Environment *ev, const char *exception) {
    veqSetException(ev, USER_EXCEPTION, exception, nullptr);
}

bool isProxy(VEQObject *obj) {
    return obj != nullptr && _VEQDClientProxy != nullptr && obj->veqIsA(_VEQDClientProxy);
}

} // namespace

VEQ_Scope void VEQLINK veqNaming_NamingContextbind(veqNaming_NamingContext *, Environment *ev, veqNaming_Name *n,
                                                  VEQObject *obj)
{
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "bind");
    std::string key = keyOf(n);
    if (key.empty() || !isProxy(obj)) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!table().emplace(key, obj).second) {
            raise(ev, ex_veqNaming_NamingContext_AlreadyBound);
            return;
        }
    } catch (const std::bad_alloc &) {
        veqSetException(ev, SYSTEM_EXCEPTION, "::StExcep::NO_MEMORY", nullptr);
        return;
    }
    veqdDuplicate(obj);
}

VEQ_Scope void VEQLINK veqNaming_NamingContextunbind(veqNaming_NamingContext *, Environment *ev, veqNaming_Name *n)
{
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "unbind");
    std::string key = keyOf(n);
    if (key.empty()) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return;
    }
    VEQObject *bound = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto at = table().find(key);
        if (at == table().end()) {
            raise(ev, ex_veqNaming_NamingContext_NotFound);
            return;
        }
        bound = at->second;
        table().erase(at);
    }
    Environment local{};
    reinterpret_cast<VEQDObject *>(bound)->release(&local);
    veqExceptionFree(&local);
}

VEQ_Scope VEQObject *VEQLINK veqNaming_NamingContextresolve(veqNaming_NamingContext *, Environment *ev,
                                                           veqNaming_Name *n)
{
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "resolve");
    std::string key = keyOf(n);
    if (key.empty()) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    auto at = table().find(key);
    if (at == table().end()) {
        raise(ev, ex_veqNaming_NamingContext_NotFound);
        return nullptr;
    }
    return veqdDuplicate(at->second);
}
