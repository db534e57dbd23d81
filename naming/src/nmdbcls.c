/* DataBase through its C bindings (one of its methods is named delete,
   which C++ cannot name): each method hands the instance record to its
   C++ body. Loading the library registers it with the kernel, whose call
   of the initialisation routine creates the class. */
#define DataBase_Class_Source
#include "veqnmdb.ih"

#include "nmdbimpl.h"

#include <stddef.h>

/* Only the size and the offsets of db_name and db_mutex are checked; together they let STATE and
   the two lifecycle methods read the instance record as an nmdbState. */
_Static_assert(sizeof(DataBaseData) == sizeof(nmdbState), "instance record");
_Static_assert(offsetof(DataBaseData, db_name) == offsetof(nmdbState, db_name), "instance record");
_Static_assert(offsetof(DataBaseData, db_mutex) == offsetof(nmdbState, db_mutex), "instance record");

/* Every method reaches the shared C++ code through this view of veqSelf's instance record. */
#define STATE(self) ((nmdbState *)DataBaseGetData(self))

VEQ_Scope void VEQLINK nmdb_veqDefaultInit(DataBase veqSelf, veqInitCtrl *ctrl)
{
    DataBaseData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    DataBase_BeginInitializer_veqDefaultInit;
    DataBase_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
    /* Runs after the parent's initialisation; the record starts closed with a new mutex, or
       db_mutex 0 if creating it failed. */
    nmdbInit((nmdbState *)veqThis);
}

VEQ_Scope void VEQLINK nmdb_veqDestruct(DataBase veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    DataBaseData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    DataBase_BeginDestructor;
    /* The mutex is given back before the destructor's closing macro runs. */
    nmdbUninit((nmdbState *)veqThis);
    DataBase_EndDestructor;
}

/* ev is never set by any method here; the result and the log carry each failure. */
VEQ_Scope long VEQLINK nmdb_create_database(DataBase veqSelf, Environment *ev, string path)
{
    return nmdbCreateDatabase(STATE(veqSelf), path);
}

/* While this object has a database open, opening another fails with -1. */
VEQ_Scope long VEQLINK nmdb_open(DataBase veqSelf, Environment *ev, string path)
{
    return nmdbOpen(STATE(veqSelf), path);
}

/* Works on any path; the object need not be open. */
VEQ_Scope boolean VEQLINK nmdb_exists(DataBase veqSelf, Environment *ev, string path)
{
    return nmdbExists(STATE(veqSelf), path);
}

VEQ_Scope void VEQLINK nmdb_close(DataBase veqSelf, Environment *ev)
{
    /* The sync only happens when the handle stays in the cache; close_without_sync skips it. */
    nmdbClose(STATE(veqSelf), TRUE);
}

VEQ_Scope void VEQLINK nmdb_close_without_sync(DataBase veqSelf, Environment *ev)
{
    nmdbClose(STATE(veqSelf), FALSE);
}

VEQ_Scope long VEQLINK nmdb_get(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key,
                                _IDL_SEQUENCE_octet *value)
{
    /* On success value owns the block handed out. */
    return nmdbGet(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_put(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key,
                                _IDL_SEQUENCE_octet *value)
{
    return nmdbPut(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_first(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key,
                                  _IDL_SEQUENCE_octet *value)
{
    /* first then next walk the records: next takes the key last returned and replaces it with the
       following one, leaving the old strings to the caller. */
    return nmdbFirst(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_next(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key,
                                 _IDL_SEQUENCE_octet *value)
{
    return nmdbNext(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_replace(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key,
                                    _IDL_SEQUENCE_octet *value)
{
    /* A failed replace gives 1 rather than -1. */
    return nmdbReplace(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_delete(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *key)
{
    return nmdbDelete(STATE(veqSelf), key);
}

VEQ_Scope boolean VEQLINK nmdb_sync(DataBase veqSelf, Environment *ev)
{
    return nmdbSync(STATE(veqSelf));
}

VEQ_Scope void VEQLINK nmdb_destroy_database(DataBase veqSelf, Environment *ev, string path)
{
    /* Only the path this object opened is destroyed; with matching names the object ends closed. */
    nmdbDestroyDatabase(STATE(veqSelf), path);
}

VEQ_Scope long VEQLINK nmdb_put_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key,
                                            _IDL_SEQUENCE_octet *value)
{
    return nmdbPutOctets(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_get_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key,
                                            _IDL_SEQUENCE_octet *value)
{
    return nmdbGetOctets(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_replace_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key,
                                                _IDL_SEQUENCE_octet *value)
{
    return nmdbReplaceOctets(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_first_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key,
                                              _IDL_SEQUENCE_octet *value)
{
    /* The key buffer returned here can go straight to next_with_octets, which grows it when a
       longer key follows. */
    return nmdbFirstOctets(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_next_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key,
                                             _IDL_SEQUENCE_octet *value)
{
    return nmdbNextOctets(STATE(veqSelf), key, value);
}

VEQ_Scope long VEQLINK nmdb_delete_with_octets(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *key)
{
    return nmdbDeleteOctets(STATE(veqSelf), key);
}

VEQ_Scope long VEQLINK nmdb_encode_into_octet(DataBase veqSelf, Environment *ev, boolean *flag, any *value,
                                              _IDL_SEQUENCE_octet *octets)
{
    /* The encode and decode methods do not use the instance record, so they work on a closed
       object. */
    return nmdbEncodeIntoOctet(flag, value, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_from_octet(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *octets,
                                                 boolean *flag, any *value)
{
    return nmdbDecodeFromOctet(octets, flag, value);
}

VEQ_Scope long VEQLINK nmdb_encode_name_binding(DataBase veqSelf, Environment *ev, unsigned short *type,
                                                _IDL_SEQUENCE_string *strings, _IDL_SEQUENCE_octet *octets)
{
    return nmdbEncodeNameBinding(type, strings, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_name_binding(DataBase veqSelf, Environment *ev,
                                                   _IDL_SEQUENCE_octet *octets, unsigned short *type,
                                                   _IDL_SEQUENCE_string *strings)
{
    return nmdbDecodeNameBinding(octets, type, strings);
}

VEQ_Scope void VEQLINK nmdb_encode_long(DataBase veqSelf, Environment *ev, long *value,
                                        _IDL_SEQUENCE_octet *octets)
{
    /* encode_long returns nothing; a failure shows only as empty octets. */
    nmdbEncodeLong(value, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_long(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *octets,
                                           long *value)
{
    return nmdbDecodeLong(octets, value);
}

VEQ_Scope long VEQLINK nmdb_encode_strings(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_string *strings,
                                           _IDL_SEQUENCE_octet *octets)
{
    return nmdbEncodeStrings(strings, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_strings(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *octets,
                                              _IDL_SEQUENCE_string *strings)
{
    return nmdbDecodeStrings(octets, strings);
}

VEQ_Scope long VEQLINK nmdb_encode_index_key(DataBase veqSelf, Environment *ev, string name, TypeCode tc,
                                             _IDL_SEQUENCE_octet *octets)
{
    return nmdbEncodeIndexKey(name, tc, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_index_key(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *octets,
                                                string *name, TypeCode *tc)
{
    /* name comes back in VEQMalloc memory, given back with VEQFree; for non-empty input both
       outputs are set to NULL before decoding. */
    return nmdbDecodeIndexKey(octets, name, tc);
}

VEQ_Scope long VEQLINK nmdb_encode_any(DataBase veqSelf, Environment *ev, any *value,
                                       _IDL_SEQUENCE_octet *octets)
{
    return nmdbEncodeAny(value, octets);
}

VEQ_Scope boolean VEQLINK nmdb_decode_any(DataBase veqSelf, Environment *ev, _IDL_SEQUENCE_octet *octets,
                                          any *value)
{
    return nmdbDecodeAny(octets, value);
}

static void VEQLINK createClasses(void)
{
    /* Called through the registration below, it creates the class with the header's version
       numbers. */
    DataBaseNewClass(DataBase_MajorVersion, DataBase_MinorVersion);
}

/* Runs when the library is loaded, handing createClasses to the kernel before any class of the
   library is asked for. */
__attribute__((constructor)) static void announce(void)
{
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

__attribute__((destructor)) static void withdraw(void)
{
    /* Runs when the library is unloaded, taking back the registration made by announce. */
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}
