// Private to the h emitter: the run state, the class being written and the
// writers of a ".h" usage binding. They run inside the compile's exit
// region: plain records and the compile's allocator only.
#ifndef VEQEMIT_HEMIT_H
#define VEQEMIT_HEMIT_H

#include "methodlists.h"
#include "veqtemit.h"
#include "veqttc.h"
#include "veqttypes.h"

#include <cstdio>

namespace veqh {

enum Message {
    kMsgReintroducedStatic = 229,
    kMsgOidlInput = 234,
};

// Room for the linkage text put before the class-creation procedure and
// the class-data structures, terminator included.
constexpr size_t kLinkageSize = 512;

// State of one emitter run (from the begin entry to the end entry).
struct RunState {
    bool firstClass;
    bool dllMode;
    char *dllStem;
    char linkage[kLinkageSize];
    bool nodesc;
    bool novarargs;
    int abiStyle;
};

// The class being written.
struct ClassFile {
    FILE *out;
    Entry *cls;
    Stab *table;
    const char *name;     // K
    const char *ext;      // "h", or "mh" for a metaclass
    char guard[VEQT_EMIT_TEXT_SIZE];
    VEQTEntrySequence reintroduced; // R; slots may be NULL
    RunState *run;
};

// Writes the binding of one class into cf.out.
void writeClass(ClassFile *cf);

// The class-creation procedure, the class-data structures and the
// introduced-data accessors.
void writeClassData(ClassFile *cf);

// The typedefs, call macro or stub and short names of one new method.
void writeMethod(ClassFile *cf, Entry *method);

// The legacy and normal vararg stubs of a method with a va_list.
void writeVarargStubs(ClassFile *cf, Entry *method);
// The guarded macro va_<method> standing for <prefix><class>_<method>.
void writeVaShortName(ClassFile *cf, Entry *method, const char *prefix);

// Pass-by-copy: whether the argument is copied by the stub, whether the
// method needs a stub at all, and the stub's head and tail. The head leaves
// the call list (names, copies in place of the copied arguments) in a new
// block that the caller frees with veqtvqfree.
inline bool passesByCopy(Entry *method, Entry *argument) { return veqemitPassesByCopy(method, argument); }
inline bool needsCopyStub(Entry *method) { return veqemitNeedsCopy(method); }
char *writeCopyStubHead(ClassFile *cf, Entry *method);
void writeCopyStubTail(ClassFile *cf, Entry *method);

// The macros that give inherited methods the class's prefix.
void writeInheritedMacros(ClassFile *cf);

// The convenience constructors for the class's initializers.
void writeConstructors(ClassFile *cf);

// Small shared helpers.
bool has(Entry *entry, const char *modifier);
const char *orEmpty(const char *text);
const char *starText();
// A method entry (new, overridden or override); data items and other
// entries of a release order are not.
bool isMethodEntry(const Entry *entry);
// The method's result is void (type entry and text).
bool returnsVoid(Entry *method);

} // namespace veqh

#endif
