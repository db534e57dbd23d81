// What btctl's record commands and its object commands share.
#ifndef BTCTL_H
#define BTCTL_H

#include "veqbt.h"

#include <cstddef>
#include <string>

namespace btctl {

// Remembers the step of the last failure, which report prints.
void remember(bdb_handle *, const char *, const char *, int, const char *, int, const char *step);
// Bytes as text: \\ and \xNN for what is not printable.
std::string escaped(const void *data, size_t length);
// Prints the failure of a command on path; answers the exit status 1.
int report(const char *path, int code);

// btctl obj COMMAND FILE ...: argc and argv from COMMAND on.
int objects(int argc, char **argv);

} // namespace btctl

#endif
