// What the any operations share inside the library: the layout of values
// as the TypeCodes describe them (the binding layout of this host), the
// value-level copy and release, and small helpers for whole anys.
#ifndef VEQNMFLT_ANYIMPL_H
#define VEQNMFLT_ANYIMPL_H

#include "veqnmflt.h"

#include <cstddef>

#pragma GCC visibility push(hidden)

namespace nmflt {

// The Environment every any operation hands to the TypeCode library.
Environment *anyEnv();

// Logs and drops an exception that a TypeCode call left in anyEnv().
void checkAnyEnv(const char *unit, int line);

inline TCKind kindOf(TypeCode tc) { return tcKind(tc, nullptr); }
bool isNumeric(TCKind kind);

// Bytes a value of tc occupies, and its alignment (at least 1).
long sizeOf(TypeCode tc);
long alignOf(TypeCode tc);
long roundUp(long x, long alignment);

// The distance between elements of a sequence or an array of tc.
long strideOf(TypeCode element);

// The bound of a string TypeCode (0: unbounded).
long stringBound(TypeCode tc);

// A union value: where the member lies behind the discriminator, and the
// member the discriminator selects (the default one when no label matches;
// NULL when none applies).
long unionValueOffset(TypeCode tc);
const TCUnionMember *unionSelected(TypeCode tc, const void *value);
// The discriminator as a number, for texts.
long unionDiscriminator(TypeCode tc, const void *value);

// The TypeCode a self TypeCode names, resolved as a TypeDef: a new copy
// (freeType it) or NULL after a record.
TypeCode resolveSelf(TypeCode self);

// A TypeCode for an any to own: predefined constants are shared (tcFree
// leaves them alone), every other one is copied.
TypeCode ownType(TypeCode tc);
void freeType(TypeCode tc);

// A zeroed value block for tc, one byte longer than the value.
void *newValueBlock(TypeCode tc);

// Deep-copies the value of tc at from into the zeroed storage at to, and
// releases what a value of tc holds (not its own storage).
void copyValue(TypeCode tc, const void *from, void *to);
void releaseValue(TypeCode tc, void *value);

// An any of an owned TypeCode with a fresh value block; the null any when
// memory runs out.
any newAny(TypeCode owned);

// Texts from VEQMalloc; NULL stays NULL.
char *copyText(const char *text);

} // namespace nmflt

#pragma GCC visibility pop

#endif
