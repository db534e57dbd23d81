// Fuzz target of the message-file reader: the input is a message file read
// for several numbers into buffers of two sizes, and its texts are checked
// against the built-in formats. A text is always terminated inside the buffer.
#include "configmsg.h"
#include "fuzz_memfile.h"
#include "msgfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemFile file(data, size);
    const char *path = file.path().c_str();
    for (long number : {0L, 1L, 2L, 4L, 7L, 1234L, 12345L}) {
        for (size_t bufferLength : {size_t{vequt::kMessageBuffer}, size_t{20}}) {
            char buffer[vequt::kMessageBuffer];
            std::memset(buffer, 'z', sizeof buffer);
            size_t length = 0;
            int status = vequt::readMessage(buffer, bufferLength, number, path, &length);
            check(status == 0 || status == 2 || status == 316 || status == 317);
            if (status == 0)
                check(length >= 1 && length < bufferLength && buffer[length] == '\0' && buffer[length - 1] == '\n');
        }
        char format[vequt::kMessageBuffer];
        if (vequt::catalogMessage(format, number, path) == 0 && number >= 1 && number <= 4) {
            vequt::formatsAgree(format, vequt::builtinText(static_cast<int>(number)));
            vequt::formatsAgree(vequt::builtinText(static_cast<int>(number)), format);
        }
    }
    return 0;
}
