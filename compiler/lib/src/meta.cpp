// Class and metaclass names for emitters: the implicit metaclass "M_" + class
// name, the switch into and out of metaclass mode, and the names of a class,
// its parents and their files on either side.
#include "internal.h"

#include <cstdio>
#include <cstring>

// 1 while the library is in metaclass mode; set by veqtinitialiseMeta with switchFlag, cleared by
// veqtuninitialiseMeta.
int veqtmeta;
// Name prefix for the current mode: "M_" in metaclass mode, otherwise "".
char *veqtmp;
Entry *veqtveqcls;

namespace {

char g_empty[1] = "";
char g_metaPrefix[] = "M_";
char g_veqClass[] = "VEQClass";
char g_veqObj[] = "veqobj";
char g_veqCls[] = "veqcls";

// Made once per initialise/uninitialise cycle and reused by later veqtinitialiseMeta calls until
// veqtuninitialiseMeta frees it.
char *g_metaName = nullptr;
Entry *g_metaRecord = nullptr;
// Set by the first switch or make; the class's own name and meta are kept then, and later calls
// never overwrite them.
bool g_saved = false;
char *g_savedName = nullptr;
Entry *g_savedMeta = nullptr;
bool g_classNamed = false;
// veqtclsname answers this buffer, so each call overwrites the name the previous call answered.
char g_nameBuffer[VEQT_PATH_SIZE];

bool hasClassModifier(Entry *entry) {
    return entry != nullptr && veqtgetatt(entry, "class") != nullptr;
}

// A null class, or one without a name, is treated as a root as well.
bool isRootClass(const Entry *cls) {
    return cls == nullptr || cls->name == nullptr || std::strcmp(cls->name, "VEQClass") == 0 ||
           std::strcmp(cls->name, "VEQObject") == 0;
}

char *veqClassName() {
    return veqtveqcls != nullptr && veqtveqcls->name != nullptr ? veqtveqcls->name : g_veqClass;
}

// The class whose metaclass stands for a parent: up the first parents to the
// first class with an implicit metaclass, or to the top.
Entry *metaSideOf(Entry *parent) {
    if (parent == nullptr || parent->type != VEQTBaseE)
        return parent;
    Entry *cls = parent->u.base.parentClass;
    while (cls != nullptr && !veqtimplicitMeta(cls) && cls->u.cls.firstBase != nullptr)
        cls = cls->u.cls.firstBase->u.base.parentClass;
    return cls;
}

} // namespace

// A class with an explicit metaclass answers 0; otherwise a "class" modifier on any method or its
// group, or on the first data item, answers 1.
int veqtimplicitMeta(Entry *entry) {
    if (entry == nullptr || entry->type != VEQTClassE || entry->u.cls.meta != nullptr)
        return 0;
    for (Entry *m = entry->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (hasClassModifier(m) || hasClassModifier(m->u.method.group))
            return 1;
    // Only the first data item is examined.
    return hasClassModifier(entry->u.cls.data) ? 1 : 0;
}

// Starting from the kept name means a second call after a switch still gives "M_Foo" for class
// "Foo", never "M_M_Foo". Make with switch clears the class's meta; make alone points it at the
// metaclass record.
char *veqtinitialiseMeta(Entry *cls, Stab *table, int switchFlag, int makeFlag) {
    if (veqtveqcls == nullptr)
        veqtveqcls = veqcimpl::findTyped(table, "VEQClass", VEQTClassE);
    if ((switchFlag || makeFlag) && !g_saved) {
        g_saved = true;
        g_savedName = cls->name;
        g_savedMeta = cls->u.cls.meta;
    }
    if ((switchFlag || makeFlag) && g_metaName == nullptr)
        g_metaName = veqtstringFmt("%s%s", g_metaPrefix, g_savedName != nullptr ? g_savedName : cls->name);
    if (makeFlag) {
        if (g_metaRecord == nullptr) {
            g_metaRecord = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 1));
            g_metaRecord->type = VEQTMetaE;
            g_metaRecord->name = g_metaName;
        }
        cls->u.cls.meta = switchFlag ? nullptr : g_metaRecord;
    }
    if (!switchFlag) {
        veqtmp = g_empty;
        veqtmeta = 0;
        return cls->name;
    }
    veqtmp = g_metaPrefix;
    veqtmeta = 1;
    cls->name = g_metaName;
    veqtclassName = g_metaName;
    return g_metaName;
}

// Restores the kept name and meta, then frees the record and name; the state is reset even when
// cls is null.
void veqtuninitialiseMeta(Entry *cls) {
    if (g_saved && cls != nullptr) {
        cls->name = g_savedName;
        cls->u.cls.meta = g_savedMeta;
        veqtclassName = g_savedName;
    }
    veqtvqfree(g_metaRecord, g_metaName, nullptr);
    g_metaRecord = nullptr;
    g_metaName = nullptr;
    g_saved = false;
    g_savedName = nullptr;
    g_savedMeta = nullptr;
    veqtmeta = 0;
    veqtmp = g_empty;
}

// In metaclass mode class "Bar" gives "M_Bar" in g_nameBuffer; a root class gives the name of the
// VEQClass entry; outside the mode the class's own name is answered.
char *veqtclsname(Entry *cls) {
    if (!veqtmeta)
        return cls == nullptr ? nullptr : cls->name;
    if (isRootClass(cls))
        return veqClassName();
    // The class being emitted already bears its metaclass name.
    if (cls->name == g_metaName)
        return cls->name;
    std::snprintf(g_nameBuffer, sizeof g_nameBuffer, "%s%s", g_metaPrefix, cls->name);
    return g_nameBuffer;
}

char *veqtpclsname(Entry *parent) {
    if (!veqtmeta)
        return parent == nullptr ? nullptr : parent->name;
    return veqtclsname(metaSideOf(parent));
}

char *veqtclsfilename(Entry *cls) {
    // In metaclass mode root classes use "veqcls"; a null class otherwise gives "veqobj", and any
    // other class gives its file-stem modifier, under the name veqtext[9] holds.
    if (veqtmeta && isRootClass(cls))
        return g_veqCls;
    if (cls == nullptr)
        return g_veqObj;
    return veqtgetatt(cls, veqtext[9] != nullptr ? veqtext[9] : "filestem");
}

char *veqtpclsfilename(Entry *parent) {
    return veqtclsfilename(veqtmeta ? metaSideOf(parent) : parent);
}

// Within one run of calls, started by continuing 0, a parent named "VEQClass" is answered only the
// first time; later ones answer null, so two parents that both map to VEQClass in metaclass mode
// list it once.
char *veqtgetNonRepeatedParent(Entry *parent, int continuing) {
    if (!continuing)
        g_classNamed = false;
    char *name = veqtpclsname(parent);
    if (name != nullptr && std::strcmp(name, "VEQClass") == 0) {
        if (g_classNamed)
            return nullptr;
        g_classNamed = true;
    }
    return name;
}

// Resets the mode and the kept state without freeing anything.
void veqtInitialiseVqmeta(void) {
    veqtmeta = 0;
    veqtmp = g_empty;
    veqtveqcls = nullptr;
    g_metaName = nullptr;
    g_metaRecord = nullptr;
    g_saved = false;
    g_savedName = nullptr;
    g_savedMeta = nullptr;
    g_classNamed = false;
}
