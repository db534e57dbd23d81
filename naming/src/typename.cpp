// Type names resolved through the Interface Repository: the definitions of
// the name's simple part, of one definition kind, looked up at every level;
// the first whose description names it and whose enclosing scope contains
// the name's scope gives its TypeCode.
#include <cstring>
#include <string>

#define VEQ_SourceUnit "typename"
#include "anyimpl.h"

#include "nmlog.h"

#include "attribdf.xh"
#include "repostry.xh"
#include "typedef.xh"

using namespace nmflt;

namespace {

// The fields that the type and attribute descriptions begin with.
struct DescriptionHead {
    char *name;
    char *id;
    // Only name and defined_in are read. The description value is cast to this head, so its first
    // three fields must line up with the start of both the type and attribute descriptions.
    char *defined_in;
};

// "m::n::t" → scope "::m::n", simple name "t"; "t" → "::", "t".
void splitName(const char *typeName, std::string &scope, std::string &simple) {
    // The last colon splits off the simple name. For "m::n::t" the scope starts as "m::n:", loses
    // its trailing colon and gains a leading "::", giving "::m::n". For "::t" the scope empties
    // out and becomes "::".
    const char *colon = std::strrchr(typeName, ':');
    if (colon == nullptr) {
        scope = "::";
        simple = typeName;
        return;
    }
    simple = colon + 1;
    scope.assign(typeName, static_cast<size_t>(colon - typeName));
    while (!scope.empty() && scope.back() == ':')
        scope.pop_back();
    if (scope.compare(0, 2, "::") != 0)
        scope.insert(0, "::");
}

// A definition matches when its described name equals the simple name exactly and its defined_in
// text contains the scope anywhere. The description value is freed whether or not it matches.
bool matches(Contained *definition, const std::string &simple, const std::string &scope) {
    Contained_Description description = definition->describe(anyEnv());
    checkAnyEnv(VEQ_SourceUnit, __LINE__);
    const auto *head = static_cast<const DescriptionHead *>(description.value._value);
    bool match = head != nullptr && head->name != nullptr && simple == head->name &&
                 head->defined_in != nullptr && std::strstr(head->defined_in, scope.c_str()) != nullptr;
    VEQFree(description.value._value);
    return match;
}

// The cast follows the definition kind because attribute and type definitions give their type
// through different classes. The result is a copy owned by the caller, or null.
TypeCode typeOf(Contained *definition, bool attribute) {
    TypeCode tc = attribute ? static_cast<AttributeDef *>(definition)->_get_type(anyEnv())
                            : static_cast<TypeDef *>(definition)->_get_type(anyEnv());
    checkAnyEnv(VEQ_SourceUnit, __LINE__);
    return tc != nullptr ? tcCopy(tc, anyEnv()) : nullptr;
}

// Searches every level (-1) for definitions of the given kind that carry the simple name.
TypeCode lookUp(Repository *repository, const char *definitionKind, const std::string &scope,
                const std::string &simple) {
    _IDL_SEQUENCE_Contained found = repository->lookup_name(anyEnv(), const_cast<char *>(simple.c_str()), -1,
                                                            const_cast<char *>(definitionKind), FALSE);
    checkAnyEnv(VEQ_SourceUnit, __LINE__);
    bool attribute = std::strcmp(definitionKind, "AttributeDef") == 0;
    TypeCode result = nullptr;
    for (unsigned long i = 0; i < found._length; ++i) {
        Contained *definition = found._buffer[i];
        if (definition == nullptr)
            continue;
        // Only the first match gives the result, but the loop goes on so that every returned
        // definition is released.
        if (result == nullptr && matches(definition, simple, scope))
            result = typeOf(definition, attribute);
        definition->veqFree();
    }
    VEQFree(found._buffer);
    if (result == nullptr)
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
    return result;
}

} // namespace

extern "C" TypeCode nmResolveTypeName(const char *typeName, const char *definitionKind) {
    if (typeName == nullptr || definitionKind == nullptr) {
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
        return nullptr;
    }
    std::string scope, simple;
    // Building the strings can throw. That case becomes a logged null result instead of an
    // exception leaving this C entry point.
    try {
        splitName(typeName, scope, simple);
    } catch (const std::bad_alloc &) {
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
        return nullptr;
    }
    auto *manager = static_cast<VEQClassMgr *>(VEQClassMgrObject);
    auto *repository =
        manager != nullptr ? static_cast<Repository *>(manager->veqGetInterfaceRepository()) : nullptr;
    if (repository == nullptr) {
        // Without a repository the lookup finds nothing.
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
        NM_LOG(kAnyInternalError, kMsgUnresolvedType);
        return nullptr;
    }
    TypeCode result = lookUp(repository, definitionKind, scope, simple);
    // The repository is released after the lookup has copied out its TypeCode.
    repository->veqFree();
    return result;
}
