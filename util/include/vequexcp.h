/*
 * Standard exceptions as every library raises them: the exception
 * "::StExcep::<name>" with the value {minor, completed}. Each library keeps
 * its own logging; this only fills the Environment. For C++ callers, the
 * test of an Environment and an Environment for one call.
 */
#ifndef VEQUEXCP_H
#define VEQUEXCP_H

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a standard exception. */
typedef struct vequStExcep {
    unsigned long minor;
    unsigned long completed;
} vequStExcep;

/*
 * Raises the standard exception name into ev (the global Environment when ev
 * is NULL) with the value {minor, completed}, in a block from VEQMalloc.
 * "MARSHAL", "StExcep_MARSHAL" and "::StExcep::MARSHAL" all name
 * "::StExcep::MARSHAL"; NULL names "::StExcep::UNKNOWN". When no memory is
 * left, "::StExcep::NO_MEMORY" is raised without a value instead.
 * Returns the identifier raised, which lives as long as the process (the
 * Environment keeps it without a copy).
 */
const char *vequRaiseStandard(Environment *ev, const char *name, unsigned long minor, unsigned long completed);

#ifdef __cplusplus
}

extern "C" void veqExceptionFree(Environment *ev);

/* Whether ev holds an exception. */
inline bool failed(const Environment *ev) {
    return ev->_major != NO_EXCEPTION;
}

/*
 * An Environment for one call, freed with it: its exceptions are dropped,
 * so that clean-up never hides the first failure.
 */
struct ScratchEnv {
    Environment ev{};
    ScratchEnv() = default;
    ScratchEnv(const ScratchEnv &) = delete;
    ScratchEnv &operator=(const ScratchEnv &) = delete;
    // One that stayed clean holds nothing to free: most do, on hot paths.
    ~ScratchEnv() {
        if (failed(&ev))
            veqExceptionFree(&ev);
    }
};
#endif

#endif
