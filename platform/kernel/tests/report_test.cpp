// Reporting, printing and tracing: the error routine and the checks that
// call it, the per-thread error code, the print sink, dump indents, message
// templates and the method trace line.
#include "capture.h"

#include <cstring>
#include <thread>

// Answers the line of the trace call it makes, which the tracing test compares with the printed
// line.
extern "C" int traceFromNamedUnit(void);

namespace {

using Reporting = KernelCapture;

TEST_F(Reporting, ChecksPrintTheirTextAndCallTheErrorRoutine) {
    // A true condition must print and report nothing.
    veqTest(1, 9, "veqbadis", 10, "never printed");
    veqAssert(1, 20019, "veqbuf", 11, "never printed");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(reported.empty());

    veqTest(0, 9, "veqbadis", 547, "_beforeMethods._length == _afterMethods._length");
    veqAssert(0, 20019, "veqbuf", 120, "(pos >= _veqbfBBuf) && (pos < _veqbfEBuf)");
    // The text is printed as it stands, never read as a format.
    veqAssert(0, 7, "x", 1, "100% sure");
    EXPECT_EQ(printed, "_beforeMethods._length == _afterMethods._length\n"
                       "(pos >= _veqbfBBuf) && (pos < _veqbfEBuf)\n"
                       "100% sure\n");
    std::vector<Reported> expected = {{9, "veqbadis", 547}, {20019, "veqbuf", 120}, {7, "x", 1}};
    EXPECT_EQ(reported, expected);
}

// Without the capture fixture, the default error routine writes one line to standard error.
TEST(ErrorRoutine, DefaultWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    VEQError(60159, "veqbacls", 77);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veq: error 60159 in veqbacls, line 77\n");
}

TEST(PerThreadErrorThreads, EachThreadKeepsItsOwn) {
    veqSetPerThreadError(5);
    int seen = -1;
    std::thread other([&] {
        // A new thread starts at 0, and its own write does not reach this thread. The reset
        // afterwards leaves this thread clean for later tests.
        seen = veqGetPerThreadError();
        veqSetPerThreadError(6);
    });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(veqGetPerThreadError(), 5);
    veqSetPerThreadError(0);
}

using Printing = KernelCapture;

TEST_F(Printing, GoesThroughTheSinkWhateverItsLength) {
    // veqPrintf answers the characters written: "count=42\n" is 9, and 2000 x's plus two brackets
    // is 2002. The long text must still reach the sink whole.
    EXPECT_EQ(veqPrintf("%s=%d\n", "count", 42), 9);
    std::string longText(2000, 'x');
    EXPECT_EQ(veqPrintf("[%s]", longText.c_str()), 2002);
    EXPECT_EQ(printed, "count=42\n[" + longText + "]");
}

TEST_F(Printing, SinkFailureIsReported) {
    // A sink answering a negative number makes veqPrintf answer a negative number.
    VEQPrintSink = [](const char *, size_t) -> int { return -1; };
    EXPECT_LT(veqPrintf("lost"), 0);
}

TEST_F(Printing, PrefixLevelIndentsTwoBlanksPerLevel) {
    // Zero and negative levels print nothing. Level 3 prints six blanks, and 50 prints a full 100.
    veqPrefixLevel(0);
    veqPrefixLevel(-3);
    EXPECT_EQ(printed, "");
    veqPrefixLevel(3);
    EXPECT_EQ(printed, "      ");
    printed.clear();
    veqPrefixLevel(50);
    EXPECT_EQ(printed, std::string(100, ' '));
}

TEST(MessageTemplate, InsertsBecomeStringConversions) {
    struct Case {
        const char *text;
        const char *fixed;
    } cases[] = {
        {"", ""},
        {"no inserts", "no inserts"},
        {"Could not open %1", "Could not open %s"},
        {"%1 of %2 in %9", "%s of %s in %s"},
        {"%0 and %10", "%0 and %s0"},
        {"keep %d %s %ld %-5.2f %08lX", "keep %d %s %ld %-5.2f %08lX"},
        {"100%% done, %%1 stays", "100%% done, %%1 stays"},
        {"%%%1", "%%%s"},
        {"trailing %", "trailing %"},
        {"%a%1%", "%a%s%"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(veqfixMsgTemplate(text.data()), text.data());
        EXPECT_EQ(text, c.fixed) << "from \"" << c.text << "\"";
    }
    EXPECT_EQ(veqfixMsgTemplate(nullptr), nullptr);
}

using Tracing = KernelCapture;

TEST_F(Tracing, MethodDebugPrintsOnlyAboveLevelZero) {
    EXPECT_EQ(VEQ_TraceLevel, 0);
    // Taken from the next line, where the call is, so the expected text names that call's line.
    int line = __LINE__ + 1;
    VEQMethodDebug("Foo", "bar");
    EXPECT_EQ(printed, "");

    VEQ_TraceLevel = 1;
    line = __LINE__ + 1;
    VEQMethodDebug("Foo", "bar");
    // The trace line holds the quoted unit name, the line, a tab, "In class:method", a trailing
    // blank and a newline.
    EXPECT_EQ(printed, "\"report_test.cpp\": " + std::to_string(line) + ":\tIn Foo:bar \n");

    printed.clear();
    line = traceFromNamedUnit();
    EXPECT_EQ(printed, "\"veqbuf\": " + std::to_string(line) + ":\tIn VEQBuf:veqbfInitSize \n");
}

} // namespace
