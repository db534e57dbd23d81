// Method lists and predicates of the binding emitters. The lists are Mlist
// and InheritedMethodNode chains from the compile's allocator; the code runs
// inside the compile's exit region, so it keeps plain records only.
#include "methodlists.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>

namespace {

// Names isInitializerMethod recognizes; each begins with "veqD", which named uses as a quick
// reject.
constexpr const char *kInitializerNames[] = {
    "veqDefaultInit",      "veqDestruct",         "veqDefaultCopyInit",
    "veqDefaultConstCopyInit", "veqDefaultVCopyInit", "veqDefaultConstVCopyInit",
};

constexpr const char *kAssignmentNames[] = {
    "veqDefaultAssign", "veqDefaultConstAssign", "veqDefaultVAssign", "veqDefaultConstVAssign",
};

// Modifiers that make a reintroduced method legal: it has no static slot.
constexpr const char *kNonStaticModifiers[] = {"nonstatic", "procedure", "nonstaticaccessors"};

// Message number veqtmrierror gets for both plain reports.
constexpr int kMsgIntroducedTwice = 35;

template <size_t N> bool named(const char *name, const char *const (&names)[N]) {
    // All the special names share the prefix "veqD".
    if (name == nullptr || std::strncmp(name, "veqD", 4) != 0)
        return false;
    for (const char *candidate : names)
        if (std::strcmp(name, candidate) == 0)
            return true;
    return false;
}

// True as soon as the method carries any of the first count names, valued or not.
bool hasAny(Entry *method, const char *const *names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (veqtgetatt(method, names[i]) != nullptr)
            return true;
    return false;
}

const char *nameOf(const Entry *entry) {
    return entry != nullptr && entry->name != nullptr ? entry->name : "";
}

Entry *parentOf(const Mlist *base) {
    return base->entry != nullptr ? base->entry->u.base.parentClass : nullptr;
}

// The last entry of a null-terminated array, or null when the array is null or empty.
const char *lastComponent(char *const *names) {
    const char *last = nullptr;
    for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
        last = names[i];
    return last;
}

bool sameText(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Plain reintroduction report: silent when m has one of kNonStaticModifiers, otherwise an error at
// r's line in the global file path. It does not check nooverride.
void reportReintroduced(Entry *cls, Entry *r, Entry *m) {
    if (hasAny(m, kNonStaticModifiers, sizeof kNonStaticModifiers / sizeof kNonStaticModifiers[0]))
        return;
    veqtmrierror(veqtfilePath, static_cast<long>(r->line), kMsgIntroducedTwice, nameOf(r), nameOf(cls),
                 nameOf(m->u.method.ownerClass));
}

// Uses the global class name and the line of the newly added method.
void reportIntroducedTwice(const char *heldOwner, Entry *, Entry *method) {
    char scoped[VEQT_PATH_SIZE * 2];
    std::snprintf(scoped, sizeof scoped, "%s::%s", veqtclassName != nullptr ? veqtclassName : "", nameOf(method));
    veqtmrierror(veqtfilePath, static_cast<long>(method->line), kMsgIntroducedTwice, scoped, heldOwner,
                 nameOf(method->u.method.ownerClass));
}

const MethodListReports kPlainReports = {reportReintroduced, reportIntroducedTwice};

// The reintroduced method of R that stands for m: m itself, or one of the
// same name (interned or as text). Empty slots are names that matched no
// inherited method.
Entry *reintroducedMatch(const VEQTEntrySequence &reintroduced, Entry *m) {
    for (unsigned long i = 0; i < reintroduced._length; ++i) {
        Entry *r = reintroduced._buffer[i];
        if (r == nullptr)
            continue;
        // Matches by identity, by interned name pointer, or by equal text.
        if (r == m || r->name == m->name || sameText(r->name, m->name))
            return r;
    }
    return nullptr;
}

// Frees each copy and the buffer, then resets the sequence so a second call frees nothing.
void freeReintroduced(VEQTEntrySequence &reintroduced) {
    for (unsigned long i = 0; i < reintroduced._length; ++i)
        if (reintroduced._buffer[i] != nullptr)
            veqtvqfree(reintroduced._buffer[i], nullptr);
    veqtvqfree(reintroduced._buffer, nullptr);
    reintroduced._buffer = nullptr;
    reintroduced._length = 0;
}

} // namespace

extern "C" {

int isOverrideMethod(const Entry *method) {
    // An override is either typed as one or linked to the method it overrides.
    return method != nullptr && (method->type == VEQTOverrideMethodE || method->u.method.overridden != nullptr);
}

int veqemitSameName(const Entry *a, const Entry *b) {
    // Both entries must be non-null; two null names count as the same through pointer equality.
    return a->name == b->name || sameText(a->name, b->name) ? 1 : 0;
}

Entry *veqemitReintroducedMatch(const VEQTEntrySequence *reintroduced, Entry *method) {
    return reintroducedMatch(*reintroduced, method);
}

const char *veqemitMethodKind(Entry *method) {
    // "nonstatic" is tested first, so a method carrying both modifiers is called "nonstatic".
    if (veqtgetatt(method, "nonstatic") != nullptr)
        return "nonstatic";
    if (veqtgetatt(method, "procedure") != nullptr)
        return "procedure";
    return "static";
}

const char *veqemitOwnerName(const Entry *method) {
    const Entry *owner = method->u.method.ownerClass;
    return owner != nullptr && owner->name != nullptr ? owner->name : "";
}

void veqemitWriteGlobalTypes(FILE *out) {
    // Guarded by a macro built from the file stem, so the global types appear once per translation
    // unit.
    vequputf(out, "\n#ifndef VEQ_GLOBALINCLUDES_%s\n", veqtfileStem);
    vequputf(out, "#define VEQ_GLOBALINCLUDES_%s\n", veqtfileStem);
    veqtemitTypes(out, nullptr, nullptr);
    vequputf(out, "\n#endif       /* VEQ_GLOBALINCLUDES_%s */\n", veqtfileStem);
}

// Defines VEQ_IMPORTEXPORT_stem_file once. With VEQ_DLL_stem set and no def-file macros, defining
// VEQ_Module_file_Source gives VEQDLLEXPORT and leaving it undefined gives an empty macro; without
// VEQ_DLL_stem it is VEQDLLIMPORT.
void veqemitWriteDllBlock(FILE *out, const char *stem, const char *file) {
    vequputf(out, "#ifndef VEQ_IMPORTEXPORT_%s_%s\n", stem, file);
    vequputf(out, "#ifdef VEQ_DLL_%s\n", stem);
    vequputs("\t/* export semantics */\n", out);
    vequputf(out, "\t#if defined(VEQ_DEFFILE_%s)\\\n", stem);
    vequputf(out, "\t||(defined(VEQ_DEFFILE_BY_DEFAULT)&&!defined(VEQ_NODEFFILE_%s))\\\n", stem);
    vequputf(out, "\t|| !defined(VEQ_Module_%s_Source)\n", file);
    vequputf(out, "\t#define VEQ_IMPORTEXPORT_%s_%s\n", stem, file);
    vequputs("\t#else\n", out);
    vequputf(out, "\t#define VEQ_IMPORTEXPORT_%s_%s VEQDLLEXPORT\n", stem, file);
    vequputs("\t#endif\n", out);
    vequputs("#else\n", out);
    vequputf(out, "\t#define VEQ_IMPORTEXPORT_%s_%s VEQDLLIMPORT\n", stem, file);
    vequputs("#endif\n", out);
    vequputs("#endif\n", out);
}

// Links a new node after tail and returns it as the next tail; on the first call, with *head null,
// tail is ignored and the node becomes the head.
Mlist *appendMethod(Mlist *tail, Entry *method, Mlist **head) {
    Mlist *node = veqtallocMlist(method);
    if (*head == nullptr)
        *head = node;
    else
        tail->next = node;
    return node;
}

int methodNotListed(Entry *method, Mlist *head) {
    for (Mlist *node = head; node != nullptr; node = node->next) {
        Entry *held = node->entry;
        // Duplicates are found by identity or interned name pointer only, not by comparing text.
        if (held == method || (held != nullptr && held->name == method->name))
            return 0;
    }
    return 1;
}

// Depth-first: the class's own methods, then its reintroduced ones, then each base in order,
// skipping names already listed, so the nearest class's method of a name is the one kept.
Mlist *collectAncestorMethods(void *context, Entry *cls, Mlist *head, Mlist **tail) {
    if (cls == nullptr)
        return head;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (methodNotListed(m, head))
            *tail = appendMethod(*tail, m, &head);
    // The copies stay with the compile: the list may hand them on.
    VEQTEntrySequence reintroduced = veqtGetReintroducedMethods(cls);
    for (unsigned long i = 0; i < reintroduced._length; ++i) {
        Entry *r = reintroduced._buffer[i];
        if (r != nullptr && methodNotListed(r, head))
            *tail = appendMethod(*tail, r, &head);
    }
    // Only the buffer is freed; the copies may now be in the list.
    veqtvqfree(reintroduced._buffer, nullptr);
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next)
        head = collectAncestorMethods(context, parentOf(base), head, tail);
    return head;
}

// Gathers the ancestor methods of parent, drops each one cls reintroduces after handing it to the
// reintroduced report, and returns the rest as a new list. A null reports uses the plain reports.
Mlist *inheritedMethodListReporting(Entry *cls, Entry *parent, const MethodListReports *reports) {
    if (reports == nullptr)
        reports = &kPlainReports;
    VEQTEntrySequence reintroduced = veqtGetReintroducedMethods(cls);
    Mlist *tail = nullptr;
    Mlist *ancestors = collectAncestorMethods(nullptr, parent, nullptr, &tail);
    Mlist *result = nullptr;
    Mlist *resultTail = nullptr;
    for (Mlist *node = ancestors; node != nullptr; node = node->next) {
        Entry *m = node->entry;
        Entry *r = reintroducedMatch(reintroduced, m);
        if (r == nullptr) {
            resultTail = appendMethod(resultTail, m, &result);
            continue;
        }
        if (reports->reintroduced != nullptr)
            reports->reintroduced(cls, r, m);
    }
    // The gathered nodes are freed but their entries live on in result; cls's reintroduced copies
    // are freed here.
    veqtfreeMlist(ancestors);
    freeReintroduced(reintroduced);
    return result;
}

Mlist *inheritedMethodList(Entry *cls, Entry *parent) {
    return inheritedMethodListReporting(cls, parent, nullptr);
}

// Finds a node of the same name by text. If found, it is marked seen, reported when the owners
// differ and VEQT_EMIT_LEVEL2 is off, and the list is returned unchanged; otherwise a node is
// appended at the end, becoming the head of an empty list.
InheritedMethodNode *addInheritedMethodReporting(InheritedMethodNode *head, Entry *method, char *ownerName,
                                                 const MethodListReports *reports) {
    if (reports == nullptr)
        reports = &kPlainReports;
    InheritedMethodNode *last = nullptr;
    for (InheritedMethodNode *node = head; node != nullptr; node = node->next) {
        last = node;
        if (!sameText(nameOf(node->method), nameOf(method)))
            continue;
        node->seen = 1;
        if (node->method->u.method.ownerClass != method->u.method.ownerClass &&
            (veqtg_f.emitOptions & VEQT_EMIT_LEVEL2) == 0 && reports->introducedTwice != nullptr)
            reports->introducedTwice(node->ownerName != nullptr ? node->ownerName : "", node->method, method);
        return head;
    }
    auto *added = static_cast<InheritedMethodNode *>(veqtvqalloc(sizeof(InheritedMethodNode), 1));
    added->method = method;
    added->ownerName = ownerName;
    if (last == nullptr)
        return added;
    last->next = added;
    return head;
}

InheritedMethodNode *addInheritedMethod(InheritedMethodNode *head, Entry *method, char *ownerName) {
    return addInheritedMethodReporting(head, method, ownerName, nullptr);
}

// Counts every path through the bases of cls that reaches a class named like base, continuing
// below a match. If C has parents A and B, each with parent P, the count for P is 2.
int ancestorPathCount(Entry *base, Entry *cls) {
    int count = 0;
    for (Mlist *node = cls != nullptr ? cls->u.cls.bases : nullptr; node != nullptr; node = node->next) {
        Entry *parent = parentOf(node);
        if (parent == nullptr)
            continue;
        if (sameText(parent->name, base->name))
            ++count;
        count += ancestorPathCount(base, parent);
    }
    return count;
}

int isInitializerMethod(Entry *method) {
    return named(method->name, kInitializerNames) ? 1 : 0;
}

int isAssignmentMethod(Entry *method) {
    return named(method->name, kAssignmentNames) ? 1 : 0;
}

int isInitOrAssignMethod(Entry *method) {
    return isInitializerMethod(method) || isAssignmentMethod(method) || veqtgetatt(method, "init") != nullptr ? 1
                                                                                                            : 0;
}

// Non-override methods follow the class-wide setting; an override follows its owner's "callstyle":
// 1 when it is absent, 0 for "oidl", and strcmp's nonzero result for any other value.
int usesIdlCallStyle(Entry *method) {
    if (!isOverrideMethod(method))
        return veqtclassIdlCall;
    const char *style = veqtgetatt(method->u.method.ownerClass, "callstyle");
    return style == nullptr ? 1 : std::strcmp(style, "oidl");
}

// One bit per base in order, set when the parent is not named in "abstractparents" by its name or
// last scoped component. With bases P, Q and "abstractparents" of "Q", the mask is 1. Without the
// modifier every bit is set; bases past the 32nd get no bit.
uint32_t directInitMask(Entry *cls) {
    const char *abstract = veqtgetatt(cls, "abstractparents");
    if (abstract == nullptr)
        return ~static_cast<uint32_t>(0);
    _IDL_SEQUENCE_string items = veqttcSeqFromListString(abstract);
    for (unsigned long k = 0; k < items._length; ++k) {
        char *item = items._buffer[k];
        // Items are trimmed as in the check emitter: leading blanks skipped and cut at the first
        // inner blank.
        while (*item == ' ')
            ++item;
        if (char *blank = std::strchr(item, ' '))
            *blank = '\0';
        items._buffer[k] = item;
    }
    uint32_t mask = 0;
    int i = 0;
    for (Mlist *node = cls->u.cls.bases; node != nullptr; node = node->next, ++i) {
        Entry *parent = parentOf(node);
        bool abstractParent = false;
        for (unsigned long k = 0; parent != nullptr && k < items._length && !abstractParent; ++k)
            abstractParent = sameText(items._buffer[k], parent->name) ||
                             sameText(items._buffer[k], lastComponent(parent->scopedName));
        if (!abstractParent && i < 32)
            mask |= static_cast<uint32_t>(1) << i;
    }
    veqtvqfree(items._buffer, nullptr);
    return mask;
}

// Text that already starts with a quote is copied unchanged; otherwise quotes are added, so the
// buffer needs room for the text plus three bytes.
char *quoteName(char *buffer, const char *text) {
    if (text[0] == '"')
        std::strcpy(buffer, text);
    else
        std::sprintf(buffer, "\"%s\"", text);
    return buffer;
}

} // extern "C"
