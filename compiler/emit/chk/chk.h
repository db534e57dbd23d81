// Private to the check emitter: the state of the class being checked, the
// checks in the order they run, and the known-modifier tables. The checks
// run inside the compile's exit region: plain records only.
#ifndef VEQEMIT_CHK_H
#define VEQEMIT_CHK_H

#include "methodlists.h"

#include <cstddef>
#include <cstdint>

namespace veqchk {

enum Message {
    kMsgIntroducedTwice = 35,
    kMsgRedefined = 77,
    kMsgNoParent = 85,
    kMsgUndefinedParent = 87,
    kMsgNoOverride = 91,
    kMsgMigrate = 233,
    kMsgOnewayRaises = 236,
    kMsgProcedureNeeded = 237,
    kMsgOnewayResult = 238,
    kMsgSelectSpecial = 239,
    kMsgSelectParent = 240,
    kMsgNoInitCtrl = 241,
    kMsgInitCtrlLast = 242,
    kMsgFastStyle = 245,
    kMsgFastOverrides = 246,
    kMsgInitOverride = 247,
    kMsgInitResult = 248,
    kMsgInitTwice = 272,
    kMsgAncestorCopy = 278,
    kMsgConstAssign = 279,
    kMsgConstCopy = 280,
    kMsgAbstractDirect = 282,
    kMsgKzrInit = 283,
    kMsgTypedefClash = 284,
    kMsgExclusive = 285,
    kMsgUnknownModifier = 286,
    kMsgNotAnArgument = 287,
    kMsgSameArgument = 288,
};

// The class being checked; reset for every class.
struct ClassState {
    Entry *cls;
    const char *className;
    const char *file; // the class's file stem: where its messages point
    uint32_t directMask;
    _IDL_SEQUENCE_string directInit; // direct-init names, blank-trimmed
    InheritedMethodNode *inherited;
    VEQTEntrySequence reintroduced;
};

// A word of a modifier value: items end at any of the separators.
struct Item {
    const char *text;
    size_t length;
};
// The next item of *cursor (empty items skipped); false at the end.
bool nextItem(const char **cursor, const char *separators, Item *item);
bool itemIs(const Item &item, const char *text);
// The item as a NUL-terminated text in buffer (cut to size).
const char *itemText(const Item &item, char *buffer, size_t size);

// A modifier value that carries items: present, with a value.
bool hasValue(const char *value);
bool has(Entry *entry, const char *modifier);

// Known names (exact, or on a fixed first part for some value items).
bool knownClassModifier(const char *name);
bool knownValueItem(const Item &item);
bool knownMethodModifier(const char *name);

// Setup: the state of cls, with the reports made while the inherited list is built.
void setUp(ClassState *state, Entry *cls);
void tearDown(ClassState *state);

// The checks, in the order they run.
void checkClass(ClassState *state);
void checkModifiers(ClassState *state);

} // namespace veqchk

#endif
