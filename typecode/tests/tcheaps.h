// The TypeCode library's memory hooks and the argument-list builders' C heap,
// each with the allocation-failure injector in front while it lives.
#ifndef TCHEAPS_H
#define TCHEAPS_H

#include "allocfaults.h"
#include "vabufslots.h"
#include "veqtc.h"

class CountingTypeCodeHeap
    : public veqtest::RoutinesStandIn<CountingTypeCodeHeap, TCMalloc, TCCalloc, TCRealloc, TCFree> {};

// The builders take their blocks from the C heap.
class CountingBuilderHeap : public veqtest::StandIn<CountingBuilderHeap> {
  private:
    veqtest::Replaced<void *(*)(size_t)> malloc_{tciVaBufMalloc, onAllocate};
    veqtest::Replaced<void (*)(void *)> free_{tciVaBufFree, onRelease};
};

#endif // TCHEAPS_H
