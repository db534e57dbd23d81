// Environments: the exception a method reports to its caller, the one
// process-wide Environment and new ones from the kernel's allocator.
#include "veq.h"

extern "C" void veqSetException(Environment *ev, exception_type major, const char *name, void *value) {
    if (!ev)
        return;
    veqExceptionFree(ev);
    ev->_major = major;
    ev->exception._exception_name = const_cast<char *>(name);
    ev->exception._params = value;
}

extern "C" char *veqExceptionId(Environment *ev) {
    if (!ev || ev->_major == NO_EXCEPTION)
        return nullptr;
    return ev->exception._exception_name;
}

extern "C" void *veqExceptionValue(Environment *ev) {
    if (!ev || ev->_major == NO_EXCEPTION)
        return nullptr;
    return ev->exception._params;
}

extern "C" void veqExceptionFree(Environment *ev) {
    if (!ev)
        return;
    if (ev->_major != NO_EXCEPTION && ev->exception._params)
        VEQFree(ev->exception._params);
    ev->_major = NO_EXCEPTION;
    ev->exception._exception_name = nullptr;
    ev->exception._params = nullptr;
}

extern "C" Environment *veqGetGlobalEnvironment(void) {
    static Environment global{};
    return &global;
}

// The root classes and the class manager, made with a program's first
// Environment, so that it may look for classes before it makes one; a
// kernel built without the root classes' bindings has none to make.
extern "C" __attribute__((weak, visibility("hidden"))) void veqkBuildRoots(void);

extern "C" Environment *veqEnvironmentNew(void) {
    if (veqkBuildRoots != nullptr)
        veqkBuildRoots();
    return static_cast<Environment *>(VEQCalloc(1, sizeof(Environment)));
}
