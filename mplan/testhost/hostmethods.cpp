// A method source over one entry of a signature table: the ten callbacks read
// a Method record, and a callback named in `failing` answers failure.
#include "csrhost.h"

#include <cstring>

namespace csrhost {
namespace {

// Reached through hostEntry: the Method and its context names copied as char* with a trailing null
// pointer.
struct Context {
    const Method *method;
    std::vector<char *> contexts;
};

// Returned by resultInfo when a Method has no result.
TypeCodeHeader gVoid = {tk_void, 0, 1, 0};

const Method &of(CsrMethodSource *source) {
    return *static_cast<Context *>(source->hostEntry)->method;
}

bool fails(const Method &m, const char *callback, int index = -1) {
    // With failingIndex 1, parameterInfo fails only for index 1, and callbacks called without an
    // index pass -1 and do not fail; a negative failingIndex fails every call.
    return m.failing == callback && (m.failingIndex < 0 || m.failingIndex == index);
}

int exceptionCount(CsrMethodSource *source, int32_t *count) {
    const Method &m = of(source);
    if (fails(m, "exceptionCount")) return -1;
    *count = static_cast<int32_t>(m.exceptions.size());
    return 0;
}

int parameterCount(CsrMethodSource *source, int32_t *count) {
    const Method &m = of(source);
    if (fails(m, "parameterCount")) return -1;
    *count = static_cast<int32_t>(m.params.size());
    return 0;
}

int resultInfo(CsrMethodSource *source, TypeCode *result, unsigned char *oneway) {
    const Method &m = of(source);
    if (fails(m, "resultInfo")) return -1;
    *result = m.result ? m.result : reinterpret_cast<TypeCode>(&gVoid);
    *oneway = m.oneway ? 1 : 0;
    return 0;
}

int parameterInfo(CsrMethodSource *source, unsigned short index, char **name, void **id, void **definedIn,
                  TypeCode *type, int32_t *direction) {
    const Method &m = of(source);
    // A failure and an out-of-range index both answer -1; id and definedIn are always null.
    if (fails(m, "parameterInfo", index) || index >= m.params.size()) return -1;
    const Param &p = m.params[index];
    *name = const_cast<char *>(p.name);
    *id = nullptr;
    *definedIn = nullptr;
    *type = p.type;
    *direction = p.direction;
    return 0;
}

int contextNames(CsrMethodSource *source, _IDL_SEQUENCE_string *names) {
    auto *ctx = static_cast<Context *>(source->hostEntry);
    if (fails(*ctx->method, "contextNames")) return -1;
    // The length leaves out the trailing null, so two names give 2; the buffer points into the
    // Context and lasts as long as the source.
    names->_maximum = names->_length = ctx->contexts.size() - 1;
    names->_buffer = ctx->contexts.data();
    return 0;
}

int callStyle(CsrMethodSource *source, unsigned char *isOIDL) {
    const Method &m = of(source);
    if (fails(m, "callStyle")) return -1;
    *isOIDL = m.oidl ? 1 : 0;
    return 0;
}

int exceptionInfo(CsrMethodSource *source, unsigned short index, char **identifier, void **definedIn,
                  TypeCode *type) {
    const Method &m = of(source);
    if (fails(m, "exceptionInfo", index) || index >= m.exceptions.size()) return -1;
    *identifier = const_cast<char *>(m.exceptions[index].id);
    *definedIn = nullptr;
    *type = m.exceptions[index].type;
    return 0;
}

unsigned char resultOwner(CsrMethodSource *source) {
    return of(source).resultOwner;
}

unsigned char parameterOwner(CsrMethodSource *source, unsigned short index) {
    const Method &m = of(source);
    // No failure path; an out-of-range index answers owner 0.
    return index < m.params.size() ? m.params[index].owner : 0;
}

char *modifier(CsrMethodSource *source, const char *name) {
    for (const auto &[key, value] : of(source).modifiers)
        if (std::strcmp(key, name) == 0) return const_cast<char *>(value ? value : "");
    return nullptr;
}

} // namespace

void SourceDeleter::operator()(CsrMethodSource *source) const {
    // The Context is freed through hostEntry before the source that points to it.
    delete static_cast<Context *>(source->hostEntry);
    delete source;
}

Source makeSource(const Method &m) {
    auto *ctx = new Context{&m, {}};
    for (const char *name : m.contexts)
        ctx->contexts.push_back(const_cast<char *>(name));
    // The null terminator is kept in the vector but not counted by contextNames.
    ctx->contexts.push_back(nullptr);
    auto *source = new CsrMethodSource{};
    // Points at the same Context only for run-time methods, and is null otherwise.
    source->hostObject = m.runtime ? ctx : nullptr;
    source->hostEntry = ctx;
    // Borrows m.name's buffer, another reason m must outlive the source.
    source->methodName = const_cast<char *>(m.name.c_str());
    source->hostFlagCount = static_cast<int32_t>(m.params.size());
    source->exceptionCount = exceptionCount;
    source->parameterCount = parameterCount;
    source->resultInfo = resultInfo;
    source->parameterInfo = parameterInfo;
    source->contextNames = contextNames;
    source->callStyle = callStyle;
    source->exceptionInfo = exceptionInfo;
    source->resultOwner = resultOwner;
    source->parameterOwner = parameterOwner;
    source->modifier = modifier;
    return Source(source);
}

int32_t compile(const Method &m, CsrCompiled **result, StorFreeChain *chain) {
    Source source = makeSource(m);
    // Each compile gets its own zeroed Environment; the source is destroyed when compile returns.
    Environment ev{};
    return csrCompileMethod(source.get(), &ev, chain, result);
}

} // namespace csrhost
