// The routines that run when the process's services end: at the process's
// end unless a program ends its services earlier.
#include "veqoscb.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

std::mutex gMutex;
std::vector<veqosExitCallback *> *gCallbacks = nullptr;
bool gAtExit = false;

void atEnd() { veqos_run_exit_callbacks(); }

} // namespace

extern "C" {

int veqos_register_exit_callback(veqosExitCallback *callback) {
    if (callback == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCallbacks == nullptr)
        gCallbacks = new (std::nothrow) std::vector<veqosExitCallback *>;
    if (gCallbacks == nullptr)
        return -1;
    try {
        gCallbacks->push_back(callback);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (!gAtExit)
        gAtExit = std::atexit(atEnd) == 0;
    return 0;
}

void veqos_run_exit_callbacks(void) {
    std::vector<veqosExitCallback *> *callbacks;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        callbacks = gCallbacks;
        gCallbacks = nullptr;
    }
    if (callbacks == nullptr)
        return;
    // A routine may register another; it runs at the next end.
    for (auto at = callbacks->rbegin(); at != callbacks->rend(); ++at)
        (*at)();
    delete callbacks;
}

} // extern "C"
