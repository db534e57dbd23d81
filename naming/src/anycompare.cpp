// Comparison of any values. Numeric kinds meet at a common kind first
// (short to long, ushort to ulong, float to double, then the lower of long,
// ulong and double to the higher); every other pair must have equal
// TypeCodes, or both be strings, or both be sequences, else it is unequal
// and unordered. Sequences order as sets: by containment.
#define VEQ_SourceUnit "anycompare"
#include "anyimpl.h"

#include "nmlog.h"

#include <cstring>

using namespace nmflt;

namespace {

// A numeric value at its promoted kind.
struct Number {
    // The declaration order is the promotion order: compareNumbers raises both operands to the
    // larger rank value.
    enum Rank { kLong, kULong, kDouble } rank;
    long l;
    unsigned long ul;
    double d;
};

// As in arithmetic, every kind not listed is read as a double, so callers must check bothNumeric
// first.
Number numberOf(TCKind kind, const void *value) {
    switch (kind) {
    case tk_short: return {Number::kLong, *static_cast<const short *>(value), 0, 0};
    case tk_long: return {Number::kLong, *static_cast<const long *>(value), 0, 0};
    case tk_ushort: return {Number::kULong, 0, *static_cast<const unsigned short *>(value), 0};
    case tk_ulong: return {Number::kULong, 0, *static_cast<const unsigned long *>(value), 0};
    case tk_float: return {Number::kDouble, 0, 0, *static_cast<const float *>(value)};
    default: return {Number::kDouble, 0, 0, *static_cast<const double *>(value)};
    }
}

// Raises n to rank: a long is taken as its unsigned bits, integers become
// doubles by value.
void raise(Number &n, Number::Rank rank) {
    if (n.rank == rank)
        return;
    // Because a long is reinterpreted, long -1 raised against ulong 0 becomes the largest unsigned
    // long and compares greater.
    if (rank == Number::kULong)
        n.ul = static_cast<unsigned long>(n.l);
    else if (n.rank == Number::kLong)
        n.d = static_cast<double>(n.l);
    else
        n.d = static_cast<double>(n.ul);
    n.rank = rank;
}

// compareValues answers this when none of <, > or == holds, which happens with a NaN double.
// Callers test only for -1, 0 or 1, so NaN is neither equal, less nor greater.
constexpr int kUnordered = 2;

template <typename T> int compareValues(T a, T b) { return a < b ? -1 : b < a ? 1 : a == b ? 0 : kUnordered; }

int compareNumbers(const any &a, const any &b) {
    Number x = numberOf(kindOf(a._type), a._value);
    Number y = numberOf(kindOf(b._type), b._value);
    Number::Rank rank = x.rank > y.rank ? x.rank : y.rank;
    raise(x, rank);
    raise(y, rank);
    switch (rank) {
    case Number::kLong: return compareValues(x.l, y.l);
    case Number::kULong: return compareValues(x.ul, y.ul);
    default: return compareValues(x.d, y.d);
    }
}

bool bothNumeric(const any &a, const any &b) {
    return isNumeric(kindOf(a._type)) && isNumeric(kindOf(b._type));
}

bool comparable(const any &a, const any &b) {
    TCKind ka = kindOf(a._type), kb = kindOf(b._type);
    // Two strings of different bounds, or two sequences of different element types, are still
    // comparable; every other pair needs tcEqual.
    if (ka == kb && (ka == tk_string || ka == tk_sequence))
        return true;
    return tcEqual(a._type, anyEnv(), b._type) != 0;
}

// Byte-wise order of two texts over at most limit bytes (0: no limit); a
// NULL text orders as the empty one.
int compareTexts(const char *a, const char *b, long limit) {
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    // A positive limit compares bounded strings only up to their bound.
    int c = limit > 0 ? std::strncmp(a, b, static_cast<size_t>(limit)) : std::strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

const void *offset(const void *base, long bytes) { return static_cast<const char *>(base) + bytes; }

bool valuesEqual(TypeCode tc, const void *a, const void *b);

// Members are laid out in order, each at an offset rounded up to its alignment. For a short
// followed by a double aligned to 8, the double is read at offset 8, not 2.
bool structsEqual(TypeCode tc, const void *a, const void *b) {
    const auto *rec = reinterpret_cast<const TCStructRec *>(tc);
    long at = 0;
    for (long i = 0; i < rec->rptCount; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        at = roundUp(at, alignOf(member));
        if (!valuesEqual(member, offset(a, at), offset(b, at)))
            return false;
        at += sizeOf(member);
    }
    return true;
}

bool unionsEqual(TypeCode tc, const void *a, const void *b) {
    TypeCode sw = reinterpret_cast<const TCUnionRec *>(tc)->swTc;
    // The discriminators are compared as raw bytes first; once they match, a discriminator that
    // selects no member makes the unions equal.
    if (std::memcmp(a, b, static_cast<size_t>(sizeOf(sw))) != 0)
        return false;
    const TCUnionMember *member = unionSelected(tc, a);
    long at = unionValueOffset(tc);
    return member == nullptr || valuesEqual(member->mbrTc, offset(a, at), offset(b, at));
}

bool arraysEqual(TypeCode tc, const void *a, const void *b) {
    const auto *rec = reinterpret_cast<const TCSequenceRec *>(tc);
    long stride = strideOf(rec->tc);
    // A fixed array compares all maxBound elements, stepping by the element stride.
    for (long i = 0; i < rec->maxBound; ++i)
        if (!valuesEqual(rec->tc, offset(a, i * stride), offset(b, i * stride)))
            return false;
    return true;
}

// The i-th element of a sequence as an any that borrows its parts.
any elementAt(TypeCode tc, const veqSequence &s, unsigned long i) {
    TypeCode element = reinterpret_cast<const TCSequenceRec *>(tc)->tc;
    // The any borrows the sequence's memory, so it must never be freed with nmAnyFree.
    return {element, const_cast<void *>(offset(s._buffer, static_cast<long>(i) * strideOf(element)))};
}

// Elements are compared pairwise in order through nmAnyEqual, so {1,2} and {2,1} are unequal.
// Numeric promotion applies to elements: a short sequence {1} equals a double sequence {1.0}.
bool sequencesEqual(const any &a, const any &b) {
    const auto &x = *static_cast<const veqSequence *>(a._value);
    const auto &y = *static_cast<const veqSequence *>(b._value);
    if (x._length != y._length)
        return false;
    for (unsigned long i = 0; i < x._length; ++i) {
        any ea = elementAt(a._type, x, i), eb = elementAt(b._type, y, i);
        if (!nmAnyEqual(&ea, &eb))
            return false;
    }
    return true;
}

// Every element of small equals some element of big, and big has more.
bool containsAll(const any &big, const any &small) {
    const auto &x = *static_cast<const veqSequence *>(big._value);
    const auto &y = *static_cast<const veqSequence *>(small._value);
    // Containment is strict: small must have fewer elements. So {1,2,3} contains {3,1}, but {1,2}
    // does not contain {1,2}. Each element of small is searched for on its own, so two equal
    // elements in small can match the same element of big.
    if (y._length >= x._length)
        return false;
    for (unsigned long j = 0; j < y._length; ++j) {
        any needle = elementAt(small._type, y, j);
        bool found = false;
        for (unsigned long i = 0; i < x._length && !found; ++i) {
            any candidate = elementAt(big._type, x, i);
            found = nmAnyEqual(&candidate, &needle);
        }
        if (!found)
            return false;
    }
    return true;
}

bool valuesEqual(TypeCode tc, const void *a, const void *b) {
    TCKind kind = kindOf(tc);
    // Both sides share tc here, so scalars compare as raw values without promotion: shorts as
    // 16-bit patterns, and long, ulong and enum as unsigned long.
    switch (kind) {
    case tk_null:
    case tk_void: return true;
    case tk_short:
    case tk_ushort: return *static_cast<const unsigned short *>(a) == *static_cast<const unsigned short *>(b);
    case tk_long:
    case tk_ulong:
    case tk_enum: return *static_cast<const unsigned long *>(a) == *static_cast<const unsigned long *>(b);
    case tk_boolean: return *static_cast<const boolean *>(a) == *static_cast<const boolean *>(b);
    case tk_float: return *static_cast<const float *>(a) == *static_cast<const float *>(b);
    case tk_double: return *static_cast<const double *>(a) == *static_cast<const double *>(b);
    case tk_any: {
        const any &x = *static_cast<const any *>(a);
        const any &y = *static_cast<const any *>(b);
        // Nested anys must have equal TypeCodes, so a long inside one any never equals a double
        // inside the other.
        if (!tcEqual(x._type, anyEnv(), y._type))
            return false;
        if (x._value == nullptr || y._value == nullptr)
            return x._value == y._value;
        return valuesEqual(x._type, x._value, y._value);
    }
    case tk_TypeCode:
        return tcEqual(*static_cast<const TypeCode *>(a), anyEnv(), *static_cast<const TypeCode *>(b)) != 0;
    case tk_objref: return *static_cast<void *const *>(a) == *static_cast<void *const *>(b);
    case tk_string: {
        const char *x = *static_cast<char *const *>(a), *y = *static_cast<char *const *>(b);
        // A NULL text equals only another NULL, even though compareTexts would treat NULL as
        // empty.
        if (x == nullptr || y == nullptr)
            return x == y;
        return compareTexts(x, y, stringBound(tc)) == 0;
    }
    case tk_struct: return structsEqual(tc, a, b);
    case tk_union: return unionsEqual(tc, a, b);
    case tk_array: return arraysEqual(tc, a, b);
    case tk_sequence: {
        any x{tc, const_cast<void *>(a)}, y{tc, const_cast<void *>(b)};
        return sequencesEqual(x, y);
    }
    case tk_pointer: {
        const void *x = *static_cast<void *const *>(a), *y = *static_cast<void *const *>(b);
        if (x == nullptr || y == nullptr)
            return x == y;
        return valuesEqual(reinterpret_cast<const TCPointerRec *>(tc)->tc, x, y);
    }
    case tk_self: {
        // The resolved TypeCode is released after the comparison.
        TypeCode resolved = resolveSelf(tc);
        bool equal = resolved != nullptr && valuesEqual(resolved, a, b);
        freeType(resolved);
        return equal;
    }
    // Any remaining kind is logged and counts as unequal.
    default: NM_LOG(kAnyInternalError, kMsgNotComparable); return false;
    }
}

// Whether a is greater (greater set) or less than b, for kinds that order.
bool ordered(const any &a, const any &b, bool greater) {
    // An absent value on either side is never ordered.
    if (a._value == nullptr || b._value == nullptr)
        return false;
    if (bothNumeric(a, b)) {
        int c = compareNumbers(a, b);
        return greater ? c == 1 : c == -1;
    }
    if (!comparable(a, b))
        return false;
    switch (kindOf(a._type)) {
    case tk_null: return true;
    case tk_enum: {
        int c = compareValues(*static_cast<const unsigned long *>(a._value),
                              *static_cast<const unsigned long *>(b._value));
        return greater ? c == 1 : c == -1;
    }
    case tk_string: {
        // For greater, the two bounds must match. For less they may differ, and the texts are
        // compared over a's bound, or over b's when a's is 0.
        long boundA = stringBound(a._type), boundB = stringBound(b._type);
        if (greater && boundA != boundB)
            return false;
        int c = compareTexts(*static_cast<char *const *>(a._value), *static_cast<char *const *>(b._value),
                             boundA > 0 ? boundA : boundB);
        return greater ? c == 1 : c == -1;
    }
    // Sets order by strict containment: a is greater when it strictly contains b, and less when b
    // strictly contains a.
    case tk_sequence: return greater ? containsAll(a, b) : containsAll(b, a);
    default: return false;
    }
}

} // namespace

extern "C" {

boolean nmAnyEqual(const any *a, const any *b) {
    if (a == nullptr || b == nullptr)
        return FALSE;
    // Two absent values are equal only when their types are comparable, so absent values of
    // unrelated types differ.
    if (a->_value == nullptr || b->_value == nullptr)
        return a->_value == b->_value && comparable(*a, *b);
    if (bothNumeric(*a, *b))
        return compareNumbers(*a, *b) == 0;
    if (!comparable(*a, *b))
        return FALSE;
    // Sequences are compared before the valuesEqual call because valuesEqual would read b through
    // a's TypeCode, and two sequences here may have different element types.
    if (kindOf(a->_type) == tk_sequence)
        return sequencesEqual(*a, *b);
    return valuesEqual(a->_type, a->_value, b->_value);
}

boolean nmAnyNotEqual(const any *a, const any *b) { return !nmAnyEqual(a, b); }

boolean nmAnyGreater(const any *a, const any *b) {
    return a != nullptr && b != nullptr && ordered(*a, *b, true);
}

boolean nmAnyLess(const any *a, const any *b) {
    return a != nullptr && b != nullptr && ordered(*a, *b, false);
}

// Combines the two tests, so a set is greater-or-equal to itself through equality, and {1,2,3} is
// greater-or-equal to {1,3} through containment.
boolean nmAnyGreaterEqual(const any *a, const any *b) { return nmAnyEqual(a, b) || nmAnyGreater(a, b); }

boolean nmAnyLessEqual(const any *a, const any *b) { return nmAnyEqual(a, b) || nmAnyLess(a, b); }

} // extern "C"
