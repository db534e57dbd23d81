// The flat buffer: exact bytes of integers, strings and TypeCodes, round
// trips, and the Bounded readers' refusals of short or malformed buffers.
#include "tctest.h"
#include "tcheaps.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Formats n bytes as uppercase two-digit hex pairs separated by single spaces, high nibble first,
// so that expected encodings read byte by byte; for example the bytes 0x12 and 0xAB give "12 AB".
std::string hex(const char *bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i)
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sizes the vector with getTypeCodeBufSize and then expects putTypeCodeInBuf to return exactly its
// end, so every test that encodes also checks that the predicted size matches the bytes written.
std::vector<char> encode(TypeCode tc) {
    std::vector<char> out(static_cast<size_t>(getTypeCodeBufSize(tc)));
    EXPECT_EQ(putTypeCodeInBuf(out.data(), tc), out.data() + out.size());
    return out;
}

// Big-endian words and raw bytes appended to a test buffer.
struct Bytes {
    // The bytes built so far; begin() and end() pass them to the readers as a bounded range.
    std::vector<char> data;
    // Goes through putIntInBuf, so each word is big-endian on any host, as FlatInt checks.
    Bytes &word(int32_t v) {
        char b[4];
        putIntInBuf(b, v);
        data.insert(data.end(), b, b + 4);
        return *this;
    }
    // Lays a string out the way putStringInBuf does: a length word without the NUL, then the
    // characters and their NUL, so "abc" gives 00 00 00 03 61 62 63 00.
    Bytes &text(const char *s) {
        word(static_cast<int32_t>(std::strlen(s)));
        data.insert(data.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    // Writes the layout that putStringInBuf gives a NULL string: length -1, then a single NUL byte
    // (FF FF FF FF 00).
    Bytes &nullText() { return word(-1).raw({0}); }
    Bytes &raw(std::initializer_list<char> bytes) {
        data.insert(data.end(), bytes);
        return *this;
    }
    // Writes the four-word TypeCode header: tag, alignment, version, then a fourth word. The
    // defaults match the bytes of TC_long in ExactBytes (tag, 0, 1, 0); a zero-origin enum carries
    // 16 in the fourth word.
    Bytes &head(int32_t tag, int32_t align = 0, int32_t version = 1, int32_t zero = 0) {
        return word(tag).word(align).word(version).word(zero);
    }
    char *begin() { return data.data(); }
    char *end() { return data.data() + data.size(); }
};

// The encoding must be big-endian whatever the host: 0x12345678 gives 12 34 56 78. The bounded
// getter needs all four bytes, so a range that ends at buf + 3 gives nullptr.
TEST(FlatInt, BigEndianOnEveryHost) {
    char buf[4];
    EXPECT_EQ(putIntInBuf(buf, 1), buf + 4);
    EXPECT_EQ(hex(buf, 4), "00 00 00 01");
    putIntInBuf(buf, -1);
    EXPECT_EQ(hex(buf, 4), "FF FF FF FF");
    putIntInBuf(buf, 0x12345678);
    EXPECT_EQ(hex(buf, 4), "12 34 56 78");
    int32_t value = 0;
    EXPECT_EQ(getIntFromBuf(buf, &value), buf + 4);
    EXPECT_EQ(value, 0x12345678);
    EXPECT_EQ(skipIntInBuf(buf), buf + 4);
    EXPECT_EQ(getIntFromBufBounded(buf, buf + 4, &value), buf + 4);
    EXPECT_EQ(getIntFromBufBounded(buf, buf + 3, &value), nullptr);
}

// Each output is preset to a non-NULL value so the test can see the bounded reader reset it, to 0
// or NULL, when it refuses.
TEST(FlatBuffer, AnEmptyBufferHoldsNothingForTheBoundedReaders) {
    // An empty vector's data() is NULL: begin and end both NULL.
    int32_t value = 7;
    char area[8];
    char *text = area;
    char *cursor = area;
    EXPECT_EQ(getIntFromBufBounded(nullptr, nullptr, &value), nullptr);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(getStringFromBufBounded(nullptr, nullptr, &text), nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(skipStringInBufBounded(nullptr, nullptr), nullptr);
    // The copy limit cursor + 8 has room, so the refusal can only come from the empty source
    // range.
    EXPECT_EQ(copyStringFromBufBounded(nullptr, nullptr, &text, &cursor, cursor + 8), nullptr);
    EXPECT_EQ(skipTypeCodeInBufBounded(nullptr, nullptr), nullptr);
    TypeCode tc = TC_long;
    EXPECT_EQ(getTypeCodeFromBufBounded(nullptr, nullptr, &tc), nullptr);
    EXPECT_EQ(tc, nullptr);
}

TEST(FlatString, BytesAndReaders) {
    char buf[16];
    // Four bytes of length, three characters and the NUL give 4 + 3 + 1 = 8.
    EXPECT_EQ(putStringInBuf(buf, "abc"), buf + 8);
    EXPECT_EQ(hex(buf, 8), "00 00 00 03 61 62 63 00");
    EXPECT_EQ(getStringBufSize("abc"), 8);
    EXPECT_EQ(getStringLengthFromBuf(buf), 3);
    char *text = nullptr;
    EXPECT_EQ(getStringFromBuf(buf, &text), buf + 8);
    // getStringFromBuf points text into the buffer itself, just past the length word, and does not
    // copy.
    EXPECT_EQ(text, buf + 4);
    EXPECT_EQ(skipStringInBuf(buf), buf + 8);

    // A NULL string takes 5 bytes (length -1 and a NUL); its length reads back as 0 and its text
    // as NULL.
    EXPECT_EQ(putStringInBuf(buf, nullptr), buf + 5);
    EXPECT_EQ(hex(buf, 5), "FF FF FF FF 00");
    EXPECT_EQ(getStringBufSize(nullptr), 5);
    EXPECT_EQ(getStringLengthFromBuf(buf), 0);
    EXPECT_EQ(getStringFromBuf(buf, &text), buf + 5);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(skipStringInBuf(buf), buf + 5);

    // The empty string is also 5 bytes, but its length word is 0 rather than -1, which is how it
    // stays apart from NULL.
    EXPECT_EQ(putStringInBuf(buf, ""), buf + 5);
    EXPECT_EQ(hex(buf, 5), "00 00 00 00 00");
}

TEST(FlatString, CopyAdvancesTheCursor) {
    char buf[32];
    // Writes "hello" and then a NULL string back to back; end is the position after both.
    char *end = putStringInBuf(putStringInBuf(buf, "hello"), nullptr);
    char area[8];
    char *cursor = area;
    char *text = nullptr;
    // The copy lands at the cursor, and the cursor moves past the copied NUL: 5 characters + 1 =
    // area + 6. next is the position after the first encoded string.
    char *next = copyStringFromBuf(buf, &text, &cursor);
    EXPECT_EQ(text, area);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(cursor, area + 6);
    // A NULL string sets text to NULL and leaves the cursor where it was.
    EXPECT_EQ(copyStringFromBuf(next, &text, &cursor), end);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cursor, area + 6);

    cursor = area;
    // A limit of area + 6 fits "hello" and its NUL exactly. One byte less (area + 5) is refused,
    // and the cursor is not moved.
    EXPECT_EQ(copyStringFromBufBounded(buf, end, &text, &cursor, area + 6), next);
    EXPECT_STREQ(text, "hello");
    cursor = area;
    EXPECT_EQ(copyStringFromBufBounded(buf, end, &text, &cursor, area + 5), nullptr);
    EXPECT_EQ(cursor, area);
}

TEST(FlatString, BoundedReadersRefuseMalformedStrings) {
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // In each case the bytes are too short for the length word, or the length and the NUL do not
    // agree, or the length is below the -1 that marks NULL.
    Case cases[] = {
        {"length past the end", Bytes().word(5).raw({'a', 'b', 0})},
        {"missing NUL", Bytes().word(2).raw({'a', 'b'})},
        {"NUL not where the length says", Bytes().word(1).raw({'a', 'b'})},
        {"length below -1", Bytes().word(-2).raw({0, 0, 0})},
        {"NULL string without its NUL", Bytes().word(-1)},
        {"short length", Bytes().raw({0, 0})},
    };
    for (Case &c : cases) {
        // Preset to a non-NULL pointer that is never dereferenced, so the test sees the reader set
        // it back to NULL.
        char *text = reinterpret_cast<char *>(1);
        EXPECT_EQ(getStringFromBufBounded(c.bytes.begin(), c.bytes.end(), &text), nullptr) << c.what;
        EXPECT_EQ(text, nullptr) << c.what;
        EXPECT_EQ(skipStringInBufBounded(c.bytes.begin(), c.bytes.end()), nullptr) << c.what;
    }
}

TEST(FlatTypeCode, ExactBytes) {
    // A basic kind is its 16-byte header alone: tag 4, alignment 0, version 1, 0. A NULL TypeCode
    // is the single word -1.
    EXPECT_EQ(hex(encode(TC_long).data(), 16), "00 00 00 04 00 00 00 00 00 00 00 01 00 00 00 00");
    EXPECT_EQ(getTypeCodeBufSize(TC_long), 16);
    EXPECT_EQ(hex(encode(nullptr).data(), 4), "FF FF FF FF");

    // A struct is its header, then its name ("S": 00 00 00 01 53 00), a member count of 1, and
    // each member's name and TypeCode.
    TcHolder st(tcNew(tk_struct, "S", "a", TC_long, NULL));
    std::vector<char> bytes = encode(st.get());
    EXPECT_EQ(hex(bytes.data(), bytes.size()),
              "00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 00 "
              "00 00 00 01 53 00 00 00 00 01 00 00 00 01 61 00 "
              "00 00 00 04 00 00 00 00 00 00 00 01 00 00 00 00");

    // A union is its header, name, discriminator TypeCode (tag 3) and member count of 2. Each
    // regular member has a flag word 1, a label word, its name and its TypeCode. The short label
    // -1 shows as 00 00 FF FF. The default member has flag 2 and no label word at all, so its 7 is
    // not stored.
    TcHolder un(tcNew(tk_union, "U", TC_short, TCREGULAR_CASE, -1, "a", TC_long, TCDEFAULT_CASE, 7, "d", TC_char, 0));
    bytes = encode(un.get());
    EXPECT_EQ(hex(bytes.data(), bytes.size()),
              "00 00 00 11 00 00 00 00 00 00 00 01 00 00 00 00 "
              "00 00 00 01 55 00 "
              "00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 00 "
              "00 00 00 02 "
              "00 00 00 01 00 00 FF FF 00 00 00 01 61 00 "
              "00 00 00 04 00 00 00 00 00 00 00 01 00 00 00 00 "
              "00 00 00 02 00 00 00 01 64 00 "
              "00 00 00 0A 00 00 00 00 00 00 00 01 00 00 00 00");

    // The zero-origin enum differs from the basic header only in its fourth word, 0x10; only those
    // first 16 bytes are checked.
    TypeCode zero = tcSetZeroOriginEnum(tcNew(tk_enum, "E", "A", NULL), nullptr, 1);
    TcHolder en(zero);
    bytes = encode(en.get());
    EXPECT_EQ(hex(bytes.data(), 16), "00 00 00 12 00 00 00 00 00 00 00 01 00 00 00 10");

    TcHolder aligned(alignedBasic(tk_short, -2));
    // An explicit alignment of -2 is stored as it is in the alignment word.
    EXPECT_EQ(hex(encode(aligned.get()).data(), 8), "00 00 00 03 FF FF FF FE");
    // A string is its header plus one bound word, here 0, which makes 20 bytes.
    EXPECT_EQ(hex(encode(TC_string).data(), 20),
              "00 00 00 13 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00");
}

// Collects one TypeCode of each basic kind from 1 to 14 (made with no arguments) and an unknown
// kind 55. It adds each parameterised kind, including NULL pointer targets and NULL member types,
// a union over each integral discriminator and one over an enum, and a struct given alignment 16
// after creation.
std::vector<TcHolder> everyKind() {
    std::vector<TcHolder> all;
    for (int kind = 1; kind <= 14; ++kind)
        all.emplace_back(tcNew(static_cast<TCKind>(kind)));
    all.emplace_back(tcNew(static_cast<TCKind>(55)));
    all.emplace_back(tcNew(tk_objref, "IDL:A:1.0"));
    all.emplace_back(tcNew(tk_self, "Me"));
    all.emplace_back(tcNew(tk_string, 12));
    all.emplace_back(tcNew(tk_foreign, "T", "", 3));
    all.emplace_back(tcNew(tk_pointer, nullptr));
    all.emplace_back(tcNew(tk_sequence, tcNew(tk_pointer, tcNew(tk_self, "Me")), 9));
    all.emplace_back(tcNew(tk_array, alignedBasic(tk_char, 4), 3));
    all.emplace_back(tcSetZeroOriginEnum(tcNew(tk_enum, "E", "A", "B", NULL), nullptr, 1));
    all.emplace_back(tcNew(tk_enum, "E", "A", "B", "C", NULL));
    all.emplace_back(tcNew(tk_struct, "S", "a", tcNew(tk_any), "b", tcNew(tk_struct, "T", "x", nullptr, NULL), NULL));
    // Each union has a regular member labelled -1, a default member and a regular member labelled
    // 1; the final 0 ends the member list.
    for (TypeCode discriminator : {TC_boolean, TC_char, TC_short, TC_ushort, TC_long, TC_ulong})
        all.emplace_back(tcNew(tk_union, "U", tcCopy(discriminator, nullptr), 1, -1, "a", tcNew(tk_double), 2, 0, "b",
                               tcNew(tk_string, 0), 1, 1, "c", tcNew(tk_long), 0));
    TypeCode en = tcNew(tk_enum, "Col", "R", "G", NULL);
    all.emplace_back(tcNew(tk_union, "V", en, 1, 2, "g", tcNew(tk_octet), 0));
    TypeCode aligned = tcNew(tk_struct, "Al", "a", tcNew(tk_char), "b", tcNew(tk_short), NULL);
    // The alignment is set after creation, so the round trip also covers an alignment that tcNew
    // did not settle.
    tcSetAlignment(aligned, nullptr, 16);
    all.emplace_back(aligned);
    return all;
}

// For every kind, both skippers and both readers must stop exactly at the end. The readers'
// results must equal the original and be marked TCF_ALLOCATED, and they must re-encode to
// identical bytes. Once both are freed, the counting heap's live count must be back to 0.
TEST(FlatTypeCode, EveryKindRoundTrips) {
    for (const TcHolder &tc : everyKind()) {
        CountingTypeCodeHeap heap;
        std::vector<char> bytes = encode(tc.get());
        EXPECT_EQ(skipTypeCodeInBuf(bytes.data()), bytes.data() + bytes.size());
        EXPECT_EQ(skipTypeCodeInBufBounded(bytes.data(), bytes.data() + bytes.size()), bytes.data() + bytes.size());
        TypeCode plain = nullptr, bounded = nullptr;
        EXPECT_EQ(getTypeCodeFromBuf(bytes.data(), &plain), bytes.data() + bytes.size());
        EXPECT_EQ(getTypeCodeFromBufBounded(bytes.data(), bytes.data() + bytes.size(), &bounded),
                  bytes.data() + bytes.size());
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(tcEqual(plain, nullptr, tc.get())) << printed(tc.get()) << printed(plain);
        EXPECT_TRUE(tcEqual(bounded, nullptr, tc.get()));
        EXPECT_EQ(plain->flags & TCF_ALLOCATED, TCF_ALLOCATED);
        EXPECT_EQ(encode(plain), bytes);
        tcFree(plain, nullptr);
        tcFree(bounded, nullptr);
        EXPECT_EQ(heap.live(), 0u);
    }
}

TEST(FlatTypeCode, ReadBackGetsVersionOneAndKeepsZeroOriginOnEnumsOnly) {
    Bytes long7;
    // The stored version 7 and fourth word 16 are not kept on a tk_long: it reads back as version
    // 1 with only TCF_ALLOCATED set.
    long7.head(tk_long, 0, 7, 16);
    TypeCode tc = nullptr;
    getTypeCodeFromBuf(long7.begin(), &tc);
    EXPECT_EQ(tc->version, 1);
    EXPECT_EQ(tc->flags, TCF_ALLOCATED);
    tcFree(tc, nullptr);

    TcHolder shortLabel(tcNew(tk_union, "U", TC_short, 1, -1, "a", TC_long, 0));
    std::vector<char> bytes = encode(shortLabel.get());
    getTypeCodeFromBuf(bytes.data(), &tc);
    // The label stored as 00 00 FF FF comes back as the short -1.
    EXPECT_EQ(static_cast<short>(reinterpret_cast<TCUnionRec *>(tc)->mbrs[0].labelValue.s), -1);
    tcFree(tc, nullptr);

    char minusOne[4];
    putIntInBuf(minusOne, -1);
    // A lone -1 word reads as a NULL TypeCode and consumes all 4 bytes.
    EXPECT_EQ(getTypeCodeFromBuf(minusOne, &tc), minusOne + 4);
    EXPECT_EQ(tc, nullptr);
}

// Encodings that tcNewVL rejects, or that would garble its list, give NULL
// and the position after the encoding; inner TypeCodes made are released.
TEST(FlatTypeCode, RejectedEncodingsGiveNullAfterTheEncoding) {
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // A bounded sequence of long, appended after the rejected part of each case. The reader must
    // still consume it, which shows that it returns the position after the whole encoding and not
    // where the error was found.
    Bytes member;
    member.head(tk_sequence).head(tk_long).word(4);
    auto withMember = [&](Bytes b) {
        b.data.insert(b.data.end(), member.data.begin(), member.data.end());
        return b;
    };
    // Each case is well formed byte for byte but holds something that tcNew refuses: a zero count,
    // a NULL or empty name, a union flag other than 1 or 2, a string discriminator, or a rejected
    // TypeCode nested inside.
    Case cases[] = {
        {"struct without members", Bytes().head(tk_struct).text("S").word(0)},
        {"enum without enumerators", Bytes().head(tk_enum).text("E").word(0)},
        {"empty member name", withMember(Bytes().head(tk_struct).text("S").word(2).text("a").head(tk_long).text(""))},
        {"NULL member name", withMember(Bytes().head(tk_struct).text("S").word(2).text("a").head(tk_long).nullText())},
        {"NULL struct name", withMember(Bytes().head(tk_struct).nullText().word(1).text("a"))},
        {"union label flag 3", withMember(Bytes().head(tk_union).text("U").head(tk_long).word(2).word(1).word(5).text("a")
                                              .head(tk_long).word(3).text("b"))},
        {"union over a string",
         withMember(Bytes().head(tk_union).text("U").head(tk_string).word(0).word(1).word(1).word(9).text("a"))},
        {"NULL enumerator", Bytes().head(tk_enum).text("E").word(2).text("A").nullText()},
        {"NULL objref id", Bytes().head(tk_objref).nullText()},
        {"NULL foreign context", Bytes().head(tk_foreign).text("t").nullText().word(4)},
        {"rejected element", Bytes().head(tk_sequence).head(tk_struct).text("S").word(0).word(3)},
        {"rejected inner member", withMember(Bytes().head(tk_struct).text("S").word(2).text("a")
                                                 .head(tk_enum).text("E").word(0).text("b"))},
    };
    for (Case &c : cases) {
        CountingTypeCodeHeap heap;
        // Preset to a non-NULL pointer that is never used, so the NULL result is visibly written.
        TypeCode tc = reinterpret_cast<TypeCode>(1);
        EXPECT_EQ(getTypeCodeFromBuf(c.bytes.begin(), &tc), c.bytes.end()) << c.what;
        EXPECT_EQ(tc, nullptr) << c.what;
        EXPECT_EQ(getTypeCodeFromBufBounded(c.bytes.begin(), c.bytes.end(), &tc), c.bytes.end()) << c.what;
        EXPECT_EQ(tc, nullptr) << c.what;
        // Skipping does not reject; it must still reach the same end position as the readers.
        EXPECT_EQ(skipTypeCodeInBufBounded(c.bytes.begin(), c.bytes.end()), c.bytes.end()) << c.what;
        EXPECT_EQ(heap.live(), 0u) << c.what;
    }
}

// Every proper prefix, from 0 bytes up to one byte short, must be refused: nullptr, a NULL result,
// and no allocations left live. The 0-byte prefix is an empty vector, whose data() may be NULL.
TEST(FlatTypeCode, BoundedReaderRefusesEveryTruncation) {
    for (const TcHolder &tc : everyKind()) {
        std::vector<char> bytes = encode(tc.get());
        CountingTypeCodeHeap heap;
        for (size_t n = 0; n < bytes.size(); ++n) {
            std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            TypeCode read = reinterpret_cast<TypeCode>(1);
            EXPECT_EQ(getTypeCodeFromBufBounded(cut.data(), cut.data() + n, &read), nullptr) << n;
            EXPECT_EQ(read, nullptr);
            EXPECT_EQ(skipTypeCodeInBufBounded(cut.data(), cut.data() + n), nullptr) << n;
        }
        EXPECT_EQ(heap.live(), 0u);
    }
}

TEST(FlatTypeCode, BoundedReaderRefusesImpossibleCountsAndDeepNesting) {
    Bytes tooMany;
    // A count of 1000 with a single enumerator behind it cannot be met by the bytes that remain,
    // and a negative count is refused the same way.
    tooMany.head(tk_enum).text("E").word(1000).text("A");
    TypeCode tc = nullptr;
    EXPECT_EQ(getTypeCodeFromBufBounded(tooMany.begin(), tooMany.end(), &tc), nullptr);
    Bytes negative;
    negative.head(tk_struct).text("S").word(-3);
    EXPECT_EQ(getTypeCodeFromBufBounded(negative.begin(), negative.end(), &tc), nullptr);

    // Builds that many pointer headers wrapped around a final long, each pointer's target being
    // the next header.
    auto nested = [](int pointers) {
        Bytes b;
        for (int i = 0; i < pointers; ++i)
            b.head(tk_pointer);
        b.head(tk_long);
        return b;
    };
    CountingTypeCodeHeap heap;
    // 63 pointer levels are the deepest the bounded reader accepts, and 64 are refused by both the
    // bounded reader and the bounded skipper.
    Bytes deepest = nested(63);
    EXPECT_EQ(getTypeCodeFromBufBounded(deepest.begin(), deepest.end(), &tc), deepest.end());
    EXPECT_NE(tc, nullptr);
    tcFree(tc, nullptr);
    Bytes tooDeep = nested(64);
    EXPECT_EQ(getTypeCodeFromBufBounded(tooDeep.begin(), tooDeep.end(), &tc), nullptr);
    EXPECT_EQ(skipTypeCodeInBufBounded(tooDeep.begin(), tooDeep.end()), nullptr);
    // The plain reader trusts its caller.
    EXPECT_EQ(getTypeCodeFromBuf(tooDeep.begin(), &tc), tooDeep.end());
    tcFree(tc, nullptr);
    EXPECT_EQ(heap.live(), 0u);
}

TEST(FlatTypeCode, ReadAlignmentClearsExplicitAlignmentsInside) {
    TypeCode inner = alignedBasic(tk_char, 4);
    TcHolder st(tcNew(tk_struct, "S", "a", inner, NULL));
    // The struct takes alignment 4 from its member, which is above char's default.
    ASSERT_EQ(st->align, 4);
    // The same struct stored with align 0: reading clears the member's too.
    std::vector<char> bytes = encode(st.get());
    // Bytes 4 to 7 are the outer header's alignment word. The member's own header still says 4,
    // yet reading clears TCF_ALIGNED on both.
    putIntInBuf(bytes.data() + 4, 0);
    TypeCode read = nullptr;
    getTypeCodeFromBuf(bytes.data(), &read);
    EXPECT_EQ(read->flags & TCF_ALIGNED, 0);
    EXPECT_EQ(reinterpret_cast<TCStructRec *>(read)->mbrs[0].mbrTc->flags & TCF_ALIGNED, 0);
    tcFree(read, nullptr);
}

} // namespace
