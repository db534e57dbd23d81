// The configuration reader's messages: built-in texts, and the printing of
// whatever text the carrier chose for them.
#include "configmsg.h"

#include <cstdarg>
#include <cstdio>

namespace {

const char *const kBuiltin[] = {
    nullptr,
    "Could not find default configuration file (%s).\n"
    "Your run-time environment variables will not be set properly.\n"
    "You can fix this problem by setting environment variable VEQENV.\n",
    "Could not open configuration file %s\n",
    "Buffer overflow at word %s in line %d of %s\n",
    "%s in %s at line %d: %s\n",
};

} // namespace

namespace vequt {

const char *builtinText(int number) {
    return kBuiltin[number];
}

void configMessage(int number, ...) {
    const char *format = messageFormat(number, builtinText(number));
    va_list inserts;
    va_start(inserts, number);
    std::vfprintf(stderr, format, inserts);
    va_end(inserts);
}

} // namespace vequt
