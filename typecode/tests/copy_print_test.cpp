// One-block copies, imposed alignments and the printed form of TypeCodes.
#include "tctest.h"
#include "tcheaps.h"

#include <vector>

namespace {

// TypeCodes of every kind, nested, to copy and compare.
std::vector<TcHolder> sampleTypeCodes() {
    std::vector<TcHolder> all;
    all.emplace_back(tcNew(tk_long));
    all.emplace_back(tcNew(tk_objref, "IDL:Some/Interface:1.0"));
    all.emplace_back(tcNew(tk_self, "Node"));
    all.emplace_back(tcNew(tk_string, 40));
    all.emplace_back(tcNew(tk_foreign, "FILE", "stdio", 216));
    all.emplace_back(tcNew(tk_pointer, tcNew(tk_self, "Node")));
    all.emplace_back(tcNew(tk_sequence, tcNew(tk_string, 0), 0));
    all.emplace_back(tcNew(tk_array, tcNew(tk_struct, "In", "x", TC_short, NULL), 3));
    TypeCode en = tcSetZeroOriginEnum(tcNew(tk_enum, "Colour", "RED", "GREEN", "BLUE", NULL), nullptr, 1);
    // The discriminator is a zero-origin enum, and the members reach TC_any, TC_Principal and
    // TC_TypeCode through a sequence and a struct.
    all.emplace_back(tcNew(tk_union, "Un", en, 1, 0, "r", TC_double, 1, 2, "b", tcNew(tk_sequence, TC_any, 4), 2, 0,
                           "other", tcNew(tk_struct, "St", "p", TC_Principal, "q", TC_TypeCode, NULL), 0));
    // Member a has a NULL TypeCode, which a copy turns into a tk_null record.
    all.emplace_back(tcNew(tk_struct, "Outer", "a", nullptr, "bb", tcNew(tk_array, TC_char, 7), NULL));
    return all;
}

TEST(Copy, BufferLengthsFollowTheHostRecords) {
    TcHolder seq(tcNew(tk_sequence, TC_long, 0));
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "bb", TC_string, NULL));
    EXPECT_EQ(tcBufferLength(TC_long), 8);
    // NULL still needs 8 bytes, the header of the tk_null record a copy puts in its place.
    EXPECT_EQ(tcBufferLength(nullptr), 8);
    EXPECT_EQ(tcBufferLength(TC_Object), 32); // round(16 + 10)
    EXPECT_EQ(tcBufferLength(TC_string), 16);
    // The 24-byte sequence record plus 8 for its element's header, held in the same block.
    EXPECT_EQ(tcBufferLength(seq.get()), 24 + 8);
    // round(32 + 2 * 16 + 2) = 72; "a": round(72 + 2) + 8 = 88; "bb": round(88 + 3) + 16 = 112
    EXPECT_EQ(tcBufferLength(st.get()), 112);
}

TEST(Copy, IsOneBlockEqualToItsSource) {
    for (const TcHolder &source : sampleTypeCodes()) {
        // The heap is set up after the samples exist, so it sees only the copy: exactly one block
        // of tcBufferLength bytes, released by one tcFree.
        CountingTypeCodeHeap heap;
        TypeCode copy = tcCopy(source.get(), nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(heap.sizes(), std::vector<size_t>{static_cast<size_t>(tcBufferLength(source.get()))});
        EXPECT_TRUE(tcEqual(copy, nullptr, source.get()));
        tcFree(copy, nullptr);
        EXPECT_EQ(heap.releases(), 1);
        EXPECT_EQ(heap.live(), 0u);
    }
}

TEST(Copy, EndsExactlyAtTheBufferEnd) {
    for (const TcHolder &source : sampleTypeCodes()) {
        long length = tcBufferLength(source.get());
        // uint64_t storage keeps the start 8-byte aligned, and the extra element leaves room past
        // the computed length.
        std::vector<uint64_t> buffer(static_cast<size_t>(length) / 8 + 1);
        char *start = reinterpret_cast<char *>(buffer.data());
        // The copy must end exactly tcBufferLength bytes after start, and a copy into a caller's
        // buffer is not marked allocated.
        EXPECT_EQ(tcCopyToBuffer(source.get(), start, FALSE), start + length);
        EXPECT_EQ(reinterpret_cast<TypeCode>(start)->flags & TCF_ALLOCATED, 0);
        EXPECT_TRUE(tcEqual(reinterpret_cast<TypeCode>(start), nullptr, source.get()));
    }
    // With no buffer the copy gives NULL.
    EXPECT_EQ(tcCopyToBuffer(TC_long, nullptr, TRUE), nullptr);
}

TEST(Copy, OnlyTheTopRecordIsMarkedAllocated) {
    TcHolder copy(tcCopy(TC_NamedValue, nullptr));
    // The copy of a constant gets TCF_ALLOCATED on its top record only; every member record lies
    // inside the same block with flags 0, so one release frees it all.
    EXPECT_EQ(copy->flags, TCF_ALLOCATED);
    auto *st = reinterpret_cast<TCStructRec *>(copy.get());
    for (long i = 0; i < st->rptCount; ++i) {
        EXPECT_EQ(st->mbrs[i].mbrTc->flags, 0);
        EXPECT_GT(reinterpret_cast<char *>(st->mbrs[i].mbrTc), reinterpret_cast<char *>(st));
        EXPECT_LT(reinterpret_cast<char *>(st->mbrs[i].mbrTc), reinterpret_cast<char *>(st) + tcBufferLength(TC_NamedValue));
    }
    EXPECT_EQ(tcCopy(nullptr, nullptr), nullptr);
}

TEST(Copy, NullInnerTypeCodesBecomeNullKindRecordsAndReservedBitsStay) {
    TcHolder st(tcNew(tk_struct, "S", "a", nullptr, NULL));
    // 0x40 is a flag bit outside TCF_ALLOCATED; the copy keeps it and adds TCF_ALLOCATED.
    st->flags |= 0x40;
    TcHolder copy(tcCopy(st.get(), nullptr));
    EXPECT_EQ(copy->flags, TCF_ALLOCATED | 0x40);
    TypeCode member = reinterpret_cast<TCStructRec *>(copy.get())->mbrs[0].mbrTc;
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->tag, tk_null);
}

TEST(SetAlignment, ConstantsAndNullAreLeftAlone) {
    // Constants and NULL are not modified, so TC__NamedValue keeps flags 0, align 0 and its
    // original member.
    tcSetAlignment(TC_NamedValue, nullptr, 16);
    tcSetAlignment(nullptr, nullptr, 16);
    EXPECT_EQ(TC__NamedValue.flags, 0);
    EXPECT_EQ(TC__NamedValue.align, 0);
    EXPECT_EQ(TC__NamedValue.mbrs[0].mbrTc, TC_string);
}

TEST(SetAlignment, ConstantMembersAreReplacedByAlignedCopies) {
    CountingTypeCodeHeap heap;
    TypeCode st = tcNew(tk_struct, "S", "a", TC_char, "b", TC_short, NULL);
    // A constant member cannot be changed, so each is swapped for a newly allocated copy marked
    // TCF_ALLOCATED and TCF_ALIGNED, while the shared TC__char stays as it was.
    tcSetAlignment(st, nullptr, 8);
    auto *rec = reinterpret_cast<TCStructRec *>(st);
    EXPECT_EQ(st->align, 8);
    for (long i = 0; i < 2; ++i) {
        TypeCode member = rec->mbrs[i].mbrTc;
        EXPECT_NE(member, i == 0 ? TC_char : TC_short);
        EXPECT_EQ(member->flags, TCF_ALLOCATED | TCF_ALIGNED);
        EXPECT_EQ(member->align, 8);
    }
    EXPECT_EQ(TC__char.flags, 0);
    // With both members counted at alignment 8, the struct's size is expected to be 16.
    EXPECT_EQ(tcSize(st, nullptr), 16);

    // Raising an explicit alignment changes the top record only.
    tcSetAlignment(st, nullptr, 16);
    EXPECT_EQ(st->align, 16);
    EXPECT_EQ(rec->mbrs[0].mbrTc->align, 8);

    // Zero clears explicit alignments down the tree.
    tcSetAlignment(st, nullptr, 0);
    // Clearing leaves only TCF_ALLOCATED on the top record and on the aligned member copies, whose
    // align returns to 0.
    EXPECT_EQ(st->flags, TCF_ALLOCATED);
    EXPECT_EQ(rec->mbrs[1].mbrTc->flags, TCF_ALLOCATED);
    EXPECT_EQ(rec->mbrs[1].mbrTc->align, 0);

    tcFree(st, nullptr);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(SetAlignment, InnerRecordsOfACopyAreCopiedAndFreedWithIt) {
    CountingTypeCodeHeap heap;
    // The copy's inner records lie inside its block, so aligning them takes separate records;
    // tcFree of the copy must release those too, taking live blocks from 4 to 0.
    TypeCode copy = tcCopy(TC_InterfaceDescription, nullptr);
    tcSetAlignment(copy, nullptr, 4);
    auto *rec = reinterpret_cast<TCStructRec *>(copy);
    EXPECT_EQ(rec->mbrs[2].mbrTc->flags, TCF_ALLOCATED | TCF_ALIGNED);
    EXPECT_EQ(heap.live(), 4u);
    tcFree(copy, nullptr);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(SetAlignment, KeepsTheOldReferenceWhenMemoryRunsOut) {
    CountingTypeCodeHeap heap;
    TypeCode st = tcNew(tk_struct, "S", "a", TC_char, "b", TC_short, NULL);
    // One allocation during alignment fails: the member already replaced keeps its aligned copy,
    // the other keeps TC_short, and nothing leaks.
    heap.failOnly(2);
    tcSetAlignment(st, nullptr, 8);
    auto *rec = reinterpret_cast<TCStructRec *>(st);
    EXPECT_EQ(rec->mbrs[0].mbrTc->flags, TCF_ALLOCATED | TCF_ALIGNED);
    EXPECT_EQ(rec->mbrs[1].mbrTc, TC_short);
    tcFree(st, nullptr);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(Print, TextsOfEveryKind) {
    TypeCode zeroEnum = tcSetZeroOriginEnum(tcNew(tk_enum, "E", "A", "B", NULL), nullptr, 1);
    struct Case {
        TypeCode tc;
        const char *text;
    };
    TcHolder str(tcNew(tk_string, 10));
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, NULL));
    TcHolder en(zeroEnum);
    TcHolder seq(tcNew(tk_sequence, TC_char, 5));
    TcHolder arr(tcNew(tk_array, tcNew(tk_string, 0), 2));
    TcHolder ptr(tcNew(tk_pointer, nullptr));
    TcHolder self(tcNew(tk_self, "Node"));
    TcHolder foreign(tcNew(tk_foreign, "t", "c", 12));
    // 77 is no named kind, so the printer reports an unknown tag instead of failing.
    TcHolder unknown(tcNew(static_cast<TCKind>(77)));
    TcHolder aligned(alignedBasic(tk_long, 16));
    const Case cases[] = {
        {TC_long, "TypeCodeNew (/*constant*/ tk_long)\n"},
        {nullptr, "NULL\n"},
        {TC_Principal, "TypeCodeNew (/*constant*/ tk_Principal)\n"},
        {TC_Object, "TypeCodeNew (/*constant*/ tk_objref, \"VEQObject\")\n"},
        {str.get(), "TypeCodeNew (tk_string, 10)\n"},
        {st.get(), "TypeCodeNew (tk_struct, \"S\", \"a\", TypeCodeNew (/*constant*/ tk_long), NULL)\n"},
        {en.get(), "TypeCodeNew (/*Zero Origin Enum*/tk_enum, \"E\", \"A\", \"B\", NULL)\n"},
        {seq.get(), "TypeCodeNew (tk_sequence, TypeCodeNew (/*constant*/ tk_char), 5)\n"},
        {arr.get(), "TypeCodeNew (tk_array, TypeCodeNew (tk_string, 0), 2)\n"},
        {ptr.get(), "TypeCodeNew (tk_pointer, NULL)\n"},
        {self.get(), "TypeCodeNew (tk_self, \"Node\")\n"},
        {foreign.get(), "TypeCodeNew (tk_foreign, \"t\", \"c\", 12)\n"},
        {unknown.get(), "TypeCodeNew (<Error - unknown tag: 77>)\n"},
        {aligned.get(), "TypeCodeNew (/* align=16 */ tk_long)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(printed(c.tc), c.text);
}

TEST(Print, UnionLabelsByDiscriminatorKind) {
    struct Case {
        TypeCode discriminator;
        int label;
        const char *text;
    };
    // Labels follow the discriminator's width: -1 is stored as 65535 under TC_ushort and as
    // 4294967295 under TC_ulong, booleans print as TRUE or FALSE and chars as quoted characters.
    const Case cases[] = {
        {TC_boolean, 1, "(long)TRUE, "}, {TC_boolean, 0, "(long)FALSE, "}, {TC_char, 'x', "(long)'x', "},
        {TC_short, -1, "-1L, "},         {TC_ushort, -1, "65535L, "},      {TC_long, -5, "-5L, "},
        {TC_ulong, -1, "4294967295L, "},
    };
    for (const Case &c : cases) {
        // The default member is created with label 3, yet the expected text prints its label as
        // 0L.
        TcHolder un(tcNew(tk_union, "U", c.discriminator, TCREGULAR_CASE, c.label, "a", TC_long, TCDEFAULT_CASE, 3, "d",
                          TC_char, 0));
        std::string discriminator = printed(c.discriminator);
        discriminator.pop_back(); // the newline of a top-level print
        std::string expected = "TypeCodeNew (tk_union, \"U\", " + discriminator + ", TCREGULAR_CASE, " + c.text +
                               "\"a\", TypeCodeNew (/*constant*/ tk_long), TCDEFAULT_CASE, 0L, \"d\", "
                               "TypeCodeNew (/*constant*/ tk_char), NULL)\n";
        EXPECT_EQ(printed(un.get()), expected);
    }
}

TEST(Print, EnumLabelsNameTheirEnumerator) {
    struct Case {
        bool zeroOrigin;
        int label;
        const char *text;
    };
    // Without zero origin enumerators count from 1, so 1 names A, 2 names B, and 0 and -1 print as
    // numbers; with zero origin 0 names A, and 2 lies past the last enumerator and prints as a
    // number.
    const Case cases[] = {{true, 0, "(long)A, "}, {false, 0, "(long)0, "}, {false, 1, "(long)A, "},
                          {false, 2, "(long)B, "}, {true, 2, "(long)2, "}, {false, -1, "(long)-1, "}};
    for (const Case &c : cases) {
        TypeCode en = tcSetZeroOriginEnum(tcNew(tk_enum, "E", "A", "B", NULL), nullptr, c.zeroOrigin);
        TcHolder un(tcNew(tk_union, "U", en, TCREGULAR_CASE, c.label, "m", TC_long, 0));
        std::string text = printed(un.get());
        EXPECT_NE(text.find(std::string("TCREGULAR_CASE, ") + c.text + "\"m\""), std::string::npos) << text;
    }
}

} // namespace
