// Paths in the security directory, and arrays of strings handed out.
#include "security.h"

#include "veq.h"
#include "veqd.h"
#include "vequsys.h"

#include <cstdio>
#include <memory>

extern "C" {

void free_string_array(Environment *, char **array, long count, boolean free_array) {
    if (array == nullptr)
        return;
    for (long i = 0; i < count; ++i) {
        VEQFree(array[i]);
        array[i] = nullptr;
    }
    if (free_array)
        VEQFree(array);
}

char *getQualifiedVEQPath(Environment *ev, const char *file) {
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    std::unique_ptr<char[]> directory(new (std::nothrow) char[longest]);
    auto *path = static_cast<char *>(VEQMalloc(longest));
    if (directory == nullptr || path == nullptr) {
        VEQFree(path);
        veqsec_set_stexcept(ev, "NO_MEMORY", VEQSEC_ERRCODE_NoMemory, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
        return nullptr;
    }
    veqdPathGet(ev, directory.get());
    if (file == nullptr)
        file = "";
    int written = std::snprintf(path, longest, "%sveqsec/%s", directory.get(), file);
    // A directory the core could not give, or a path cut short, would name
    // another file than the one meant.
    if (directory[0] == '\0' || written < 0 || static_cast<unsigned long>(written) >= longest) {
        VEQFree(path);
        veqsec_set_stexcept(ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm, VEQSEC_COMPLETED_NO, VEQSEC_HERE);
        return nullptr;
    }
    return path;
}

} // extern "C"
