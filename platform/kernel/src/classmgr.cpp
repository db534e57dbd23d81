// The class manager: the registry of the process's classes by name, in
// which a class is found by its name and a version; the cells that hold a
// class, cleared when the class is dropped; and the Interface Repository,
// whose library the kernel loads when its class is missing. Everything here
// changes inside the critical section.
#include "objmodel.h"
#include "rootimpl.h"
#include "send.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veqk {
namespace {

constexpr const char *kUnit = "veqclassmgr";

// The Interface Repository: its class, and the library that makes it,
// found by the dynamic linker's search (an installed kernel's own directory
// among it).
constexpr const char *kRepositoryClass = "Repository";
constexpr const char *kRepositoryLibrary = "libveqir.so";

using Classes = std::vector<ClassRecord *>;

struct Registry {
    // Classes by scoped name, and by plain name for the scoped ones; a name
    // may have several classes (versions), the first ready first.
    std::unordered_map<std::string, Classes> byName;
    std::unordered_map<std::string, Classes> byPlainName;
    std::vector<std::pair<VEQAny **, ClassRecord *>> cells;
};

// Never destroyed: classes may be dropped while the process ends.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

void remove(std::unordered_map<std::string, Classes> &map, const std::string &key, const ClassRecord *c) {
    auto found = map.find(key);
    if (found == map.end())
        return;
    std::erase(found->second, c);
    if (found->second.empty())
        map.erase(found);
}

ClassRecord *satisfying(const std::unordered_map<std::string, Classes> &map, std::string_view name, long major,
                        long minor) {
    auto found = map.find(std::string(name));
    if (found == map.end())
        return nullptr;
    for (ClassRecord *c : found->second)
        if (versionSatisfies(c->majorVersion, c->minorVersion, major, minor))
            return c;
    return nullptr;
}

// A class id: a scoped name with or without the leading "::", or a plain one.
VEQAny *find(std::string_view name, long major, long minor) {
    if (name.starts_with("::"))
        name.remove_prefix(2);
    CriticalSection section;
    ClassRecord *c = satisfying(registry().byName, name, major, minor);
    if (c == nullptr && name.find("::") == std::string_view::npos)
        c = satisfying(registry().byPlainName, name, major, minor);
    return c != nullptr ? c->classObject : nullptr;
}

void loadRepositoryLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Its classes are made as it loads; without it there is no repository.
        (void)dlopen(kRepositoryLibrary, RTLD_NOW | RTLD_GLOBAL);
    });
}

} // namespace

void registerClass(ClassRecord *c) {
    if (c->sisterOf != nullptr)
        return;
    CriticalSection section;
    Registry &r = registry();
    try {
        Classes &named = r.byName[c->name];
        if (std::find(named.begin(), named.end(), c) != named.end())
            return;
        named.push_back(c);
        if (c->plainName != c->name)
            r.byPlainName[c->plainName].push_back(c);
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
    }
}

void dropClass(ClassRecord *c) {
    CriticalSection section;
    Registry &r = registry();
    remove(r.byName, c->name, c);
    remove(r.byPlainName, c->plainName, c);
    std::erase_if(r.cells, [c](const std::pair<VEQAny **, ClassRecord *> &cell) {
        if (cell.second != c)
            return false;
        *cell.first = nullptr;
        return true;
    });
}

} // namespace veqk

using namespace veqk;

extern "C" {

VEQAny *veqkFindClass(veqId id, long majorVersion, long minorVersion) {
    return id != nullptr && *id != nullptr ? find(*id, majorVersion, minorVersion) : nullptr;
}

void veqkUnregisterClass(VEQAny *cls) {
    ClassRecord *c = recordOf(cls);
    if (c == nullptr) {
        VEQError(VEQERROR_NotAClass, kUnit, __LINE__);
        return;
    }
    dropClass(c);
}

void veqkRegisterClassReference(void *cell, VEQAny *cls) {
    ClassRecord *c = recordOf(cls);
    if (cell == nullptr || c == nullptr) {
        VEQError(c == nullptr ? VEQERROR_NotAClass : VEQERROR_BadArgument, kUnit, __LINE__);
        return;
    }
    CriticalSection section;
    auto *slot = static_cast<VEQAny **>(cell);
    auto &cells = registry().cells;
    auto known = std::find_if(cells.begin(), cells.end(), [slot](const auto &p) { return p.first == slot; });
    if (known != cells.end()) {
        known->second = c;
        return;
    }
    try {
        cells.emplace_back(slot, c);
    } catch (const std::bad_alloc &) {
        VEQError(VEQERROR_NoMemory, kUnit, __LINE__);
    }
}

VEQAny *veqkInterfaceRepository(void) {
    VEQAny *cls = find(kRepositoryClass, 0, 0);
    if (cls == nullptr) {
        loadRepositoryLibrary();
        cls = find(kRepositoryClass, 0, 0);
    }
    return cls != nullptr ? sendNew(cls) : nullptr;
}

} // extern "C"
