// The native call layer against the C compiler: one table of functions
// (integer slots, doubles and floats past the registers, results of every
// kind and struct results of every size), each applied from lists made by
// va_start, by the argument-list builder and by a capture stub, and each
// capture stub called directly, checked against direct calls.
#include "calllayer.h"
#include "veqtc.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace veqcall;

// ---------------------------------------------------------------------------
// Method information as the implementation bindings write it for a C
// signature: 8-byte slots, the receiver first, float-map entries at byte
// offsets (+1 for a float, +2 on the last entry), the result kind.

template <class T>
constexpr bool isFloating = std::is_same_v<T, double> || std::is_same_v<T, float>;

// Maps the result type to the kind number the bindings write. Void gives 0, float 2 and double 4.
// A struct goes by its size: 1 gives 10, 2 gives 12, 4 gives 0, 8 gives 14, and any other size
// gives 8, so a 3-byte or 24-byte struct both give 8. Other scalars go by width: 1 byte gives 10,
// 2 bytes 12, and everything wider, pointers included, 0.
template <class R>
long resultKindOf() {
    if constexpr (std::is_void_v<R>) {
        return 0;
    } else if constexpr (std::is_class_v<R>) {
        switch (sizeof(R)) {
        case 1: return 10;
        case 2: return 12;
        case 4: return 0;
        case 8: return 14;
        default: return 8;
        }
    } else if constexpr (std::is_same_v<R, float>) {
        return 2;
    } else if constexpr (std::is_same_v<R, double>) {
        return 4;
    } else {
        return sizeof(R) == 1 ? 10 : sizeof(R) == 2 ? 12 : 0;
    }
}

// Builds the method information for R(void *, A...). Offsets start at 8 because the receiver holds
// slot 0. Worked example for <double, long, float>: the long at offset 8 adds no entry and the
// offset becomes 16. The float at 16 writes map[0] = 17, the last-entry flag raises it to 19, and
// argumentSize ends at 24. resultKind is 4 + 1 = 5 because a map exists.
template <class R, class... A>
struct MethodInfoOf {
    // The map is a member so info.floatMap can point into this same object.
    veqFloatMap map = {};
    veqMethodInfo info = {};

    MethodInfoOf() {
        long offset = 8;
        int entries = 0;
        // Unused when A is empty, because the fold below then makes no call.
        [[maybe_unused]] auto note = [&](bool floating, bool narrow) {
            if (floating)
                map[entries++] = offset + (narrow ? 1 : 0);
            offset += 8;
        };
        (note(isFloating<A>, std::is_same_v<A, float>), ...);
        // Only the final entry carries the +2. With no floating argument there is no map at all,
        // and the kind gets no +1.
        if (entries > 0)
            map[entries - 1] += 2;
        info.argumentSize = offset;
        info.floatMap = entries > 0 ? &map : nullptr;
        info.resultKind = resultKindOf<R>() + (entries > 0 ? 1 : 0);
    }
    // A copy's floatMap would still point at the original's map, so copying is refused.
    MethodInfoOf(const MethodInfoOf &) = delete;
};

// ---------------------------------------------------------------------------
// Lists: from a real variadic call, and from the argument-list builder.

bool applyVariadic(const Layout *layout, veqMethodProc *procedure, void *result, ...) {
    // Makes a real va_list from the compiler's own variadic call, so apply sees exactly what a
    // caller passes. The receiver and the arguments follow result.
    va_list list;
    va_start(list, result);
    bool applied = apply(layout, procedure, result, list);
    va_end(list);
    return applied;
}

// Picks the builder kind from T. Anything that is not double, float, a pointer, or 1 or 2 bytes
// wide goes in as tk_long.
template <class T>
void addToBuilder(VaBuf *builder, T value) {
    TCKind kind = tk_long;
    if constexpr (std::is_same_v<T, double>)
        kind = tk_double;
    else if constexpr (std::is_same_v<T, float>)
        kind = tk_float;
    else if constexpr (std::is_pointer_v<T>)
        kind = tk_pointer;
    else if constexpr (sizeof(T) == 1)
        kind = tk_char;
    else if constexpr (sizeof(T) == 2)
        kind = tk_short;
    ASSERT_EQ(veqVaBuf_add(builder, &value, kind), 1);
}

// A result place with guard bytes behind it: the layer must store exactly
// the result's size.
template <class R>
struct Guarded {
    static constexpr unsigned char kGuard = 0xA5;
    // Sixteen guard bytes follow the result's own bytes. The 16-byte alignment suits any result
    // type tested here.
    alignas(16) unsigned char bytes[sizeof(R) + 16];
    Guarded() { std::memset(bytes, kGuard, sizeof bytes); }
    // Reads only the first sizeof(R) bytes, the part the layer is meant to fill.
    R value() const {
        R r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
    // Checks only the guard bytes, so a store wider than the result shows here even when the value
    // compares equal.
    bool intact() const {
        for (size_t i = sizeof(R); i < sizeof bytes; ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Capture-stub handlers: one forwards the call with the list it received,
// one records what the list holds and writes no result.

struct Forward {
    const Layout *layout;
    veqMethodProc *target;
};

// Hands the list it received straight to apply on the real procedure, so a stub with this handler
// should act like a direct call. The result is written into the stub's own result place.
void forwardHandler(void *context, void *result, va_list list) {
    auto *forward = static_cast<Forward *>(context);
    apply(forward->layout, forward->target, result, list);
}

// slots is filled by checkCase with one class per slot, the receiver first. target and replaced
// record the list's target before and after replacement. words holds one 64-bit word per slot as
// read.
struct Recorder {
    std::vector<SlotClass> slots;
    void *target = nullptr;
    void *replaced = nullptr;
    std::vector<uint64_t> words;
};

void recordHandler(void *context, void *, va_list list) {
    auto *recorder = static_cast<Recorder *>(context);
    // Replaces the target, reads it back, then restores the original. Without the restore, the
    // first va_arg below would read &words instead of the receiver, and the check that words[0]
    // holds self would fail.
    recorder->target = veqvalistGetTarget(list);
    // The list is a real one: its target can be replaced in place.
    veqvalistSetTarget(list, &recorder->words);
    recorder->replaced = veqvalistGetTarget(list);
    veqvalistSetTarget(list, recorder->target);
    // Float slots are read as double, like Double slots, and slotHolds compares them after
    // widening.
    for (SlotClass slot : recorder->slots) {
        uint64_t word;
        if (slot == SlotClass::Integer) {
            word = va_arg(list, uint64_t);
        } else {
            double value = va_arg(list, double);
            std::memcpy(&word, &value, sizeof word);
        }
        recorder->words.push_back(word);
    }
}

// The recorded slot holds the argument: integers in their own width (the
// rest of a register is the caller's), floating values as doubles.
template <class T>
bool slotHolds(uint64_t word, T value) {
    // Floating values compare after widening to double, and 1.25f widens exactly. Integers compare
    // after truncation to T, so a short's -1234 is judged on its low 16 bits only. Pointers
    // compare on the whole word.
    if constexpr (isFloating<T>) {
        double widened;
        std::memcpy(&widened, &word, sizeof widened);
        return widened == static_cast<double>(value);
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(word)) == value;
    } else {
        return static_cast<T>(word) == value;
    }
}

// ---------------------------------------------------------------------------
// One case: a function, optionally the shape of its struct result, and the
// arguments after the receiver.

template <class R, class... A>
void checkCase(const std::string &name, R (*function)(void *, A...), const ResultShape *shape,
               std::type_identity_t<A>... args) {
    // Checks one function four ways against its direct result: from a va_start list, from a
    // builder list, through a forwarding stub, and through a recording stub that writes nothing.
    SCOPED_TRACE(name);
    MethodInfoOf<R, A...> info;
    const Layout *layout = layoutOf(&info.info, shape);
    ASSERT_NE(layout, nullptr);
    auto *procedure = reinterpret_cast<veqMethodProc *>(function);
    // Made-up receiver, different for each argument count so a shifted receiver shows. None of the
    // functions here dereference it; they only use it as a number.
    void *self = reinterpret_cast<void *>(uintptr_t{0x5eed0} + sizeof...(A));
    const R direct = function(self, args...);

    {
        Guarded<R> place;
        ASSERT_TRUE(applyVariadic(layout, procedure, place.bytes, self, args...));
        // Compared with == because every struct result here defaults operator==.
        EXPECT_TRUE(place.value() == direct) << "from va_start";
        EXPECT_TRUE(place.intact()) << "from va_start: more than the result's size stored";
    }
    {
        VaBuf *builder = veqVaBuf_create(nullptr, 0);
        ASSERT_NE(builder, nullptr);
        // The receiver goes in first, then the arguments in order, matching the slot order of the
        // method information.
        addToBuilder(builder, self);
        (addToBuilder(builder, args), ...);
        va_list list;
        veqVaBuf_get_valist(builder, &list);
        Guarded<R> place;
        EXPECT_TRUE(apply(layout, procedure, place.bytes, list));
        EXPECT_TRUE(place.value() == direct) << "from the builder";
        EXPECT_TRUE(place.intact()) << "from the builder: more than the result's size stored";
        // The builder is destroyed only after apply has used the list taken from it.
        veqVaBuf_destroy(builder);
    }
    {
        Forward forward{layout, procedure};
        veqMethodProc *stub = makeCaptureStub(layout, forwardHandler, &forward);
        ASSERT_NE(stub, nullptr);
        // Called with the C signature itself, so the result comes back through the ordinary return
        // path.
        const R viaStub = reinterpret_cast<R (*)(void *, A...)>(stub)(self, args...);
        EXPECT_TRUE(viaStub == direct) << "through a capture stub";
        freeCaptureStub(stub);
    }
    {
        Recorder recorder;
        // The receiver's slot is an integer, and each later slot follows its argument's type.
        recorder.slots.push_back(SlotClass::Integer);
        (recorder.slots.push_back(isFloating<A> ? (std::is_same_v<A, float> ? SlotClass::Float : SlotClass::Double)
                                                : SlotClass::Integer),
         ...);
        veqMethodProc *stub = makeCaptureStub(layout, recordHandler, &recorder);
        ASSERT_NE(stub, nullptr);
        // The handler writes no result, so this is whatever the stub's result place held.
        const R untouched = reinterpret_cast<R (*)(void *, A...)>(stub)(self, args...);
        freeCaptureStub(stub);
        EXPECT_EQ(recorder.target, self);
        EXPECT_EQ(recorder.replaced, &recorder.words);
        // ASSERT, so the indexing below never runs past words.
        ASSERT_EQ(recorder.words.size(), 1 + sizeof...(A));
        EXPECT_TRUE(slotHolds(recorder.words[0], self));
        size_t i = 1;
        // Unused when A is empty. i steps in argument order, starting after the receiver.
        [[maybe_unused]] auto holds = [&](auto value) {
            EXPECT_TRUE(slotHolds(recorder.words[i], value)) << "argument " << i;
            ++i;
        };
        (holds(args), ...);
        // A handler that writes nothing returns zero, unless the struct's
        // size is unknown and the caller's own place was handed over.
        if (shape || !std::is_class_v<R> || sizeof(R) <= 8) {
            R zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_TRUE(untouched == zero) << "the result place did not start zeroed";
        }
    }
}

// ---------------------------------------------------------------------------
// The functions.

template <class Indices>
struct Integers;
// One long parameter per index, through decltype((void)I, 0L).
template <size_t... I>
struct Integers<std::index_sequence<I...>> {
    // Order-sensitive, so a swapped or shifted slot shows.
    static long call(void *self, decltype((void)I, 0L)... a) {
        // Unsigned arithmetic lets the multiply-and-add wrap without overflow. Multiplying by 31
        // at each step makes the sum order-sensitive.
        unsigned long sum = reinterpret_cast<uintptr_t>(self);
        ((sum = sum * 31 + static_cast<unsigned long>(a)), ...);
        return static_cast<long>(sum);
    }
    static void check() {
        // The arguments are 1000 * I - 7, so -7, 993, 1993 and so on, which are distinct and
        // partly negative.
        checkCase("integer slots: " + std::to_string(sizeof...(I)), &call, nullptr,
                  static_cast<long>(1000 * I - 7)...);
    }
};

// Doubles, floats and integers in turn: 12 floating arguments overflow the
// eight vector registers, 7 integers (the receiver included) the six
// general ones.
template <size_t I>
using Mixed = std::conditional_t<I % 3 == 2, long, std::conditional_t<I % 3 == 0, double, float>>;

template <class Indices>
struct Floating;
template <size_t... I>
struct Floating<std::index_sequence<I...>> {
    // Starts from self % 97 and multiplies by 1.5 before each add, so the order of the mixed slots
    // changes the sum.
    static double call(void *self, Mixed<I>... a) {
        double sum = static_cast<double>(reinterpret_cast<uintptr_t>(self) % 97);
        ((sum = sum * 1.5 + static_cast<double>(a)), ...);
        return sum;
    }
    static void check() {
        checkCase("floating mix: " + std::to_string(sizeof...(I)), &call, nullptr,
                  static_cast<Mixed<I>>(I % 3 == 2 ? 11 * I + 1 : 0.25 + 1.5 * I)...);
    }
};

// The receiver's address enters the char result, so a wrong receiver changes it.
char resultChar(void *self, long a, char c) {
    return static_cast<char>(a * 7 + c + static_cast<long>(reinterpret_cast<uintptr_t>(self)));
}
// 100 becomes -100, so the sign of a narrow result must survive.
signed char resultNegative(void *, long a) { return static_cast<signed char>(-a); }
// With 4 and 0.25 both tests hold, so the result is true, mixing an integer slot with a double
// one.
boolean resultBoolean(void *, long a, double d) { return a > 3 && d < 0.5; }
// -1234 * 3 - 77 = -3779, which still fits a short, passed as a narrow first argument.
short resultShort(void *, short s, long a) { return static_cast<short>(s * 3 - a); }
long resultLong(void *self, long a, long b) {
    return a * b - static_cast<long>(reinterpret_cast<uintptr_t>(self));
}
// Returns the anchor array plus 12 bytes.
void *resultPointer(void *, void *p, long offset) { return static_cast<char *>(p) + offset; }
float resultFloat(void *, float x, double y, float z) { return x * 2.0f + static_cast<float>(y) - z; }
double resultDouble(void *, double x, long n, float y) { return x * static_cast<double>(n) + y; }

// Struct results, each with its members' classes and offsets.
template <int N>
struct Bytes {
    unsigned char b[N];
    bool operator==(const Bytes &) const = default;
    static Bytes make(long seed, double) {
        Bytes s;
        for (int i = 0; i < N; ++i)
            s.b[i] = static_cast<unsigned char>(seed * (i + 3) + i);
        return s;
    }
    static std::vector<StructMember> members() {
        std::vector<StructMember> m;
        for (int i = 0; i < N; ++i)
            m.push_back({SlotClass::Integer, static_cast<uint32_t>(i)});
        return m;
    }
};

// Builds an all-float or all-double struct. v[i] = seed * scale + i * 0.5, and each member is
// declared at i * sizeof(Type).
#define FLOATING_STRUCT(Name, Type, Count)                                                             \
    struct Name {                                                                                      \
        Type v[Count];                                                                                 \
        bool operator==(const Name &) const = default;                                                 \
        static Name make(long seed, double scale) {                                                    \
            Name s;                                                                                    \
            for (int i = 0; i < Count; ++i)                                                            \
                s.v[i] = static_cast<Type>(seed * scale + i * 0.5);                                    \
            return s;                                                                                  \
        }                                                                                              \
        static std::vector<StructMember> members() {                                                   \
            std::vector<StructMember> m;                                                               \
            for (int i = 0; i < Count; ++i)                                                            \
                m.push_back({std::is_same_v<Type, float> ? SlotClass::Float : SlotClass::Double,       \
                             static_cast<uint32_t>(i * sizeof(Type))});                                \
            return m;                                                                                  \
        }                                                                                              \
    }
// One to four floats and one to three doubles give 4- to 16-byte floating structs, and 24 bytes
// for three doubles.
FLOATING_STRUCT(Float1, float, 1);
FLOATING_STRUCT(Float2, float, 2);
FLOATING_STRUCT(Float3, float, 3);
FLOATING_STRUCT(Float4, float, 4);
FLOATING_STRUCT(Double1, double, 1);
FLOATING_STRUCT(Double2, double, 2);
FLOATING_STRUCT(Double3, double, 3);
#undef FLOATING_STRUCT

// Fields is pasted in as the body, Assign is a parenthesised comma expression run in make, and the
// trailing braces are the members' classes and byte offsets.
#define MIXED_STRUCT(Name, Fields, Assign, ...)                                                        \
    struct Name {                                                                                      \
        Fields;                                                                                        \
        bool operator==(const Name &) const = default;                                                 \
        static Name make([[maybe_unused]] long seed, [[maybe_unused]] double scale) {                  \
            Name s;                                                                                    \
            Assign;                                                                                    \
            return s;                                                                                  \
        }                                                                                              \
        static std::vector<StructMember> members() { return {__VA_ARGS__}; }                           \
    }
constexpr SlotClass Int = SlotClass::Integer, Flt = SlotClass::Float, Dbl = SlotClass::Double;
// Each mixed struct lists its members at the offsets the compiler gives them; short, short, float
// puts the float at 4.
MIXED_STRUCT(IntFloat, int a; float b, (s.a = static_cast<int>(seed), s.b = static_cast<float>(scale)), {Int, 0}, {Flt, 4});
MIXED_STRUCT(FloatIntFloat, float a; int b; float c,
             (s.a = static_cast<float>(scale), s.b = static_cast<int>(seed), s.c = static_cast<float>(-scale)),
             {Flt, 0}, {Int, 4}, {Flt, 8});
MIXED_STRUCT(DoubleLong, double a; long b, (s.a = scale, s.b = seed), {Dbl, 0}, {Int, 8});
MIXED_STRUCT(LongDouble, long a; double b, (s.a = seed, s.b = scale), {Int, 0}, {Dbl, 8});
MIXED_STRUCT(FloatFloatDouble, float a; float b; double c,
             (s.a = static_cast<float>(scale), s.b = 2.5f, s.c = static_cast<double>(seed)), {Flt, 0}, {Flt, 4}, {Dbl, 8});
MIXED_STRUCT(ShortFloat, short a; short b; float c,
             (s.a = static_cast<short>(seed), s.b = 9, s.c = static_cast<float>(scale)), {Int, 0}, {Int, 2}, {Flt, 4});
// Three 8-byte integer words make 24 bytes, as does long, double, long below. Both are also
// checked from their kind alone.
MIXED_STRUCT(Sequence24, unsigned long maximum; unsigned long length; void *buffer,
             (s.maximum = static_cast<unsigned long>(seed), s.length = 3,
              s.buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(seed) * 8)),
             {Int, 0}, {Int, 8}, {Int, 16});
MIXED_STRUCT(LongDoubleLong, long a; double b; long c, (s.a = seed, s.b = scale, s.c = -seed), {Int, 0}, {Dbl, 8},
             {Int, 16});
#undef MIXED_STRUCT

// Adds self % 5 to the seed, so the receiver reaches the struct's contents.
template <class S>
S structResult(void *self, long seed, double scale) {
    return S::make(seed + static_cast<long>(reinterpret_cast<uintptr_t>(self) % 5), scale);
}

template <class S>
void checkStruct(const char *name, bool alsoWithoutShape = false) {
    std::vector<StructMember> members = S::members();
    ResultShape shape{ResultClass::Struct, sizeof(S), members};
    checkCase(std::string("struct ") + name, &structResult<S>, &shape, 0x41L, 1.75);
    if (alsoWithoutShape)
        checkCase(std::string("struct ") + name + " from its kind alone", &structResult<S>, nullptr, 0x41L, 1.75);
}

// N runs 0 to 15, giving 1- to 16-byte structs. Only sizes 1, 2 and 8 are also checked without a
// shape.
template <int... N>
void checkByteStructs(std::integer_sequence<int, N...>) {
    // Kinds 10, 12 and 14 need no shape for integer structs; others do.
    (checkStruct<Bytes<N + 1>>(("of " + std::to_string(N + 1) + " bytes").c_str(),
                               N + 1 == 1 || N + 1 == 2 || N + 1 == 8),
     ...);
}

TEST(CallLayer, IntegerSlots) {
    // K runs 0 to 20, so each count from no arguments to twenty, plus the receiver.
    [&]<size_t... K>(std::index_sequence<K...>) {
        (Integers<std::make_index_sequence<K>>::check(), ...);
    }(std::make_index_sequence<21>{});
    // Far more than registers: 64 slots with the receiver.
    Integers<std::make_index_sequence<63>>::check();
}

TEST(CallLayer, DoublesAndFloatsPastTheRegisters) {
    // K + 1 runs 1 to 18. At 18 there are 12 floating arguments and 6 longs.
    [&]<size_t... K>(std::index_sequence<K...>) {
        (Floating<std::make_index_sequence<K + 1>>::check(), ...);
    }(std::make_index_sequence<18>{});
}

TEST(CallLayer, ScalarResults) {
    checkCase("char", &resultChar, nullptr, 5L, 'x');
    checkCase("negative signed char", &resultNegative, nullptr, 100L);
    checkCase("boolean", &resultBoolean, nullptr, 4L, 0.25);
    checkCase("short", &resultShort, nullptr, static_cast<short>(-1234), 77L);
    checkCase("long", &resultLong, nullptr, 123456789L, -987654321L);
    // A real array, so the pointer result is the array's address plus 12 bytes.
    int anchor[4] = {};
    checkCase("pointer", &resultPointer, nullptr, static_cast<void *>(anchor), 12L);
    checkCase("float", &resultFloat, nullptr, 1.25f, 3.5, -0.75f);
    checkCase("double", &resultDouble, nullptr, 2.5, 7L, 0.125f);
}

TEST(CallLayer, StructResults) {
    checkByteStructs(std::make_integer_sequence<int, 16>{});
    checkStruct<Float1>("float");
    checkStruct<Float2>("two floats");
    checkStruct<Float3>("three floats");
    checkStruct<Float4>("four floats");
    checkStruct<Double1>("double");
    checkStruct<Double2>("two doubles");
    checkStruct<Double3>("three doubles");
    checkStruct<IntFloat>("int, float");
    checkStruct<FloatIntFloat>("float, int, float");
    checkStruct<DoubleLong>("double, long");
    checkStruct<LongDouble>("long, double");
    checkStruct<FloatFloatDouble>("float, float, double");
    checkStruct<ShortFloat>("short, short, float");
    checkStruct<Sequence24>("sequence", true);
    checkStruct<LongDoubleLong>("long, double, long", true);
}

// ---------------------------------------------------------------------------
// Layouts themselves, lists left in place, void results.

long receiverOnly(void *self) { return static_cast<long>(reinterpret_cast<uintptr_t>(self)) * 3; }

TEST(CallLayer, LayoutsAreInternedAndMalformedInformationRefused) {
    // Two separate but equal pieces of method information must give the same layout pointer.
    MethodInfoOf<double, long, float> one, two;
    const Layout *layout = layoutOf(&one.info);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layoutOf(&two.info), layout);
    // Null information and the all-ones pointer are both answered with one layout, and that layout
    // exists.
    EXPECT_EQ(layoutOf(nullptr), layoutOf(reinterpret_cast<const veqMethodInfo *>(-1)));
    EXPECT_NE(layoutOf(nullptr), nullptr);

    // An entry of 33 lies past the 32-byte area of the first malformed case that uses it.
    veqFloatMap beyond = {33};
    // Accepted further down even though a zero follows the flagged last entry.
    veqFloatMap straySlot = {16 + 3, 0};
    struct Case {
        long kind, size;
        veqFloatMap *map;
    } malformed[] = {
        {0, 0, nullptr},  {0, 12, nullptr}, {0, -8, nullptr},        {0, static_cast<long>(kMaxSlots + 1) * 8, nullptr},
        {6, 16, nullptr}, {16, 16, nullptr}, {1, 32, &beyond}, {-2, 16, nullptr},
    };
    for (const Case &c : malformed) {
        veqMethodInfo info{c.kind, c.size, c.map};
        EXPECT_EQ(layoutOf(&info), nullptr) << "kind " << c.kind << ", size " << c.size;
    }
    // Exactly kMaxSlots slots is the accepted boundary.
    veqMethodInfo widest{0, static_cast<long>(kMaxSlots) * 8, nullptr};
    EXPECT_NE(layoutOf(&widest), nullptr);
    veqMethodInfo lastFlagged{1, 24, &straySlot};
    EXPECT_NE(layoutOf(&lastFlagged), nullptr);

    // A double at offset 8 needs bytes up to 16, more than the 12-byte struct has.
    StructMember outside[] = {{SlotClass::Double, 8}};
    ResultShape tooSmall{ResultClass::Struct, 12, outside};
    ResultShape empty{ResultClass::Struct, 0, {}};
    EXPECT_EQ(layoutOf(&one.info, &tooSmall), nullptr);
    EXPECT_EQ(layoutOf(&one.info, &empty), nullptr);
}

// Applies from a va_start list, then reads the list's first value: the
// list was not advanced. A new target put into it is the one the call sees.
long applyTwiceFromOneList(const Layout *layout, void *other, ...) {
    va_list list;
    va_start(list, other);
    long first = 0, second = 0;
    apply(layout, reinterpret_cast<veqMethodProc *>(&receiverOnly), &first, list);
    veqvalistSetTarget(list, other);
    apply(layout, reinterpret_cast<veqMethodProc *>(&receiverOnly), &second, list);
    void *target = va_arg(list, void *);
    va_end(list);
    return target == other && second == receiverOnly(other) ? first : -1;
}

TEST(CallLayer, ApplyLeavesTheCallersListWhereItWas) {
    // The layout given for no information serves the receiver-only function here.
    const Layout *layout = layoutOf(nullptr);
    void *self = reinterpret_cast<void *>(uintptr_t{40});
    EXPECT_EQ(applyTwiceFromOneList(layout, reinterpret_cast<void *>(uintptr_t{9}), self), receiverOnly(self));
}

// Counts through a global because a void procedure has no other way to show it ran.
int g_voidCalls = 0;
void returnsNothing(void *, long a) { g_voidCalls += static_cast<int>(a); }

// Skips the receiver, then adds the long argument to the context.
void countHandler(void *context, void *, va_list list) {
    (void)va_arg(list, void *);
    *static_cast<long *>(context) += va_arg(list, long);
}

TEST(CallLayer, VoidResultsAndRefusedCalls) {
    const SlotClass slots[] = {SlotClass::Integer, SlotClass::Integer};
    // Layout built straight from slot classes with no result.
    const Layout *layout = layoutOf(slots, ResultShape{ResultClass::None});
    ASSERT_NE(layout, nullptr);
    auto *procedure = reinterpret_cast<veqMethodProc *>(&returnsNothing);
    g_voidCalls = 0;
    // A null result place is accepted for a void result.
    EXPECT_TRUE(applyVariadic(layout, procedure, nullptr, static_cast<void *>(nullptr), 5L));
    unsigned char untouched = 0x5A;
    // A given place is left untouched at 0x5A, and the two calls add 5 + 2 = 7.
    EXPECT_TRUE(applyVariadic(layout, procedure, &untouched, static_cast<void *>(nullptr), 2L));
    EXPECT_EQ(g_voidCalls, 7);
    EXPECT_EQ(untouched, 0x5A);

    long counted = 0;
    veqMethodProc *stub = makeCaptureStub(layout, countHandler, &counted);
    ASSERT_NE(stub, nullptr);
    // Two calls through one stub add 11 + 31 into the same context, giving 42.
    reinterpret_cast<void (*)(void *, long)>(stub)(nullptr, 11);
    reinterpret_cast<void (*)(void *, long)>(stub)(nullptr, 31);
    EXPECT_EQ(counted, 42);
    freeCaptureStub(stub);
    // A stub made after one was freed may take its place: it calls its own
    // handler with its own context, and the freed one's context sees nothing.
    long other = 0;
    veqMethodProc *next = makeCaptureStub(layout, countHandler, &other);
    ASSERT_NE(next, nullptr);
    reinterpret_cast<void (*)(void *, long)>(next)(nullptr, 5);
    EXPECT_EQ(other, 5);
    EXPECT_EQ(counted, 42);
    freeCaptureStub(next);
    freeCaptureStub(nullptr);
    freeCaptureStub(procedure); // not a stub: left alone

    // A null layout, a null procedure or a null handler is refused.
    EXPECT_FALSE(applyVariadic(nullptr, procedure, nullptr, nullptr));
    EXPECT_FALSE(applyVariadic(layout, nullptr, nullptr, nullptr));
    EXPECT_EQ(makeCaptureStub(nullptr, countHandler, nullptr), nullptr);
    EXPECT_EQ(makeCaptureStub(layout, nullptr, nullptr), nullptr);
    // A struct of unknown size has nowhere to go without a result place.
    veqMethodInfo unknownStruct{8, 16, nullptr};
    EXPECT_FALSE(applyVariadic(layoutOf(&unknownStruct), procedure, nullptr, nullptr, 1L));
}

} // namespace
