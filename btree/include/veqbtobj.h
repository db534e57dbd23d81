/*
 * veqbt's object and item layer: named objects, each with a data record
 * and any number of named items under a group text, kept in one B-tree file
 * so that an object's record and all its items lie next to each other.
 *
 * An object's key is its name up to its first '#' (so "a#b" and "a" name the
 * same object) followed by one NUL; an item's key is the object's key, the
 * group text, the item name and one NUL. Keys longer than BDB_MAXKEY are
 * refused with BDB_ERR_KEY_SIZE.
 *
 * Every call runs under the handle's lock, returns -1 on failure with the
 * handle's last error set (bdb_error), and refuses a NULL name, group or
 * item with BDB_ERR_INVALID_PARAMETER; a NULL handle sets errno to EINVAL.
 * Data handed out comes from VEQMalloc with a NUL after it (NULL for empty
 * data) and is freed by the caller with VEQFree.
 */
#ifndef VEQBTOBJ_H
#define VEQBTOBJ_H

#include "veqbt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest path bt_initdb takes, the file it opens for a NULL path and
   the cache it gives a handle when asked for 0 bytes. */
#define BT_MAXPATH 255
#define BT_DEFAULT_PATH "odb"
#define BT_DEFAULT_CACHE 0x7000

/*
 * Creates the file when it is missing, then opens it read-write in mode
 * BDB_SHARED or BDB_PRIVATE with a cache of cache_size bytes. Returns the
 * handle, or NULL with the code in *error (BDB_ERR_INVALID_PARAMETER for a
 * path longer than BT_MAXPATH). The unused argument is passed on to
 * bdb_open.
 */
bdb_handle *bt_initdb(const char *path, int unused, long cache_size, int mode, uintptr_t thread, int *error);
int bt_closedb(bdb_handle *handle);

/* Inserts an object's record; BDB_ERR_DUPLICATE_KEY when the object exists. */
int bt_mkobj(bdb_handle *handle, const char *name, const void *data, int32_t length);
/* Sets an object's record, creating the object when it is missing. */
int bt_putobj(bdb_handle *handle, const char *name, const void *data, int32_t length);
/* The record's length, its data into *data. */
int32_t bt_getobj(bdb_handle *handle, const char *name, void **data);
/* Deletes the object's record and all its items. */
int bt_rmobj(bdb_handle *handle, const char *name);
/*
 * Copies the object with all its items to each target of the NULL-ended
 * array, the record's data replaced by data when length is above 0. A
 * target that exists fails the call with BDB_ERR_DUPLICATE_KEY; the copies
 * made before it stay.
 */
int bt_clone(bdb_handle *handle, const char *name, const char *const *targets, const void *data, int32_t length);

/* Inserts an item of an existing object (BDB_ERR_KEY_NOT_FOUND when the object is missing). */
int bt_additem(bdb_handle *handle, const char *name, const char *group, const char *item, const void *data,
               int32_t length);
/* The item's length, its data into *data. */
int32_t bt_getitem(bdb_handle *handle, const char *name, const char *group, const char *item, void **data);
/* Sets the value of an existing item. */
int bt_replace_item(bdb_handle *handle, const char *name, const char *group, const char *item, const void *data,
                    int32_t length);
int bt_rmitem(bdb_handle *handle, const char *name, const char *group, const char *item);

/*
 * The number of the object's items under group (every item for a NULL
 * group), with a NULL-ended array of copies of their names into *names
 * (NULL when there are none): the text after the group when a group is
 * given, else the group text and the name together. The caller frees
 * every name and the array with VEQFree. On failure *names is NULL and
 * *count 0, with nothing to free.
 */
int bt_getitem_list(bdb_handle *handle, const char *name, const char *group, char ***names, int *count);

#ifdef __cplusplus
}
#endif

#endif /* VEQBTOBJ_H */
