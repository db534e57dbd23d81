// The last checks of a class: unknown class and method modifiers, argument
// lists of the ownership modifiers, modifiers that name one argument twice
// and modifiers that exclude each other.
#include "chk.h"

#include <cstring>

namespace veqchk {

namespace {

// Items of modifier values are separated by commas and blanks.
constexpr const char *kItemSeparators = ", ";
// Size of the buffer an item is copied into for a message; longer items appear cut to 511
// characters.
constexpr size_t kItemSize = 512;

// Modifiers whose value names arguments of the method.
constexpr const char *kArgumentModifiers[] = {
    "caller_owns_parameters", "dual_owned_parameters", "maybe_by_value_parameters",
    "object_owns_parameters", "pass_by_copy_parameters", "suppress_inout_free",
};

// x with each y: no argument may be named by both.
struct Pair {
    const char *x;
    const char *y;
};
// Each pair is looked up only with the visited modifier as x, so an argument shared by both lists
// is reported once per occurrence, not once from each side.
constexpr Pair kDisjoint[] = {
    {"caller_owns_parameters", "object_owns_parameters"},
    {"caller_owns_parameters", "dual_owned_parameters"},
    {"object_owns_parameters", "dual_owned_parameters"},
    {"maybe_by_value_parameters", "pass_by_copy_parameters"},
};

// x excludes each y.
constexpr Pair kExclusive[] = {
    {"caller_owns_result", "object_owns_result"},
    {"caller_owns_result", "dual_owned_result"},
    {"object_owns_result", "dual_owned_result"},
    {"maybe_by_value_result", "pass_by_copy_result"},
    {"offset", "namelookup"},
    {"nonstatic", "procedure"},
    {"nonstatic", "method"},
    {"procedure", "method"},
};

// A null on either side counts as different.
bool sameText(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

long lineOf(const Entry *entry) {
    return static_cast<long>(entry->line);
}

// Warns about each class modifier missing from kClassModifiers. One that has a value is judged by
// its items instead, so an unknown modifier whose items are all in kValueItems passes without a
// warning, and each unknown item is reported separately.
void checkClassModifiers(ClassState *s) {
    for (AttNode *mod = s->cls->modifiers; mod != nullptr; mod = mod->next) {
        // Nameless nodes are skipped.
        if (mod->name == nullptr || knownClassModifier(mod->name))
            continue;
        // No value: the modifier name itself is reported.
        if (!hasValue(mod->value)) {
            veqtmriwarn(s->file, lineOf(s->cls), kMsgUnknownModifier, mod->name, s->className);
            continue;
        }
        const char *cursor = mod->value;
        Item item;
        char text[kItemSize];
        while (nextItem(&cursor, kItemSeparators, &item))
            if (!knownValueItem(item))
                veqtmriwarn(s->file, lineOf(s->cls), kMsgUnknownModifier, itemText(item, text, sizeof text),
                            s->className);
    }
}

// Arguments are matched in full with itemIs, so "ab" does not name an argument "abc".
bool namesArgument(Entry *method, const Item &item) {
    for (Entry *a = method->u.method.args; a != nullptr; a = a->u.decl.next)
        if (itemIs(item, a->name))
            return true;
    return false;
}

// Only modifiers from kArgumentModifiers are checked. One without a value is an error with an
// empty argument text; otherwise every item that names no argument of m gives its own error.
void checkArgumentNames(ClassState *s, Entry *m, AttNode *x) {
    bool argumentModifier = false;
    for (const char *name : kArgumentModifiers)
        argumentModifier = argumentModifier || sameText(x->name, name);
    if (!argumentModifier)
        return;
    if (!hasValue(x->value)) {
        veqtmrierror(s->file, lineOf(m), kMsgNotAnArgument, "", x->name, m->name, s->className);
        return;
    }
    const char *cursor = x->value;
    Item item;
    char text[kItemSize];
    while (nextItem(&cursor, kItemSeparators, &item))
        if (!namesArgument(m, item))
            veqtmrierror(s->file, lineOf(m), kMsgNotAnArgument, itemText(item, text, sizeof text), x->name, m->name,
                         s->className);
}

// For each pair whose x is this modifier, y's value is rescanned from its start for every item of
// x, and each equal pair of items is an error. An argument listed twice in x and once in y is
// reported twice.
void checkDisjoint(ClassState *s, Entry *m, AttNode *x) {
    if (!hasValue(x->value))
        return;
    for (const Pair &pair : kDisjoint) {
        if (!sameText(x->name, pair.x))
            continue;
        // The partner modifier is looked up on the same method; without it or without its value
        // there is nothing to compare.
        AttNode *y = veqtgetap(m->modifiers, pair.y);
        if (y == nullptr || !hasValue(y->value))
            continue;
        const char *xs = x->value;
        Item a;
        char text[kItemSize];
        while (nextItem(&xs, kItemSeparators, &a)) {
            const char *ys = y->value;
            Item b;
            while (nextItem(&ys, kItemSeparators, &b))
                if (a.length == b.length && std::strncmp(a.text, b.text, a.length) == 0)
                    veqtmrierror(s->file, lineOf(m), kMsgSameArgument, itemText(a, text, sizeof text), y->name,
                                 x->name, m->name, s->className);
        }
    }
}

// Presence of y is enough; values are ignored. A method with both "procedure" and "method" is
// reported once, when "procedure" is visited.
void checkExclusive(ClassState *s, Entry *m, AttNode *x) {
    for (const Pair &pair : kExclusive)
        if (sameText(x->name, pair.x) && veqtgetap(m->modifiers, pair.y) != nullptr)
            veqtmrierror(s->file, lineOf(m), kMsgExclusive, pair.y, x->name, m->name, s->className);
}

} // namespace

// The global "veqchknowarn" turns off only the unknown-modifier warnings; the argument, overlap
// and exclusion errors of each method modifier run regardless.
void checkModifiers(ClassState *s) {
    bool warnings = veqtgetgatt("veqchknowarn") == nullptr;
    if (warnings)
        checkClassModifiers(s);
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        for (AttNode *x = m->modifiers; x != nullptr; x = x->next) {
            // Nameless modifier nodes take no part in any check.
            if (x->name == nullptr)
                continue;
            if (warnings && !knownMethodModifier(x->name))
                veqtmriwarn(s->file, lineOf(m), kMsgUnknownModifier, x->name, m->name);
            checkArgumentNames(s, m, x);
            checkDisjoint(s, m, x);
            checkExclusive(s, m, x);
        }
}

} // namespace veqchk
