/*
 * Method lists and method predicates shared by the binding emitters: the
 * methods a class introduces, reintroduces and inherits, and the tests for
 * initializers, assignments, call style and directly initialised parents.
 * Linked into each emitter plug-in; nothing here changes an entry.
 */
#ifndef VEQEMIT_METHODLISTS_H
#define VEQEMIT_METHODLISTS_H

#include <stdint.h>
#include <stdio.h>

#include "veqc.h"
#include "veqtemit.h"
#include "veqttc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEQEMIT_HIDDEN __attribute__((visibility("hidden")))

/* A node of the inherited-method list of a class. */
typedef struct InheritedMethodNode {
    Entry *method;
    char *ownerName;   /* name of the class that introduced the method */
    int32_t seen;      /* set when the same method name arrives again */
    struct InheritedMethodNode *next;
} InheritedMethodNode;

/*
 * How the list builders report what they find. The binding emitters use
 * the plain reports (NULL); the check emitter reports at other lines and
 * adds checks of its own. Each hook may be NULL.
 */
typedef struct MethodListReports {
    /* r of the class's reintroduced methods matches m of the parent line. */
    void (*reintroduced)(Entry *cls, Entry *r, Entry *m);
    /* method arrives again under the name of held, whose owner is heldOwner. */
    void (*introducedTwice)(const char *heldOwner, Entry *held, Entry *method);
} MethodListReports;

/* Appends a node for method after tail (or as *head when the list is empty); answers the new tail. */
VEQEMIT_HIDDEN Mlist *appendMethod(Mlist *tail, Entry *method, Mlist **head);
/* True when no node holds method and no node holds an entry of the same interned name. */
VEQEMIT_HIDDEN int methodNotListed(Entry *method, Mlist *head);
/*
 * Every method of cls and of its ancestors once by name, the nearest
 * definition first: the methods chain, the reintroduced methods, then each
 * parent depth first. context is only passed on. Answers the head.
 */
VEQEMIT_HIDDEN Mlist *collectAncestorMethods(void *context, Entry *cls, Mlist *head, Mlist **tail);
/* The methods of parent's line that cls does not reintroduce; error 35 for a reintroduced static one. */
VEQEMIT_HIDDEN Mlist *inheritedMethodList(Entry *cls, Entry *parent);
VEQEMIT_HIDDEN Mlist *inheritedMethodListReporting(Entry *cls, Entry *parent, const MethodListReports *reports);
/* Adds method unless its name is listed (then marks that node seen; error 35 for another owner). */
VEQEMIT_HIDDEN InheritedMethodNode *addInheritedMethod(InheritedMethodNode *head, Entry *method, char *ownerName);
VEQEMIT_HIDDEN InheritedMethodNode *addInheritedMethodReporting(InheritedMethodNode *head, Entry *method,
                                                               char *ownerName, const MethodListReports *reports);
/* Number of inheritance paths from cls to the class named by base. */
VEQEMIT_HIDDEN int ancestorPathCount(Entry *base, Entry *cls);
VEQEMIT_HIDDEN int isInitializerMethod(Entry *method);
VEQEMIT_HIDDEN int isAssignmentMethod(Entry *method);
VEQEMIT_HIDDEN int isInitOrAssignMethod(Entry *method);
/* Non-zero when calls of the method carry an Environment. */
VEQEMIT_HIDDEN int usesIdlCallStyle(Entry *method);
/* Bit i set when parent i is initialised directly (not named by "abstractparents"). */
VEQEMIT_HIDDEN uint32_t directInitMask(Entry *cls);
/* text between double quotes in buffer, unless it already starts with one; answers buffer. */
VEQEMIT_HIDDEN char *quoteName(char *buffer, const char *text);

/* Whether the method is an override (type 31 or overridden set). */
VEQEMIT_HIDDEN int isOverrideMethod(const Entry *method);

/* Whether two entries have the same name (interned or as text). */
VEQEMIT_HIDDEN int veqemitSameName(const Entry *a, const Entry *b);
/* The method of reintroduced that stands for method: method itself or one of
   its name; empty slots (names that matched nothing) are skipped. */
VEQEMIT_HIDDEN Entry *veqemitReintroducedMatch(const VEQTEntrySequence *reintroduced, Entry *method);
/* "nonstatic", "procedure" or "static", as the method's modifiers say. */
VEQEMIT_HIDDEN const char *veqemitMethodKind(Entry *method);
/* The name of the class that introduced the method; "" when unknown. */
VEQEMIT_HIDDEN const char *veqemitOwnerName(const Entry *method);
/* The file-level types of a source with only global definitions, inside
   their include guard. */
VEQEMIT_HIDDEN void veqemitWriteGlobalTypes(FILE *out);
/* The VEQ_IMPORTEXPORT_<stem>_<file> block of a class built into a DLL. */
VEQEMIT_HIDDEN void veqemitWriteDllBlock(FILE *out, const char *stem, const char *file);

/*
 * Pass-by-copy: whether an argument is an in argument of class or struct type
 * that the method's "pass_by_copy" modifier names; whether the method has any
 * such argument; whether the argument's base type is a class (else a struct).
 */
VEQEMIT_HIDDEN int veqemitPassesByCopy(Entry *method, Entry *argument);
VEQEMIT_HIDDEN int veqemitNeedsCopy(Entry *method);
VEQEMIT_HIDDEN int veqemitIsClassArgument(Entry *argument);

/* Writes the typedefs and accessor macros of the class's public and protected
   introduced data (those its release order names); nothing without one. */
VEQEMIT_HIDDEN void veqemitWriteIntroducedData(FILE *out, Entry *cls, const char *className);

#ifdef __cplusplus
}
#endif

#endif /* VEQEMIT_METHODLISTS_H */
