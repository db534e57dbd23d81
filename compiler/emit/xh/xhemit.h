// Private to the xh emitter: the run state, the class being written and the
// writers of a ".xh" C++ usage binding. They run inside the compile's exit
// region: plain records and the compile's allocator only.
#ifndef VEQEMIT_XHEMIT_H
#define VEQEMIT_XHEMIT_H

#include "methodlists.h"
#include "veqtemit.h"
#include "veqttc.h"
#include "veqttypes.h"

#include <cstdio>

namespace veqxh {

enum Message {
    kMsgReintroducedStatic = 229,
    kMsgOidlInput = 234,
    kMsgNoAddstar = 271,
};

// Room for the linkage text put before the class-creation procedure and
// the class-data structures, terminator included.
constexpr size_t kLinkageSize = 512;

// State of one load of the plug-in: the DLL block belongs to the first
// class, and every class uses the stem found then.
struct RunState {
    bool firstClass;
    bool dllMode;
    char *dllStem;
    char linkage[kLinkageSize];
};

// The class being written.
struct ClassFile {
    FILE *out;
    Entry *cls;
    Stab *table;
    const char *name;     // K
    const char *metaName; // N: the metaclass's name, else "VEQClass"
    const char *ext;      // "xh", or "mxh" for an implicit metaclass
    char guard[VEQT_EMIT_TEXT_SIZE];
    bool cfront;
    bool noreintroduce;
    bool novarargs;
    VEQTEntrySequence reintroduced; // R; slots may be NULL
    char *parentMtab;               // "(<K>CClassData.parentMtab)"
    InheritedMethodNode *inherited; // the inherited-wrapper list
    // The C++ class derives from its first parent only (cxxBase, a base
    // entry), so that every class it is seen as starts at the object's own
    // address; baseLine lists the methods reached through that parent when
    // later parents bring others (NULL otherwise).
    Entry *cxxBase;
    bool laterParents;
    Mlist *baseLine;
    RunState *run;
};

// Writes the binding of one class into cf.out (steps of the class frame).
void writeClass(ClassFile *cf);

// The class API: the class-creation procedure, the class-data structures,
// the introduced-data accessors and the token macros.
void writeClassData(ClassFile *cf);

// The procedure typedefs of the class's methods and of the inherited
// methods that get wrappers.
void writeProcedureTypedefs(ClassFile *cf);

// The C++ class: head, fixed members, constructors, wrappers and close.
void writeWrapperClass(ClassFile *cf);

// One wrapper member: owner is the introducing class of an inherited
// method, NULL for the class's own and reintroduced methods.
void writeWrapper(ClassFile *cf, Entry *method, const char *owner);

// The name-lookup macros and functions after the class.
void writeNameLookup(ClassFile *cf);

// The last named parameter before the "..." that stands for the method's
// va_list: the explicit argument before it, else the last implicit one
// (the receiver only when withSelf is set); NULL when there is none.
// Answers a text of the method's entries or of buffer.
const char *lastNamedParameter(Entry *method, bool withSelf, char *buffer);

// The inherited-wrapper list (errors 229 and 35), built before the file is
// opened; which of its nodes get a wrapper; the pointer type a special
// method's wrapper returns (NULL for other methods).
InheritedMethodNode *inheritedWrappers(ClassFile *cf);
// The parents the C++ class derives from or converts to: those not also
// reached through another parent. Sets cxxBase, laterParents and baseLine.
void findCxxParents(ClassFile *cf);
bool isCxxParent(ClassFile *cf, Entry *base);
bool getsWrapper(ClassFile *cf, InheritedMethodNode *node);
const char *specialResult(ClassFile *cf, Entry *method);

// Pass-by-copy, as the C binding decides it.
inline bool passesByCopy(Entry *method, Entry *argument) { return veqemitPassesByCopy(method, argument); }
inline bool needsCopy(Entry *method) { return veqemitNeedsCopy(method); }
inline bool isClassArgument(Entry *argument) { return veqemitIsClassArgument(argument); }

// Small shared helpers.
bool has(Entry *entry, const char *modifier);
const char *orEmpty(const char *text);
bool isMethodEntry(const Entry *entry);
bool returnsVoid(Entry *method);
void writeComment(FILE *out, const char *comment);
// The method's va_list argument (its last), or NULL.
Entry *vaListArgument(Entry *method);

} // namespace veqxh

#endif
