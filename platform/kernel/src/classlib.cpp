// Class libraries known to the kernel: each announces itself with its file
// name when it is loaded and is forgotten when it unloads.
#include "veq.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct ClassLibrary {
    std::string fileName;
    veqClassLibraryInit *init;
};

// Never destroyed: a library loaded after the kernel (a plug-in's
// dependency) leaves this list from its finaliser, which runs after the
// kernel's own static objects are gone at exit.
std::mutex &g_librariesMutex = *new std::mutex;
std::vector<ClassLibrary> &g_libraries = *new std::vector<ClassLibrary>;

} // namespace

extern "C" {

int veqRegisterClassLibrary(const char *fileName, veqClassLibraryInit *init) {
    if (!fileName)
        return VEQERROR_BadArgument;
    try {
        std::lock_guard<std::mutex> lock(g_librariesMutex);
        auto known = std::find_if(g_libraries.begin(), g_libraries.end(),
                                  [&](const ClassLibrary &l) { return l.fileName == fileName; });
        if (known != g_libraries.end())
            known->init = init;
        else
            g_libraries.push_back({fileName, init});
    } catch (const std::bad_alloc &) {
        return VEQERROR_NoMemory;
    }
    // Outside the lock: creating the classes may load further libraries,
    // which register in turn.
    if (init)
        init();
    return 0;
}

int veqUnregisterClassLibrary(const char *fileName) {
    if (!fileName)
        return VEQERROR_LibraryNotRegistered;
    std::lock_guard<std::mutex> lock(g_librariesMutex);
    auto known = std::find_if(g_libraries.begin(), g_libraries.end(),
                              [&](const ClassLibrary &l) { return l.fileName == fileName; });
    if (known == g_libraries.end())
        return VEQERROR_LibraryNotRegistered;
    g_libraries.erase(known);
    return 0;
}

} // extern "C"
