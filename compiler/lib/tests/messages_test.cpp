// Numbered messages: location prefixes, counters and visibility, the catalog
// and its fallback to the built-in texts.
#include "support.h"

#include <string>

namespace {

using veqctest::Compile;
using veqctest::runGuarded;

// Fixture that closes the message catalog after every test, before the base teardown runs, so a
// catalog opened by one test cannot supply texts to the next.
class Messages : public Compile {
protected:
    void TearDown() override {
        veqtmclose();
        Compile::TearDown();
    }
};

// Runs body with stderr captured and returns all it wrote. Body is a plain function pointer, so
// only capture-less lambdas or free functions can be passed.
std::string captured(void (*body)()) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// Each row pairs a file and line with the expected prefix. A nonempty file is quoted, and a
// positive line adds "line N:". An empty or null file drops the file part, and a line of zero or
// below drops the line part.
TEST_F(Messages, LocationPrefixes) {
    struct Case {
        const char *file;
        long line;
        const char *expected;
    } cases[] = {
        {"a.idl", 3, "\"a.idl\", line 3: error: bad\n"},
        {"a.idl", 0, "\"a.idl\" error: bad\n"},
        {"", 5, "line 5: error: bad\n"},
        {"", 0, "error: bad\n"},
        {nullptr, 0, "error: bad\n"},
        {nullptr, -2, "error: bad\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        veqterror(c.file, c.line, "%s\n", "bad");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << (c.file ? c.file : "NULL") << c.line;
    }
    // All six rows report an error, so the counter reaches six, including the rows that print no
    // prefix.
    EXPECT_EQ(veqtg_f.errorCount, 6);
}

TEST_F(Messages, AMessageWithoutNewlineIsContinued) {
    std::string err = captured([] {
        veqterror("f", 2, "first part, ");
        veqtwarn("f", 2, "second part\n");
        veqtwarn("f", 3, "next\n");
    });
    // The warning that follows an error with no trailing newline continues the same output line
    // and gets no prefix. The message after that newline gets its full prefix again.
    EXPECT_EQ(err, "\"f\", line 2: error: first part, warning: second part\n\"f\", line 3: warning: next\n");
}

TEST_F(Messages, KindsAndCounters) {
    // The component name set here appears in the internal-error text below.
    veqtg_f.component = const_cast<char *>("emith.so");
    std::string err = captured([] {
        EXPECT_EQ(veqtwarn("", 0, "w\n"), 1);
        EXPECT_EQ(veqterror("", 0, "e\n"), 1);
        // Each call returns the count of its own kind so far. The first warning and the first
        // error give 1, and the VL error makes the error count 2.
        EXPECT_EQ(veqterrorVL("", 0, "e\n"), 2);
        // A plain message is shown here only because errors were already reported.
        veqtmsg("", 0, "shown after errors\n");
    });
    EXPECT_EQ(err, "warning: w\nerror: e\nerror: e\nshown after errors\n");

    testing::internal::CaptureStderr();
    // runGuarded returns -1 when the body ends the compile instead of returning. The internal
    // error does so, and it is counted once.
    int code = runGuarded([](void *) { veqtinternal("f", 1, "%s\n", "broken"); }, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"f\", line 1: internal error in emith.so: broken\n");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(veqtg_f.internalCount, 1);

    testing::internal::CaptureStderr();
    code = runGuarded([](void *) { veqtmrifatal("g", 0, 65); }, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"g\" fatal error: No source file was given.\n");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(veqtg_f.fatalCount, 1);
}

TEST_F(Messages, WarningsOffStillCountPlainWarnings) {
    // With options cleared, both warnings are silent. The counter still reaches 1, so only the
    // plain warning is counted.
    veqtg_f.options = 0;
    std::string err = captured([] {
        veqtmriwarn("", 0, 52, "foo");
        veqtwarn("", 0, "counted\n");
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(veqtg_f.warningCount, 1);
}

// Informational output needs either the verbose option or a nonzero error count. With neither,
// both calls write nothing.
TEST_F(Messages, InformationNeedsVerboseOrAnError) {
    std::string err = captured([] {
        veqtmrimsg("", 0, 68, "a");
        veqtmsg("", 0, "b\n");
    });
    EXPECT_EQ(err, "");
    err = captured([] {
        veqterror("", 0, "e\n");
        veqtmrimsg("", 0, 68, "a");
    });
    EXPECT_EQ(err, "error: e\nRemoved the file \"a\".\n");
    // Clearing the error count removes the first reason, so the last output depends on verbose
    // alone. The location prefix is kept.
    veqtg_f.errorCount = 0;
    veqtg_f.options |= VEQT_OPT_VERBOSE;
    err = captured([] { veqtmrimsg("x", 4, 68, "b"); });
    EXPECT_EQ(err, "\"x\", line 4: Removed the file \"b\".\n");
}

TEST_F(Messages, TheBuiltCatalogIsFoundBesideTheLibrary) {
    veqtmclose();
    ASSERT_EQ(veqtmopen(VEQT_CATALOG_NAME), 0);
    char text[VEQT_MSGBUF_SIZE];
    EXPECT_EQ(veqtmget(1, 35, text, sizeof text), 0);
    EXPECT_STREQ(text, "\"%s\" is introduced both by \"%s\" and by \"%s\".\n");
    // An unknown number returns -1 and leaves the caller's buffer as an empty string.
    EXPECT_EQ(veqtmget(1, 9999, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    // Small buffers are never overrun.
    char small[8];
    // An 8-byte buffer receives the first seven characters plus the terminator, and the call still
    // reports success.
    EXPECT_EQ(veqtmget(1, 35, small, sizeof small), 0);
    EXPECT_STREQ(small, "\"%s\" is");
}

TEST_F(Messages, CatalogTextsAreUsedWhenTheyFitTheInserts) {
    veqtmclose();
    ASSERT_EQ(veqtmopen(VEQC_TEST_CATALOG), 0);
    std::string err = captured([] {
        veqtmrierror("", 0, 35, "m", "A", "B");
        veqtmrierror("", 0, 66, 42);                     // %#5d is read as %05d
        veqtmrierror("", 0, 67, "veqtokremove", "p");    // other inserts: built-in text
        veqtg_f.options |= VEQT_OPT_VERBOSE;
        veqtmrimsg("", 0, 68, "q");                      // %n is never used
    });
    EXPECT_EQ(err,
              "error: CATALOG m|A|B\n"
              "error: CATALOG type 00042\n"
              "error: veqtokremove: cannot remove the file \"p\".\n"
              "Removed the file \"q\".\n");
}

// Two numbered errors and one numbered warning, one of them with a file and line. The same
// sequence is run with and without a catalog.
void someMessages() {
    veqtmrierror("", 0, 35, "m", "A", "B");
    veqtmriwarn("", 0, 52, "t");
    veqtmrierror("f", 1, 66, 5);
}

TEST_F(Messages, AMissingCatalogFallsBackToBuiltInTexts) {
    veqtmclose();
    ASSERT_EQ(veqtmopen(VEQT_CATALOG_NAME), 0);
    std::string withCatalog = captured(someMessages);
    // The counts are copied before they are reset, so the second run can be compared with the
    // first.
    GlobalFlags counts = veqtg_f;

    veqtg_f.errorCount = veqtg_f.warningCount = 0;
    veqtmclose();
    // A failed open returns -1. The later numbered messages still produce identical output from
    // the built-in texts, and the counts match.
    EXPECT_EQ(veqtmopen("/nonexistent/veqc.cat"), -1);
    std::string without = captured(someMessages);
    EXPECT_EQ(without, withCatalog);
    EXPECT_EQ(veqtg_f.errorCount, counts.errorCount);
    EXPECT_EQ(veqtg_f.warningCount, counts.warningCount);

    // A number no table knows: the warning about the catalog and the fallback text.
    std::string unknown = captured([] { veqtmrierror("", 0, 9999); });
    // An unknown number has no text in either source, so the output uses the two parenthesised
    // fallback texts.
    EXPECT_EQ(unknown,
              "warning: (Message file could not be opened.)\n"
              "error: (Message could not be retrieved from message catalog.)\n");
}

TEST_F(Messages, InternalMessagesAreFetchedAhead) {
    char a[VEQT_MSGBUF_SIZE];
    char b[VEQT_MSGBUF_SIZE];
    char c[VEQT_MSGBUF_SIZE];
    char d[VEQT_MSGBUF_SIZE];
    // Fills four caller buffers with their texts in advance. The warning count stays zero.
    veqtsetInternalMessages(a, b, c, d, VEQT_MSGBUF_SIZE);
    EXPECT_STREQ(a, "The token \"%s\" is longer than %d characters.\n");
    EXPECT_STREQ(b, "The compile was interrupted after errors.\n");
    EXPECT_STREQ(c, "The compile was interrupted.\n");
    EXPECT_STREQ(d, "The compile was stopped by a signal.\n");
    EXPECT_EQ(veqtg_f.warningCount, 0);
}

TEST_F(Messages, LongTextsAreCut) {
    std::string err = captured([] {
        std::string huge(20000, 'x');
        veqterror("", 0, "%s", huge.c_str());
    });
    // The 20000-character text is cut to VEQT_MSGBUF_SIZE - 1 characters after the "error: "
    // prefix. No newline follows, because the cut removes it.
    EXPECT_EQ(err.size(), std::string("error: ").size() + VEQT_MSGBUF_SIZE - 1);
}

TEST_F(Messages, Versions) {
    char buffer[64];
    // The first word after "@(#) " is the version. The unexpanded keyword form gives
    // "Development", and a 6-byte buffer keeps five characters.
    EXPECT_STREQ(veqtgetVersion("@(#) %I% %E%", buffer, sizeof buffer), "Development");
    EXPECT_STREQ(veqtgetVersion("@(#) 2.5 x y", buffer, sizeof buffer), "2.5");
    EXPECT_STREQ(veqtgetVersion("@(#) 12345678901", buffer, 6), "12345");

    veqtg_f.options |= VEQT_OPT_VERBOSE;
    // After the version, three words are skipped. The next two are the date and time of the
    // sources, printed time first, and the last is the build date.
    std::string err = captured([] { veqtshowVersion("VEQworks Compiler", "veqidl", "@(#) 3.1 a b c 2024-05-01 10:00 2024-05-02"); });
    EXPECT_EQ(err,
              "\nVEQworks Compiler, veqidl, version 3.1\nPart of the VEQ developer toolkit.\nBuild information:\n"
              "Source level of this program:\n    sources of 10:00, 2024-05-01\n    built on 2024-05-02\n");
}

} // namespace
