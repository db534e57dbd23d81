// DataBase's methods for the C++ tests, which cannot include the class's C
// bindings (a method is named delete): each dbt_ function calls one method
// through them.
#ifndef NMDB_TESTS_NMDBCALLS_H
#define NMDB_TESTS_NMDBCALLS_H

#include "nmdbimpl.h" /* the sequence records */

#ifdef __cplusplus
extern "C" {
#endif

// Declared but never completed, so C++ code can hold and pass these pointers but cannot look
// inside. nmdbcalls.c casts each one back into a DataBase.
typedef struct DataBaseObject DataBaseObject;

// dbt_new and dbt_free bracket every other call. Each function below takes a pointer from dbt_new
// and does no checking of it itself.
DataBaseObject *dbt_new(void);
void dbt_free(DataBaseObject *db);

// These take const char * so that C++ string literals can be passed. The C side casts the const
// away for the bindings.
long dbt_create_database(DataBaseObject *db, const char *path);
long dbt_open(DataBaseObject *db, const char *path);
boolean dbt_exists(DataBaseObject *db, const char *path);
void dbt_close(DataBaseObject *db);
void dbt_close_without_sync(DataBaseObject *db);
void dbt_destroy_database(DataBaseObject *db, const char *path);
boolean dbt_sync(DataBaseObject *db);
// Keys come as string sequences here. The six _with_octets calls further down take the key as raw
// octets and otherwise mirror get, put, first, next, replace and delete one for one.
long dbt_get(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value);
long dbt_put(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value);
long dbt_first(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value);
long dbt_next(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value);
long dbt_replace(DataBaseObject *db, _IDL_SEQUENCE_string *key, _IDL_SEQUENCE_octet *value);
long dbt_delete(DataBaseObject *db, _IDL_SEQUENCE_string *key);
long dbt_put_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value);
long dbt_get_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value);
long dbt_replace_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value);
long dbt_first_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value);
long dbt_next_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key, _IDL_SEQUENCE_octet *value);
long dbt_delete_with_octets(DataBaseObject *db, _IDL_SEQUENCE_octet *key);
// Encoders and decoders come in pairs with their argument order reversed: each encoder takes its
// inputs first and the octet sequence last, and each decoder takes the octets first and fills the
// rest.
long dbt_encode_into_octet(DataBaseObject *db, boolean *flag, any *value, _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_from_octet(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, boolean *flag, any *value);
long dbt_encode_name_binding(DataBaseObject *db, unsigned short *type, _IDL_SEQUENCE_string *strings,
                             _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_name_binding(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, unsigned short *type,
                                _IDL_SEQUENCE_string *strings);
void dbt_encode_long(DataBaseObject *db, long *value, _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_long(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, long *value);
long dbt_encode_strings(DataBaseObject *db, _IDL_SEQUENCE_string *strings, _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_strings(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, _IDL_SEQUENCE_string *strings);
// The only encoder that takes its inputs by value rather than through pointers. Its decoder
// returns the name through char ** and the TypeCode through a pointer.
long dbt_encode_index_key(DataBaseObject *db, const char *name, TypeCode tc, _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_index_key(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, char **name, TypeCode *tc);
long dbt_encode_any(DataBaseObject *db, any *value, _IDL_SEQUENCE_octet *octets);
boolean dbt_decode_any(DataBaseObject *db, _IDL_SEQUENCE_octet *octets, any *value);

#ifdef __cplusplus
}
#endif

#endif
