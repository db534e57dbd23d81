// Private to the configuration reader: its numbered messages to standard
// error. The text of each comes from the carrier: vequ's own copy asks its
// message file, a copy bound inside another library keeps the built-in one.
#ifndef VEQU_CONFIGMSG_H
#define VEQU_CONFIGMSG_H

namespace vequt __attribute__((visibility("hidden"))) {

enum ConfigMessage {
    kNoDefaultFile = 1, // default path
    kCannotOpen = 2,    // word or path
    kValueOverflow = 3, // token, line, path
    kSyntaxError = 4,   // "syntax error", path, line, token
};

// The built-in text of a configuration message (1 to 4).
const char *builtinText(int number);

// The printf format to print message number with; builtin is its built-in
// text. Defined once by each carrier of the reader.
const char *messageFormat(int number, const char *builtin);

// Prints message number with its inserts to standard error.
void configMessage(int number, ...);

} // namespace vequt

#endif
