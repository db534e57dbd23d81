// TypecodeDataManipulator: the bytes of typed-value buffers, values copied
// through them, their errors on cut or contradictory buffers, and object
// references as the core's "IOR:" texts.
#include "vequ2.xh"

#include "veqdcore.xh"
#include "veqd.h"
#include "veqtc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace std::string_literals;

struct TcHolder {
    // The holder frees the TypeCode with a throwaway Environment when it leaves scope.
    TypeCode tc;
    explicit TcHolder(TypeCode t) : tc(t) {}
    ~TcHolder() {
        Environment ev{};
        tcFree(tc, &ev);
    }
    TcHolder(const TcHolder &) = delete;
    TcHolder &operator=(const TcHolder &) = delete;
};

class Tdm : public ::testing::Test {
  protected:
    // Each test gets its own manipulator, which TearDown releases through veqFree after clearing
    // any exception still in ev.
    void SetUp() override { tdm = new TypecodeDataManipulator; }
    void TearDown() override {
        veqExceptionFree(&ev);
        tdm->veqFree();
    }

    // The buffer of value, or "" with the exception left in ev.
    std::string encode(TypeCode tc, void *value) {
        void *buffer = nullptr;
        // The returned length decides how many bytes are taken, so a failure with length 0 gives
        // the empty string the tests expect.
        unsigned long length = tdm->tc_encode(&ev, tc, value, &buffer);
        std::string bytes(static_cast<char *>(buffer), length);
        VEQFree(buffer);
        return bytes;
    }

    // Decodes bytes from a block of exactly their size, so that a read past
    // the end shows under the address sanitizer.
    void *decode(TypeCode tc, const std::string &bytes, unsigned long *consumed = nullptr) {
        // An empty input still gets a one-byte block, so a real address is passed with length 0.
        std::unique_ptr<char[]> block(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::memcpy(block.get(), bytes.data(), bytes.size());
        void *value = nullptr;
        // The length given is the size of the bytes and not of the block, so the extra byte is
        // never offered.
        unsigned long used = tdm->tc_decode(&ev, tc, block.get(), bytes.size(), &value);
        if (consumed != nullptr)
            *consumed = used;
        return value;
    }

    std::string raised() {
        // raised reports the exception id and clears ev, so each check sees only what was raised
        // since the previous check, and "" means none was.
        std::string id = ev._major != NO_EXCEPTION ? veqExceptionId(&ev) : "";
        veqExceptionFree(&ev);
        return id;
    }

    Environment ev{};
    TypecodeDataManipulator *tdm = nullptr;
};

// The same layout as a struct of a long followed by a string, as the TypeCode S describes.
struct LongString {
    long number;
    char *text;
};

// Numbers are written as decimal text followed by a space and a NUL, doubles in exponent form with
// 17 decimals, so 1.5 gives "1.50000000000000000e+00"; a char is one raw byte with no terminator,
// a string is its text and a NUL, and a null string is a NUL alone.
TEST_F(Tdm, WritesTheItemsOfEachKind) {
    long seven = 7;
    short minus = -3;
    unsigned short big = 65535;
    // A value above 32 bits must come through the text unchanged.
    unsigned long huge = 4294967296ul;
    double half = 1.5;
    float quarter = 0.25f;
    unsigned char yes = 1, octet = 200;
    char q = 'q';
    char *nullString = nullptr;
    char xy[] = "xy";
    char *text = xy;
    VEQObject *nullObject = nullptr;
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "b", TC_string, NULL));
    LongString pair{7, xy};
    struct {
        TypeCode tc;
        void *value;
        std::string bytes;
    } cases[] = {
        {TC_long, &seven, "7 \0"s},
        {TC_short, &minus, "-3 \0"s},
        {TC_ushort, &big, "65535 \0"s},
        {TC_ulong, &huge, "4294967296 \0"s},
        {TC_double, &half, "1.50000000000000000e+00 \0"s},
        {TC_float, &quarter, "2.50000000000000000e-01 \0"s},
        {TC_boolean, &yes, "1 \0"s},
        {TC_octet, &octet, "200 \0"s},
        {TC_char, &q, "q"s},
        {TC_string, &text, "xy\0"s},
        {TC_string, &nullString, "\0"s},
        {TC_Object, &nullObject, "null_objref\0"s},
        {st.tc, &pair, "2 \0" "4 \0" "7 \0" "19 \0" "xy\0"s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encode(c.tc, c.value), c.bytes) << c.bytes;
        EXPECT_EQ(raised(), "");
    }
}

TEST_F(Tdm, NullValuesEncodeToNothing) {
    long dummy = 0;
    void *buffer = &dummy;
    // The null kind gives length 0 and sets the buffer to null, even though it pointed at storage.
    EXPECT_EQ(tdm->tc_encode(&ev, TC_null, &dummy, &buffer), 0ul);
    EXPECT_EQ(buffer, nullptr);
    void *copy = &dummy;
    tdm->tc_copy(&ev, TC_null, &dummy, &copy);
    EXPECT_EQ(copy, nullptr);
    // Two null values never compare equal.
    EXPECT_FALSE(tdm->tc_equal(&ev, TC_null, &dummy, &dummy));
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, NullStringDecodesAsEmpty) {
    unsigned long consumed = 0;
    auto **cell = static_cast<char **>(decode(TC_string, "\0"s, &consumed));
    ASSERT_NE(cell, nullptr);
    // A single NUL is consumed and gives an empty string, not a null pointer.
    EXPECT_EQ(consumed, 1ul);
    EXPECT_STREQ(*cell, "");
    tdm->tc_free(&ev, TC_string, cell);
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, SequenceKeepsItsMaximum) {
    TcHolder seq(tcNew(tk_sequence, TC_long, 0));
    long elements[5] = {10, 20};
    veqSequence value{5, 2, elements};
    // The sequence's maximum of 5 is written along with its length of 2, so the decoded copy keeps
    // room for five elements.
    std::string bytes = encode(seq.tc, &value);
    EXPECT_EQ(bytes, "4 \0" "5 \0" "2 \0" "10 \0" "20 \0"s);
    auto *copy = static_cast<veqSequence *>(decode(seq.tc, bytes));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->_maximum, 5ul);
    EXPECT_EQ(copy->_length, 2ul);
    auto *got = static_cast<long *>(copy->_buffer);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], 20);
    // Writing the fifth slot shows that the room exists, since the address sanitizer would report
    // a write past a two-element block.
    got[4] = 50; // room for the maximum
    tdm->tc_free(&ev, seq.tc, copy);
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, UnionWithoutMatchingLabelTakesItsLastArm) {
    TcHolder un(tcNew(tk_union, "U", TC_long, 1, 1L, "a", TC_short, 1, 2L, "b", TC_string, 0));
    struct {
        long discriminator;
        char *text;
    } value{9, const_cast<char *>("z")};
    // The discriminator 9 matches no label, so the value is encoded and decoded as the last arm, a
    // string.
    std::string bytes = encode(un.tc, &value);
    EXPECT_EQ(bytes, "4 \0" "9 \0" "19 \0" "z\0"s);
    auto *copy = static_cast<decltype(value) *>(decode(un.tc, bytes));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->discriminator, 9);
    EXPECT_STREQ(copy->text, "z");
    tdm->tc_free(&ev, un.tc, copy);

    struct {
        long discriminator;
        short number;
    } first{1, -4};
    // A discriminator of 1 selects the short arm instead.
    EXPECT_EQ(encode(un.tc, &first), "4 \0" "1 \0" "3 \0" "-4 \0"s);
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, StructMembersLandAtHostOffsets) {
    TcHolder st(tcNew(tk_struct, "S", "c", TC_char, "n", TC_long, NULL));
    auto *value = static_cast<char *>(decode(st.tc, "2 \0" "10 \0" "c" "4 \0" "77 \0"s));
    ASSERT_NE(value, nullptr) << raised();
    EXPECT_EQ(value[0], 'c');
    long number = 0;
    // The long is read at offset 8, where host alignment places it after the single char.
    std::memcpy(&number, value + 8, sizeof number);
    EXPECT_EQ(number, 77);
    tdm->tc_free(&ev, st.tc, value);
}

TEST_F(Tdm, ValuesRoundTrip) {
    // The outer TypeCode owns the others.
    TypeCode inner = tcNew(tk_struct, "In", "c", TC_char, "d", TC_double, "s", TC_string, NULL);
    TypeCode seq = tcNew(tk_sequence, inner, 3);
    TypeCode arr = tcNew(tk_array, TC_string, 2);
    TcHolder outer(tcNew(tk_struct, "Out", "seq", seq, "arr", arr, "t", TC_TypeCode, "a", TC_any, NULL));
    struct In {
        char c;
        double d;
        char *s;
    } items[2] = {{'x', 0.1, const_cast<char *>("one")}, {'y', -2e300, nullptr}};
    struct {
        veqSequence seq;
        char *arr[2];
        TypeCode t;
        any a;
    } value{{2, 2, items}, {const_cast<char *>("p"), const_cast<char *>("")}, seq, {}};
    char anyText[] = "inside";
    char *anyCell = anyText;
    // The any's value points at a cell holding the string pointer, the same form a string has
    // everywhere else here.
    value.a = {TC_string, &anyCell};

    void *copy = nullptr;
    tdm->tc_copy(&ev, outer.tc, &value, &copy);
    ASSERT_NE(copy, nullptr) << raised();
    // The copy compares equal even though its null string comes back empty.
    EXPECT_TRUE(tdm->tc_equal(&ev, outer.tc, &value, copy));
    auto *got = static_cast<decltype(value) *>(copy);
    EXPECT_STREQ(static_cast<In *>(got->seq._buffer)[0].s, "one");
    EXPECT_STREQ(static_cast<In *>(got->seq._buffer)[1].s, ""); // NULL strings come back empty
    EXPECT_EQ(got->seq._maximum, 2ul);
    EXPECT_TRUE(tcEqual(got->t, &ev, seq));
    EXPECT_STREQ(*static_cast<char **>(got->a._value), "inside");
    tdm->tc_free(&ev, outer.tc, copy);
    EXPECT_EQ(raised(), "");

    // Into the caller's storage, whose parts are then freed alone.
    decltype(value) target{};
    // copy_contents fills storage the caller already has, so only its parts are freed afterward
    // and target itself stays on the stack.
    tdm->tc_copy_contents(&ev, outer.tc, &value, &target);
    EXPECT_TRUE(tdm->tc_equal(&ev, outer.tc, &value, &target));
    tdm->tc_free_contents(&ev, outer.tc, &target);
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, RefusesBadValues) {
    TcHolder bounded(tcNew(tk_sequence, TC_long, 1));
    long elements[2] = {1, 2};
    veqSequence tooLong{2, 2, elements};
    // A bounded sequence whose length exceeds its bound of 1 is refused with DATA_CONVERSION, a
    // null value gets BAD_PARAM, and the pointer kind gets BAD_TYPECODE.
    EXPECT_EQ(encode(bounded.tc, &tooLong), "");
    EXPECT_EQ(raised(), "::StExcep::DATA_CONVERSION");

    EXPECT_EQ(encode(TC_long, nullptr), "");
    EXPECT_EQ(raised(), "::StExcep::BAD_PARAM");

    TcHolder pointer(tcNew(tk_pointer, TC_long));
    long x = 0;
    EXPECT_EQ(encode(pointer.tc, &x), "");
    EXPECT_EQ(raised(), "::StExcep::BAD_TYPECODE");

    void *value = &x;
    // A null buffer and a zero length are both refused with BAD_PARAM; on failure the output value
    // is set to null even though it pointed at x.
    EXPECT_EQ(tdm->tc_decode(&ev, TC_long, nullptr, 3, &value), 0ul);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(raised(), "::StExcep::BAD_PARAM");
    EXPECT_EQ(tdm->tc_decode(&ev, TC_long, const_cast<char *>("7 "), 0, &value), 0ul);
    EXPECT_EQ(raised(), "::StExcep::BAD_PARAM");
}

// Buffers cut short or contradicting their TypeCode: an exception, no value,
// nothing read past the end (the buffer lies in a block of its own size).
TEST_F(Tdm, RefusesCorruptBuffers) {
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "b", TC_string, NULL));
    TcHolder seq(tcNew(tk_sequence, TC_string, 0));
    TcHolder arr(tcNew(tk_array, TC_long, 2));
    TcHolder un(tcNew(tk_union, "U", TC_long, 1, 1L, "a", TC_short, 0));
    // The bytes of TC_any's own TypeCode, so repeating them 5000 times gives anys nested one in
    // another, deeper than decoding accepts.
    std::string anyTypeCode(static_cast<size_t>(getTypeCodeBufSize(TC_any)), '\0');
    putTypeCodeInBuf(anyTypeCode.data(), TC_any);
    TcHolder nulls(tcNew(tk_sequence, TC_null, 0));
    TcHolder hugeArray(tcNew(tk_array, TC_long, 1L << 30));
    std::string hugeAny(static_cast<size_t>(getTypeCodeBufSize(hugeArray.tc)), '\0');
    putTypeCodeInBuf(hugeAny.data(), hugeArray.tc);
    // The any's TypeCode claims 1073741824 longs, while the bytes after it supply only one.
    hugeAny += "4 \0" "1073741824 \0" "1 \0"s;
    std::string nestedAnys;
    for (int i = 0; i < 5000; ++i)
        nestedAnys += anyTypeCode;
    struct {
        const char *name;
        TypeCode tc;
        std::string bytes;
        const char *exception;
    } cases[] = {
        {"long as a struct", st.tc, "7 \0"s, "::StExcep::DATA_CONVERSION"},
        {"number without NUL", TC_long, "7 "s, "::StExcep::BAD_PARAM"},
        {"number that is no number", TC_long, "x\0"s, "::StExcep::BAD_PARAM"},
        {"string without NUL", TC_string, "abc"s, "::StExcep::BAD_PARAM"},
        {"member cut off", st.tc, "2 \0" "4 \0" "7 \0" "19 \0" "xy"s, "::StExcep::BAD_PARAM"},
        {"member missing", st.tc, "2 \0" "4 \0" "7 \0"s, "::StExcep::BAD_PARAM"},
        {"member of another kind", st.tc, "2 \0" "3 \0" "7 \0" "19 \0" "xy\0"s, "::StExcep::BAD_TYPECODE"},
        {"length above maximum", seq.tc, "19 \0" "2 \0" "4294967295 \0" "a\0"s, "::StExcep::DATA_CONVERSION"},
        {"huge maximum", seq.tc, "19 \0" "4294967295 \0" "1 \0" "a\0"s, "::StExcep::DATA_CONVERSION"},
        {"elements missing", seq.tc, "19 \0" "3 \0" "3 \0" "a\0"s, "::StExcep::BAD_PARAM"},
        {"element kind", seq.tc, "4 \0" "1 \0" "1 \0" "a\0"s, "::StExcep::BAD_TYPECODE"},
        {"array count", arr.tc, "4 \0" "3 \0" "1 \0" "2 \0" "3 \0"s, "::StExcep::DATA_CONVERSION"},
        {"switch kind", un.tc, "3 \0" "1 \0" "3 \0" "5 \0"s, "::StExcep::BAD_TYPECODE"},
        {"arm kind", un.tc, "4 \0" "1 \0" "4 \0" "5 \0"s, "::StExcep::BAD_TYPECODE"},
        {"char missing", TC_char, ""s, "::StExcep::BAD_PARAM"},
        {"TypeCode cut off", TC_TypeCode, "\0\0\0"s, "::StExcep::DATA_CONVERSION"},
        {"any cut off", TC_any, "\0\0\0\4"s, "::StExcep::DATA_CONVERSION"},
        {"void", TC_void, "x"s, "::StExcep::BAD_TYPECODE"},
        {"anys nested past the limit", TC_any, nestedAnys, "::StExcep::DATA_CONVERSION"},
        {"any claiming a huge value", TC_any, hugeAny, "::StExcep::DATA_CONVERSION"},
        {"elements without storage", nulls.tc, "1 \0" "4000000000 \0" "4000000000 \0"s, "::StExcep::DATA_CONVERSION"},
    };
    for (const auto &c : cases) {
        // Each case must give no value together with its own exception; the decode helper's
        // exact-size block makes any read past the end show.
        EXPECT_EQ(decode(c.tc, c.bytes), nullptr) << c.name;
        EXPECT_EQ(raised(), c.exception) << c.name;
    }
}

// Elements without storage hold nothing: a decoding that refuses them, and
// freeing a value of their array, pass over the count the TypeCode claims
// instead of visiting each element.
TEST_F(Tdm, ElementsWithoutStorageAreNotVisited) {
    constexpr long kCount = 0x7fffffff;
    TcHolder huge(tcNew(tk_array, tcNew(tk_array, TC_string, 0), kCount)); // owns the element's TypeCode
    std::string anyValue(static_cast<size_t>(getTypeCodeBufSize(huge.tc)), '\0');
    putTypeCodeInBuf(anyValue.data(), huge.tc);
    // The array's kind and count as text: the direct case decodes these alone, and the any case
    // puts the TypeCode's bytes in front.
    std::string elements = std::to_string(static_cast<long>(tk_array)) + " \0"s + std::to_string(kCount) + " \0"s;
    for (const auto &[tc, bytes] : {std::pair{huge.tc, elements}, std::pair{TC_any, anyValue + elements}}) {
        EXPECT_EQ(decode(tc, bytes), nullptr);
        EXPECT_EQ(raised(), "::StExcep::DATA_CONVERSION");
    }
    // The value takes no bytes, so a one-byte block serves; the free must finish without an
    // exception.
    tdm->tc_free(&ev, huge.tc, VEQCalloc(1, 1));
    EXPECT_EQ(raised(), "");
}

TEST_F(Tdm, FreesContentsByKind) {
    long number = 5;
    // A long owns nothing, so freeing its contents leaves the number untouched.
    tdm->tc_free_contents(&ev, TC_long, &number);
    EXPECT_EQ(number, 5);
    // A string's cell goes with its text.
    auto **cell = static_cast<char **>(VEQMalloc(sizeof(char *)));
    *cell = static_cast<char *>(VEQMalloc(3));
    std::strcpy(*cell, "ab");
    tdm->tc_free_contents(&ev, TC_string, cell);
    EXPECT_EQ(raised(), "");
    // Freeing a null value raises BAD_PARAM.
    tdm->tc_free(&ev, TC_long, nullptr);
    EXPECT_EQ(raised(), "::StExcep::BAD_PARAM");
}

class TdmReferences : public Tdm {
  protected:
    void SetUp() override {
        Tdm::SetUp();
        // Starting the core lets objects be written as "IOR:" texts; without it encoding an object
        // is refused, as the last test shows.
        VEQD_Init(&ev);
    }
};

TEST_F(TdmReferences, LocalObjectRoundTripsThroughItsReferenceText) {
    // Any object of this process: the manipulator itself.
    VEQObject *object = tdm;
    std::string bytes = encode(TC_Object, &object);
    ASSERT_EQ(raised(), "");
    EXPECT_EQ(bytes.compare(0, 4, "IOR:"), 0) << bytes;
    EXPECT_EQ(bytes.back(), '\0');
    // Decoding the text of a local object gives back the same pointer, and the cell is freed with
    // VEQFree alone.
    auto **cell = static_cast<VEQObject **>(decode(TC_Object, bytes));
    ASSERT_NE(cell, nullptr) << raised();
    EXPECT_EQ(*cell, object);
    VEQFree(cell);
}

TEST_F(TdmReferences, ProxyRoundTripsThroughItsReferenceText) {
    const char profileBytes[] = "\1\1\0\0\5\0\0\0peer\0\0\1\0\3\0\0\0key";
    veqdTaggedProfile profile{VEQD_TAG_INTERNET_IOP,
                              {sizeof profileBytes - 1, sizeof profileBytes - 1,
                               reinterpret_cast<octet *>(const_cast<char *>(profileBytes))},
                              nullptr};
    veqdIOR ior{const_cast<char *>("IDL:Elsewhere:1.0"), {1, 1, &profile}};
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    // The IOR names a type this process does not hold and carries one internet profile, so the
    // core hands back a proxy.
    VEQObject *proxy = orb->ior_to_object(&ev, &ior);
    ASSERT_NE(proxy, nullptr) << raised();
    void *copy = nullptr;
    // Copying a proxy gives a second, distinct proxy that still compares equal to the first, and
    // its IOR keeps the type id and the exact profile bytes.
    tdm->tc_copy(&ev, TC_Object, &proxy, &copy);
    ASSERT_NE(copy, nullptr) << raised();
    VEQObject *other = *static_cast<VEQObject **>(copy);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, proxy);
    EXPECT_TRUE(tdm->tc_equal(&ev, TC_Object, &proxy, copy));
    auto *record = static_cast<veqdIOR *>(orb->object_to_ior(&ev, other));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_id, "IDL:Elsewhere:1.0");
    ASSERT_EQ(record->profiles._length, 1ul);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record->profiles._buffer[0].profile_data._buffer),
                          record->profiles._buffer[0].profile_data._length),
              std::string(profileBytes, sizeof profileBytes - 1));
    veqdFreeIOR(record);
    // Both proxies are released: the copy through tc_free and the original through its own
    // release.
    tdm->tc_free(&ev, TC_Object, copy);
    static_cast<VEQDObject *>(proxy)->release(&ev);
    EXPECT_EQ(raised(), "");
}

TEST_F(TdmReferences, TextThatIsNoReferenceDecodesAsNull) {
    // Bad hex digits, a cut-off reference, text without the prefix and the null marker all decode
    // to a null object with no exception.
    for (std::string text : {"IOR:zz\0"s, "IOR:0001\0"s, "somewhere\0"s, "null_objref\0"s}) {
        auto **cell = static_cast<VEQObject **>(decode(TC_Object, text));
        ASSERT_NE(cell, nullptr) << text;
        EXPECT_EQ(*cell, nullptr) << text;
        EXPECT_EQ(raised(), "") << text;
        VEQFree(cell);
    }
}

TEST(TdmWithoutCore, ReferencesNeedTheCore) {
    // The check holds only while no earlier test in this process has started the core.
    if (VEQD_ORBObject != nullptr)
        GTEST_SKIP() << "the core was started by an earlier test";
    Environment ev{};
    auto *tdm = new TypecodeDataManipulator;
    VEQObject *object = tdm;
    void *buffer = nullptr;
    // Without the core, encoding an object gives length 0 and BAD_PARAM; this manipulator has no
    // fixture, so it is freed here.
    EXPECT_EQ(tdm->tc_encode(&ev, TC_Object, &object, &buffer), 0ul);
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::BAD_PARAM");
    veqExceptionFree(&ev);
    tdm->veqFree();
}

} // namespace
