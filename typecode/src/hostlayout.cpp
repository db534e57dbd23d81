// The host layout of IDL values in the C binding: the one table that every
// size and alignment of the system asks, checked against the C declarations.
#include "tcrecord.h"

static_assert(TC_HOST_SIZE_OCTET == sizeof(boolean) && TC_HOST_ALIGN_OCTET == alignof(boolean));
static_assert(TC_HOST_SIZE_OCTET == sizeof(octet) && TC_HOST_SIZE_OCTET == sizeof(char));
static_assert(TC_HOST_SIZE_SHORT == sizeof(short) && TC_HOST_ALIGN_SHORT == alignof(short));
static_assert(TC_HOST_SIZE_SHORT == sizeof(unsigned short));
static_assert(TC_HOST_SIZE_LONG == sizeof(long) && TC_HOST_ALIGN_LONG == alignof(long));
static_assert(TC_HOST_SIZE_LONG == sizeof(unsigned long) && TC_HOST_ALIGN_LONG == alignof(unsigned long));
static_assert(TC_HOST_SIZE_FLOAT == sizeof(float) && TC_HOST_ALIGN_FLOAT == alignof(float));
static_assert(TC_HOST_SIZE_DOUBLE == sizeof(double) && TC_HOST_ALIGN_DOUBLE == alignof(double));
static_assert(TC_HOST_SIZE_POINTER == sizeof(void *) && TC_HOST_ALIGN_POINTER == alignof(void *));
static_assert(TC_HOST_SIZE_POINTER == sizeof(string) && TC_HOST_SIZE_POINTER == sizeof(TypeCode));
static_assert(TC_HOST_SIZE_ANY == sizeof(any) && TC_HOST_ALIGN_ANY == alignof(any));
static_assert(TC_HOST_SIZE_SEQUENCE == sizeof(veqSequence) && TC_HOST_ALIGN_SEQUENCE == alignof(veqSequence));
static_assert(TC_HOST_SIZE_SEQUENCE == sizeof(_IDL_SEQUENCE_string));

namespace {

struct HostLayout {
    short size;
    short alignment;
};

// Kinds whose layout is fixed; struct, union, array and foreign depend on
// their parameters and are left out, as are tk_null, tk_void and unknown kinds.
HostLayout hostLayout(TCKind kind) {
    switch (kind) {
    case tk_boolean:
    case tk_char:
    case tk_octet: return {TC_HOST_SIZE_OCTET, TC_HOST_ALIGN_OCTET};
    case tk_short:
    case tk_ushort: return {TC_HOST_SIZE_SHORT, TC_HOST_ALIGN_SHORT};
    case tk_long:
    case tk_ulong:
    case tk_enum: return {TC_HOST_SIZE_LONG, TC_HOST_ALIGN_LONG};
    case tk_float: return {TC_HOST_SIZE_FLOAT, TC_HOST_ALIGN_FLOAT};
    case tk_double: return {TC_HOST_SIZE_DOUBLE, TC_HOST_ALIGN_DOUBLE};
    case tk_TypeCode:
    case tk_Principal:
    case tk_objref:
    case tk_string:
    case tk_pointer:
    case tk_self: return {TC_HOST_SIZE_POINTER, TC_HOST_ALIGN_POINTER};
    case tk_any: return {TC_HOST_SIZE_ANY, TC_HOST_ALIGN_ANY};
    case tk_sequence: return {TC_HOST_SIZE_SEQUENCE, TC_HOST_ALIGN_SEQUENCE};
    default: return {0, 0};
    }
}

} // namespace

extern "C" short tcHostSize(TCKind kind) { return hostLayout(kind).size; }

extern "C" short tcHostAlignment(TCKind kind) { return hostLayout(kind).alignment; }
