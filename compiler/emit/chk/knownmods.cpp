// The modifiers the check emitter knows: class modifiers, the items that a
// value of another class modifier may hold, and method modifiers; and the
// splitting of modifier values into items.
#include "chk.h"

#include <cstring>
#include <string_view>

namespace veqchk {

namespace {

// A name, compared in full or (prefix set) on its own length only, so that
// "select" also accepts "select=B".
struct Known {
    // The name to match; only its own bytes are compared with memcmp, so the text being tested
    // needs no terminator.
    std::string_view name;
    // When set, any text at least as long as the name and starting with it matches: "length=4" (8
    // chars) matches "length" (6) because only the first 6 bytes are compared. When clear, the
    // lengths must be equal.
    bool prefix;
};

// Names knownClassModifier accepts as a whole class modifier; every entry is exact, so
// "abstract=x" as a name would not match here.
const Known kClassModifiers[] = {
    {"abstract", false}, {"abstractparents", false}, {"baseproxyclass", false}, {"callstyle", false},
    {"classinit", false}, {"directinitclasses", false}, {"dllname", false}, {"factory", false},
    {"filestem", false}, {"functionprefix", false}, {"majorversion", false}, {"memory_management", false},
    {"metaclass", false}, {"minorversion", false}, {"nomplans", false}, {"veqallocate", false},
    {"veqdeallocate", false}, {"caller_owns_result", false}, {"const", false}, {"dual_owned_result", false},
    {"impctx", false}, {"init", false}, {"length", false}, {"maybe_by_value_result", false},
    {"method", false}, {"migrate", false}, {"mplan", false}, {"namelookup", false},
    {"nocall", false}, {"noenv", false}, {"nonstatic", false}, {"nooverride", false},
    {"noself", false}, {"object_owns_result", false}, {"offset", false}, {"override", false},
    {"pass_by_copy_result", false}, {"procedure", false}, {"pointer", false}, {"reintroduce", false},
    {"select", false}, {"staticdata", false}, {"struct", false}, {"suppress_inout_free", false},
    {"veqcopyright", false}, {"releaseorder", false}, {"nonstaticaccessors", false}, {"pcall", false},
    {"attribute", false}, {"impldef_prompts", false}, {"indirect", false}, {"nodata", false},
    {"noget", false}, {"noset", false}, {"persistent", false}, {"original", false},
    {"descriptor", false},
};

// Items allowed inside the value of a class modifier that is not itself in kClassModifiers; the
// prefix entries let items carry trailing text, such as "select=B".
const Known kValueItems[] = {
    {"caller_owns_result", false}, {"caller_owns_parameters", true}, {"const", false},
    {"dual_owned_result", false}, {"dual_owned_parameters", true}, {"impctx", false},
    {"init", false}, {"length", true}, {"maybe_by_value_result", false},
    {"maybe_by_value_parameters", true}, {"method", false}, {"migrate", true},
    {"mplan", true}, {"namelookup", false}, {"nocall", false},
    {"noenv", false}, {"nonstatic", false}, {"nooverride", false},
    {"noself", false}, {"object_owns_result", false}, {"object_owns_parameters", true},
    {"offset", false}, {"override", false}, {"pass_by_copy_result", false},
    {"pass_by_copy_parameters", true}, {"procedure", false}, {"pointer", false},
    {"reintroduce", false}, {"select", true}, {"staticdata", false},
    {"struct", false}, {"suppress_inout_free", true}, {"nonstaticaccessors", false},
    {"pcall", false}, {"attribute", false}, {"impldef_prompts", false},
    {"indirect", false}, {"nodata", false}, {"noget", false},
    {"noset", false}, {"persistent", false}, {"original", false},
    {"descriptor", false},
};

// Names knownMethodModifier accepts; all entries are exact, so a method modifier is matched only
// in full.
const Known kMethodModifiers[] = {
    {"caller_owns_parameters", false}, {"caller_owns_result", false}, {"const", false},
    {"dual_owned_parameters", false}, {"dual_owned_result", false}, {"init", false},
    {"maybe_by_value_parameters", false}, {"maybe_by_value_result", false}, {"method", false},
    {"migrate", false}, {"mplan", false}, {"namelookup", false},
    {"nocall", false}, {"noenv", false}, {"nonstatic", false},
    {"nooverride", false}, {"noself", false}, {"object_owns_parameters", false},
    {"object_owns_result", false}, {"offset", false}, {"override", false},
    {"pass_by_copy_parameters", false}, {"pass_by_copy_result", false}, {"procedure", false},
    {"reintroduce", false}, {"select", false}, {"suppress_inout_free", false},
    {"nonstaticaccessors", false}, {"pcall", false}, {"attribute", false},
    {"impldef_prompts", false}, {"indirect", false}, {"nodata", false},
    {"noget", false}, {"noset", false}, {"persistent", false},
    {"original", false}, {"protected", false}, {"private", false},
    {"public", false}, {"externalstem", false}, {"staticdata", false},
    {"pass_by_copy", false}, {"maybe_by_value", false}, {"abstractclass", false},
    {"classuninit", false}, {"descriptor", false},
};

// Linear scan that stops at the first match; the table order never changes the result.
template <size_t N> bool known(const Known (&table)[N], const char *text, size_t length) {
    for (const Known &k : table) {
        size_t n = k.name.size();
        // The length test runs first and short-circuits, so memcmp never reads more than length
        // bytes of text: an exact entry needs length == n, a prefix entry length >= n.
        if ((k.prefix ? length >= n : length == n) && std::memcmp(text, k.name.data(), n) == 0)
            return true;
    }
    return false;
}

} // namespace

// Tokenizer over a NUL-terminated string: skips leading separators, then takes the run up to the
// next separator or the end. For "a, b" with ", " the first call yields "a" (length 1) and leaves
// the cursor at ", b", the second yields "b".
bool nextItem(const char **cursor, const char *separators, Item *item) {
    const char *p = *cursor;
    // A null cursor yields no items, so a missing value behaves like an empty one.
    if (p == nullptr)
        return false;
    p += std::strspn(p, separators);
    // Only separators or nothing left: the cursor is parked on the terminator, so later calls keep
    // returning false.
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    // The item points into the scanned string and is not terminated; its length is the only bound.
    size_t length = std::strcspn(p, separators);
    *item = Item{p, length};
    *cursor = p + length;
    return true;
}

bool itemIs(const Item &item, const char *text) {
    // Exact equality: lengths must agree before the bytes are compared, and a null name never
    // matches.
    return text != nullptr && std::strlen(text) == item.length && std::strncmp(item.text, text, item.length) == 0;
}

const char *itemText(const Item &item, char *buffer, size_t size) {
    // Copies at most size - 1 characters and always terminates; with the 512-byte buffers used
    // elsewhere a 600-character item is reported as its first 511. size must be at least 1.
    size_t n = item.length < size - 1 ? item.length : size - 1;
    std::memcpy(buffer, item.text, n);
    buffer[n] = '\0';
    return buffer;
}

bool hasValue(const char *value) {
    // A modifier given without a value carries the VEQT_NOVALUE marker instead of null; both count
    // as no value.
    return value != nullptr && !VEQT_NOVALUE(value);
}

bool has(Entry *entry, const char *modifier) {
    // Presence only: a modifier written without a value still counts.
    return veqtgetatt(entry, modifier) != nullptr;
}

bool knownClassModifier(const char *name) {
    // The name must be NUL-terminated; its full strlen length is matched.
    return known(kClassModifiers, name, std::strlen(name));
}

bool knownValueItem(const Item &item) {
    // Works on an unterminated item by passing its stored length.
    return known(kValueItems, item.text, item.length);
}

bool knownMethodModifier(const char *name) {
    return known(kMethodModifiers, name, std::strlen(name));
}

} // namespace veqchk
