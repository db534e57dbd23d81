/*
 * The object-model kernel stand-in as the C and the C++ bindings both see
 * it: memory routines, reporting, exceptions, printing and tracing, locks,
 * one-time initialisation and class-library registration; method and data tokens,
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
#include <stdint.h>
#include <string.h>

#include "veqbase.h"
#include "veqerr.h"

#ifndef VEQ_OBJECT_REFS
#error "include veq.h (C bindings) or veq.xh (C++ bindings), not veqkern.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Memory                                                               */
/* ------------------------------------------------------------------ */

/*
 * Replaceable memory routines. Callers always go through the variables, so a
 * program (or a memory watcher) may install its own before first use. A NULL
 * result means memory is exhausted. Every block the kernel hands to a caller
 * (identifiers, Environments) comes from these routines, so the caller
 * releases it with VEQFree.
 */
extern void *(*VEQMalloc)(size_t size);
extern void *(*VEQCalloc)(size_t count, size_t size);
extern void *(*VEQRealloc)(void *block, size_t size);
extern void (*VEQFree)(void *block);

/* ------------------------------------------------------------------ */
/* Reporting                                                            */
/* ------------------------------------------------------------------ */

/*
 * The error routine: an error code (see veqerr.h and the libraries' own
 * codes), the source unit that met it and the line there. It reports and
 * returns; the caller goes on. The default writes one line to standard
 * error; a program or a test installs its own through the variable.
 */
typedef void VEQLINK veqErrorRoutine(int code, const char *unit, int line);
extern veqErrorRoutine *VEQError;

/*
 * Checks that report and return: when condition is 0, text (the condition
 * as written, say) is printed with veqPrintf on a line of its own and
 * VEQError(code, unit, line) is called. A true condition does nothing.
 */
void veqAssert(int condition, int code, const char *unit, int line, const char *text);
void veqTest(int condition, int code, const char *unit, int line, const char *text);

/* The calling thread's last error code (0 until one is set). */
void veqSetPerThreadError(int code);
int veqGetPerThreadError(void);

/* ------------------------------------------------------------------ */
/* Exceptions and Environments                                          */
/* ------------------------------------------------------------------ */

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

/* The one process-wide Environment, for callers that have none of their own. */
Environment *veqGetGlobalEnvironment(void);

/* A clean Environment from VEQCalloc (the caller frees it with VEQFree after
   veqExceptionFree); NULL when memory is exhausted. The first call also
   makes the root classes and the class manager (VEQClassMgrObject), when
   no class was made before. */
Environment *veqEnvironmentNew(void);

/* ------------------------------------------------------------------ */
/* Printing and tracing                                                 */
/* ------------------------------------------------------------------ */

/*
 * Where every text the kernel prints goes: length bytes of text (not
 * NUL-terminated); answers the count written or a negative number. The
 * default writes to standard output. Replace it before threads print.
 */
typedef int VEQLINK veqPrintSink(const char *text, size_t length);
extern veqPrintSink *VEQPrintSink;

/* Formatted output through the sink; returns the count of characters, or a
   negative number when formatting or the sink failed. */
int veqPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int veqVprintf(const char *format, va_list args);

/* Prints two blanks per level (nothing for a level below 1): dump indents. */
void veqPrefixLevel(int level);

/*
 * Makes a message text with the numbered inserts %1 to %9 a printf format,
 * in place: each insert becomes %s. Everything else stays, "%%" included
 * (so "%%1" is left alone). Returns text.
 */
char *veqfixMsgTemplate(char *text);

/* Method procedures print their trace line while this is above 0. */
extern int VEQ_TraceLevel;

/* Prints the trace line of a method procedure: "unit": line:<tab>In cls:method */
void veqTraceMethod(const char *unit, int line, const char *cls, const char *method);

/*
 * The source unit that trace lines name: a source defines VEQ_SourceUnit
 * (a string) before it includes its binding; otherwise it is the file's
 * base name.
 */
#ifndef VEQ_SourceUnit
#ifdef __FILE_NAME__
#define VEQ_SourceUnit __FILE_NAME__
#else
#define VEQ_SourceUnit __FILE__
#endif
#endif

/* The trace statement of the implementation bindings' method procedures. */
#define VEQMethodDebug(c, m) \
    (VEQ_TraceLevel > 0 ? veqTraceMethod(VEQ_SourceUnit, __LINE__, (c), (m)) : (void)0)

/* Hands the program's arguments to the kernel, which keeps them; it reads
   no switch of its own. */
void veqCheckArgs(int argc, char **argv);

/* ------------------------------------------------------------------ */
/* Locks, threads, one-time initialisation                              */
/* ------------------------------------------------------------------ */

/* A mutex semaphore's handle: an opaque pointer-sized word. */
typedef uintptr_t veqMutexSem;

/*
 * Mutex semaphores, re-entrant for the thread that holds one (each request
 * needs its release). Each answers 0 on success, else a kernel code:
 * VEQERROR_BadArgument for a NULL handle or out pointer, VEQERROR_NoMemory,
 * VEQERROR_MutexFailed, VEQERROR_MutexNotOwner for a release by a thread
 * that does not hold it, VEQERROR_MutexBusy for a destroy while it is held
 * (the mutex then stays).
 */
int VEQCreateMutexSem(veqMutexSem *sem);
int VEQRequestMutexSem(veqMutexSem sem);
int VEQReleaseMutexSem(veqMutexSem sem);
int VEQDestroyMutexSem(veqMutexSem sem);

/* The calling thread's operating-system thread identifier. */
uintptr_t VEQGetThreadId(void);

/*
 * The one process-wide critical section. Its holder may enter it again;
 * it is free once every entry has been ended. Ending it from a thread that
 * is not inside reports VEQERROR_NotInCriticalSection through VEQError.
 */
void veqStartCriticalSection(void);
void veqEndCriticalSection(void);

/* One-time initialisation: a record that starts zeroed (static storage, or
   VEQ_ONCE_INIT) and a routine. */
typedef struct veqOnce {
    uintptr_t state;
} veqOnce;
#define VEQ_ONCE_INIT {0}
typedef void VEQLINK veqOnceRoutine(void);

/*
 * Runs routine exactly once per record, also when threads race: the first
 * caller runs it, the others wait until it has returned. The routine must
 * not call veqInitOnce on its own record.
 */
void veqInitOnce(veqOnce *once, veqOnceRoutine *routine);

/* ------------------------------------------------------------------ */
/* Class libraries                                                      */
/* ------------------------------------------------------------------ */

/* Creates the classes of a class library. */
typedef void VEQLINK veqClassLibraryInit(void);

/*
 * A class library announces itself when it is loaded (from an ELF
 * constructor, so dlopen creates its classes): the kernel records its file
 * name (copied) and calls init (when not NULL). Registering a name again
 * keeps one record and calls the routine again. 0, or VEQERROR_BadArgument
 * for a NULL name, VEQERROR_NoMemory.
 */
int veqRegisterClassLibrary(const char *fileName, veqClassLibraryInit *init);

/* Forgets a registered library (its classes stay); 0, or
   VEQERROR_LibraryNotRegistered. */
int veqUnregisterClassLibrary(const char *fileName);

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

/* Statement macro of the implementation bindings. */
#define VEQ_IgnoreWarning(x) ((void)(x))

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

/*
 * Builds the class of cib once (its parents and its metaclass are built
 * already: its NewClass requires them) and answers its class object; a
 * request for a class being built answers the class so far. The first
 * request of all builds the root classes. NULL, reported through VEQError,
 * when the class does not satisfy the version asked for (another major
 * version unless 0 is asked, or a higher minor one; the class stays built),
 * when its parents' metaclasses are not in one line of descent and it names
 * none, or when the block cannot be built. Thread-safe.
 */
veqClassRef VEQLINK veqBuildClass2(VEQ_CIB *cib, long majorVersion, long minorVersion);

/*
 * Resolution without thunks ("nothunks"), in constant time: the procedure
 * of the method that a token names for obj's class, or NULL for a NULL
 * object or a NULL token.
 */
veqMethodProc *VEQLINK veqResolve(veqObjectRef obj, veqMToken mToken);

/* The procedure of the method that token names, for the class cls. */
veqMethodProc *VEQLINK veqClassResolve(veqClassRef cls, veqMToken token);

/* The procedure that parent parentNumber (from 1) of the class whose
   details parentMtab are has for token; NULL for a number out of range. */
veqMethodProc *VEQLINK veqParentNumResolve(veqMethodTabs parentMtab, int parentNumber, veqMToken token);

/* The procedure that a parent call of cls reaches for token: the first
   parent's that has the method. A parent's procedure that is a redispatch
   stub resolves, here and in veqParentNumResolve, to the procedure the stub
   stands for when a sister holds it. */
veqMethodProc *VEQLINK veqPCallResolve(veqObjectRef self, veqClassRef cls, veqMToken token);

/* A method's data, as VEQClass's veqGetMethodData fills it (veqcls.h). */
struct veqMethodData;

/*
 * Applies a method by its data: the record's procedure is called with the
 * layout of the method that the record's token names (a record of any class
 * that has the method, a sister's too) and the arguments of list, whose first
 * value is the receiver, as in every argument list of the system (obj names
 * it for the caller). The result is stored at result in exactly its size;
 * NULL drops it. The list is left where it was. FALSE, and no call, when
 * the record has no procedure or its token names no method.
 */
boolean VEQLINK veqApply(veqObjectRef obj, void *result, struct veqMethodData *md, va_list list);

/*
 * Identifiers. veqIdFromString makes one VEQMalloc block that holds the
 * pointer and a copy of the text, so VEQFree releases it whole (NULL for a
 * NULL text or exhausted memory). veqStringFromId gives the text, which the
 * caller does not free. veqCompareIds is nonzero when both name the same
 * text (or both are NULL).
 */
veqId VEQLINK veqIdFromString(const char *text);
char *VEQLINK veqStringFromId(veqId id);
int VEQLINK veqCompareIds(veqId a, veqId b);

/*
 * Whether pointer is a live object: made by the kernel (renewed) and not
 * released since. The kernel answers from its own registry and never reads
 * through the pointer.
 */
boolean VEQLINK veqIsObj(void *pointer);

/*
 * The procedure the kernel calls with an object's address when it releases
 * the object's storage, on the releasing thread and outside the kernel's
 * locks. The address is no object from then on, and the storage goes back
 * only once the procedure returns, so no new object takes the address while
 * a table keyed by it still holds the old one. veqSetReleaseHook installs
 * hook (NULL: none) and answers the one it replaces, which the new one calls
 * in turn to keep it working.
 */
typedef void VEQLINK veqReleaseHook(void *object);
veqReleaseHook *VEQLINK veqSetReleaseHook(veqReleaseHook *hook);

/* The class manager's one instance, made with the root classes. */
extern veqObjectRef VEQClassMgrObject;

/* The class's part of obj's instance data, found through its data token
   (a class's protected data token finds its protected part); NULL for a
   NULL object or a token that is not a data token. */
void *VEQLINK veqDataResolve(veqObjectRef obj, veqDToken dataToken);
#define VEQ_DataResolve(obj, dataToken) veqDataResolve((obj), (dataToken))

#ifdef __cplusplus
}
#endif

#endif /* VEQKERN_H */
