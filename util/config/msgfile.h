// Private to the utility library: the reader of its message files, the
// only code that opens them, and the finishing of a text for use as a
// printf format.
#ifndef VEQU_MSGFILE_H
#define VEQU_MSGFILE_H

#include <cstddef>

namespace vequt __attribute__((visibility("hidden"))) {

enum MessageStatus {
    kMessageRead = 0,
    kMessageFileMissing = 2,  // no name, not found, or not opened
    kMessageTooLong = 316,
    kMessageMissing = 317,    // no header line, or no line with the id
};

// The texts are at most this long, newline included.
constexpr size_t kMessageBuffer = 256;

// Reads message number of fileName (searched in the current directory, then
// along DPATH, then PATH) into buffer, escapes resolved, followed by a
// newline and a NUL; *length counts the text and that newline. *lineEnded
// (when given) tells whether the message's last line had a newline of its
// own in the file. Answers a MessageStatus.
int readMessage(char *buffer, size_t bufferLength, long number, const char *fileName, size_t *length,
                bool *lineEnded = nullptr);

// Reads message number into a buffer of kMessageBuffer bytes and makes it a
// printf format: without the added newline and the line's own line end,
// inserts rewritten by the kernel. Answers a MessageStatus.
int catalogMessage(char *buffer, long number, const char *fileName);

// True when candidate's conversions match builtin's in number, kind (length
// modifier and conversion letter) and order, and candidate has none that
// could read or write beyond its arguments ("*", "$", "%n").
bool formatsAgree(const char *candidate, const char *builtin);

} // namespace vequt

#endif
