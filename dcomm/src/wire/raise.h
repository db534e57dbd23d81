// How the communications raise a standard exception: one routine for every
// floor, reporting the caller's source unit and line.
#ifndef VEQDCOMM_RAISE_H
#define VEQDCOMM_RAISE_H

#include "veqd.h"

namespace dcomm {

// Raises "::StExcep::" name into ev with minor and completed.
inline void raise(Environment *ev, const char *name, unsigned long minor, const char *unit, long line,
                  unsigned long completed = VEQD_COMPLETED_NO) {
    veqdError(ev, name, minor, completed, unit, line, 0, 0, 0);
}

} // namespace dcomm

// Raises the standard exception name with minor, completion NO.
#define DCOMM_RAISE(ev, name, minor) dcomm::raise((ev), (name), (minor), VEQ_SourceUnit, __LINE__)

#endif
