// Private to the configuration code: the settings of the environment as
// the configuration reads them, and the bounded building of its texts.
#ifndef VEQU_SETTINGS_H
#define VEQU_SETTINGS_H

#include <cstddef>

namespace vequt __attribute__((visibility("hidden"))) {

// The environment variable's value, or NULL when it is unset or empty.
const char *setting(const char *name);

// VEQBASE, else the install prefix.
const char *installBase();

// Appends text to buffer at *length when the result with its NUL fits
// size bytes; false (buffer unchanged) otherwise.
bool append(char *buffer, size_t *length, size_t size, const char *text);

} // namespace vequt

#endif
