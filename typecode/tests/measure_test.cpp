// Sizes and alignments of values (host layout), alignment settled at
// creation, and structural equality.
#include "tctest.h"

#include <climits>

namespace {

// Builds struct "S" with member "a", and adds member "b" only when b is given.
TypeCode structOf(TypeCode a, TypeCode b = nullptr) {
    return b ? tcNew(tk_struct, "S", "a", a, "b", b, NULL) : tcNew(tk_struct, "S", "a", a, NULL);
}

// Each table entry must match the compiler's sizeof and alignof. Struct and void have no fixed
// size or alignment, so the table reports 0 for them.
TEST(HostTable, AgreesWithTheCDeclarations) {
    EXPECT_EQ(tcHostSize(tk_long), static_cast<short>(sizeof(long)));
    EXPECT_EQ(tcHostAlignment(tk_ulong), static_cast<short>(alignof(unsigned long)));
    EXPECT_EQ(tcHostSize(tk_any), static_cast<short>(sizeof(any)));
    EXPECT_EQ(tcHostSize(tk_sequence), static_cast<short>(sizeof(veqSequence)));
    EXPECT_EQ(tcHostSize(tk_objref), static_cast<short>(sizeof(void *)));
    EXPECT_EQ(tcHostSize(tk_float), 4);
    EXPECT_EQ(tcHostSize(tk_struct), 0);
    EXPECT_EQ(tcHostAlignment(tk_void), 0);
}

TEST(Size, BasicKindsFollowTheHostTable) {
    TcHolder foreign(tcNew(tk_foreign, "t", "c", 12));
    TcHolder en(tcNew(tk_enum, "E", "A", NULL));
    TcHolder seq(tcNew(tk_sequence, TC_char, 3));
    TcHolder unknown(tcNew(static_cast<TCKind>(77)));
    struct Case {
        TypeCode tc;
        long size;
        short alignment;
    };
    // The expected values come from this host: long is 8, any is 16 aligned to 8, and a sequence
    // is 24. A foreign type takes its size argument (12) with alignment 8. The unknown kind 77 has
    // size 8 but alignment 0.
    const Case cases[] = {
        {nullptr, 0, 0},       {TC_null, 0, 0},     {TC_void, 0, 0},         {TC_short, 2, 2},
        {TC_ushort, 2, 2},     {TC_long, 8, 8},     {TC_ulong, 8, 8},        {TC_float, 4, 4},
        {TC_double, 8, 8},     {TC_boolean, 1, 1},  {TC_char, 1, 1},         {TC_octet, 1, 1},
        {TC_any, 16, 8},       {TC_TypeCode, 8, 8}, {TC_Principal, 8, 8},    {TC_Object, 8, 8},
        {TC_string, 8, 8},     {en.get(), 8, 8},    {seq.get(), 24, 8},      {foreign.get(), 12, 8},
        {unknown.get(), 8, 0},
    };
    // With no explicit alignment anywhere, tcDefaultAlignment and tcAlignment must agree on every
    // case.
    for (const Case &c : cases) {
        EXPECT_EQ(tcSize(c.tc, nullptr), c.size) << tcKind(c.tc, nullptr);
        EXPECT_EQ(tcDefaultAlignment(c.tc), c.alignment) << tcKind(c.tc, nullptr);
        EXPECT_EQ(tcAlignment(c.tc, nullptr), c.alignment) << tcKind(c.tc, nullptr);
    }
}

TEST(Size, StructsPlaceMembersAndRoundToTheirAlignment) {
    struct Case {
        TypeCode tc;
        long size;
        short alignment;
    };
    TcHolder charLong(structOf(TC_char, TC_long));
    TcHolder longChar(structOf(TC_long, TC_char));
    TcHolder oneChar(structOf(TC_char));
    TcHolder twoChars(structOf(TC_char, TC_char));
    TcHolder shortDouble(structOf(TC_short, TC_double));
    TcHolder nested(structOf(TC_char, structOf(TC_short, TC_char)));
    TcHolder shorts(tcNew(tk_array, TC_short, 3));
    TcHolder structs(tcNew(tk_array, structOf(TC_long, TC_char), 2));
    TcHolder withArray(structOf(TC_char, tcNew(tk_array, TC_short, 3)));
    // Worked layouts: char at 0 and long at 8 give 16. long then char give 9, rounded to 16. In
    // nested, the inner {short, char} is 3, rounded to 4 with alignment 2, and is placed at 2
    // after the char, which gives 6. An array of two {long, char} structs is 2 × 16 = 32. In
    // withArray, char at 0 and short[3] at 2 give 8.
    const Case cases[] = {
        {charLong.get(), 16, 8}, {longChar.get(), 16, 8}, {oneChar.get(), 1, 1},  {twoChars.get(), 2, 1},
        {shortDouble.get(), 16, 8}, {nested.get(), 6, 2}, {shorts.get(), 6, 2},   {structs.get(), 32, 8},
        {withArray.get(), 8, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tcSize(c.tc, nullptr), c.size);
        EXPECT_EQ(tcAlignment(c.tc, nullptr), c.alignment);
    }
}

// A union's size is the discriminator placed at the members' alignment plus
// the largest member, padded to the union's alignment.
TEST(Size, UnionsArePaddedToTheirAlignment) {
    struct Case {
        TypeCode tc;
        long size;
    };
    TcHolder longCharDouble(tcNew(tk_union, "U", TC_long, 1, 1, "c", TC_char, 1, 2, "d", TC_double, 0));
    TcHolder shortLong(tcNew(tk_union, "U", TC_short, 1, 1, "l", TC_long, 0));
    TcHolder charChar(tcNew(tk_union, "U", TC_char, 1, 1, "c", TC_char, 0));
    TcHolder longChar(tcNew(tk_union, "U", TC_long, 1, 1, "c", TC_char, 0));
    TcHolder shortChar(tcNew(tk_union, "U", TC_short, 1, 1, "c", TC_char, 0));
    TcHolder enumShortChars(
        tcNew(tk_union, "U", TC_ushort, 1, 1, "c", tcNew(tk_array, TC_char, 3), 2, 0, "s", TC_short, 0));
    // shortLong: the short is placed at 8, the members' alignment, plus the long gives 16.
    // charChar: 1 + 1 = 2. shortChar: 2 + 1 = 3, padded to 2 gives 4. enumShortChars: the ushort 2
    // plus the largest member char[3] gives 5, padded to 2 gives 6.
    const Case cases[] = {
        {longCharDouble.get(), 16}, {shortLong.get(), 16}, {charChar.get(), 2},
        {longChar.get(), 16},       {shortChar.get(), 4},  {enumShortChars.get(), 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tcSize(c.tc, nullptr), c.size);
    // The discriminator counts toward the union's alignment: long raises it to 8 even though the
    // only member is a char.
    EXPECT_EQ(tcDefaultAlignment(longChar.get()), 8);
}

TEST(Size, OneMemberStructKeepsItsMemberSizeUnderExplicitAlignment) {
    TcHolder st(structOf(TC_long));
    tcSetAlignment(st.get(), nullptr, 16);
    // The explicit 16 raises the reported alignment but does not round the size: it stays at the
    // member's 8.
    EXPECT_EQ(tcSize(st.get(), nullptr), 8);
    EXPECT_EQ(tcAlignment(st.get(), nullptr), 16);
}

TEST(Size, HugeArraysSaturateInsteadOfOverflowing) {
    // (2^31 − 1)^3 × 8 bytes does not fit in a long, so tcSize returns LONG_MAX.
    TcHolder big(tcNew(tk_array, tcNew(tk_array, tcNew(tk_array, TC_double, 0x7fffffff), 0x7fffffff), 0x7fffffff));
    EXPECT_EQ(tcSize(big.get(), nullptr), LONG_MAX);
}

TEST(Alignment, CreationKeepsOnlyExplicitAlignmentsAboveTheDefault) {
    // An explicit 16 above long's default of 8 is kept on the struct, together with TCF_ALIGNED.
    TcHolder raised(structOf(TC_long, alignedBasic(tk_long, 16)));
    EXPECT_EQ(raised->align, 16);
    EXPECT_EQ(raised->flags & TCF_ALIGNED, TCF_ALIGNED);
    EXPECT_EQ(tcAlignment(raised.get(), nullptr), 16);

    // An explicit 2 below the default is dropped at creation: the alignment is 0, and the
    // effective alignment stays 8.
    TcHolder lowered(structOf(TC_long, alignedBasic(tk_long, 2)));
    EXPECT_EQ(lowered->align, 0);
    EXPECT_EQ(lowered->flags & TCF_ALIGNED, 0);
    EXPECT_EQ(tcAlignment(lowered.get(), nullptr), 8);

    TcHolder un(tcNew(tk_union, "U", TC_char, 1, 1, "a", alignedBasic(tk_short, 4), 0));
    EXPECT_EQ(un->align, 4);
    EXPECT_EQ(tcSize(un.get(), nullptr), 4 + 2 + 2); // 1 rounded to 4, plus 2, padded to 4

    // Each char element takes 16 bytes, so 4 × 16 = 64. An array keeps an element alignment above
    // the default, but a sequence does not take it.
    TcHolder array(tcNew(tk_array, alignedBasic(tk_char, 16), 4));
    EXPECT_EQ(array->align, 16);
    EXPECT_EQ(tcSize(array.get(), nullptr), 64);
    TcHolder plainArray(tcNew(tk_array, alignedBasic(tk_long, 4), 4));
    EXPECT_EQ(plainArray->align, 0);
    TcHolder sequence(tcNew(tk_sequence, alignedBasic(tk_char, 16), 4));
    EXPECT_EQ(sequence->align, 0);
}

TEST(Alignment, DoubleAndDefaultRules) {
    EXPECT_EQ(tcDefaultAlignment(TC_double), 8);
    TcHolder un(tcNew(tk_union, "U", TC_char, 1, 1, "s", TC_short, 0));
    EXPECT_EQ(tcDefaultAlignment(un.get()), 2);
    // Default rules ignore explicit alignments inside.
    TcHolder outer(structOf(alignedBasic(tk_char, 4), TC_char));
    // The default rule gives char's 1, while tcAlignment honours the member's explicit 4.
    EXPECT_EQ(tcDefaultAlignment(outer.get()), 1);
    EXPECT_EQ(tcAlignment(outer.get(), nullptr), 4);
}

TEST(Equal, NullsAndConstants) {
    TcHolder made(tcNew(tk_long));
    // NULL and TC_null compare equal either way round, and a created tk_long equals the constant
    // TC_long.
    EXPECT_TRUE(tcEqual(nullptr, nullptr, nullptr));
    EXPECT_TRUE(tcEqual(nullptr, nullptr, TC_null));
    EXPECT_TRUE(tcEqual(TC_null, nullptr, nullptr));
    EXPECT_FALSE(tcEqual(nullptr, nullptr, TC_long));
    EXPECT_FALSE(tcEqual(TC_long, nullptr, nullptr));
    EXPECT_TRUE(tcEqual(made.get(), nullptr, TC_long));
    EXPECT_FALSE(tcEqual(TC_long, nullptr, TC_ulong));
}

TEST(Equal, TellsApartEveryComparedPart) {
    struct Case {
        const char *what;
        // Each side is built by a function, so every comparison gets fresh TypeCodes owned by
        // TcHolders.
        std::function<TypeCode()> a, b;
        bool equal;
    };
    auto en = [](bool zero) {
        TypeCode tc = tcNew(tk_enum, "E", "A", "B", NULL);
        return tcSetZeroOriginEnum(tc, nullptr, zero);
    };
    auto un = [](int label, int defaultLabel) {
        return tcNew(tk_union, "U", TC_long, TCREGULAR_CASE, label, "a", TC_long, TCDEFAULT_CASE, defaultLabel, "b",
                     TC_char, 0);
    };
    // The cases show what equality ignores: the default member's label, an alignment equal to the
    // default, and whether a member is created or constant. Names are compared with case. A
    // pointer to NULL and a pointer to TC_null count as the same.
    const Case cases[] = {
        {"zero origin", [&] { return en(false); }, [&] { return en(true); }, false},
        {"same enums", [&] { return en(true); }, [&] { return en(true); }, true},
        {"one label", [&] { return un(1, 0); }, [&] { return un(2, 0); }, false},
        {"default member's label", [&] { return un(1, 0); }, [&] { return un(1, 77); }, true},
        {"label flag",
         [] { return tcNew(tk_union, "U", TC_long, 1, 0, "a", TC_long, 0); },
         [] { return tcNew(tk_union, "U", TC_long, 2, 0, "a", TC_long, 0); }, false},
        {"explicit alignment", [] { return alignedBasic(tk_long, 16); }, [] { return tcNew(tk_long); }, false},
        {"alignment equal to the default", [] { return alignedBasic(tk_long, 8); }, [] { return tcNew(tk_long); },
         true},
        {"struct name case", [] { return structOf(TC_long); },
         [] { return tcNew(tk_struct, "s", "a", TC_long, NULL); }, false},
        {"member name", [] { return structOf(TC_long); }, [] { return tcNew(tk_struct, "S", "x", TC_long, NULL); },
         false},
        {"member type", [] { return structOf(TC_long); }, [] { return structOf(TC_ulong); }, false},
        {"created and constant members", [] { return structOf(tcNew(tk_long)); }, [] { return structOf(TC_long); },
         true},
        {"sequence bound", [] { return tcNew(tk_sequence, TC_long, 1); }, [] { return tcNew(tk_sequence, TC_long, 2); },
         false},
        {"string bound", [] { return tcNew(tk_string, 1); }, [] { return tcNew(tk_string, 2); }, false},
        {"objref id", [] { return tcNew(tk_objref, "A"); }, [] { return tcNew(tk_objref, "B"); }, false},
        {"foreign context", [] { return tcNew(tk_foreign, "t", "c", 4); }, [] { return tcNew(tk_foreign, "t", "d", 4); },
         false},
        {"pointer target", [] { return tcNew(tk_pointer, TC_long); }, [] { return tcNew(tk_pointer, nullptr); }, false},
        {"pointer to NULL and to tk_null", [] { return tcNew(tk_pointer, TC_null); },
         [] { return tcNew(tk_pointer, nullptr); }, true},
    };
    for (const Case &c : cases) {
        TcHolder a(c.a()), b(c.b());
        // Every case is checked in both orders, so equality must be symmetric.
        EXPECT_EQ(tcEqual(a.get(), nullptr, b.get()) != 0, c.equal) << c.what;
        EXPECT_EQ(tcEqual(b.get(), nullptr, a.get()) != 0, c.equal) << c.what;
    }
}

} // namespace
