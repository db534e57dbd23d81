// Private to the implementation-binding emitter: the per-class state, the
// dialect record that separates the C binding from its C++ twin, and the
// pieces of the file writer in the order they write. Everything here runs
// inside the compile's exit region: plain records and the compile's
// allocator only.
#ifndef VEQEMIT_IH_H
#define VEQEMIT_IH_H

#include "methodlists.h"

#include "veqtemit.h"
#include "veqttc.h"
#include "veqttypes.h"

#include <cstdint>
#include <cstdio>

namespace veqih {

enum Message {
    kMsgNoParentHasMethod = 25,
    kMsgOverrideProcedure = 26,
    kMsgInterruptedAfterErrors = 33,
    kMsgSelectParent = 240,
    kMsgOidlInput = 234,
    kMsgNoTypeCodes = 235,
};

// What differs between the bindings written from the same state: each
// plug-in (the C binding "ih", its C++ twin) hands the writer its record,
// which grows with the forms the C++ binding writes differently.
struct Dialect {
    const char *key;        // the emitter key and the extension of the file
    const char *usageExt;   // the usage binding the file includes
    const char *insert;     // insert of the messages 234 and 235
    const char *whatString; // names the emitter in the generated-file header
    bool cxx;               // the C++ binding: its own forms where it differs
};

// The ten special methods in the order of their flags and table rows.
constexpr int kSpecialCount = 10;
extern const char *const kSpecialNames[kSpecialCount];
extern const uint32_t kSpecialFlags[kSpecialCount];
// Index of a special method name, -1 for other names.
int specialIndex(const char *name);

// A parent call to resolve in the class-initialisation function.
struct PendingInit {
    Entry *cls;
    const char *introducer; // name of the class that introduced the method
    Entry *override;
    PendingInit *next;
};

// The class being written; reset by setUp for every class.
struct ClassState {
    const Dialect *dialect;
    FILE *out;
    Entry *cls;
    const char *className;
    const char *metaName;  // the metaclass's name, else "VEQClass"
    Entry *metaClass;      // the metaclass's class entry, NULL without one
    const char *prefix;    // "functionprefix", else ""
    const char *classInit;
    const char *classUninit;
    const char *classAllocate;
    const char *classDeallocate;
    const char *shadowOf;
    const char *fileStem;      // the file stem the messages name
    char *fileStemLower;
    char *importExport;
    unsigned char hasData;
    unsigned char hasPrivate;
    unsigned char hasPublic;
    unsigned char noVaDefault;
    unsigned char ppc;
    unsigned char fastInit;
    unsigned char noMPlans;
    unsigned char kernelBoot;     // "veqboot": the kernel's own classes
    unsigned char unsharedMeta;
    unsigned char segmentPragmas; // __PX9__ set while the emitter runs
    unsigned char needDirectInitArray;
    unsigned char overrideFlags[kSpecialCount];
    uint32_t directMask;
    VEQTEntrySequence reintroduced;
    Entry **initializers;
    int initializerCount;
    InheritedMethodNode *inherited;
    char *directInitText;
    _IDL_SEQUENCE_string directInit;
    int numRegIds;
    PendingInit *pendingClassInits;
    char *legacyInit;
    char *legacyUninit;
};

// Text helpers (text.cpp).
void put(ClassState *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *star();
// The star of a form that the C++ binding writes with a fixed "*".
const char *cxxStar(const ClassState *s);
bool has(Entry *entry, const char *modifier);
// A modifier's value; NULL when absent or given without a value.
const char *valueOf(Entry *entry, const char *modifier);
bool sameText(const char *a, const char *b);
const char *nameOf(const Entry *entry);
Entry *parentOf(const Mlist *base);
// The entry's scoped name joined by "::" without a leading "::" (a new block).
char *scopedText(Entry *entry);
// Whether text names the class: its name, its last scoped-name component,
// or its scoped name joined by "::" with or without a leading "::".
bool namesClass(const char *text, Entry *cls);
// Whether the comma list value holds item: at its start or after a comma,
// followed by the end, a comma or '='.
bool listHolds(const char *value, const char *item);
bool isProcedure(Entry *method);
bool isVoidResult(Entry *method);
// Whether the class's methods chain holds an override named name.
bool overridesName(Entry *cls, const char *name);
// Whether a parent "has" the method name: its emitter method list or its
// methods chain holds an entry of that name.
bool parentHas(Entry *parent, const char *name);
// The ancestor named by directInit item i, or NULL.
Entry *directInitAncestor(ClassState *s, unsigned long i);

enum Segment { kSegDefault, kSegMetadata, kSegConstant };
void segmentPragma(ClassState *s, Segment segment);

// The methods of cls with "init" (not introduced by VEQObject; overrides
// only when asked) in cls's release order, as a new block.
Entry **initializerList(Entry *cls, bool withOverrides, int *count);

// The writer, in the order it writes.
void setUp(ClassState *s, Entry *cls, FILE *out, const Dialect *dialect);
void tearDown(ClassState *s);
void writeClass(ClassState *s);
void writeInstanceData(ClassState *s);
// The C++ binding's macros that reach methods through veqSelf.
void writeMethodMacros(ClassState *s);
void writeIdentifiers(ClassState *s);
void writeOverrideDeclarations(ClassState *s);
void writeNewMethodDeclarations(ClassState *s);
void writeApplyStubs(ClassState *s);
void writeAttributeFunctions(ClassState *s);
void writeSpecialMethodSupport(ClassState *s);
void writeClassTables(ClassState *s);
void writeClassInit(ClassState *s);

// The method information of a new method and its marshal plan.
void writeMethodInformation(ClassState *s, Entry *method);

// The DLL stem of one load of the library, looked up at its first class;
// forgotten when a class list begins.
void resetLibraryState();

// The plug-in entry of a dialect: the class binding, the module types, or
// nothing for other entries.
FILE *emitEntry(const Dialect *dialect, char *base, Entry *entry, Stab *table);

} // namespace veqih

#endif
