// Arithmetic on any values. Numeric operands widen (short to long, ushort
// to ulong, float to double), then a double on either side makes the
// result double, long meets long or ulong as long, ulong meets ulong as
// ulong. long and ulong work modulo 2^32 on their 32-bit values (two's
// complement for long), so no operand, however it was stored, overflows
// or traps. add also joins two strings and two sets of anys.
#define VEQ_SourceUnit "anyarith"
#include "anyimpl.h"

#include "nmlog.h"

#include "veq.h"

#include <cstring>

using namespace nmflt;

namespace {

enum class Op { kAdd, kSubtract, kMultiply, kDivide };

// A widened numeric operand: its 32 bits for the integer kinds.
struct Operand {
    // kind selects which field holds the value: bits for the two integer kinds, d for double.
    enum Kind { kLong, kULong, kDouble } kind;
    uint32_t bits;
    double d;
};

// Signed kinds keep their low 32 bits in two's complement, so short -1 gives bits 0xFFFFFFFF,
// while ushort and ulong are zero-extended. Every kind not listed is read as a double, so this
// relies on arithmetic() calling numeric() only after both isNumeric checks.
Operand widen(const any &a) {
    const void *v = a._value;
    switch (kindOf(a._type)) {
    case tk_short: return {Operand::kLong, static_cast<uint32_t>(*static_cast<const short *>(v)), 0};
    case tk_long: return {Operand::kLong, static_cast<uint32_t>(*static_cast<const long *>(v)), 0};
    case tk_ushort: return {Operand::kULong, *static_cast<const unsigned short *>(v), 0};
    case tk_ulong: return {Operand::kULong, static_cast<uint32_t>(*static_cast<const unsigned long *>(v)), 0};
    case tk_float: return {Operand::kDouble, 0, *static_cast<const float *>(v)};
    default: return {Operand::kDouble, 0, *static_cast<const double *>(v)};
    }
}

double asDouble(const Operand &o) {
    switch (o.kind) {
    // Identical bits give different doubles by kind: 0xFFFFFFFF is -1.0 as kLong but 4294967295.0
    // as kULong.
    case Operand::kLong: return static_cast<int32_t>(o.bits);
    case Operand::kULong: return o.bits;
    default: return o.d;
    }
}

any longAny(uint32_t bits) { return nmAnyLong(static_cast<int32_t>(bits)); }

// For doubles, -0.0 also counts as zero.
bool isZero(const Operand &o) { return o.kind == Operand::kDouble ? o.d == 0 : o.bits == 0; }

any doubleResult(Op op, double x, double y) {
    switch (op) {
    case Op::kAdd: return nmAnyDouble(x + y);
    case Op::kSubtract: return nmAnyDouble(x - y);
    case Op::kMultiply: return nmAnyDouble(x * y);
    default: return nmAnyDouble(x / y);
    }
}

// Signed 32-bit arithmetic on the bits: wraps, and the one quotient that
// does not fit (-2^31 / -1) is -2^31.
any longResult(Op op, uint32_t x, uint32_t y) {
    switch (op) {
    case Op::kAdd: return longAny(x + y);
    case Op::kSubtract: return longAny(x - y);
    case Op::kMultiply: return longAny(x * y);
    default: {
        auto sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
        // In C++, dividing INT32_MIN by -1 as int32_t is undefined, so that pair is answered
        // before the division. Other quotients truncate toward zero: -7 / 2 gives -3.
        if (sx == INT32_MIN && sy == -1)
            return longAny(x);
        return nmAnyLong(sx / sy);
    }
    }
}

// Unsigned 32-bit arithmetic wraps, so 1 - 2 gives 4294967295.
any ulongResult(Op op, uint32_t x, uint32_t y) {
    switch (op) {
    case Op::kAdd: return nmAnyULong(x + y);
    case Op::kSubtract: return nmAnyULong(x - y);
    case Op::kMultiply: return nmAnyULong(x * y);
    default: return nmAnyULong(x / y);
    }
}

any numeric(Op op, const any &a, const any &b) {
    Operand x = widen(a), y = widen(b);
    // The zero test comes before the kind is chosen, so it covers doubles too: 1.0 / 0.0 gives the
    // null any, not infinity.
    if (op == Op::kDivide && isZero(y)) {
        NM_LOG(kAnyInternalError, kMsgDivideByZero);
        return nmAnyNull();
    }
    if (x.kind == Operand::kDouble || y.kind == Operand::kDouble)
        return doubleResult(op, asDouble(x), asDouble(y));
    if (x.kind == Operand::kULong && y.kind == Operand::kULong)
        return ulongResult(op, x.bits, y.bits);
    // Mixed long and ulong take the signed path. For example, ulong 3000000000 + long 0 gives the
    // long -1294967296.
    return longResult(op, x.bits, y.bits);
}

// A NULL text counts as empty, so joining NULL with "ab" gives "ab". If the text cannot be
// allocated, the result is the null any.
any joinStrings(const any &a, const any &b) {
    const char *x = *static_cast<char *const *>(a._value);
    const char *y = *static_cast<char *const *>(b._value);
    x = x != nullptr ? x : "";
    y = y != nullptr ? y : "";
    size_t lx = std::strlen(x), ly = std::strlen(y);
    auto *text = static_cast<char *>(VEQMalloc(lx + ly + 1));
    if (text == nullptr)
        return nmAnyNull();
    std::memcpy(text, x, lx);
    std::memcpy(text + lx, y, ly + 1);
    any result = newAny(TC_string);
    // If newAny did not give a usable string any, the joined text is freed and that result is
    // returned unchanged.
    if (result._value == nullptr || result._type != TC_string) {
        VEQFree(text);
        return result;
    }
    *static_cast<char **>(result._value) = text;
    return result;
}

// Whether an any holds a set of anys: a sequence of anys.
bool isSet(const any &a) {
    // Only a sequence whose element TypeCode is of kind any counts; for example, a sequence of
    // longs cannot be joined.
    if (kindOf(a._type) != tk_sequence)
        return false;
    return kindOf(reinterpret_cast<const TCSequenceRec *>(a._type)->tc) == tk_any;
}

any joinSets(const any &a, const any &b) {
    bhfilt_set_of_any joined = nmSetJoin(static_cast<const bhfilt_set_of_any *>(a._value),
                                         static_cast<const bhfilt_set_of_any *>(b._value));
    // The result takes a copy of a's TypeCode and receives the joined buffer by plain assignment.
    // If newAny fails, the joined set is freed so nothing leaks.
    any result = newAny(ownType(a._type));
    if (result._value == nullptr || kindOf(result._type) != tk_sequence) {
        nmSetFree(&joined);
        return result;
    }
    *static_cast<bhfilt_set_of_any *>(result._value) = joined;
    return result;
}

any arithmetic(Op op, const any *a, const any *b) {
    // A NULL pointer or an absent value on either side falls through to the error path below.
    bool usable = a != nullptr && b != nullptr && a->_value != nullptr && b->_value != nullptr;
    if (usable && isNumeric(kindOf(a->_type)) && isNumeric(kindOf(b->_type)))
        return numeric(op, *a, *b);
    if (usable && op == Op::kAdd) {
        if (kindOf(a->_type) == tk_string && kindOf(b->_type) == tk_string)
            return joinStrings(*a, *b);
        if (isSet(*a) && isSet(*b))
            return joinSets(*a, *b);
    }
    bool addOrDivide = op == Op::kAdd || op == Op::kDivide;
    NM_LOG(kAnyInternalError, addOrDivide ? kMsgOperandsAddDivide : kMsgOperands);
    // A failed multiply answers boolean FALSE; every other failed operation answers the null any.
    return op == Op::kMultiply ? nmAnyBoolean(FALSE) : nmAnyNull();
}

} // namespace

extern "C" {

any nmAnyAdd(const any *a, const any *b) { return arithmetic(Op::kAdd, a, b); }
any nmAnySubtract(const any *a, const any *b) { return arithmetic(Op::kSubtract, a, b); }
any nmAnyMultiply(const any *a, const any *b) { return arithmetic(Op::kMultiply, a, b); }
any nmAnyDivide(const any *a, const any *b) { return arithmetic(Op::kDivide, a, b); }

// Negating long or ulong works on the 32-bit bits and always gives a long: ulong 1 becomes long
// -1. Negating short or ushort gives a short.
any nmAnyNegate(const any *a) {
    const void *v = a != nullptr ? a->_value : nullptr;
    switch (v != nullptr ? kindOf(a->_type) : tk_null) {
    case tk_short: return nmAnyShort(static_cast<short>(-*static_cast<const short *>(v)));
    case tk_ushort: return nmAnyShort(static_cast<short>(-*static_cast<const unsigned short *>(v)));
    case tk_long:
    case tk_ulong: return longAny(0u - static_cast<uint32_t>(*static_cast<const unsigned long *>(v)));
    case tk_float: return nmAnyFloat(-*static_cast<const float *>(v));
    case tk_double: return nmAnyDouble(-*static_cast<const double *>(v));
    // Any other kind, or an absent value, is logged and answered with a copy of the operand
    // unchanged.
    default: NM_LOG(kAnyInternalError, kMsgOperands); return nmAnyCopy(a);
    }
}

} // extern "C"
