// The text of a message as the core prints it: formatted with its inserts,
// the tag "VEQD" and the four-digit number put before its first visible
// character (a text of line ends alone stays as it is).
#ifndef VEQD_MSG_H
#define VEQD_MSG_H

#include <cstdarg>
#include <string>

namespace veqdmsg {

std::string tagged(long number, const char *text, va_list args);
std::string tagged(long number, const char *text, ...) __attribute__((format(printf, 2, 3)));

} // namespace veqdmsg

#endif
