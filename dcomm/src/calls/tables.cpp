// The call-stream and remote-call tables: the utility library's lookup
// tables with fixed comparisons and short names.
#include "veqdtabl.h"

#include <cstdint>
#include <cstring>

// Wraps a generic lookup table, whose keys and values are pointer-sized words, as two typed maps:
// call streams keyed by C strings, and remote calls keyed by numeric request identifiers. Each map
// passes its own key and value comparisons when it is created. Callers make a table with the _new
// function, use the accessors, and release it with the _delete function. The anonymous-namespace
// helpers cast pointers to and from table words. This assertion ensures an unsigned long id fits a
// word unchanged.
static_assert(sizeof(unsigned long) == sizeof(uintptr_t), "request identifiers are held as table words");

namespace {

// Three-way comparison by address that returns -1, 0 or 1 without subtracting, so pointer-width
// values cannot overflow an int. For example, 0x10 against 0x20 gives -1.
int compareReferences(uintptr_t value1, uintptr_t value2) {
    return value1 < value2 ? -1 : value1 > value2 ? 1 : 0;
}

uintptr_t word(const void *reference) {
    return reinterpret_cast<uintptr_t>(reference);
}

void *reference(uintptr_t word) {
    return reinterpret_cast<void *>(word);
}

} // namespace

extern "C" {

// Keys are ordered by their text, so two separate buffers holding equal strings find the same
// stream. If either key is null, ordering falls back to address: null sorts before any other key
// and equals only null.
int CallStreamTable_key_compare(uintptr_t key1, uintptr_t key2) {
    // A NULL key would otherwise crash the comparison inside the table.
    if (key1 == 0 || key2 == 0)
        return compareReferences(key1, key2);
    return std::strcmp(reinterpret_cast<const char *>(key1), reinterpret_cast<const char *>(key2));
}

// Values are matched by identity, not contents, which is what the reverse removal by stream relies
// on.
int CallStreamTable_value_compare(uintptr_t value1, uintptr_t value2) {
    return compareReferences(value1, value2);
}

veqLookupTable *CallStreamTable_new(void) {
    return veqCreateLookupTable(CallStreamTable_key_compare, nullptr, 0, CallStreamTable_value_compare,
                                0, 0, 0, 0);
}

// Always returns 0, so callers cannot detect a failure here.
int CallStreamTable_delete(veqLookupTable *table) {
    veqDeleteLookupTable(table);
    return 0;
}

// Returns the stream it was given rather than anything read from the table.
void *CallStreamTable_at_put(veqLookupTable *table, const char *key, void *stream) {
    veqInsertIntoLookupTable(table, word(key), word(stream));
    return stream;
}

void *CallStreamTable_at(veqLookupTable *table, const char *key) {
    return reference(veqFindElementInLookupTable(table, word(key)));
}

void *CallStreamTable_remove_key(veqLookupTable *table, const char *key) {
    return reference(veqRemoveElementFromLookupTable(table, word(key)));
}

// Reverse removal: finds the entry whose value is this stream's address and returns that entry's
// key as a string.
char *CallStreamTable_remove(veqLookupTable *table, void *stream) {
    return static_cast<char *>(reference(veqRemoveKeyFromLookupTable(table, word(stream))));
}

// The key words are reinterpreted as char pointers because string addresses were stored as keys.
// The number of keys is written through count.
char **CallStreamTable_keys(veqLookupTable *table, unsigned long *count) {
    return reinterpret_cast<char **>(veqLookupTableDumpKeys(table, count));
}

int RemoteCallTable_key_compare(uintptr_t key1, uintptr_t key2) {
    // Only the low 32 bits of each id are compared, by wrapping unsigned subtraction read back as
    // signed. For example, 5 against 3 gives 2, and 3 against 5 gives 0xFFFFFFFE, which is -2.
    return static_cast<int32_t>(static_cast<uint32_t>(key1) - static_cast<uint32_t>(key2));
}

int RemoteCallTable_value_compare(uintptr_t value1, uintptr_t value2) {
    return compareReferences(value1, value2);
}

veqLookupTable *RemoteCallTable_new(void) {
    return veqCreateLookupTable(RemoteCallTable_key_compare, nullptr, 0, RemoteCallTable_value_compare,
                                0, 0, 0, 0);
}

int RemoteCallTable_delete(veqLookupTable *table) {
    veqDeleteLookupTable(table);
    return 0;
}

// The id goes in as the key word directly; the static_assert guarantees it fits.
void *RemoteCallTable_at_put(veqLookupTable *table, unsigned long id, void *call) {
    veqInsertIntoLookupTable(table, id, word(call));
    return call;
}

void *RemoteCallTable_at(veqLookupTable *table, unsigned long id) {
    return reference(veqFindElementInLookupTable(table, id));
}

void *RemoteCallTable_remove_key(veqLookupTable *table, unsigned long id) {
    return reference(veqRemoveElementFromLookupTable(table, id));
}

// Returns the id of the entry whose call has this address.
unsigned long RemoteCallTable_remove(veqLookupTable *table, void *call) {
    return veqRemoveKeyFromLookupTable(table, word(call));
}

// This cast is valid because unsigned long and the table word have the same size.
unsigned long *RemoteCallTable_keys(veqLookupTable *table, unsigned long *count) {
    return reinterpret_cast<unsigned long *>(veqLookupTableDumpKeys(table, count));
}

} // extern "C"
