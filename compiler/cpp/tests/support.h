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
    int status = 0;
    std::string out;
    std::string err;
};

// Preprocesses `path` in this process with the program's fixed settings.
Captured runEngine(const std::string &path, bool keepComments = false);

// Runs the built veqcpp with `args` (program name excluded) in `cwd`.
Captured runProgram(const std::vector<std::string> &args, const std::string &cwd = "");

// The "#line N" marker followed by `text`, as the output shows a new file.
std::string fileMarker(int line, const std::string &path);

}  // namespace veqcpp_test
