// veqc's TypeCode hooks: memory from the compile's allocator, exceptions
// into the Environment, printing to standard output, the double alignment,
// and veqtc and veqc each keeping their own hooks in one process.
#include "tcsupport.h"

#include "compilerallocfaults.h"

#include <cstring>
#include <optional>

namespace {

// The compile's allocator watched for each test.
class TcHooks : public veqctest::Compile {
  protected:
    void SetUp() override {
        Compile::SetUp();
        watch_.emplace();
    }
    void TearDown() override {
        watch_.reset();
        Compile::TearDown();
    }
    veqtest::CompilerAllocations &memory() { return *watch_; }

  private:
    std::optional<veqtest::CompilerAllocations> watch_;
};

TEST_F(TcHooks, TypeCodeMemoryComesFromTheCompilesAllocator) {
    TypeCode s = tcNew(tk_string, 3);
    TypeCode seq = tcNew(tk_sequence, s, 0);
    EXPECT_EQ(memory().calls(), 2);
    _IDL_SEQUENCE_string parts = tcSeqFromListString("a,b");
    EXPECT_EQ(memory().calls(), 3);
    TypeCode copy = tcCopy(seq, nullptr);
    EXPECT_EQ(memory().calls(), 4);
    tcFree(seq, nullptr);
    tcFree(copy, nullptr);
    EXPECT_EQ(memory().releases(), 3);
    // A block resized through the hook stays the compile's: freeWorld releases it once.
    void *grown = TCRealloc(parts._buffer, 4096);
    ASSERT_NE(grown, nullptr);
}

TEST_F(TcHooks, ExhaustedMemoryEndsTheCompile) {
    memory().failAll();
    testing::internal::CaptureStderr();
    int code = veqctest::runGuarded(
        +[](void *) { tcNew(tk_string, 3); }, nullptr);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_NE(messages.find("fatal error: Out of memory"), std::string::npos);
}

TEST_F(TcHooks, ExceptionsGoIntoTheEnvironment) {
    Environment ev{};
    tciSetException(&ev, USER_EXCEPTION, "First", nullptr);
    EXPECT_EQ(memory().releases(), 0);
    tciSetException(&ev, SYSTEM_EXCEPTION, "Second", nullptr);
    EXPECT_EQ(memory().releases(), 1); // the first name
    EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
    EXPECT_STREQ(ev.exception._exception_name, "Second");
    EXPECT_EQ(ev.exception._params, nullptr);
    tciSetException(nullptr, USER_EXCEPTION, "Ignored", nullptr);

    Environment bounds{};
    any none = tcParameter(TC_long, &bounds, 0);
    EXPECT_EQ(none._value, nullptr);
    EXPECT_EQ(bounds._major, USER_EXCEPTION);
    EXPECT_STREQ(bounds.exception._exception_name, "Bounds");
}

TEST_F(TcHooks, PrintingGoesToStandardOutput) {
    int count = 0;
    std::string out = tctest::stdoutOf([&] {
        count = tciPrintf("%s-%d", "x", 7);
        veqttcPrint(TC_Object, nullptr);
    });
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out, "x-7TypeCodeNew (/*constant*/ tk_objref, \"VEQObject\")\n");
}

TEST_F(TcHooks, DoubleAlignmentIsEightWithOrWithoutPpc) {
    EXPECT_EQ(tcDefaultAlignment(TC_double), 8);
    tctest::globalModifier("ppc");
    EXPECT_EQ(tcDefaultAlignment(TC_double), 8);
    EXPECT_EQ(veqttcAlignment(TC_double, nullptr), 8);
}

TEST_F(TcHooks, ThinEntryPointsAnswerAsTheTypeCodeFunctions) {
    TypeCode seq = tcNew(tk_sequence, TC_long, 0);
    EXPECT_EQ(veqttcKind(seq, nullptr), tk_sequence);
    EXPECT_EQ(veqttcSize(seq, nullptr), tcSize(seq, nullptr));
    EXPECT_EQ(veqttcSize(TC_any, nullptr), 16);
    _IDL_SEQUENCE_string parts = veqttcSeqFromListString("a,cxxmap(b,c)");
    ASSERT_EQ(parts._length, 2u);
    EXPECT_STREQ(parts._buffer[1], "cxxmap(b,c)");
}

// Each library's TypeCode functions allocate through their own hooks even
// with the other library loaded first into the process.
TEST(TcHooksTwoLibraries, EachKeepsItsOwnHooks) {
    for (const char *order : {"tc-first", "c-first"}) {
        SCOPED_TRACE(order);
        std::string output;
        EXPECT_EQ(tctest::run({VEQC_DUALLOAD, VEQTC_LIBRARY, VEQC_LIBRARY, order}, &output), 0);
        EXPECT_EQ(output, "ok\n");
    }
}

} // namespace
