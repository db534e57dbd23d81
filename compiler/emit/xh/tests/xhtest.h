// Shared by the tests of the C++ binding emitters: a scratch directory,
// runs of the real compiler over IDL written there or taken from a fixture,
// the generated files read back and compiled with g++.
#ifndef VEQEMIT_XHTEST_H
#define VEQEMIT_XHTEST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace xhtest {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string output; // both streams
};

// Runs a command line made of our own paths.
Outcome run(const std::string &command);
std::string quoted(const fs::path &path);
std::string readFile(const fs::path &path);

class Scratch : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles the IDL file with the emitters (a list for -s) and further
    // options; the root classes' IDL is on the include path.
    Outcome compile(const fs::path &idl, const std::string &emitters, const std::string &options = "");
    // The same for several files in one run of the compiler, which starts
    // far slower than it compiles a fixture under the sanitisers.
    Outcome compile(const std::vector<fs::path> &idls, const std::string &emitters, const std::string &options = "");
    // Writes source as <dir>/<stem>.idl, after an include of the root
    // classes' IDL, and compiles it.
    Outcome compileSource(const std::string &source, const std::string &emitters = "xh",
                          const std::string &options = "", const std::string &stem = "t");
    // A generated file of the scratch directory, its path taken out of the
    // generated-file header.
    std::string generated(const std::string &name);
    // Runs g++ (C++17, -Wall as errors) over a source that includes the
    // files. The one warning left out: the name-lookup support keeps each
    // method's name in a "char *" initialised from a string literal.
    Outcome compileCxx(std::initializer_list<std::string> includes, const std::string &options = "");

    fs::path dir_;
};

// Whether text holds fragment; on failure shows the text.
testing::AssertionResult holds(const std::string &text, const std::string &fragment);
// How often fragment occurs in text.
size_t count(const std::string &text, const std::string &fragment);

} // namespace xhtest

#endif
