// The allocation-failure injector in place of the compiler's allocator
// (veqtmalloc, veqtcalloc, veqtrealloc, veqtfree) for as long as it lives;
// what it lets through goes to the routines it replaced, so a recording
// compile still records every block. Include veqc.h first.
#ifndef VEQ_TESTSUPPORT_COMPILERALLOCFAULTS_H
#define VEQ_TESTSUPPORT_COMPILERALLOCFAULTS_H

#include "allocfaults.h"

#ifndef VEQC_H
#error "include veqc.h before compilerallocfaults.h"
#endif

namespace veqtest {

class CompilerAllocations
    : public RoutinesStandIn<CompilerAllocations, veqtmalloc, veqtcalloc, veqtrealloc, veqtfree> {};

} // namespace veqtest

#endif
