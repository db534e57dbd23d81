// The utility library's own messages: texts of "vequ.msg" made printf
// formats, used in place of the built-in texts where their conversions
// agree. One message at a time per process, in one shared buffer.
#include "configmsg.h"
#include "msgfile.h"

#include "veq.h"

namespace vequt {

namespace {

constexpr const char *kCatalog = "vequ.msg";

char g_message[kMessageBuffer];

// The text of message number, valid until the next lookup, or NULL.
const char *utilityMessage(long number) {
    return catalogMessage(g_message, number, kCatalog) == kMessageRead ? g_message : nullptr;
}

} // namespace

int catalogMessage(char *buffer, long number, const char *fileName) {
    size_t length = 0;
    bool lineEnded = false;
    int status = readMessage(buffer, kMessageBuffer, number, fileName, &length, &lineEnded);
    if (status != kMessageRead) {
        buffer[0] = '\0';
        return status;
    }
    // The newline the reader added, then the line's own, only where the file had one.
    buffer[--length] = '\0';
    if (lineEnded && length > 0)
        buffer[--length] = '\0';
    veqfixMsgTemplate(buffer);
    return kMessageRead;
}

const char *messageFormat(int number, const char *builtin) {
    const char *text = utilityMessage(number);
    return text != nullptr && formatsAgree(text, builtin) ? text : builtin;
}

} // namespace vequt
