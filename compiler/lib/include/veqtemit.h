/*
 * The emitter library of veqc: the C declaration texts of methods
 * (prototypes, procedure typedefs, argument lists, varargs fetches), the
 * framing pieces of generated files (passthru blocks, include guards,
 * guarded short names, forwarding files, modifier listings) and the
 * class-level queries and output that every binding emitter shares.
 */
#ifndef VEQTEMIT_H
#define VEQTEMIT_H

#include <stdio.h>

#include "veqc.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Every function below that writes into a caller's buffer expects it to
 * hold this many bytes; a text that would not fit (terminator included)
 * ends the compile with a fatal message instead of overflowing.
 */
#define VEQT_EMIT_TEXT_SIZE 4096
/* veqtimplicit's buffer may be this small; longer texts are fatal. */
#define VEQT_IMPLICIT_SIZE 520

/* ------------------------------------------------------------------ */
/* Prototypes and argument lists                                        */
/* ------------------------------------------------------------------ */

/*
 * Separators are plain texts (", ") or formats with three "%s" slots that
 * receive the opening, the text and the closing of a C comment holding the
 * comment of the argument written before the separator (three empty texts
 * for an argument without comment). With dots set, the va_list argument of
 * a method is written as "...".
 */

/* Return part, linkage macro, name, then the implicit and explicit parameters. */
char *veqtfullPrototype(char *buffer, Entry *method, const char *separator, int dots);
/* The full prototype with prefix written right before the method name. */
char *veqtprefixedPrototype(char *buffer, Entry *method, const char *separator, int dots, const char *prefix);
/*
 * "<prototype of veqTP_<class>_<method>>;[pragma]\ntypedef veqTP_... *veqTD_...",
 * for the caller's "typedef %s;\n".
 */
char *veqtfullTypedef(char *buffer, Entry *cls, Entry *method);
/* The argument names of a call, after the implicit names when withImplicit is set. */
char *veqtshortArgList(char *buffer, Entry *method, const char *separator, int dots, int withImplicit);
/* The implicit parameters (receiver, Environment, Context) as declarations or names. */
char *veqtimplicit(Entry *method, int namesOnly, char *buffer);
/* ", ev", ", ev, ctx", ", ctx" or "" for the implicit arguments after the receiver. */
const char *veqtimplicitArgs(Entry *method);
/* The n-th (0-based) argument entry, NULL when the method has fewer. */
Entry *veqtnthArg(Entry *method, int n);
/* The first whole-identifier occurrence of name in text, or NULL. */
char *veqtfindMethodName(const char *text, const char *name);
/* Removes the receiver parameter from a prototype in place; answers text. */
char *veqtrmSelf(char *text);
/* The data entry's declaration with its name replaced by newName. */
char *veqtreplaceDataName(char *buffer, Entry *data, const char *newName);
/* True for the void built-in type or the texts "void", "VOID", "QZVOID". */
int veqtisvoid(Entry *type, const char *text);
/* The type a value of the argument has after default argument promotion. */
char *veqtwidenType(Entry *argument, char *buffer, const char *typeText);
/* Writes the va_arg fetches of a varargs stub that received a va_list named __ap. */
void veqtdeclareIdlVarargs(FILE *stream, Entry *method);

/*
 * Growable twins: the same texts in a new block of the compile's allocator,
 * without a size limit; the caller frees it with veqtvqfree.
 */
char *veqtfullPrototypeNew(Entry *method, const char *separator, int dots);
char *veqtprefixedPrototypeNew(Entry *method, const char *separator, int dots, const char *prefix);
char *veqtfullTypedefNew(Entry *cls, Entry *method);
char *veqtshortArgListNew(Entry *method, const char *separator, int dots, int withImplicit);

/* ------------------------------------------------------------------ */
/* Passthru, guards and forwarding files                                */
/* ------------------------------------------------------------------ */

/*
 * Writes the first passthru block of the class for key whose modifiers
 * satisfy modifier ("!after": not marked after; NULL: any); mode 2 drops
 * the block's leading blanks. True when one was written.
 */
int veqtemitPassthru(FILE *stream, Entry *cls, const char *key, int mode, const char *modifier);
/* "VEQ_<class name>_<extension>" in buffer (VEQT_EMIT_TEXT_SIZE bytes). */
char *veqtincludeOnce(Entry *cls, const char *extension, char *buffer);
/* Writes the guarded macro _<entry name> standing for the formatted value. */
void veqtshortDefine(FILE *stream, Entry *entry, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* The VEQ_STRICT_IDL block, unless veqtaddstar is set. */
void veqtstrictidl(FILE *stream);
/*
 * Opens base + extension; for a class writes a file that only includes the
 * binding with newExtension. NULL for entries that are neither class nor module.
 */
FILE *veqtobseleteHeaderFile(const char *base, Entry *entry, const char *extension, const char *newExtension);
/* Writes one modifier of a listing, two a line; 1 when written, 0 when skipped. */
int veqtlistAttribute(FILE *stream, int position, AttNode *node, const char *indent, int withValues,
                      int newlineFirst, int commaFirst);
/* A warning at the entry's line in the class's file. */
void veqtscmsg(Entry *cls, Entry *entry, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* ------------------------------------------------------------------ */
/* Class queries and class-level output                                 */
/* ------------------------------------------------------------------ */

/*
 * The methods a class reintroduces: one slot per name of its modifier
 * "reintroduce", holding a new method entry or NULL when no inherited
 * method has that name (walks skip such slots). Without the modifier the
 * sequence is empty and _buffer NULL. The caller frees the entries and
 * the buffer with veqtvqfree.
 */
typedef struct VEQTEntrySequence {
    unsigned long _maximum;
    unsigned long _length;
    Entry **_buffer;
} VEQTEntrySequence;

/* The entry ("emitVL", else "emit") of the library named by the global modifier "attfn". */
typedef void (*VEQTAttFn)(char *outPath, Entry *cls, Stab *table, FILE *stream, const char *prefix,
                          const char *classPrefix);

/* veqtDllStem's answer when classes name different DLLs (error 277 was reported). */
#define VEQT_DLLSTEM_CONFLICT ((char *)1)

/* 1 for every class. */
int veqtgetAbistyle(Entry *cls);
/* New methods whose "class" presence equals classMethods; without countAll not "procedure" ones. */
int veqtnewMethodsCount(Entry *cls, int classMethods, int countAll);
/* Methods with "private" whose "class" presence equals classMethods. */
int veqtprivateMethodsCount(Entry *cls, int classMethods);
/* Whether the class or one of its ancestors has the modifier. */
int veqtisInheritedModifierSet(Entry *cls, const char *name);
/* The initializers, destructor, copy and assignment methods, and methods with "init". */
int veqtisSpecialMethod(Entry *method);
/* The ancestor named name ("A::B" matches the end of the scoped name), or NULL. */
Entry *veqtAncestorClass(Entry *cls, const char *name);
/* 1-based position of the parent named name, 0 when none. */
int veqtParentNumFromName(Entry *cls, const char *name);
VEQTEntrySequence veqtGetReintroducedMethods(Entry *cls);
/* The member lines of the class-data structure, in release order. */
void veqtemitClassDataTokens(FILE *stream, Entry *cls);
/* The bodies of the attribute accessors (or the "attfn" library's). */
void veqtgenAttStubs(FILE *stream, Entry *cls, const char *prefix, const char *classPrefix);
/* The module's type declarations inside a guard named after the file stem and module. */
void veqtemitModuleTypes(FILE *stream, Entry *module, Stab *table);
/* The DLL stem (new block, without ".dll"), NULL, or VEQT_DLLSTEM_CONFLICT. */
char *veqtDllStem(Mlist *classList);

#ifdef __cplusplus
}
#endif

#endif /* VEQTEMIT_H */
