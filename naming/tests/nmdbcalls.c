/* The dbt_ calls of nmdbcalls.h, through DataBase's C bindings. */
#include "veqnmdb.h"

#include "nmdbcalls.h"

/* Every wrapper passes the address of this one Environment. Its static storage starts it zeroed.
   No wrapper reads it after a call, so a caller sees only what the method returns or writes into
   the caller's own arguments. */
static Environment ev;

/* Turns the opaque handle that the tests hold back into the DataBase the bindings expect. The
   detour through void * keeps the conversion between two unrelated pointer types a plain cast. */
#define DB(db) ((DataBase)(void *)(db))

/* Hands out the new object under the opaque name. dbt_free is its matching release, and every
   wrapper casts the pointer back with DB before a method sees it. */
DataBaseObject *dbt_new(void)
{
    return (DataBaseObject *)(void *)DataBaseNew();
}

/* Releases through VEQObject_veqFree rather than any DataBase method, so this wrapper does no
   closing or syncing of its own. */
void dbt_free(DataBaseObject *db)
{
    VEQObject_veqFree(DB(db));
}

/* The path is cast to the bindings' non-const string type and passed on as it stands. open, exists
   and destroy_database do the same. */
long dbt_create_database(DataBaseObject *db, const char *path)
{
    return DataBase_create_database(DB(db), &ev, (string)path);
}

long dbt_open(DataBaseObject *db, const char *path)
{
    return DataBase_open(DB(db), &ev, (string)path);
}

boolean dbt_exists(DataBaseObject *db, const char *path)
{
    return DataBase_exists(DB(db), &ev, (string)path);
}

void dbt_close(DataBaseObject *db)
{
    DataBase_close(DB(db), &ev);
}

void dbt_close_without_sync(DataBaseObject *db)
{
    DataBase_close_without_sync(DB(db), &ev);
}

void dbt_destroy_database(DataBaseObject *db, const char *path)
{
    DataBase_destroy_database(DB(db), &ev, (string)path);
}

boolean dbt_sync(DataBaseObject *db)
{
    return DataBase_sync(DB(db), &ev);
}

/* From here on each wrapper passes its sequences through by pointer, so the method reads the key
   from, and writes results into, the caller's own records. This set takes string-sequence keys;
   the _with_octets set below takes octet keys. */
long dbt_get(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_get(DB(db), &ev, key, value);
}

long dbt_put(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_put(DB(db), &ev, key, value);
}

long dbt_first(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_first(DB(db), &ev, key, value);
}

long dbt_next(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_next(DB(db), &ev, key, value);
}

long dbt_replace(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_replace(DB(db), &ev, key, value);
}

long dbt_delete(DataBaseObject *db, _IDL_SEQUENCE_string *key)
{
    return DataBase_delete(DB(db), &ev, key);
}

/* Same calls as the string-keyed set above, except that the key is a raw octet sequence handed on
   unchanged. */
long dbt_put_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_put_with_octets(DB(db), &ev, key, value);
}

long dbt_get_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_get_with_octets(DB(db), &ev, key, value);
}

long dbt_replace_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_replace_with_octets(DB(db), &ev, key, value);
}

long dbt_first_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_first_with_octets(DB(db), &ev, key, value);
}

long dbt_next_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value)
{
    return DataBase_next_with_octets(DB(db), &ev, key, value);
}

long dbt_delete_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key)
{
    return DataBase_delete_with_octets(DB(db), &ev, key);
}

/* Each encoder fills the caller's octet sequence, and each decoder reads one back into its out
   pointers. The result types, long for most encoders and boolean for every decoder, are the
   methods' own and are returned untouched. */
long dbt_encode_into_octet(DataBaseObject *db, boolean *flag, any *value, _IDL_SEQUENCE_octet *octets)
{
    return DataBase_encode_into_octet(DB(db), &ev, flag, value, octets);
}

boolean dbt_decode_from_octet(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, boolean *flag, any *value)
{
    return DataBase_decode_from_octet(DB(db), &ev, octets, flag, value);
}

long dbt_encode_name_binding(DataBaseObject *db, unsigned short *type, _IDL_SEQUENCE_string *strings,  _IDL_SEQUENCE_octet *octets)
{
    return DataBase_encode_name_binding(DB(db), &ev, type, strings, octets);
}

boolean dbt_decode_name_binding(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, unsigned short *type,     _IDL_SEQUENCE_string *strings)
{
    return DataBase_decode_name_binding(DB(db), &ev, octets, type, strings);
}

/* The only encoder with no result, so a caller can judge it only by the octets it leaves. */
void dbt_encode_long(DataBaseObject *db, long *value, _IDL_SEQUENCE_octet *octets)
{
    DataBase_encode_long(DB(db), &ev, value, octets);
}

boolean dbt_decode_long(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, long *value)
{
    return DataBase_decode_long(DB(db), &ev, octets, value);
}

long dbt_encode_strings(DataBaseObject *db, _IDL_SEQUENCE_string *strings, _IDL_SEQUENCE_octet *octets)
{
    return DataBase_encode_strings(DB(db), &ev, strings, octets);
}

boolean dbt_decode_strings(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, _IDL_SEQUENCE_string *strings)
{
    return DataBase_decode_strings(DB(db), &ev, octets, strings);
}

/* name is cast to string like the paths above, and TypeCode goes by value. The decoder hands the
   name back through char **. */
long dbt_encode_index_key(DataBaseObject *db, const char *name, TypeCode tc, _IDL_SEQUENCE_octet *octets)
{
    return DataBase_encode_index_key(DB(db), &ev, (string)name, tc, octets);
}

boolean dbt_decode_index_key(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, char **name, TypeCode *tc)
{
    return DataBase_decode_index_key(DB(db), &ev, octets, name, tc);
}

long dbt_encode_any(DataBaseObject *db, any *value, _IDL_SEQUENCE_octet *octets)
{
    return DataBase_encode_any(DB(db), &ev, value, octets);
}

boolean dbt_decode_any(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, any *value)
{
    return DataBase_decode_any(DB(db), &ev, octets, value);
}
