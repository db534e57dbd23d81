// The same-host keep-alive watcher against real peer processes that stop
// or are killed.
#include "keepalive.h"
#include "veqwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex gLock;
std::condition_variable gChanged;
std::map<VEQDTrans_Transport *, int> gShutdowns;

void noteShutdown(VEQDTrans_Transport *transport) {
    std::lock_guard<std::mutex> lock(gLock);
    ++gShutdowns[transport];
    gChanged.notify_all();
}

// Distinct stand-ins; the watcher only hands them to the shutdown routine.
int gStandIns[16];
VEQDTrans_Transport *transport(int i) {
    return reinterpret_cast<VEQDTrans_Transport *>(&gStandIns[i]);
}

std::string ownName() {
    char name[20];
    keepaliveOwnName(name, sizeof name);
    return name;
}

bool shmExists(const std::string &name) {
    struct stat st;
    return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// A peer process with a watcher of its own, ended by closing its input
// or by a kill.
class Peer {
  public:
    Peer() {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(VEQD_KPA_PEER, VEQD_KPA_PEER, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            name_ += c;
        close(out[0]);
    }
    ~Peer() {
        if (pid_ > 0)
            kill9();
    }
    const std::string &name() const { return name_; }
    void kill9() {
        kill(pid_, SIGKILL);
        end();
        // A killed process cannot remove its name.
        shm_unlink(("/" + name_).c_str());
    }
    void stop() { end(); }

  private:
    void end() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    std::string name_;
};

class KeepAlive : public ::testing::Test {
  protected:
    void SetUp() override {
        gShutdowns.clear();
        keepaliveSetShutdown(noteShutdown);
        ASSERT_EQ(keepaliveStart(), 0);
    }
    void TearDown() override {
        keepaliveStop();
        keepaliveSetShutdown(nullptr);
    }
    // Waits until count transports were shut down, or the tests' patience
    // has run out.
    size_t awaitShutdowns(size_t count) {
        std::unique_lock<std::mutex> lock(gLock);
        gChanged.wait_for(lock, veqtest::kPatience, [&] { return gShutdowns.size() >= count; });
        return gShutdowns.size();
    }
};

TEST_F(KeepAlive, OneWatcherServesEveryUserAndStopsWithTheLast) {
    std::string name = ownName();
    ASSERT_EQ(name.size(), 12u) << name;
    EXPECT_EQ(name.compare(0, 4, "kpa_"), 0);
    EXPECT_EQ(name.compare(8, 4, ".mtx"), 0);
    EXPECT_TRUE(shmExists(name));

    ASSERT_EQ(keepaliveStart(), 0);
    EXPECT_EQ(ownName(), name);
    EXPECT_EQ(keepaliveStop(), 0);
    EXPECT_EQ(ownName(), name);
    EXPECT_EQ(keepaliveStop(), 0);
    EXPECT_EQ(ownName(), "0");
    EXPECT_FALSE(shmExists(name));
    // An unmatched stop changes nothing.
    EXPECT_EQ(keepaliveStop(), 0);
    ASSERT_EQ(keepaliveStart(), 0);
    EXPECT_NE(ownName(), "0");
}

TEST_F(KeepAlive, KilledPeerShutsEachWatchingTransportDownOnce) {
    Peer peer;
    ASSERT_FALSE(peer.name().empty());
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(keepaliveWatch(peer.name().c_str(), transport(i)), 0) << i;
    EXPECT_EQ(keepaliveWatch(peer.name().c_str(), transport(10)), -1);
    EXPECT_EQ(keepaliveHandleCount(), 3);

    peer.kill9();
    ASSERT_EQ(awaitShutdowns(10), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(gShutdowns[transport(i)], 1) << i;
    EXPECT_EQ(gShutdowns.count(transport(10)), 0u);
    EXPECT_EQ(keepaliveHandleCount(), 2);
    // The transports' own unwatch afterwards finds nothing to do.
    EXPECT_EQ(keepaliveUnwatch(peer.name().c_str(), transport(0)), 0);
}

TEST_F(KeepAlive, UnwatchedPeersAreForgottenAndStoppedPeersAreLostToo) {
    Peer first, second;
    ASSERT_NE(first.name(), second.name());
    ASSERT_EQ(keepaliveWatch(first.name().c_str(), transport(0)), 0);
    ASSERT_EQ(keepaliveWatch(first.name().c_str(), transport(1)), 0);
    ASSERT_EQ(keepaliveWatch(second.name().c_str(), transport(2)), 0);
    ASSERT_EQ(keepaliveHandleCount(), 4);

    EXPECT_EQ(keepaliveUnwatch(first.name().c_str(), transport(0)), 0);
    EXPECT_EQ(keepaliveHandleCount(), 4);
    // Another transport of the same peer leaves the rest as they are.
    EXPECT_EQ(keepaliveUnwatch(first.name().c_str(), transport(2)), 0);
    EXPECT_EQ(keepaliveUnwatch(first.name().c_str(), transport(1)), 0);
    EXPECT_EQ(keepaliveHandleCount(), 3);

    // The first ends unwatched; the second stops its watcher and ends.
    first.kill9();
    second.stop();
    ASSERT_EQ(awaitShutdowns(1), 1u);
    EXPECT_EQ(gShutdowns[transport(2)], 1);
    EXPECT_EQ(keepaliveHandleCount(), 2);
}

TEST_F(KeepAlive, WatchFailsForMissingOrOverlongNamesAndOwnMutexIsNeverLost) {
    EXPECT_EQ(keepaliveWatch("kpa_ffff.mtx", transport(0)), -1);
    EXPECT_EQ(keepaliveWatch("kpa_0000000000000.mtx", transport(0)), -1);
    EXPECT_EQ(keepaliveWatch(nullptr, transport(0)), -1);
    EXPECT_EQ(keepaliveHandleCount(), 2);

    // Both ends of a connection in one process.
    std::string own = ownName();
    ASSERT_EQ(keepaliveWatch(own.c_str(), transport(0)), 0);
    EXPECT_EQ(keepaliveHandleCount(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    {
        std::lock_guard<std::mutex> lock(gLock);
        EXPECT_TRUE(gShutdowns.empty());
    }
    EXPECT_EQ(keepaliveUnwatch(own.c_str(), transport(0)), 0);
    EXPECT_EQ(keepaliveHandleCount(), 2);
}

} // namespace
