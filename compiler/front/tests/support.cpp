// Scratch directories and runs of veqipc for the front-end tests.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fronttest {

// mkdtemp overwrites the trailing XXXXXX of the pattern in place, so the string's own buffer
// becomes the directory name; a null return means no directory was made and the constructor
// throws, so a constructed Scratch always has its directory.
Scratch::Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veqfront-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

// Errors go into an error_code because a destructor must not throw; every file a test wrote under
// the directory is removed with it.
Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Binary mode keeps the text byte for byte, and an existing file of that name is truncated first.
void Scratch::write(const std::string &name, const std::string &text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
}

// A missing file yields an empty string, because the stream has nothing to copy.
std::string Scratch::read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Scratch::exists(const std::string &name) const { return std::filesystem::exists(path(name)); }

Result Scratch::run(const std::string &arguments) const {
    // The program leaves the compile's memory to the end of the process (it
    // allocates untracked); the in-process tests check that a compile frees it.
    std::string command = "cd '" + dir_ + "' && LC_ALL=C ASAN_OPTIONS=detect_leaks=0 " VEQIPC_PATH " " + arguments +
                          " > .stdout 2> .stderr < /dev/null";
    // std::system returns a wait status, not an exit code; a run killed by a signal is reported as
    // status -1 so it cannot pass for a count of problems.
    int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(".stdout"), read(".stderr")};
    // The capture files are removed so that a later exists or read in the same directory sees only
    // what the program wrote.
    std::filesystem::remove(path(".stdout"));
    std::filesystem::remove(path(".stderr"));
    return result;
}

Result Scratch::dump(const std::string &name, const std::string &source, const std::string &options) const {
    write(name, source);
    // The options come before the file name, so an empty options string just leaves an extra space
    // in the shell word list.
    return run("-m nopp -e " DUMP_PLUGIN " " + options + " " + name);
}

// std::getline drops the newline, so the line returned has none; the first matching line wins, and
// no match gives an empty string.
std::string lineWith(const std::string &stream, const std::string &fragment) {
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);)
        if (line.find(fragment) != std::string::npos)
            return line;
    return "";
}

// Searches the whole stream at once, not line by line, so a fragment may cross a newline; the
// tables use this to match an entry line together with its detail line.
bool hasLine(const std::string &stream, const std::string &fragment) {
    return stream.find(fragment) != std::string::npos;
}

// Worked: a count of 0 gives (256 - 0) & 0xFF = 0, 1 gives 255, and 4 gives 252; a count of 256
// wraps back to 0.
int statusOf(int total) { return (256 - total) & 0xFF; }

// GoogleTest calls this to print a parameter, so a failing case shows its title instead of the
// struct's bytes.
void PrintTo(const IdlCase &c, std::ostream *out) { *out << c.title; }

void checkIdlCase(const IdlCase &c) {
    Scratch scratch;
    Result r = scratch.dump("t.idl", c.source, c.options);
    // Checks the status first; the "Errors counted" line is looked for only when problems are
    // expected, because a clean run is not expected to print it.
    EXPECT_EQ(r.status, statusOf(c.errors)) << r.err;
    if (c.errors != 0) {
        EXPECT_TRUE(hasLine(r.err, "Errors counted: " + std::to_string(c.errors) + ".")) << r.err;
    }
    for (const std::string &message : c.err)
        EXPECT_TRUE(hasLine(r.err, message)) << "missing: " << message << "\nstderr:\n" << r.err;
    for (const std::string &fragment : c.out)
        EXPECT_TRUE(hasLine(r.out, fragment)) << "missing: " << fragment << "\nstdout:\n" << r.out;
}

} // namespace fronttest
