/*
 * The marshal-plan compiler: the type-descriptor byte code (TDC) and plan
 * format, the records that plans carry (also declared by generated bindings,
 * which include this header), the services table and method-source adapter
 * through which the compiler reaches its host, and the compiler's entry
 * points, printers, C-source writer, TDC utilities and storage lists.
 *
 * The byte code is fixed byte for byte; the records around it follow the host
 * C ABI (pointer-sized row slot and attribute words).
 */
#ifndef VEQCSR_H
#define VEQCSR_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "veqbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Byte code ------------------------------------------------------------ */

/* Opcodes the compiler, the printers and the utilities name. */
enum {
    CSR_OP_IGNORED = 0,
    CSR_OP_SHORT = 1,
    CSR_OP_USHORT = 2,
    CSR_OP_LONG = 3,
    CSR_OP_ULONG = 4,
    CSR_OP_FLOAT = 5,
    CSR_OP_DOUBLE = 6,
    CSR_OP_OCTET = 7,
    CSR_OP_BOOLEAN = 8,
    CSR_OP_CHAR = 9,
    CSR_OP_ENUM = 10,
    CSR_OP_STRUCT = 11,      /* raw: body length, members */
    CSR_OP_STRUCT_LAID = 12, /* size, alignment, body length, (offset, member)... */
    CSR_OP_SEQUENCE = 13,
    CSR_OP_BNDSEQUENCE = 15,
    CSR_OP_ARRAY = 17,
    CSR_OP_ANY = 19,
    CSR_OP_STRING = 20,
    CSR_OP_OBJREF = 22,
    CSR_OP_OPTPTR = 23,
    CSR_OP_REQPTR = 25,
    CSR_OP_SELF = 27,
    CSR_OP_TYPECODE = 28,
    CSR_OP_ENVIRONMENT = 29,
    CSR_OP_ESCAPE = 31,
    CSR_OP_UNION = 33,
    CSR_OP_FOREIGN_POINTER = 34,
    CSR_OP_FOREIGN_SCALAR = 35,
    CSR_OP_FOREIGN_STRUCT = 36,
    CSR_OP_FOREIGN_ARRAY = 37,
    CSR_OP_OBJCOPY = 42,
    CSR_OP_OBJOPTI = 43,
    CSR_OP_STORAGE = 44,
    CSR_OP_LAST = 55
};

/* Flag bits of the flagged first byte of an entry (opcode in bits 0-4). */
#define CSR_FLAG_OBJECT_OWNS 0x20
#define CSR_FLAG_IN 0x40
#define CSR_FLAG_OUT 0x80
#define CSR_FLAG_MASK 0xE0
#define CSR_OPCODE_MASK 0x1F

/* Plan header byte. */
#define CSR_CALLTYPE_MASK 0x03
#define CSR_CALLTYPE_FCN 0
#define CSR_CALLTYPE_OIDL 1
#define CSR_CALLTYPE_IDL 2
#define CSR_CALLTYPE_IDL2 3
#define CSR_RESULT 0x04
#define CSR_ONEWAY 0x08
#define CSR_EXT_HEADER 0x10
#define CSR_VERSION 0x60
#define CSR_ISMPLAN 0x80

/* Extension byte. */
#define CSR_HASATTR 0x01
#define CSR_HASCONTEXT 0x02
#define CSR_USEREXCEPT 0x04
#define CSR_NOPTDCS 0x08
#define CSR_VELDRIN 0x10
#define CSR_HASOFFSETS 0x20

/* Separate flag byte of a NOPTDCS entry. */
#define CSR_CALLERKEEP 0x01
#define CSR_OBJECTKEEP 0x02
#define CSR_PROXYREGISTER 0x04
#define CSR_NOORBFREE 0x08

/* Kind byte of an attribute item in a compiled plan. */
#define CSR_ITEM_EXCEPTIONS 29
#define CSR_ITEM_CONTEXT 32
#define CSR_ITEM_UNION 33
#define CSR_ITEM_FOREIGN 34

/* --- Attribute records (shared with generated code) ------------------------ */

/* TDC bytes held by a record, always in plain form. */
struct veqcsr_tdc {
    int32_t length;
    unsigned char *bytes;
};

struct veqcsr_Context_Attributes {
    char **names; /* NULL-terminated */
};

struct veqcsr_exception_entry {
    char *name;            /* the identifier as the method description gives it */
    struct veqcsr_tdc tdc; /* {0, NULL} for an exception without members */
};

struct veqcsr_Exception_Attributes {
    int32_t count;
    struct veqcsr_exception_entry *entries;
};

struct veqcsr_union_case {
    int32_t label; /* labelValue in the discriminator's width, zero-extended */
    struct veqcsr_tdc tdc;
};

struct veqcsr_Union_Attributes {
    int32_t defaultIndex; /* -1 without a default case */
    int32_t count;
    struct veqcsr_union_case *cases;
};

/* A static foreign marshaler: (argument value, value, direction, function,
   stream, Environment). */
typedef void veqcsr_Static_foreign_marshaler(void *argumentValue, void *value, int32_t direction,
                                             int32_t function, void *stream, Environment *ev);

struct veqcsr_ForeignStatic_Attributes {
    char *marshalerName;
    veqcsr_Static_foreign_marshaler *marshaler; /* NULL until bound */
    char *argument;
    void *argumentValue; /* NULL until bound */
};

struct veqcsr_ForeignDynamic_Attributes {
    char *className;
    int32_t majorVersion;
    int32_t minorVersion;
    char *argument;
};

/* The compiled byte of a foreign descriptor once its marshaler is bound. */
#define veqcsr_Compiled 1

struct veqcsr_Foreign_Attributes {
    unsigned char compiled; /* 0 as compiled, veqcsr_Compiled once bound */
    unsigned char isStatic;
    struct veqcsr_ForeignStatic_Attributes *staticInfo;
    struct veqcsr_ForeignDynamic_Attributes *dynamicInfo;
};

/* --- Rows of a finalized plan --------------------------------------------- */

#define VEQ_MP_ROWTYPE_LONGRET 0
#define VEQ_MP_ROWTYPE_METHODINFO 1

/* Every row starts with this header; next is untyped so that generated C can
   chain rows of any kind without casts. */
typedef struct veqMpRowHeader {
    void *next;
    int32_t rowType;
} veqMpRowHeader;

/* Made when the result needs 128 or more bytes of storage. */
typedef struct veqMpRowLongret {
    veqMpRowHeader header;
    int32_t resultSize;
} veqMpRowLongret;

typedef struct veqMpRowMethodInfo {
    veqMpRowHeader header;
    void *methodInfo;
} veqMpRowMethodInfo;

/* Where the attribute words of a plan start: the header byte plus the plan
   length rounded up to the pointer size (the same rule in writer, finalizer
   and interpreter). */
#define CSR_ATTR_OFFSET(planLength)                                                                          \
    (((size_t)(planLength) + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))

/* --- Compiled plans -------------------------------------------------------- */

/* Frees one attribute record with everything it holds. */
typedef void (*CsrItemDestructor)(void *record);

/* What the compilers return; the caller frees it with csrFreeCompiled or
   turns it into a finalized block with csrFinalizePlan. */
typedef struct CsrCompiled {
    uint32_t bufferSize; /* allocated size of plan */
    unsigned char *plan; /* header byte first; owned by the record */
    uint32_t planLength; /* header, extension, body length, body */
    unsigned char *body; /* first byte of the body */
    uint32_t bodyLength;
    uint32_t itemCapacity;          /* allocated length of the three arrays */
    void **items;                   /* the attribute list */
    CsrItemDestructor *destructors; /* per item, or NULL */
    unsigned char *itemKinds;       /* per item: CSR_ITEM_* */
    uint32_t itemCount;
    uint32_t resultSize; /* 0 without a result; storage size of a laid-out
                            struct, union or foreign result; 16 otherwise */
} CsrCompiled;

/* --- Services and method source -------------------------------------------- */

/*
 * The host's services. Each deliverable carrying the compiler defines exactly
 * one instance, named csrServices, which the compiler refers to directly.
 */
typedef struct CsrServices {
    /* Records a standard exception in ev (completion 1, three 0 contexts). */
    void (*error)(Environment *ev, const char *exceptionName, int32_t minor, int32_t completed,
                  const char *module, int32_t line, int32_t context1, int32_t context2, int32_t context3);
    void *(*allocate)(size_t size);
    void (*release)(void *block);
    void *(*reallocate)(void *block, size_t size); /* NULL block: allocate */
    void (*enterCriticalSection)(void);
    void (*leaveCriticalSection)(void);
    void (*print)(const char *format, ...);
    short (*typeCodeAlignment)(TypeCode tc, Environment *ev);
    void (*typeCodePrint)(TypeCode tc, Environment *ev);
} CsrServices;

extern const CsrServices csrServices;

typedef struct CsrMethodSource CsrMethodSource;

/* Callbacks answer 0 for success, anything else for failure. Strings and
   TypeCodes they hand out stay the host's. Directions: 0 in, 1 out, 2 inout;
   owners: 0 caller, 1 object, 2 dual-owned. */
struct CsrMethodSource {
    void *hostObject; /* non-NULL: compiling at run time */
    void *hostEntry;
    char *methodName;
    void *hostFlags;
    int32_t hostFlagCount;
    int (*exceptionCount)(CsrMethodSource *source, int32_t *count);
    int (*parameterCount)(CsrMethodSource *source, int32_t *count);
    int (*resultInfo)(CsrMethodSource *source, TypeCode *result, unsigned char *oneway);
    int (*parameterInfo)(CsrMethodSource *source, unsigned short index, char **name, void **id,
                         void **definedIn, TypeCode *type, int32_t *direction);
    int (*contextNames)(CsrMethodSource *source, _IDL_SEQUENCE_string *names);
    int (*callStyle)(CsrMethodSource *source, unsigned char *isOIDL);
    int (*exceptionInfo)(CsrMethodSource *source, unsigned short index, char **identifier, void **definedIn,
                         TypeCode *type);
    unsigned char (*resultOwner)(CsrMethodSource *source);
    unsigned char (*parameterOwner)(CsrMethodSource *source, unsigned short index);
    char *(*modifier)(CsrMethodSource *source, const char *name);
};

/* --- Storage lists --------------------------------------------------------- */

/* A growable array of pointers; the pending pointers run from mark to cur. */
typedef struct StorList {
    uint32_t capacity;
    void **array;
    void **mark;
    void **cur;
    void **limit;
} StorList;

/* A local chain of released arrays, owned by one caller for its work. While
   an array is on a chain, slot 0 holds the next array and slot 1 its
   capacity. */
typedef struct StorFreeChain {
    void **head;
} StorFreeChain;

/*
 * Gives the list room for n more slots: an empty list first takes an array
 * from the local chain (or, inside the critical section, the process-wide
 * one), then the array is reallocated to capacity + n slots. Returns 0, or
 * 30001 after reporting NO_MEMORY into ev; the list then keeps the array and
 * capacity it had.
 */
int32_t storListGrow(StorList *list, uint32_t n, Environment *ev, StorFreeChain *chain);

/* Puts the list's array (if any) on the local chain, else on the process-wide
   one; the list itself is left as it was and not used afterwards. */
void storListRelease(StorList *list, StorFreeChain *chain);

/* Hands a whole local chain (its head) to the process-wide chain. */
void storListReleaseChain(void **head);

/* Appends the pending pointers of a group of three source lists to a group of
   three target lists (the second and third in step), empties the source's
   pending regions and returns source. Stops when a target cannot grow. */
StorList *storListMerge(StorList target[3], StorList source[3], Environment *ev, StorFreeChain *chain);

/* --- TDC utilities and type stack ------------------------------------------ */

/* What an abandoned piece of work resumes through: the first fields of every
   state that owns a type stack. */
typedef struct CsrUnwind {
    Environment *ev;
    int32_t minor;
    jmp_buf point;
} CsrUnwind;

typedef struct TdcStackEntry {
    const unsigned char *tdc; /* the compiler's own pushes hold a type name */
    unsigned char flagMode;
} TdcStackEntry;

/* The struct and union descriptors being walked, for SELF. Zero-fill it, then
   set owner (and freeChain); hand its array back with tdcStackRelease. */
typedef struct TdcTypeStack {
    uint32_t capacity; /* pointer slots, as in StorList */
    void **array;
    uint32_t count;
    TdcStackEntry *entries;
    uint32_t entryCapacity;
    CsrUnwind *owner; /* abandoned (longjmp) when the stack cannot grow */
    StorFreeChain *freeChain;
} TdcTypeStack;

/* Push grows the stack by 100 slots when full; failure reports NO_MEMORY and
   abandons the owner with 30001. */
void tdcStackPush(TdcTypeStack *stack, const unsigned char *tdc, unsigned char flagMode);
void tdcStackPop(TdcTypeStack *stack);

/* Puts the stack's array on its free chain (else the process-wide one) and
   empties the stack. */
void tdcStackRelease(TdcTypeStack *stack);

/* The entry levels from the top (1 = top); NULL and flagMode 0 past the
   bottom. */
const unsigned char *tdcStackPeek(TdcTypeStack *stack, uint32_t levels, unsigned char *flagMode);

/*
 * TDCs are read from their first byte; flagMode nonzero means that byte is
 * in flagged form. attrs is the plan's attribute list. A size beyond
 * 2^31 - 1, or a SELF reached by value from inside the type it names,
 * abandons the stack's owner with 30015.
 */
const unsigned char *tdcSkip(const unsigned char *tdc, unsigned char flagMode);
uint32_t tdcAlignment(const unsigned char *tdc, unsigned char flagMode, void **attrs, TdcTypeStack *stack);
uint32_t tdcSize(const unsigned char *tdc, unsigned char flagMode, uint32_t *alignment,
                 unsigned char *doubleFlag, void **attrs, TdcTypeStack *stack);
/* 1, with the host size and alignment of a value of opcode op, when the
   opcode alone fixes them; 0 (outputs untouched) when its operands decide. */
int tdcFixedLayout(unsigned op, uint32_t *size, uint32_t *alignment);
/* tdc points at opcode 33 (plain); flagMode is what the stack entry records. */
uint32_t tdcUnionLayout(const unsigned char *tdc, unsigned char flagMode, uint32_t *unionAlignment,
                        uint32_t *caseAreaSize, uint32_t *caseAlignment, void **attrs, TdcTypeStack *stack);

/* --- Compilers -------------------------------------------------------------- */

/* Minor codes. */
#define CSR_OK 0
#define CSR_NO_MEMORY 30001
#define CSR_BAD_TYPECODE 30015
#define CSR_BAD_METHOD 30016
#define CSR_BAD_EXCEPTION_COUNT 30081
#define CSR_VOID_VALUE 1234

/*
 * Compiles one TypeCode into a stand-alone plan (call type FCN) whose entry
 * carries flags (0x40, 0xC0), behind a ReqPtr when requirePointer is set.
 * Returns 0 and fills *result, or a minor code with nothing left behind.
 */
int32_t csrCompileTypeCode(TypeCode tc, Environment *ev, unsigned char requirePointer, unsigned char flags,
                           StorFreeChain *chain, CsrCompiled **result);

/* Compiles one method's signature into a plan; same contract. */
int32_t csrCompileMethod(CsrMethodSource *source, Environment *ev, StorFreeChain *chain,
                         CsrCompiled **result);

/*
 * Packs compiled into one block: [row slot] plan bytes, padding, attribute
 * words. Returns the header byte, or NULL (compiled untouched) when memory
 * runs out; on success compiled is consumed and its records belong to the
 * block. The block starts sizeof(void *) before the header byte when it has a
 * row slot.
 */
unsigned char *csrFinalizePlan(CsrCompiled *compiled, unsigned char wantRowSlot);

void csrFreeCompiled(CsrCompiled *compiled);

/* --- Printers and writer ------------------------------------------------------ */

/* The plan as text: header line, one line per entry, RAISES and CONTEXT. */
void csrPrintPlan(CsrCompiled *compiled, FILE *stream);

/* One type and a newline on standard output, then flushes it. */
void csrPrintTdc(const unsigned char *tdc, unsigned char flagMode, int32_t depth, void **attrs);

/* Debugging variants to standard error. */
void csrDebugPrintTdc(const unsigned char *tdc, unsigned char flagMode, CsrCompiled *compiled);
void csrDebugPrintTdcAttrs(const unsigned char *tdc, unsigned char flagMode, void **attrs);
void csrDebugPrintPlan(CsrCompiled *compiled);

/*
 * Writes the plan as C source: a comment with the printed plan, the attribute
 * records, a long-return row when needed and one static structure name
 * {rows, csr, attrlist} laid out as a finalized block. rowName names a method
 * information row the caller wrote first, or is NULL. Sets ISMPLAN in
 * compiled's header byte when it writes a row pointer.
 */
void csrWritePlanSource(CsrCompiled *compiled, const char *name, FILE *stream, const char *rowName);

#ifdef __cplusplus
}
#endif

#endif /* VEQCSR_H */
