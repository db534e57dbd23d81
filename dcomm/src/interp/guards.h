// Guards of the walks over values and TypeCodes that come from elsewhere:
// nesting is bounded by the thread's stack, and counts read off the wire
// by the bytes the stream still holds.
#ifndef VEQDCOMM_GUARDS_H
#define VEQDCOMM_GUARDS_H

#include "interp.h"

namespace dcomm {

// Bytes a walk keeps free below its frame: under this much stack left, a
// nested value or TypeCode is refused rather than walked.
constexpr uintptr_t kStackReserve = 64 * 1024;

// Whether the calling thread has less than kStackReserve of stack left.
bool stackShort();

// The lowest frame address at which the calling thread still has
// kStackReserve of stack (0 when unknown).
uintptr_t stackLimit();

// The bytes-left check of a stream that can tell (the CDR buffer), or
// NULL.
BytesLeftCheck bytesLeftCheck(VEQDTrans_OptimizedStreamIO *stream);

} // namespace dcomm

#endif
