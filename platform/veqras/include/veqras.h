/*
 * Stand-in for the outside error-log library veqras. Each record is written
 * as one line to standard error (unless the console lines are blocked) and
 * kept, with its typed values, so that a test can read what was logged. The
 * newest 1000 records are kept.
 *
 * Typed values follow the fixed arguments as pairs of a TypeCode and a
 * value, ended by a NULL TypeCode: a string (tk_string) as a char pointer,
 * NULL allowed; tk_long, tk_short and tk_enum as a long; tk_ulong and
 * tk_ushort as an unsigned long; tk_float and tk_double as a double;
 * tk_char, tk_boolean and tk_octet as an int. A value of any other kind
 * ends the list.
 */
#ifndef VEQRAS_H
#define VEQRAS_H

#include <stdarg.h>

#include "veqtc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Given for a principal argument: the log finds the principal itself. */
#define VEQRAS_EL_GET_PRINCIPAL "VEQRAS_EL_GET_PRINCIPAL"

/*
 * A numbered message of a catalog: severity, the two principal arguments,
 * the error identifier and its symbolic name, the component, the source
 * position, the catalog's name and the message number, then typed values.
 */
void veqras_EL_ServiceData(long severity, const char *principal, const char *principal2, long error_id,
                           const char *error_name, const char *component, const char *file, long line,
                           const char *catalog, long message, ...);
void veqras_EL_vServiceData(long severity, const char *principal, const char *principal2, long error_id,
                            const char *error_name, const char *component, const char *file, long line,
                            const char *catalog, long message, va_list values);

/*
 * An exception about to be raised: its kind (2 standard, 1 user), its
 * identifier and completion status, the two principal arguments, the error
 * identifier and its symbolic name, the component, data of the caller's and
 * its length (NULL and 0 for none), the source position, a text, a catalog
 * and message number (NULL and 0 for none), then typed values.
 */
void veqras_EL_RaisingException(long kind, const char *exception_id, long completion, const char *principal,
                                const char *principal2, long error_id, const char *error_name,
                                const char *component, const void *data, long data_length, const char *file,
                                long line, const char *text, const char *catalog, long message, ...);

/*
 * A failure that the caller reports and then lives with: the two principal
 * arguments, the error identifier and its symbolic name, the component,
 * data of the caller's and its length in bytes (NULL and 0 for none), the
 * source position and a text, then typed values.
 */
void veqras_EL_AbnormalTermination(const char *principal, const char *principal2, long error_id,
                                   const char *error_name, const char *component, const void *data,
                                   long data_length, const char *file, long line, const char *text, ...);

/*
 * 1 stops the console lines of the records that follow (they are still
 * kept), 0 lets them through again. Administration programs stop them
 * around lookups whose failure they expect.
 */
void veqras_EL_block_stdout(int block);

/* What a test reads back. */
typedef enum veqras_call {
    VEQRAS_SERVICE_DATA = 1,
    VEQRAS_RAISING_EXCEPTION = 2,
    VEQRAS_ABNORMAL_TERMINATION = 3
} veqras_call;

typedef struct veqras_value {
    TCKind kind;
    long integer;    /* the signed, unsigned and character kinds */
    double real;     /* tk_float and tk_double */
    const char *text; /* tk_string; NULL for a NULL string */
} veqras_value;

typedef struct veqras_record {
    veqras_call call;
    long severity; /* the exception's kind for VEQRAS_RAISING_EXCEPTION */
    const char *exception_id; /* NULL for VEQRAS_SERVICE_DATA */
    long completion;
    long error_id;
    const char *error_name;
    const char *component;
    const char *file;
    long line;
    const char *text;
    const char *catalog;
    long message;
    unsigned long data_length;
    unsigned long value_count;
    const veqras_value *values;
    const unsigned char *data; /* VEQRAS_ABNORMAL_TERMINATION: a copy of the
                                  caller's data_length bytes, else NULL */
} veqras_record;

/* Records written since the start or the last veqras_clear, kept or not. */
unsigned long veqras_record_count(void);

/*
 * The index-th record written since the start or the last clear, or NULL
 * when it is no longer kept. Valid until the next record or clear; not for
 * use while other threads log.
 */
const veqras_record *veqras_record_at(unsigned long index);

/* Forgets every record and restarts the count. */
void veqras_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* VEQRAS_H */
