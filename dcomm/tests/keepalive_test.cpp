// The same-host keep-alive watcher against real peer processes that stop
// or are killed, and the same-host transport's connections to peers that
// are killed.
#include "keepalive.h"
#include "kpapeer.h"
#include "process.h"
#include "tipcregion.h"
#include "tipsupport.h"
#include "veqdtipc.xh"
#include "vequtenv.h"
#include "veqwait.h"

#include "giop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using veqdtest::Peer;

std::mutex gLock;
std::condition_variable gChanged;
std::map<VEQDTrans_Transport *, int> gShutdowns;
// A shutdown that hangs: the watcher stays in the shutdown of transport
// `at` while the gate is closed.
struct Gate {
    VEQDTrans_Transport *at = nullptr;
    bool closed = false;
    bool reached = false;
} gGate;

void noteShutdown(VEQDTrans_Transport *transport) {
    std::unique_lock<std::mutex> lock(gLock);
    ++gShutdowns[transport];
    gChanged.notify_all();
    if (gGate.closed && gGate.at == transport) {
        gGate.reached = true;
        gChanged.notify_all();
        gChanged.wait(lock, [] { return !gGate.closed; });
    }
}

void closeGate(VEQDTrans_Transport *at) {
    std::lock_guard<std::mutex> lock(gLock);
    gGate = Gate{at, true, false};
}

bool awaitGateReached() {
    std::unique_lock<std::mutex> lock(gLock);
    return gChanged.wait_for(lock, veqtest::kPatience, [] { return gGate.reached; });
}

void openGate() {
    std::lock_guard<std::mutex> lock(gLock);
    gGate.closed = false;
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
    return stat((tipc::sharedDirectory() + "/" + name).c_str(), &st) == 0;
}

class KeepAliveThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        tiptest::ownRunDirectory();
        gShutdowns.clear();
        keepaliveSetShutdown(noteShutdown);
        ASSERT_EQ(keepaliveStart(), 0);
    }
    void TearDown() override {
        openGate();
        keepaliveStop();
        keepaliveSetShutdown(nullptr);
        keepaliveSetPidWake(1);
        keepaliveSetStopWait(0);
    }
    // Waits until count transports were shut down, or the tests' patience
    // has run out.
    size_t awaitShutdowns(size_t count) {
        std::unique_lock<std::mutex> lock(gLock);
        gChanged.wait_for(lock, veqtest::kPatience, [&] { return gShutdowns.size() >= count; });
        return gShutdowns.size();
    }
};

TEST_F(KeepAliveThreads, OneWatcherServesEveryUserAndStopsWithTheLast) {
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

TEST_F(KeepAliveThreads, KilledPeerShutsEachWatchingTransportDownOnce) {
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

TEST_F(KeepAliveThreads, UnwatchedPeersAreForgottenAndStoppedPeersAreLostToo) {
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

TEST_F(KeepAliveThreads, WatchFailsForMissingOrOverlongNamesAndOwnMutexIsNeverLost) {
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

TEST_F(KeepAliveThreads, ANameTakenOverFromAKilledPeerIsSeenWithoutProcessWakeUps) {
    // Without process descriptors the watcher learns of a death only at its
    // rounds; it is held in a shutdown meanwhile, so that the killed peer's
    // name is taken over before it looks.
    keepaliveSetPidWake(0);
    Peer first, second;
    ASSERT_EQ(keepaliveWatch(first.name().c_str(), transport(0)), 0);
    ASSERT_EQ(keepaliveWatch(second.name().c_str(), transport(1)), 0);
    closeGate(transport(0));
    first.kill9();
    ASSERT_TRUE(awaitGateReached());

    second.kill9(true);
    std::string id = second.name().substr(4, 4);
    Peer successor(id.c_str());
    ASSERT_EQ(successor.name(), second.name());
    openGate();
    ASSERT_EQ(awaitShutdowns(2), 2u);
    EXPECT_EQ(gShutdowns[transport(1)], 1);
    EXPECT_EQ(keepaliveHandleCount(), 2);

    // The successor is watched as itself.
    ASSERT_EQ(keepaliveWatch(successor.name().c_str(), transport(2)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(keepaliveHandleCount(), 3);
    successor.kill9();
    ASSERT_EQ(awaitShutdowns(3), 3u);
}

TEST_F(KeepAliveThreads, AStopThatGaveUpWaitingLeavesTheNextStartAndStopWorking) {
    Peer first;
    ASSERT_EQ(keepaliveWatch(first.name().c_str(), transport(0)), 0);
    std::string hung = ownName();
    closeGate(transport(0));
    first.kill9();
    ASSERT_TRUE(awaitGateReached());
    keepaliveSetStopWait(100);
    EXPECT_EQ(keepaliveStop(), 0);

    // A new watcher beside the one that hangs, with a table of its own.
    ASSERT_EQ(keepaliveStart(), 0);
    EXPECT_NE(ownName(), hung);
    EXPECT_EQ(keepaliveHandleCount(), 2);
    Peer second;
    ASSERT_EQ(keepaliveWatch(second.name().c_str(), transport(1)), 0);
    second.kill9();
    ASSERT_EQ(awaitShutdowns(2), 2u);
    EXPECT_EQ(keepaliveStop(), 0);
    EXPECT_EQ(ownName(), "0");

    // Let go, the old watcher sees its stop and ends.
    openGate();
    EXPECT_TRUE(veqtest::eventually([&] { return !shmExists(hung); }));
    ASSERT_EQ(keepaliveStart(), 0);
    EXPECT_EQ(keepaliveWatch(hung.c_str(), transport(2)), -1);
}

TEST_F(KeepAliveThreads, NamesThatKilledPeersLeftGoAtTheNextStart) {
    Peer killed, living;
    std::string left = killed.name();
    killed.kill9(true);
    keepaliveStop();
    ASSERT_EQ(keepaliveStart(), 0);
    EXPECT_FALSE(shmExists(left));
    EXPECT_TRUE(shmExists(living.name()));
    EXPECT_EQ(keepaliveWatch(living.name().c_str(), transport(0)), 0);
}

TEST_F(KeepAliveThreads, A63rdPeerFailsTheWatchUntilASlotIsFree) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 63; ++i)
        peers.push_back(std::make_unique<Peer>());
    for (int i = 0; i < 63; ++i)
        ASSERT_FALSE(peers[i]->name().empty()) << i;
    for (int i = 0; i < 62; ++i)
        ASSERT_EQ(keepaliveWatch(peers[i]->name().c_str(), transport(i % 16)), 0) << i;
    EXPECT_EQ(keepaliveHandleCount(), 64);
    EXPECT_EQ(keepaliveWatch(peers[62]->name().c_str(), transport(0)), -1);
    // A watched peer still takes more transports.
    EXPECT_EQ(keepaliveWatch(peers[0]->name().c_str(), transport(1)), 0);

    EXPECT_EQ(keepaliveUnwatch(peers[1]->name().c_str(), transport(1)), 0);
    EXPECT_EQ(keepaliveWatch(peers[62]->name().c_str(), transport(0)), 0);
    EXPECT_EQ(keepaliveHandleCount(), 64);
}

// --- connections of the same-host transport to peers that are killed ------

constexpr long kWaitMs = std::chrono::milliseconds(veqtest::kPatience).count();
constexpr const char *kHost = "localhost";

// A process with a listener of the transport: its id and keep-alive name.
struct IpcPeer {
    std::unique_ptr<veqdtest::Process> process;
    unsigned id = 0;
    std::string kpa;

    // Reads what the peer prints once it listens.
    bool ready() {
        char name[20] = {};
        std::string line = process->readLine(kWaitMs);
        if (std::sscanf(line.c_str(), "id %u kpa %19s", &id, name) != 2)
            return false;
        kpa = name;
        return true;
    }
    void kill9() {
        process->kill9();
        process->wait();
    }
};

// The tests' settings (this host's name for the transport, a run directory
// of their own), in this process and in the peers through VEQENV.
class E2EIpcKillThreads : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (config_.empty()) {
            config_ = tiptest::ownRunDirectory() + "/veqenv.ini";
            std::ofstream(config_) << "[veqd]\nVEQDTESTS=1\n\n[VEQD_IPC]\nHOSTNAME=" << kHost << "\n";
        }
        tiptest::ownRunDirectory();
        vequtresetenv(config_.c_str());
    }
    void SetUp() override { factory_ = newFactory(); }
    void TearDown() override {
        for (VEQDTrans_Transport *t : owned_)
            t->veqFree();
        owned_.clear();
        if (factory_ != nullptr)
            factory_->veqFree();
        keepaliveSetPidWake(1);
    }

    static VEQDtipc_IPCTransportFactory *newFactory() {
        VEQClass *cls = VEQDtipc_IPCTransportFactoryNewClass(VEQDtipc_IPCTransportFactory_MajorVersion,
                                                             VEQDtipc_IPCTransportFactory_MinorVersion);
        return cls != nullptr ? static_cast<VEQDtipc_IPCTransportFactory *>(cls->veqNew()) : nullptr;
    }

    IpcPeer spawnPeer() {
        static std::vector<std::string> env = [] {
            std::vector<std::string> made;
            for (char **e = environ; *e != nullptr; ++e)
                if (std::strncmp(*e, "VEQENV=", 7) != 0)
                    made.emplace_back(*e);
            made.push_back("VEQENV=" + config_);
            return made;
        }();
        std::vector<char *> pointers;
        for (std::string &e : env)
            pointers.push_back(e.data());
        pointers.push_back(nullptr);
        IpcPeer peer;
        peer.process = std::make_unique<veqdtest::Process>(std::vector<std::string>{VEQD_TIPC_PEER}, pointers.data());
        return peer;
    }

    // A client end connected to the listener id, delivering to r.
    VEQDTrans_Transport *connectTo(unsigned id, tiptest::Recorder &r) {
        Environment ev{};
        VEQDTrans_TransportAddress remote = tiptest::address(kHost, static_cast<unsigned short>(id));
        VEQDTrans_Transport *t = factory_->create(&ev, &remote, r.receiver());
        if (t != nullptr) {
            owned_.push_back(t);
            t->connect(&ev, r.receiver());
        }
        std::string why = tiptest::takeException(&ev);
        EXPECT_EQ(why, "");
        return why.empty() ? t : nullptr;
    }

    void release(VEQDTrans_Transport *t) {
        owned_.erase(std::find(owned_.begin(), owned_.end(), t));
        t->veqFree();
    }

    static std::string config_;
    VEQDtipc_IPCTransportFactory *factory_ = nullptr;
    std::vector<VEQDTrans_Transport *> owned_;
};

std::string E2EIpcKillThreads::config_;

// Each connection learns of the loss once and writes no more, also when
// no process descriptor wakes the watcher and another process takes the
// killed peer's keep-alive name over at once.
TEST_F(E2EIpcKillThreads, EveryConnectionToAKilledPeerIsLostOnce) {
    struct Case {
        const char *label;
        bool pidWake;
        bool takeOver;
    };
    const Case cases[] = {{"woken", true, false}, {"polled", false, false}, {"taken over", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        keepaliveSetPidWake(c.pidWake ? 1 : 0);
        IpcPeer peer = spawnPeer();
        ASSERT_TRUE(peer.ready());
        tiptest::Recorder client;
        std::vector<VEQDTrans_Transport *> ends;
        for (int i = 0; i < 3; ++i) {
            ends.push_back(connectTo(peer.id, client));
            ASSERT_NE(ends.back(), nullptr);
            std::string why;
            ASSERT_TRUE(tiptest::send(ends.back(), GIOP_REQUEST, tiptest::pattern(1, 10), &why)) << why;
        }
        ASSERT_TRUE(tiptest::pumpUntil([&] { return client.messages.size() == 3; }, kWaitMs));

        std::unique_ptr<Peer> successor;
        if (c.takeOver)
            successor = std::make_unique<Peer>("-");
        peer.kill9();
        if (successor) {
            successor->takeOver(peer.kpa.substr(4, 4));
            EXPECT_EQ(successor->name(), peer.kpa);
        }
        ASSERT_TRUE(tiptest::pumpUntil([&] { return client.lostOn.size() >= ends.size(); }, kWaitMs));
        tiptest::pumpFor(300);
        std::vector<VEQDTrans_Transport *> lost = client.lostOn;
        std::sort(lost.begin(), lost.end());
        std::vector<VEQDTrans_Transport *> expected = ends;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lost, expected);
        for (VEQDTrans_Transport *t : ends) {
            Environment ev{};
            t->begin_write(&ev, GIOP_REQUEST);
            EXPECT_EQ(tiptest::takeException(&ev), "::StExcep::COMM_FAILURE 30025");
            release(t);
        }
    }
}

// What killed peers leave (their mailslots, the mailslots of the server
// ends they made, their keep-alive names) is gone once a factory starts
// again in a process where none runs.
TEST_F(E2EIpcKillThreads, AHundredKilledPeersLeaveNothingOnceAFactoryStartsAgain) {
    // Names are per user, not per process: a test running beside this one
    // may take a freed name again, so each name is known by the file the
    // killed peer made (tmpfs and the run directory do not reuse inodes).
    std::vector<std::pair<std::string, ino_t>> left;
    auto remember = [&left](std::string path) {
        struct stat st;
        left.emplace_back(path, stat(path.c_str(), &st) == 0 ? st.st_ino : 0);
    };
    for (int round = 0; round < 10; ++round) {
        std::vector<IpcPeer> peers;
        for (int i = 0; i < 10; ++i)
            peers.push_back(spawnPeer());
        tiptest::Recorder client;
        std::vector<VEQDTrans_Transport *> ends;
        for (IpcPeer &peer : peers) {
            ASSERT_TRUE(peer.ready());
            VEQDTrans_Transport *t = connectTo(peer.id, client);
            ASSERT_NE(t, nullptr);
            ends.push_back(t);
            remember(tipc::mailslotPath("lis_", peer.id));
            remember(tipc::mailslotPath("svr_", tiptest::localPort(t)));
            remember(tipc::sharedDirectory() + "/" + peer.kpa);
        }
        for (IpcPeer &peer : peers)
            peer.kill9();
        ASSERT_TRUE(tiptest::pumpUntil([&] { return client.lostOn.size() == ends.size(); }, kWaitMs));
        for (VEQDTrans_Transport *t : ends)
            release(t);
    }
    factory_->veqFree();
    factory_ = newFactory();
    ASSERT_NE(factory_, nullptr);
    for (const auto &[path, inode] : left) {
        struct stat st;
        EXPECT_NE(inode, 0u) << path << " was never made";
        EXPECT_FALSE(stat(path.c_str(), &st) == 0 && st.st_ino == inode) << path;
    }
}

} // namespace
