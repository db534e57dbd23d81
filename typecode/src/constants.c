/*
 * The predefined TypeCode constants, written in C as generated code writes
 * them, so they are link-time data usable before any code runs.
 */
#include "veqtc.h"

/* Each record begins with the TypeCode header, so the address of a record of any kind can be cast
   to TypeCode and stored wherever a TypeCode is expected, as the member tables below do. */
#define TC(record) ((TypeCode) & (record))
/* The four values fill the header in the order tag, alignment, version and flags, the same fields
   newBlock in create.cpp sets. Here that means no alignment, version 1, and flags 0, so no
   constant carries the TCF_ALLOCATED mark that created TypeCodes get. */
#define CONSTANT_HEADER(kind) kind, 0, 1, 0

/* Kinds without parameters need nothing past the header. */
struct TypeCodeHeader TC__null = {CONSTANT_HEADER(tk_null)};
struct TypeCodeHeader TC__void = {CONSTANT_HEADER(tk_void)};
struct TypeCodeHeader TC__short = {CONSTANT_HEADER(tk_short)};
struct TypeCodeHeader TC__long = {CONSTANT_HEADER(tk_long)};
struct TypeCodeHeader TC__ushort = {CONSTANT_HEADER(tk_ushort)};
struct TypeCodeHeader TC__ulong = {CONSTANT_HEADER(tk_ulong)};
struct TypeCodeHeader TC__float = {CONSTANT_HEADER(tk_float)};
struct TypeCodeHeader TC__double = {CONSTANT_HEADER(tk_double)};
struct TypeCodeHeader TC__boolean = {CONSTANT_HEADER(tk_boolean)};
struct TypeCodeHeader TC__char = {CONSTANT_HEADER(tk_char)};
struct TypeCodeHeader TC__octet = {CONSTANT_HEADER(tk_octet)};
struct TypeCodeHeader TC__any = {CONSTANT_HEADER(tk_any)};
struct TypeCodeHeader TC__TypeCode = {CONSTANT_HEADER(tk_TypeCode)};
struct TypeCodeHeader TC__Principal = {CONSTANT_HEADER(tk_Principal)};

/* The interface id sits in the field that create.cpp fills for a created tk_objref and that
   tcParameter reports as parameter 0. */
TCObjrefRec TC__Object = {CONSTANT_HEADER(tk_objref), "VEQObject"};
/* Bound 0, the same value the sequence constants below write for their bound. */
TCStringRec TC__string = {CONSTANT_HEADER(tk_string), 0};

/* The count written in each struct record must equal the number of entries in its member table.
   Here the four entries match the 4 in TC__NamedValue. */
static TCStructMember namedValueMembers[] = {
    {"name", TC(TC__string)}, {"argument", TC(TC__any)}, {"len", TC(TC__long)}, {"arg_modes", TC(TC__ulong)}};
TCStructRec TC__NamedValue = {CONSTANT_HEADER(tk_struct), 4, "NamedValue", namedValueMembers};

/* name, id, defined_in: the first members of every description. */
#define DESCRIPTION_NAMES {"name", TC(TC__string)}, {"id", TC(TC__string)}, {"defined_in", TC(TC__string)}

/* One table serves three descriptions, so all three records report the same members, and an edit
   to the table reaches each of them. */
static TCStructMember namesOnlyMembers[] = {DESCRIPTION_NAMES};
TCStructRec TC__InterfaceDescription = {CONSTANT_HEADER(tk_struct), 3, "InterfaceDescription", namesOnlyMembers};
TCStructRec TC__RepositoryDescription = {CONSTANT_HEADER(tk_struct), 3, "RepositoryDescription", namesOnlyMembers};
TCStructRec TC__ModuleDescription = {CONSTANT_HEADER(tk_struct), 3, "ModuleDescription", namesOnlyMembers};

/* Enumerator names in declaration order. The count 3 in parameterMode must match this array,
   because readers index enumId up to rptCount. */
static char *parameterModeNames[] = {"IN", "OUT", "INOUT"};
static TCEnumRec parameterMode = {CONSTANT_HEADER(tk_enum), 3, "ParameterMode", parameterModeNames};
/* DESCRIPTION_NAMES expands to three entries, so together with type and mode this table holds the
   5 members written in TC__ParameterDescription. */
static TCStructMember parameterMembers[] = {
    DESCRIPTION_NAMES, {"type", TC(TC__TypeCode)}, {"mode", TC(parameterMode)}};
TCStructRec TC__ParameterDescription = {CONSTANT_HEADER(tk_struct), 5, "ParameterDescription", parameterMembers};

/* Three names plus type give the count 4 used by both the exception and the type description. */
static TCStructMember typedMembers[] = {DESCRIPTION_NAMES, {"type", TC(TC__TypeCode)}};
TCStructRec TC__ExceptionDescription = {CONSTANT_HEADER(tk_struct), 4, "ExceptionDescription", typedMembers};
TCStructRec TC__TypeDescription = {CONSTANT_HEADER(tk_struct), 4, "TypeDescription", typedMembers};

/* Three names plus type and value give the 5 members of TC__ConstDescription. */
static TCStructMember constMembers[] = {DESCRIPTION_NAMES, {"type", TC(TC__TypeCode)}, {"value", TC(TC__any)}};
TCStructRec TC__ConstDescription = {CONSTANT_HEADER(tk_struct), 5, "ConstantDescription", constMembers};

static char *attributeModeNames[] = {"NORMAL", "READONLY"};
static TCEnumRec attributeMode = {CONSTANT_HEADER(tk_enum), 2, "AttributeMode", attributeModeNames};
/* Three names plus type and mode, matching the 5 in TC__AttributeDescription and nestedAttribute. */
static TCStructMember attributeMembers[] = {
    DESCRIPTION_NAMES, {"type", TC(TC__TypeCode)}, {"mode", TC(attributeMode)}};
TCStructRec TC__AttributeDescription = {CONSTANT_HEADER(tk_struct), 5, "AttributeDescription", attributeMembers};

/* The structs inside sequences are records of their own with the same content. */
static TCStructRec nestedParameter = {CONSTANT_HEADER(tk_struct), 5, "ParameterDescription", parameterMembers};
/* Being static, the nested records are reachable only through the sequences that reference them.
   They share their member tables with the public records, so both sides change together. */
static TCStructRec nestedException = {CONSTANT_HEADER(tk_struct), 4, "ExceptionDescription", typedMembers};
static TCStructRec nestedAttribute = {CONSTANT_HEADER(tk_struct), 5, "AttributeDescription", attributeMembers};

/* A sequence of strings with bound 0, like the other sequence constants. */
static TCSequenceRec contextsSequence = {CONSTANT_HEADER(tk_sequence), TC(TC__string), 0};
static TCSequenceRec parametersSequence = {CONSTANT_HEADER(tk_sequence), TC(nestedParameter), 0};
static TCSequenceRec exceptionsSequence = {CONSTANT_HEADER(tk_sequence), TC(nestedException), 0};

static char *operationModeNames[] = {"NORMAL", "ONEWAY"};
static TCEnumRec operationMode = {CONSTANT_HEADER(tk_enum), 2, "OperationMode", operationModeNames};
/* Three names plus five fields make the 8 written both in TC__OperationDescription and in
   nestedOperation. */
static TCStructMember operationMembers[] = {DESCRIPTION_NAMES,
                                            {"result", TC(TC__TypeCode)},
                                            {"mode", TC(operationMode)},
                                            {"contexts", TC(contextsSequence)},
                                            {"parameter", TC(parametersSequence)},
                                            {"exceptions", TC(exceptionsSequence)}};
TCStructRec TC__OperationDescription = {CONSTANT_HEADER(tk_struct), 8, "OperationDescription", operationMembers};

static TCStructRec nestedOperation = {CONSTANT_HEADER(tk_struct), 8, "OperationDescription", operationMembers};
static TCSequenceRec operationsSequence = {CONSTANT_HEADER(tk_sequence), TC(nestedOperation), 0};
static TCSequenceRec attributesSequence = {CONSTANT_HEADER(tk_sequence), TC(nestedAttribute), 0};
/* Three names plus the operation and attribute sequences give the 5 members of
   TC__FullInterfaceDescription. */
static TCStructMember fullInterfaceMembers[] = {
    DESCRIPTION_NAMES, {"operation", TC(operationsSequence)}, {"attribute", TC(attributesSequence)}};
TCStructRec TC__FullInterfaceDescription = {CONSTANT_HEADER(tk_struct), 5, "FullInterfaceDescription",
                                            fullInterfaceMembers};
