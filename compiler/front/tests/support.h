// Helpers of the front-end tests: a scratch directory per test and runs of
// the program veqipc with its exit status and both output streams.
#ifndef VEQFRONT_TEST_SUPPORT_H
#define VEQFRONT_TEST_SUPPORT_H

#include <string>

namespace fronttest {

struct Result {
    int status; // the process's exit status
    std::string out;
    std::string err;
};

class Scratch {
  public:
    Scratch();
    ~Scratch();
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Runs veqipc in the directory with the arguments (a shell word list).
    Result run(const std::string &arguments) const;
    // Runs veqipc with the dump plug-in on name as a "nopp" source.
    Result dump(const std::string &name, const std::string &source, const std::string &options = "") const;

  private:
    std::string dir_;
};

// The stream's lines that contain every one of the fragments.
bool hasLine(const std::string &stream, const std::string &fragment);
std::string lineWith(const std::string &stream, const std::string &fragment);

} // namespace fronttest

#endif
