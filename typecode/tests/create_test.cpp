// Creation, one-block layout, inspection and release of TypeCodes, and the
// predefined constants.
#include "tctest.h"
#include "tcheaps.h"

#include <cstring>

namespace {

TEST(Create, BasicAndUnknownKindsAreEightByteHeaders) {
    CountingTypeCodeHeap heap;
    // Kinds 0 to 14 and the unnamed values 999 and -7 all take the header alone: one 8-byte block
    // with version 1, align 0 and only TCF_ALLOCATED set.
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 999, -7}) {
        heap.failNone();
        TypeCode tc = tcNew(static_cast<TCKind>(kind));
        ASSERT_NE(tc, nullptr) << kind;
        EXPECT_EQ(heap.sizes(), std::vector<size_t>{8}) << kind;
        EXPECT_EQ(tc->tag, kind);
        EXPECT_EQ(tc->align, 0);
        EXPECT_EQ(tc->version, 1);
        EXPECT_EQ(tc->flags, TCF_ALLOCATED);
        tcFree(tc, nullptr);
        EXPECT_EQ(heap.releases(), 1);
    }
    EXPECT_EQ(heap.live(), 0u);
}

// Each created record is one block: record, member array, then its strings.
TEST(Create, OneBlockLayoutOfEveryParameterisedKind) {
    CountingTypeCodeHeap heap;
    struct Case {
        const char *what;
        std::function<TypeCode()> make;
        size_t blockSize;
    };
    // Sizes add each string with its terminator after the record and member array: objref 16 plus
    // 12 for its 11-character id, foreign 32 plus 3 and 4 for "ty" and "ctx", struct 32 plus two
    // 16-byte members plus 2, 2 and 3 for "S", "a" and "bb", union 40 plus two 32-byte members
    // plus "U", "a" and "dd", enum 32 plus three 8-byte pointers plus its four names.
    const Case cases[] = {
        {"objref", [] { return tcNew(tk_objref, "IDL:a/b:1.0"); }, 16 + 12},
        {"self", [] { return tcNew(tk_self, "S"); }, 16 + 2},
        {"string", [] { return tcNew(tk_string, 10); }, 16},
        {"sequence", [] { return tcNew(tk_sequence, TC_long, 5); }, 24},
        {"array", [] { return tcNew(tk_array, TC_long, 3); }, 24},
        {"pointer", [] { return tcNew(tk_pointer, TC_long); }, 16},
        {"foreign", [] { return tcNew(tk_foreign, "ty", "ctx", 12); }, 32 + 3 + 4},
        {"struct", [] { return tcNew(tk_struct, "S", "a", TC_long, "bb", TC_short, NULL); }, 32 + 2 * 16 + 2 + 2 + 3},
        {"union",
         [] { return tcNew(tk_union, "U", TC_long, 1, 1, "a", TC_long, 2, 0, "dd", TC_char, 0); },
         40 + 2 * 32 + 2 + 2 + 3},
        {"enum", [] { return tcNew(tk_enum, "E", "A", "BB", "C", NULL); }, 32 + 3 * 8 + 2 + 2 + 3 + 2},
    };
    for (const Case &c : cases) {
        heap.failNone();
        TcHolder tc(c.make());
        ASSERT_NE(tc, nullptr) << c.what;
        EXPECT_EQ(heap.sizes(), std::vector<size_t>{c.blockSize}) << c.what;
        EXPECT_EQ(tc->flags, TCF_ALLOCATED) << c.what;
        EXPECT_EQ(tc->version, 1) << c.what;
    }
    EXPECT_EQ(heap.live(), 0u);
}

TEST(Create, FieldsSitInsideTheBlock) {
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "bb", TC_short, NULL));
    auto *s = reinterpret_cast<TCStructRec *>(st.get());
    auto *base = reinterpret_cast<char *>(s);
    EXPECT_EQ(s->rptCount, 2);
    // mbrs follows the 32-byte record, the struct name follows the two 16-byte members at 64, and
    // the first member name comes at 66, after the 2 bytes of "S".
    EXPECT_EQ(reinterpret_cast<char *>(s->mbrs), base + 32);
    EXPECT_EQ(s->structName, base + 64);
    EXPECT_STREQ(s->structName, "S");
    EXPECT_EQ(s->mbrs[0].mbrName, base + 66);
    EXPECT_STREQ(s->mbrs[1].mbrName, "bb");
    EXPECT_EQ(s->mbrs[1].mbrTc, TC_short);

    TcHolder en(tcNew(tk_enum, "E", "A", "BB", NULL));
    auto *e = reinterpret_cast<TCEnumRec *>(en.get());
    base = reinterpret_cast<char *>(e);
    // With two enumerators the pointer array spans 32 to 48, and the enum name follows it.
    EXPECT_EQ(reinterpret_cast<char *>(e->enumId), base + 32);
    EXPECT_EQ(e->enumName, base + 48);
    EXPECT_STREQ(e->enumId[1], "BB");

    TcHolder fo(tcNew(tk_foreign, "ty", "ctx", 12));
    auto *f = reinterpret_cast<TCForeignRec *>(fo.get());
    // The foreign type name starts right after the 32-byte record.
    EXPECT_EQ(f->typeName, reinterpret_cast<char *>(f) + 32);
    EXPECT_STREQ(f->context, "ctx");
    EXPECT_EQ(f->length, 12);

    // A sequence may hold a NULL element TypeCode; the bound is kept as given.
    TcHolder sq(tcNew(tk_sequence, nullptr, 7));
    EXPECT_EQ(reinterpret_cast<TCSequenceRec *>(sq.get())->tc, nullptr);
    EXPECT_EQ(reinterpret_cast<TCSequenceRec *>(sq.get())->maxBound, 7);
}

TEST(Create, StringsAreCopied) {
    char name[] = "Name";
    char member[] = "m";
    TcHolder tc(tcNew(tk_struct, name, member, TC_long, NULL));
    // Changing the caller's strings after creation leaves the record's own copies unchanged.
    name[0] = member[0] = 'X';
    EXPECT_STREQ(reinterpret_cast<TCStructRec *>(tc.get())->structName, "Name");
    EXPECT_STREQ(reinterpret_cast<TCStructRec *>(tc.get())->mbrs[0].mbrName, "m");
}

TEST(Create, InvalidCreationsGiveNullAndAllocateNothing) {
    CountingTypeCodeHeap heap;
    struct Case {
        const char *what;
        std::function<TypeCode()> make;
    };
    // Unions need a discriminator other than a string, a double or NULL, and structs, unions and
    // enums need at least one member and no empty names.
    const Case cases[] = {
        {"struct without members", [] { return tcNew(tk_struct, "S", NULL); }},
        {"struct with an empty member name", [] { return tcNew(tk_struct, "S", "a", TC_long, "", TC_long, NULL); }},
        {"union over a string", [] { return tcNew(tk_union, "U", TC_string, 1, 1, "a", TC_long, 0); }},
        {"union over a double", [] { return tcNew(tk_union, "U", TC_double, 1, 1, "a", TC_long, 0); }},
        {"union over NULL", [] { return tcNew(tk_union, "U", nullptr, 1, 1, "a", TC_long, 0); }},
        {"union without members", [] { return tcNew(tk_union, "U", TC_long, 0); }},
        {"union with an empty member name", [] { return tcNew(tk_union, "U", TC_long, 1, 1, "", TC_long, 0); }},
        {"enum without enumerators", [] { return tcNew(tk_enum, "E", NULL); }},
        {"enum with an empty enumerator", [] { return tcNew(tk_enum, "E", "A", "", NULL); }},
    };
    for (const Case &c : cases) {
        heap.failNone();
        EXPECT_EQ(c.make(), nullptr) << c.what;
        // Each bad creation is rejected before any allocation, so the heap sees no call at all.
        EXPECT_EQ(heap.calls(), 0) << c.what;
    }
}

TEST(Create, UnionLabelsAreStoredInTheDiscriminatorsWidth) {
    struct Case {
        TypeCode discriminator;
        int label;
        unsigned char bytes[8];
    };
    // storeLabel clears the slot and writes only the discriminator's width: 0x141 under TC_char
    // keeps its low byte, 0x12345 under TC_ushort its low 16 bits, -1 under TC_long fills eight
    // bytes by sign extension, and -1 under TC_ulong only four.
    const Case cases[] = {
        {TC_char, 0x141, {0x41, 0, 0, 0, 0, 0, 0, 0}},
        {TC_boolean, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {TC_short, -1, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
        {TC_ushort, 0x12345, {0x45, 0x23, 0, 0, 0, 0, 0, 0}},
        {TC_long, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {TC_ulong, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        TcHolder tc(tcNew(tk_union, "U", c.discriminator, TCREGULAR_CASE, c.label, "a", TC_long, 0));
        ASSERT_NE(tc, nullptr);
        auto *u = reinterpret_cast<TCUnionRec *>(tc.get());
        EXPECT_EQ(std::memcmp(&u->mbrs[0].labelValue, c.bytes, 8), 0) << c.discriminator->tag;
    }
}

TEST(Create, DefaultMemberKeepsItsLabelButReportsAnOctetZero) {
    TcHolder tc(tcNew(tk_union, "U", TC_long, TCREGULAR_CASE, 5, "a", TC_long, TCDEFAULT_CASE, 9, "b", TC_char, 0));
    auto *u = reinterpret_cast<TCUnionRec *>(tc.get());
    EXPECT_EQ(u->mbrs[1].labelFlag, TCDEFAULT_CASE);
    // The default member keeps its creation label 9 in the slot.
    EXPECT_EQ(u->mbrs[1].labelValue.l, 9u);

    Environment ev{};
    // Parameters run name, discriminator, then label, name and TypeCode per member, so index 5 is
    // the second member's label and index 2 the first's; a default label is reported as octet 0.
    any label = tcParameter(tc.get(), &ev, 5);
    EXPECT_EQ(label._type, TC_octet);
    EXPECT_EQ(*static_cast<octet *>(label._value), 0);
    any regular = tcParameter(tc.get(), &ev, 2);
    EXPECT_EQ(regular._type, TC_long);
    EXPECT_EQ(*static_cast<long *>(regular._value), 5);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
}

TEST(Inspect, KindAndParameterCounts) {
    EXPECT_EQ(tcKind(nullptr, nullptr), tk_null);
    EXPECT_EQ(tcParmCount(nullptr, nullptr), 0);
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "b", TC_long, NULL));
    TcHolder un(tcNew(tk_union, "U", TC_long, 1, 1, "a", TC_long, 0));
    TcHolder en(tcNew(tk_enum, "E", "A", "B", "C", NULL));
    TcHolder fo(tcNew(tk_foreign, "t", "c", 4));
    TcHolder sq(tcNew(tk_sequence, TC_long, 0));
    EXPECT_EQ(tcKind(st.get(), nullptr), tk_struct);
    // Counts are one for the name plus two per struct member or three per union member; an enum
    // adds one per enumerator, foreign has 3, sequence 2, string and objref 1, a basic kind 0.
    EXPECT_EQ(tcParmCount(st.get(), nullptr), 5);
    EXPECT_EQ(tcParmCount(un.get(), nullptr), 5);
    EXPECT_EQ(tcParmCount(en.get(), nullptr), 4);
    EXPECT_EQ(tcParmCount(fo.get(), nullptr), 3);
    EXPECT_EQ(tcParmCount(sq.get(), nullptr), 2);
    EXPECT_EQ(tcParmCount(TC_string, nullptr), 1);
    EXPECT_EQ(tcParmCount(TC_Object, nullptr), 1);
    EXPECT_EQ(tcParmCount(TC_Principal, nullptr), 0);
}

TEST(Inspect, ParametersPointIntoTheRecord) {
    Environment ev{};
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "b", TC_char, NULL));
    auto *s = reinterpret_cast<TCStructRec *>(st.get());
    any name = tcParameter(st.get(), &ev, 0);
    EXPECT_EQ(name._type, TC_string);
    // Parameters point at the record's own fields, not at copies.
    EXPECT_EQ(name._value, &s->structName);
    any member = tcParameter(st.get(), &ev, 3);
    EXPECT_EQ(member._value, &s->mbrs[1].mbrName);
    any memberType = tcParameter(st.get(), &ev, 4);
    EXPECT_EQ(memberType._type, TC_TypeCode);
    EXPECT_EQ(*static_cast<TypeCode *>(memberType._value), TC_char);

    TcHolder en(tcNew(tk_enum, "E", "A", "B", "C", NULL));
    EXPECT_STREQ(*static_cast<char **>(tcParameter(en.get(), &ev, 3)._value), "C");
    TcHolder fo(tcNew(tk_foreign, "t", "c", 4));
    EXPECT_EQ(tcParameter(fo.get(), &ev, 2)._type, TC_long);
    EXPECT_EQ(*static_cast<long *>(tcParameter(fo.get(), &ev, 2)._value), 4);
    // TC_string's one parameter is its bound, 0.
    EXPECT_EQ(*static_cast<long *>(tcParameter(TC_string, &ev, 0)._value), 0);
    EXPECT_EQ(ev._major, NO_EXCEPTION);

    TcHolder un(tcNew(tk_union, "U", TC_ushort, 1, 7, "a", TC_long, 0));
    EXPECT_EQ(tcParameter(un.get(), &ev, 1)._type, TC_TypeCode);
    // A union label comes back typed as its discriminator, here TC_ushort with value 7.
    EXPECT_EQ(tcParameter(un.get(), &ev, 2)._type, TC_ushort);
    EXPECT_EQ(*static_cast<unsigned short *>(tcParameter(un.get(), &ev, 2)._value), 7);
}

TEST(Inspect, IndexOutOfRangeRaisesBounds) {
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, "b", TC_long, NULL));
    TcHolder en(tcNew(tk_enum, "E", "A", "B", "C", NULL));
    TcHolder un(tcNew(tk_union, "U", TC_long, 1, 1, "a", TC_long, 0));
    struct Case {
        TypeCode tc;
        long index;
    };
    // Each index lies just outside the parameters: struct and union have 5, enum 4, TC_string 1,
    // and TC_long and NULL none.
    const Case cases[] = {{st.get(), 5}, {st.get(), -1}, {en.get(), 4}, {un.get(), 5},
                          {TC_long, 0},  {nullptr, 0},   {TC_string, 1}};
    for (const Case &c : cases) {
        Environment ev{};
        any result = tcParameter(c.tc, &ev, c.index);
        // An out-of-range index gives an empty any typed TC_null and raises the user exception
        // Bounds.
        EXPECT_EQ(result._type, TC_null);
        EXPECT_EQ(result._value, nullptr);
        EXPECT_EQ(ev._major, USER_EXCEPTION);
        EXPECT_STREQ(ev.exception._exception_name, "Bounds");
    }
}

TEST(Release, FreesCreatedMembersButNotConstants) {
    CountingTypeCodeHeap heap;
    TypeCode inner = tcNew(tk_sequence, tcNew(tk_long), 0);
    TypeCode st = tcNew(tk_struct, "S", "a", inner, "b", TC_long, "c", tcNew(tk_pointer, TC_char), NULL);
    TypeCode un = tcNew(tk_union, "U", tcNew(tk_short), 1, 1, "s", st, 0);
    // Six blocks: the inner long, the sequence, the pointer, the struct, the short and the union;
    // TC_long and TC_char are constants and allocate nothing.
    EXPECT_EQ(heap.live(), 6u);
    tcFree(un, nullptr);
    EXPECT_EQ(heap.releases(), 6);
    EXPECT_EQ(heap.live(), 0u);
    // Constants and NULL are ignored by tcFree, so the release count stays at 6.
    tcFree(TC_long, nullptr);
    tcFree(TC_FullInterfaceDescription, nullptr);
    tcFree(nullptr, nullptr);
    EXPECT_EQ(heap.releases(), 6);
}

TEST(ZeroOrigin, FlagIsSetClearedAndReported) {
    TcHolder en(tcNew(tk_enum, "E", "A", NULL));
    EXPECT_EQ(tcGetZeroOriginEnum(en.get(), nullptr), 0);
    EXPECT_EQ(tcSetZeroOriginEnum(en.get(), nullptr, 1), en.get());
    // The getter returns the flag bit itself rather than 1.
    EXPECT_EQ(tcGetZeroOriginEnum(en.get(), nullptr), TCF_ZERO_ORIGIN);
    EXPECT_EQ(en->flags, TCF_ALLOCATED | TCF_ZERO_ORIGIN);
    tcSetZeroOriginEnum(en.get(), nullptr, 0);
    EXPECT_EQ(en->flags, TCF_ALLOCATED);
    // The setter passes NULL through, and the getter reads it as 0.
    EXPECT_EQ(tcSetZeroOriginEnum(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(tcGetZeroOriginEnum(nullptr, nullptr), 0);
}

TEST(Constants, HeadersAndContent) {
    const TypeCode basics[] = {TC_null,  TC_void,   TC_short,   TC_long,  TC_ushort, TC_ulong,   TC_float,
                               TC_double, TC_boolean, TC_char, TC_octet, TC_any,    TC_TypeCode, TC_Principal};
    // The fourteen basic constants carry tags 1 to 14 in the listed order, with flags 0, version 1
    // and align 0.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(basics[i]->tag, i + 1);
        EXPECT_EQ(basics[i]->flags, 0);
        EXPECT_EQ(basics[i]->version, 1);
        EXPECT_EQ(basics[i]->align, 0);
    }
    EXPECT_STREQ(TC__Object.interfaceId, "VEQObject");
    EXPECT_EQ(TC__string.maxBound, 0);
    EXPECT_STREQ(TC__ConstDescription.structName, "ConstantDescription");
    EXPECT_STREQ(TC__NamedValue.mbrs[3].mbrName, "arg_modes");
    EXPECT_EQ(TC__NamedValue.mbrs[1].mbrTc, TC_any);

    // Member 4 of ParameterDescription is the ParameterMode enum with three enumerators.
    auto *mode = reinterpret_cast<TCEnumRec *>(TC__ParameterDescription.mbrs[4].mbrTc);
    EXPECT_STREQ(mode->enumName, "ParameterMode");
    EXPECT_EQ(mode->rptCount, 3);
    EXPECT_STREQ(mode->enumId[2], "INOUT");

    // Nested descriptions are records of their own with equal content.
    auto *operations = reinterpret_cast<TCSequenceRec *>(TC__FullInterfaceDescription.mbrs[3].mbrTc);
    EXPECT_EQ(operations->tag, tk_sequence);
    // The nested description is a record of its own, not the TC_OperationDescription constant, yet
    // tcEqual finds the two equal.
    EXPECT_NE(operations->tc, TC_OperationDescription);
    EXPECT_TRUE(tcEqual(operations->tc, nullptr, TC_OperationDescription));
    EXPECT_EQ(TC__OperationDescription.rptCount, 8);
    EXPECT_STREQ(TC__OperationDescription.mbrs[7].mbrName, "exceptions");
}

} // namespace
