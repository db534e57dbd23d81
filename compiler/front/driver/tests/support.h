// Shared by the driver tests: a scratch directory per test, the program
// veqidl run there with a chosen environment, and what the logging
// plug-ins wrote.
#ifndef VEQCD_TEST_SUPPORT_H
#define VEQCD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace drivertest {

struct Result {
    int status; // exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// The interface every test class derives from, in a file of its own.
extern const char kRootIdl[];

class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Files in the scratch directory's temporary directory (TMPDIR of runs).
    std::vector<std::string> temporaries() const;

    // Environment of the next runs: LC_ALL=C, LIBPATH with the test plug-ins
    // first, the host preprocessor as VEQCPP, TMPDIR and the plug-in log in
    // the scratch directory. A value of NULL removes a variable.
    std::map<std::string, const char *> env;
    Result run(const std::vector<std::string> &args) const;
    // The lines the logging plug-ins wrote; the log is emptied.
    std::vector<std::string> log() const;

private:
    std::string dir_;
    std::string libPath_;
};

// Lines of text, without their newlines.
std::vector<std::string> lines(const std::string &text);
// The lines of text that contain part.
std::vector<std::string> grep(const std::string &text, const std::string &part);

} // namespace drivertest

#endif
