/*
 * Type texts and names: the C text of IDL type references, qualified and
 * simple names, constant values as C, internal sequence names, the walk from
 * a typedef to its base type and the declaration texts of declarators.
 * Used by the front end while it parses and by the emitters.
 */
#ifndef VEQTTYPES_H
#define VEQTTYPES_H

#include "veqc.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Every function below that writes into a caller's buffer writes at most
 * this many bytes (terminator included); a longer text is cut.
 */
#define VEQT_TYPETEXT_SIZE 4096

/* Length of the comment that opens every internal sequence name. */
#define VEQT_SEQ_PREFIX_LENGTH 22

/* The C type text of a reference to type with stars (NULL: none); answers buffer. */
char *veqteptotype(Entry *type, const char *stars, char *buffer);
/*
 * The C name of entry: the scoped name joined with "_" in buffer when
 * qualified type names are on, the entry has a scoped name and is no
 * sequence, and forced is set or the entry has no "impctx"; else the
 * entry's own name (without a sequence prefix) and buffer is emptied.
 */
char *veqtepname(Entry *entry, char *buffer, int forced);
/* The NULL-terminated names joined with separator (leading "::" for "::"). */
char *veqtsatos(char **names, const char *separator, char *buffer);
/* C text of a constant value; a string longer than 260 characters comes in a new block. */
char *veqtctos(ConstValue *value, char *buffer);
/* The internal name of a sequence of element, numbered number. */
char *veqtgenSeqName(int number, Entry *element, char *buffer, int qualify);
/* The entry behind plain typedef declarators. */
Entry *veqtfindBaseEp(Entry *type);
/* The same walk, stopping at "VEQFOREIGN" and at pointer or array typedefs. */
Entry *veqtfindBaseEpNonPtr(Entry *type);
/* The element-pointer type text for an array typedef used without stars. */
char *veqtarrayToPtr(Entry *type, const char *stars, char *buffer);
/* Sets declText, typeText and typeEntry of out from type, declarator and stars; answers out. */
Entry *veqtsetTypeDefn(Entry *type, Entry *declarator, const char *stars, Entry *out);
/* Whether entry declares a pointer or an array. */
int veqtreturnsPtr(Entry *entry);
/* Whether the method's result is a struct-like value. */
int veqtreturnsStruct(Entry *method);
/* The unqualified name of a class, else the name. */
char *veqtsimpleName(Entry *entry);
/* Switches the class names of table to qualified names (on) and back. */
void veqtqualifyNames(Stab *table, int on);
/* Forgets the cached "VEQFOREIGN" name of the previous compile. */
void veqtInitialiseVqtypes(void);

#ifdef __cplusplus
}
#endif

#endif /* VEQTTYPES_H */
