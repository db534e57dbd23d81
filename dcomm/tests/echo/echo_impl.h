// The echo programs' start: the root classes, the core with its
// authentication, and the echo class.
#ifndef VEQD_ECHO_IMPL_H
#define VEQD_ECHO_IMPL_H

// Included after the bindings, which declare Environment.

// False when the process cannot start; the error is in ev.
bool echoStart(Environment *ev);

#endif
