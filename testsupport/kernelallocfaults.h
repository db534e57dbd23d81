// The allocation-failure injector in place of the kernel's memory routines
// (VEQMalloc, VEQCalloc, VEQRealloc, VEQFree) for as long as it lives; what
// it lets through goes to the routines it replaced. Include veq.h or veq.xh
// first: this header uses the kernel's declarations as the test sees them.
#ifndef VEQ_TESTSUPPORT_KERNELALLOCFAULTS_H
#define VEQ_TESTSUPPORT_KERNELALLOCFAULTS_H

#include "allocfaults.h"

#ifndef VEQKERN_H
#error "include veq.h or veq.xh before kernelallocfaults.h"
#endif

namespace veqtest {

class KernelAllocations
    : public RoutinesStandIn<KernelAllocations, VEQMalloc, VEQCalloc, VEQRealloc, VEQFree> {
  public:
    // routines: those replaced (a mask of Routine), the others left alone.
    explicit KernelAllocations(unsigned routines = kEveryRoutine) : RoutinesStandIn(routines) {}
    // Failing from the start as fail(how, n) says.
    KernelAllocations(Failing how, long n, unsigned routines = kEveryRoutine) : RoutinesStandIn(routines) {
        fail(how, n);
    }
};

} // namespace veqtest

#endif
