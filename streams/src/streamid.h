// The ids of streamable objects: unique in the process.
#ifndef VEQESTRM_STREAMID_H
#define VEQESTRM_STREAMID_H

#include <cstdint>

// The next id of the process: never 0, and no id comes twice before every
// other non-zero 32-bit value has come once. The first follows from a
// random start. Thread-safe.
uint32_t streamNextId();

#endif
