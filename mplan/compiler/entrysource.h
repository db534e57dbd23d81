// The method source of veqmplan: the compiler's adapter record filled from a
// method entry of the IDL compiler instead of a run-time method description.
#ifndef VEQMPLAN_ENTRYSOURCE_H
#define VEQMPLAN_ENTRYSOURCE_H

#include "veqcsr.h"

#include "veqc.h"

namespace veqmp {

// A new adapter over method, from the services' allocator. The texts its
// callbacks hand out stay valid until freeEntrySource.
__attribute__((visibility("hidden"))) CsrMethodSource *newEntrySource(Entry *method);
__attribute__((visibility("hidden"))) void freeEntrySource(CsrMethodSource *source);

// The NULL-terminated names joined by separator, led by it when lead is set;
// a new block from the services' allocator.
__attribute__((visibility("hidden"))) char *joinNames(char *const *names, const char *fallback,
                                                      const char *separator, bool lead);

} // namespace veqmp

#endif
