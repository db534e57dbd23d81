/*
 * The process's cache of open B-tree handles of the naming database, by
 * database name (compared byte for byte). It counts the DataBase objects
 * that hold each handle, keeps a handle open after its last holder closed
 * it, and defers the removal of a file marked for destruction until its
 * last holder lets go. The cache never calls the B-tree store: closing a
 * handle it hands back and destroying files are the caller's.
 */
#ifndef VEQNMDB_DBHCACHE_H
#define VEQNMDB_DBHCACHE_H

#include "veqbt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the cache up (0 buckets count as 1); once per process, before any
   other call. */
void dbhcache_init(unsigned long buckets, unsigned long limit);

/* The bucket of name: the sum of its bytes (unsigned) modulo the bucket count. */
unsigned long dbhcache_hash(const char *name);

/* Enters a handle just opened, with one reference, at the front of its
   bucket. A full bucket first gives up its last idle entry, whose handle is
   returned for the caller to close; when every entry is held nothing is
   entered (NULL is returned and the handle stays with its opener). */
bdb_handle *dbhcache_insert(const char *name, bdb_handle *handle);

/* 0: found, *handle set, one more reference; 1: absent; 3: destruction
   pending (*handle NULL). */
int dbhcache_acquire(const char *name, bdb_handle **handle);

/* One reference less. 1: absent; 2: it was the last of an entry marked for
   destruction, which is removed (the caller destroys the file); 0 otherwise. */
int dbhcache_release(const char *name);

/* One reference less, and the file is to go. 1: absent; 2: no reference left,
   entry removed (the caller destroys the file); 0: others hold it, marked. */
int dbhcache_mark_destroy(const char *name);

int dbhcache_contains(const char *name);

#ifdef __cplusplus
}
#endif

#endif
