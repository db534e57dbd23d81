// The driver entry called in process: its answers, and the host's signal
// dispositions and exit records left as they were found.
#include "support.h"
#include "veqc.h"
#include "veqcd.h"

#include <csignal>

namespace {

int call(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return veqtvqc(static_cast<int>(words.size()), argv.data());
}

void hostHandler(int) {}

TEST(DriverInProcess, AnswersAndLeavesTheHostAsItWas) {
    struct sigaction mine {};
    mine.sa_handler = hostHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved[2];
    sigaction(SIGINT, &mine, &saved[0]);
    sigaction(SIGSEGV, &mine, &saved[1]);

    testing::internal::CaptureStderr();
    EXPECT_EQ(call({"veqidl", "-h"}), 0);
    EXPECT_NE(call({"veqidl", "-s"}), 0);
    // A fatal error ends the call, not the process; the next call runs.
    EXPECT_NE(call({"veqidl", "-s", "aa"}), 0);
    EXPECT_NE(call({"veqidl", "-s", "zz", "x.idl"}), 0);
    EXPECT_EQ(call({"veqidl", "-h"}), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(drivertest::grep(err, "fatal error").size(), 2u) << err;

    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, hostHandler);
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, hostHandler);
    EXPECT_FALSE(veqtvqcbuf.armed);
    EXPECT_FALSE(veqtipcbuf.armed);
    sigaction(SIGINT, &saved[0], nullptr);
    sigaction(SIGSEGV, &saved[1], nullptr);
}

} // namespace
