// How the stream library reports a failure: one record in the error log,
// then the exception in the caller's Environment.
#ifndef VEQESTRM_REPORT_H
#define VEQESTRM_REPORT_H

#include "veqbase.h"

// Logs the failure named by errorId (a VEQSTREAM_ code) with the unit and
// line that met it, then raises its exception in ev (the global Environment
// when ev is NULL): a standard exception with the value {errorId, not
// completed}, or the user exception "::CosStream::StreamDataFormatError".
void streamRaise(Environment *ev, long errorId, const char *unit, long line);

// Raises the standard exception named (in full, "::StExcep::...") in ev,
// with the value {minor, not completed}; NO_MEMORY without a value when
// there is no memory for it.
void streamRaiseStd(Environment *ev, const char *exception, long minor);

// The Environment an operation reports in: the caller's, else the global one.
Environment *streamEnv(Environment *ev);

// True when ev holds an exception: a call that left one stops the caller.
inline bool streamFailed(const Environment *ev) {
    return ev->_major != NO_EXCEPTION;
}

#define STREAM_RAISE(ev, errorId) streamRaise((ev), (errorId), VEQ_SourceUnit, __LINE__)

#endif
