// The method source of veqmplan: the ten callbacks of the compiler's adapter
// answered from a method entry, its arguments, raises list, contexts and
// modifiers. TypeCodes still missing are built through veqc on demand.
#include "entrysource.h"

#include "veqtemit.h"
#include "veqttc.h"

#include <cstring>

namespace veqmp {
namespace {

// The adapter with what this library keeps for it: the texts handed out,
// chained through a word in front of each, freed with the adapter.
struct EntrySource {
    CsrMethodSource source; // first: the compiler sees only this
    void *texts;
};

Entry *methodOf(CsrMethodSource *source) {
    return static_cast<Entry *>(source->hostEntry);
}

// A text the adapter keeps until it is freed.
char *keptText(CsrMethodSource *source, size_t length) {
    auto *block = static_cast<void **>(csrServices.allocate(sizeof(void *) + length + 1));
    if (block == nullptr)
        return nullptr;
    auto *owner = reinterpret_cast<EntrySource *>(source);
    block[0] = owner->texts;
    owner->texts = block;
    return reinterpret_cast<char *>(block + 1);
}

size_t joinedLength(char *const *names, const char *fallback, const char *separator, bool lead) {
    size_t length = 0;
    size_t sep = std::strlen(separator);
    if (names == nullptr || names[0] == nullptr)
        return (lead ? sep : 0) + std::strlen(fallback != nullptr ? fallback : "");
    for (int i = 0; names[i] != nullptr; ++i)
        length += (i > 0 || lead ? sep : 0) + std::strlen(names[i]);
    return length;
}

void joinInto(char *out, char *const *names, const char *fallback, const char *separator, bool lead) {
    // Each piece goes at the end already reached, not after a search for it.
    char *end = out;
    auto put = [&end](const char *text) { end = stpcpy(end, text); };
    *end = '\0';
    if (names == nullptr || names[0] == nullptr) {
        if (lead)
            put(separator);
        put(fallback != nullptr ? fallback : "");
        return;
    }
    for (int i = 0; names[i] != nullptr; ++i) {
        if (i > 0 || lead)
            put(separator);
        put(names[i]);
    }
}

// The identifier of an entry as the compiler's descriptions give it: its
// scoped name joined by "::", led by "::".
char *identifier(CsrMethodSource *source, Entry *entry) {
    char *text = keptText(source, joinedLength(entry->scopedName, entry->name, "::", true));
    if (text != nullptr)
        joinInto(text, entry->scopedName, entry->name, "::", true);
    return text;
}

// The entry's TypeCode, building the compile's TypeCodes first when it has none.
TypeCode typeCodeOf(Entry *entry) {
    if (entry->typeCode == nullptr && veqtstab != nullptr)
        veqtcreateTypeCodes(veqtstab);
    return entry->typeCode;
}

Entry *nthRaise(Entry *method, int index) {
    Mlist *node = method->u.method.raises;
    for (int i = 0; node != nullptr && i < index; ++i)
        node = node->next;
    return node != nullptr ? node->entry : nullptr;
}

int exceptionCount(CsrMethodSource *source, int32_t *count) {
    int32_t n = 0;
    for (Mlist *node = methodOf(source)->u.method.raises; node != nullptr; node = node->next)
        ++n;
    *count = n;
    return 0;
}

int parameterCount(CsrMethodSource *source, int32_t *count) {
    *count = source->hostFlagCount;
    return 0;
}

int resultInfo(CsrMethodSource *source, TypeCode *result, unsigned char *oneway) {
    Entry *method = methodOf(source);
    *result = typeCodeOf(method);
    *oneway = method->u.method.oneway;
    return *result != nullptr ? 0 : -1;
}

// Argument directions of the entries (0 or 1 in, 2 out, 3 inout) as the
// compiler counts them (0 in, 1 out, 2 inout).
int parameterInfo(CsrMethodSource *source, unsigned short index, char **name, void **id, void **definedIn,
                  TypeCode *type, int32_t *direction) {
    Entry *argument = veqtnthArg(methodOf(source), index);
    if (argument == nullptr)
        return -1;
    *name = argument->name;
    *id = identifier(source, argument);
    *definedIn = nullptr;
    *type = typeCodeOf(argument);
    switch (argument->u.decl.direction) {
    case 0:
    case 1:
        *direction = 0;
        break;
    case 2:
        *direction = 1;
        break;
    case 3:
        *direction = 2;
        break;
    default:
        return -1;
    }
    return *type != nullptr && *id != nullptr ? 0 : -1;
}

int contextNames(CsrMethodSource *source, _IDL_SEQUENCE_string *names) {
    char **contexts = methodOf(source)->u.method.contexts;
    unsigned long n = 0;
    while (contexts != nullptr && contexts[n] != nullptr)
        ++n;
    names->_maximum = n;
    names->_length = n;
    names->_buffer = n != 0 ? contexts : nullptr;
    return 0;
}

int callStyle(CsrMethodSource *source, unsigned char *isOIDL) {
    const char *style = veqtgetatt(methodOf(source)->u.method.ownerClass, "callstyle");
    *isOIDL = style != nullptr && std::strcmp(style, "oidl") == 0 ? 1 : 0;
    return 0;
}

int exceptionInfo(CsrMethodSource *source, unsigned short index, char **name, void **definedIn, TypeCode *type) {
    Entry *exception = nthRaise(methodOf(source), index);
    if (exception == nullptr)
        return -1;
    *name = identifier(source, exception);
    *definedIn = nullptr;
    *type = typeCodeOf(exception);
    return *name != nullptr && *type != nullptr ? 0 : -1;
}

unsigned char resultOwner(CsrMethodSource *source) {
    return veqtgetatt(methodOf(source), "object_owns_result") != nullptr ? 1 : 0;
}

unsigned char parameterOwner(CsrMethodSource *source, unsigned short index) {
    if (source->hostFlags == nullptr || index >= source->hostFlagCount)
        return 0;
    return static_cast<unsigned char *>(source->hostFlags)[index];
}

char *modifier(CsrMethodSource *source, const char *name) {
    return veqtgetatt(methodOf(source), name);
}

const CsrMethodSource kCallbacks = {
    nullptr,       nullptr,       nullptr,   nullptr,       0,           exceptionCount, parameterCount,
    resultInfo,    parameterInfo, contextNames, callStyle, exceptionInfo, resultOwner,  parameterOwner,
    modifier,
};

// Flags 1 for the first argument of each name listed (at commas and blanks)
// by "object_owns_parameters"; names of no argument are ignored.
void markObjectOwned(Entry *method, unsigned char *flags, int32_t count) {
    const char *value = veqtgetatt(method, "object_owns_parameters");
    if (value == nullptr || VEQT_NOVALUE(value))
        return;
    size_t length = std::strlen(value);
    auto *copy = static_cast<char *>(csrServices.allocate(length + 1));
    if (copy == nullptr)
        return;
    std::memcpy(copy, value, length + 1);
    char *state = nullptr;
    for (char *item = strtok_r(copy, ", \t", &state); item != nullptr; item = strtok_r(nullptr, ", \t", &state)) {
        int i = 0;
        for (Entry *a = method->u.method.args; a != nullptr && i < count; a = a->u.decl.next, ++i) {
            if (a->name != nullptr && std::strcmp(a->name, item) == 0) {
                flags[i] = 1;
                break;
            }
        }
    }
    csrServices.release(copy);
}

} // namespace

char *joinNames(char *const *names, const char *fallback, const char *separator, bool lead) {
    auto *text = static_cast<char *>(csrServices.allocate(joinedLength(names, fallback, separator, lead) + 1));
    if (text != nullptr)
        joinInto(text, names, fallback, separator, lead);
    return text;
}

CsrMethodSource *newEntrySource(Entry *method) {
    auto *owner = static_cast<EntrySource *>(csrServices.allocate(sizeof(EntrySource)));
    if (owner == nullptr)
        return nullptr;
    owner->source = kCallbacks;
    owner->texts = nullptr;
    CsrMethodSource *source = &owner->source;
    source->hostEntry = method;
    source->methodName = method->name;
    source->hostFlagCount = method->u.method.argCount;
    if (source->hostFlagCount > 0) {
        auto *flags = static_cast<unsigned char *>(csrServices.allocate(static_cast<size_t>(source->hostFlagCount)));
        if (flags != nullptr) {
            std::memset(flags, 0, static_cast<size_t>(source->hostFlagCount));
            markObjectOwned(method, flags, source->hostFlagCount);
        }
        source->hostFlags = flags;
    }
    return source;
}

void freeEntrySource(CsrMethodSource *source) {
    if (source == nullptr)
        return;
    auto *owner = reinterpret_cast<EntrySource *>(source);
    for (void *block = owner->texts; block != nullptr;) {
        void *next = static_cast<void **>(block)[0];
        csrServices.release(block);
        block = next;
    }
    if (source->hostFlags != nullptr)
        csrServices.release(source->hostFlags);
    csrServices.release(owner);
}

} // namespace veqmp
