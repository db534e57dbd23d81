// The run state of the marshal-plan interpreter, as far as the TypeCode
// encoding uses it: the stream of the run, where errors go, and the
// TypeCode nesting with its name table.
#ifndef VEQDCOMM_INTERP_H
#define VEQDCOMM_INTERP_H

#include "veqdtrans.xh"
#include "veqtc.h"

struct TcWireNames;

// Zero-filled at the start of a run.
struct InterpState {
    VEQDTrans_OptimizedStreamIO *stream; // read or written; an encapsulation while inside one
    Environment *ev;                     // where every error is reported
    long resultCode;                     // 0, or the minor code of the first error
    long tcDepth;                        // TypeCode encapsulations being written or read
    TcWireNames *tcNames;                // the name table of the TypeCode at the top level
};

extern "C" {
/* Writes tc (NULL as tk_null) to the run's stream. On failure the error is
   in the run's Environment and its minor code in resultCode. */
void veqdWriteTypeCode(InterpState *state, TypeCode tc);
/* A new TypeCode read from the run's stream (freed with tcFree), or NULL
   with the error in the run's Environment and its minor code in
   resultCode. */
TypeCode veqdReadTypeCode(InterpState *state);
}

#endif
