// Modifiers: entry modifier lists, global modifiers (command line, then the
// environment's VQ<NAME>, then pragmas) and the input-kind table.
#include "internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A modifier present without a value answers this text: true, not empty.
char g_noValue[2] = {'\1', '\0'};

char *defaultGetAtt(AttNode *list, const char *name, char **value);

// One row per extension slot, with its idl and oidl texts; veqtsetext copies one column into
// veqtext, and slot 9 holds the modifier name veqtclsfilename reads for a class's file stem.
struct ExtRow {
    const char *idl;
    const char *oidl;
};

const ExtRow kExtensions[10] = {
    {"idl", "csc"}, {"id2", "cs2"}, {"dl", "sc"},         {"pdl", "psc"},          {"//# ", "#"},
    {"+", "s"},     {"veqipc", "veqopc"}, {"", ""}, {"scf", "scf"}, {"filestem", "file stem"},
};

bool idlCallStyle() {
    return (veqtg_f.parseOptions & VEQT_PARSE_IDLCALL) != 0;
}

// A copy of length bytes of text (terminated) in the arena, interned when it indexes.
char *arenaCopy(MemBuf *arena, const char *text, size_t length) {
    // With an index, the text is interned; a part of a longer string first gets a terminated heap
    // copy, which is freed once it has been interned. Without an index, the bytes are copied into
    // the arena as they are.
    if (arena->index != nullptr) {
        // A whole string is interned as it is; a part needs its own end.
        if (text[length] == '\0')
            return veqtuniqString(arena, text);
        auto *copy = static_cast<char *>(veqtvqalloc(length + 1, 0));
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        char *interned = veqtuniqString(arena, copy);
        veqtvqfree(copy, nullptr);
        return interned;
    }
    char *copy = veqtallocBuf(arena, text, length + 1);
    copy[length] = '\0';
    return copy;
}

void ensureArena(MemBuf **arena) {
    if (*arena != nullptr)
        return;
    // A new arena gets an empty string as its first allocation.
    veqtcreateMemBuf(arena, 1024, 0);
    veqtallocBuf(*arena, "", 1);
}

char *lookup(AttNode *list, const char *name, char **value, bool normalise) {
    // A leading '!' inverts the query: "!x" answers null when x is in the list and g_noValue when
    // it is not.
    bool absence = name[0] == '!';
    const char *wanted = absence ? name + 1 : name;
    char query[VEQT_PATH_SIZE];
    char candidate[VEQT_PATH_SIZE];
    // Normalising compares both sides without spaces and in lower case: outside the idl call
    // style, "Class Method" and "classmethod" both become "class".
    if (normalise)
        wanted = veqtattNormalise(wanted, query);
    for (AttNode *node = list; node != nullptr; node = node->next) {
        const char *have = normalise ? veqtattNormalise(node->name, candidate) : node->name;
        // Most modifiers of a list differ from the wanted one at the first letter.
        if (have[0] != wanted[0] || std::strcmp(have, wanted) != 0)
            continue;
        if (absence)
            return nullptr;
        // A modifier with a value answers that value; a modifier without one answers g_noValue,
        // stored in *value only when normalising.
        if (node->value != nullptr) {
            if (value != nullptr)
                *value = node->value;
            return node->value;
        }
        if (normalise && value != nullptr)
            *value = g_noValue;
        return g_noValue;
    }
    return absence ? g_noValue : nullptr;
}

char *defaultGetAtt(AttNode *list, const char *name, char **value) {
    return lookup(list, name, value, false);
}

char *globalLookup(const char *name) {
    char *hit = veqtgetAtt(veqtg_f.globalModifiers, name, nullptr);
    if (hit != nullptr)
        return hit;
    // Asked for thousands of times a compile, mostly in vain: the variable's
    // name is made on the stack when it fits.
    char local[64];
    size_t length = std::strlen(name);
    // Three more bytes hold "VQ" and the terminator; the loop copies the name's terminator too.
    char *variable = length + 3 <= sizeof local ? local : static_cast<char *>(veqtvqalloc(length + 3, 0));
    variable[0] = 'V';
    variable[1] = 'Q';
    for (size_t i = 0; i <= length; ++i)
        variable[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    const char *setting = std::getenv(variable);
    if (variable != local)
        veqtvqfree(variable, nullptr);
    if (setting != nullptr) {
        // VQFILESTEM=x adds "filestem=x"; a variable that is set but empty adds a "filestem"
        // without a value.
        char *text = *setting != '\0' ? veqtstringFmt("%s=%s", name, setting) : veqtstringFmt("%s", name);
        veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, text);
        veqtvqfree(text, nullptr);
        return veqtgetAtt(veqtg_f.globalModifiers, name, nullptr);
    }
    return veqtgetAtt(veqtg_f.pragmaModifiers, name, nullptr);
}

} // namespace

// Exact-name lookup by default; veqtgetOidlAtt is the normalising one.
VEQTGetAttFn veqtgetAtt = defaultGetAtt;
char *veqtext[10];

// Exact, case-sensitive comparison; the first node with the name is answered.
AttNode *veqtgetap(AttNode *list, const char *name) {
    for (AttNode *node = list; node != nullptr; node = node->next)
        if (std::strcmp(node->name, name) == 0)
            return node;
    return nullptr;
}

AttNode *veqtattalloc(MemBuf *arena, const char *name, const char *value) {
    auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
    // Outside the idl call style, a name starting with 'c' goes through veqtattMap, so "classdata"
    // is stored as "class".
    if (name != nullptr && !idlCallStyle() && name[0] == 'c')
        name = veqtattMap(name);
    node->name = name == nullptr ? nullptr : arenaCopy(arena, name, std::strlen(name));
    node->value = value == nullptr ? nullptr : arenaCopy(arena, value, std::strlen(value));
    return node;
}

// Appends at the tail; when a node of the same name is already there, the list is left unchanged
// and the answer is -1.
int veqtattjoin(AttNode **list, AttNode *node) {
    AttNode **tail = list;
    for (; *tail != nullptr; tail = &(*tail)->next)
        if (std::strcmp((*tail)->name, node->name) == 0)
            return -1;
    *tail = node;
    return 0;
}

// Splits "name=value" at its first '=': "opt=a=b" gives name "opt" with value "a=b"; text without
// '=' gives a modifier without a value.
void veqtaddGAtt(MemBuf **arena, AttNode **list, const char *text) {
    ensureArena(arena);
    const char *equals = std::strchr(text, '=');
    size_t nameLength = equals == nullptr ? std::strlen(text) : static_cast<size_t>(equals - text);
    const char *value = equals == nullptr ? nullptr : equals + 1;
    if (veqtg_f.options & VEQT_OPT_TRACE)
        std::fprintf(stderr, "Modifier: \"%.*s\" = \"%s\".\n", static_cast<int>(nameLength), text,
                     value != nullptr ? value : "");
    AttNode *node = *list;
    while (node != nullptr && !(std::strncmp(node->name, text, nameLength) == 0 && node->name[nameLength] == '\0'))
        node = node->next;
    // Adding a name again replaces its value in place; adding it again without a value stores ""
    // rather than none.
    if (node != nullptr) {
        node->value = arenaCopy(*arena, value != nullptr ? value : "", value != nullptr ? std::strlen(value) : 0);
        return;
    }
    node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
    node->name = arenaCopy(*arena, text, nameLength);
    node->value = value == nullptr ? nullptr : arenaCopy(*arena, value, std::strlen(value));
    // New names go to the tail, so earlier ones keep their place ahead of later ones.
    AttNode **tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
}

char *veqtgetgatt(const char *name) {
    // A '!' query answers the sentinel when no source has the modifier.
    if (name[0] == '!')
        return globalLookup(name + 1) == nullptr ? g_noValue : nullptr;
    return globalLookup(name);
}

const char *veqtattMap(const char *name) {
    if (std::strcmp(name, "classmethod") == 0 || std::strcmp(name, "classdata") == 0)
        return "class";
    return name;
}

// Drops spaces and lowercases into buffer, at most VEQT_PATH_SIZE-1 characters, then maps
// "classmethod" and "classdata" to "class" outside the idl call style.
char *veqtattNormalise(const char *name, char *buffer) {
    size_t out = 0;
    for (const char *p = name; *p != '\0' && out + 1 < VEQT_PATH_SIZE; ++p)
        if (*p != ' ')
            buffer[out++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    buffer[out] = '\0';
    if (!idlCallStyle() && buffer[0] == 'c') {
        const char *mapped = veqtattMap(buffer);
        if (mapped != buffer)
            std::snprintf(buffer, VEQT_PATH_SIZE, "%s", mapped);
    }
    return buffer;
}

char *veqtgetOidlAtt(AttNode *list, const char *name, char **value) {
    return lookup(list, name, value, true);
}

// A "callstyle" modifier decides the call style: "idl" sets the idl bit and any other value clears
// it, including a callstyle given without a value. Without the modifier the style follows oidl.
void veqtsetext(int oidl) {
    for (int i = 0; i < 10; ++i)
        veqtext[i] = const_cast<char *>(oidl ? kExtensions[i].oidl : kExtensions[i].idl);
    const char *style = veqtgetgatt("callstyle");
    bool idl = style != nullptr ? std::strcmp(style, "idl") == 0 : !oidl;
    if (idl)
        veqtg_f.parseOptions |= VEQT_PARSE_IDLCALL;
    else
        veqtg_f.parseOptions &= static_cast<unsigned char>(~VEQT_PARSE_IDLCALL);
}

// The entry's own modifiers are searched first. On a miss, only class, base and metaclass entries
// fall back, and only for "filestem", "majorversion" and "minorversion", compared after
// normalising.
char *veqtgetatt(Entry *entry, const char *name) {
    if (entry == nullptr)
        return nullptr;
    char *hit = veqtgetAtt(entry->modifiers, name, nullptr);
    if (hit != nullptr || (entry->type != VEQTClassE && entry->type != VEQTBaseE && entry->type != VEQTMetaE))
        return hit;
    // Only three names fall back to the class; most misses are told apart
    // by their first letter without normalising the name.
    const char *first = name;
    while (*first == ' ')
        ++first;
    int initial = std::tolower(static_cast<unsigned char>(*first));
    // Every name that can fall back starts with 'f' or 'm' once leading spaces are skipped, so
    // other names end here without normalising.
    if (initial != 'f' && initial != 'm')
        return nullptr;
    char normal[VEQT_PATH_SIZE];
    veqtattNormalise(name, normal);
    if (std::strcmp(normal, "filestem") != 0 && std::strcmp(normal, "majorversion") != 0 &&
        std::strcmp(normal, "minorversion") != 0)
        return nullptr;
    // A metaclass asks its class's modifiers and a base asks its parent class's; a class itself
    // answers "0", so a class without "majorversion" gets "0".
    switch (entry->type) {
    case VEQTMetaE:
        return entry->u.meta.metaClass == nullptr ? nullptr
                                                  : veqtgetAtt(entry->u.meta.metaClass->modifiers, normal, nullptr);
    case VEQTBaseE:
        return entry->u.base.parentClass == nullptr
                   ? nullptr
                   : veqtgetAtt(entry->u.base.parentClass->modifiers, normal, nullptr);
    default:
        return const_cast<char *>("0");
    }
}

// Only the entry's own modifiers are searched, with no fallback to a class.
char *veqtgetdatt(Entry *entry, const char *name) {
    return entry == nullptr ? nullptr : veqtgetAtt(entry->modifiers, name, nullptr);
}
