/*
 * The TypeCode library: TypeCode records and kinds, their creation,
 * comparison, size, alignment, copying and printing, the big-endian flat
 * buffer, and the builder of variable argument lists.
 *
 * The records below are the same C structures that the compiler writes into
 * generated code for TypeCode constants, with the same C types, so library
 * and generated code agree on every field position.
 */
#ifndef VEQTC_H
#define VEQTC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Kind numbers; stored in files and generated code. A TypeCode may carry any
 * 32-bit kind value (unknown ones are header-only records), so C++ gets the
 * full int range as the enum's fixed underlying type; C enums have it anyway.
 */
#ifdef __cplusplus
#define VEQTC_KIND_BASE : int
#else
#define VEQTC_KIND_BASE
#endif
typedef enum TCKind VEQTC_KIND_BASE {
    tk_null = 1,
    tk_void = 2,
    tk_short = 3,
    tk_long = 4,
    tk_ushort = 5,
    tk_ulong = 6,
    tk_float = 7,
    tk_double = 8,
    tk_boolean = 9,
    tk_char = 10,
    tk_octet = 11,
    tk_any = 12,
    tk_TypeCode = 13,
    tk_Principal = 14,
    tk_objref = 15,
    tk_struct = 16,
    tk_union = 17,
    tk_enum = 18,
    tk_string = 19,
    tk_sequence = 20,
    tk_array = 21,
    tk_pointer = 101,
    tk_self = 102,
    tk_foreign = 103
} TCKind;

/* Header flags. */
#define TCF_ALLOCATED 0x01   /* a heap block that tcFree releases */
#define TCF_ALIGNED 0x02     /* align holds an explicit alignment */
#define TCF_ZERO_ORIGIN 0x10 /* enum counts its enumerators from 0 */

/* Union member label flags. */
#define TCREGULAR_CASE 1
#define TCDEFAULT_CASE 2

/* The header every TypeCode record starts with; kinds 1 to 14 are this alone. */
struct TypeCodeHeader {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
};

typedef struct TCObjrefRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    char *interfaceId;
} TCObjrefRec;

typedef struct TCStringRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    long maxBound;
} TCStringRec;

typedef struct TCStructMember {
    char *mbrName;
    TypeCode mbrTc;
} TCStructMember;

typedef struct TCStructRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    long rptCount;
    char *structName;
    TCStructMember *mbrs;
} TCStructRec;

/* A regular label is stored in the discriminator's width; other bytes are 0. */
typedef union TCLabel {
    char c;
    unsigned short s;
    unsigned long l;
} TCLabel;

typedef struct TCUnionMember {
    long labelFlag;
    TCLabel labelValue;
    char *mbrName;
    TypeCode mbrTc;
} TCUnionMember;

typedef struct TCUnionRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    long rptCount;
    char *unionName;
    TypeCode swTc;
    TCUnionMember *mbrs;
} TCUnionRec;

typedef struct TCEnumRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    long rptCount;
    char *enumName;
    char **enumId;
} TCEnumRec;

/* tk_sequence and tk_array (maxBound: sequence bound or array count). */
typedef struct TCSequenceRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    TypeCode tc;
    long maxBound;
} TCSequenceRec;

typedef struct TCPointerRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    TypeCode tc;
} TCPointerRec;

typedef struct TCSelfRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    char *selfName;
} TCSelfRec;

typedef struct TCForeignRec {
    TCKind tag;
    short align;
    unsigned char version;
    unsigned char flags;
    char *typeName;
    char *context;
    long length;
} TCForeignRec;

/*
 * Host layout of IDL values in the C binding (x86-64 and aarch64, LP64).
 * The one table every memory number of the system asks; the library checks it
 * against the C declarations at compile time.
 */
enum {
    TC_HOST_SIZE_OCTET = 1, TC_HOST_ALIGN_OCTET = 1, /* boolean, char, octet */
    TC_HOST_SIZE_SHORT = 2, TC_HOST_ALIGN_SHORT = 2, /* short, unsigned short */
    TC_HOST_SIZE_LONG = 8, TC_HOST_ALIGN_LONG = 8,   /* long, unsigned long, enum */
    TC_HOST_SIZE_FLOAT = 4, TC_HOST_ALIGN_FLOAT = 4,
    TC_HOST_SIZE_DOUBLE = 8, TC_HOST_ALIGN_DOUBLE = 8,
    TC_HOST_SIZE_POINTER = 8, TC_HOST_ALIGN_POINTER = 8, /* string, objref, TypeCode, Principal, pointer */
    TC_HOST_SIZE_ANY = 16, TC_HOST_ALIGN_ANY = 8,
    TC_HOST_SIZE_SEQUENCE = 24, TC_HOST_ALIGN_SEQUENCE = 8
};

/* Size and alignment of a value of a kind that has a fixed layout; 0 for
   kinds whose layout depends on their parameters (struct, union, array,
   foreign) and for tk_null, tk_void and unknown kinds. */
short tcHostSize(TCKind kind);
short tcHostAlignment(TCKind kind);

/* --- Memory, exception and print hooks ---------------------------------- */

/*
 * Every TypeCode allocation goes through these variables; each deliverable
 * that carries the TypeCode code binds them to its own allocator. A program
 * may replace them before it first uses a TypeCode function.
 */
extern void *(*TCMalloc)(size_t size);
extern void *(*TCCalloc)(size_t count, size_t size);
extern void *(*TCRealloc)(void *block, size_t size);
extern void (*TCFree)(void *block);

/* Raises an exception into ev (major 1 user, 2 system). */
void tciSetException(Environment *ev, int major, const char *name, void *value);

/* Formatted output; tcPrint writes every piece through it. */
int tciPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* --- Creation and inspection --------------------------------------------- */

/*
 * Creates a TypeCode of the kind; the parameters follow the kind:
 *   tk_objref: interface id (string)
 *   tk_struct: name, then (member name, TypeCode) pairs, ended by NULL name
 *   tk_union: name, discriminator TypeCode, then (label flag (int), label
 *             (int), name, TypeCode) per member, ended by a label flag of 0
 *   tk_enum: name, then enumerator names, ended by NULL
 *   tk_string: bound (int); tk_sequence, tk_array: element TypeCode, bound (int)
 *   tk_pointer: target TypeCode; tk_self: name
 *   tk_foreign: type name, context, length (int)
 *   other kinds: none.
 * Strings are copied; member TypeCodes become part of the new TypeCode.
 * Returns NULL on exhausted memory, an empty member name, no members, or an
 * unaccepted union discriminator kind.
 */
TypeCode tcNew(TCKind kind, ...);
TypeCode tcNewVL(TCKind kind, va_list args);

TCKind tcKind(TypeCode tc, Environment *ev);
long tcParmCount(TypeCode tc, Environment *ev);

/* The index-th kind parameter; raises "Bounds" and gives {TC_null, NULL}
   when the index is out of range. The value points into the TypeCode. */
any tcParameter(TypeCode tc, Environment *ev, long index);

/* Releases an allocated TypeCode with its allocated members; constants and
   NULL are left alone. */
void tcFree(TypeCode tc, Environment *ev);

TypeCode tcSetZeroOriginEnum(TypeCode tc, Environment *ev, boolean flag);
boolean tcGetZeroOriginEnum(TypeCode tc, Environment *ev);

/* --- Comparison, size and alignment --------------------------------------- */

boolean tcEqual(TypeCode tc, Environment *ev, TypeCode other);
short tcAlignment(TypeCode tc, Environment *ev);
short tcDefaultAlignment(TypeCode tc);
long tcSize(TypeCode tc, Environment *ev);

/* --- Copying, printing and list strings ------------------------------------ */

/* A one-block copy; only the top record is marked allocated. */
TypeCode tcCopy(TypeCode tc, Environment *ev);
long tcBufferLength(TypeCode tc);
void *tcCopyToBuffer(TypeCode tc, void *buffer, boolean markAllocated);

/* Prints the TypeCode in the form of a tcNew call, then a newline. */
void tcPrint(TypeCode tc, Environment *ev);

/* Splits a comma-separated list into one block of strings ({0,0,NULL} for
   NULL; {n,0,NULL} when memory runs out). Releasing _buffer frees it all. */
_IDL_SEQUENCE_string tcSeqFromListString(const char *list);

/* A new sequence for maximum elements of type tc with a zeroed buffer;
   NULL when memory runs out or the size overflows. */
veqSequence *tcSequenceNew(TypeCode tc, long maximum);

/* Imposes an explicit alignment on an allocated TypeCode tree. */
void tcSetAlignment(TypeCode tc, Environment *ev, short alignment);

/* --- Predefined constants ------------------------------------------------- */

extern struct TypeCodeHeader TC__null, TC__void, TC__short, TC__long, TC__ushort, TC__ulong, TC__float,
    TC__double, TC__boolean, TC__char, TC__octet, TC__any, TC__TypeCode, TC__Principal;
extern TCObjrefRec TC__Object;
extern TCStringRec TC__string;
extern TCStructRec TC__NamedValue, TC__InterfaceDescription, TC__RepositoryDescription,
    TC__ModuleDescription, TC__ParameterDescription, TC__ExceptionDescription, TC__TypeDescription,
    TC__ConstDescription, TC__AttributeDescription, TC__OperationDescription,
    TC__FullInterfaceDescription;

#define TC_null ((TypeCode)&TC__null)
#define TC_void ((TypeCode)&TC__void)
#define TC_short ((TypeCode)&TC__short)
#define TC_long ((TypeCode)&TC__long)
#define TC_ushort ((TypeCode)&TC__ushort)
#define TC_ulong ((TypeCode)&TC__ulong)
#define TC_float ((TypeCode)&TC__float)
#define TC_double ((TypeCode)&TC__double)
#define TC_boolean ((TypeCode)&TC__boolean)
#define TC_char ((TypeCode)&TC__char)
#define TC_octet ((TypeCode)&TC__octet)
#define TC_any ((TypeCode)&TC__any)
#define TC_TypeCode ((TypeCode)&TC__TypeCode)
#define TC_Principal ((TypeCode)&TC__Principal)
#define TC_Object ((TypeCode)&TC__Object)
#define TC_string ((TypeCode)&TC__string)
#define TC_NamedValue ((TypeCode)&TC__NamedValue)
#define TC_InterfaceDescription ((TypeCode)&TC__InterfaceDescription)
#define TC_RepositoryDescription ((TypeCode)&TC__RepositoryDescription)
#define TC_ModuleDescription ((TypeCode)&TC__ModuleDescription)
#define TC_ParameterDescription ((TypeCode)&TC__ParameterDescription)
#define TC_ExceptionDescription ((TypeCode)&TC__ExceptionDescription)
#define TC_TypeDescription ((TypeCode)&TC__TypeDescription)
#define TC_ConstDescription ((TypeCode)&TC__ConstDescription)
#define TC_AttributeDescription ((TypeCode)&TC__AttributeDescription)
#define TC_OperationDescription ((TypeCode)&TC__OperationDescription)
#define TC_FullInterfaceDescription ((TypeCode)&TC__FullInterfaceDescription)

/* --- Flat buffer -----------------------------------------------------------
 * Big-endian 4-byte integers, length-prefixed strings (-1 for NULL) and
 * TypeCodes. Each function takes a position and returns the position after
 * the item. The plain functions trust the caller for room and content; the
 * Bounded twins take the end of the buffer, return NULL on any read past it,
 * on counts larger than the bytes left or on excessive nesting, and free
 * whatever they had built. Every reader of files uses the Bounded twins.
 */
char *putIntInBuf(char *buf, int32_t value);
char *getIntFromBuf(char *buf, int32_t *value);
char *skipIntInBuf(char *buf);
char *putStringInBuf(char *buf, const char *string);
long getStringBufSize(const char *string);
char *getStringFromBuf(char *buf, char **string);
char *skipStringInBuf(char *buf);
long getStringLengthFromBuf(char *buf);
char *copyStringFromBuf(char *buf, char **string, char **cursor);
long getTypeCodeBufSize(TypeCode tc);
char *putTypeCodeInBuf(char *buf, TypeCode tc);
char *skipTypeCodeInBuf(char *buf);
char *getTypeCodeFromBuf(char *buf, TypeCode *tc);

char *getIntFromBufBounded(char *buf, const char *end, int32_t *value);
char *getStringFromBufBounded(char *buf, const char *end, char **string);
char *skipStringInBufBounded(char *buf, const char *end);
/* cursorEnd bounds the area behind the cursor. */
char *copyStringFromBufBounded(char *buf, const char *end, char **string, char **cursor,
                               const char *cursorEnd);
char *skipTypeCodeInBufBounded(char *buf, const char *end);
char *getTypeCodeFromBufBounded(char *buf, const char *end, TypeCode *tc);

/* --- Variable-argument builder ---------------------------------------------
 * Collects typed values in 8-byte slots and hands them out as a real
 * va_list whose register-save parts are marked used up, so va_arg reads
 * them as if they had been passed to a variadic function.
 */
typedef struct VaBuf {
    uint32_t lastOffset; /* offset of the value added last */
    uint32_t used;       /* bytes filled */
    uint32_t capacity;   /* size of the area */
    short selfAllocated; /* the builder allocated this record itself */
    char *area;
} VaBuf;

/* Uses the caller's record when it is at least sizeof(VaBuf) bytes, else
   allocates one; NULL when an allocation fails. */
VaBuf *veqVaBuf_create(void *record, size_t size);
/* 1 when done (also for kinds that add nothing), 0 when the area could not
   grow (the builder is unchanged). */
int veqVaBuf_add(VaBuf *builder, const void *value, TCKind kind);
/* The list stays valid until the next add or the destroy. */
void veqVaBuf_get_valist(VaBuf *builder, va_list *list);
void veqVaBuf_destroy(VaBuf *builder);
/* Empties the builder for a new list, keeping its area. */
void veqVaBuf_clear(VaBuf *builder);

/* Read or replace the first argument (a method's target) of any va_list. */
void *veqvalistGetTarget(va_list list);
void veqvalistSetTarget(va_list list, void *target);

#ifdef __cplusplus
}
#endif

#endif /* VEQTC_H */
