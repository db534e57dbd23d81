// Helpers of the emitters' binding tests, which run the real compiler and
// the C and C++ compilers as processes.
#ifndef VEQEMIT_TESTS_BINDINGRUN_H
#define VEQEMIT_TESTS_BINDINGRUN_H

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bindingrun {

inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    int status;
    std::string output;
};

// Runs a command line made of our own paths; answers its exit status and
// what it wrote on both streams.
inline Outcome run(const std::string &command) {
    Outcome result{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const std::filesystem::path &path) {
    return "'" + path.string() + "'";
}

} // namespace bindingrun

#endif
