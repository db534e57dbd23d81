// Helpers for the security tests: a scratch directory that is the core's
// directory, settings in a configuration file, sectool run as a process,
// and the records of the error log.
#ifndef VEQSEC_TESTS_SUPPORT_H
#define VEQSEC_TESTS_SUPPORT_H

#include "veqras.h"
#include "veqsec.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace sectest {

// A fresh directory that the library takes for the core's directory, with
// a configuration file of the given text; removed with its contents.
class Scratch {
  public:
    explicit Scratch(const std::string &configuration = "");
    ~Scratch();
    const std::string &dir() const { return dir_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    // Replaces the configuration file's text and makes the library read it.
    void configure(const std::string &text);
    // What a process needs to see the same directory and configuration.
    std::vector<std::string> environment() const;

  private:
    std::string dir_;
};

struct Outcome {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Where sectool runs: its environment additions, its input and its user.
struct RunAs {
    std::vector<std::string> environment;
    std::string input;
    uid_t uid = uid_t(-1); // unchanged
    gid_t gid = gid_t(-1);
};

// Runs a program (argv[0] its path) and waits for it; as another user, a
// copy staged where that user can reach it. Every output is kept for
// transcript().
Outcome runProgram(const std::vector<std::string> &argv, const RunAs &as = {});
// The same for sectool with these arguments.
Outcome sectool(const std::vector<std::string> &arguments, const RunAs &as = {});

// A sectool left running, its standard input open until closeInput.
class Running {
  public:
    Running(const std::vector<std::string> &arguments, const RunAs &as);
    ~Running();
    // The next line of its standard output ("" at its end).
    std::string readLine();
    void closeInput();
    void kill(int signal);
    Outcome wait();

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outSeen_;
};

// Everything the sectool runs of this process wrote.
const std::string &transcript();

// The records logged since `from`.
std::vector<const veqras_record *> recordsSince(unsigned long from);
// Every record that the error log of this process still keeps, as text.
std::string loggedText();

} // namespace sectest

#endif
