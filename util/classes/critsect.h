// The kernel's one process-wide critical section, held for a scope. It is
// re-entrant, so code that holds it may call what takes it again.
#ifndef VEQU_CRITSECT_H
#define VEQU_CRITSECT_H

#include "veq.xh"

namespace vequt {

class CriticalSection {
  public:
    CriticalSection() { veqStartCriticalSection(); }
    ~CriticalSection() { veqEndCriticalSection(); }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;
};

} // namespace vequt

#endif
