// Structural equality of TypeCodes: kind, alignment, enum origin and the
// kind's parameters; the allocated flag, version and other bits do not count.
#include "tcrecord.h"

#include <cstring>

using namespace veqtc;

namespace {

// A NULL name equals only another NULL name. A NULL and a non-NULL name always differ. Otherwise
// the characters are compared.
bool sameName(const char *a, const char *b) {
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Regular labels are compared byte for byte over the whole labelValue. That includes bytes that
// the discriminator's kind leaves unused.
bool sameLabel(const TCUnionMember &a, const TCUnionMember &b) {
    if (a.labelFlag != b.labelFlag)
        return false;
    // A default member's label is never used, so whatever it holds is no difference.
    if (a.labelFlag == TCDEFAULT_CASE)
        return true;
    return std::memcmp(&a.labelValue, &b.labelValue, sizeof a.labelValue) == 0;
}

// Members are matched by position, so the same members in another order make two structs differ.
// Member types are compared by recursing into tcEqual.
bool equalStructs(TypeCode tc, TypeCode other) {
    auto *a = as<TCStructRec>(tc);
    auto *b = as<TCStructRec>(other);
    // The counts are checked first, so the loop below can index both member arrays up to
    // a->rptCount.
    if (a->rptCount != b->rptCount || !sameName(a->structName, b->structName))
        return false;
    for (long i = 0; i < a->rptCount; ++i)
        if (!sameName(a->mbrs[i].mbrName, b->mbrs[i].mbrName) || !tcEqual(a->mbrs[i].mbrTc, nullptr, b->mbrs[i].mbrTc))
            return false;
    return true;
}

bool equalUnions(TypeCode tc, TypeCode other) {
    auto *a = as<TCUnionRec>(tc);
    auto *b = as<TCUnionRec>(other);
    // The discriminator types must be equal before any member is looked at. Each member then needs
    // the same label, name and type, in the same order.
    if (a->rptCount != b->rptCount || !sameName(a->unionName, b->unionName) || !tcEqual(a->swTc, nullptr, b->swTc))
        return false;
    for (long i = 0; i < a->rptCount; ++i) {
        const TCUnionMember &x = a->mbrs[i], &y = b->mbrs[i];
        if (!sameLabel(x, y) || !sameName(x.mbrName, y.mbrName) || !tcEqual(x.mbrTc, nullptr, y.mbrTc))
            return false;
    }
    return true;
}

bool equalEnums(TypeCode tc, TypeCode other) {
    auto *a = as<TCEnumRec>(tc);
    auto *b = as<TCEnumRec>(other);
    if (a->rptCount != b->rptCount || !sameName(a->enumName, b->enumName))
        return false;
    for (long i = 0; i < a->rptCount; ++i)
        if (!sameName(a->enumId[i], b->enumId[i]))
            return false;
    return true;
}

// This is reached only after tcEqual has found equal tags, so casting `other` to tc's record type
// is consistent. Kinds without parameters fall to the default and are equal.
bool equalParameters(TypeCode tc, TypeCode other) {
    switch (tc->tag) {
    case tk_objref: return sameName(as<TCObjrefRec>(tc)->interfaceId, as<TCObjrefRec>(other)->interfaceId);
    case tk_self: return sameName(as<TCSelfRec>(tc)->selfName, as<TCSelfRec>(other)->selfName);
    case tk_string: return as<TCStringRec>(tc)->maxBound == as<TCStringRec>(other)->maxBound;
    case tk_struct: return equalStructs(tc, other);
    case tk_union: return equalUnions(tc, other);
    case tk_enum: return equalEnums(tc, other);
    case tk_sequence:
    // Sequences and arrays share one record layout. Both the bound and the element type must
    // match.
    case tk_array: {
        auto *a = as<TCSequenceRec>(tc);
        auto *b = as<TCSequenceRec>(other);
        return a->maxBound == b->maxBound && tcEqual(a->tc, nullptr, b->tc);
    }
    case tk_pointer: return tcEqual(as<TCPointerRec>(tc)->tc, nullptr, as<TCPointerRec>(other)->tc);
    case tk_foreign: {
        auto *a = as<TCForeignRec>(tc);
        auto *b = as<TCForeignRec>(other);
        return a->length == b->length && sameName(a->typeName, b->typeName) && sameName(a->context, b->context);
    }
    default: return true;
    }
}

} // namespace

extern "C" boolean tcEqual(TypeCode tc, Environment *, TypeCode other) {
    // When either side is NULL, the pair is equal only if tcKind reports tk_null for both.
    if (!tc || !other)
        return tcKind(tc, nullptr) == tk_null && tcKind(other, nullptr) == tk_null;
    if (tc->tag != other->tag)
        return FALSE;
    // tcAlignment uses the explicit alignment when one is set, and the default otherwise. An
    // explicit alignment that equals the default therefore matches an unaligned TypeCode.
    if (tcAlignment(tc, nullptr) != tcAlignment(other, nullptr))
        return FALSE;
    // Only the zero-origin bit of the flags counts.
    if ((tc->flags & TCF_ZERO_ORIGIN) != (other->flags & TCF_ZERO_ORIGIN))
        return FALSE;
    return equalParameters(tc, other) ? TRUE : FALSE;
}
