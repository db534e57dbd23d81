// Test support of the C++ binding emitters: see xhtest.h.
#include "xhtest.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xhtest {

// Merges stderr into the output. The status is -1 when popen fails or the child does not exit
// normally, for example when it is killed by a signal.
Outcome run(const std::string &command) {
    Outcome result{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    // Reads in 4096-byte blocks until fread returns 0 at the end of the stream.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path &path) {
    // Single quotes keep paths with spaces as one shell word.
    return "'" + path.string() + "'";
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Scratch::SetUp() {
    char pattern[] = "/tmp/xhtestXXXXXX";
    // On failure the ASSERT ends SetUp, and the test body does not run.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void Scratch::TearDown() {
    fs::remove_all(dir_);
}

Outcome Scratch::compile(const fs::path &idl, const std::string &emitters, const std::string &options) {
    return compile(std::vector<fs::path>{idl}, emitters, options);
}

Outcome Scratch::compile(const std::vector<fs::path> &idls, const std::string &emitters, const std::string &options) {
    std::string files;
    for (const fs::path &idl : idls)
        files += " " + quoted(idl);
    // LIBPATH and VEQCPP are set for this one command only. The options are left unquoted, so
    // several options split into separate words. -d sends the output to the scratch directory.
    return run("LIBPATH=" + quoted(VEQ_LIB_DIR) + " VEQCPP=" + quoted(VEQCPP_PROGRAM) + " " + quoted(VEQIDL_PROGRAM) +
               " -q -s '" + emitters + "' " + options + " -I " + quoted(KERNEL_IDL_DIR) + " -d " + quoted(dir_) + files);
}

Outcome Scratch::compileSource(const std::string &source, const std::string &emitters, const std::string &options,
                               const std::string &stem) {
    fs::path idl = dir_ / (stem + ".idl");
    // The temporary stream is flushed and closed at the end of this statement, before the compiler
    // reads the file.
    std::ofstream(idl) << "#include <veqcls.idl>\n" << source;
    return compile(idl, emitters, options);
}

std::string Scratch::generated(const std::string &name) {
    std::string text = readFile(dir_ / name);
    std::string prefix = dir_.string() + "/";
    // Removes every copy of the scratch directory prefix, so the expected text does not depend on
    // the random directory name.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix))
        text.erase(at, prefix.size());
    return text;
}

Outcome Scratch::compileCxx(std::initializer_list<std::string> includes, const std::string &options) {
    // The counter lives for the whole process, so each call writes a new source file rather than
    // reusing one.
    static int serial = 0;
    fs::path source = dir_ / ("use" + std::to_string(++serial) + ".cpp");
    {
        // The enclosing block closes the stream before g++ reads the file.
        std::ofstream out(source);
        for (const std::string &include : includes)
            out << "#include \"" << include << "\"\n";
    }
    // -fsyntax-only: g++ only parses and type-checks, producing no object file.
    return run("g++ -std=c++17 -Wall -Werror -Wno-write-strings -fsyntax-only " + options + " -I " + quoted(VEQ_INCLUDE) +
               " -I " + quoted(dir_) + " " + quoted(source));
}

testing::AssertionResult holds(const std::string &text, const std::string &fragment) {
    if (text.find(fragment) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "missing:\n" << fragment << "\n--- in:\n" << text;
}

size_t count(const std::string &text, const std::string &fragment) {
    size_t n = 0;
    // Each search restarts after the previous match, so matches never overlap: "aa" occurs once in
    // "aaa".
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size()))
        ++n;
    return n;
}

} // namespace xhtest
