// Description records in one block: a layout that first measures what a
// description needs and then fills one VEQMalloc block of exactly that
// size, so that one VEQFree releases the record with every text, array and
// TypeCode copy it points at; the deep copies of the parameter, exception,
// attribute and operation descriptions into such a block; and what the
// typed definitions share about their held TypeCode.
#ifndef VEQIR_IRDESCRIBE_H
#define VEQIR_IRDESCRIBE_H

#include <cstddef>

#include "irdefs.h"

#include "attribdf.xh"
#include "excptdef.xh"
#include "operatdf.xh"
#include "paramdef.xh"

#pragma GCC visibility push(hidden)

// One pass over a description's layout: without a base it only counts the
// bytes (and every placing answers NULL), with one it places each part at
// the same offset the count gave it. Records and TypeCode copies start at
// multiples of 8 from the block's start, as the host aligns pointers.
class IRBlock {
public:
    explicit IRBlock(char *base = nullptr) : base_(base) {}
    size_t size() const { return used_; }
    // Room for count records of size bytes each, aligned.
    void *records(size_t size, size_t count);
    template <typename T> T *records(size_t count) { return static_cast<T *>(records(sizeof(T), count)); }
    // A copy of the text with its terminator; NULL stays NULL.
    char *text(const char *text);
    // A flat copy of the TypeCode owned by the block (NULL is copied as the
    // null TypeCode).
    TypeCode type(TypeCode tc);

private:
    void *at(size_t offset) const { return base_ ? base_ + offset : nullptr; }
    char *base_;
    size_t used_ = 0;
};

// Runs the layout twice, to measure and to fill one new block; the block,
// or NULL when it cannot be had.
template <typename Layout> void *irBuildBlock(Layout layout) {
    IRBlock measure;
    layout(measure);
    auto *base = static_cast<char *>(VEQMalloc(measure.size() ? measure.size() : 1));
    if (!base)
        return nullptr;
    IRBlock fill(base);
    layout(fill);
    return base;
}

// Deep copies of description records into a block: every text and TypeCode
// the source points at goes into the block too. With a measuring block the
// target is NULL and nothing is written.
void irCopyParameterDescription(IRBlock &block, ParameterDef_ParameterDescription *target,
                                const ParameterDef_ParameterDescription &source);
void irCopyExceptionDescription(IRBlock &block, ExceptionDef_ExceptionDescription *target,
                                const ExceptionDef_ExceptionDescription &source);
void irCopyAttributeDescription(IRBlock &block, AttributeDef_AttributeDescription *target,
                                const AttributeDef_AttributeDescription &source);
void irCopyOperationDescription(IRBlock &block, OperationDef_OperationDescription *target,
                                const OperationDef_OperationDescription &source);

// The struct name of a description TypeCode (its parameter 0), not copied.
char *irStructName(TypeCode tc, Environment *ev);

// A description of the TypeCode's struct in a block of its own, which holds
// the record and the copies of what it points at; all NULL when the block
// cannot be had.
template <typename Record>
Contained_Description irDescribeInBlock(Environment *ev, TypeCode tc, const Record &source,
                                        void (*copy)(IRBlock &, Record *, const Record &)) {
    void *block = irBuildBlock([&](IRBlock &b) { copy(b, b.records<Record>(1), source); });
    if (!block)
        return {nullptr, {nullptr, nullptr}};
    return {irStructName(tc, ev), {tc, block}};
}

// The containers a definition of a container class lies in: its enclosing
// definition, none at the top of its file. The definition carries one use
// for the caller.
_IDL_SEQUENCE_Container irEnclosingScope(Environment *ev, Contained *definition);

// The record a definition's describe answered when it is of the expected
// description type; NULL otherwise.
void *irDescriptionOf(const Contained_Description &description, TypeCode expected);

// Replaces a held TypeCode with a copy of the given one unless tcEqual finds
// them equal (a NULL and a tk_null TypeCode count as equal); true when it
// changed.
bool irReplaceType(TypeCode *held, TypeCode given);

// Releases a held TypeCode with an Environment of its own.
void irFreeType(TypeCode *held);

// Reads a flat TypeCode into a held one, which has none before; the
// position after it, or NULL when it runs past end (the held one stays as
// it was).
char *irReadType(char *buffer, const char *end, TypeCode *held);

// Sets a held mode unless it is the same; true when it changed. Any value
// is kept as it is.
bool irReplaceMode(unsigned long *held, unsigned long mode);

// Reads a stored mode into a held one; the position after it, or NULL when
// it runs past end (the held one stays).
char *irReadMode(char *buffer, const char *end, unsigned long *held);

// Replaces a held string sequence with a one-block copy of the given one
// (NULL: empty) unless irEqualStrings finds them equal; true when it
// changed. When no copy can be made the held one stays.
bool irReplaceStrings(_IDL_SEQUENCE_string *held, const _IDL_SEQUENCE_string *given);

// Reads a flat string sequence into a held one in one block, freeing the
// old; the position after it, or NULL when it is malformed.
char *irReadStrings(char *buffer, const char *end, _IDL_SEQUENCE_string *held);

// Places a definition just made (its fields set) in the container under
// the name and marks its fixed record for writing; when it cannot be placed
// it is released and the result is NULL.
Contained *irPlaceNew(Environment *ev, Contained *made, Container *container, const char *name);

// The dump's "type:   " line (with the given label) and the TypeCode.
void irDumpType(const char *label, TypeCode tc, long level);

#pragma GCC visibility pop

#endif // VEQIR_IRDESCRIBE_H
