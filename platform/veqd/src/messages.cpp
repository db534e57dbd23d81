// The core's numbered messages that the communications raise: built-in
// texts, to be taken over by the core's message catalog.
#include "veq.h"
#include "veqd.h"

#include <cstdio>

namespace {

struct Message {
    long number;
    const char *text;
};

// Inserts are numbered as the raisers pass them.
constexpr Message kMessages[] = {
    {343, "The system call %1 failed with error %2."},
    {530, "The class %1 could not be created."},
};

} // namespace

extern "C" char *veqdMsg(long number, char *buffer) {
    for (const Message &m : kMessages) {
        if (m.number == number) {
            std::snprintf(buffer, VEQD_MSG_BUFSIZE, "%s", m.text);
            return buffer;
        }
    }
    std::snprintf(buffer, VEQD_MSG_BUFSIZE, "The core has no message %ld.", number);
    return buffer;
}
