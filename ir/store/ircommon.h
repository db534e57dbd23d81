// Routines shared by the repository and definition classes: the kind code
// of a definition class, and modifier lists and string sequences in their
// flat form (a count, then flat strings) and in memory (one block from the
// kernel allocator: the entry array, then the texts it points at, so one
// VEQFree of the buffer releases everything).
#ifndef VEQIR_IRCOMMON_H
#define VEQIR_IRCOMMON_H

// The kernel as the C bindings see it, unless the C++ bindings came first.
#ifndef VEQ_OBJECT_REFS
#include "veq.h"
#endif

#include <cstdint>

// The kind code of a class that is none of the eight definition classes.
constexpr octet IR_KIND_UNKNOWN = 255;

// The kind code of a definition class (0 ConstantDef to 7 ParameterDef), as
// the kernel compares identifiers; IR_KIND_UNKNOWN for any other name.
octet irKindFromClassName(const char *className);

// The class name of a kind code, NULL for codes outside 0 to 7.
const char *irClassNameFromKind(int32_t kind);

// A modifier {name, value}; the value is NULL when the modifier has none.
// The records have the layout of the definitions' modifier sequences.
struct IRModifier {
    char *name;
    char *value;
};
struct IRModifierList {
    unsigned long _maximum;
    unsigned long _length;
    IRModifier *_buffer;
};

// Flat size: 4, plus the flat sizes of every name and value.
long irModifiersBufSize(const IRModifierList *list);
// Writes the count and the pairs; the position after them.
char *irPutModifiers(char *buf, const IRModifierList *list);
// Reads a list from [buf, end) into one block; the position after it, or
// NULL (and an empty list) when the stored list is malformed or runs past
// end. When memory runs out the list stays empty and the position is still
// the one after the stored list.
char *irGetModifiers(char *buf, const char *end, IRModifierList *list);
// Text bytes of count stored modifiers: stored length + 1 per string (a
// null string counts as length 0); -1 when they do not fit before end.
long irModifierTextSizeInBuf(char *buf, const char *end, long count);
// Text bytes of an in-memory list: strlen + 1 per non-null string.
long irModifierTextSize(const IRModifierList *list);
// Fills target with a one-block copy of source; {0, 0, NULL} for an empty
// source or when memory runs out.
void irCopyModifiers(IRModifierList *target, const IRModifierList *source);
// Same length, and position by position equal names and values (NULL
// equals only NULL).
boolean irEqualModifiers(IRModifierList a, IRModifierList b);
// Prints the list at a dump level; "veqsuppress" is never shown.
void irDumpModifiers(IRModifierList list, long level);

// String sequences, the same way.
long irStringsBufSize(const _IDL_SEQUENCE_string *sequence);
char *irPutStrings(char *buf, const _IDL_SEQUENCE_string *sequence);
char *irGetStrings(char *buf, const char *end, _IDL_SEQUENCE_string *sequence);
long irStringTextSizeInBuf(char *buf, const char *end, long count);
long irStringTextSize(const _IDL_SEQUENCE_string *sequence);
// A new sequence record from the kernel allocator holding a one-block copy;
// NULL when the record cannot be had.
_IDL_SEQUENCE_string *irCopyStrings(const _IDL_SEQUENCE_string *sequence);
boolean irEqualStrings(const _IDL_SEQUENCE_string *a, const _IDL_SEQUENCE_string *b);
void irDumpStrings(const _IDL_SEQUENCE_string *sequence, const char *label, long level);

#endif // VEQIR_IRCOMMON_H
