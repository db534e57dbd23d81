// Slot-array growth and release shared by storage lists and type stacks, which
// keep the same {capacity, array} pair without being the same record.
#ifndef CSRSTORLIST_H
#define CSRSTORLIST_H

#include "csrstate.h"

namespace csr {

CSR_HIDDEN int32_t growSlots(uint32_t *capacity, void ***array, uint32_t n, Environment *ev,
                             StorFreeChain *chain);
CSR_HIDDEN void releaseSlots(uint32_t capacity, void **array, StorFreeChain *chain);

} // namespace csr

#endif // CSRSTORLIST_H
