// Helpers of the veqcpp tests: scratch directories, in-process engine runs and
// runs of the built program as a real process.
#pragma once

#include <string>
#include <vector>

namespace veqcpp_test {

// A scratch directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes `content` to `name` inside the directory; returns the full path.
    std::string write(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

struct Captured {
    // The exit status of a program run; for an engine run, what ppRun returned.
    int status = 0;
    std::string out;
    std::string err;
};

// Preprocesses `path` in this process with the program's fixed settings.
Captured runEngine(const std::string &path, bool keepComments = false);

// What a command line would set for an in-process run.
struct EngineOptions {
    bool keepComments = false;
    std::vector<std::string> includeDirs;   // -I, in order ("." when empty)
    std::vector<std::string> options;        // "DX=1" for -DX=1, "UX" for -UX, in order
};
Captured runEngine(const std::string &path, const EngineOptions &options);

// "file", line N: prefixes for each "N: text" of `lines`, the way messages
// name `path`.
std::string messagesAt(const std::string &path, const std::vector<std::string> &lines);

// Runs the built veqcpp with `args` (program name excluded) in `cwd`.
Captured runProgram(const std::vector<std::string> &args, const std::string &cwd = "");

// One run of a table of cases: the input (written to in.idl of a scratch
// directory), the expected output and messages. "$P" stands for the path of
// in.idl in all three; a message "N: text" is the text at line N of in.idl.
struct Case {
    const char *name;
    std::string input;
    std::string output;
    std::vector<std::string> messages;
};
void runCases(const std::vector<Case> &cases, const EngineOptions &options = {});

// The "#line N" marker followed by `text`, as the output shows a new file.
std::string fileMarker(int line, const std::string &path);

}  // namespace veqcpp_test
