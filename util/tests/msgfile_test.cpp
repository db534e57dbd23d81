// Message files: the reader's texts and codes, where it looks for a file,
// the finishing of a text into a printf format, and the check that a file's
// text may stand in for a built-in one.
#include "configmsg.h"
#include "msgfile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using vequtest::Env;
using vequtest::Scratch;

// One read's outcome: the reader's status, and the text only when that status is kMessageRead,
// otherwise an empty string.
struct Read {
    int status;
    std::string text;
};

// Reads into a local array 16 bytes longer than kMessageBuffer but tells the reader only
// bufferLength, so tests can lower the limit below the array's size; on success the length the
// reader reports must equal the strlen of the NUL-ended text.
Read readFrom(const std::string &path, long number, size_t bufferLength = vequt::kMessageBuffer) {
    char buffer[vequt::kMessageBuffer + 16];
    // Seeded with a value no case produces, so a reader that never sets the length fails the check
    // below.
    size_t length = 12345;
    int status = vequt::readMessage(buffer, bufferLength, number, path.c_str(), &length);
    if (status != vequt::kMessageRead)
        return {status, ""};
    EXPECT_EQ(length, std::string(buffer).size());
    return {status, buffer};
}

// One table row: the message file's whole contents, the number asked for, and the status and text
// expected back.
struct FileCase {
    const char *title;
    std::string file;
    long number;
    int status;
    std::string text; // as read, with the reader's added newline
};

// Googletest prints parameters through this overload, so a failure names the case by its title
// instead of dumping the file contents.
void PrintTo(const FileCase &c, std::ostream *out) {
    *out << c.title;
}

class MsgFile : public testing::TestWithParam<FileCase> {};

TEST_P(MsgFile, ReadsTheTextOfANumber) {
    const FileCase &c = GetParam();
    Scratch scratch;
    Read read = readFrom(scratch.write("t.msg", c.file), c.number);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.text, c.text);
}

// A comment line, then a header whose first word is the prefix ids must carry; the "header's
// prefix" case shows ABC0001E is found and VEQ0001E is not once the header reads "ABC header".
const std::string kHeader = "; comment\nVEQ header\n";

// The text starts at the eleventh character: "VEQ0002E: " is ten characters, but in "VEQ12345E:
// five" the eleventh is the space, giving " five". 317 is the status for an id with no line and
// 316 for a text that would not fit. Length case: 100 + newline + space + 151 + newline = 254,
// plus the added newline and NUL makes 256. In the escape case each "\t" counts as one character:
// 100+1+1+145+4+1 = 252 fits, where the unresolved text would be 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgFile,
    testing::Values(
        FileCase{"a text from the eleventh character", kHeader + "VEQ0002E: Could not open %s\n", 2, 0,
                 "Could not open %s\n\n"},
        FileCase{"a number without its line", kHeader + "VEQ0002E: Could not open %s\n", 3, 317, ""},
        FileCase{"continuation lines keep their white space and newlines",
                 kHeader + "VEQ0005E: first\n  second line\n\tthird\n\nVEQ0006E: x\n", 5, 0,
                 "first\n  second line\n\tthird\n\n"},
        FileCase{"a one-character line ends the text", kHeader + "VEQ0005E: first\n \n", 5, 0, "first\n \n\n"},
        FileCase{"escapes", kHeader + "VEQ0001E: a\\tb\\n\\a\\b\\f\\r\\v\\'\\\"\\\\\\?\\q 100%\n", 1, 0,
                 "a\tb\n\a\b\f\r\v'\"\\?\\q 100%\n\n"},
        FileCase{"a five-digit number", kHeader + "VEQ12345E: five\n", 12345, 0, " five\n\n"},
        FileCase{"an id is not the start of a longer one", kHeader + "VEQ12345E: five\n", 1234, 317, ""},
        FileCase{"an id after a longer one", kHeader + "VEQ12345E: five\nVEQ1234E: four\n", 1234, 0, "four\n\n"},
        FileCase{"a line too short for a text", kHeader + "VEQ0007\n", 7, 0, "\n"},
        FileCase{"the last line without its newline", kHeader + "VEQ0002E: Could not open %s", 2, 0,
                 "Could not open %s\n"},
        FileCase{"carriage returns before line feeds", "VEQ header\r\nVEQ0002E: text\r\n  more\r\n", 2, 0,
                 "text\n  more\n\n"},
        FileCase{"lines before the header are skipped", "-x\n VEQ\nVEQ header\nVEQ0001E: one\n", 1, 0, "one\n\n"},
        FileCase{"comments only", "; one\n; two\n", 1, 317, ""},
        FileCase{"an empty file", "", 1, 317, ""},
        FileCase{"the header's prefix names the ids", "ABC header\nVEQ0001E: one\nABC0001E: abc\n", 1, 0,
                 "abc\n\n"},
        FileCase{"254 characters fit 256 bytes with the added newline and the NUL",
                 kHeader + "VEQ0001E: " + std::string(100, 'x') + "\n " + std::string(151, 'y') + "\n", 1, 0,
                 std::string(100, 'x') + "\n " + std::string(151, 'y') + "\n\n"},
        FileCase{"255 do not", kHeader + "VEQ0001E: " + std::string(100, 'x') + "\n " + std::string(152, 'y') + "\n", 1,
                 316, ""},
        FileCase{"a joined text over 256 characters",
                 kHeader + "VEQ0001E: " + std::string(200, 'x') + "\n " + std::string(100, 'y') + "\n", 1, 316, ""},
        FileCase{"escapes count once they are resolved",
                 kHeader + "VEQ0001E: " + std::string(100, 'x') + "\n " + std::string(145, 'y') + "\\t\\t\\t\\t\n", 1,
                 0, std::string(100, 'x') + "\n " + std::string(145, 'y') + "\t\t\t\t\n\n"}));

// A null path, a path that does not exist and a directory all report the file as missing.
TEST(MsgFileCodes, MissingFilesAndSmallBuffers) {
    Scratch scratch;
    char buffer[32];
    size_t length = 0;
    EXPECT_EQ(vequt::readMessage(buffer, sizeof buffer, 1, nullptr, &length), vequt::kMessageFileMissing);
    EXPECT_EQ(readFrom(scratch.path("none.msg"), 1).status, vequt::kMessageFileMissing);
    EXPECT_EQ(readFrom(scratch.dir(), 1).status, vequt::kMessageFileMissing);
    std::string file = scratch.write("t.msg", kHeader + "VEQ0002E: Could not open %s\n");
    // "Could not open %s\n\n" is 19 characters, so with its NUL it needs 20 bytes: 19 is too long,
    // 20 fits.
    EXPECT_EQ(readFrom(file, 2, 19).status, vequt::kMessageTooLong);
    EXPECT_EQ(readFrom(file, 2, 20).text, "Could not open %s\n\n");
}

// The lookup tries the working directory, then each DPATH entry, then each PATH entry. Entries
// split on ':' or ';', and empty or nonexistent entries are passed over. With neither variable set
// and no local file, the file is missing.
TEST(MsgFileSearch, TheWorkingDirectoryThenDpathThenPath) {
    Scratch scratch;
    for (const char *dir : {"d1", "d2", "d3", "cwd"})
        scratch.write(std::string(dir) + "/s.msg", kHeader + "VEQ0001E: " + dir + "\n");
    vequtest::InDir in(scratch.path("cwd"));
    Env env;
    auto found = [] { return readFrom("s.msg", 1).text; };
    env.set("PATH", scratch.path("d1")).set("DPATH", scratch.path("none") + ":" + scratch.path("d2"));
    EXPECT_EQ(found(), "cwd\n\n");
    std::filesystem::remove(scratch.path("cwd/s.msg"));
    EXPECT_EQ(found(), "d2\n\n");
    env.set("DPATH", "x;;" + scratch.path("d3") + ":" + scratch.path("d2"));
    EXPECT_EQ(found(), "d3\n\n");
    env.set("DPATH", nullptr);
    EXPECT_EQ(found(), "d1\n\n");
    env.set("PATH", "/nowhere;" + scratch.path("d3"));
    EXPECT_EQ(found(), "d3\n\n");
    env.set("PATH", nullptr);
    EXPECT_EQ(readFrom("s.msg", 1).status, vequt::kMessageFileMissing);
}

// The file is read again on each call, so the rewritten text shows at once.
TEST(MsgFileSearch, AChangedFileIsSeenAtOnce) {
    Scratch scratch;
    std::string file = scratch.write("t.msg", kHeader + "VEQ0001E: old\n");
    EXPECT_EQ(readFrom(file, 1).text, "old\n\n");
    scratch.write("t.msg", kHeader + "VEQ0001E: new\n");
    EXPECT_EQ(readFrom(file, 1).text, "new\n\n");
}

// catalogMessage drops the reader's added newline and the line's own final line end, keeps an
// escaped "\n", turns %1 and %2 into %s, and gives "" for a line too short to hold a text.
TEST(CatalogMessage, LineEndsGoOnlyWhereTheFileHadThem) {
    struct Case {
        std::string line;
        const char *format;
    } cases[] = {
        {"VEQ0002E: Could not open %s\n", "Could not open %s"},
        {"VEQ0002E: Could not open %s", "Could not open %s"},
        {"VEQ0002E: Could not open %s\\n\n", "Could not open %s\n"},
        {"VEQ0002E: Could not open %s\\n", "Could not open %s\n"},
        {"VEQ0002E: Inserts %1 and %2\n", "Inserts %s and %s"},
        {"VEQ0002\n", ""},
    };
    Scratch scratch;
    for (const Case &c : cases) {
        std::string file = scratch.write("t.msg", kHeader + c.line);
        char buffer[vequt::kMessageBuffer];
        EXPECT_EQ(vequt::catalogMessage(buffer, 2, file.c_str()), vequt::kMessageRead) << c.line;
        EXPECT_STREQ(buffer, c.format) << c.line;
    }
    // Preset so the check shows a missing number empties the buffer rather than leaving it as it
    // was.
    char buffer[vequt::kMessageBuffer] = "stale";
    EXPECT_EQ(vequt::catalogMessage(buffer, 3, scratch.path("t.msg").c_str()), vequt::kMessageMissing);
    EXPECT_STREQ(buffer, "");
}

// PATH points only at the shipped directory, DPATH is unset and the working directory is an empty
// scratch dir, so each number from kNoDefaultFile to kSyntaxError must come from the shipped
// vequ.msg.
TEST(CatalogMessage, TheShippedFileHoldsTheBuiltInTexts) {
    Env env;
    env.set("PATH", VEQU_MSG_DIR).set("DPATH", nullptr);
    Scratch scratch;
    vequtest::InDir in(scratch.dir());
    for (int number = vequt::kNoDefaultFile; number <= vequt::kSyntaxError; ++number) {
        char buffer[vequt::kMessageBuffer];
        ASSERT_EQ(vequt::catalogMessage(buffer, number, "vequ.msg"), vequt::kMessageRead) << number;
        EXPECT_STREQ(buffer, vequt::builtinText(number)) << number;
    }
}

// Formats agree when their conversions match one for one in order, in length modifier and letter;
// flags, widths and precisions are ignored and "%%" is not a conversion. Star widths or
// precisions, positional "1$", %n, a trailing lone % or an unknown letter never agree, and
// differing counts fail either way round.
TEST(FormatsAgree, ConversionsMustMatchInNumberKindAndOrder) {
    struct Case {
        const char *candidate;
        const char *builtin;
        bool agree;
    } cases[] = {
        {"Could not open %s\n", "Could not open configuration file %s\n", true},
        {"no inserts", "none either", true},
        {"%5s and %-3.2d", "%s %d", true},
        {"%+ #0'8.3ld", "%ld", true},
        {"100%% of %s", "%s", true},
        {"%s", "%d", false},
        {"%ld", "%d", false},
        {"%hhd", "%hd", false},
        {"%d %s", "%s %d", false},
        {"%s", "%s %s", false},
        {"%s %s", "%s", false},
        {"%*s", "%s", false},
        {"%.*s", "%s", false},
        {"%1$s", "%s", false},
        {"%n%s", "%s", false},
        {"%s %", "%s", false},
        {"%y", "%s", false},
        {"%s", "100%%", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vequt::formatsAgree(c.candidate, c.builtin), c.agree) << c.candidate << " / " << c.builtin;
}

} // namespace
