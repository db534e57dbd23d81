// Class queries for emitters: method counts, modifiers along the ancestry,
// ancestors and parents by name, the special-method test, the copies of
// reintroduced methods and the DLL stem of a file's classes.
#include "emitlib.h"
#include "internal.h"
#include "veqtemit.h"
#include "veqttc.h"
#include "veqttypes.h"

#include <strings.h>

#include <cstring>

namespace {

// The names that veqtisSpecialMethod matches exactly; a method that carries the "init" modifier
// counts as special as well, whatever its name.
constexpr const char *kSpecialMethods[] = {
    "veqDefaultInit",          "veqDestruct",           "veqDefaultCopyInit",
    "veqDefaultConstCopyInit", "veqDefaultVCopyInit",   "veqDefaultConstVCopyInit",
    "veqDefaultAssign",        "veqDefaultConstAssign", "veqDefaultVAssign",
    "veqDefaultConstVAssign",
};

// A modifier counts as set whenever veqtgetatt finds it, whether or not it has a value.
bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

// A modifier value that names something: present, with a value.
bool named(const char *value) {
    return value != nullptr && !VEQT_NOVALUE(value);
}

// Class-level and instance methods are told apart only by the "class" modifier; both method
// counters compare this with their classMethods flag.
bool isClassLevel(Entry *entry) {
    return has(entry, "class");
}

// Counts entries up to the null terminator. A null array has zero components, so callers need not
// test it first.
int componentCount(char *const *names) {
    int n = 0;
    while (names != nullptr && names[n] != nullptr)
        ++n;
    return n;
}

// Yields null for a null or empty array, and same() never matches null.
const char *lastComponent(char *const *names) {
    int n = componentCount(names);
    return n > 0 ? names[n - 1] : nullptr;
}

// Two nulls never compare equal, so a missing name never matches anything.
bool same(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// A base with no entry yields null; veqtisInheritedModifierSet answers 0 for null, so that branch
// contributes nothing.
Entry *parentOf(const Mlist *base) {
    return base->entry != nullptr ? base->entry->u.base.parentClass : nullptr;
}

// Allocates length + 1 bytes and always terminates, so text need not end at length; this is how a
// "name=value" item is cut at the equals sign.
char *copyText(const char *text, size_t length) {
    auto *copy = static_cast<char *>(veqtvqalloc(length + 1, 0));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *copyText(const char *text) {
    return copyText(text, std::strlen(text));
}

// Whether joined ("::A::B::C") ends with name at a component boundary; a
// name led by "::" is the whole scoped name.
bool endsWithScoped(const char *joined, const char *name) {
    size_t a = std::strlen(joined);
    size_t b = std::strlen(name);
    // Example: joined "::A::B::C" and name "B::C" give a = 9 and b = 4; the tails match and
    // joined[4] is ':', so the result is true. For "::A::XC" and "C", the character before the
    // tail is 'X', so it is false.
    if (b == 0 || b > a || std::strcmp(joined + a - b, name) != 0) return false;
    // A name that starts with "::" matches only the whole joined name; "::B::C" against
    // "::A::B::C" is false.
    if (std::strncmp(name, "::", 2) == 0) return b == a;
    return b == a || joined[a - b - 1] == ':';
}

// Carries the wanted name into matchAncestor through the traversal's void pointer and brings back
// the ancestor it accepts.
struct AncestorSearch {
    const char *name;
    Entry *found;
};

long matchAncestor(void *argument, Entry *ancestor, char *) {
    auto *search = static_cast<AncestorSearch *>(argument);
    bool match;
    // A name that contains ':' is matched as a scoped suffix of the ancestor's joined scoped name.
    // A simple name is matched against the last scoped component or the entry name.
    if (std::strchr(search->name, ':') != nullptr) {
        char joined[VEQT_TYPETEXT_SIZE];
        match = endsWithScoped(veqtsatos(ancestor->scopedName, "::", joined), search->name);
    } else {
        match = same(lastComponent(ancestor->scopedName), search->name) || same(ancestor->name, search->name);
    }
    if (!match) return 0;
    // Only the ancestor that is accepted is recorded; one that does not match returns 0 and leaves
    // found unchanged.
    search->found = ancestor;
    return 1;
}

// Searches only the class's methodList and returns the first entry with that name;
// veqtGetReintroducedMethods relies on this to resolve each listed name.
Entry *inheritedMethod(Entry *cls, const char *name) {
    for (Mlist *node = cls->u.cls.methodList; node != nullptr; node = node->next)
        if (node->entry != nullptr && same(node->entry->name, name)) return node->entry;
    return nullptr;
}

// The blocks that the copies of one call share.
struct CopyTexts {
    char *noValue;
    char *descriptor;
};

// Prepends, so a list comes out in reverse of push order. The name and value pointers are stored
// as given, without copying.
void pushModifier(Entry *entry, char *name, char *value) {
    auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
    node->name = name;
    node->value = value;
    node->next = entry->modifiers;
    entry->modifiers = node;
}

// The class's modifier named by the method ("name" and "name=value" items)
// becomes the copy's modifier list, in reverse order.
void rebuildModifiers(Entry *copy, Entry *cls, const char *methodName, CopyTexts &texts) {
    // The method's own modifiers, inherited through the memcpy, are replaced here, not merged.
    copy->modifiers = nullptr;
    const char *list = veqtgetatt(cls, methodName);
    if (!named(list)) return;
    _IDL_SEQUENCE_string items = veqttcSeqFromListString(list);
    for (unsigned long i = 0; i < items._length; ++i) {
        const char *item = items._buffer[i];
        // Empty list items are skipped and add no modifier.
        if (item[0] == '\0') continue;
        const char *equals = std::strchr(item, '=');
        if (equals == nullptr) {
            // Every value-less item of one call points at this same block in texts.noValue.
            if (texts.noValue == nullptr) texts.noValue = copyText("\1");
            pushModifier(copy, copyText(item), texts.noValue);
        } else {
            // Example: "size=4" gives the name "size" (the 4 bytes before '=') and the value "4",
            // each in a new block.
            pushModifier(copy, copyText(item, static_cast<size_t>(equals - item)), copyText(equals + 1));
        }
    }
    // Only the sequence buffer is freed; every name and value pushed above was copied first.
    veqtvqfree(items._buffer, nullptr);
}

// "::A::B::m"; an accessor's last component shows its attribute ("::A::B::count").
char *descriptorText(char *const *names) {
    // One byte for the terminator plus two for "::" and the text of each component; this bounds
    // the trimmed last part as well.
    size_t length = 1;
    for (int i = 0; names[i] != nullptr; ++i)
        length += 2 + std::strlen(names[i]);
    auto *text = static_cast<char *>(veqtvqalloc(length, 0));
    text[0] = '\0';
    for (int i = 0; names[i] != nullptr; ++i) {
        const char *part = names[i];
        // A last component that starts with '_' loses its first five characters, so "_get_count"
        // becomes "count"; a shorter one becomes empty.
        if (names[i + 1] == nullptr && part[0] == '_') part = std::strlen(part) >= 5 ? part + 5 : "";
        std::strcat(text, "::");
        std::strcat(text, part);
    }
    return text;
}

Entry *reintroduce(Entry *cls, Entry *method, CopyTexts &texts) {
    // The copy starts as a byte copy of the whole method entry, so every pointer in it still
    // refers to the method's data until it is reassigned below.
    auto *copy = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 0));
    std::memcpy(copy, method, VEQT_ENTRY_FULL_SIZE);
    copy->type = VEQTNewMethodE;
    copy->line = cls->line;
    // The next link is cleared because the copy is not yet on any class's method chain.
    copy->referenceOnly = 0;
    copy->u.method.next = nullptr;
    // The copy's overridden link points at the method, unless the method already had one; in that
    // case the memcpy keeps the method's own link.
    if (method->u.method.overridden == nullptr) copy->u.method.overridden = method;
    copy->u.method.ownerClass = cls;

    int n = componentCount(method->scopedName);
    if (n > 0) {
        // The copy is scoped in the class: the method's outer scopes, the
        // class's own (simple) name and the method's name.
        int kept = n >= 2 ? n - 2 : 0;
        auto **names = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(kept + 3), 0));
        for (int i = 0; i < kept; ++i)
            names[i] = method->scopedName[i];
        names[kept] = veqtsimpleName(cls);
        names[kept + 1] = method->name;
        names[kept + 2] = nullptr;
        copy->scopedName = names;
    }
    rebuildModifiers(copy, cls, method->name, texts);
    // The descriptor is pushed last, so it heads the copy's modifier list.
    if (componentCount(copy->scopedName) >= 2) {
        if (texts.descriptor == nullptr) texts.descriptor = copyText("descriptor");
        pushModifier(copy, texts.descriptor, descriptorText(copy->scopedName));
    }
    return copy;
}

// The text without a final ".dll" (any case), in a new block.
char *withoutDllExtension(const char *text) {
    // Only the text after the last dot is tested, with case ignored: "Lib.DLL" gives "Lib", while
    // "lib.dll.txt" is kept whole.
    const char *dot = veqtdbcsStrrchr(text, '.');
    size_t length = dot != nullptr && strcasecmp(dot + 1, "dll") == 0 ? static_cast<size_t>(dot - text)
                                                                      : std::strlen(text);
    return copyText(text, length);
}

} // namespace

// The same value is returned for every class; the argument is not used.
int veqtgetAbistyle(Entry *) {
    return 1;
}

// Counts only VEQTNewMethodE entries on the class's methods chain whose level matches
// classMethods. With countAll zero, methods that carry "procedure" are left out.
int veqtnewMethodsCount(Entry *cls, int classMethods, int countAll) {
    int count = 0;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE && isClassLevel(m) == (classMethods != 0) &&
            (countAll || !has(m, "procedure")))
            ++count;
    return count;
}

// Unlike veqtnewMethodsCount, this counts a "private" method of any method type.
int veqtprivateMethodsCount(Entry *cls, int classMethods) {
    int count = 0;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isClassLevel(m) == (classMethods != 0) && has(m, "private")) ++count;
    return count;
}

// Searches the class first, then each base depth-first through recursion, and stops at the first
// class that has the modifier set.
int veqtisInheritedModifierSet(Entry *cls, const char *name) {
    if (cls == nullptr || name == nullptr) return 0;
    if (has(cls, name)) return 1;
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next)
        if (veqtisInheritedModifierSet(parentOf(base), name)) return 1;
    return 0;
}

int veqtisSpecialMethod(Entry *method) {
    for (const char *special : kSpecialMethods)
        if (same(method->name, special)) return 1;
    return has(method, "init") ? 1 : 0;
}

// The answer is whatever matchAncestor last recorded during the traversal, or null if nothing
// matched.
Entry *veqtAncestorClass(Entry *cls, const char *name) {
    if (cls == nullptr || name == nullptr) return nullptr;
    AncestorSearch search{name, nullptr};
    veqttraverseParents(&search, cls, nullptr, matchAncestor, 1);
    return search.found;
}

// Returns the 1-based position of the matching base, or 0. Bases without an entry still advance
// the count, so numbers match positions in the list.
int veqtParentNumFromName(Entry *cls, const char *name) {
    if (cls == nullptr || name == nullptr) return 0;
    int number = 0;
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next) {
        ++number;
        Entry *parent = parentOf(base);
        if (parent == nullptr) continue;
        char joined[VEQT_TYPETEXT_SIZE];
        veqtsatos(parent->scopedName, "::", joined);
        const char *unled = std::strncmp(joined, "::", 2) == 0 ? joined + 2 : joined;
        // Example: a parent scoped "::M::B" is found by "::M::B", "M::B", its entry name, or "B".
        if (same(name, joined) || same(name, unled) || same(name, parent->name) ||
            same(name, lastComponent(parent->scopedName)))
            return number;
    }
    return 0;
}

VEQTEntrySequence veqtGetReintroducedMethods(Entry *cls) {
    // An empty sequence is returned when the "reintroduce" modifier is absent or has no value.
    VEQTEntrySequence result{0, 0, nullptr};
    const char *list = veqtgetatt(cls, "reintroduce");
    if (!named(list)) return result;
    _IDL_SEQUENCE_string names = veqttcSeqFromListString(list);
    if (names._length > 0) {
        result._buffer = static_cast<Entry **>(veqtvqalloc(sizeof(Entry *) * names._length, 1));
        result._length = names._length;
        result._maximum = names._length;
        CopyTexts texts{nullptr, nullptr};
        for (unsigned long i = 0; i < names._length; ++i) {
            Entry *method = inheritedMethod(cls, names._buffer[i]);
            // Each result slot has the same index as its listed name. A name that matches no
            // inherited method leaves its slot unwritten by this loop.
            if (method != nullptr) result._buffer[i] = reintroduce(cls, method, texts);
        }
    }
    veqtvqfree(names._buffer, nullptr);
    return result;
}

char *veqtDllStem(Mlist *classList) {
    // A global "dll" modifier wins outright. Otherwise the "dllname" of every defined, non-forward
    // class must agree.
    const char *stem = veqtgetgatt("dll");
    if (!named(stem)) {
        stem = nullptr;
        for (Mlist *node = classList; node != nullptr; node = node->next) {
            Entry *cls = node->entry;
            if (cls == nullptr || cls->type != VEQTClassE || cls->u.cls.forwardOnly) continue;
            const char *name = veqtgetatt(cls, "dllname");
            if (!named(name)) continue;
            if (stem == nullptr) {
                stem = name;
            } else if (std::strcmp(name, stem) != 0) {
                // At the first class whose name differs from the stem collected so far, the
                // conflict is reported at that class's line and the conflict marker is returned.
                veqtmrierror(veqtfilePath, static_cast<long>(cls->line), veqcimpl::kMsgDllConflict, name,
                             stem);
                return VEQT_DLLSTEM_CONFLICT;
            }
        }
    }
    // The stem comes back in a new block without its ".dll" ending. When neither the global
    // modifier nor any class supplies a name, the result is null.
    return stem != nullptr ? withoutDllExtension(stem) : nullptr;
}
