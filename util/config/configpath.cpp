// The directory of the distributed core's files: from the environment when
// VEQDGETENV asks for it, else from the configuration, else under
// VEQBASE, always ending with "/" and never longer than a path may be.
#include "vequsys.h"
#include "settings.h"
#include "vequtenv.h"

int vequtgetpath(char *buffer) {
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    auto size = static_cast<size_t>(longest);
    const char *dir = vequt::setting("VEQDGETENV") != nullptr ? vequt::setting("VEQDDIR") : nullptr;
    if (dir == nullptr) {
        const char *configured = vequtgetenv("VEQDDIR", "[veqd]");
        if (configured != nullptr && *configured != '\0')
            dir = configured;
    }
    size_t length = 0;
    buffer[0] = '\0';
    bool fits = dir != nullptr ? vequt::append(buffer, &length, size, dir)
                               : vequt::append(buffer, &length, size, vequt::installBase()) &&
                                     vequt::append(buffer, &length, size, "/etc/ravo");
    if (fits && (length == 0 || buffer[length - 1] != '/'))
        fits = vequt::append(buffer, &length, size, "/");
    if (!fits) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}
