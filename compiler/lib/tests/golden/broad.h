
/*
 * Start of bindings for IDL types
 */

#define MAXLEN 10 /* 10 */
/* String constants become quoted literal macros and carry no trailing value comment, unlike the
   numeric MAXLEN above. */
#define GREETING "hi"
/* Char constants become char literals. */
#define LETTER 'x'
#ifndef Widget
    /* Widget is only forward-declared, so it stands for the generic VEQObject type, unless
       something defined Widget before this point. */
    #define Widget VEQObject
#endif /* Widget */
#ifndef VEQ_Module_M_defined
/* Guards the whole module's bindings, so including the header a second time skips everything up to
   the closing endif. */
#define VEQ_Module_M_defined 1

/*
 * Start of bindings for IDL types
 */

#define M_LIMIT -3 /* -3 */
/* A double constant keeps the literal text it was written with. */
#define M_RATIO 2.5 /* 2.5 */
/* Enums map to an unsigned long typedef plus one UL macro per enumerator, counted from 1: red 1,
   green 2, blue 3. */
typedef unsigned long M_Color;
#define M_red 1UL
#define M_green 2UL
#define M_blue 3UL
typedef
long  M_Count;
/* Counts is an array typedef of four Count. */
typedef
M_Count M_Counts[4];
#ifndef _IDL_SEQUENCE_long_defined
#define _IDL_SEQUENCE_long_defined
/* The C form of an unbounded sequence: _maximum is the capacity, _length the number of elements in
   use, _buffer the elements. The _defined guard lets every header that needs sequence<long> emit
   this once. */
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    long *_buffer;
} _IDL_SEQUENCE_long;
#endif /* _IDL_SEQUENCE_long_defined */ 
typedef
_IDL_SEQUENCE_long M_LongSeq;
/* The bounded string<8> becomes the plain string type; the bound does not show in the C type. */
typedef
string  M_Name;
/* The declarators x and y share one type and are printed as a comma list. */
typedef
struct M_Point {
long  x, 
 y;
} M_Point;
/* Pair names the struct through its tag, as an array of two. */
typedef
struct M_Point M_Pair[2];
/* Forward-declares the struct so the sequence below can point at it before Node is defined. */
struct M_Node;
#ifndef _IDL_SEQUENCE_M_Node_defined
#define _IDL_SEQUENCE_M_Node_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    struct M_Node *_buffer;
} _IDL_SEQUENCE_M_Node;
#endif /* _IDL_SEQUENCE_M_Node_defined */ 
typedef
struct M_Node {
/* In Node, children is a sequence of Node and next is a pointer to Node, so both member types
   depend on the forward declaration above. */
long  value;
_IDL_SEQUENCE_M_Node children;
struct M_Node* next;
} M_Node;
typedef
struct M_Shape {
/* _d holds the discriminator of type M_Color. Case values follow Color's enumerator values: r for
   red (1), p for green or blue (2, 3), and c for any other value. */
M_Color _d;
union {
long  r;
struct M_Point p;
char  c;
} _u;
} M_Shape;
typedef
struct M_Tag {
/* With a char discriminator, _d is a plain char, and the case labels 'a' and '\n' select a or nl. */
char _d;
union {
long  a;
short  nl;
} _u;
} M_Tag;
/* Level gets the same unsigned long form as Color; M_Grade is a second name for it. */
typedef unsigned long M_Level;
#define M_low 1UL
#define M_high 2UL
typedef M_Level M_Grade;
/* Each exception gets an ex_ macro holding its fully scoped name as a string. */
#define ex_M_Empty "::M::Empty"
/* An exception with no members gets no struct; its name stands for NULL. */
#define M_Empty NULL
#define ex_M_Failed "::M::Failed"
typedef
struct M_Failed {
long  code;
string  why;
} M_Failed;
/* WidgetRef resolves to VEQObject through the Widget macro above. */
typedef
Widget M_WidgetRef;
/* A struct forward declaration is emitted ahead of each sequence of that struct, even when the
   struct is already complete. */
struct M_Point;
#ifndef _IDL_SEQUENCE_M_Point_defined
#define _IDL_SEQUENCE_M_Point_defined
typedef struct {
    unsigned long _maximum;
    unsigned long _length;
    struct M_Point *_buffer;
} _IDL_SEQUENCE_M_Point;
#endif /* _IDL_SEQUENCE_M_Point_defined */ 
typedef
_IDL_SEQUENCE_M_Point M_Points;
#include <other.h>
/* OtherType comes from the included other.h; only the alias is declared here. */
typedef
OtherType M_Imported;
/* The IDL any type is used by its bare name. */
typedef
any  M_Anything;

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_LIMIT
    #ifdef LIMIT
        #undef LIMIT
        /* If a short name is already taken, the clash is removed with #undef and the VEQTGD_
           marker is set, so neither meaning survives and later blocks for the same name are
           skipped. Otherwise the short name aliases the M_ name. */
        #define VEQTGD_LIMIT 1
    #else
        #define LIMIT M_LIMIT
    #endif /* LIMIT */
#endif /* VEQTGD_LIMIT */
#ifndef VEQTGD_RATIO
    #ifdef RATIO
        #undef RATIO
        #define VEQTGD_RATIO 1
    #else
        #define RATIO M_RATIO
    #endif /* RATIO */
#endif /* VEQTGD_RATIO */
#ifndef VEQTGD_Color
    #ifdef Color
        #undef Color
        #define VEQTGD_Color 1
    #else
        #define Color M_Color
    #endif /* Color */
#endif /* VEQTGD_Color */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Count
    #ifdef Count
        #undef Count
        #define VEQTGD_Count 1
    #else
        #define Count M_Count
    #endif /* Count */
#endif /* VEQTGD_Count */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Counts
    #ifdef Counts
        #undef Counts
        #define VEQTGD_Counts 1
    #else
        #define Counts M_Counts
    #endif /* Counts */
#endif /* VEQTGD_Counts */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_LongSeq
    #ifdef LongSeq
        #undef LongSeq
        #define VEQTGD_LongSeq 1
    #else
        #define LongSeq M_LongSeq
    #endif /* LongSeq */
#endif /* VEQTGD_LongSeq */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Name
    #ifdef Name
        #undef Name
        #define VEQTGD_Name 1
    #else
        #define Name M_Name
    #endif /* Name */
#endif /* VEQTGD_Name */
#endif /* VEQ_DONT_USE_SHORT_NAMES */
#ifndef VEQTGD_Point
    #ifdef Point
        #undef Point
        #define VEQTGD_Point 1
    #else
        #define Point M_Point
    #endif /* Point */
#endif /* VEQTGD_Point */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Pair
    #ifdef Pair
        #undef Pair
        #define VEQTGD_Pair 1
    #else
        #define Pair M_Pair
    #endif /* Pair */
#endif /* VEQTGD_Pair */
#endif /* VEQ_DONT_USE_SHORT_NAMES */
#ifndef VEQTGD__IDL_SEQUENCE_Node
    #ifdef _IDL_SEQUENCE_Node
        #undef _IDL_SEQUENCE_Node
        #define VEQTGD__IDL_SEQUENCE_Node 1
    #else
        /* The sequence struct type gets a short alias too. */
        #define _IDL_SEQUENCE_Node _IDL_SEQUENCE_M_Node
    #endif /* _IDL_SEQUENCE_Node */
#endif /* VEQTGD__IDL_SEQUENCE_Node */
#ifndef VEQTGD_Node
    #ifdef Node
        #undef Node
        #define VEQTGD_Node 1
    #else
        #define Node M_Node
    #endif /* Node */
#endif /* VEQTGD_Node */
#ifndef VEQTGD_Shape
    #ifdef Shape
        #undef Shape
        #define VEQTGD_Shape 1
    #else
        #define Shape M_Shape
    #endif /* Shape */
#endif /* VEQTGD_Shape */
#ifndef VEQTGD_Tag
    #ifdef Tag
        #undef Tag
        #define VEQTGD_Tag 1
    #else
        #define Tag M_Tag
    #endif /* Tag */
#endif /* VEQTGD_Tag */
#ifndef VEQTGD_Level
    #ifdef Level
        #undef Level
        #define VEQTGD_Level 1
    #else
        #define Level M_Level
    #endif /* Level */
#endif /* VEQTGD_Level */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Level
    #ifdef Level
        #undef Level
        #define VEQTGD_Level 1
    #else
        #define Level M_Level
    #endif /* Level */
#endif /* VEQTGD_Level */
#ifndef VEQTGD_Grade
    #ifdef Grade
        #undef Grade
        #define VEQTGD_Grade 1
    #else
        #define Grade M_Grade
    #endif /* Grade */
#endif /* VEQTGD_Grade */
#endif /* VEQ_DONT_USE_SHORT_NAMES */
#ifndef VEQTGD_ex_Empty
    #ifdef ex_Empty
        #undef ex_Empty
        #define VEQTGD_ex_Empty 1
    #else
        /* The ex_ string macros get short names in the same way as types. */
        #define ex_Empty ex_M_Empty
    #endif /* ex_Empty */
#endif /* VEQTGD_ex_Empty */
#ifndef VEQTGD_Empty
    #ifdef Empty
        #undef Empty
        #define VEQTGD_Empty 1
    #else
        #define Empty M_Empty
    #endif /* Empty */
#endif /* VEQTGD_Empty */
#ifndef VEQTGD_ex_Failed
    #ifdef ex_Failed
        #undef ex_Failed
        #define VEQTGD_ex_Failed 1
    #else
        #define ex_Failed ex_M_Failed
    #endif /* ex_Failed */
#endif /* VEQTGD_ex_Failed */
#ifndef VEQTGD_Failed
    #ifdef Failed
        #undef Failed
        #define VEQTGD_Failed 1
    #else
        #define Failed M_Failed
    #endif /* Failed */
#endif /* VEQTGD_Failed */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_WidgetRef
    #ifdef WidgetRef
        #undef WidgetRef
        #define VEQTGD_WidgetRef 1
    #else
        #define WidgetRef M_WidgetRef
    #endif /* WidgetRef */
#endif /* VEQTGD_WidgetRef */
#endif /* VEQ_DONT_USE_SHORT_NAMES */
#ifndef VEQTGD__IDL_SEQUENCE_Point
    #ifdef _IDL_SEQUENCE_Point
        #undef _IDL_SEQUENCE_Point
        #define VEQTGD__IDL_SEQUENCE_Point 1
    #else
        #define _IDL_SEQUENCE_Point _IDL_SEQUENCE_M_Point
    #endif /* _IDL_SEQUENCE_Point */
#endif /* VEQTGD__IDL_SEQUENCE_Point */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Points
    #ifdef Points
        #undef Points
        #define VEQTGD_Points 1
    #else
        #define Points M_Points
    #endif /* Points */
#endif /* VEQTGD_Points */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Imported
    #ifdef Imported
        #undef Imported
        #define VEQTGD_Imported 1
    #else
        #define Imported M_Imported
    #endif /* Imported */
#endif /* VEQTGD_Imported */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_M_Handle
    #ifdef M_Handle
        #undef M_Handle
        #define VEQTGD_M_Handle 1
    #else
        /* This block maps the prefixed name to the bare Handle, which is the reverse of every
           other short-name block in this header. */
        #define M_Handle Handle
    #endif /* M_Handle */
#endif /* VEQTGD_M_Handle */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

#ifndef VEQ_DONT_USE_SHORT_NAMES
#ifndef VEQTGD_Anything
    #ifdef Anything
        #undef Anything
        #define VEQTGD_Anything 1
    #else
        #define Anything M_Anything
    #endif /* Anything */
#endif /* VEQTGD_Anything */
#endif /* VEQ_DONT_USE_SHORT_NAMES */
#endif /* VEQ_DONT_USE_SHORT_NAMES */

/*
 * End of bindings for IDL types.
 */
#endif /* VEQ_Module_M_defined */

/*
 * End of bindings for IDL types.
 */
