// The echo programs' start: the root classes, the core with its
// authentication, and the echo class.
#ifndef VEQD_ECHO_IMPL_H
#define VEQD_ECHO_IMPL_H

// Included after the bindings, which declare Environment.

#include <string>

// False when the process cannot start; the error is in ev. The
// environment variable VEQD_ECHO_TRACE, when set, gives the core's trace
// switches (veqdCommDebugFlag).
bool echoStart(Environment *ev);

// Appends line to the file that the environment variable setting names,
// when it names one.
void echoNote(const char *setting, const std::string &line);

#endif
