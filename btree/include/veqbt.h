/*
 * veqbt: one ordered map of byte-string keys to byte-string values per file,
 * kept as a B-tree of 4096-byte pages. Every call that fails returns -1 (NULL
 * for a handle) and leaves one of the BDB_ codes below in the handle, where
 * bdb_error reads it; an error callback, when installed, also hears of each
 * failure with the step that failed.
 *
 * Values handed out come from VEQMalloc with a NUL after them (an empty value
 * is a NULL pointer of length 0) and are freed by the caller with VEQFree.
 */
#ifndef VEQBT_H
#define VEQBT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BDB_PGSIZE 4096

/* Opening modes of bdb_create and bdb_open, and access of bdb_open. */
#define BDB_SHARED 1
#define BDB_PRIVATE 2
#define BDB_READONLY 1
#define BDB_READWRITE 2

/* Error codes (bdbstrerr gives their texts). */
#define BDB_ERR_UNDEFINED 0x8000000
#define BDB_ERR_KEY_NOT_FOUND 0x8000001
#define BDB_ERR_DUPLICATE_KEY 0x8000002
#define BDB_ERR_INSERTED_ON_REPLACE 0x8000003
#define BDB_ERR_READ_IO 0x8000004
#define BDB_ERR_WRITE_IO 0x8000005
#define BDB_ERR_NO_MEMORY 0x8000006
#define BDB_ERR_ALREADY_LOCKED 0x8000007
#define BDB_ERR_CANNOT_OPEN 0x8000008
#define BDB_ERR_SHARE_VIOLATION 0x8000009
#define BDB_ERR_READ_ONLY 0x800000a
#define BDB_ERR_GENERAL_IO 0x800000b
#define BDB_ERR_NO_SUCH_DATABASE 0x800000c
#define BDB_ERR_NOT_ACCESSIBLE 0x800000d
#define BDB_ERR_SHM_ACCESS 0x800000e
#define BDB_ERR_SHM_EXISTS 0x800000f
#define BDB_ERR_SHM_NOT_FOUND 0x8000010
#define BDB_ERR_SHM_SIZE 0x8000011
#define BDB_ERR_SHM_NO_MEMORY 0x8000012
#define BDB_ERR_SHM_TOO_MANY 0x8000013
#define BDB_ERR_SHM_HANDLE 0x8000014
#define BDB_ERR_SHM_UNKNOWN 0x8000015
#define BDB_ERR_SEM_ACCESS 0x8000016
#define BDB_ERR_SEM_TOO_MANY 0x8000017
#define BDB_ERR_SEM_NO_MEMORY 0x8000018
#define BDB_ERR_SEM_HANDLE 0x8000019
#define BDB_ERR_SEM_UNKNOWN 0x800001a
#define BDB_ERR_NOT_A_DATABASE 0x800001b
#define BDB_ERR_BAD_SIZE 0x800001c
#define BDB_ERR_BAD_MAGIC 0x800001d
#define BDB_ERR_KEY_SIZE 0x800001e
#define BDB_ERR_END_OF_DATABASE 0x800001f
#define BDB_ERR_NO_RECORDS 0x8000020
#define BDB_ERR_DATABASE_FULL 0x8000021
#define BDB_ERR_INVALID_PARAMETER 0x8000022
#define BDB_ERR_TRANSACTION_LOG 0x8000023
#define BDB_ERR_NOT_LOCKED 0x8000024
#define BDB_ERR_EXISTS 0x8000025
#define BDB_ERR_CANNOT_CREATE 0x8000026

/* The longest key, and the size of the buffer bdb_first and bdb_next fill. */
#define BDB_MAXKEY 1024
#define BDB_KEYBUF (BDB_MAXKEY + 1)

typedef struct bdb_datum {
    void *data;
    int32_t length;
} bdb_datum;

/* An open B-tree file. */
typedef struct bdb_handle bdb_handle;

/*
 * Orders the searched key against the key of a record (which points into a
 * page): negative, 0 or positive as the searched key sorts before, equal to
 * or after it.
 */
typedef int (*bdb_compare_fn)(const bdb_datum *key, const bdb_datum *record_key, bdb_handle *handle);

/*
 * Hears of a failure: the handle (NULL before one exists), the file's path,
 * the system's text and number for the run time's error number, the text of
 * the code, the code and the step that failed.
 */
typedef void (*bdb_error_fn)(bdb_handle *handle, const char *path, const char *system_text, int system_error,
                             const char *text, int code, const char *step);

/* Called by bdb_parse_tree; a negative result ends the walk. */
typedef int (*bdb_visit_fn)(bdb_handle *handle, uint32_t page, int record, int depth);

typedef struct bdb_options {
    long cache_size;        /* bytes; 0 = default (at least 4 pages are kept) */
    bdb_compare_fn compare; /* NULL = bdb_dti_compare */
    bdb_error_fn callback;  /* NULL = none */
} bdb_options;

/* What bdb_compare answers for a NULL handle. */
#define BDB_COMPARE_ERROR ((bdb_compare_fn)(intptr_t)-1)

/* Creates a new file of one page at path (which must not exist); mode BDB_SHARED or BDB_PRIVATE. */
int bdb_create(const char *path, int mode, int *error);

/*
 * Opens an existing file: access BDB_READONLY or BDB_READWRITE, mode
 * BDB_PRIVATE or BDB_SHARED, options or NULL. A thread value other than 0
 * makes the handle a member of its file's thread group: the handles that
 * threads of the process open on one file this way share one descriptor,
 * one segment and one mutex, and the file is let go when the last member
 * closes it. On failure the code also goes to *error.
 */
bdb_handle *bdb_open(const char *path, int unused, int access, int mode, const bdb_options *options,
                     uintptr_t thread, int *error);

/* Syncs a writable handle, then frees it. A handle whose change failed is freed unwritten (-1). */
int bdb_close(bdb_handle *handle);

/* Closes the handle without a sync and removes its file. */
int bdb_destroy(bdb_handle *handle);

int bdb_get(bdb_handle *handle, const bdb_datum *key, bdb_datum *value);
int bdb_put(bdb_handle *handle, const bdb_datum *key, const bdb_datum *value);
/* Sets the value, inserting the pair when the key is absent (last error BDB_ERR_INSERTED_ON_REPLACE). */
int bdb_replace(bdb_handle *handle, const bdb_datum *key, const bdb_datum *value);
int bdb_update(bdb_handle *handle, const bdb_datum *key, const bdb_datum *value);
int bdb_delete(bdb_handle *handle, const bdb_datum *key);
int bdb_remove(bdb_handle *handle, const bdb_datum *key, bdb_datum *value);

/*
 * The smallest key, and the key after a given one. The key goes into the
 * buffer key->data points to, which must hold BDB_KEYBUF bytes.
 */
int bdb_first(bdb_handle *handle, bdb_datum *key, bdb_datum *value);
int bdb_next(bdb_handle *handle, bdb_datum *key, bdb_datum *value);

/* Writes every changed page and the meta page, flushes the file and cuts it after its last page in use. */
int bdb_sync(bdb_handle *handle);
int bdb_do_sync(bdb_handle *handle);

/* Operation 1 locks, 0 unlocks the file's first page. */
int bdb_lock(bdb_handle *handle, int operation, int unused);
/* Kinds 1 to 3 are accepted and change nothing. */
int bdb_transaction(bdb_handle *handle, int kind);

/* Installs a compare function (NULL = bdb_dti_compare); answers the one it replaces. */
bdb_compare_fn bdb_compare(bdb_handle *handle, bdb_compare_fn compare);
/* Unsigned byte order, the shorter of two equal prefixes first; the handle is not used. */
int bdb_dti_compare(const bdb_datum *a, const bdb_datum *b, bdb_handle *handle);

uintptr_t bdb_get_threadid(bdb_handle *handle);
const char *bdb_get_dbname(bdb_handle *handle);

/* Visits the subtree at page: order 0 once per page before its children, 1 once per record in key order. */
int bdb_parse_tree(bdb_handle *handle, uint32_t page, bdb_visit_fn visit, int order, int depth);

/* Copies length bytes, backwards when the destination lies inside the source beyond its start. */
void *bdbcpy(const void *source, void *destination, long length);

int bdb_sigexit(int flag);

/* Errors. */
const char *bdbstrerr(int code);
int bdb_error(bdb_handle *handle);
int bdb_seterror(bdb_handle *handle, int code);
bdb_error_fn bdb_errhandler(bdb_handle *handle, bdb_error_fn callback);
bdb_handle *bdb_errlog(bdb_handle *handle, const char *step);

#ifdef __cplusplus
}
#endif

#endif /* VEQBT_H */
