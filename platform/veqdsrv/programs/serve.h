// What the core's server programs share: the start of the core and of the
// communications, the event loop that serves until SIGTERM, and reports of
// what went wrong.
#ifndef VEQD_SERVE_H
#define VEQD_SERVE_H

// The bindings in the order in which they build on each other.
// clang-format off
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdtrans.xh"
#include "veqproxy.xh"
#include "veqdcall.xh"
// clang-format on

#include "minors.h"

namespace veqdserve {

// Prints "program: what: exception" to standard error and clears ev;
// true when ev held an exception.
bool failed(const char *program, Environment *ev, const char *what);

// Makes SIGTERM end serveUntilTerm and lets a connection closed by its
// peer fail the write instead of ending the process.
void catchTerm();

// The root classes, the core and the communications' classes; false with
// the error in ev.
bool startCore(Environment *ev);

// The process's call-stream manager; NULL with the error in ev.
VEQDCallStrm_CallStreamMgr *callStreamManager(Environment *ev);

// A new instance of the class named name (through the class manager), or
// NULL when no such class is loaded.
VEQObject *newOfClass(const char *name);

// The registration of id in the core's implementation repository (a new
// object, which the caller frees), or NULL, with the error in ev when
// the repository could not be read.
ImplementationDef *registration(Environment *ev, const char *id);

// Runs the events on this thread until SIGTERM arrives.
void serveUntilTerm();

} // namespace veqdserve

#endif
