// What the tests of implreg and implmigrate share: the programs run as
// built, each in a core directory and configuration of the test's own,
// with their output and status, and the message numbers they printed.
#ifndef IMPLTEST_H
#define IMPLTEST_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace impltest {

struct Outcome {
    int status = -1;
    std::string out, err;
    // The numbers of the messages printed, in order.
    std::vector<long> numbers() const;
    bool printed(long number) const;
};

// A program started and not yet waited for.
struct Started {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

class ImplDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings of the runs: set (or, without a value, left unset) for the
    // child.
    std::map<std::string, std::optional<std::string>> settings;
    std::filesystem::path dir;

    Outcome implreg(const std::vector<std::string> &args, const std::string &input = "");
    Outcome implmigrate(const std::vector<std::string> &args);
    Started start(const char *program, const std::vector<std::string> &args, const std::string &input = "");
    Outcome finish(const Started &started);

    // The configuration file's text; written by SetUp, may be replaced.
    void writeConfiguration(const std::string &text);

private:
    int runs_ = 0;
    std::vector<std::string> environment() const;
};

} // namespace impltest

#endif
