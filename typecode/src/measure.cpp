// Size and alignment of IDL values in the C binding, from the host table:
// default alignments by kind, explicit alignments (flag 0x02) over them.
#include "tchooks.h"
#include "tcrecord.h"

#include <algorithm>
#include <climits>

using namespace veqtc;

namespace {

// Raises x to a multiple of a; alignments of 0 or 1 (and nonsense values
// below) leave it. Saturates instead of overflowing.
long roundTo(long x, long a) {
    if (a <= 1 || x % a == 0)
        return x;
    long rounded;
    if (__builtin_add_overflow(x, a - x % a, &rounded))
        return LONG_MAX;
    return rounded;
}

long addSize(long x, long y) {
    long sum;
    return __builtin_add_overflow(x, y, &sum) ? LONG_MAX : sum;
}

long mulSize(long x, long y) {
    long product;
    return __builtin_mul_overflow(x, y, &product) ? LONG_MAX : product;
}

long structSize(TypeCode tc) {
    auto *rec = as<TCStructRec>(tc);
    if (rec->rptCount <= 0)
        return 0;
    long size = tcSize(rec->mbrs[0].mbrTc, nullptr);
    for (long i = 1; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        size = addSize(roundTo(size, tcAlignment(member, nullptr)), tcSize(member, nullptr));
    }
    // A struct of one member keeps that member's size.
    if (rec->rptCount >= 2)
        size = roundTo(size, tcAlignment(tc, nullptr));
    return size;
}

long unionSize(TypeCode tc) {
    auto *rec = as<TCUnionRec>(tc);
    long largest = 0;
    short memberAlignment = 0;
    for (long i = 0; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        largest = std::max(largest, tcSize(member, nullptr));
        memberAlignment = std::max(memberAlignment, tcAlignment(member, nullptr));
    }
    long size = addSize(roundTo(tcSize(rec->swTc, nullptr), memberAlignment), largest);
    // Tail padding to the union's alignment, as the C compiler lays it out.
    short unionAlignment = std::max({memberAlignment, tcAlignment(rec->swTc, nullptr), tcAlignment(tc, nullptr)});
    return roundTo(size, unionAlignment);
}

long arraySize(TypeCode tc) {
    auto *rec = as<TCSequenceRec>(tc);
    long element = roundTo(tcSize(rec->tc, nullptr), tcAlignment(rec->tc, nullptr));
    return mulSize(element, rec->maxBound);
}

short largestDefaultAlignment(short start, TypeCode tc) { return std::max(start, tcDefaultAlignment(tc)); }

} // namespace

extern "C" short tcDefaultAlignment(TypeCode tc) {
    TCKind kind = tcKind(tc, nullptr);
    switch (kind) {
    case tk_double: return tciDoubleAlignment();
    case tk_foreign: return TC_HOST_ALIGN_POINTER;
    case tk_struct: {
        auto *rec = as<TCStructRec>(tc);
        short alignment = 0;
        for (long i = 0; i < rec->rptCount; ++i)
            alignment = largestDefaultAlignment(alignment, rec->mbrs[i].mbrTc);
        return alignment;
    }
    case tk_union: {
        auto *rec = as<TCUnionRec>(tc);
        short alignment = tcDefaultAlignment(rec->swTc);
        for (long i = 0; i < rec->rptCount; ++i)
            alignment = largestDefaultAlignment(alignment, rec->mbrs[i].mbrTc);
        return alignment;
    }
    case tk_array: return tcDefaultAlignment(as<TCSequenceRec>(tc)->tc);
    default: return tcHostAlignment(kind);
    }
}

extern "C" short tcAlignment(TypeCode tc, Environment *) {
    if (!tc)
        return 0;
    if (tc->flags & TCF_ALIGNED)
        return tc->align;
    return tcDefaultAlignment(tc);
}

extern "C" long tcSize(TypeCode tc, Environment *) {
    TCKind kind = tcKind(tc, nullptr);
    switch (kind) {
    case tk_null:
    case tk_void: return 0;
    case tk_foreign: return as<TCForeignRec>(tc)->length;
    case tk_struct: return structSize(tc);
    case tk_union: return unionSize(tc);
    case tk_array: return arraySize(tc);
    default: {
        long size = tcHostSize(kind);
        // Every other kind value is held as a pointer.
        return size ? size : long{TC_HOST_SIZE_POINTER};
    }
    }
}
