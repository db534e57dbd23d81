/*
 * Lookup tables: associative tables from opaque words to opaque words,
 * ordered by a caller's key comparison. A table is 2^bits independent skip
 * lists, a caller's hash choosing the list (0 bits: one list). Cache tables
 * hold at most a given number of entries and evict the least recently used;
 * the null table holds nothing. Keys and values stay the caller's: the table
 * never copies nor frees them. Nothing is locked: callers that share a table
 * between threads serialise every call.
 */
#ifndef VEQULKUP_H
#define VEQULKUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct veqLookupTable veqLookupTable;

/* (stored key, searched key) -> negative, 0 or positive. */
typedef int (*veqLookupKeyCompare)(uintptr_t stored, uintptr_t searched);
/* key -> hash; its low bits choose the list. */
typedef uint32_t (*veqLookupHash)(uintptr_t key);
/* (stored value, given value) -> 0 when they match. */
typedef int (*veqLookupValueCompare)(uintptr_t stored, uintptr_t given);
/* Told of each entry a cache table evicts. */
typedef void (*veqLookupEvict)(uintptr_t key, uintptr_t value);

/* Creation flags. */
#define VEQ_LOOKUP_DUPLICATES 0x001UL /* equal keys may coexist */
#define VEQ_LOOKUP_CACHED     0x004UL /* set on cache tables */
#define VEQ_LOOKUP_NULL       0x010UL /* asks for the null table */
#define VEQ_LOOKUP_HASHED     0x100UL /* set when bits is not 0 */

/* One record of veqLookupTableDumpAll; stamp is 0 but on cache tables. */
typedef struct veqLookupTableEntry {
    uintptr_t key;
    uintptr_t value;
    uintptr_t stamp;
} veqLookupTableEntry;

/*
 * Makes a table. nullTable nonzero or VEQ_LOOKUP_NULL in flags gives the null
 * table, which is NULL: every operation on it holds nothing. cacheSize
 * nonzero makes a cache table of that capacity (its value compare is not
 * kept). NULL also for a NULL keyCompare, bits outside 0 to 31, bits above 0
 * without a hash, or exhausted memory. reserved is ignored.
 */
veqLookupTable *veqCreateLookupTable(veqLookupKeyCompare keyCompare, veqLookupHash hash,
                                     int bits, veqLookupValueCompare valueCompare,
                                     int nullTable, uintptr_t reserved,
                                     unsigned long cacheSize, unsigned long flags);

/* Releases the table and its nodes, not the keys or values; NULL is ignored. */
void veqDeleteLookupTable(veqLookupTable *table);

/* True when the table holds no entry (also for NULL). */
int veqIsLookupTableEmpty(veqLookupTable *table);

/*
 * Enters key with value. Without VEQ_LOOKUP_DUPLICATES an entry with an
 * equal key takes the new value in place and its old value is returned;
 * otherwise a new entry is made and 0 returned. When memory runs out the
 * table stays as it was, 0 is returned and the per-thread error is 8.
 */
uintptr_t veqInsertIntoLookupTable(veqLookupTable *table, uintptr_t key, uintptr_t value);

/* The value of an entry with an equal key, or 0. A cache table marks it used. */
uintptr_t veqFindElementInLookupTable(veqLookupTable *table, uintptr_t key);

/* Removes the first entry (in list order) with an equal key: its value, or 0. */
uintptr_t veqRemoveElementFromLookupTable(veqLookupTable *table, uintptr_t key);

/*
 * The key of the first entry, list 0 first and each list in order, whose
 * value matches by the value compare; 0 when none or without a value compare.
 */
uintptr_t veqFindKeyInLookupTable(veqLookupTable *table, uintptr_t value);

/* Removes the entry veqFindKeyInLookupTable finds and returns its key, or 0. */
uintptr_t veqRemoveKeyFromLookupTable(veqLookupTable *table, uintptr_t value);

/*
 * New arrays of every entry, key or value, list 0 first and each list in
 * order, with their number in *count. They come from VEQMalloc and belong to
 * the caller (VEQFree). An empty table, or exhausted memory, gives NULL and 0.
 */
veqLookupTableEntry *veqLookupTableDumpAll(veqLookupTable *table, unsigned long *count);
uintptr_t *veqLookupTableDumpKeys(veqLookupTable *table, unsigned long *count);
uintptr_t *veqLookupTableDumpElements(veqLookupTable *table, unsigned long *count);

/* Sets the eviction callback of a cache table (NULL: none); other tables ignore it. */
void veqLookupTableCacheCallback(veqLookupTable *table, veqLookupEvict callback);

#ifdef __cplusplus
}
#endif

#endif /* VEQULKUP_H */
