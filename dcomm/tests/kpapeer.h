// A process with a keep-alive watcher of its own (kpa_peer.cpp), for the
// tests that watch a peer, kill it, or take a killed one's name over.
#ifndef VEQDCOMM_TESTS_KPAPEER_H
#define VEQDCOMM_TESTS_KPAPEER_H

#include "tipcregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace veqdtest {

// A peer process with a watcher of its own, ended by closing its input
// or by a kill. firstId, when given, is where it looks for its name.
class Peer {
  public:
    explicit Peer(const char *firstId = nullptr) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(VEQD_KPA_PEER, VEQD_KPA_PEER, firstId, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Peer() {
        if (pid_ > 0)
            kill9();
    }
    // The name, once the peer has printed it: peers made together start
    // together.
    const std::string &name() {
        if (name_.empty())
            name_ = readLine();
        return name_;
    }
    // A peer made with "-" takes over the name of id, once it has said it
    // is ready.
    void takeOver(const std::string &id) {
        EXPECT_EQ(readLine(), "-");
        std::string line = id + "\n";
        EXPECT_EQ(write(input_, line.data(), line.size()), ssize_t(line.size()));
    }
    // leaveName keeps what the killed process left, for another to take
    // over.
    void kill9(bool leaveName = false) {
        name();
        kill(pid_, SIGKILL);
        end();
        // A killed process cannot remove its name.
        if (!leaveName)
            tipc::sharedUnlink(name_.c_str());
    }
    void stop() { end(); }

  private:
    std::string readLine() {
        std::string line;
        char c;
        while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void end() {
        if (input_ >= 0)
            close(input_);
        if (output_ >= 0)
            close(output_);
        input_ = output_ = -1;
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string name_;
};

} // namespace veqdtest

#endif
