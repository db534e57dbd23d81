/*
 * The object-model kernel stand-in as the C and the C++ bindings both see
 * it: memory routines, exceptions and printing; method and data tokens,
 * identifiers and the kernel's control records; the records from which the
 * kernel builds a class (class-initialisation block, method tables, class
 * details); and the kernel functions that build classes and resolve
 * methods. Layouts follow the initialisers the implementation bindings
 * write, member by member.
 *
 * Not included directly: veq.h (C bindings) and veq.xh (C++ bindings)
 * first say what an object and a class object are, as the types
 * veqObjectRef and veqClassRef (a pointer to an object, to a class object).
 */
#ifndef VEQKERN_H
#define VEQKERN_H

#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "veqbase.h"

#ifndef VEQ_OBJECT_REFS
#error "include veq.h (C bindings) or veq.xh (C++ bindings), not veqkern.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Memory, exceptions, printing                                         */
/* ------------------------------------------------------------------ */

/*
 * Replaceable memory routines. Callers always go through the variables, so a
 * program (or a memory watcher) may install its own before first use. A NULL
 * result means memory is exhausted.
 */
extern void *(*VEQMalloc)(size_t size);
extern void *(*VEQCalloc)(size_t count, size_t size);
extern void *(*VEQRealloc)(void *block, size_t size);
extern void (*VEQFree)(void *block);

/*
 * Raises an exception into ev: major is USER_EXCEPTION or SYSTEM_EXCEPTION,
 * name the exception's identifier (not copied: it must outlive the
 * Environment's use, as identifier constants do), value its parameter block
 * from VEQMalloc or NULL (owned by ev from now on). A pending exception is
 * released first. A NULL ev is ignored.
 */
void veqSetException(Environment *ev, exception_type major, const char *name, void *value);

/* The identifier of ev's pending exception, or NULL when there is none. */
char *veqExceptionId(Environment *ev);

/* The parameter block of ev's pending exception, or NULL. */
void *veqExceptionValue(Environment *ev);

/* Releases ev's pending exception and its parameter block; ev becomes clean. */
void veqExceptionFree(Environment *ev);

/* Formatted output to standard output; returns the count of characters. */
int veqPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int veqVprintf(const char *format, va_list args);

/* ------------------------------------------------------------------ */
/* Linkage, methods, tokens, identifiers                                */
/* ------------------------------------------------------------------ */

/*
 * Linkage of the class-data structures and class-creation procedures that
 * bindings declare: every symbol of a shared object is exported on this
 * host, so import and export need no attribute.
 */
#define VEQDLINK
#define VEQDLLEXPORT
#define VEQDLLIMPORT

/* A method procedure; callers cast it to the method's own procedure type. */
typedef void VEQLINK veqMethodProc(void);
typedef veqMethodProc *veqMethodPtr;
/* A method token: the thunk that calls the method's procedure. */
typedef veqMethodProc *veqMToken;
typedef void *veqToken;
/* A data token: the procedure that finds a class's data in an object. */
typedef void *veqDToken;
/* An identifier: the address of its text. */
typedef char **veqId;

/* Statement macros of the implementation bindings. */
#define VEQ_IgnoreWarning(x) ((void)(x))
#define VEQMethodDebug(c, m) ((void)0)

/* ------------------------------------------------------------------ */
/* Control records of initializers, destructors and assignments         */
/* ------------------------------------------------------------------ */

/*
 * What a class's part of an object needs while an initializer, destructor
 * or assignment runs over it; the control record steps through one info
 * record per class, infoSize bytes apart, with one mask byte each (bit 0:
 * the class's part is still to be done).
 */
typedef struct veqInitInfo {
    long dataOffset;
    veqMethodProc *defaultInit;
    veqMethodProc *defaultNCArgCopyInit;
    veqMethodProc *defaultConstCopyInit;
} veqInitInfo;

typedef struct veqDestructInfo {
    long dataOffset;
    veqMethodProc *defaultDestruct;
} veqDestructInfo;

typedef struct veqAssignInfo {
    long dataOffset;
    veqMethodProc *defaultNCArgAssign;
    veqMethodProc *defaultConstAssign;
} veqAssignInfo;

typedef struct veqInitCtrl {
    octet *mask;
    veqInitInfo *info;
    long infoSize;
    void *reserved;
} veqInitCtrl;

typedef struct veqDestructCtrl {
    octet *mask;
    veqDestructInfo *info;
    long infoSize;
    void *reserved;
} veqDestructCtrl;

typedef struct veqAssignCtrl {
    octet *mask;
    veqAssignInfo *info;
    long infoSize;
    void *reserved;
} veqAssignCtrl;

/* ------------------------------------------------------------------ */
/* Method information                                                   */
/* ------------------------------------------------------------------ */

/* Offsets of the floating-point arguments of a method (0 ends the map). */
typedef long veqFloatMap[13];

typedef struct veqMethodInfo {
    long resultKind;
    long argumentSize;
    veqFloatMap *floatMap;
} veqMethodInfo;

/* Redispatch and apply stubs of a method returning a struct. */
typedef struct veqApRdInfo {
    veqMethodProc *redispatch;
    veqMethodProc *apply;
    long reserved;
} veqApRdInfo;

/* ------------------------------------------------------------------ */
/* Class-creation records                                               */
/* ------------------------------------------------------------------ */

/* The method table of a class (the kernel's own layout). */
typedef struct veqMethodTab *veqMethodTabPtr;

/* Any class's ClassData and CClassData, as the kernel reads them. */
typedef struct veqClassDataStructure {
    veqClassRef classObject;
    veqMToken tokens[1];
} veqClassDataStructure, *veqClassDataStructurePtr;

struct veq3ClassDetails;
typedef struct veqCClassDataStructure {
    struct veq3ClassDetails *parentMtab;
    veqDToken instanceDataToken;
} veqCClassDataStructure, *veqCClassDataStructurePtr;

typedef veqObjectRef VEQLINK veqTP_veqRenewNoInitNoZeroThunk(void *memory);
typedef veqTP_veqRenewNoInitNoZeroThunk *veqTD_veqRenewNoInitNoZeroThunk;

/* A new method: its flags (4 init, 2 nonstatic, 8 or 24 marshal plan). */
typedef struct veqMethodDefn {
    long flags;
    veqId id;
    veqMToken token;
    veqMethodPtr method;
    veqMethodPtr redispatchStub;
    veqMethodPtr applyStub;
    veqMethodInfo *methodInfo;
    veqMToken *classDataSlot;
    void *descriptor;
    long count;
} veqMethodDefn;

typedef struct veqOverrideMethod_t2 {
    veqId id;
    veqMethodPtr *pcallResolved;
    veqMethodPtr pcallResolve;
    veqMethodPtr method;
} veqOverrideMethod_t2;

typedef struct veqInitSymbols {
    veqId id;
    veqMethodPtr reserved1;
    veqMethodPtr reserved2;
} veqInitSymbols;

typedef struct veqSpecialOverrides {
    veqId id;
    long reserved;
    veqMethodPtr method;
} veqSpecialOverrides;

typedef struct veqInheritedMethod_t2 {
    veqId id;
    long parentNumber;
    veqMethodPtr reserved;
} veqInheritedMethod_t2;

typedef struct veqMigratedMethod_t2 {
    veqId id;
    veqMToken *classDataSlot;
    veqMethodPtr reserved;
} veqMigratedMethod_t2;

typedef struct veqClassVars1 {
    long layoutVersion;
    void *extension;
    long dataSize;
    long dataAlignment;
    veqMethodPtr classAllocate;
    veqMethodPtr classDeallocate;
} veqClassVars1;

struct veq3ClassInfoStruct;

/* The class-initialisation block from which veqBuildClass2 builds a class. */
typedef struct VEQ_CIB {
    long layoutVersion;
    veqClassVars1 *classVars;
    void **unsharedVars;
    long majorVersion;
    long minorVersion;
    unsigned long constFlags;
    unsigned long inheritVars;
    veqClassRef *classMeta;
    veqMethodPtr classInit;
    veqMethodPtr classUninit;
    veqMethodPtr legacyInit;
    veqMethodPtr legacyUninit;
    veqMethodPtr udaAssign;
    veqMethodPtr udaConstAssign;
    long protectedDataOffset;
    long numEmbeddedObjs;
    void *embeddedObjs;
    long numRegIds;
    char **regIds;
    long numClassDataEntries;
    veqClassDataStructurePtr classData;
    veqCClassDataStructurePtr cclassData;
    struct veq3ClassInfoStruct *classInfo;
    long numParents;
    veqClassRef **parents;
    long numDirectInitClasses;
    veqClassRef **directInitClasses;
    long numNewInitializers;
    veqInitSymbols *newInitializerSymbols;
    long numOvInitializers;
    veqInitSymbols *ovInitializerSymbols;
    veqSpecialOverrides *specialOverrides;
    long maxNDMethods;
    veqMethodDefn *newNDMethods;
    long numOverrides;
    veqOverrideMethod_t2 *overrides;
    long numInheritedSelections;
    veqInheritedMethod_t2 *inheritedSelections;
    long numMigratedMethods;
    veqMigratedMethod_t2 *migratedMethods;
} VEQ_CIB;

/*
 * What the kernel keeps of a built class for its subclasses and its own
 * special methods; every class's CClassData points at its details.
 */
typedef struct veq3ClassDetails {
    veqMethodTabPtr mtab;
    veqMethodTabPtr *parentMtabs;
    VEQ_CIB *cib;
    veqTD_veqRenewNoInitNoZeroThunk renewThunk;
    long instanceSize;
    veqMethodProc **resolvedInits;
    veqClassDataStructure *resolvedMTokens;
    veqInitCtrl initCtrl;
    veqDestructCtrl destructCtrl;
    veqAssignCtrl assignCtrl;
    long layoutVersion;
    void *extension;
    veqDToken publicDataToken;
    veqDToken protectedDataToken;
} veq3ClassDetails, *veq3ClassDetailsPtr;

/* The parent details as a C binding's CClassData names them. */
typedef veq3ClassDetails *veqMethodTabs;

typedef struct veq3ClassInfoStruct {
    veqClassRef classObject;
    veq3ClassDetails *details;
} veq3ClassInfoStruct;

/* ------------------------------------------------------------------ */
/* Building classes, resolving methods                                  */
/* ------------------------------------------------------------------ */

/* Builds the class of cib (its parents and metaclass exist); answers it. */
veqClassRef VEQLINK veqBuildClass2(VEQ_CIB *cib, long majorVersion, long minorVersion);

/* The procedure of the method that mToken names, for obj's class. */
veqMethodProc *VEQLINK veqResolve(veqObjectRef obj, veqMToken mToken);

/* The procedure of the method that token names, for the class cls. */
veqMethodProc *VEQLINK veqClassResolve(veqClassRef cls, veqMToken token);

/* The procedure that parent parentNumber (from 1) of a class has for token. */
veqMethodProc *VEQLINK veqParentNumResolve(veqMethodTabs parentMtab, int parentNumber, veqMToken token);

/* The procedure a parent call of the object's class reaches for token. */
veqMethodProc *VEQLINK veqPCallResolve(veqObjectRef self, veqClassRef cls, veqMToken token);

/* The identifier of a text (the same identifier for the same text). */
veqId VEQLINK veqIdFromString(const char *text);

/* The class's part of obj's instance data, found through its data token. */
void *VEQLINK veqDataResolve(veqObjectRef obj, veqDToken dataToken);
#define VEQ_DataResolve(obj, dataToken) veqDataResolve((obj), (dataToken))

#ifdef __cplusplus
}
#endif

#endif /* VEQKERN_H */
