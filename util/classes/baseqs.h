// The sequences of before and after procedures that a before/after
// metaclass works out when it becomes ready, as the wrapping procedure of
// its classes reads them on every call.
#ifndef VEQU_BASEQS_H
#define VEQU_BASEQS_H

#include "veqcls.xh"

namespace vequm {

struct BAMethods {
    const veqMethodPtr *procedures; // NULL entries call nothing
    unsigned long length;
};

// The before and after sequences of a metaclass made by
// VEQMBeforeAfterDispatcher.
void sequencesOf(VEQClass *metaclass, BAMethods *before, BAMethods *after);

} // namespace vequm

#endif // VEQU_BASEQS_H
