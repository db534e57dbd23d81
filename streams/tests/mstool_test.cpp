// mstool as a user runs it: files written with values of each kind and
// read back, and hostile files read with the process's address space kept
// small, so that a large allocation would show as a failure.
#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace strmtest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true; // the sanitizer reserves more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

// 256 MiB: far more than mstool needs, far less than a hostile length asks.
constexpr long kAddressSpaceKiB = 256 * 1024;

// status is mstool's exit code, or 128 plus the signal that ended it; out is everything it printed
// on standard output.
struct Outcome {
    int status;
    std::string out;
};

// Wraps the word in single quotes for the shell; each quote inside becomes '\'', e.g. it's turns
// into 'it'\''s'.
std::string quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// mstool with the arguments, standard error dropped (the error log writes
// there), its address space limited unless the build is sanitized.
Outcome mstool(const std::vector<std::string> &arguments) {
    // ulimit -v caps the shell's address space in KiB, and exec makes mstool replace the shell so
    // the cap and the exit status are mstool's own.
    std::string command = kSanitized ? "" : "ulimit -v " + std::to_string(kAddressSpaceKiB) + " && ";
    command += "exec " + quoted(MSTOOL_PATH);
    for (const std::string &a : arguments)
        command += " " + quoted(a);
    command += " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    // No test expects -1, so a failed popen shows as a failed status check.
    if (pipe == nullptr)
        return {-1, ""};
    std::string out;
    char chunk[256];
    // Reads in chunks until fread returns 0 at end of output.
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        out.append(chunk, n);
    int status = pclose(pipe);
    // A process killed by a signal shows as 128 plus its number, e.g. 134 for SIGABRT, never one
    // of the 0, 1 or 2 the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

class Mstool : public ::testing::Test {
  protected:
    std::filesystem::path dir;

    void SetUp() override {
        // mkdtemp replaces the six X's and creates the directory, giving each test its own place
        // for files.
        char name[] = "/tmp/mstool_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    // Removes the directory with every file the test wrote.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string file(const char *name) const { return (dir / name).string(); }

    // Writes the bytes as they are and returns the file's path for mstool.
    std::string writeFile(const char *name, const Bytes &bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }

    Bytes readFile(const char *name) const {
        std::ifstream in(file(name), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(Mstool, WritesAndReadsValues) {
    std::string f = file("values.ms");
    Outcome w = mstool({"write", f, "long:1", "string:abc"});
    EXPECT_EQ(w.status, 0);
    // The write echoes each value, then the header; length 20 is 9 header bytes, 4 for the long, 4
    // for the string length and 3 characters.
    EXPECT_EQ(w.out, "long:1\nstring:abc\n"
                     "header: byte order L (little-endian), code page \"00850\", length 20\n");
    EXPECT_EQ(hexOf(readFile("values.ms")), "4D534C2E30303835300100000003000000616263");

    Outcome r = mstool({"read", f, "long", "string"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "header: byte order L (little-endian), code page \"00850\", length 20\n"
                     "long: 1\nstring: \"abc\"\n");

    // "string" with no value writes a null string, "string:" the empty one.
    Outcome all = mstool({"write", f, "short:-2", "ushort:65535", "ulong:4294967295", "float:1.5", "double:-2.25",
                      "boolean:1", "char:x", "octet:7", "string", "string:", "bytes:00FF10"});
    EXPECT_EQ(all.status, 0);
    // One octet more than was written, so the last read fails and mstool exits with 1.
    Outcome back = mstool({"read", f, "short", "ushort", "ulong", "float", "double", "boolean", "char", "octet",
                       "string", "string", "bytes", "octet"});
    EXPECT_EQ(back.status, 1);
    // 47 = 9 header + 2 + 2 + 4 + 4 + 8 + 1 + 1 + 1 + 4 for the null string + 4 for the empty one
    // + 4 + 3 for the bytes.
    EXPECT_EQ(back.out, "header: byte order L (little-endian), code page \"00850\", length 47\n"
                        "short: -2\nushort: 65535\nulong: 4294967295\nfloat: 1.5\ndouble: -2.25\n"
                        "boolean: 1\nchar: 'x'\noctet: 7\nstring: (null)\nstring: \"\"\nbytes: 3 00FF10\n"
                        "octet: exception ::CosStream::StreamDataFormatError, minor 54021\n");
}

// Blocks another writer made: numbers in the other byte order, and the
// 13-byte header, whose values start after it.
TEST_F(Mstool, ReadsBlocksFromElsewhere) {
    struct Case {
        const char *name;
        const char *bytes;
        const char *out;
    } cases[] = {
        {"big-endian", "4D53422E3030383530 00000001 FFFE",
         "header: byte order B (big-endian), code page \"00850\", length 15\nlong: 1\nshort: -2\n"},
        {"13-byte header", "4D534C2E 02 FFFFFFFFFFFFFFFF 01000000 FEFF",
         "header: byte order L (little-endian), code page (13-byte header), length 19\nlong: 1\nshort: -2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file with its own bytes.
        Outcome r = mstool({"read", writeFile("foreign.ms", hex(c.bytes)), "long", "short"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// Each hostile file gives its error, also with little address space.
TEST_F(Mstool, HostileFiles) {
    struct Case {
        const char *name;
        const char *bytes;
        const char *kind;
        const char *last; // the last line printed
    } cases[] = {
        {"one byte", "4D", "long", "set_buffer: exception ::StExcep::BAD_PARAM, minor 54019"},
        {"four bytes", "4D534C2E", "long", "long: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"byte 4 is 2", "4D534C2E02", "long", "long: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"string length -2", "4D534C2E3030383530FEFFFFFF616263", "string",
         "string: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"string length 2^31-1", "4D534C2E3030383530FFFFFF7F616263", "string",
         "string: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"bytes length -2", "4D534C2E3030383530FEFFFFFF616263", "bytes",
         "bytes: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"bytes length 2^31-1", "4D534C2E3030383530FFFFFF7F616263", "bytes",
         "bytes: exception ::CosStream::StreamDataFormatError, minor 54021"},
        {"empty file", "", "octet", "octet: exception ::CosStream::StreamDataFormatError, minor 54037"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = writeFile("hostile.ms", hex(c.bytes));
        Outcome r = mstool({"read", f, c.kind});
        EXPECT_EQ(r.status, 1);
        // Searching from size() - 2 skips the final newline and finds the one before the last
        // line; with a single line rfind gives npos, and npos + 1 wraps to 0, taking the whole
        // output.
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last, std::string(c.last) + "\n") << r.out;
    }
}

TEST_F(Mstool, RefusesWhatItCannotWrite) {
    std::string f = file("bad.ms");
    // Exit status 2 for each refusal: a value too large for a long field, a short with no value,
    // an odd number of hex digits, an unknown kind, and an unknown command at 817.
    EXPECT_EQ(mstool({"write", f, "long:4294967296"}).status, 2);
    EXPECT_EQ(mstool({"write", f, "short"}).status, 2);
    EXPECT_EQ(mstool({"write", f, "bytes:ABC"}).status, 2);
    EXPECT_EQ(mstool({"write", f, "colour:red"}).status, 2);
    EXPECT_EQ(mstool({"read", f, "colour"}).status, 2);
    // No refused write created the file.
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_EQ(mstool({"append", f}).status, 2);
}

} // namespace
