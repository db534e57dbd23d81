// Double-byte helpers under the code pages that have lead bytes and under one
// that has none; the code page comes from VEQCODEPAGE.
#include "vequdbcs.h"
#include "dbcscodepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the code page variable, or removes it when page is nullptr, and only then asks the helpers
// to read it again, so the reload sees the value just written.
void useCodePage(const char *page) {
    if (page == nullptr)
        unsetenv(VEQU_CODEPAGE_VARIABLE);
    else
        setenv(VEQU_CODEPAGE_VARIABLE, page, 1);
    vequdbcsReloadCodePage();
}

class Dbcs : public testing::Test {
protected:
    // Each test ends with the variable removed and the helpers reloaded, so no code page carries
    // over into the next test.
    void TearDown() override { useCodePage(nullptr); }
};

TEST_F(Dbcs, LeadBytesFollowTheCodePageTable) {
    // Each case is a code page name, a value and the expected answer. Under 932, 0x81–0x9F and
    // 0xE0–0xFC are lead bytes, while 0xA0, 0x7F, 0xFD and 0 are not. Page 437, an unset variable
    // and the name "junk" give no lead bytes. A value wider than one byte, such as 0x8140, counts
    // as double-byte under every page, 437 included.
    struct Case {
        const char *page;
        unsigned int value;
        int lead;
    } cases[] = {
        {"932", 0x81, 1}, {"932", 0xFC, 1}, {"932", 0x9F, 1}, {"932", 0xE0, 1},
        {"932", 0xA0, 0}, {"932", 0x7F, 0}, {"932", 0xFD, 0}, {"932", 0, 0},
        {"934", 0xBF, 1}, {"934", 0xC0, 0}, {"936", 0xFC, 1}, {"938", 0x81, 1},
        {"437", 0x81, 0}, {"437", 0xFC, 0}, {nullptr, 0x81, 0}, {"junk", 0x81, 0},
        {"437", 0x8140, 1}, {"932", 0x8140, 1},
    };
    // The failure message names the page, or "unset" for nullptr, so a failing row can be found in
    // the table.
    for (const Case &c : cases) {
        useCodePage(c.page);
        EXPECT_EQ(vequisDbcs(c.value), c.lead) << (c.page ? c.page : "unset") << " " << c.value;
    }
}

TEST_F(Dbcs, CursorsStepOverWholeCharacters) {
    useCodePage("932");
    // The bytes are 'a' at 0, the pair 0x81 0x40 at 1–2, and 'z' at 3. Scan returns 'a' and moves
    // one byte. It then returns the pair as 0x8140, lead byte high, and moves two bytes to text +
    // 3.
    char text[] = "a\x81\x40z";
    char *cursor = text;
    EXPECT_EQ(vequdbcsScan(&cursor), 'a');
    EXPECT_EQ(vequdbcsScan(&cursor), 0x8140u);
    EXPECT_EQ(cursor, text + 3);

    // From the lead byte, both steppers move the cursor over the whole pair to text + 3. Preincr
    // returns the new position and Postincr returns the old one, text + 1.
    cursor = text + 1;
    EXPECT_EQ(vequdbcsPreincr(&cursor), text + 3);
    EXPECT_EQ(cursor, text + 3);
    cursor = text + 1;
    EXPECT_EQ(vequdbcsPostincr(&cursor), text + 1);
    EXPECT_EQ(cursor, text + 3);

    EXPECT_EQ(vequdbcsLastChar("ab\x81\x40"), 0x8140u);
    // An empty string has no last character and gives 0.
    EXPECT_EQ(vequdbcsLastChar(""), 0u);
}

TEST_F(Dbcs, LeadByteBeforeTheTerminatorIsASingleByte) {
    useCodePage("932");
    // The lead byte 0x81 has only the terminator after it, so it is read as one byte. Scan
    // advances one byte to text + 2, LastChar gives 0x81, the terminator is found at text + 2, and
    // uppercasing leaves 0x81 as it is.
    char text[] = "a\x81";
    char *cursor = text + 1;
    EXPECT_EQ(vequdbcsScan(&cursor), 0x81u);
    EXPECT_EQ(cursor, text + 2);
    EXPECT_EQ(vequdbcsLastChar(text), 0x81u);
    EXPECT_EQ(vequdbcsStrchr(text, 0), text + 2);
    // Room for "A", 0x81 and the terminator, with one byte to spare.
    char upper[4];
    EXPECT_STREQ(vequdbcsuppercase(text, upper), "A\x81");
}

TEST_F(Dbcs, SearchesNeverMatchTrailBytes) {
    useCodePage("932");
    // Offsets: 'x' 0, the pair 0x81 0x5C at 1–2, 'y' 3, '\\' 4, 'z' 5, terminator 6. Under 932 the
    // 0x5C at offset 2 is a trail byte, so both searches for a backslash find offset 4. The whole
    // pair 0x815C is found at 1, and a search for 0 finds the terminator.
    const char text[] = "x\x81\x5cy\\z";  // 0x5C is both a trail byte and a backslash
    EXPECT_EQ(vequdbcsStrrchr(text, '\\'), text + 4);
    EXPECT_EQ(vequdbcsStrchr(text, '\\'), text + 4);
    EXPECT_EQ(vequdbcsStrchr(text, 0x815C), text + 1);
    EXPECT_EQ(vequdbcsStrchr(text, 0), text + 6);
    EXPECT_EQ(vequdbcsStrrchr(text, 0), text + 6);
    EXPECT_EQ(vequdbcsStrchr(text, 'q'), nullptr);
    EXPECT_EQ(vequdbcsStrchr(nullptr, 'x'), nullptr);
    EXPECT_EQ(vequdbcsStrrchr(nullptr, 'x'), nullptr);

    // "\\y" does occur at offset 2, but that offset is inside the pair, so no match is reported.
    // An empty needle matches at the start.
    EXPECT_EQ(vequdbcsStrstr(text, "\\z"), text + 4);
    EXPECT_EQ(vequdbcsStrstr(text, "\\y"), nullptr);  // would start inside a character
    EXPECT_EQ(vequdbcsStrstr(text, ""), text);
    EXPECT_EQ(vequdbcsStrstr(text, "zz"), nullptr);
    EXPECT_EQ(vequdbcsStrstr(nullptr, "a"), nullptr);
    EXPECT_EQ(vequdbcsStrstr(text, nullptr), nullptr);

    // Page 437 has no lead bytes, so offset 2 is a plain backslash. Strchr and Strstr now stop
    // there, while the last backslash is still at 4.
    useCodePage("437");
    EXPECT_EQ(vequdbcsStrrchr(text, '\\'), text + 4);
    EXPECT_EQ(vequdbcsStrchr(text, '\\'), text + 2);
    EXPECT_EQ(vequdbcsStrstr(text, "\\y"), text + 2);
}

TEST_F(Dbcs, CaseMappingKeepsDoubleByteCharacters) {
    useCodePage("932");
    // The dbcs-aware mappers step over the pair 0x82 0x61 and keep its trail byte. The byte-wise
    // vequuppercase turns that trail into 0x41. Lowering leaves 0x61 as it was, because it is
    // already lowercase.
    const char text[] = "Ab\x82\x61Z";  // 0x82 0x61 is one character; 0x61 is also 'a'
    char out[sizeof text];
    EXPECT_STREQ(vequdbcsuppercase(text, out), "AB\x82\x61Z");
    EXPECT_STREQ(vequdbcslowercase(text, out), "ab\x82\x61z");
    EXPECT_STREQ(vequuppercase(text, out), "AB\x82\x41Z");  // byte-wise: the trail changes
    EXPECT_STREQ(vequlowercase(text, out), "ab\x82\x61z");
}

TEST_F(Dbcs, CompareIgnoresSingleByteCase) {
    useCodePage("932");
    // Only single-byte letters compare without case. The sign follows the first difference, "c"
    // against "D", or the longer string when one is a prefix of the other.
    EXPECT_EQ(vequstrcmp("ImplementationDef", "IMPLEMENTATIONDEF"), 0);
    EXPECT_LT(vequstrcmp("abc", "ABD"), 0);
    EXPECT_GT(vequstrcmp("abcd", "ABC"), 0);
    EXPECT_EQ(vequstrcmp("x\x82\x61", "X\x82\x61"), 0);
    // A trail 0x61 and a trail 0x41 stay different bytes, so these strings differ.
    EXPECT_NE(vequstrcmp("x\x82\x61", "X\x82\x41"), 0);  // trail bytes are not lowered
    // Strings of 1000 characters must still compare equal.
    std::string longA(1000, 'a');
    std::string longB(1000, 'A');
    EXPECT_EQ(vequstrcmp(longA.c_str(), longB.c_str()), 0);  // no fixed buffer limits
}

} // namespace
