// The evaluation of a filter tree, as the filter classes share it: the
// evaluation stack and the operations over values and name sets.
#ifndef VEQNMFLT_EVALUATE_H
#define VEQNMFLT_EVALUATE_H

#include "veqnmflt.h"

#pragma GCC visibility push(hidden)

namespace nmflt {

// The operand that a node sequence holds, or NULL.
inline FilterNode *operandIn(const filt_NodeSeq &s) {
    return s._length > 0 && s._buffer != nullptr ? s._buffer : nullptr;
}

// The user exception of a property name compared with a property name or a
// name set.
extern const char kIllegalConstraint[];

// Pushes entry (the stack takes it) and answers true; when the stack is
// full, logs the count, releases entry and marks the stack failed.
bool stackPush(filt_EvalStack *stack, filt_StackEntry entry);
// Pops the top entry into *entry; logs and marks the stack failed when it
// is empty.
bool stackPop(filt_EvalStack *stack, filt_StackEntry *entry);
// The top entry, or NULL.
filt_StackEntry *stackTop(filt_EvalStack *stack);
// Releases every entry; the stack becomes empty.
void stackClear(filt_EvalStack *stack);

filt_StackEntry valueEntry(any value);
filt_StackEntry nameSetEntry(filt_ValueIndex names);
void entryRelease(filt_StackEntry *entry);

// Whether a value equals TRUE, FALSE; whether a name set has no name.
bool isTrue(const any &value);
bool isFalse(const any &value);
bool noNames(const filt_ValueIndex &names);

// The result of operator op over operands a and b (values or name sets):
// comparisons and arithmetic, AND, OR and XOR.
filt_StackEntry binaryResult(long op, const filt_StackEntry &a, const filt_StackEntry &b);

} // namespace nmflt

#pragma GCC visibility pop

#endif
