/*
 * veqc, the compiler support library shared by the IDL front end and every
 * emitter plug-in: entries and the symbol table, the flag block, allocation,
 * numbered messages and exit records, modifiers, file names and emit files,
 * the emitter call, class and metaclass names, and method descriptors.
 *
 * Plug-ins read the records below directly; they are shared binary layouts.
 * Needs POSIX (sigjmp_buf): compile C users with _POSIX_C_SOURCE or gnu99.
 */
#ifndef VEQC_H
#define VEQC_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Entries                                                              */
/* ------------------------------------------------------------------ */

/* Entry types; stored in the one-byte `type` of every entry. */
enum VEQTTypesValues {
    VEQTAnyBE = 0,
    VEQTArgumentE = 1,
    VEQTAttE = 2,
    VEQTBadEntryE = 3,
    VEQTBaseE = 4,
    VEQTBooleanBE = 5,
    VEQTCaseEntryE = 6,
    VEQTCaseListE = 7,
    VEQTCaseSTME = 8,
    VEQTCharBE = 9,
    VEQTClassE = 10,
    VEQTConstE = 11,
    VEQTCopyrightE = 12,
    VEQTDataE = 13,
    VEQTDclListE = 14,
    VEQTDefaultE = 15,
    VEQTDoubleBE = 16,
    VEQTEBaseE = 17,
    VEQTEEnumE = 18,
    VEQTEnumBE = 19,
    VEQTEnumE = 20,
    VEQTEnumPE = 21,
    VEQTFloatBE = 22,
    VEQTGroupE = 23,
    VEQTLongBE = 24,
    VEQTMetaE = 25,
    VEQTModuleE = 26,
    VEQTNegativeBE = 27,
    VEQTNewMethodE = 28,
    VEQTOctetBE = 29,
    VEQTOverriddenMethodE = 30,
    VEQTOverrideMethodE = 31,
    VEQTPassthruE = 32,
    VEQTSequenceE = 33,
    VEQTSequenceTDE = 34,
    VEQTShortBE = 35,
    VEQTStringBE = 36,
    VEQTStringE = 37,
    VEQTStructE = 38,
    VEQTStructPE = 39,
    VEQTStructSE = 40,
    VEQTTyDclE = 41,
    VEQTTypeCodeBE = 42,
    VEQTTypedefBE = 43,
    VEQTTypedefE = 44,
    VEQTUnionE = 45,
    VEQTUnionPE = 46,
    VEQTUnionSE = 47,
    VEQTUnsignedLongBE = 48,
    VEQTUnsignedShortBE = 49,
    VEQTVoidBE = 50,
    VEQTVoidPtrBE = 51,
    VEQTEmitBeginE = 52,
    VEQTEmitEndE = 53,
    VEQTGlobalsE = 54
};
typedef unsigned char VEQTTypes;

struct Entry;
struct Stab;
struct MemBuf;

/* A modifier: value NULL when given without one. */
typedef struct AttNode {
    char *name;
    char *value;
    struct AttNode *next;
} AttNode;

/* A node of an entry list. */
typedef struct Mlist {
    struct Entry *entry;
    struct Mlist *next;
} Mlist;

/* An array dimension, outermost first. */
typedef struct VEQTArrayDim {
    uint32_t bound;
    struct VEQTArrayDim *next;
} VEQTArrayDim;

/* A union case label; the default case has the label text "default". */
typedef struct VEQTCaseLabel {
    char *label;
    struct VEQTCaseLabel *next;
} VEQTCaseLabel;

typedef struct UnionCase {
    VEQTCaseLabel *labels;
    struct Entry *typeEntry;
    struct Entry *declarator;
} UnionCase;

typedef struct VEQTCaseNode {
    UnionCase *unionCase;
    struct VEQTCaseNode *next;
} VEQTCaseNode;

/*
 * The first release-order node, laid out like an AttNode whose value is the
 * resolved entry, followed by the four instance-data name lists. Further
 * release-order names are AttNodes {name, entry, next}.
 */
typedef struct ReleaseOrderHead {
    char *name;
    struct Entry *entry;
    AttNode *next;
    AttNode *staticDataNames;
    AttNode *protectedDataNames;
    AttNode *publicDataNames;
    AttNode *privateDataNames;
} ReleaseOrderHead;

/*
 * The parser's constant value. intValue is a 32-bit two's-complement value,
 * or for the floating kinds a char* to the value's decimal text, hence
 * pointer-wide.
 */
typedef struct ConstValue {
    struct Entry *typeEntry;
    char *valueText;
    unsigned char literalKind;
    intptr_t intValue;
} ConstValue;

/* Declarators: VEQTArgumentE, VEQTDataE, VEQTTypedefBE; also VEQTVoidPtrBE. */
typedef struct VEQTDeclaratorFields {
    struct Entry *typeEntry;
    char *stars;
    VEQTArrayDim *arrayDims;
    char *arrayText;
    char *declText;
    char *typeText;
    unsigned char isVaList;
    unsigned char direction; /* 0 or 1 in, 2 out, 3 inout */
    unsigned char selfReference;
    struct Entry *ownerClass;
    struct Entry *next;
} VEQTDeclaratorFields;

typedef struct VEQTAttFields {
    int32_t readonly;
    struct Entry *typeEntry;
    Mlist *declarators;
    Mlist *getters;
    Mlist *setters;
} VEQTAttFields;

typedef struct VEQTBaseFields {
    struct Entry *parentClass;
} VEQTBaseFields;

/* VEQTClassE; also the shape of the VEQTGlobalsE pseudo entry. */
typedef struct VEQTClassFields {
    char *fileStem;
    struct Entry *meta;
    struct Entry *firstBase;
    Mlist *bases;
    ReleaseOrderHead *releaseOrder;
    struct Entry *passthrus;
    struct Entry *data;
    TypeCode dataTypeCode;
    uint16_t methodCount;
    struct Entry *methods;
    Mlist *methodList;
    Mlist *nested;
    struct Entry *enclosing;
    struct Entry *metaFor;
    unsigned char forwardOnly;
    unsigned char emitTypes;
} VEQTClassFields;

typedef struct VEQTConstFields {
    struct Entry *typeEntry;
    char *valueText;
    unsigned char literalKind;
    intptr_t intValue;
} VEQTConstFields;

typedef struct VEQTEnumFields {
    Mlist *enumerators;
} VEQTEnumFields;

typedef struct VEQTEnumBEFields {
    struct Entry *enumEntry;
    uint32_t value;
} VEQTEnumBEFields;

typedef struct VEQTMetaFields {
    char *fileStem;
    struct Entry *metaClass;
} VEQTMetaFields;

typedef struct VEQTModuleFields {
    Mlist *contents;
    struct Entry *enclosing;
    char *fileStem;
} VEQTModuleFields;

/* VEQTNewMethodE, VEQTOverriddenMethodE, VEQTOverrideMethodE. */
typedef struct VEQTMethodFields {
    struct Entry *returnType;
    char *stars;
    char *declText;
    char *returnText;
    unsigned char isVaList;
    unsigned char isPrivate; /* the modifier private ("private" is a C++ keyword) */
    unsigned char oneway;
    uint16_t argCount;
    struct Entry *args;
    struct Entry *overridden;
    struct Entry *ownerClass;
    struct Entry *group;
    struct Entry *next;
    char **contexts;
    Mlist *raises;
} VEQTMethodFields;

typedef struct VEQTPassthruFields {
    struct Entry *nextPassthru;
} VEQTPassthruFields;

/* VEQTSequenceE, VEQTSequenceTDE; bound 0 for unbounded. */
typedef struct VEQTSequenceFields {
    struct Entry *elementType;
    long bound;
    struct Entry *twin;
} VEQTSequenceFields;

typedef struct VEQTStringFields {
    long bound;
} VEQTStringFields;

typedef struct VEQTStructFields {
    Mlist *members;
    struct Entry *ownerClass;
    unsigned char isException;
    unsigned char recursive;
} VEQTStructFields;

/*
 * VEQTTyDclE and VEQTTypedefE: the statement fields overlay the first three
 * declarator fields; the rest keep the declarator positions (selfReference
 * is read on statements).
 */
typedef struct VEQTTyDclFields {
    struct Entry *baseType;
    Mlist *declarators;
    struct Entry *nextStatement;
    char *arrayText;
    char *declText;
    char *typeText;
    unsigned char isVaList;
    unsigned char direction;
    unsigned char selfReference;
    struct Entry *ownerClass;
    struct Entry *next;
} VEQTTyDclFields;

typedef struct VEQTUnionFields {
    struct Entry *switchType;
    VEQTCaseNode *cases;
    unsigned char recursive;
} VEQTUnionFields;

/*
 * One declaration. Records are allocated at the size veqtsizeofEntry gives
 * for their type: read only the member of `u` that the type names.
 */
typedef struct Entry {
    char *name;
    VEQTTypes type;
    char **scopedName;
    char *comment;
    AttNode *modifiers;
    TypeCode typeCode;
    uint32_t line;
    unsigned char referenceOnly;
    union {
        VEQTDeclaratorFields decl;
        VEQTAttFields att;
        VEQTBaseFields base;
        VEQTClassFields cls;
        VEQTConstFields cnst;
        VEQTEnumFields enm;
        VEQTEnumBEFields enumerator;
        VEQTMetaFields meta;
        VEQTModuleFields module;
        VEQTMethodFields method;
        VEQTPassthruFields passthru;
        VEQTSequenceFields seq;
        VEQTStringFields str;
        VEQTStructFields strct;
        VEQTTyDclFields tydcl;
        VEQTUnionFields unn;
    } u;
} Entry;

/* Size of the header that every entry has. */
#define VEQT_ENTRY_HEADER_SIZE offsetof(Entry, u)
/* Size of the largest record (classes, methods, declarators, typedef statements). */
#define VEQT_ENTRY_FULL_SIZE sizeof(Entry)

/* ------------------------------------------------------------------ */
/* Symbol table and string arena                                        */
/* ------------------------------------------------------------------ */

typedef struct StabBucket {
    void *entry; /* NULL in the node that ends a chain */
    struct StabBucket *next;
} StabBucket;

typedef struct Stab {
    int32_t bucketCount;
    int32_t entrySize;
    int32_t count;
    StabBucket *bucketBlock;
    StabBucket *bucketsEnd;
    StabBucket *buckets;
    struct MemBuf *arena;
    unsigned char ignoreCase;
} Stab;

typedef struct MemBuf {
    char *base;
    size_t capacity;
    char *nextFree;
    Stab *index; /* interning index (records of one char*), NULL for a plain arena */
} MemBuf;

typedef struct KeywordPair {
    const char *name;
    int value;
} KeywordPair;

/* Fills bucketCount and entrySize, allocates the zeroed head nodes; leaves ignoreCase. */
void veqtcreateStab(Stab *table, int32_t bucketCount, int32_t entrySize);
/* Stores name in the record's first word, copies entrySize bytes into a new block and adds it; answers the copy. */
void *veqtaddEntry(Stab *table, char *name, void *record);
/* The same, copying size bytes into the caller's buffer, which is added. */
void *veqtaddEntryBuf(Stab *table, char *name, void *record, void *buffer, int32_t size);
/* First entry stored under name (pointer, then text comparison), or NULL. */
void *veqtgetEntry(Stab *table, const char *name);
/*
 * Iteration over every entry, and over the entries of one name. Both share
 * one process-wide cursor: a new First restarts it, so they cannot nest.
 * The out cursor (may be NULL) receives the node holding the answer.
 */
void *veqtstabFirst(Stab *table, StabBucket **cursor);
void *veqtstabNext(Stab *table, StabBucket **cursor);
void *veqtstabFirstName(Stab *table, const char *name, StabBucket **cursor);
void *veqtstabNextName(Stab *table, StabBucket **cursor);
/* Releases the chains (and with freeEntries the entries) and an arena's index. */
void veqtfreeStab(Stab *table, int freeEntries);
/* 0 when equal without regard to case, else -1 or 1 from the bytes as given. */
int veqticstrcmp(const char *a, const char *b);
/* Binary search in a name-sorted table of tableSize bytes; 0 when absent. */
int veqtkeyword(const KeywordPair *table, const char *name, size_t tableSize);

/* Gives *arena (allocated when NULL) a block of size bytes; with indexBuckets > 0 it interns. */
void veqtcreateMemBuf(MemBuf **arena, size_t size, int32_t indexBuckets);
/* Copies length bytes (the caller includes any terminator) into the arena. */
char *veqtallocBuf(MemBuf *arena, const void *source, size_t length);
/* The one stored copy of text in an interning arena; NULL for NULL. */
char *veqtuniqString(MemBuf *arena, const char *text);
char *veqtuniqFmt(MemBuf *arena, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* A formatted copy from veqtvqalloc. */
char *veqtstringFmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

Mlist *veqtallocMlist(Entry *entry);
int veqtfreeMlist(Mlist *list);
/* Copy of list (same entries) with a node for extra appended unless NULL. */
Mlist *veqtdupMlist(Mlist *list, Entry *extra);
/* NULL when an entry with the interned name is in list, else the last node (NULL when empty). */
Mlist *veqtmlistend(Mlist *list, const char *name);

/* Name of an entry type; error 66 and NULL for an unknown number. */
char *veqttype(int type);
/* Record size of an entry type. */
int veqtsizeofEntry(int type);
/* The entry of veqtstab with that name ("A::B" matches the scoped name) and type. */
Entry *veqtgetType(const char *name, int type);
/* Whether other is an ancestor of cls. */
int veqtisparent(Entry *cls, Entry *other);

typedef long (*VEQTParentFn)(void *argument, Entry *parentClass, char *text);
/* Calls fn for each parent class (see the modes in the implementation). */
long veqttraverseParents(void *argument, Entry *cls, char *text, VEQTParentFn fn, int mode);
/* Whether a struct or union type takes part in a mutual recursion; call with (type, NULL, 0, 0). */
int veqtisMutRef(Entry *type, Mlist *path, int found, int depth);

extern Stab *veqtstab;
extern MemBuf *veqtg_membuf;
extern Mlist *veqtglbdefs;
extern Mlist *veqtclassList;
extern Entry *veqtmodule;
extern long veqtsaved;

/* ------------------------------------------------------------------ */
/* Flag block, exit records, allocation                                 */
/* ------------------------------------------------------------------ */

/* options */
#define VEQT_OPT_VERBOSE 0x01
#define VEQT_OPT_QUIET 0x02
#define VEQT_OPT_WARNINGS 0x04
#define VEQT_OPT_TRACE 0x08
#define VEQT_OPT_COMMENTS 0x10
/* parseOptions */
#define VEQT_PARSE_LEXTRACE 0x01
#define VEQT_PARSE_Y 0x02
#define VEQT_PARSE_RELWARN 0x04
#define VEQT_PARSE_S 0x08
#define VEQT_PARSE_QUALIFY 0x10
#define VEQT_PARSE_IDLCALL 0x20
/* emitOptions */
#define VEQT_EMIT_APPEND 0x01
#define VEQT_EMIT_LEVEL2 0x02
#define VEQT_EMIT_INT 0x04
/* useOptions */
#define VEQT_USE_SHORT 0x01
/* state */
#define VEQT_STATE_QUALIFIED 0x01
#define VEQT_STATE_TYPECODES 0x02
#define VEQT_STATE_RELCHK 0x04
#define VEQT_STATE_BINARY 0x08

#define VEQT_MAX_EMITTERS 32

typedef struct GlobalFlags {
    unsigned char options;
    AttNode *globalModifiers;
    unsigned char parseOptions;
    char *emitters[VEQT_MAX_EMITTERS];
    char *component;
    int32_t errorCount;
    int32_t warningCount;
    int32_t fatalCount;
    int32_t internalCount;
    unsigned char emitOptions;
    uint32_t bufferSize;
    unsigned char useOptions;
    AttNode *pragmaModifiers;
    Mlist *mainFileDefs;
    unsigned char state;
} GlobalFlags;

extern GlobalFlags veqtg_f;

/*
 * The exit record of one kind of run. A run arms it with veqtbeginRun and
 * then sigsetjmp(record.point, 1) in its own frame (sigsetjmp may not be
 * wrapped); when control comes back there (done set), or when the run ends
 * normally, it calls veqtendRun before it answers.
 */
typedef struct EmitJmpBuf {
    sigjmp_buf point;
    unsigned char armed;
    unsigned char done;
    int32_t code;
} EmitJmpBuf;

extern EmitJmpBuf veqtipcbuf; /* front-end runs */
extern EmitJmpBuf veqtvqcbuf; /* driver runs */

/*
 * Arms the record and remembers the dispositions of the trapped signals, so
 * that veqtendRun gives the host back what it had, whatever traps the run
 * installed or removed.
 */
void veqtbeginRun(EmitJmpBuf *record);
/* Restores the dispositions remembered by veqtbeginRun and disarms the record. */
void veqtendRun(EmitJmpBuf *record);
/* Disarms the record and clears done and code, without touching signals. */
void veqtclearExit(EmitJmpBuf *record);

/* Ends the run: through veqtrealExit when set, else through the innermost armed record. */
void veqtexit(EmitJmpBuf *record, int code) __attribute__((noreturn));

extern void (*veqtrealExit)(int code);
extern void (*veqtcleanup_f)(int);
extern void (*veqtinternal_f)(int);
extern int veqtemitReturns;
extern char *veqtg_sccsid;
extern char *veqtg_buf;

extern void *(*veqtmalloc)(size_t size);
extern void (*veqtfree)(void *block);
extern void *(*veqtcalloc)(size_t count, size_t size);
extern void *(*veqtrealloc)(void *block, size_t size);

/* NULL for size 0; else a block (zeroed when asked); no memory ends the compile (fatal 56). */
void *veqtvqalloc(size_t size, int zero);
/* Frees each block of the NULL-terminated list, except texts inside the compile's arena. */
void veqtvqfree(void *block, ...);
/* tracked: every block is recorded so that veqtfreeWorld releases the whole compile. */
void veqtinitMalloc(int tracked);
/* Frees every recorded block; 0 when nothing was recorded. */
int veqtfreeWorld(void);
/* Resets the whole library for a new compile. */
void veqtInitialiseVeqc(void);
void veqtInitialiseVqsmall(void);

/* ------------------------------------------------------------------ */
/* Messages                                                             */
/* ------------------------------------------------------------------ */

#define VEQT_CATALOG_NAME "veqc.cat"
/* Every formatted message is bounded by this many bytes. */
#define VEQT_MSGBUF_SIZE 5145

int veqtmopen(const char *catalogName);
void veqtmclose(void);
/*
 * Copies the text of message number into buffer (size bytes), "%#" made
 * "%0"; the catalog's text when it has one that fits the built-in text's
 * inserts, else the built-in text. 0 for a non-empty text, else -1.
 */
int veqtmget(int set, int number, char *buffer, size_t size);
int veqtmprintf(int set, int number, ...);

void veqtmrimsg(const char *file, long line, int number, ...);
void veqtmriwarn(const char *file, long line, int number, ...);
void veqtmrierror(const char *file, long line, int number, ...);
void veqtmrifatal(const char *file, long line, int number, ...) __attribute__((noreturn));
void veqtmriinternal(const char *file, long line, int number, ...) __attribute__((noreturn));

void veqtmsgVL(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void veqtmsg(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
int veqtwarnVL(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
int veqtwarn(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
int veqterrorVL(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
int veqterror(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void veqtfatalVL(const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 3, 4), noreturn));
void veqtfatal(const char *file, long line, const char *format, ...) __attribute__((format(printf, 3, 4), noreturn));
void veqtinternalVL(const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 3, 4), noreturn));
void veqtinternal(const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 3, 4), noreturn));

/* Fetches messages 110, 33, 117 and 116 into four buffers of size bytes each. */
void veqtsetInternalMessages(char *m110, char *m33, char *m117, char *m116, size_t size);
/* "Development" or the second word of the what-string, into buffer of size bytes. */
char *veqtgetVersion(const char *what, char *buffer, size_t size);
void veqtshowVersion(const char *title, const char *program, const char *what);

/* ------------------------------------------------------------------ */
/* Exit, traps, cleanup, option scanner                                 */
/* ------------------------------------------------------------------ */

void veqtcleanFilesFatal(int ignored) __attribute__((noreturn));
int veqtokremove(const char *path);
int veqtprocessTraps(void);
void veqtsetEmitSignals(void (*cleanup)(int), void (*interrupt)(int));
void veqtunsetEmitSignalsVL(void);
void veqtunsetEmitSignals(void);
void veqtresetEmitSignalsVL(void);
void veqtresetEmitSignals(void);
/* 1 (stream closed) when the stream cannot be flushed for a full device or is in error. */
int veqtdiskFull(FILE *stream);
/* Finishes a stream an emitter returned: 0 for NULL, fatal 32 on a full disk, else fclose's result. */
int veqthandleDiskFull(FILE *stream);
/* Next option letter of the argument words, 0 at the end of the options. */
int veqtargFlag(int *argc, char ***argv);

/* ------------------------------------------------------------------ */
/* Modifiers                                                            */
/* ------------------------------------------------------------------ */

/* True for the answer a lookup gives for a modifier present without value. */
#define VEQT_NOVALUE(v) ((v) != NULL && (v)[0] == '\1' && (v)[1] == '\0')

typedef char *(*VEQTGetAttFn)(AttNode *list, const char *name, char **value);
extern VEQTGetAttFn veqtgetAtt;
extern char *veqtext[10];

AttNode *veqtgetap(AttNode *list, const char *name);
AttNode *veqtattalloc(MemBuf *arena, const char *name, const char *value);
int veqtattjoin(AttNode **list, AttNode *node);
void veqtaddGAtt(MemBuf **arena, AttNode **list, const char *text);
char *veqtgetgatt(const char *name);
const char *veqtattMap(const char *name);
/* buffer holds VEQT_PATH_SIZE bytes; longer names are cut. */
char *veqtattNormalise(const char *name, char *buffer);
char *veqtgetOidlAtt(AttNode *list, const char *name, char **value);
void veqtsetext(int oidl);
char *veqtgetatt(Entry *entry, const char *name);
char *veqtgetdatt(Entry *entry, const char *name);

/* ------------------------------------------------------------------ */
/* File names and emit files                                            */
/* ------------------------------------------------------------------ */

/* Path buffers hold this many bytes; longer paths are refused (fatal 900). */
#define VEQT_PATH_SIZE 260

extern char veqtfilePath[VEQT_PATH_SIZE];
extern char veqtfileStem[VEQT_PATH_SIZE];
extern char veqtoutPath[VEQT_PATH_SIZE];
extern int veqtopenEmitFileCalled;

/* result holds VEQT_PATH_SIZE bytes (too long a path is refused). */
int veqtremoveExt(const char *path, const char *extension, char *result);
void veqtaddExt(const char *path, const char *extension, char *result);
char *veqtbasename(const char *path);
void veqtcalcFileName(const char *path, const char *otherPath, const char *extension);
char *veqtsearchFile(const char *name, char *result, const char *variable);
int veqtfexists(const char *path);
int veqtwriteaccess(const char *path);
/* word holds VEQT_PATH_SIZE bytes; longer words are cut. */
char *veqtnextword(const char *list, char *word);
char *veqtskipws(const char *text);
FILE *veqtokfopen(const char *path, const char *mode);
FILE *veqtopenEmitFileVL(const char *base, const char *extension);
/*
 * 1 when path names a file that veqtopenEmitFileVL created in the current
 * compile (no file of that name existed when it was opened), else 0. Only
 * such files are removed when a compile fails: an existing file that an
 * emitter rewrote or appended to, or that -o named, stays the user's.
 */
int veqtemitFileCreated(const char *path);
FILE *veqtopenEmitFile(const char *base, const char *extension);
int veqtfcloseVL(FILE *stream);
int veqtfclose(FILE *stream);
char *veqtdbcslowercase(const char *text, char *buffer);
void veqtoidlComment(FILE *stream, int indent, int width, int style, const char *text);
void veqtfullComment(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void veqtaddHeader(const char *fileName, FILE *stream, const char *extension);
FILE *veqtemitModule(const char *base, Entry *module, const char *extension);

/* ------------------------------------------------------------------ */
/* Emitters                                                             */
/* ------------------------------------------------------------------ */

/* The entry a plug-in exports as "emitVL" (or, older, "emit"): the stream it wrote, or NULL. */
typedef FILE *(*VEQTEmitFn)(char *base, Entry *entry, Stab *table);

#define VEQT_FIRST_ENTRY 1
#define VEQT_LAST_ENTRY 2

void *veqtload(const char *library, const char *entryName, void **handle);
int veqtunload(void *handle);
/* Loads a plug-in's "emitVL", else its "emit"; neither: fatal 107 (location veqtfilePath, line). */
VEQTEmitFn veqtloadEmitter(const char *library, void **handle, long line);
int veqtdymain(char *base, Entry *entry, VEQTEmitFn emitter, const char *library, int flags, const char *what,
               Stab *table);
void veqtcleanFiles(int signal) __attribute__((noreturn));
Mlist *veqtallocMethodList(Entry *cls, int flag);
void veqtfreeMethodList(Mlist *list);
Mlist *veqtallocDataList(Entry *cls);
void veqtfreeDataList(Mlist *list);
void veqtInitialiseEmitlib(void);

extern char *veqtclassName;
extern char *veqtclassPrefix;
extern char *veqtmajorVersion;
extern char *veqtminorVersion;
extern int veqtclassIdlCall;
extern int veqtCPP;
extern char *veqtg_veqlink;
extern unsigned char veqtaddstar;
extern unsigned char veqtrmstar;
extern unsigned char veqtnotc;


/* ------------------------------------------------------------------ */
/* Class and metaclass names                                            */
/* ------------------------------------------------------------------ */

extern int veqtmeta;
extern char *veqtmp;
extern Entry *veqtveqcls;

int veqtimplicitMeta(Entry *entry);
char *veqtinitialiseMeta(Entry *cls, Stab *table, int switchFlag, int makeFlag);
void veqtuninitialiseMeta(Entry *cls);
char *veqtclsname(Entry *cls);
char *veqtpclsname(Entry *parent);
char *veqtclsfilename(Entry *cls);
char *veqtpclsfilename(Entry *parent);
char *veqtgetNonRepeatedParent(Entry *parent, int continuing);
void veqtInitialiseVqmeta(void);

/* ------------------------------------------------------------------ */
/* Method descriptors                                                   */
/* ------------------------------------------------------------------ */

typedef struct VEQTDescRecord {
    char *type;
    char *letter;
    int16_t size;
} VEQTDescRecord;

void veqtsetDefaultDesc(Stab *table);
void veqtreadDescFile(Stab *table, const char *fileList);
/* Writes the descriptor into buffer (size bytes); NULL when it does not fit. */
char *veqtgetDesc(Stab *table, Entry *cls, Entry *method, char *buffer, size_t size, int quoted, int direction,
                  int versioned);

/* ------------------------------------------------------------------ */
/* Double-byte text helpers                                             */
/* ------------------------------------------------------------------ */

int veqtisDbcs(unsigned int value);
unsigned int veqtdbcsScan(char **cursor);
unsigned int veqtdbcsLastChar(const char *string);
char *veqtdbcsPreincr(char **cursor);
char *veqtdbcsPostincr(char **cursor);
char *veqtdbcsStrchr(const char *string, unsigned int value);
char *veqtdbcsStrrchr(const char *string, unsigned int value);
char *veqtdbcsStrstr(const char *haystack, const char *needle);
char *veqtuppercase(const char *string, char *out);

#ifdef __cplusplus
}
#endif

#endif /* VEQC_H */
