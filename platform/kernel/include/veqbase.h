/*
 * Basic C types shared by the bindings, the kernel stand-in and the run-time
 * libraries: linkage macros, IDL base types, any, sequences and Environment.
 * Valid C99 and C++; carries no functions, so compiler code may include it.
 */
#ifndef VEQBASE_H
#define VEQBASE_H

#include <stddef.h>

#ifdef __cplusplus
#define VEQEXTERN extern "C"
#else
#define VEQEXTERN extern
#endif

/* Linkage convention of generated prototypes; the host's C convention. */
#define VEQLINK

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char boolean;
typedef unsigned char octet;
typedef char *string;
typedef short integer2;
typedef unsigned short uinteger2;
typedef long integer4;
typedef unsigned long uinteger4;
typedef float float4;
typedef double float8;

/* A TypeCode is a pointer to a TypeCode record (see veqtc.h). */
typedef struct TypeCodeHeader *TypeCode;

typedef struct any {
    TypeCode _type;
    void *_value;
} any;

/* Every IDL sequence is {maximum, length, buffer}. */
typedef struct veqSequence {
    unsigned long _maximum;
    unsigned long _length;
    void *_buffer;
} veqSequence;

#ifndef _IDL_SEQUENCE_string_defined
#define _IDL_SEQUENCE_string_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    string *_buffer;
} _IDL_SEQUENCE_string;
#endif /* _IDL_SEQUENCE_string_defined */

typedef enum exception_type {
    NO_EXCEPTION = 0,
    USER_EXCEPTION = 1,
    SYSTEM_EXCEPTION = 2
} exception_type;

/* The per-call record in which every method reports an exception. */
typedef struct Environment {
    exception_type _major;
    struct {
        char *_exception_name;
        void *_params;
    } exception;
    void *_reserved;
} Environment;

#endif /* VEQBASE_H */
