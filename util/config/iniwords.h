// Private to the configuration reader: word splitting with a length known
// before the copy, for callers whose buffers have a fixed size.
#ifndef VEQU_INIWORDS_H
#define VEQU_INIWORDS_H

namespace vequt __attribute__((visibility("hidden"))) {

// Where the word that starts text ends: its first white space, ";" or NUL.
const char *wordEnd(const char *text);

} // namespace vequt

#endif
