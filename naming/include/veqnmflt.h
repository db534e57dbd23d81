/*
 * The naming filter library veqnmflt: the records and plain functions that
 * its users and its classes (nmfilter.idl) share.
 *
 * - Any values: constructors, deep copy and release driven by the
 *   TypeCode, comparison with numeric promotion, arithmetic, formatting,
 *   sets of anys and the resolution of type names through the Interface
 *   Repository. Every any owns its TypeCode and its value block; failed
 *   operations give the null any (TypeCode null) and log a record.
 * - The property-name index: for each property name and value kind, the
 *   values that bindings have and the names that carry each value.
 * - Filter trees: what a parse of constraint text yields.
 *
 * Memory comes from the kernel's allocator (VEQMalloc, VEQCalloc,
 * VEQRealloc, VEQFree). Records are laid out for this host: long and
 * sequence counts are C long, a sequence is 24 bytes.
 */
#ifndef VEQNMFLT_H
#define VEQNMFLT_H

#include <stdint.h>

#include "veqbase.h"
#include "veqtc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Names and the property-name index                                    */
/* ------------------------------------------------------------------ */

/* A name component of the naming service: two owned texts, NULL allowed. */
typedef struct filt_NameComponent {
    char *id;
    char *kind;
} filt_NameComponent;

/* A name: a sequence of name components. */
typedef struct filt_Name {
    unsigned long _maximum;
    unsigned long _length;
    filt_NameComponent *_buffer;
} filt_Name;

/* A sequence of names: the bindings that carry one value. */
typedef struct filt_NameList {
    unsigned long _maximum;
    unsigned long _length;
    filt_Name *_buffer;
} filt_NameList;

/* One value of a property with the names of the bindings that have it. */
typedef struct filt_ValueEntry {
    any value;
    filt_NameList names;
} filt_ValueEntry;

/* The values of one property and kind; also the evaluator's name set. */
typedef struct filt_ValueIndex {
    unsigned long _maximum;
    unsigned long _length;
    filt_ValueEntry *_buffer;
} filt_ValueIndex;

/* One property name with the kind of its values. */
typedef struct filt_PropEntry {
    char *prop_name;
    TCKind kind;
    filt_ValueIndex values;
} filt_PropEntry;

typedef struct filt_PropNameIndex {
    unsigned long _maximum;
    unsigned long _length;
    filt_PropEntry *_buffer;
} filt_PropNameIndex;

/*
 * Every buffer of the index starts with room for 16 elements and grows by
 * 16, moving the elements over. Texts are copied in; values are compared
 * with nmAnyEqual. Searches are linear and stop at the first match.
 */

/* Sets pni to {16, 0, 16 zeroed entries}; returns pni. */
filt_PropNameIndex *create(filt_PropNameIndex *pni);

/* A new zeroed property entry (VEQFree it once inserted) whose values are
   {16, 0, 16 zeroed entries}; NULL when memory runs out. */
filt_PropEntry *create_pni_comp(void);

/* Stores a copy of prop_name, the kind and the three value-index fields in
   entry (the buffer is taken over); returns entry. */
filt_PropEntry *insert_pni(filt_PropEntry *entry, const char *prop_name, TCKind kind, unsigned long maximum,
                           unsigned long length, filt_ValueEntry *buffer);

/* Appends a shallow copy of entry (the index owns its parts from now on);
   returns pni. */
filt_PropNameIndex *insert(filt_PropNameIndex *pni, const filt_PropEntry *entry);

/* Adds a deep copy of name under value: to the entry with an equal value,
   else to a new entry holding a copy of value; returns vi. */
filt_ValueIndex *insert_value_name(filt_ValueIndex *vi, const filt_Name *name, const any *value);

/* Appends a deep copy of name to names. */
void appendName(filt_NameList *names, const filt_Name *name);

/* On a match of name and kind, a deep copy of that property's values in
   *out (whose previous contents are not freed) and TRUE; else FALSE. */
boolean search(const filt_PropNameIndex *pni, const char *prop_name, TCKind kind, filt_ValueIndex *out);

/* On a value equal to value, that entry's names record in *out (the buffer
   stays the index's: the caller must not free it) and TRUE; else FALSE. */
boolean search_pni(const filt_ValueIndex *vi, const any *value, filt_NameList *out);

/* A new record (VEQFree it after freePropNameIndex) holding a deep copy. */
filt_PropNameIndex *copy(const filt_PropNameIndex *pni);

/* A deep copy of vi in *out, buffers sized by the source's maxima. */
void copy_val_index(filt_ValueIndex vi, filt_ValueIndex *out);

/* Replaces dst's value by a copy of src's and its names by a deep copy of
   src's (dst's previous names are not freed). */
void copy_val_index_comp(filt_ValueEntry *dst, filt_ValueEntry src);

/* Prints the index through the kernel's print routine. */
void print_tree(const filt_PropNameIndex *pni);

/* Frees everything the index holds and sets it to {0, 0, NULL}; returns it. */
filt_PropNameIndex *freePropNameIndex(filt_PropNameIndex *pni);

/* Frees the buffer of any sequence (not its elements); {0, 0, NULL}. */
void freeIdList(void *sequence);

/* Frees what a value index holds (values, names, buffer); {0, 0, NULL}. */
void freeValueIndex(filt_ValueIndex *vi);

/* ------------------------------------------------------------------ */
/* Any values                                                           */
/* ------------------------------------------------------------------ */

/* A set of anys, the type "::bhfilt::set_of_any" of the repository. */
#ifndef _bhfilt_set_of_any_defined
#define _bhfilt_set_of_any_defined
typedef struct bhfilt_set_of_any {
    unsigned long _maximum;
    unsigned long _length;
    any *_buffer;
} bhfilt_set_of_any;
#endif

/*
 * Constructors. Integers of 32 bits are held as C long, long values
 * sign-extended, ulong values zero-extended; an enumerator value takes the
 * TypeCode that its type name resolves to ("TypeDef"), a null any when it
 * does not resolve.
 */
any nmAnyNull(void);
any nmAnyShort(short value);
any nmAnyUShort(unsigned short value);
any nmAnyLong(int32_t value);
any nmAnyULong(uint32_t value);
any nmAnyFloat(float value);
any nmAnyDouble(double value);
any nmAnyString(const char *text);
any nmAnyBoolean(boolean value);
any nmAnyObject(void *object);
any nmAnyEnum(unsigned long value, const char *typeName);
/* A copy of tc with a deep copy of the value it describes. */
any nmAnyFromType(TypeCode tc, const void *value);
/* The same through the TypeCode that typeName resolves to ("TypeDef"). */
any nmAnyFromTypeName(const char *typeName, const void *value);

/* A deep copy of a; nmAnyCopyInto first releases what *to holds. */
any nmAnyCopy(const any *a);
void nmAnyCopyInto(any *to, const any *from);
/* Releases the value (by kind) and the TypeCode; *a becomes {NULL, NULL}. */
void nmAnyFree(any *a);

/* Comparisons; numeric kinds are promoted to a common kind first. */
boolean nmAnyEqual(const any *a, const any *b);
boolean nmAnyNotEqual(const any *a, const any *b);
boolean nmAnyGreater(const any *a, const any *b);
boolean nmAnyGreaterEqual(const any *a, const any *b);
boolean nmAnyLess(const any *a, const any *b);
boolean nmAnyLessEqual(const any *a, const any *b);

/*
 * Arithmetic on numeric kinds (add also joins two strings and two sets).
 * long and ulong work modulo 2^32 on their 32-bit values; division by 0
 * gives the null any.
 */
any nmAnyAdd(const any *a, const any *b);
any nmAnySubtract(const any *a, const any *b);
any nmAnyMultiply(const any *a, const any *b);
any nmAnyDivide(const any *a, const any *b);
any nmAnyNegate(const any *a);

/* The value as text, and a TypeCode's name; new blocks (VEQFree). */
char *nmAnyFormat(const any *a);
char *nmAnyTypeName(TypeCode tc);

/* Sets of anys: elements keep their order; adding copies, duplicates too. */
void nmSetClear(bhfilt_set_of_any *set);
bhfilt_set_of_any nmSetCopy(const bhfilt_set_of_any *set);
void nmSetFree(bhfilt_set_of_any *set);
void nmSetAdd(bhfilt_set_of_any *set, const any *element);
bhfilt_set_of_any nmSetJoin(const bhfilt_set_of_any *left, const bhfilt_set_of_any *right);
/* A copy of the set as an any of the type "::bhfilt::set_of_any". */
any nmSetToAny(const bhfilt_set_of_any *set);

/*
 * The TypeCode of the definition typeName names ("::m::t", "m::t" or "t"),
 * of definitionKind ("TypeDef" or "AttributeDef"), from the Interface
 * Repository: a new copy (tcFree), or NULL.
 */
TypeCode nmResolveTypeName(const char *typeName, const char *definitionKind);

/* ------------------------------------------------------------------ */
/* Filter trees                                                         */
/* ------------------------------------------------------------------ */

typedef int32_t filt_node_type;
enum { filt_constant_node = 1, filt_prop_name_node = 2, filt_operator_node = 3 };

/* Operator codes of operator nodes. */
enum {
    filt_op_add = 1, filt_op_subtract = 2, filt_op_multiply = 4, filt_op_divide = 5,
    filt_op_eq = 6, filt_op_ne = 7, filt_op_lt = 8, filt_op_gt = 9, filt_op_le = 10, filt_op_ge = 11,
    filt_op_not = 12, filt_op_and = 13, filt_op_or = 14, filt_op_in = 15, filt_op_is_defined = 16,
    filt_op_subset = 17, filt_op_substring = 18, filt_op_xor = 19
};

typedef struct FilterNode FilterNode;

typedef struct filt_NodeSeq {
    unsigned long _maximum;
    unsigned long _length;
    FilterNode *_buffer;
} filt_NodeSeq;

/*
 * One node of a filter tree; operands are held by value in the operator's
 * sequences, at most one each. value: constant node the literal (double or
 * string), property-name node the name (string), operator node the operator
 * code (long). result_kind and visited belong to the type check and the
 * evaluation.
 */
struct FilterNode {
    filt_node_type node_type;
    any value;
    TCKind result_kind;
    octet visited;
    char *text;
    int32_t text_length;
    filt_NodeSeq left;
    filt_NodeSeq right;
};

/*
 * Parses constraint text into a tree (its root one block, released with
 * m_filterable's clear_filter or filtFreeTree), or NULL after logging why.
 * A NULL text fails without a record. One parse at a time per process.
 */
FilterNode *parse_from_string(const char *text);
FilterNode *parse_from_stdin(void);
FilterNode *parse_from_file(const char *path);

/*
 * Attaches right, then left, to the operator node op, each as its block
 * (which op owns from now on), and answers op; NULL after a record when a
 * node is missing or op already has operands, and then nothing is taken.
 */
FilterNode *make_operator_node(FilterNode *op, FilterNode *left, FilterNode *right);

/* Destroys a tree and frees its root block; NULL is left alone. */
void filtFreeTree(FilterNode *root);

/* ------------------------------------------------------------------ */
/* The type check and the evaluation                                    */
/* ------------------------------------------------------------------ */

/* Status of the build methods. */
enum { FILT_STATUS_OK = 1, FILT_STATUS_NOT_ACCEPTABLE = 2001 };

/* A property name used in a tree and the kind it is compared with; the
   name points into the tree. */
typedef struct filt_PropKind {
    char *prop_name;
    TCKind kind;
} filt_PropKind;

typedef struct filt_PropKindList {
    unsigned long _maximum;
    unsigned long _length;
    filt_PropKind *_buffer;
} filt_PropKindList;

/* The type check's frame stacks: one level per tree depth. */
#define FILT_FRAME_LEVELS 10
#define FILT_FRAME_DEPTH 3
typedef struct filt_FrameLevel {
    long count;
    FilterNode nodes[FILT_FRAME_DEPTH];
} filt_FrameLevel;

typedef struct filt_FrameStacks {
    filt_FrameLevel level[FILT_FRAME_LEVELS];
} filt_FrameStacks;

/* The evaluation stack of a search; failed is set once an entry could not
   be pushed or popped, and the search then answers FALSE. */
enum { filt_name_set_entry = 1, filt_prop_name_entry = 2, filt_value_entry = 3 };
#define FILT_STACK_DEPTH 10
typedef struct filt_StackEntry {
    int32_t kind;
    union {
        filt_ValueIndex names; /* a name set */
        any value;             /* a property name (string) or a value */
    } u;
} filt_StackEntry;

typedef struct filt_EvalStack {
    long count;
    filt_StackEntry entries[FILT_STACK_DEPTH];
    boolean failed;
} filt_EvalStack;

#ifdef __cplusplus
}
#endif

#endif /* VEQNMFLT_H */
