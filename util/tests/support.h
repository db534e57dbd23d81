// Helpers of the utility-library tests: a scratch directory per test, the
// environment set for one test only, and standard error captured around a call.
#ifndef VEQU_TEST_SUPPORT_H
#define VEQU_TEST_SUPPORT_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vequtest {

class Scratch {
  public:
    Scratch();
    ~Scratch();
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes text (any bytes) to name, making its directories; answers the path.
    std::string write(const std::string &name, const std::string &text) const;

  private:
    std::string dir_;
};

// Sets (or, for nullptr, unsets) environment variables until destroyed.
class Env {
  public:
    Env() = default;
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;
    ~Env();
    Env &set(const char *name, const char *value);
    Env &set(const char *name, const std::string &value) { return set(name, value.c_str()); }

  private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Runs in another working directory until destroyed.
class InDir {
  public:
    explicit InDir(const std::string &dir);
    ~InDir();

  private:
    std::string previous_;
};

// What call wrote to standard error.
std::string captureStderr(const std::function<void()> &call);

struct ProgramRun {
    int status = -1;    // the exit code, 128 + the signal, or -1 when it did not start
    std::string output; // standard output and standard error, as written
};

// Runs the program argv[0] with its arguments and exactly the environment
// `env` ("NAME=value" texts), and waits for it.
ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env);
// The environment of this process less the variables whose names begin
// with one of the prefixes.
std::vector<std::string> environmentWithout(const std::vector<std::string> &prefixes);

} // namespace vequtest

#endif
