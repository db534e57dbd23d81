// Helpers of the front-end tests: a scratch directory per test and runs of
// the program veqipc with its exit status and both output streams.
#ifndef VEQFRONT_TEST_SUPPORT_H
#define VEQFRONT_TEST_SUPPORT_H

#include <ostream>
#include <string>
#include <vector>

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

// The exit status of a run that counted total problems.
int statusOf(int total);

// An IDL source compiled as t.idl by veqipc with the dump plug-in: the
// problems it counts, fragments that must be on standard error (messages)
// and in the dump (an entry line and its detail line, say).
struct IdlCase {
    const char *title;
    std::string source;
    int errors;
    std::vector<std::string> err = {};
    std::vector<std::string> out = {};
    std::string options = "-m norelchk";
};

void PrintTo(const IdlCase &c, std::ostream *out);
// Runs the case and checks it with GoogleTest assertions.
void checkIdlCase(const IdlCase &c);

} // namespace fronttest

#endif
