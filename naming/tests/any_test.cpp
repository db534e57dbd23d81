// Any values: promotion in comparisons, arithmetic with its failures, the
// texts, copies of every kind through the repository's types, sets, and
// type names resolved through the repository.
#include "support.h"

#include "veq.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace nmtest {
namespace {

using Make = std::function<any()>;

// A long holding any bits a stored C long may hold.
any longBits(long bits) { return nmAnyFromType(TC_long, &bits); }

// Builds a string any from C text. The overload nmtest::text instead renders an any as printed
// text, so the tests qualify that call.
any text(const char *t) { return nmAnyString(t); }

// The layouts of the repository's composite types on this host.
struct Pair {
    short tag;
    // A long, so on a host with 64-bit longs it starts at the long's alignment after tag. The
    // struct copy test checks that layout.
    long count;
};
struct Choice {
    // The discriminator picks the active member of _u. The union test uses 2 to select text and 9
    // to select real.
    long _d;
    union {
        long number;
        char *text;
        double real;
    } _u;
};

// Each row checks the kind of the resolved TypeCode. The unqualified "bhfilt::set_of_any" resolves
// like the qualified one because the scope gains a leading "::". An AttributeDef row resolves to
// the attribute's type.
TEST(AnyTypes, ResolveThroughTheRepository) {
    LogWatch log;
    struct Case {
        const char *name;
        const char *kind;
        TCKind expected;
    };
    for (const Case &c : std::vector<Case>{{"::bhfilt::set_of_any", "TypeDef", tk_sequence},
                                           {"bhfilt::set_of_any", "TypeDef", tk_sequence},
                                           {"nmtest::shade", "TypeDef", tk_enum},
                                           {"::nmtest::couple", "TypeDef", tk_struct},
                                           {"nmtest::holder::label", "AttributeDef", tk_string}}) {
        TypeCode tc = nmResolveTypeName(c.name, c.kind);
        EXPECT_EQ(tcKind(tc, nullptr), c.expected) << c.name;
        tcFree(tc, nullptr);
    }
    // Successful lookups log nothing.
    EXPECT_TRUE(log.records().empty());
}

// Each failure logs exactly one record. For "::elsewhere::couple", the scope "::elsewhere" does
// not occur in the definition's enclosing scope. For the AttributeDef row, the name only exists as
// a TypeDef.
TEST(AnyTypes, UnknownNamesAndKindsResolveToNothing) {
    for (auto [name, kind] : std::vector<std::pair<const char *, const char *>>{
             {"::nmtest::nothing", "TypeDef"},      // no such definition
             {"::elsewhere::couple", "TypeDef"},    // the scope does not match
             {"nmtest::couple", "AttributeDef"}}) { // another kind of definition
        LogWatch log;
        EXPECT_EQ(nmResolveTypeName(name, kind), nullptr) << name;
        EXPECT_EQ(log.records(), std::vector<Record>{record(55301, 308)}) << name;
    }
    LogWatch log;
    // Building an any from an unresolvable type name gives a null-kind any and logs the same
    // message once.
    Any none(nmAnyFromTypeName("::nmtest::nothing", "x"));
    EXPECT_EQ(none.kind(), tk_null);
    EXPECT_EQ(log.messages(), std::vector<long>{308});
}

// A row gives only equal, greater and less. The test derives the other three operators from them.
struct Comparison {
    const char *name;
    Make a, b;
    bool equal, greater, less;
};

class AnyComparison : public ::testing::TestWithParam<Comparison> {};

// Not-equal must be the negation of equal. Greater-or-equal and less-or-equal must each be the
// union of the two strict results.
TEST_P(AnyComparison, PromotesNumbersFirst) {
    const Comparison &c = GetParam();
    Any a(c.a()), b(c.b());
    EXPECT_EQ(bool(nmAnyEqual(a.get(), b.get())), c.equal);
    EXPECT_EQ(bool(nmAnyNotEqual(a.get(), b.get())), !c.equal);
    EXPECT_EQ(bool(nmAnyGreater(a.get(), b.get())), c.greater);
    EXPECT_EQ(bool(nmAnyLess(a.get(), b.get())), c.less);
    EXPECT_EQ(bool(nmAnyGreaterEqual(a.get(), b.get())), c.equal || c.greater);
    EXPECT_EQ(bool(nmAnyLessEqual(a.get(), b.get())), c.equal || c.less);
}

// The rows pin the promotion rules. In NegativeLongAsULong, -1 compared with ulong 1 is greater,
// which shows the long being taken as unsigned. NaN compares neither equal, greater nor less. A
// text never compares with a number. Two nulls answer true to all three questions.
INSTANTIATE_TEST_SUITE_P(Table, AnyComparison,
                         ::testing::Values(Comparison{"LongDouble", [] { return nmAnyLong(5); },
                                                      [] { return nmAnyDouble(5.0); }, true, false, false},
                                           Comparison{"LongULong", [] { return nmAnyLong(5); },
                                                      [] { return nmAnyULong(5); }, true, false, false},
                                           Comparison{"ShortLong", [] { return nmAnyShort(5); },
                                                      [] { return nmAnyLong(5); }, true, false, false},
                                           Comparison{"NegativeLongAsULong", [] { return nmAnyLong(-1); },
                                                      [] { return nmAnyULong(1); }, false, true, false},
                                           Comparison{"UShortBelowLong", [] { return nmAnyUShort(7); },
                                                      [] { return nmAnyLong(8); }, false, false, true},
                                           Comparison{"FloatDouble", [] { return nmAnyFloat(1.5f); },
                                                      [] { return nmAnyDouble(1.5); }, true, false, false},
                                           Comparison{"NaN", [] { return nmAnyDouble(NAN); },
                                                      [] { return nmAnyDouble(NAN); }, false, false, false},
                                           Comparison{"Texts", [] { return text("abc"); },
                                                      [] { return text("abd"); }, false, false, true},
                                           Comparison{"TextAndNumber", [] { return text("5"); },
                                                      [] { return nmAnyLong(5); }, false, false, false},
                                           Comparison{"Booleans", [] { return nmAnyBoolean(TRUE); },
                                                      [] { return nmAnyBoolean(TRUE); }, true, false, false},
                                           Comparison{"Nulls", [] { return nmAnyNull(); },
                                                      [] { return nmAnyNull(); }, true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The result field is the printed form of the returned any. The messages field lists the message
// numbers logged, and is empty when nothing is logged.
struct Arithmetic {
    const char *name;
    std::function<any(const any *, const any *)> op;
    Make a, b;
    const char *result;
    std::vector<long> messages;
};

class AnyArithmetic : public ::testing::TestWithParam<Arithmetic> {};

TEST_P(AnyArithmetic, GivesItsResultOrLogs) {
    const Arithmetic &c = GetParam();
    Any a(c.a()), b(c.b());
    // The watch starts after the operands exist, so only messages logged by the operation itself
    // are counted.
    LogWatch log;
    Any result(c.op(a.get(), b.get()));
    EXPECT_EQ(nmtest::text(result.get()), c.result);
    EXPECT_EQ(log.messages(), c.messages);
}

// Integer results are 32-bit. -7/2 truncates to -3, INT32_MAX+1 and INT32_MIN/-1 wrap to
// -2147483648, 65536*65536 is 2^32 and wraps to 0, and ulong 3-5 is 4294967294. Dividing by zero
// logs 307 and gives null. Mixing ulong with long gives long, shorts widen to long, and float
// widens to double. Adding texts joins them, other text pairs log 305, and a text with a number
// logs 306. The rejected multiply gives FALSE, not null.
INSTANTIATE_TEST_SUITE_P(
    Table, AnyArithmetic,
    ::testing::Values(
        Arithmetic{"LongByLong", nmAnyDivide, [] { return nmAnyLong(7); }, [] { return nmAnyLong(2); },
                   "3 (long)"},
        Arithmetic{"NegativeTruncatesTowardZero", nmAnyDivide, [] { return nmAnyLong(-7); },
                   [] { return nmAnyLong(2); }, "-3 (long)"},
        Arithmetic{"LongByDouble", nmAnyDivide, [] { return nmAnyLong(7); }, [] { return nmAnyDouble(2); },
                   "3.500000e+00 (double)"},
        Arithmetic{
            "ByZero", nmAnyDivide, [] { return nmAnyLong(7); }, [] { return nmAnyLong(0); }, "(null)", {307}},
        Arithmetic{"ByZeroDouble",
                   nmAnyDivide,
                   [] { return nmAnyDouble(1); },
                   [] { return nmAnyDouble(0); },
                   "(null)",
                   {307}},
        // The divisor is taken at its 32 bits, so 2^32 is zero and does not trap.
        Arithmetic{"ByZeroLowBits",
                   nmAnyDivide,
                   [] { return nmAnyLong(7); },
                   [] { return longBits(1L << 32); },
                   "(null)",
                   {307}},
        Arithmetic{"MinByMinusOne", nmAnyDivide, [] { return nmAnyLong(INT32_MIN); },
                   [] { return nmAnyLong(-1); }, "-2147483648 (long)"},
        Arithmetic{"AddWraps", nmAnyAdd, [] { return nmAnyLong(INT32_MAX); }, [] { return nmAnyLong(1); },
                   "-2147483648 (long)"},
        Arithmetic{"MultiplyWraps", nmAnyMultiply, [] { return nmAnyLong(65536); },
                   [] { return nmAnyLong(65536); }, "0 (long)"},
        Arithmetic{"ULongWraps", nmAnySubtract, [] { return nmAnyULong(3); }, [] { return nmAnyULong(5); },
                   "4294967294 (ulong)"},
        Arithmetic{"LongWithULongIsLong", nmAnySubtract, [] { return nmAnyULong(3); },
                   [] { return nmAnyLong(5); }, "-2 (long)"},
        Arithmetic{"ShortsWiden", nmAnyMultiply, [] { return nmAnyShort(3); }, [] { return nmAnyUShort(4); },
                   "12 (long)"},
        Arithmetic{"FloatWidens", nmAnyAdd, [] { return nmAnyFloat(1.5f); }, [] { return nmAnyLong(1); },
                   "2.500000e+00 (double)"},
        Arithmetic{"JoinsTexts", nmAnyAdd, [] { return text("ab"); }, [] { return text("cd"); }, "\"abcd\""},
        Arithmetic{"SubtractTexts",
                   nmAnySubtract,
                   [] { return text("ab"); },
                   [] { return text("cd"); },
                   "(null)",
                   {305}},
        Arithmetic{"MultiplyTexts",
                   nmAnyMultiply,
                   [] { return text("ab"); },
                   [] { return text("cd"); },
                   "FALSE",
                   {305}},
        Arithmetic{"AddTextToNumber",
                   nmAnyAdd,
                   [] { return text("ab"); },
                   [] { return nmAnyLong(1); },
                   "(null)",
                   {306}},
        Arithmetic{"DivideText",
                   nmAnyDivide,
                   [] { return text("ab"); },
                   [] { return nmAnyLong(1); },
                   "(null)",
                   {306}}),
    [](const auto &info) { return std::string(info.param.name); });

// Negation always gives a signed result. Unsigned short and long become their signed kinds, and
// INT32_MIN stays unchanged because it wraps.
TEST(AnyNegate, ChangesTheSignByKind) {
    struct Case {
        Make value;
        const char *result;
    };
    for (const Case &c : std::vector<Case>{{[] { return nmAnyShort(5); }, "-5"},
                                           {[] { return nmAnyUShort(5); }, "-5"},
                                           {[] { return nmAnyULong(5); }, "-5 (long)"},
                                           {[] { return nmAnyLong(INT32_MIN); }, "-2147483648 (long)"},
                                           {[] { return nmAnyFloat(1.5f); }, "-1.500000 (float)"},
                                           {[] { return nmAnyDouble(2); }, "-2.000000e+00 (double)"}}) {
        Any value(c.value());
        Any negated(nmAnyNegate(value.get()));
        EXPECT_EQ(nmtest::text(negated.get()), c.result);
    }
    // A text cannot be negated: the operation logs 305 and returns the text unchanged.
    LogWatch log;
    Any word(text("x"));
    Any same(nmAnyNegate(word.get()));
    EXPECT_EQ(nmtest::text(same.get()), "\"x\"");
    EXPECT_EQ(log.messages(), std::vector<long>{305});
}

TEST(AnyText, SimpleKinds) {
    char word[] = "red";
    // This value is wrapped in an any by one of the rows, so it is declared outside the table and
    // freed once after the loop.
    any inner = nmAnyLong(5);
    struct Case {
        Make value;
        std::string text;
    };
    // Each printed form carries a kind suffix except short, boolean and string. Strings are
    // quoted, a null string and a nil object have their own forms, a nested any is framed by begin
    // and end lines, and a TypeCode prints as the name of its type.
    for (const Case &c : std::vector<Case>{{[] { return nmAnyLong(5); }, "5 (long)"},
                                           {[] { return nmAnyULong(UINT32_MAX); }, "4294967295 (ulong)"},
                                           {[] { return nmAnyShort(-3); }, "-3"},
                                           {[] { return nmAnyDouble(2); }, "2.000000e+00 (double)"},
                                           {[] { return nmAnyFloat(0.5f); }, "0.500000 (float)"},
                                           {[] { return nmAnyBoolean(TRUE); }, "TRUE"},
                                           {[] { return nmAnyBoolean(FALSE); }, "FALSE"},
                                           {[] { return nmAnyNull(); }, "(null)"},
                                           {[&] { return nmAnyString(word); }, "\"red\""},
                                           {[] { return nmAnyString(nullptr); }, "NULL string"},
                                           {[&] { return nmAnyFromType(TC_any, &inner); },
                                            "{ // begin of any \n    5 (long)\n} // end of any"},
                                           {[] {
                                                TypeCode tc = TC_string;
                                                return nmAnyFromType(TC_TypeCode, &tc);
                                            },
                                            "string"},
                                           {[] { return nmAnyObject(nullptr); }, "objref((nil)) "}}) {
        Any value(c.value());
        EXPECT_EQ(nmtest::text(value.get()), c.text);
    }
    nmAnyFree(&inner);
    // An any with a type but no value prints a marker instead of being read through its null
    // pointer.
    any empty{TC_long, nullptr};
    EXPECT_EQ(nmtest::text(&empty), "<any._value == NULL>");
}

TEST(AnyText, LongTextsAreCut) {
    // A 5000-character text exceeds the 4096-byte printing limit. The printer keeps 4095
    // characters and reports the cut on stderr.
    std::string longText(5000, 'x');
    Any value(nmAnyString(longText.c_str()));
    ::testing::internal::CaptureStderr();
    std::string shown = nmtest::text(value.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "string len >= 4096\n");
    EXPECT_EQ(shown, std::string(4095, 'x'));
}

// A bounded string copies at most its bound of characters and never reads
// past a shorter text; the copy's block is bound + 1 bytes, zero-filled.
TEST(AnyCopy, BoundedStringsStopAtTheBoundOrTheText) {
    const char *longer = "abcdef";
    const char *shorter = "ab";
    // Both texts go through the same bounded string type. The longer one keeps three characters,
    // and the shorter one is zero-padded to the bound.
    Any cut(nmAnyFromTypeName("nmtest::code", &longer));
    Any padded(nmAnyFromTypeName("nmtest::code", &shorter));
    EXPECT_STREQ(cut.as<char *>(), "abc");
    EXPECT_EQ(std::memcmp(padded.as<char *>(), "ab\0\0", 4), 0);
    EXPECT_EQ(nmtest::text(cut.get()), "\"abc\"");
    // The printed form shows the unused zero byte as "-".
    EXPECT_EQ(nmtest::text(padded.get()), "\"ab-\"");
    // Equal up to the left operand's bound.
    Any full(text("abcxyz"));
    // Three characters of the left operand's bound are compared. "abc" against "abcxyz" is equal,
    // but the reverse compares the longer bound and fails.
    EXPECT_TRUE(nmAnyEqual(cut.get(), full.get()));
    EXPECT_FALSE(nmAnyEqual(full.get(), cut.get()));
}

// Members lie where the binding lays them out: a long after a short starts
// at the long's alignment.
TEST(AnyCopy, StructMembersFollowTheBindingLayout) {
    // The count needs more than 32 bits, so the test shows that the full long is copied from its
    // aligned slot. The printed value 4886718345 is the same number.
    Pair source{3, 0x123456789L};
    Any copy(nmAnyFromTypeName("::nmtest::couple", &source));
    ASSERT_EQ(copy.kind(), tk_struct);
    EXPECT_EQ(copy.as<Pair>().tag, 3);
    EXPECT_EQ(copy.as<Pair>().count, 0x123456789L);
    EXPECT_EQ(
        nmtest::text(copy.get()),
        "struct pair {\n    tag(short) = 3;\n    count(long) = 4886718345 (long);\n}; // end of struct pair");
    // Values differing only in count must compare unequal.
    Pair other{3, 9};
    Any different(nmAnyFromTypeName("::nmtest::couple", &other));
    EXPECT_FALSE(nmAnyEqual(copy.get(), different.get()));
}

TEST(AnyCopy, UnionsCopyTheSelectedMember) {
    char hi[] = "hi";
    Choice text{2, {}};
    text._u.text = hi;
    Any copy(nmAnyFromTypeName("nmtest::pick", &text));
    // The copied string pointer differs from the source, so the selected member's text is
    // duplicated rather than shared.
    EXPECT_NE(copy.as<Choice>()._u.text, hi);
    EXPECT_STREQ(copy.as<Choice>()._u.text, "hi");
    EXPECT_EQ(
        nmtest::text(copy.get()),
        "union choice switch (long) {\n    case(2) : text(string) = \"hi\";\n}; // end of union choice");
    // Discriminator 9 selects the double member, which prints in exponent form.
    Choice real{9, {}};
    real._u.real = 0.25;
    Any other(nmAnyFromTypeName("nmtest::pick", &real));
    EXPECT_EQ(nmtest::text(other.get()), "union choice switch (long) {\n    case(9) : real(double) = "
                                         "2.500000e-01 (double);\n}; // end of union "
                                         "choice");
    // Unions with different discriminators are unequal.
    EXPECT_FALSE(nmAnyEqual(copy.get(), other.get()));
}

TEST(AnyCopy, SequencesArraysAndPointers) {
    long numbers[] = {1, 2};
    veqSequence longs{4, 2, numbers};
    // The copy keeps the source's _maximum of 4 though only 2 elements are used, and it gets its
    // own buffer.
    Any sequence(nmAnyFromTypeName("nmtest::longs", &longs));
    const auto &copied = sequence.as<veqSequence>();
    EXPECT_EQ(copied._maximum, 4u);
    EXPECT_NE(copied._buffer, static_cast<void *>(numbers));
    EXPECT_EQ(static_cast<long *>(copied._buffer)[1], 2);
    EXPECT_EQ(nmtest::text(sequence.get()),
              "sequence<long> {\n    _maximum(ulong) = 4;\n    _length(ulong) = 2;\n"
              "    _buffer (long*) = {\n        1 (long) ,\n        2 (long) \n"
              "    }; // end of buffer\n}; // end of sequence");

    long quad[] = {7, 8, 9};
    // The array type holds three longs, and the printed form shows each one with its index.
    Any array(nmAnyFromTypeName("nmtest::quad", quad));
    EXPECT_EQ(nmtest::text(array.get()),
              "array<long,3> {\n    0: 7 (long)\n    1: 8 (long)\n    2: 9 (long)\n}; // end of array");

    Pair target{1, 2};
    Pair *pointer = &target;
    // The pointed-to struct is copied into a new block, so the copy's pointer differs while count
    // still reads 2.
    Any pointed(nmAnyFromTypeName("nmtest::pairref", &pointer));
    EXPECT_NE(pointed.as<Pair *>(), &target);
    EXPECT_EQ(pointed.as<Pair *>()->count, 2);
    Pair *none = nullptr;
    // A null pointer prints as "NULL Pointer" and is unequal to a non-null one.
    Any null(nmAnyFromTypeName("nmtest::pairref", &none));
    EXPECT_EQ(nmtest::text(null.get()), "NULL Pointer");
    EXPECT_FALSE(nmAnyEqual(pointed.get(), null.get()));
}

TEST(AnyCopy, EnumsByNameAndValue) {
    Any green(nmAnyEnum(2, "nmtest::shade"));
    Any zero(nmAnyEnum(0, "nmtest::shade"));
    Any beyond(nmAnyEnum(7, "nmtest::shade"));
    // Value 2 prints by its member name. Values 0 and 7 match no member and print a bad-value line
    // naming the enum.
    EXPECT_EQ(nmtest::text(green.get()), "green(2)");
    EXPECT_EQ(nmtest::text(zero.get()), "Bad enum value:0 for colour");
    EXPECT_EQ(nmtest::text(beyond.get()), "Bad enum value:7 for colour");
    // Ordering uses the numeric values, so 7 is greater than 2 even though 7 is not a member.
    EXPECT_TRUE(nmAnyGreater(beyond.get(), green.get()));
    LogWatch log;
    // An unknown enum type name gives a null-kind any and logs 308.
    Any unknown(nmAnyEnum(1, "nmtest::nothing"));
    EXPECT_EQ(unknown.kind(), tk_null);
    EXPECT_EQ(log.messages(), std::vector<long>{308});
}

TEST(AnyCopy, KindsItDoesNotHandleAreLogged) {
    LogWatch log;
    char c = 'x';
    // The char kind is not handled. Its copy holds '\0' and logs 301 with argument "10".
    Any character(nmAnyFromType(TC_char, &c));
    EXPECT_EQ(character.as<char>(), '\0');
    // An unhandled kind is not even equal to itself.
    EXPECT_FALSE(nmAnyEqual(character.get(), character.get()));
    TypeCode nothings = tcNew(tk_array, TC_null, 3);
    char block[8] = {};
    // An array of nulls is also refused, logging 303 and then 302 after the char record.
    Any array(nmAnyFromType(nothings, block));
    tcFree(nothings, nullptr);
    EXPECT_EQ(log.records(),
              (std::vector<Record>{record(55301, 301, {"10"}), record(55301, 303), record(55301, 302)}));
}

TEST(AnyCopy, AnExceptionLeftInTheGlobalEnvironmentIsLoggedAndDropped) {
    LogWatch log;
    // An exception left pending in the global environment is noticed by the next copy, which logs
    // it as 300 and resets the environment.
    veqSetException(veqGetGlobalEnvironment(), SYSTEM_EXCEPTION, "::StExcep::INTERNAL", nullptr);
    Any copy(nmAnyCopy(Any(nmAnyLong(1)).get()));
    EXPECT_EQ(veqGetGlobalEnvironment()->_major, NO_EXCEPTION);
    EXPECT_EQ(log.records(), std::vector<Record>{record(55301, 300)});
}

// Sets order by containment, as sets do.
TEST(AnySets, OrderByContainment) {
    // Builds a set element by element, converts it to an any, then frees the set. The returned any
    // does not depend on the freed set.
    auto set = [](std::vector<int32_t> members) {
        bhfilt_set_of_any s{0, 0, nullptr};
        for (int32_t m : members) {
            Any element(nmAnyLong(m));
            nmSetAdd(&s, element.get());
        }
        any a = nmSetToAny(&s);
        nmSetFree(&s);
        return a;
    };
    Any all(set({1, 2, 3})), tail(set({2, 3})), head(set({1, 2}));
    ASSERT_EQ(all.kind(), tk_sequence);
    // {1,2,3} contains {2,3}, so it is greater and {2,3} is less.
    EXPECT_TRUE(nmAnyGreater(all.get(), tail.get()));
    EXPECT_TRUE(nmAnyLess(tail.get(), all.get()));
    // Neither of {1,2} and {2,3} contains the other, so none of greater, less or equal holds.
    EXPECT_FALSE(nmAnyGreater(head.get(), tail.get()));
    EXPECT_FALSE(nmAnyLess(head.get(), tail.get()));
    EXPECT_FALSE(nmAnyEqual(head.get(), tail.get()));
    // Adding sets appends the right operand's members in order and keeps the duplicate 2, giving
    // 1,2,2,3.
    Any joined(nmAnyAdd(head.get(), tail.get()));
    ASSERT_EQ(joined.kind(), tk_sequence);
    const auto &members = joined.as<bhfilt_set_of_any>();
    ASSERT_EQ(members._length, 4u);
    const long expected[] = {1, 2, 2, 3};
    for (unsigned long i = 0; i < 4; ++i)
        EXPECT_EQ(*static_cast<long *>(members._buffer[i]._value), expected[i]);
}

TEST(AnySets, GrowByTensAndKeepOrder) {
    bhfilt_set_of_any s{0, 0, nullptr};
    std::vector<unsigned long> rooms;
    // Capacity grows in steps of ten: the first add gives 10, the eleventh 20 and the twenty-first
    // 30.
    for (int32_t i = 0; i < 21; ++i) {
        Any element(nmAnyLong(i));
        nmSetAdd(&s, element.get());
        rooms.push_back(s._maximum);
    }
    EXPECT_EQ(rooms.front(), 10u);
    EXPECT_EQ(rooms[10], 20u);
    EXPECT_EQ(rooms.back(), 30u);
    EXPECT_EQ(*static_cast<long *>(s._buffer[20]._value), 20);
    // The copy is independent, so clearing the source leaves all 21 members in the copy.
    bhfilt_set_of_any copy = nmSetCopy(&s);
    nmSetClear(&s);
    EXPECT_EQ(s._length, 0u);
    EXPECT_EQ(copy._length, 21u);
    nmSetFree(&copy);
    // Freeing a cleared set still works and leaves its buffer null.
    nmSetFree(&s);
    EXPECT_EQ(s._buffer, nullptr);
}

} // namespace
} // namespace nmtest
