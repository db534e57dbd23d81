// The type check of a filter tree: the frame stacks, one per tree level,
// and the check of one node over the copies its children left one level
// deeper.
#ifndef VEQNMFLT_TYPECHECK_H
#define VEQNMFLT_TYPECHECK_H

#include "veqnmflt.h"

#pragma GCC visibility push(hidden)

namespace nmflt {

// Whether a tree level has a frame stack; a deeper one logs the overflow
// and sets the status to not acceptable.
bool levelInRange(long level, long *status);

// The check of one node at level: a leaf leaves a copy of itself, an
// operator pops its operands' copies, sets its result kind, records
// property kinds in kinds (NULL: none) and leaves a copy of itself.
void checkNode(long level, FilterNode *node, filt_FrameStacks *frames, filt_PropKindList *kinds,
               long *status);

} // namespace nmflt

#pragma GCC visibility pop

#endif
