// emdemo as built, in processes of its own: the echo server and clients
// with every reply checked, a client killed mid-run, client threads on
// waitpoints in threaded operation and while the mode switches, the timers
// and the idle loop with their figures and the process's sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// A running emdemo with its standard output on a pipe.
class Demo {
public:
    explicit Demo(std::vector<std::string> args) {
        args.insert(args.begin(), EMDEMO);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        int rc = posix_spawn(&pid_, EMDEMO, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (rc != 0)
            throw std::runtime_error("posix_spawn");
    }
    ~Demo() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }

    // Reads output until it holds text (or the output ends); answers
    // whether it does.
    bool waitFor(const std::string &text) {
        while (seen_.find(text) == std::string::npos) {
            char bytes[512];
            ssize_t n = read(output_, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            seen_.append(bytes, size_t(n));
        }
        return true;
    }

    // The exit status (-1 for a signal), after reading the rest of the output.
    int finish() {
        waitFor(std::string(1, '\0'));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void signal(int number) { kill(pid_, number); }
    const std::string &output() const { return seen_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string seen_;
};

TEST(E2EEventDemo, EchoChecksEveryReplyOfTwoHundredConnections) {
    Demo echo({"echo", "--conns", "200", "--msgs", "1000"});
    EXPECT_EQ(echo.finish(), 0) << echo.output();
    EXPECT_NE(echo.output().find("200 connections, 1000 messages of 64 bytes each, 200000 replies checked"),
              std::string::npos)
        << echo.output();
}

TEST(E2EEventDemo, AKilledClientLeavesTheServerServingTheRest) {
    Demo server({"echo-server"});
    ASSERT_TRUE(server.waitFor("\n")) << server.output();
    std::string port = server.output().substr(5, server.output().find('\n') - 5);
    std::vector<std::string> common{"echo-client", "--port", port, "--conns", "20"};
    auto client = [&](const char *messages) {
        std::vector<std::string> args = common;
        args.push_back("--msgs");
        args.push_back(messages);
        return args;
    };
    Demo victim(client("1000000"));
    Demo first(client("2000"));
    Demo second(client("2000"));
    ASSERT_TRUE(victim.waitFor("running"));
    usleep(50 * 1000);
    victim.signal(SIGKILL);
    EXPECT_EQ(victim.finish(), -1);
    EXPECT_EQ(first.finish(), 0) << first.output();
    EXPECT_EQ(second.finish(), 0) << second.output();
    Demo later(client("100"));
    EXPECT_EQ(later.finish(), 0) << later.output();
    EXPECT_NE(later.output().find("2000 replies checked"), std::string::npos) << later.output();
    server.signal(SIGTERM);
    EXPECT_EQ(server.finish(), 0);
    EXPECT_NE(server.output().find("echo-server: 80 connections"), std::string::npos) << server.output();
}

TEST(E2EEventDemo, TimersAndIdlePrintTheirFigures) {
    Demo timers({"timers", "--count", "200", "--max-ms", "100"});
    EXPECT_EQ(timers.finish(), 0);
    EXPECT_NE(timers.output().find("timers: 200 fired over 100 ms, lateness p50 "), std::string::npos)
        << timers.output();
    // Besides the demo's own listener and connections the process holds
    // no socket of the network.
    Demo idle({"idle", "--seconds", "1"});
    EXPECT_EQ(idle.finish(), 0);
    EXPECT_NE(idle.output().find("cpu user "), std::string::npos) << idle.output();
    EXPECT_NE(idle.output().find("sockets: tcp 21, udp 0,"), std::string::npos) << idle.output();
}

// Client threads that sleep on waitpoints while the dispatcher runs the
// loop, and the same traffic while the mode changes under it.
TEST(E2EEventDemo, ThreadedEchoAndEchoThatSwitchesModesCheckEveryReply) {
    Demo threaded({"echo", "--mode", "threaded", "--conns", "200", "--threads", "8"});
    EXPECT_EQ(threaded.finish(), 0) << threaded.output();
    EXPECT_NE(threaded.output().find("echo threaded, 8 client threads: 200 connections, 1000 messages of 64 bytes "
                                     "each, 200000 replies checked"),
              std::string::npos)
        << threaded.output();
    Demo switching({"echo", "--switch"});
    EXPECT_EQ(switching.finish(), 0) << switching.output();
    EXPECT_NE(switching.output().find("200000 replies checked"), std::string::npos) << switching.output();
    EXPECT_NE(switching.output().find(" mode switches while the traffic ran"), std::string::npos)
        << switching.output();
    Demo idle({"idle", "--seconds", "1", "--mode", "threaded"});
    EXPECT_EQ(idle.finish(), 0);
    EXPECT_NE(idle.output().find("idle (threaded): "), std::string::npos) << idle.output();
    EXPECT_NE(idle.output().find("sockets: tcp 21, udp 0,"), std::string::npos) << idle.output();
}

// Short enough for the ThreadSanitizer run, whose reports end a program
// with a status of its own.
TEST(E2EEventDemoThreads, AShortThreadedAndSwitchingEcho) {
    Demo threaded({"echo", "--mode", "threaded", "--conns", "16", "--threads", "4", "--msgs", "50"});
    EXPECT_EQ(threaded.finish(), 0) << threaded.output();
    EXPECT_NE(threaded.output().find("800 replies checked"), std::string::npos) << threaded.output();
    Demo switching({"echo", "--switch", "--conns", "16", "--threads", "4", "--msgs", "200"});
    EXPECT_EQ(switching.finish(), 0) << switching.output();
    EXPECT_NE(switching.output().find("3200 replies checked"), std::string::npos) << switching.output();
}

} // namespace
