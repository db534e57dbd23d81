/*
 * The DataBase class's methods, written in C++ behind the class's C
 * bindings: one function per method over the instance record, which has
 * the class's instance-data layout.
 */
#ifndef VEQNMDB_NMDBIMPL_H
#define VEQNMDB_NMDBIMPL_H

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(hidden)

/* Every function here from nmdbCreateDatabase to nmdbDeleteOctets, and nmdbInit and nmdbUninit,
   takes this record as its first argument. The encode and decode helpers at the end take none and
   work only on the values passed to them. */
typedef struct nmdbState {
    void *db_handle;
    char *db_name;
    unsigned long db_mutex;
} nmdbState;

#ifndef _IDL_SEQUENCE_string_defined
#define _IDL_SEQUENCE_string_defined
/* Guarded by its own macro, so another header that defines the same sequence type can be included
   beside this one without a second definition. */
typedef struct {
    /* As in the usual IDL sequence layout, _maximum counts the elements _buffer has room for and
       _length counts those in use. */
    unsigned long _maximum;
    unsigned long _length;
    string *_buffer;
} _IDL_SEQUENCE_string;
#endif
#ifndef _IDL_SEQUENCE_octet_defined
#define _IDL_SEQUENCE_octet_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    octet *_buffer;
} _IDL_SEQUENCE_octet;
#endif

/* The string-keyed functions take keys as sequences of strings, and the Octets variants take raw
   octet keys; values are octet sequences in both. */
typedef _IDL_SEQUENCE_string nmdbStrings;
typedef _IDL_SEQUENCE_octet nmdbOctets;

void nmdbInit(nmdbState *s);
void nmdbUninit(nmdbState *s);

long nmdbCreateDatabase(nmdbState *s, const char *path);
long nmdbOpen(nmdbState *s, const char *path);
boolean nmdbExists(nmdbState *s, const char *path);
void nmdbClose(nmdbState *s, boolean sync);
void nmdbDestroyDatabase(nmdbState *s, const char *path);
boolean nmdbSync(nmdbState *s);

long nmdbGet(nmdbState *s, const nmdbStrings *key, nmdbOctets *value);
long nmdbPut(nmdbState *s, const nmdbStrings *key, const nmdbOctets *value);
long nmdbFirst(nmdbState *s, nmdbStrings *key, nmdbOctets *value);
long nmdbNext(nmdbState *s, nmdbStrings *key, nmdbOctets *value);
long nmdbReplace(nmdbState *s, const nmdbStrings *key, const nmdbOctets *value);
long nmdbDelete(nmdbState *s, const nmdbStrings *key);
long nmdbPutOctets(nmdbState *s, const nmdbOctets *key, const nmdbOctets *value);
long nmdbGetOctets(nmdbState *s, const nmdbOctets *key, nmdbOctets *value);
long nmdbReplaceOctets(nmdbState *s, const nmdbOctets *key, const nmdbOctets *value);
long nmdbFirstOctets(nmdbState *s, nmdbOctets *key, nmdbOctets *value);
long nmdbNextOctets(nmdbState *s, nmdbOctets *key, nmdbOctets *value);
long nmdbDeleteOctets(nmdbState *s, const nmdbOctets *key);

/* Each Encode function writes into the octet sequence passed last. Its Decode counterpart takes
   such a sequence first, fills the outputs that follow it and returns a boolean. */
long nmdbEncodeIntoOctet(const boolean *flag, const any *value, nmdbOctets *octets);
boolean nmdbDecodeFromOctet(const nmdbOctets *octets, boolean *flag, any *value);
long nmdbEncodeNameBinding(const unsigned short *type, const nmdbStrings *strings, nmdbOctets *octets);
boolean nmdbDecodeNameBinding(const nmdbOctets *octets, unsigned short *type, nmdbStrings *strings);
void nmdbEncodeLong(const long *value, nmdbOctets *octets);
boolean nmdbDecodeLong(const nmdbOctets *octets, long *value);
long nmdbEncodeStrings(const nmdbStrings *strings, nmdbOctets *octets);
boolean nmdbDecodeStrings(const nmdbOctets *octets, nmdbStrings *strings);
long nmdbEncodeIndexKey(const char *name, TypeCode tc, nmdbOctets *octets);
boolean nmdbDecodeIndexKey(const nmdbOctets *octets, char **name, TypeCode *tc);
long nmdbEncodeAny(const any *value, nmdbOctets *octets);
boolean nmdbDecodeAny(const nmdbOctets *octets, any *value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
