// A process of the communications' tests: fork/exec with its standard
// output through a pipe, killed when the test leaves it running.
#ifndef VEQDCOMM_TEST_PROCESS_H
#define VEQDCOMM_TEST_PROCESS_H

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace veqdtest {

// A process of the test: its standard output comes through a pipe; it is
// killed when the test leaves it running.
class Process {
  public:
    // group: -1 stays in the test's process group, 0 leads a new one, any
    // other joins that group.
    explicit Process(std::vector<std::string> args, char **env = environ, pid_t group = -1) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (group >= 0) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, group);
        }
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    std::string readLine(long ms) {
        std::string line;
        pollfd p{out_, POLLIN, 0};
        char c;
        while (poll(&p, 1, int(ms)) > 0 && read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Everything it prints until it ends, or for ms.
    std::string readAll(long ms) {
        std::string text;
        pollfd p{out_, POLLIN, 0};
        char chunk[4096];
        ssize_t got;
        while (poll(&p, 1, int(ms)) > 0 && (got = read(out_, chunk, sizeof chunk)) > 0)
            text.append(chunk, size_t(got));
        return text;
    }
    pid_t pid() const { return pid_; }
    void kill9() { kill(pid_, SIGKILL); }
    void signal(int number) { kill(pid_, number); }
    // The exit status, or minus the signal that ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace veqdtest

#endif
