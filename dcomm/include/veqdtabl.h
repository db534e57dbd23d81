/*
 * The two table families of the communications: call streams found again
 * by a text key (server id, or host name and port), and remote calls found
 * by the request identifier that their reply carries. Keys and values are
 * held by reference; the tables neither copy, free nor lock anything, so
 * callers serialise their use and own what they enter.
 */
#ifndef VEQDTABL_H
#define VEQDTABL_H

#include "vequlkup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keys compare as strings; a NULL key sorts before every string. */
int CallStreamTable_key_compare(uintptr_t key1, uintptr_t key2);
/* -1, 0 or 1 by the two references as unsigned numbers. */
int CallStreamTable_value_compare(uintptr_t value1, uintptr_t value2);
/* An empty table, or NULL when memory runs out. */
veqLookupTable *CallStreamTable_new(void);
/* Frees the table, not its keys or streams. Returns 0. */
int CallStreamTable_delete(veqLookupTable *table);
/* Enters stream under key, replacing the stream of an equal key; returns stream. */
void *CallStreamTable_at_put(veqLookupTable *table, const char *key, void *stream);
/* The stream under key, or NULL. */
void *CallStreamTable_at(veqLookupTable *table, const char *key);
/* Removes the entry of key: its stream, or NULL. */
void *CallStreamTable_remove_key(veqLookupTable *table, const char *key);
/* Removes the entry of stream: its key, which the caller may now free, or NULL. */
char *CallStreamTable_remove(veqLookupTable *table, void *stream);
/* A new array of the keys (VEQFree) and their number in *count; NULL when empty. */
char **CallStreamTable_keys(veqLookupTable *table, unsigned long *count);

/*
 * Request identifiers compare by their signed 32-bit difference, so that
 * identifiers stay in order across the wrap of the counter that makes them
 * as long as the live ones lie within 2^31 of each other.
 */
int RemoteCallTable_key_compare(uintptr_t key1, uintptr_t key2);
int RemoteCallTable_value_compare(uintptr_t value1, uintptr_t value2);
veqLookupTable *RemoteCallTable_new(void);
int RemoteCallTable_delete(veqLookupTable *table);
void *RemoteCallTable_at_put(veqLookupTable *table, unsigned long id, void *call);
void *RemoteCallTable_at(veqLookupTable *table, unsigned long id);
void *RemoteCallTable_remove_key(veqLookupTable *table, unsigned long id);
/* Removes the entry of call: its request identifier, or 0. */
unsigned long RemoteCallTable_remove(veqLookupTable *table, void *call);
unsigned long *RemoteCallTable_keys(veqLookupTable *table, unsigned long *count);

#ifdef __cplusplus
}
#endif

#endif /* VEQDTABL_H */
