// The per-class state of the check emitter: the direct-init names, the
// inherited-method list (reporting redefinitions and bad reintroductions
// while it is built) and the reintroduced methods.
#include "chk.h"

#include <cstdio>
#include <cstring>

namespace veqchk {

namespace {

// The class whose list is being built, for the reports.
ClassState *g_building = nullptr;
// Writable empty string, since ownerName returns char * for addInheritedMethodReporting's owner
// parameter.
char g_empty[1] = "";

char *ownerName(Entry *method) {
    Entry *owner = method->u.method.ownerClass;
    return owner != nullptr && owner->name != nullptr ? owner->name : g_empty;
}

const char *nameOf(const Entry *entry) {
    return entry != nullptr && entry->name != nullptr ? entry->name : "";
}

// Report for a parent method the class reintroduces. Without nonstatic, procedure or
// nonstaticaccessors it is an introduced-twice error at the class line; with one of them,
// nooverride on m is an error at r's line. Reads g_building, so it works only while setUp has it
// set.
void reportReintroduced(Entry *cls, Entry *r, Entry *m) {
    if (!has(m, "nonstatic") && !has(m, "procedure") && !has(m, "nonstaticaccessors")) {
        veqtmrierror(g_building->file, static_cast<long>(cls->line), kMsgIntroducedTwice, nameOf(r),
                     g_building->className, ownerName(m));
        return;
    }
    if (has(m, "nooverride"))
        veqtmrierror(g_building->file, static_cast<long>(r->line), kMsgNoOverride, nameOf(r));
}

// Report for a method name already in the inherited list but arriving from another owner; the
// "Class::method" text is cut by snprintf if it outgrows the buffer.
void reportIntroducedTwice(const char *heldOwner, Entry *, Entry *method) {
    char scoped[VEQT_PATH_SIZE * 2];
    std::snprintf(scoped, sizeof scoped, "%s::%s", g_building->className, nameOf(method));
    veqtmrierror(g_building->file, static_cast<long>(g_building->cls->line), kMsgIntroducedTwice, scoped,
                 heldOwner, ownerName(method));
}

// Handed to the shared list builders so their reports use this class's file and name instead of
// the builders' global defaults.
const MethodListReports kReports = {reportReintroduced, reportIntroducedTwice};

Entry *parentOf(const Mlist *base) {
    return base->entry != nullptr ? base->entry->u.base.parentClass : nullptr;
}

// The last component of scopedName, else the entry name: for {"M", "P", null} this is "P".
const char *simpleName(const Entry *parent) {
    const char *last = nullptr;
    for (int i = 0; parent->scopedName != nullptr && parent->scopedName[i] != nullptr; ++i)
        last = parent->scopedName[i];
    return last != nullptr ? last : nameOf(parent);
}

// The direct-init text: "directinitclasses", else the parents selected by
// the mask joined with commas. A new block.
char *directInitText(ClassState *s) {
    const char *given = veqtgetatt(s->cls, "directinitclasses");
    // An explicit "directinitclasses" wins over the mask; without a value it gives an empty text.
    if (given != nullptr)
        return veqtstringFmt("%s", hasValue(given) ? given : "");
    // One byte for the terminator plus name and comma for every parent, masked or not, so the
    // block is an upper bound.
    size_t length = 1;
    for (Mlist *node = s->cls->u.cls.bases; node != nullptr; node = node->next)
        if (Entry *parent = parentOf(node))
            length += std::strlen(simpleName(parent)) + 1;
    // The strcat calls below need this block to start as an empty string.
    auto *text = static_cast<char *>(veqtvqalloc(length, 1));
    int i = 0;
    for (Mlist *node = s->cls->u.cls.bases; node != nullptr; node = node->next, ++i) {
        Entry *parent = parentOf(node);
        // Bases past the 32nd never appear, since the mask has 32 bits; a clear bit marks a parent
        // named in "abstractparents".
        if (parent == nullptr || i >= 32 || (s->directMask & (static_cast<uint32_t>(1) << i)) == 0)
            continue;
        if (text[0] != '\0')
            std::strcat(text, ",");
        std::strcat(text, simpleName(parent));
    }
    return text;
}

// Splits the text into a string sequence, then trims each item: leading blanks skipped, cut at the
// first inner blank, so " A B" becomes "A". The buffer slots are moved to point inside the
// strings.
void splitDirectInit(ClassState *s) {
    char *text = directInitText(s);
    s->directInit = _IDL_SEQUENCE_string{0, 0, nullptr};
    // An empty text leaves the sequence empty.
    if (text[0] != '\0')
        s->directInit = veqttcSeqFromListString(text);
    veqtvqfree(text, nullptr);
    for (unsigned long k = 0; k < s->directInit._length; ++k) {
        char *item = s->directInit._buffer[k];
        while (*item == ' ')
            ++item;
        if (char *blank = std::strchr(item, ' '))
            *blank = '\0';
        s->directInit._buffer[k] = item;
    }
}

// For each parent reached by one path only, takes its inherited methods minus those the class
// reintroduces, reports each new method of the class with the same name as a redefinition, then
// merges the method into s->inherited, which reports a name met from two owners.
void buildInherited(ClassState *s) {
    Entry *cls = s->cls;
    for (Mlist *node = cls->u.cls.bases; node != nullptr; node = node->next) {
        Entry *parent = parentOf(node);
        // Parents reachable more than once, such as one also inherited through another parent, are
        // skipped.
        if (parent == nullptr || ancestorPathCount(node->entry, cls) != 1)
            continue;
        Mlist *line = inheritedMethodListReporting(cls, parent, &kReports);
        for (Mlist *item = line; item != nullptr; item = item->next) {
            Entry *m = item->entry;
            for (Entry *own = cls->u.cls.methods; own != nullptr; own = own->u.method.next)
                if (own->type == VEQTNewMethodE && own->name != nullptr && m->name != nullptr &&
                    std::strcmp(own->name, m->name) == 0)
                    veqtmrierror(s->file, static_cast<long>(own->line), kMsgRedefined, own->name, nameOf(parent));
            s->inherited = addInheritedMethodReporting(s->inherited, m, ownerName(m), &kReports);
        }
        // Only the list nodes are freed; the method entries stay referenced from s->inherited.
        veqtfreeMlist(line);
    }
}

// Later emitters find every release-order node named; nameless ones get
// the name "no_name", as the implementation emitter names them.
void nameReleaseOrder(Entry *cls) {
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr)
        return;
    // One "no_name" string, made only when the first nameless node is found, is shared by all
    // nameless nodes.
    char *noName = nullptr;
    auto name = [&noName](char **slot) {
        if (*slot != nullptr)
            return;
        if (noName == nullptr)
            noName = veqtstringFmt("%s", "no_name");
        *slot = noName;
    };
    name(&head->name);
    for (AttNode *node = head->next; node != nullptr; node = node->next)
        name(&node->name);
}

} // namespace

// The mask must be set before splitDirectInit, which reads it; g_building is set only around
// buildInherited so the report callbacks find this state.
void setUp(ClassState *s, Entry *cls) {
    *s = ClassState{};
    s->cls = cls;
    s->className = nameOf(cls);
    // Every report of this class uses this file; it is empty when the class has no file stem.
    s->file = cls->u.cls.fileStem != nullptr ? cls->u.cls.fileStem : "";
    s->directMask = directInitMask(cls);
    splitDirectInit(s);
    g_building = s;
    buildInherited(s);
    g_building = nullptr;
    // Kept for the later checks and released in tearDown.
    s->reintroduced = veqtGetReintroducedMethods(cls);
    nameReleaseOrder(cls);
}

// Releases what setUp made: each reintroduced copy, then the sequence buffers, then the inherited
// nodes (not their methods or owner names), and clears the state.
void tearDown(ClassState *s) {
    for (unsigned long i = 0; i < s->reintroduced._length; ++i)
        if (s->reintroduced._buffer[i] != nullptr)
            veqtvqfree(s->reintroduced._buffer[i], nullptr);
    // A NULL block would end the list: one call each.
    veqtvqfree(s->reintroduced._buffer, nullptr);
    veqtvqfree(s->directInit._buffer, nullptr);
    for (InheritedMethodNode *node = s->inherited; node != nullptr;) {
        InheritedMethodNode *next = node->next;
        veqtvqfree(node, nullptr);
        node = next;
    }
    *s = ClassState{};
}

} // namespace veqchk
