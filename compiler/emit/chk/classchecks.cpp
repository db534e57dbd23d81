// The checks of a class and its methods that come before the modifier
// checks: special-method overrides, parents, oneway methods, migrate,
// procedures, select, initializers, initstyle, abstract parents, copy and
// assignment overrides along the direct-init ancestors, and typedef names
// that clash with generated ones.
#include "chk.h"

#include "veqttypes.h"

#include <cstdio>
#include <cstring>

namespace veqchk {

namespace {

constexpr const char *kObjectClass = "VEQObject";
// Both arrays list the plain, const, V and constV forms in that order; checkConstForms relies on
// indices 0 and 2 being the non-const ones.
constexpr const char *kCopyInitializers[] = {"veqDefaultCopyInit", "veqDefaultConstCopyInit",
                                             "veqDefaultVCopyInit", "veqDefaultConstVCopyInit"};
constexpr const char *kAssignments[] = {"veqDefaultAssign", "veqDefaultConstAssign", "veqDefaultVAssign",
                                        "veqDefaultConstVAssign"};

// For each copy or assignment method: whether its check skips ancestors
// without "kzrclass", and the overrides that count as handling it.
struct Related {
    // For the class's override of method, each direct-init ancestor must override one of the
    // related names; kzrOnly skips ancestors without the "kzrclass" modifier.
    const char *method;
    bool kzrOnly;
    const char *related[4];
};
const Related kRelated[] = {
    {"veqDefaultAssign", true,
     {"veqDefaultAssign", "veqDefaultConstAssign", "veqDefaultVAssign", "veqDefaultConstVAssign"}},
    {"veqDefaultConstAssign", false, {"veqDefaultConstAssign", "veqDefaultConstVAssign"}},
    {"veqDefaultVAssign", false, {"veqDefaultConstVAssign", "veqDefaultVAssign"}},
    {"veqDefaultConstVAssign", false, {"veqDefaultVAssign"}},
    {"veqDefaultCopyInit", true,
     {"veqDefaultCopyInit", "veqDefaultConstCopyInit", "veqDefaultVCopyInit", "veqDefaultConstVCopyInit"}},
    {"veqDefaultConstCopyInit", false, {"veqDefaultConstCopyInit", "veqDefaultConstVCopyInit"}},
    {"veqDefaultVCopyInit", false, {"veqDefaultConstVCopyInit", "veqDefaultVCopyInit"}},
    {"veqDefaultConstVCopyInit", false, {"veqDefaultVCopyInit"}},
};

// The names of generated declarations a typedef must not take.
constexpr const char *kGeneratedNames[] = {"%sData", "%s_%sData", "%sClassData", "%sCClassData"};

// A null on either side counts as different, so an absent name or modifier value never matches.
bool sameText(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

long lineOf(const Entry *entry) {
    return static_cast<long>(entry->line);
}

template <size_t N> bool among(const char *name, const char *const (&names)[N]) {
    for (const char *candidate : names)
        if (sameText(name, candidate))
            return true;
    return false;
}

// The first (or last) override of the class named so, or NULL.
Entry *findOverride(Entry *cls, const char *name, bool last) {
    // With last set the whole list is walked and the final matching override is kept; otherwise
    // the first is returned.
    Entry *found = nullptr;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isOverrideMethod(m) && sameText(m->name, name)) {
            found = m;
            if (!last)
                break;
        }
    return found;
}

bool overrides(Entry *cls, const char *name) {
    return findOverride(cls, name, false) != nullptr;
}

bool isObjectClass(const ClassState *s) {
    return sameText(s->className, kObjectClass);
}

// Whether the method's result is void: its result text, or the text of its
// result type when no text was kept.
bool returnsVoid(Entry *method) {
    // A kept return text wins; with neither text nor type the result is taken as not void; the
    // type is rendered with its stars, so void* is not void.
    if (method->u.method.returnText != nullptr)
        return std::strcmp(method->u.method.returnText, "void") == 0;
    if (method->u.method.returnType == nullptr)
        return false;
    char text[VEQT_TYPETEXT_SIZE];
    return std::strcmp(veqteptotype(method->u.method.returnType, method->u.method.stars, text), "void") == 0;
}

void checkInitTwice(ClassState *s) {
    Entry *defaultInit = findOverride(s->cls, "veqDefaultInit", false);
    // Reported at the veqDefaultInit override when the class also overrides veqInit.
    if (defaultInit != nullptr && overrides(s->cls, "veqInit"))
        veqtmrierror(s->file, lineOf(defaultInit), kMsgInitTwice, s->className);
}

void checkParent(ClassState *s) {
    // A class with no base is an error unless it is VEQObject or the global "corba" attribute is
    // set.
    if (s->cls->u.cls.firstBase == nullptr && !isObjectClass(s) && veqtgetgatt("corba") == nullptr)
        veqtmrierror(s->file, lineOf(s->cls), kMsgNoParent);
}

void checkOneway(ClassState *s) {
    // Two passes: every raises error of the class is reported before any result error.
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (m->type == VEQTNewMethodE && m->u.method.oneway && m->u.method.raises != nullptr)
            veqtmrierror(s->file, lineOf(m), kMsgOnewayRaises, m->name);
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (m->type != VEQTNewMethodE || !m->u.method.oneway)
            continue;
        if (!returnsVoid(m))
            veqtmrierror(s->file, lineOf(m), kMsgOnewayResult, m->name);
        // Each argument with direction 2 adds another report with the same message as a non-void
        // result.
        for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next)
            if (a->u.decl.direction == 2)
                veqtmrierror(s->file, lineOf(m), kMsgOnewayResult, m->name);
    }
}

void checkMigrate(ClassState *s) {
    const char *value = veqtgetatt(s->cls, "migrate");
    if (value == nullptr)
        return;
    // A "migrate" modifier with no value gives an empty list and so reports nothing.
    _IDL_SEQUENCE_string names = veqttcSeqFromListString(hasValue(value) ? value : "");
    for (unsigned long k = 0; k < names._length; ++k) {
        const char *n = names._buffer[k];
        InheritedMethodNode *node = s->inherited;
        while (node != nullptr && !sameText(node->method->name, n))
            node = node->next;
        // A name not found among the inherited methods is reported at the class line; one whose
        // inherited entry is a method this class introduces is reported at that method.
        if (node == nullptr) {
            veqtmrierror(s->file, lineOf(s->cls), kMsgMigrate, n, s->className);
            continue;
        }
        for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
            if (m->type == VEQTNewMethodE && m == node->method)
                veqtmrierror(s->file, lineOf(m), kMsgMigrate, n, s->className);
    }
    veqtvqfree(names._buffer, nullptr);
}

void checkProcedures(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if ((has(m, "noself") || has(m, "noenv")) && !has(m, "procedure"))
            veqtmrierror(s->file, lineOf(m), kMsgProcedureNeeded, m->name);
}

void checkSelect(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        const char *select = veqtgetatt(m, "select");
        if (!isOverrideMethod(m) || select == nullptr)
            continue;
        // A select value that names no parent gives parent number 0 and is reported; select on an
        // override of an init or assignment method is reported as well.
        if (veqtParentNumFromName(s->cls, hasValue(select) ? select : "") == 0)
            veqtmrierror(s->file, lineOf(m), kMsgSelectParent, m->name);
        Entry *overridden = m->u.method.overridden;
        if (overridden != nullptr && isInitOrAssignMethod(overridden))
            veqtmrierror(s->file, lineOf(m), kMsgSelectSpecial, m->name);
    }
}

void checkInitializers(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        // Only methods the class introduces with the "init" modifier are checked.
        if (isOverrideMethod(m) || !has(m, "init"))
            continue;
        char *prototype = veqtfullPrototypeNew(m, ",", 1);
        // The rendered prototype is searched for veq3InitCtrl* first, then veqInitCtrl*; the
        // else-if chain gives each method at most one of the three messages.
        const char *control = std::strstr(prototype, "veq3InitCtrl*");
        if (control == nullptr)
            control = std::strstr(prototype, "veqInitCtrl*");
        if (control == nullptr)
            veqtmrierror(s->file, lineOf(m), kMsgNoInitCtrl, m->name);
        else if (!isObjectClass(s) && !usesIdlCallStyle(m) && std::strchr(control, ',') == nullptr)
            veqtmrierror(s->file, lineOf(m), kMsgInitCtrlLast, m->name);
        else if (!returnsVoid(m))
            veqtmrierror(s->file, lineOf(m), kMsgInitResult, m->name);
        veqtvqfree(prototype, nullptr);
    }
}

void checkInitStyle(ClassState *s) {
    const char *style = veqtgetatt(s->cls, "initstyle");
    if (!sameText(style, "fast"))
        return;
    // The class ABI style written here is always 1, which lacks the bit for
    // fast initialisation.
    veqtmrierror(s->file, lineOf(s->cls), kMsgFastStyle, s->className);
    if (isObjectClass(s))
        return;
    bool copy = false;
    for (const char *name : kCopyInitializers)
        copy = copy || overrides(s->cls, name);
    // Apart from VEQObject, a fast class must override veqDefaultInit, veqDestruct and at least
    // one of the four copy initializers.
    if (!overrides(s->cls, "veqDefaultInit") || !overrides(s->cls, "veqDestruct") || !copy)
        veqtmrierror(s->file, lineOf(s->cls), kMsgFastOverrides, s->className);
}

void checkInitOverrides(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        // An init override that is neither initializer nor assignment is reported when the owning
        // class's method of that name lacks "init".
        if (!isOverrideMethod(m) || !has(m, "init") || isInitializerMethod(m) || isAssignmentMethod(m))
            continue;
        Entry *owner = m->u.method.ownerClass;
        for (Entry *o = owner != nullptr ? owner->u.cls.methods : nullptr; o != nullptr; o = o->u.method.next)
            if (o->name == m->name && !has(o, "init")) {
                veqtmrierror(s->file, lineOf(m), kMsgInitOverride, m->name);
                break;
            }
    }
}

// Calls fn for each item of "abstractparents", leading blanks skipped and
// cut at the first blank.
template <typename Fn> void forEachAbstractParent(ClassState *s, Fn fn) {
    // The items' strings are cut in place at their first blank, so fn sees only the first word;
    // the list is freed after the last call.
    const char *value = veqtgetatt(s->cls, "abstractparents");
    if (value == nullptr)
        return;
    _IDL_SEQUENCE_string items = veqttcSeqFromListString(hasValue(value) ? value : "");
    for (unsigned long k = 0; k < items._length; ++k) {
        char *item = items._buffer[k];
        while (*item == ' ')
            ++item;
        if (char *blank = std::strchr(item, ' '))
            *blank = '\0';
        fn(item);
    }
    veqtvqfree(items._buffer, nullptr);
}

void checkAbstractParents(ClassState *s) {
    forEachAbstractParent(s, [s](const char *item) {
        if (veqtParentNumFromName(s->cls, item) == 0)
            veqtmrierror(s->file, lineOf(s->cls), kMsgUndefinedParent, item);
    });
}

bool holdsRelatedOverride(Entry *ancestor, const Related &r) {
    for (Entry *m = ancestor->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isOverrideMethod(m))
            for (const char *name : r.related)
                if (sameText(m->name, name))
                    return true;
    return false;
}

// Direct-init ancestors are walked in order, skipping unknown ones and VEQObject; each ancestor
// without a related override is warned about, up to the first that has one. With directInit [A, B]
// and a veqDefaultConstVAssign override, A lacking veqDefaultVAssign is warned about, and the walk
// stops at B if B has it.
void checkAncestorCopies(ClassState *s) {
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (!isOverrideMethod(m))
            continue;
        const Related *r = nullptr;
        for (const Related &candidate : kRelated)
            if (sameText(m->name, candidate.method))
                r = &candidate;
        if (r == nullptr)
            continue;
        for (unsigned long k = 0; k < s->directInit._length; ++k) {
            Entry *ancestor = veqtAncestorClass(s->cls, s->directInit._buffer[k]);
            if (ancestor == nullptr || sameText(ancestor->name, kObjectClass))
                continue;
            if (r->kzrOnly && !has(ancestor, "kzrclass"))
                continue;
            if (holdsRelatedOverride(ancestor, *r))
                break;
            veqtmriwarn(s->file, lineOf(m), kMsgAncestorCopy, m->name, s->className, ancestor->name);
        }
    }
}

// Warning number when the class overrides one of plain but none of constant.
void checkConstForm(ClassState *s, int number, const char *const plain[2], const char *const constant[2]) {
    // The warning points at the last override of either plain form and is given only when neither
    // constant form is overridden.
    Entry *last = nullptr;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isOverrideMethod(m) && (sameText(m->name, plain[0]) || sameText(m->name, plain[1])))
            last = m;
    if (last != nullptr && !overrides(s->cls, constant[0]) && !overrides(s->cls, constant[1]))
        veqtmriwarn(s->file, lineOf(last), number, s->className);
}

void checkConstForms(ClassState *s) {
    // The plain pair is the unmarked and V forms; the constant pair is the Const and ConstV forms.
    const char *const assign[2] = {kAssignments[0], kAssignments[2]};
    const char *const constAssign[2] = {kAssignments[1], kAssignments[3]};
    const char *const copy[2] = {kCopyInitializers[0], kCopyInitializers[2]};
    const char *const constCopy[2] = {kCopyInitializers[1], kCopyInitializers[3]};
    checkConstForm(s, kMsgConstAssign, assign, constAssign);
    checkConstForm(s, kMsgConstCopy, copy, constCopy);
}

void checkAbstractDirect(ClassState *s) {
    // An abstract parent that also appears among the direct-init ancestors is an error naming that
    // ancestor.
    forEachAbstractParent(s, [s](const char *item) {
        for (unsigned long k = 0; k < s->directInit._length; ++k)
            if (sameText(item, s->directInit._buffer[k]))
                veqtmrierror(s->file, lineOf(s->cls), kMsgAbstractDirect, s->directInit._buffer[k], s->className);
    });
}

void checkKzrDefaults(ClassState *s) {
    // Under "kzrdefaults", an override marked "init" is an error unless it overrides an
    // initializer.
    if (!has(s->cls, "kzrdefaults"))
        return;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isOverrideMethod(m) && !isInitializerMethod(m) && has(m, "init"))
            veqtmrierror(s->file, lineOf(m), kMsgKzrInit, m->name);
}

void checkTypedef(ClassState *s, Entry *definition) {
    if (definition == nullptr || definition->type != VEQTTypedefE)
        return;
    for (Mlist *d = definition->u.tydcl.declarators; d != nullptr; d = d->next) {
        const char *name = d->entry != nullptr ? d->entry->name : nullptr;
        for (const char *format : kGeneratedNames) {
            char generated[VEQT_PATH_SIZE * 3];
            // The class name fills both %s slots; for class Foo the names are FooData,
            // Foo_FooData, FooClassData and FooCClassData. The break limits each declarator to one
            // warning.
            std::snprintf(generated, sizeof generated, format, s->className, s->className);
            if (sameText(name, generated)) {
                veqtmriwarn(s->file, lineOf(definition), kMsgTypedefClash, name, s->className);
                break;
            }
        }
    }
}

bool listed(Mlist *list, Entry *entry) {
    for (; list != nullptr; list = list->next)
        if (list->entry == entry)
            return true;
    return false;
}

void checkTypedefNames(ClassState *s) {
    for (Mlist *node = veqtg_f.mainFileDefs; node != nullptr; node = node->next)
        checkTypedef(s, node->entry);
    // Nested definitions that are also main-file definitions were checked in the loop above and
    // are skipped, so no typedef is warned about twice.
    for (Mlist *node = s->cls->u.cls.nested; node != nullptr; node = node->next)
        if (!listed(veqtg_f.mainFileDefs, node->entry))
            checkTypedef(s, node->entry);
}

} // namespace

// The checks run in a fixed order that sets the order of their messages; the global "veqchknowarn"
// attribute turns off only the ancestor-copy and constant-form warnings.
void checkClass(ClassState *s) {
    bool warnings = veqtgetgatt("veqchknowarn") == nullptr;
    checkInitTwice(s);
    checkParent(s);
    checkOneway(s);
    checkMigrate(s);
    checkProcedures(s);
    checkSelect(s);
    checkInitializers(s);
    checkInitStyle(s);
    checkInitOverrides(s);
    checkAbstractParents(s);
    if (warnings) {
        checkAncestorCopies(s);
        checkConstForms(s);
    }
    checkAbstractDirect(s);
    checkKzrDefaults(s);
    checkTypedefNames(s);
}

} // namespace veqchk
