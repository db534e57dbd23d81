// Private to the cooperative framework and its tests: a first-call request
// appended without the check against the class's granted requests, which
// the request method itself makes. A conflict that only
// veqmSatisfyRequests can find (a request pending for a method granted
// since) cannot be set up through the class's own methods.
#ifndef VEQU_METASEAM_H
#define VEQU_METASEAM_H

#include "veqcls.xh"

namespace vequm {

bool pendUnchecked(VEQClass *cls, veqId id, veqMethodPtr procedure, veqMethodPtr **cellAddress);

} // namespace vequm

#endif // VEQU_METASEAM_H
