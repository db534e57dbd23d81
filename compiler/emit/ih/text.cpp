// Small helpers of the implementation-binding emitter: formatted output to
// the class's stream, modifier tests, names of entries and the segment
// pragmas.
#include "ih.h"
#include "vequputf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace veqih {

// Index i here and in kSpecialFlags describes the same special method, so the two tables must keep
// the same order.
const char *const kSpecialNames[kSpecialCount] = {
    "veqDefaultInit",      "veqDestruct",       "veqDefaultCopyInit",     "veqDefaultConstCopyInit",
    "veqDefaultVCopyInit", "veqDefaultConstVCopyInit", "veqDefaultAssign", "veqDefaultConstAssign",
    "veqDefaultVAssign",   "veqDefaultConstVAssign",
};

// Entry i is 0x10 shifted left by i, one distinct bit per special method. For example, veqDestruct
// at index 1 has 0x20.
const uint32_t kSpecialFlags[kSpecialCount] = {0x10,  0x20,  0x40,  0x80,   0x100,
                                               0x200, 0x400, 0x800, 0x1000, 0x2000};

// Returns the special method's index into both tables, or -1 for null or any other name. For
// example, "veqDefaultAssign" gives 6, whose flag is 0x400.
int specialIndex(const char *name) {
    // Every special name starts "veqD"; most methods are ruled out here.
    if (name == nullptr || std::strncmp(name, "veqD", 4) != 0)
        return -1;
    for (int i = 0; i < kSpecialCount; ++i)
        if (sameText(name, kSpecialNames[i]))
            return i;
    return -1;
}

// Forwards printf-style arguments to vequvputf on the class's output stream, so every emitter
// routine writes through one place.
void put(ClassState *s, const char *format, ...) {
    va_list values;
    va_start(values, format);
    vequvputf(s->out, format, values);
    va_end(values);
}

const char *star() {
    return veqtaddstar ? "*" : "";
}

const char *cxxStar(const ClassState *s) {
    // For C++ output this always yields "*". Otherwise it defers to the global veqtaddstar
    // setting.
    return s->dialect->cxx ? "*" : star();
}

// Is true for a modifier given with or without a value. valueOf, by contrast, treats a value-less
// modifier as absent.
bool has(Entry *entry, const char *modifier) {
    return veqtgetatt(entry, modifier) != nullptr;
}

const char *valueOf(Entry *entry, const char *modifier) {
    const char *value = veqtgetatt(entry, modifier);
    return value != nullptr && !VEQT_NOVALUE(value) ? value : nullptr;
}

bool sameText(const char *a, const char *b) {
    // Two nulls never compare equal. Identical pointers skip the string compare.
    return a != nullptr && b != nullptr && (a == b || std::strcmp(a, b) == 0);
}

const char *nameOf(const Entry *entry) {
    return entry != nullptr && entry->name != nullptr ? entry->name : "";
}

Entry *parentOf(const Mlist *base) {
    return base->entry != nullptr ? base->entry->u.base.parentClass : nullptr;
}

// Joins the scoped name parts with "::", falling back to the plain name when there are none. For
// {"Mod","Top"} the length is 1+5+5=11 for the 9 bytes of "Mod::Top". strcat appends at the first
// zero byte, so the buffer must start as an empty string. The caller frees the result.
char *scopedText(Entry *entry) {
    size_t length = 1;
    char **names = entry->scopedName;
    if (names == nullptr || names[0] == nullptr)
        return veqtstringFmt("%s", nameOf(entry));
    for (int i = 0; names[i] != nullptr; ++i)
        length += std::strlen(names[i]) + 2;
    auto *text = static_cast<char *>(veqtvqalloc(length, 1));
    for (int i = 0; names[i] != nullptr; ++i) {
        if (i > 0)
            std::strcat(text, "::");
        std::strcat(text, names[i]);
    }
    return text;
}

// Accepts any of three forms: the plain name, the last scoped part, or the full scoped name,
// optionally with a leading "::". For example, for Mod::Top the texts "Top", "Mod::Top" and
// "::Mod::Top" all match.
bool namesClass(const char *text, Entry *cls) {
    if (text == nullptr || cls == nullptr)
        return false;
    if (sameText(text, cls->name))
        return true;
    const char *last = nullptr;
    for (int i = 0; cls->scopedName != nullptr && cls->scopedName[i] != nullptr; ++i)
        last = cls->scopedName[i];
    if (sameText(text, last))
        return true;
    char *scoped = scopedText(cls);
    bool same = sameText(text, scoped) || (std::strncmp(text, "::", 2) == 0 && sameText(text + 2, scoped));
    veqtvqfree(scoped, nullptr);
    return same;
}

// Matches item only as a whole comma-separated element, optionally followed by "=value". In
// "init,migrate", both "init" and "migrate" match, but "it" does not, since it is preceded by 'n'.
// An element after ", " does not match, because the space precedes it.
bool listHolds(const char *value, const char *item) {
    if (value == nullptr || VEQT_NOVALUE(value))
        return false;
    size_t length = std::strlen(item);
    for (const char *p = value; (p = std::strstr(p, item)) != nullptr; ++p) {
        bool starts = p == value || p[-1] == ',';
        char after = p[length];
        if (starts && (after == '\0' || after == ',' || after == '='))
            return true;
    }
    return false;
}

bool isProcedure(Entry *method) {
    return has(method, "procedure");
}

bool isVoidResult(Entry *method) {
    return veqtisvoid(method->u.method.returnType, method->u.method.returnText) != 0;
}

bool overridesName(Entry *cls, const char *name) {
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isOverrideMethod(m) && sameText(m->name, name))
            return true;
    return false;
}

// Looks in both the parent's method list and its own declared methods, so inherited and introduced
// names are both found.
bool parentHas(Entry *parent, const char *name) {
    if (parent == nullptr)
        return false;
    for (Mlist *node = parent->u.cls.methodList; node != nullptr; node = node->next)
        if (node->entry != nullptr && sameText(node->entry->name, name))
            return true;
    for (Entry *m = parent->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (sameText(m->name, name))
            return true;
    return false;
}

// i must be below the length of s->directInit. The stored class is mapped to the corresponding
// ancestor of s->cls.
Entry *directInitAncestor(ClassState *s, unsigned long i) {
    return veqtAncestorClass(s->cls, s->directInit._buffer[i]);
}

void segmentPragma(ClassState *s, Segment segment) {
    if (!s->segmentPragmas)
        return;
    switch (segment) {
    case kSegDefault:
        put(s, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg ( )\n#endif\n");
        break;
    case kSegMetadata:
        put(s, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg (%s)\n#endif\n", s->unsharedMeta ? " " : "VEQMETA");
        break;
    case kSegConstant:
        put(s, "#ifdef VEQ_DATASEG_PRAGMAS\n #pragma data_seg (%s)\n#endif\n", "VEQCONST");
        break;
    }
}

} // namespace veqih
