// The call of one emitter plug-in over one top-level entry (veqtdymain): the
// emitter state it sets, the begin and end pseudo entries, the traps during
// the call, the finishing of returned streams, and inherited method and
// data lists.
#include "internal.h"

#include <cstdlib>
#include <cstring>

// These are set for each entry by setState and reset to "" and "0" by veqtInitialiseEmitlib.
char *veqtclassName;
char *veqtclassPrefix;
char *veqtmajorVersion;
char *veqtminorVersion;
int veqtclassIdlCall;
int veqtCPP;
char *veqtg_veqlink;

namespace {

// These are writable arrays, so the char* globals above can point at them without casts.
char g_empty[1] = "";
char g_zero[2] = "0";
char g_veqlink[] = "VEQLINK";

Entry *g_current = nullptr;
int g_px9 = 0;
// Filled on the first entry of a run and kept until veqtInitialiseEmitlib clears it.
char g_frontVersion[VEQT_PATH_SIZE];
// The running plug-in's base name, kept for internal-error messages.
char g_component[VEQT_PATH_SIZE];

char *orDefault(char *value, char *fallback) {
    return value != nullptr ? value : fallback;
}

// An entry with no attributes gets prefix "" and versions "0". Callstyle "oidl" turns off the IDL
// call set by the parse option. The file stem is overwritten only when the attribute named by
// veqtext[9] (default "filestem") is present, so otherwise the previous stem stays.
void setState(Entry *entry) {
    g_current = entry;
    veqtclassName = orDefault(entry->name, g_empty);
    veqtclassPrefix = orDefault(veqtgetatt(entry, "functionprefix"), g_empty);
    veqtmajorVersion = orDefault(veqtgetatt(entry, "majorversion"), g_zero);
    veqtminorVersion = orDefault(veqtgetatt(entry, "minorversion"), g_zero);
    veqtclassIdlCall = (veqtg_f.parseOptions & VEQT_PARSE_IDLCALL) != 0 ? 1 : 0;
    const char *style = veqtgetatt(entry, "callstyle");
    if (style != nullptr && std::strcmp(style, "oidl") == 0)
        veqtclassIdlCall = 0;
    veqtCPP = 0;
    const char *stemName = veqtext[9] != nullptr ? veqtext[9] : "filestem";
    const char *stem = veqtgetdatt(entry, stemName);
    if (stem != nullptr)
        veqcimpl::copyPath(veqtfileStem, stem);
}

// The interrupt during a plug-in call: an internal error, which removes the
// output opened in this call and ends the compile.
void onInterrupt(int) {
    veqtinternal(veqtfilePath, 0, "%s", "\n");
}

// A name that starts with '_' and has at least five characters loses its first five: "_abcdFoo" is
// shown as "Foo".
const char *shownName(const char *name) {
    if (name == nullptr)
        return "";
    return name[0] == '_' && std::strlen(name) >= 5 ? name + 5 : name;
}

const char *ownerName(const Entry *owner) {
    return owner != nullptr && owner->name != nullptr ? owner->name : "";
}

// Pointer equality also makes two null names count as the same.
bool sameName(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// Appends entry unless the list holds it (same entry or same name); a name
// from another owner is error 35. Answers whether it was appended.
bool addInherited(Mlist **list, Entry *entry, Entry *owner, Entry *(*ownerOf)(Entry *), uint32_t line) {
    // The walk goes through next-pointer addresses, so a new entry is linked at the end and list
    // order stays in order of discovery.
    Mlist **tail = list;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        Entry *held = (*tail)->entry;
        if (held != entry && !sameName(held->name, entry->name))
            continue;
        // Under level 2 the clash is not reported, but the entry is still not appended. The
        // message names the owner of the entry already held first.
        if (ownerOf(held) != owner && (veqtg_f.emitOptions & VEQT_EMIT_LEVEL2) == 0)
            veqtmrierror(veqtfilePath, static_cast<long>(line), veqcimpl::kMsgIntroducedTwice,
                         shownName(entry->name), ownerName(ownerOf(held)), ownerName(owner));
        return false;
    }
    *tail = veqtallocMlist(entry);
    return true;
}

Entry *methodOwner(Entry *method) {
    return method->u.method.ownerClass;
}

Entry *dataOwner(Entry *data) {
    return data->u.decl.ownerClass;
}

// Depth-first: a base's own methods come before its ancestors', and the first of a name wins, so
// nearer classes shadow farther ones. Override entries and methods marked as overridden are
// skipped.
void collectMethods(Entry *cls, Mlist **list) {
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next) {
        Entry *parent = base->entry == nullptr ? nullptr : base->entry->u.base.parentClass;
        if (parent == nullptr)
            continue;
        for (Entry *m = parent->u.cls.methods; m != nullptr; m = m->u.method.next)
            if (m->type != VEQTOverrideMethodE && m->u.method.overridden == nullptr)
                addInherited(list, m, m->u.method.ownerClass, methodOwner, cls->line);
        collectMethods(parent, list);
    }
}

// ownerClass is set only when an entry is newly appended. A later clash check therefore reads the
// owner recorded on the first append.
void collectData(Entry *cls, Mlist **list) {
    for (Mlist *base = cls->u.cls.bases; base != nullptr; base = base->next) {
        Entry *parent = base->entry == nullptr ? nullptr : base->entry->u.base.parentClass;
        if (parent == nullptr)
            continue;
        for (Entry *d = parent->u.cls.data; d != nullptr; d = d->u.decl.next)
            if (addInherited(list, d, parent, dataOwner, cls->line))
                d->u.decl.ownerClass = parent;
        collectData(parent, list);
    }
}

// Finishes what one plug-in call returned; result keeps the outcome of the
// last stream that was returned.
void finish(FILE *stream, int *result) {
    // veqthandleDiskFull is called even for a null stream, but only a returned stream sets
    // *result. Once a call has opened an emit file, later calls append instead of overwriting.
    int closed = veqthandleDiskFull(stream);
    if (stream != nullptr)
        *result = closed;
    if (veqtopenEmitFileCalled)
        veqtg_f.emitOptions |= VEQT_EMIT_APPEND;
}

} // namespace

namespace veqcimpl {

Entry *currentEntry() {
    return g_current;
}

int px9() {
    return g_px9;
}

const char *frontVersion() {
    return g_frontVersion;
}

} // namespace veqcimpl

// This must run before the first veqtdymain, so that the front-end version is taken on the first
// entry.
void veqtInitialiseEmitlib(void) {
    veqtclassName = g_empty;
    veqtclassPrefix = g_empty;
    veqtmajorVersion = g_zero;
    veqtminorVersion = g_zero;
    veqtclassIdlCall = 0;
    veqtCPP = 0;
    veqtg_veqlink = nullptr;
    veqtopenEmitFileCalled = 0;
    g_current = nullptr;
    g_px9 = 0;
    g_frontVersion[0] = '\0';
    veqcimpl::resetEmitlibCache();
}

// The output is removed only if this compile created it and it is not the source. With no output
// path an error is reported instead. Both paths end the process with -1.
void veqtcleanFiles(int) {
    if (veqtoutPath[0] != '\0') {
        veqtmrimsg(veqtoutPath, 0, veqcimpl::kMsgOutputRemoved);
        if (veqtemitFileCreated(veqtoutPath) && !veqcimpl::isSource(veqtoutPath))
            veqtokremove(veqtoutPath);
    } else {
        veqtmrierror(veqtfilePath, 0, veqcimpl::kMsgOutputRemoved);
    }
    veqtexit(&veqtipcbuf, -1);
}

// The second argument is ignored; a null or non-class entry gives an empty list.
Mlist *veqtallocMethodList(Entry *cls, int) {
    Mlist *list = nullptr;
    if (cls != nullptr && cls->type == VEQTClassE)
        collectMethods(cls, &list);
    return list;
}

void veqtfreeMethodList(Mlist *list) {
    veqtfreeMlist(list);
}

Mlist *veqtallocDataList(Entry *cls) {
    Mlist *list = nullptr;
    if (cls != nullptr && cls->type == VEQTClassE)
        collectData(cls, &list);
    return list;
}

void veqtfreeDataList(Mlist *list) {
    veqtfreeMlist(list);
}

int veqtdymain(char *base, Entry *entry, VEQTEmitFn emitter, const char *library, int flags, const char *what,
               Stab *table) {
    veqcimpl::copyPath(g_component, veqtbasename(library != nullptr ? library : ""));
    veqtg_f.component = g_component;
    // Binary mode is cleared on each call, so a plug-in that wants it must set it again.
    veqtg_f.state &= static_cast<unsigned char>(~VEQT_STATE_BINARY);
    veqtsetEmitSignals(veqtcleanFiles, onInterrupt);
    veqtopenEmitFileCalled = 0;
    veqtg_veqlink = g_veqlink;
    setState(entry);
    g_px9 = std::getenv("__PX9__") != nullptr ? 1 : 0;

    // Method lists are built once and cached on the class and its direct parents.
    if (entry->type == VEQTClassE) {
        if (entry->u.cls.methodList == nullptr)
            entry->u.cls.methodList = veqtallocMethodList(entry, 0);
        for (Mlist *b = entry->u.cls.bases; b != nullptr; b = b->next) {
            Entry *parent = b->entry == nullptr ? nullptr : b->entry->u.base.parentClass;
            if (parent != nullptr && parent->u.cls.methodList == nullptr)
                parent->u.cls.methodList = veqtallocMethodList(parent, 0);
        }
    }
    if ((flags & VEQT_FIRST_ENTRY) && g_frontVersion[0] == '\0')
        veqtgetVersion(what, g_frontVersion, sizeof g_frontVersion);

    // If earlier errors exist, their total is returned and no plug-in call is made.
    int counted = veqtg_f.errorCount + veqtg_f.fatalCount + veqtg_f.internalCount;
    if (counted != 0)
        return counted;

    // The pseudo entries are headers made for the call, not table entries.
    Entry begin{};
    begin.type = VEQTEmitBeginE;
    begin.comment = base;
    Entry end{};
    end.type = VEQTEmitEndE;
    end.comment = base;

    int result = 0;
    // The order is begin on the first entry, then the entry, then end on the last entry, and
    // appending is finished only after end.
    if (flags & VEQT_FIRST_ENTRY)
        finish(emitter(base, &begin, table), &result);
    finish(emitter(base, entry, table), &result);
    if (flags & VEQT_LAST_ENTRY) {
        finish(emitter(base, &end, table), &result);
        veqcimpl::finishAppending();
    }
    return result;
}
