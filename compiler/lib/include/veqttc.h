/*
 * TypeCodes for the entries of a compile, TypeCode constants written as C,
 * and the C and C++ declarations of IDL types that every binding emitter
 * writes. veqc carries its own copy of the TypeCode functions of veqtc.h,
 * bound to the compile's allocator and to standard output.
 */
#ifndef VEQTTC_H
#define VEQTTC_H

#include <stdio.h>

#include "veqc.h"
#include "veqtc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* TypeCodes for entries                                                */
/* ------------------------------------------------------------------ */

/*
 * Gives every definition of veqtglbdefs, and the entries inside it, its
 * TypeCode (typeCode; dataTypeCode of interfaces), once per compile: a
 * second call does nothing. Errors are reported as they are found; when
 * any was, the compile ends with fatal 216. table is the compile's symbol
 * table (its class names are switched to simple names while building).
 */
void veqtcreateTypeCodes(Stab *table);
/* Forgets the error count and reported names of the previous compile. */
void veqtInitialiseCreatetc(void);

/* veqc's own tcAlignment, tcSize, tcKind, tcPrint and tcSeqFromListString. */
short veqttcAlignment(TypeCode tc, Environment *ev);
long veqttcSize(TypeCode tc, Environment *ev);
TCKind veqttcKind(TypeCode tc, Environment *ev);
void veqttcPrint(TypeCode tc, Environment *ev);
_IDL_SEQUENCE_string veqttcSeqFromListString(const char *list);

/* ------------------------------------------------------------------ */
/* TypeCode constants as C                                              */
/* ------------------------------------------------------------------ */

/*
 * Writes the constant TC__<name> for tc (with every TypeCode nested in it
 * that the output does not have yet) and the macro TC_<name>; a tc equal to
 * a predefined constant is only named after it. written is the NULL-
 * terminated list of the anonymous TypeCodes this output already holds
 * (NULL to start); the answer is the grown list, which the caller passes to
 * the next call and frees with TCFree at the end.
 * Anonymous TypeCodes are named by a hash of their content, so equal
 * TypeCodes get equal names in every compile and run, and two different
 * TypeCodes of one compile never share a name.
 */
TypeCode *veqtemitTcConstant(TypeCode tc, FILE *stream, const char *name, TypeCode *written);
/* Writes the 27 predefined TypeCodes as external constants TC__static_<name>. */
void veqtemitPredefinedTcConstants(FILE *stream);

/* ------------------------------------------------------------------ */
/* C and C++ declarations of IDL types                                  */
/* ------------------------------------------------------------------ */

/*
 * Writes the declarations of the definitions of list (and, for the first
 * file of an emitter run, of the main file's emit-types list), the short-
 * name macros, and with the global modifier "tcconsts" their TypeCode
 * constants. veqtstab is left set to table (NULL for the file globals).
 */
void veqtemitTypes(FILE *stream, Mlist *list, Stab *table);
/* With "tcconsts": the block of predefined TypeCode constants, once per compile. */
void veqtemitPredefinedTypeCode(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif /* VEQTTC_H */
