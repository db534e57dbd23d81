// Private to the lookup tables and their tests: the allocator of the tables'
// own records and a cache table's clock, so that tests reach exhausted
// memory and the wrap of the stamps without billions of operations.
#ifndef VEQU_LOOKUPSEAM_H
#define VEQU_LOOKUPSEAM_H

#include <stddef.h>
#include <stdint.h>

#include "vequlkup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Routes the tables' own allocations through alloc; NULL restores malloc. */
void vequlkupSetAllocator(void *(*alloc)(size_t size));

/* Sets a cache table's clock (the last stamp given); other tables ignore it. */
void vequlkupSetClock(veqLookupTable *table, uint32_t clock);

/* The top level of list number list of the table. */
int vequlkupTopLevel(veqLookupTable *table, uint32_t list);

/* The number of nodes linked on the given level of list number list. */
unsigned long vequlkupLevelCount(veqLookupTable *table, uint32_t list, int level);

/*
 * Checks the table's shape: every level in order, every node of a level also
 * on the level below, each list's top level its highest non-empty level, and
 * for cache tables the use order and the count agreeing with the nodes.
 * Returns 0 when all holds, else the number of the first broken rule.
 */
int vequlkupVerify(veqLookupTable *table);

#ifdef __cplusplus
}
#endif

#endif
